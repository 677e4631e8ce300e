/*
 * Defines the JSON mapping for the records of the store, one field list per struct. Each list
 * names its fields in the order of the struct declaration. The nested records come before the ones
 * that contain them, and the store record, which gathers the rest, stands last.
 */
#include "portable_runtime/records.hpp"

namespace portable_runtime {

// A field added to a struct has to be added to its list as well, at the same place, or the two no
// longer agree.
JSON_RECORD_DEF(RuntimeDisplayMetadata, json::Unknown::Skip,
    JSON_F(current_display_name),
    JSON_F(vendor_name),
    JSON_F(vendor_product_family),
    JSON_F(current_api_display_name),
    JSON_F(compatibility_display_names),
    JSON_F(technical_service_endpoint));

JSON_RECORD_DEF(RuntimeDefinition, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(runtime_definition_id),
    JSON_F(runtime_family),
    JSON_F(display_metadata),
    JSON_F(adapter_id),
    JSON_F(adapter_version),
    JSON_F(capabilities),
    JSON_F(auth_modes),
    JSON_F(binding_schema_id),
    JSON_F(settings_schema_id),
    JSON_F(health_contract_id),
    JSON_F(result_contract_id),
    JSON_F(evidence_policy_id));

// The flag is mapped along with the reference, although discovery refuses entries where it is
// true.
JSON_RECORD_DEF(CredentialReference, json::Unknown::Skip,
    JSON_F(reference_id),
    JSON_F(credential_class),
    JSON_F(secret_material_included));

// These credential references and lists arrive sorted and without repeats when the candidate was
// built by discovery.
JSON_RECORD_DEF(RuntimeCandidate, json::Unknown::Skip,
    JSON_F(candidate_id),
    JSON_F(runtime_definition_id),
    JSON_F(candidate_identity),
    JSON_F(installation_or_account_reference),
    JSON_F(identity_reference),
    JSON_F(organization_reference),
    JSON_F(project_reference),
    JSON_F(location_candidates),
    JSON_F(model_candidates),
    JSON_F(credential_reference_candidates),
    JSON_F(capability_observations),
    JSON_F(prerequisite_observations),
    JSON_F(availability_state),
    JSON_F(diagnostics),
    JSON_F(ambiguity_axes));

// Discovery leaves active_binding_id unset, so a freshly resolved result has no value for it.
JSON_RECORD_DEF(EnvironmentDiscoveryResult, json::Unknown::Skip,
    JSON_F(discovery_id),
    JSON_F(environment_fingerprint),
    JSON_F(runtime_definition_id),
    JSON_F(state),
    JSON_F(candidates),
    JSON_F(active_binding_id),
    JSON_F(timed_out),
    JSON_F(cancelled),
    JSON_F(credentials_recorded),
    JSON_F(diagnostics),
    JSON_F(observed_at));

// Both approval_id and budget_reservation_id also go into the store's consumed sets when the
// envelope is registered.
JSON_RECORD_DEF(PortableExecutionEnvelope, json::Unknown::Skip,
    JSON_F(execution_id),
    JSON_F(work_id),
    JSON_F(runtime_definition_id),
    JSON_F(binding_id),
    JSON_F(adapter_id),
    JSON_F(capability),
    JSON_F(authority_digest),
    JSON_F(approval_id),
    JSON_F(budget_reservation_id),
    JSON_F(correlation_id),
    JSON_F(input_digest),
    JSON_F(requested_at));

JSON_RECORD_DEF(UserApprovedBindingRecord, json::Unknown::Skip,
    JSON_F(binding_id),
    JSON_F(runtime_definition_id),
    JSON_F(selected_candidate_id),
    JSON_F(identity_reference),
    JSON_F(organization_reference),
    JSON_F(project_reference),
    JSON_F(location_reference),
    JSON_F(model_reference),
    JSON_F(credential_reference),
    JSON_F(installation_identity),
    JSON_F(installation_path_reference),
    JSON_F(adapter_version),
    JSON_F(capability_set),
    JSON_F(handoff_transport),
    JSON_F(result_return_transport),
    JSON_F(session_reference),
    JSON_F(correlation_contract),
    JSON_F(policy_state),
    JSON_F(approval_reference),
    JSON_F(binding_state),
    JSON_F(schema_version),
    JSON_F(created_at),
    JSON_F(updated_at));

// All three fields are sets, so importing the same id twice cannot create a second entry.
JSON_RECORD_DEF(ResultImportRegistry, json::Unknown::Skip,
    JSON_F(execution_ids),
    JSON_F(result_digests),
    JSON_F(correlation_ids));

// Four fields are marked as defaulted, so a store without them can still be read. The work
// selection stays last because the array form goes by position and may end before it; a field
// inserted earlier would shift those after it.
JSON_RECORD_DEF(PortableRuntimeStore, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(runtime_definitions),
    JSON_F(discoveries),
    JSON_F(bindings),
    JSON_F(prepared_executions, json::defaulted),
    JSON_F(consumed_approval_ids, json::defaulted),
    JSON_F(consumed_budget_reservation_ids, json::defaulted),
    JSON_F(imported_results),
    JSON_F(work_selection, json::defaulted));

}  // namespace portable_runtime
