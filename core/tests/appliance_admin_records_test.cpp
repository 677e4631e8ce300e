#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliance_admin/records.hpp"
#include "json/record.hpp"

using appliance_admin::AdminDecisionState;
using appliance_admin::AdminOperation;
using appliance_admin::AdminOperationRequest;
using appliance_admin::RecoveryLifecycleState;

namespace {

const std::string kRequest =
    R"({"schema_version":"vandr.appliance-admin-request.v1","request_id":"req-1","actor_id":"admin-1",)"
    R"("grant_id":"grant-1","grant_revision":3,"organization_id":"org-1","appliance_id":"app-1",)"
    R"("installation_id":"inst-1","operation":"BACKUP_CREATE","target":"app-1","expected_revision":18446744073709551615,)"
    R"("requested_change":{"b":[1,{"z":null,"a":"x"}],"a":2.5},"policy_scope":"org-1","requested_at":1700000000})";

std::string replace(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(ApplianceAdminRecords, EnumerationsInDeclarationOrder) {
    const std::vector<std::string> ops = {"STATUS", "SERVICE_START", "SERVICE_STOP", "SERVICE_RESTART",
                                          "SERVICE_ENABLE", "SERVICE_DISABLE", "CONFIGURATION_READ",
                                          "CONFIGURATION_UPDATE", "RUNTIME_BINDING_SCOPE_UPDATE", "POLICY_READ",
                                          "POLICY_UPDATE", "UPDATE_CHECK", "UPDATE_STAGE", "UPDATE_APPLY", "ROLLBACK",
                                          "BACKUP_CREATE", "BACKUP_VERIFY", "RESTORE_VALIDATE", "RESTORE_APPLY",
                                          "RECOVERY_RECONCILE", "DIAGNOSTICS", "AUDIT_READ", "APPLIANCE_RETIRE"};
    for (std::size_t i = 0; i < ops.size(); ++i) {
        auto op = static_cast<AdminOperation>(i);
        EXPECT_EQ(json::enum_name(op), ops[i]);
        auto read = json::from_text<AdminOperation>("\"" + ops[i] + "\"");
        ASSERT_TRUE(read.has_value()) << ops[i];
        EXPECT_EQ(*read, op);
    }
    const std::vector<std::string> decisions = {"APPLIED", "AUTHORIZED", "DENIED", "FAILED", "REPLAYED"};
    for (std::size_t i = 0; i < decisions.size(); ++i)
        EXPECT_EQ(json::enum_name(static_cast<AdminDecisionState>(i)), decisions[i]);
    const std::vector<std::string> recovery = {"NONE", "BACKUP_CREATED", "BACKUP_VALID", "BACKUP_INVALID",
                                               "RESTORE_DENIED", "RESTORE_VALIDATED", "RESTORE_COMPLETE",
                                               "RESTORE_PARTIAL", "RESTORE_FAILED", "RECOVERED"};
    for (std::size_t i = 0; i < recovery.size(); ++i)
        EXPECT_EQ(json::enum_name(static_cast<RecoveryLifecycleState>(i)), recovery[i]);

    for (const char* bad : {"\"status\"", "\"Status\"", "\"STATUS \"", "0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json::from_text<AdminOperation>(bad).has_value());
    }
    auto err = json::from_text<AdminOperation>("\"status\"");
    EXPECT_NE(err.error().to_string().find("unknown variant `status`"), std::string::npos) << err.error().to_string();
}

TEST(ApplianceAdminRecords, RequestReadsAndWritesInFieldOrder) {
    auto read = json::from_text<AdminOperationRequest>(kRequest);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->operation, AdminOperation::BackupCreate);
    EXPECT_EQ(read->expected_revision, 18446744073709551615u);
    EXPECT_EQ(read->policy_scope, "org-1");
    auto written = json::to_compact(*read);
    ASSERT_TRUE(written.has_value());
    // requested_change keeps its value; the value model orders its members.
    EXPECT_EQ(*written, replace(kRequest, R"({"b":[1,{"z":null,"a":"x"}],"a":2.5})", R"({"a":2.5,"b":[1,{"a":"x","z":null}]})"));

    // Without a policy scope (absent or null): written back as null.
    for (const auto& text : {replace(kRequest, R"(,"policy_scope":"org-1")", ""),
                             replace(kRequest, R"("policy_scope":"org-1")", R"("policy_scope":null)")}) {
        auto r = json::from_text<AdminOperationRequest>(text);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_FALSE(r->policy_scope.has_value());
        EXPECT_NE(json::to_compact(*r)->find(R"("policy_scope":null,"requested_at")"), std::string::npos);
    }

    // The array form: exactly 14 elements in field order.
    auto value = json::to_value(*read);
    json::Array elements;
    for (const char* key : {"schema_version", "request_id", "actor_id", "grant_id", "grant_revision",
                            "organization_id", "appliance_id", "installation_id", "operation", "target",
                            "expected_revision", "requested_change", "policy_scope", "requested_at"})
        elements.push_back(*value->get(key));
    auto from_array = json::from_value<AdminOperationRequest>(json::Value(elements));
    ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
    EXPECT_EQ(*json::to_compact(*from_array), *written);
    json::Array short_form(elements.begin(), elements.end() - 1);
    auto too_short = json::from_value<AdminOperationRequest>(json::Value(short_form));
    ASSERT_FALSE(too_short.has_value());
    EXPECT_NE(too_short.error().to_string().find("struct AdminOperationRequest with 14 elements"), std::string::npos)
        << too_short.error().to_string();
    json::Array long_form = elements;
    long_form.push_back(json::Value(1));
    EXPECT_FALSE(json::from_value<AdminOperationRequest>(json::Value(long_form)).has_value());
}

TEST(ApplianceAdminRecords, RequestRefusals) {
    struct Case {
        const char* name;
        std::string text;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"extra member", replace(kRequest, R"("requested_at")", R"("note":1,"requested_at")"), "unknown field `note`"},
        {"missing requested_change", replace(kRequest, R"("requested_change":{"b":[1,{"z":null,"a":"x"}],"a":2.5},)", ""),
         "missing field `requested_change`"},
        {"missing actor", replace(kRequest, R"("actor_id":"admin-1",)", ""), "missing field `actor_id`"},
        {"twice", replace(kRequest, R"("target":"app-1")", R"("target":"app-1","target":"app-2")"),
         "duplicate field `target`"},
        {"negative revision", replace(kRequest, R"("grant_revision":3)", R"("grant_revision":-3)"), ""},
        {"fractional time", replace(kRequest, R"("requested_at":1700000000)", R"("requested_at":1.5)"), ""},
        {"too large", replace(kRequest, "18446744073709551615", "18446744073709551616"), ""},
        {"lower-case operation", replace(kRequest, R"("BACKUP_CREATE")", R"("backup_create")"),
         "unknown variant `backup_create`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = json::from_text<AdminOperationRequest>(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().to_string().find(c.error_part), std::string::npos) << r.error().to_string();
    }
}

// An audit entry names its actor's class and its authority only when it has
// them: both are optional, like the entry's three other optional members, and
// a none is written back as null.
TEST(ApplianceAdminRecords, AuditRecordTakesItsFiveOptionalMembersAbsentOrNull) {
    const std::string lean =
        R"({"schema_version":"vandr.appliance-admin-audit.v1","audit_id":"audit-1","request_id":"req-1",)"
        R"("actor_id":"admin-1","organization_id":"org-1","appliance_id":"app-1","installation_id":"inst-1",)"
        R"("operation":"BACKUP_CREATE","request_digest":"d1","pre_state_digest":"d2","post_state_digest":"d3",)"
        R"("pre_revision":1,"post_revision":2,"decision":"APPLIED","reason_code":"OK","mutation_applied":true,)"
        R"("observed_at":1700000000,"evidence_digest":"d4"})";
    auto read = json::from_text<appliance_admin::ApplianceAdminAuditRecord>(lean);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_FALSE(read->actor_class || read->authority_reference || read->external_authority_reference ||
                 read->platform_observation_digest || read->previous_evidence_digest);
    const std::string written = json::to_compact(*read).value();
    EXPECT_NE(written.find(R"("actor_id":"admin-1","actor_class":null,)"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("operation":"BACKUP_CREATE","authority_reference":null,)"), std::string::npos) << written;

    auto nulls = json::from_value<appliance_admin::ApplianceAdminAuditRecord>(json::parse(written).value());
    ASSERT_TRUE(nulls) << nulls.error().to_string();
    EXPECT_EQ(json::to_compact(*nulls).value(), written);
    auto given = json::from_text<appliance_admin::ApplianceAdminAuditRecord>(
        replace(replace(lean, R"("organization_id")", R"("actor_class":"SERVICE_IDENTITY","organization_id")"),
                R"("request_digest")", R"("authority_reference":"grant:1","request_digest")"));
    ASSERT_TRUE(given) << given.error().to_string();
    EXPECT_EQ(given->actor_class, appliance_admin::AdminActorClass::ServiceIdentity);
    EXPECT_EQ(given->authority_reference, "grant:1");
    EXPECT_EQ(json::from_text<appliance_admin::ApplianceAdminAuditRecord>(
                  replace(lean, R"("organization_id")", R"("actor_class":"",)"
                                                        R"("organization_id")"))
                  .error()
                  .message,
              "unknown variant ``, expected one of `APPLIANCE_ADMINISTRATOR`, `NORMAL_USER`, `SERVICE_IDENTITY`, "
              "`RUNTIME_IDENTITY`");
}
