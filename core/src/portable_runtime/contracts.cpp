/*
 * Lists, record by record, the members that take part in the JSON form of the structs declared in
 * the header. Each `JSON_RECORD_DEF` here answers a `JSON_RECORD` there, and all use the same
 * `json::Unknown::Skip` setting. The lists now name every member of their structs, so a member
 * that is added, renamed or removed has to be changed in both places. Some lists run in another
 * order than their struct, so the order here is no guide for filling a struct by position.
 */
#include "portable_runtime/contracts.hpp"

namespace portable_runtime {

JSON_RECORD_DEF(AdapterManifest, json::Unknown::Skip,
    JSON_F(adapter_id),
    JSON_F(adapter_version),
    JSON_F(runtime_definition_id),
    JSON_F(discovery_probe_ids),
    JSON_F(capability_declarations),
    JSON_F(handoff_transport),
    JSON_F(result_return_transport),
    JSON_F(supports_direct_execution),
    JSON_F(requires_human_transfer));

JSON_RECORD_DEF(PortableRuntimeContractDefinition, json::Unknown::Skip,
    JSON_F(schema_id),
    JSON_F(schema_version),
    JSON_F(required_fields),
    JSON_F(reference_only_fields));

JSON_RECORD_DEF(PortableDiscoveryPolicy, json::Unknown::Skip,
    JSON_F(read_only),
    JSON_F(auto_bind),
    JSON_F(auto_create_project),
    JSON_F(auto_enable_api),
    JSON_F(auto_change_account),
    JSON_F(auto_change_region),
    JSON_F(auto_select_model),
    JSON_F(credential_material_persistence),
    JSON_F(ambiguous_candidate_outcome));

// Both `preserve_` members are flags, while the schema versions are strings, with one current
// version and a list of accepted earlier ones.
JSON_RECORD_DEF(PortableMigrationPolicy, json::Unknown::Skip,
    JSON_F(current_store_schema_version),
    JSON_F(accepted_prior_store_schema_versions),
    JSON_F(preserve_binding_identity),
    JSON_F(preserve_historical_evidence));

// `RuntimeDefinition` gets no list here, as it is not among the structs declared in this header;
// the same holds for `CredentialReference` and `PortableExecutionEnvelope`, used further down.
JSON_RECORD_DEF(RuntimeDefinitionRegistry, json::Unknown::Skip,
    JSON_F(default_runtime_definition_id),
    JSON_F(runtime_definitions));

JSON_RECORD_DEF(AdapterRegistry, json::Unknown::Skip,
    JSON_F(adapters));

JSON_RECORD_DEF(ContractRegistry, json::Unknown::Skip,
    JSON_F(contracts));

// Nests two records, the discovery and the migration policy, which have their own lists above; a
// change to their members belongs there.
JSON_RECORD_DEF(PolicyRegistry, json::Unknown::Skip,
    JSON_F(discovery_policy),
    JSON_F(admission_states),
    JSON_F(unknown_outcome),
    JSON_F(replay_outcome),
    JSON_F(migration_policy));

// The first three members are plain arrays of records, not the registry records above that wrap
// such arrays.
JSON_RECORD_DEF(PortableRuntimeRegistry, json::Unknown::Skip,
    JSON_F(runtime_definitions),
    JSON_F(adapters),
    JSON_F(contracts),
    JSON_F(policy));

JSON_RECORD_DEF(PortableCandidateObservation, json::Unknown::Skip,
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

// `confirmed_by_user` stands second here and last in the struct, while `approval_reference` is the
// other way round.
JSON_RECORD_DEF(BindingSelection, json::Unknown::Skip,
    JSON_F(selected_candidate_id),
    JSON_F(confirmed_by_user),
    JSON_F(identity_reference),
    JSON_F(organization_reference),
    JSON_F(project_reference),
    JSON_F(location_reference),
    JSON_F(model_reference),
    JSON_F(credential_reference),
    JSON_F(installation_identity),
    JSON_F(installation_path_reference),
    JSON_F(handoff_transport),
    JSON_F(result_return_transport),
    JSON_F(session_reference),
    JSON_F(approval_reference));

JSON_RECORD_DEF(AuthorityContract, json::Unknown::Skip,
    JSON_F(authority_digest),
    JSON_F(work_order_digest),
    JSON_F(runtime_definition_id),
    JSON_F(binding_id),
    JSON_F(capability_scope),
    JSON_F(source_grants_authority));

// `expires_at` comes before `consumed` here and after it in the struct.
JSON_RECORD_DEF(ApprovalContract, json::Unknown::Skip,
    JSON_F(approval_id),
    JSON_F(approval_state),
    JSON_F(runtime_definition_id),
    JSON_F(binding_id),
    JSON_F(capability_scope),
    JSON_F(approved_by),
    JSON_F(expires_at),
    JSON_F(consumed));

// The two ids are swapped against the struct, where `binding_id` comes first. Both are strings, so
// the compiler would not notice a mix-up when filling by position.
JSON_RECORD_DEF(BudgetReservation, json::Unknown::Skip,
    JSON_F(budget_reservation_id),
    JSON_F(runtime_definition_id),
    JSON_F(binding_id),
    JSON_F(unit),
    JSON_F(authorized_units),
    JSON_F(consumed_units));

JSON_RECORD_DEF(AdmissionObservation, json::Unknown::Skip,
    JSON_F(capability),
    JSON_F(prerequisites_valid),
    JSON_F(authenticated),
    JSON_F(adapter_ready),
    JSON_F(cancelled),
    JSON_F(evidence_reference));

JSON_RECORD_DEF(PortableAdmissionDenial, json::Unknown::Skip,
    JSON_F(gate),
    JSON_F(reason_code),
    JSON_F(human_action_required),
    JSON_F(retryability),
    JSON_F(evidence_reference));

// `approval_id`, `budget_reservation_id` and `denial` are optional in the struct; the other
// members always hold a value.
JSON_RECORD_DEF(PortableAdmissionDecision, json::Unknown::Skip,
    JSON_F(state),
    JSON_F(runtime_definition_id),
    JSON_F(binding_id),
    JSON_F(capability),
    JSON_F(authority_digest),
    JSON_F(approval_id),
    JSON_F(budget_reservation_id),
    JSON_F(denial),
    JSON_F(runtime_pass_claimed));

JSON_RECORD_DEF(PortableHandoffAuthority, json::Unknown::Skip,
    JSON_F(work_id),
    JSON_F(runtime_definition_id),
    JSON_F(binding_id),
    JSON_F(authority_digest),
    JSON_F(admission_state));

// `execution` is a whole nested record, not an id that refers to one.
JSON_RECORD_DEF(PortableHandoffEnvelope, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(execution),
    JSON_F(handoff_transport),
    JSON_F(result_return_transport),
    JSON_F(correlation_contract),
    JSON_F(packet_digest));

// `message` precedes `retryable` here, the reverse of the struct.
JSON_RECORD_DEF(PortableErrorContract, json::Unknown::Skip,
    JSON_F(code),
    JSON_F(message),
    JSON_F(retryable));

// `result_digest` and `error_contract` stand elsewhere in the struct. `normalized_result`,
// `provider_metadata` and `usage` are free JSON values, so no list describes what is inside them.
JSON_RECORD_DEF(PortableResultEnvelope, json::Unknown::Skip,
    JSON_F(execution_id),
    JSON_F(runtime_definition_id),
    JSON_F(binding_id),
    JSON_F(adapter_id),
    JSON_F(correlation_id),
    JSON_F(status),
    JSON_F(normalized_result),
    JSON_F(provider_metadata),
    JSON_F(usage),
    JSON_F(latency_ms),
    JSON_F(error_contract),
    JSON_F(evidence_refs),
    JSON_F(completed_at),
    JSON_F(result_digest),
    JSON_F(credential_values_recorded));

// All five members also occur, with the same names and types, in `PortableResultEnvelope`.
JSON_RECORD_DEF(PortableImportedResult, json::Unknown::Skip,
    JSON_F(execution_id),
    JSON_F(correlation_id),
    JSON_F(result_digest),
    JSON_F(evidence_refs),
    JSON_F(status));

}  // namespace portable_runtime
