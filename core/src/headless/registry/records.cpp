/*
 * Lists, record by record, the JSON members that are read into the registry structs. Members not
 * listed are skipped without an error, so a rule in the bundle checks can only see what is named
 * here. Order counts too, because a record may also be given in array form. A field added to a
 * struct needs an entry here before a document can fill it.
 */
#include "headless/registry/records.hpp"

namespace headless::registry {

// Uses the same list macro as the declaration in the header, so enumerators and texts stay in
// step.
JSON_ENUM_DEF(HeadlessRuntimeType, HEADLESS_RUNTIME_TYPE)

JSON_RECORD_DEF(ExecutorDefinition, json::Unknown::Skip, JSON_F(executor_id), JSON_F(executor_type),
    JSON_F(provider_id), JSON_F(invocation_mode), JSON_F(authority_source), JSON_F(projection_mode),
    JSON_F(input_contract_id), JSON_F(output_contract_id), JSON_F(evidence_contract_id), JSON_F(failure_contract_id),
    JSON_F(cancellation_contract_id), JSON_F(timeout_contract_id), JSON_F(retry_contract_id),
    JSON_F(cost_metadata_contract_id), JSON_F(correlation_contract_id), JSON_F(receipt_binding_contract_id));

// An absent `supported_interfaces` reads as empty, which is what the handoff check asks for. An
// absent `executor` is accepted by the reader and refused later, only for handoff runtimes.
JSON_RECORD_DEF(RuntimeDefinition, json::Unknown::Skip, JSON_F(runtime_definition_id), JSON_F(display_name),
    JSON_F(runtime_type), JSON_F(runtime_version), JSON_F(runtime_revision), JSON_F(availability), JSON_F(constraint),
    JSON_F(adapter_id), JSON_F(launch_mode), JSON_F(executable_name), JSON_F(supported_intent_sources),
    JSON_F(capabilities), JSON_F(supported_interfaces, json::defaulted), JSON_F(evidence_levels),
    JSON_F(approval_required_capabilities), JSON_F(validation_profiles), JSON_F(interactive_intent_capture),
    JSON_F(automatic_human_acceptance), JSON_F(claim_ceiling), JSON_F(executor, json::defaulted));

// `default_runtime_definition_id` has to be listed although no loaded registry may set it:
// unlisted, a default in the text would be skipped and the load check could not refuse it.
JSON_RECORD_DEF(RuntimeDefinitionRegistry, json::Unknown::Skip, JSON_F(schema), JSON_F(registry_version),
    JSON_F(default_runtime_definition_id), JSON_F(runtime_definitions));

// For the status projection contract, all four members are compared with fixed values.
JSON_RECORD_DEF(HeadlessContractReference, json::Unknown::Skip, JSON_F(schema_id), JSON_F(repository),
    JSON_F(contract_path), JSON_F(role));

// Every member but `schema_id` and `owner` may be absent, or left off the end of the array form.
JSON_RECORD_DEF(HeadlessContractEntry, json::Unknown::Skip, JSON_F(schema_id),
    JSON_F(snapshot_schema_id, json::defaulted), JSON_F(contract_references, json::defaulted), JSON_F(owner),
    JSON_F(consumer, json::defaulted), JSON_F(consumer_role, json::defaulted), JSON_F(transport, json::defaulted),
    JSON_F(ipc_command, json::defaulted), JSON_F(required_fields, json::defaulted),
    JSON_F(status_values, json::defaulted), JSON_F(notification_event_allowlist, json::defaulted),
    JSON_F(mutating_commands, json::defaulted), JSON_F(status_agent_grants_authority, json::defaulted),
    JSON_F(unknown, json::defaulted), JSON_F(default_operating_posture, json::defaulted),
    JSON_F(vuzedudu_role, json::defaulted), JSON_F(operating_model_owner, json::defaulted),
    JSON_F(gui_canonical_state_authority, json::defaulted), JSON_F(os_autostart_activation, json::defaulted),
    JSON_F(candidate_only, json::defaulted), JSON_F(canonical_publication, json::defaulted),
    JSON_F(required_object_types, json::defaulted));

// `schema` is only read here; `check_contracts` compares it before looking at an entry.
JSON_RECORD_DEF(HeadlessContractRegistry, json::Unknown::Skip, JSON_F(schema), JSON_F(contracts));

// No member is marked `json::defaulted`, unlike the optional ones of the contract entry above.
JSON_RECORD_DEF(ExecutionIntelligenceRegistryEntry, json::Unknown::Skip, JSON_F(object_type), JSON_F(canonical_id),
    JSON_F(revision), JSON_F(content_digest), JSON_F(source_registry), JSON_F(source_registry_revision),
    JSON_F(lifecycle), JSON_F(eligibility), JSON_F(enterprise_scope), JSON_F(compatible_intent_types),
    JSON_F(context_relations), JSON_F(runtime_effect), JSON_F(dependencies));

// The id, revision and scope read here are what each asset's own copies are compared with.
JSON_RECORD_DEF(ExecutionIntelligenceRegistry, json::Unknown::Skip, JSON_F(schema), JSON_F(registry_id),
    JSON_F(registry_revision), JSON_F(source_authority), JSON_F(canonical_decision_owner), JSON_F(enterprise_scope),
    JSON_F(assets));

}  // namespace headless::registry
