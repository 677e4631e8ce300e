/*
 * Defines the field tables through which the JSON record layer handles the vertex program
 * authority document and its four nested parts. The tables name the members to map and judge none
 * of their values; contract_holds in validate.cpp does that on the filled record. Each table sets
 * json::Unknown::Skip as its policy for members it does not list.
 */
#include "vertex_admission/contracts.hpp"


namespace vertex_admission {

JSON_RECORD_DEF(VertexApprovalContract, json::Unknown::Skip,
    JSON_F(approval_id),
    JSON_F(approval_state),
    JSON_F(approved_by),
    JSON_F(approval_recorded_at_utc),
    JSON_F(source_work_order_sha256),
    JSON_F(approval_basis),
    JSON_F(provider_scope),
    JSON_F(capability_scope),
    JSON_F(execution_reason),
    JSON_F(expires_after_consumption),
    JSON_F(consumption_policy));

JSON_RECORD_DEF(VertexCallBudgetContract, json::Unknown::Skip,
    JSON_F(budget_id),
    JSON_F(authorized_calls),
    JSON_F(native_projection_calls),
    JSON_F(code_assistant_projection_calls),
    JSON_F(shared_across_projections),
    JSON_F(evidence_root_change_policy),
    JSON_F(budget_rollover));

JSON_RECORD_DEF(VertexRuntimeBindingContract, json::Unknown::Skip,
    JSON_F(provider_id),
    JSON_F(project_id),
    JSON_F(location),
    JSON_F(model_id),
    JSON_F(credential_class),
    JSON_F(capabilities));

JSON_RECORD_DEF(VertexSettingsBindingContract, json::Unknown::Skip,
    JSON_F(identity_id),
    JSON_F(model_object_id),
    JSON_F(connection_id),
    JSON_F(runtime_route_id),
    JSON_F(capability_id),
    JSON_F(usage_policy_id),
    JSON_F(validation_record_id));

// The outer document. Its approval, budget, runtime and settings_binding entries are records with
// tables of their own above. A member added to or renamed in the header's struct has to be changed
// in its table as well.
JSON_RECORD_DEF(VertexProgramAuthorityContract, json::Unknown::Skip,
    JSON_F(schema),
    JSON_F(authority_id),
    JSON_F(canonical_owner),
    JSON_F(authority_class),
    JSON_F(source_grants_authority),
    JSON_F(authority_source_path),
    JSON_F(work_order_sha256),
    JSON_F(allowed_intent_sha256),
    JSON_F(approval),
    JSON_F(budget),
    JSON_F(runtime),
    JSON_F(settings_binding),
    JSON_F(haa),
    JSON_F(production_proof),
    JSON_F(final_receipt));

}  // namespace vertex_admission
