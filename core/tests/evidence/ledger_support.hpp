// Requests and ledger roots shared by the evidence tests.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "ets/ledger.hpp"
#include "store_test_support.hpp"

namespace evidence_test {

using store_test::TempDir;
namespace fs = std::filesystem;

inline json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
}

inline ets::EtsWriteRequest execution(std::string subject = "asset:one", std::string work = "work:1") {
    ets::EtsWriteRequest r;
    r.subject_id = std::move(subject);
    r.work_id = std::move(work);
    r.source_identity = "component:derivative";
    r.authority_references = {"authority:b", "authority:a"};
    r.execution_id = "exec:1";
    r.payload = object({{"outcome", "SUCCEEDED"}, {"status", "DONE"}});
    r.legitimacy_context = {{"origin", "local"}};
    r.record_type = ets::EtsRecordType::Execution;
    return r;
}

inline ets::EtsWriteRequest child(ets::EtsRecordType type, const std::string& parent, std::string work = "work:1") {
    ets::EtsWriteRequest r = execution("asset:one", std::move(work));
    r.record_type = type;
    r.parent_record_id = parent;
    switch (type) {
        case ets::EtsRecordType::Execution: r.payload = object({{"outcome", "CHILD"}}); break;
        case ets::EtsRecordType::Decision:
            r.decision_id = "decision:1";
            r.payload = object({{"decision", "APPROVED"}});
            break;
        case ets::EtsRecordType::Rollback: r.payload = object({{"snapshot_reference", "snap:1"}}); break;
        case ets::EtsRecordType::Recovery: r.payload = object({{"recovery_reference", "rec:1"}}); break;
    }
    return r;
}

inline fs::path records_of(const fs::path& root) { return root / "ets/ledger/records.jsonl"; }

}  // namespace evidence_test
