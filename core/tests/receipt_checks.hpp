// What a test reads back of a receipt the service stored, checked against
// the stored records alone: the evidence set it binds written out again from
// the snapshot's evidence, and the id a passed validation's receipt takes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "headless/domain/digests.hpp"
#include "headless/domain/execution_records.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "json_members.hpp"

namespace test_support {

// A copy of the member at `path`; null where there is none.
inline json::Value value_at(const json::Value& v, std::initializer_list<std::string_view> path) {
    const json::Value* m = at(v, path);
    return m != nullptr ? *m : json::Value();
}

// The list at `key`; empty where there is none.
inline json::Array list_at(const json::Value& v, std::string_view key) {
    const json::Value* m = v.get(key);
    return m != nullptr && m->is_array() ? m->as_array() : json::Array{};
}

// The canonical snapshot the state root holds; null when it does not read.
inline json::Value stored_state(const std::filesystem::path& state_root) {
    std::ifstream in(state_root / "canonical-state.json", std::ios::binary);
    auto v = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    return v ? std::move(*v) : json::Value();
}

// The claim ceiling the runtime registry gives a runtime, read from the
// registry document itself.
inline std::string registry_claim_ceiling(std::string_view runtime_id) {
    std::ifstream in(std::filesystem::path(VANDR_SOURCE_DIR) / "core/registry/headless_runtime_definition_registry.json");
    auto registry = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!registry) return {};
    for (const auto& r : list_at(*registry, "runtime_definitions"))
        if (text_at(r, {"runtime_definition_id"}) == runtime_id) return text_at(r, {"claim_ceiling"});
    return {};
}

// The digest of the execution's verified evidence set, written out here from
// the receipt's evidence references and the snapshot's evidence records:
// "sha256:" and the SHA-256 of {"schema_version":..., "work_id":...,
// "execution_id":..., "evidence":[{"evidence_id":..., "content_digest":...}, ...]}.
inline std::string recomputed_evidence_set_digest(const json::Value& state, const json::Value& receipt) {
    const std::string work = text_at(receipt, {"work_id"});
    const std::string execution = text_at(receipt, {"execution_id"});
    auto quoted = [](const std::string& s) { return json::Value(s).to_compact(); };
    std::string members;
    for (const auto& ref : list_at(receipt, "evidence_references")) {
        const json::Value* evidence = at(state, {"evidence", ref.as_string()});
        EXPECT_TRUE(evidence != nullptr) << "evidence " << ref.as_string() << " is not stored";
        if (evidence == nullptr) return {};
        // Evidence of this work's execution, as the receipt's validation bound it.
        EXPECT_EQ(text_at(*evidence, {"work_id"}), work);
        EXPECT_EQ(text_at(*evidence, {"execution_id"}), execution);
        members += std::string(members.empty() ? "" : ",") + R"({"evidence_id":)" + quoted(ref.as_string()) +
                   R"(,"content_digest":)" + quoted(text_at(*evidence, {"content_digest"})) + "}";
    }
    const std::string text = R"({"schema_version":"vandr.verified-evidence-set.v1","work_id":)" + quoted(work) +
                             R"(,"execution_id":)" + quoted(execution) + R"(,"evidence":[)" + members + "]}";
    return "sha256:" + headless::util::sha256_hex(text);
}

// The id of a passed validation's receipt: "receipt-" and the SHA-256 of
// the work id, "|", the execution id, "|" and the evidence set's digest.
inline std::string recomputed_validation_receipt_id(const json::Value& state, const json::Value& receipt) {
    return "receipt-" + headless::util::sha256_hex(text_at(receipt, {"work_id"}) + "|" +
                                                   text_at(receipt, {"execution_id"}) + "|" +
                                                   recomputed_evidence_set_digest(state, receipt));
}

// The receipt binds the evidence set its execution's validation verified:
// every member of it recomputed from what the state root holds.
inline void expect_binds_its_evidence_set(const json::Value& state, const json::Value& receipt) {
    const std::string digest = recomputed_evidence_set_digest(state, receipt);
    EXPECT_FALSE(list_at(receipt, "evidence_references").empty());
    EXPECT_EQ(text_at(receipt, {"evidence_set_digest"}), digest);
    EXPECT_EQ(text_at(receipt, {"evidence_set_id"}), "evidence-set-" + digest.substr(7));
    EXPECT_EQ(text_at(receipt, {"validation_id"}), "validation:" + text_at(receipt, {"execution_id"}));
    EXPECT_EQ(uint_at(receipt, {"validation_revision"}), 1u);
    EXPECT_EQ(text_at(receipt, {"validation_disposition"}), "PASSED");
    EXPECT_EQ(text_at(receipt, {"execution_disposition"}), "EXITED");
    EXPECT_EQ(uint_at(receipt, {"receipt_revision"}), 1u);
    EXPECT_EQ(text_at(receipt, {"closure_candidate"}), "AWAITING_HUMAN_ACCEPTANCE");
    // Its own digest over all of it.
    auto record = json::from_value<headless::domain::ReceiptRecord>(json::Value(receipt));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(headless::domain::receipt_digest(*record).value_or(""), text_at(receipt, {"receipt_digest"}));
}

}  // namespace test_support
