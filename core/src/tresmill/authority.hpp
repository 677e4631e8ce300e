// Admission of store operations against the handle's authority snapshot,
// the sealed-operation check, and the evidence gate of operations that need
// a decision from the evidence ledger.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tresmill/store.hpp"

namespace tresmill {

TresmillResult<OperationAdmission> admit_operation(const LocalTresmillStore& store, const OperationRequest& request);
TresmillResult<void> verify_request_bindings(const LocalTresmillStore& store, const OperationAdmissionRecord& admission);
TresmillResult<void> check_sealed_operation(const LocalTresmillStore& store, const OperationAdmission& admission,
                                            TresmillOperation operation);
TresmillResult<std::string> admission_seal(const LocalTresmillStore& store, const OperationAdmissionRecord& admission);
TresmillResult<void> require_entitlement_verified(VerificationStatus status);
TresmillResult<void> require_asset_available(AssetState state);

std::string_view operation_scope_name(TresmillOperation operation);

struct EtsConsumptionOutcome {
    std::string code;
    std::string status;  // the ledger's verification status name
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
