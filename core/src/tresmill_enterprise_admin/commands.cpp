/*
 * Admits command text by exact match against the list that also defines the enumeration, and
 * reduces seven storage flags to one decision. Neither function calls the other; the JSON
 * definitions let the observation and the decision cross to and from the page.
 */
#include <utility>

#include "tresmill_enterprise_admin/commands.hpp"

namespace tresmill_enterprise_admin {

JSON_ENUM_DEF(ProvisioningState, TRESMILL_PROVISIONING_STATE)

// The page may send more than the seven flags; the rest is not read.
JSON_RECORD_DEF(StorageReadinessObservation, json::Unknown::Skip,
    JSON_F(resource_exists), JSON_F(service_healthy), JSON_F(enterprise_binding_verified),
    JSON_F(appliance_domain_binding_verified), JSON_F(storage_node_identity_current),
    JSON_F(private_endpoint_verified), JSON_F(backup_policy_verified));

JSON_RECORD_DEF(StorageReadinessDecision, json::Unknown::Refuse,
    JSON_F(state), JSON_F(ready), JSON_F(failure_code));

std::expected<AdminCommandKind, std::string> reject_raw_admin_command(std::string_view raw) {
// Expands to one comparison per entry of the command list, so a new entry there is accepted here
// without an edit. Case counts: "request_publication" is denied.
#define TRESMILL_ADMIN_COMMAND_MATCH_(id, name) \
    if (raw == name) return AdminCommandKind::id;
    TRESMILL_ADMIN_COMMAND_KIND(TRESMILL_ADMIN_COMMAND_MATCH_)
#undef TRESMILL_ADMIN_COMMAND_MATCH_
    return std::unexpected(std::string(RAW_COMMAND_DENIED));
}

// The table's order is the order of precedence, since the first failed test supplies the only
// code. With no resource and an unhealthy service the answer is PROVISION_STORAGE_UNAVAILABLE. The
// two binding flags share one code.
StorageReadinessDecision evaluate_storage_readiness(const StorageReadinessObservation& o) {
    const std::pair<bool, const char*> tests[] = {
        {o.resource_exists, "PROVISION_STORAGE_UNAVAILABLE"},
        {o.service_healthy, "PROVISION_SERVICE_NOT_READY"},
        {o.enterprise_binding_verified && o.appliance_domain_binding_verified, "PROVISION_PRODUCT_BINDING_MISSING"},
        {o.storage_node_identity_current, "PROVISION_STALE_NODE_IDENTITY"},
        {o.private_endpoint_verified, "PROVISION_PUBLIC_ENDPOINT_FORBIDDEN"},
        {o.backup_policy_verified, "PROVISION_BACKUP_CONFIGURATION_FAILED"},
    };
    for (const auto& [passed, code] : tests)
        if (!passed) return {ProvisioningState::Failed, false, std::string(code)};
    return {ProvisioningState::Ready, true, std::nullopt};
}

}  // namespace tresmill_enterprise_admin
