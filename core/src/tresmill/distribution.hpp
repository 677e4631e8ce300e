// Distribution of a published revision to a target: an authorization put
// into the store state, then a completion by a service that copies the
// payload into a delivery object of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tresmill/store.hpp"

namespace tresmill {

enum class DistributionEvent : std::uint8_t { MarkEligible, RequireAuthorization, Authorize, Start, Complete, Revoke, Fail };
TresmillResult<DistributionState> canonical_distribution_transition(DistributionState current, DistributionEvent event);

struct DistributionTarget {
    std::string target_ref;
    std::string assembly_allowlist_ref;
    bool remote = false;
};
inline constexpr std::string_view LOCAL_REFERENCE_ALLOWLIST = "allowlist:tresmill-local-reference-v1";
DistributionTarget local_reference_target(std::string_view target_ref);

struct DistributionReceipt {
    std::string schema_version;
    std::string receipt_id;
    std::string operation_id;
    std::string correlation_id;
    std::string idempotency_key;
    std::string distribution_id;
    std::string authorization_ref;
    std::string asset_ref;
    std::string revision_ref;
    std::string target_ref;
    DistributionState state{};
    std::string payload_digest;
    std::string delivery_object_ref;
    std::string ets_ref;
    std::string assembly_allowlist_ref;
    OperationOutcome outcome{};
    std::string recorded_at;
    std::string evidence_digest;
};
JSON_RECORD(DistributionReceipt);

TresmillResult<std::string> distribution_receipt_digest(std::string_view distribution_id, std::string_view asset_id,
                                                        std::string_view revision_id, std::string_view target_ref,
                                                        std::string_view payload_digest,
                                                        std::string_view assembly_allowlist_ref,
                                                        std::string_view ets_ref);

TresmillResult<DistributionAuthorization> authorize_distribution(const LocalTresmillStore& store,
                                                                 const OperationAdmission& admission,
                                                                 std::string_view asset_id,
                                                                 const DistributionTarget& target);
TresmillResult<DistributionReceipt> complete_distribution(const LocalTresmillStore& store,
                                                          const OperationAdmission& admission,
                                                          std::string_view distribution_id);

// Whether the acting subject may acquire the referenced revision: available
// in this store for the operation's enterprise, unchanged, and its envelope
// names the actor as owner or acquirer. Takes no lock; the caller holds them.
TresmillResult<bool> governed_reference_acquirable(const PersistedStore& state, const LocalTresmillStore& store,
                                                  const GovernedAssetReference& reference,
                                                  const OperationAdmission& admission);

}  // namespace tresmill
