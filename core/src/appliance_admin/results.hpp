// What an appliance answers for one administration operation: the result
// and the platform's authorization receipt it may carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "appliance_admin/records.hpp"

namespace appliance_admin {

// Repeats the request's identifiers, operation and expected_revision, so a receipt can be matched
// to its request field by field without the result around it.
struct PlatformAuthorizationReceipt {
    std::string receipt_id;
    std::string request_id;
    std::string actor_id;
    std::string organization_id;
    std::string appliance_id;
    std::string installation_id;
    AdminOperation operation{};
    std::uint64_t expected_revision = 0;
    std::string authority_reference;
    std::optional<std::string> external_authority_reference;
    // Separate from the external reference above, so either may be present alone.
    std::optional<std::string> external_authority_decision_digest;
    std::string request_digest;
    std::string receipt_digest;
};
JSON_RECORD(PlatformAuthorizationReceipt);

struct AdminOperationResult {
    std::string request_id;
    AdminOperation operation{};
    AdminDecisionState decision{};
    std::string reason_code;
    std::uint64_t prior_revision = 0;
    std::uint64_t resulting_revision = 0;
    bool mutation_applied = false;
    std::string audit_reference;
    // Not tied to decision by the type: a result marked Authorized can still lack a receipt, so
    // test for one before reading it.
    std::optional<PlatformAuthorizationReceipt> platform_authorization;
};
JSON_RECORD(AdminOperationResult);

}  // namespace appliance_admin
