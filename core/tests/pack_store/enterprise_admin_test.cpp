// The administration command vocabulary and the storage readiness rule.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tresmill_enterprise_admin/commands.hpp"

namespace {

using namespace tresmill_enterprise_admin;

// The parser matches the whole string and neither trims nor folds case, so a caller has to pass
// the exact wire name. A refusal carries a plain string code and no command kind.
TEST(PackStoreAdminCommands, OnlyExactNamesParse) {
    auto ok = reject_raw_admin_command("REQUEST_PUBLICATION");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, AdminCommandKind::RequestPublication);
    EXPECT_EQ(*reject_raw_admin_command("ACTIVATE_ADMIN_SETUP"), AdminCommandKind::ActivateAdminSetup);
    // Each text misses a valid name by one thing: case, a trailing or leading space, a dropped
    // last letter, nothing at all, or a newline.
    for (const char* raw : {"request_publication", "REQUEST_PUBLICATION ", " REQUEST_PUBLICATION",
                            "REQUEST_PUBLICATIO", "", "REQUEST_PUBLICATION\n"}) {
        auto r = reject_raw_admin_command(raw);
        ASSERT_FALSE(r) << raw;
        EXPECT_EQ(r.error(), "ADMIN_RAW_OR_UNKNOWN_COMMAND_DENIED");
    }
}

TEST(PackStoreAdminCommands, FirstFailingReadinessTestDecides) {
    // With every flag true this is the ready baseline, which the rows below copy and spoil one
    // flag at a time.
    StorageReadinessObservation all;
    all.resource_exists = all.service_healthy = all.enterprise_binding_verified =
        all.appliance_domain_binding_verified = all.storage_node_identity_current = all.private_endpoint_verified =
            all.backup_policy_verified = true;
    EXPECT_EQ(evaluate_storage_readiness(all), (StorageReadinessDecision{ProvisioningState::Ready, true, {}}));
    // An observation with nothing filled in must report the storage code, not one of the codes in
    // the table below.
    EXPECT_EQ(*evaluate_storage_readiness({}).failure_code, "PROVISION_STORAGE_UNAVAILABLE");

    struct Case {
        bool StorageReadinessObservation::*member;
        const char* code;
    };
    const Case cases[] = {
        {&StorageReadinessObservation::service_healthy, "PROVISION_SERVICE_NOT_READY"},
        {&StorageReadinessObservation::appliance_domain_binding_verified, "PROVISION_PRODUCT_BINDING_MISSING"},
        {&StorageReadinessObservation::storage_node_identity_current, "PROVISION_STALE_NODE_IDENTITY"},
        {&StorageReadinessObservation::private_endpoint_verified, "PROVISION_PUBLIC_ENDPOINT_FORBIDDEN"},
        {&StorageReadinessObservation::backup_policy_verified, "PROVISION_BACKUP_CONFIGURATION_FAILED"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row keeps one flag false at a time; reusing one object would let
        // an earlier row's failure decide.
        auto o = all;
        o.*c.member = false;
        const auto d = evaluate_storage_readiness(o);
        EXPECT_EQ(d.state, ProvisioningState::Failed);
        EXPECT_FALSE(d.ready);
        // Comparing as an optional makes a missing code fail the expectation, where dereferencing
        // an empty one would be undefined.
        EXPECT_EQ(d.failure_code, std::optional<std::string>(c.code));
    }
}

// The setup observation and the replayed flag are left unset here. The exact text pins the member
// order, the unquoted number and that an absent setup is written as null, not dropped.
TEST(PackStoreAdminCommands, RequestWithoutSetupWritesNull) {
    AdminCommandRequest r;
    r.schema_version = "v1";
    r.command = AdminCommandKind::RequestDistribution;
    r.enterprise_ref = "enterprise:acme";
    r.appliance_domain_ref = "domain:1";
    r.scope_ref = "asset:1";
    r.expected_revision = 4;
    r.idempotency_key = "k";
    EXPECT_EQ(*json::to_compact(r),
              R"({"schema_version":"v1","command":"REQUEST_DISTRIBUTION","enterprise_ref":"enterprise:acme",)"
              R"("appliance_domain_ref":"domain:1","scope_ref":"asset:1","expected_revision":4,"idempotency_key":"k",)"
              R"("replayed":false,"setup_observation":null})");
}

}  // namespace
