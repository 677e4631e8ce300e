// Audit history references: historical records are referenced, never promoted;
// fresh candidates carry nothing of the historical run; files are immutable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "code_assistant/audit_history.hpp"
#include "code_assistant/fixture.hpp"
#include "json/record.hpp"

namespace {

using namespace code_assistant;
using namespace ca_test;

json::Value parse(std::string_view s) { return json::parse(s).value(); }

const char* REFERENCE = R"({"reference_id":"ref:2026:01","current_audit_id":"audit-2","historical_audit_id":"audit-1",
  "historical_state":"ARCHIVED","reference_type":"HISTORICAL_AUDIT_REFERENCE","allowed_usage":"REFERENCE_ONLY",
  "current_evidence_status":"NOT_CURRENT_EVIDENCE","note":"kept"})";

TEST(AuditHistory, ReferencesAreWrittenOnceAndRefusedWhenTheyClaimMore) {
    ScratchDir dir;
    auto r = audit_history::bind_reference(dir.path(), parse(REFERENCE));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(std::filesystem::path(r->persisted_path).filename().string().starts_with("ref_2026_01-"));
    const std::string text = slurp(r->persisted_path);
    EXPECT_EQ(sha256_hex(text.substr(0, text.size() - 1)), r->sha256);
    // The record is its own seven members; the page's others are not stored.
    auto stored = parse(text);
    EXPECT_EQ(stored.as_object().size(), 7u);
    EXPECT_EQ(stored.get("note"), nullptr);
    EXPECT_EQ(stored.get("historical_audit_id")->as_string(), "audit-1");
    EXPECT_EQ(json::to_compact(*r)->substr(0, 40), R"({"status":"HISTORICAL_AUDIT_REFERENCED",)");
    EXPECT_TRUE(audit_history::bind_reference(dir.path(), parse(REFERENCE)).error().starts_with(
        "AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:"));

    struct Case {
        std::string from, to, code;
    } cases[] = {
        {"\"ref:2026:01\"", "\"ref: 1\"", "INVALID_RECORD_IDENTITY"},
        {"\"ref:2026:01\"", "\"" + std::string(161, 'a') + "\"", "INVALID_RECORD_IDENTITY"},
        {"\"ARCHIVED\"", "\"CURRENT\"", "AUDIT_HISTORY_REFERENCE_REQUIRES_HISTORICAL_RECORD"},
        {"\"audit-1\"", "\"audit-2\"", "AUDIT_HISTORY_REFERENCE_REQUIRES_HISTORICAL_RECORD"},
        {"\"HISTORICAL_AUDIT_REFERENCE\"", "\"OTHER\"", "INVALID_REFERENCE_TYPE"},
        {"\"allowed_usage\":\"REFERENCE_ONLY\"", "\"allowed_usage\":\"FULL\"", "HISTORICAL_REFERENCE_USAGE_ESCALATION_REJECTED"},
        {"\"NOT_CURRENT_EVIDENCE\"", "\"CURRENT_EVIDENCE\"", "HISTORICAL_EVIDENCE_PROMOTION_REJECTED"},
        {"\"current_audit_id\":\"audit-2\",", "", "MISSING_REQUIRED_FIELD:current_audit_id"},
    };
    for (const auto& c : cases) {
        std::string s = REFERENCE;
        s.replace(s.find(c.from), c.from.size(), c.to);
        EXPECT_EQ(audit_history::bind_reference(dir.path(), parse(s)).error(), c.code) << c.to;
    }
    EXPECT_EQ(audit_history::bind_reference(dir.path(), parse("[1]")).error(), "MISSING_REQUIRED_FIELD:reference_id");
}

TEST(AuditHistory, WhatThePageSendsBesideTheRecordNeverGrowsTheFiles) {
    ScratchDir dir;
    std::string padded = REFERENCE;
    padded.replace(padded.find("\"kept\""), 6, "\"" + std::string(10 << 20, 'x') + "\"");
    for (int i = 0; i < 10; ++i) {
        std::string one = padded;
        one.replace(one.find("ref:2026:01"), 11, "ref:" + std::to_string(i));
        auto r = audit_history::bind_reference(dir.path(), parse(one));
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_LT(std::filesystem::file_size(r->persisted_path), 1024u);
    }
    // A fresh candidate keeps its other members, up to a bound.
    const std::string candidate = R"({"audit_id":"audit-3","work_id":"work-1","historical_audit_id":"audit-1",
      "freshness_status":"REVALIDATION_REQUIRED","decision":"NOT_EVALUATED","notes":")";
    auto fits = audit_history::create_fresh_candidate(dir.path(), parse(candidate + std::string(60000, 'n') + "\"}"));
    ASSERT_TRUE(fits.has_value()) << fits.error();
    EXPECT_EQ(audit_history::create_fresh_candidate(dir.path(), parse(candidate + std::string(70000, 'n') + "\"}")).error(),
              "AUDIT_HISTORY_SERIALIZE_FAILED:the record is larger than 65536 bytes");
}

TEST(AuditHistory, FreshCandidatesCarryNothingOfTheHistoricalRun) {
    ScratchDir dir;
    const std::string base = R"({"audit_id":"audit-3","work_id":"work-1","historical_audit_id":"audit-1",
      "freshness_status":"REVALIDATION_REQUIRED","decision":"NOT_EVALUATED")";
    auto ok = audit_history::create_fresh_candidate(dir.path(), parse(base + "}"));
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->authority_boundary, "REVALIDATION_REQUIRED_NO_RELEASE_CLAIM");
    EXPECT_EQ(audit_history::create_fresh_candidate(dir.path(), parse(base + R"(,"execution_ids":null})")).error(),
              "HISTORICAL_IDENTITY_COPY_REJECTED:execution_ids");
    std::string reuse = base;
    reuse.replace(reuse.find("\"audit-1\""), 9, "\"audit-3\"");
    EXPECT_EQ(audit_history::create_fresh_candidate(dir.path(), parse(reuse + "}")).error(),
              "FRESH_AUDIT_ID_REUSE_REJECTED");
}

}  // namespace
