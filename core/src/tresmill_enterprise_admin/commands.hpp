// The closed vocabulary of enterprise administration commands and the rule
// that decides whether the storage behind a pack store may be provisioned.
// Both are pure: no I/O, no state.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tresmill_enterprise_admin/records.hpp"

namespace tresmill_enterprise_admin {

inline constexpr std::string_view RAW_COMMAND_DENIED = "ADMIN_RAW_OR_UNKNOWN_COMMAND_DENIED";

#define TRESMILL_PROVISIONING_STATE(X)                                                                    \
    X(Requested, "REQUESTED") X(Validated, "VALIDATED") X(Provisioning, "PROVISIONING")                    \
    X(ResourceCreated, "RESOURCE_CREATED") X(ServiceReady, "SERVICE_READY") X(Bound, "BOUND")             \
    X(Ready, "READY") X(RollingBack, "ROLLING_BACK") X(RolledBack, "ROLLED_BACK") X(Failed, "FAILED")     \
    X(ReplacementRequired, "REPLACEMENT_REQUIRED")
JSON_ENUM(ProvisioningState, TRESMILL_PROVISIONING_STATE)

struct StorageReadinessObservation {
    bool resource_exists = false;
    bool service_healthy = false;
    bool enterprise_binding_verified = false;
    bool appliance_domain_binding_verified = false;
    bool storage_node_identity_current = false;
    bool private_endpoint_verified = false;
    bool backup_policy_verified = false;
};
JSON_RECORD(StorageReadinessObservation);

struct StorageReadinessDecision {
    ProvisioningState state{};
    bool ready = false;
    std::optional<std::string> failure_code;
    friend bool operator==(const StorageReadinessDecision&, const StorageReadinessDecision&) = default;
};
JSON_RECORD(StorageReadinessDecision);

// Exactly one of the eight names, byte for byte; anything else is denied,
// never guessed at.
std::expected<AdminCommandKind, std::string> reject_raw_admin_command(std::string_view raw);

StorageReadinessDecision evaluate_storage_readiness(const StorageReadinessObservation& observation);

}  // namespace tresmill_enterprise_admin
