// Admission of store operations against the handle's authority snapshot,
// the sealed-operation check, and the evidence gate of operations that need
// a decision from the evidence ledger.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "ets/records.hpp"
#include "tresmill/store.hpp"

namespace tresmill {

// What the evidence gate expects of the ledger record an operation names. The
// ledger is asked, and its record matched, from this value alone; the compact
// array of expectations is digested so a verdict names exactly what was asked.
struct EtsVerificationExpectation {
    std::string operation_id;
    std::string ets_ref;
    ets::EtsRecordType expected_record_type{};
    std::string expected_canonical_digest;
    std::string enterprise_ref;
    std::string appliance_domain_ref;
    std::string appliance_instance_ref;
    std::string work_ref;
    std::string asset_ref;
    TresmillOperation requested_operation{};
    std::string requested_transition;
    std::string entitlement_ref;
    std::uint64_t maximum_lineage_depth = 0;
    friend bool operator==(const EtsVerificationExpectation&, const EtsVerificationExpectation&) = default;
};
JSON_RECORD(EtsVerificationExpectation);

TresmillResult<OperationAdmission> admit_operation(const LocalTresmillStore& store, const OperationRequest& request);
TresmillResult<void> verify_request_bindings(const LocalTresmillStore& store, const OperationAdmissionRecord& admission);
TresmillResult<void> check_sealed_operation(const LocalTresmillStore& store, const OperationAdmission& admission,
                                            TresmillOperation operation);
TresmillResult<std::string> admission_seal(const LocalTresmillStore& store, const OperationAdmissionRecord& admission);
TresmillResult<void> require_entitlement_verified(VerificationStatus status);
TresmillResult<void> require_asset_available(AssetState state);

std::string_view operation_scope_name(TresmillOperation operation);

EtsVerificationExpectation ets_verification_expectation(const OperationRequest& request,
                                                        TresmillOperation operation, std::string_view work_ref,
                                                        std::string_view asset_id);
// "sha256:" digest of the compact array of expectations, in list order.
TresmillResult<std::string> expectation_array_digest(std::span<const EtsVerificationExpectation> expectations);

struct EtsConsumptionOutcome {
    std::string code;
    std::string status;  // the ledger's verification status name
    std::string expectation_digest;  // empty when the expectation could not be written
};
EtsConsumptionOutcome verify_ets_consumption(const LocalTresmillStore& store, const OperationAdmission& admission,
                                             TresmillOperation operation, std::string_view work_ref,
                                             std::string_view asset_id);
TresmillResult<void> authorize_admitted_operation(const LocalTresmillStore& store, const OperationAdmission& admission,
                                                  TresmillOperation operation, std::string_view work_ref,
                                                  std::string_view asset_id);

// The proof that `actor` used exactly the origin revision in exactly this
// Work: a completed USED_IN_WORK contribution event in the ledger.
TresmillResult<void> verify_work_use_proof(const std::filesystem::path& ets_state_root, std::string_view work_use_ets_ref,
                                           std::string_view work_ref, std::string_view actor,
                                           std::string_view originator, const GovernedAssetReference& origin);

}  // namespace tresmill
