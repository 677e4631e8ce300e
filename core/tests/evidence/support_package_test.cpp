// The support package: what it admits, what it refuses, and a digest that
// makes the same request give the same bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "portable_runtime/store.hpp"
#include "support_package/support_package.hpp"
#include "support_package_fixture.hpp"

namespace {

using support_package::SupportPackageRequest;

// Builds packages from a shared fixture request and checks the result: names without values, a
// bounded newest-first event list, one refusal code for irregular requests, and JSON that survives
// a round trip. The tests spoil a fresh copy of the request, so a refusal can be traced to a
// single edit. This constant is a well-formed digest that fills the digest fields of the audit
// events.
const std::string DIGEST = "sha256:" + std::string(64, 'a');

appliance_admin::ApplianceAdminAuditRecord event(int n) {
    appliance_admin::ApplianceAdminAuditRecord e;
    e.schema_version = "vandr.appliance-admin-audit.v1";
    e.audit_id = "audit-" + std::to_string(n);
    e.request_id = "request-" + std::to_string(n);
    e.actor_id = "actor";
    e.authority_reference = "grant:1";
    e.request_digest = e.pre_state_digest = e.post_state_digest = DIGEST;
    e.reason_code = "OK";
    // Time grows with n, so a higher number is also a later event.
    e.observed_at = 1000 + n;
    e.evidence_digest = DIGEST;
    return e;
}

SupportPackageRequest request() { return fixtures::support_package_request(); }

TEST(SupportPackage, AdmitsNamesNeverValues) {
    auto p = support_package::build_support_package(request());
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->configuration_field_names, (std::vector<std::string>{"Region"}));
    EXPECT_EQ(p->excluded_configuration_field_count, 2u);
    EXPECT_EQ(p->policy_field_names, (std::vector<std::string>{"retention_days"}));
    EXPECT_EQ(p->reason_codes, (std::vector<std::string>{"A_CODE", "B_CODE", "SERVICE_OK", "TLS_OK"}));
    EXPECT_TRUE(p->recent_admin_events.empty());
    EXPECT_EQ(p->sanitization_result, "PASS");
    auto text = json::to_compact(*p);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("sk-live"), std::string::npos);
    EXPECT_TRUE(text->starts_with(R"({"schema_version":"vandr.support-package.v1","canonical_owner":"VANDR_ENGINE_RUST")"));
    // The digest is recomputed from a package that already carries it and must come out the same,
    // so the stored digest cannot be part of what is hashed.
    EXPECT_EQ(*support_package::package_digest(*p), p->package_digest);
    auto again = support_package::build_support_package(request());
    EXPECT_EQ(*json::to_compact(*again), *text);
}

TEST(SupportPackage, KeepsTheNewestTwentyEvents) {
    auto r = request();
    // The audit list is optional and has to be created before events can be appended.
    r.state.audit.emplace();
    // Events 0 to 24 go in oldest first. The last twenty are 5 to 24, and they come out reversed,
    // so audit-24 is in front and audit-5 at the back.
    for (int i = 0; i < 25; ++i) r.state.audit->push_back(event(i));
    (*r.state.audit)[4].reason_code = "lower case";  // older than the last twenty: not examined
    auto p = support_package::build_support_package(r);
    ASSERT_TRUE(p) << p.error();
    ASSERT_EQ(p->recent_admin_events.size(), 20u);
    EXPECT_EQ(p->recent_admin_events.front().audit_id, "audit-24");
    EXPECT_EQ(p->recent_admin_events.back().audit_id, "audit-5");
}

TEST(SupportPackage, RefusesIrregularRequests) {
    struct Case {
        const char* name;
        void (*edit)(SupportPackageRequest&);
    };
    // The row with 31 codes goes over the limit because two more join them, making 33. The count
    // is taken before duplicates collapse, otherwise 31 equal codes would pass.
    const Case cases[] = {
        {"revision with trailing blank", [](auto& r) { r.product_revision = "2026.12.1 "; }},
        {"lower-case reason", [](auto& r) { r.reason_codes.push_back("bad_code"); }},
        {"secret in reason", [](auto& r) { r.reason_codes.push_back("HAS_SECRET_X"); }},
        {"33 codes", [](auto& r) { r.reason_codes.assign(31, "SAME"); }},
        {"zero time", [](auto& r) { r.created_at = 0; }},
        {"short digest", [](auto& r) { r.state.last_backup_digest = "sha256:abc"; }},
        {"foreign owner", [](auto& r) { r.state.canonical_owner = "OTHER"; }},
        {"bad newest event", [](auto& r) { r.state.audit = std::vector{event(1), event(2)}; r.state.audit->back().evidence_digest = "x"; }},
    };
    for (const auto& c : cases) {
        auto r = request();
        c.edit(r);
        auto p = support_package::build_support_package(r);
        ASSERT_FALSE(p) << c.name;
        EXPECT_EQ(p.error(), "SUPPORT_PACKAGE_REQUEST_INVALID") << c.name;
    }
    auto r = request();
    r.reason_codes.assign(30, "SAME");  // 32 in all, collapsing to three
    auto p = support_package::build_support_package(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->reason_codes.size(), 3u);
}

TEST(SupportPackage, ReadsTheConsoleRequest) {
    auto text = json::to_compact(request());
    ASSERT_TRUE(text);
    auto back = json::from_text<SupportPackageRequest>(*text);
    ASSERT_TRUE(back) << back.error().message;
    // Comparing the two texts covers the fields that are written out, without needing an equality
    // operator on the request.
    EXPECT_EQ(*json::to_compact(*back), *text);
    EXPECT_EQ(portable_runtime::blank_field_error("  ", "FIELD_REQUIRED"), std::optional<std::string>("FIELD_REQUIRED"));
    EXPECT_FALSE(portable_runtime::blank_field_error("x", "FIELD_REQUIRED"));
}

}  // namespace
