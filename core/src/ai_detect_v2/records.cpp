/*
 * Defines the JSON mapping of the detection records, from registry files through observations and
 * candidates to bindings and readiness results. Each list names the members that take part, so a
 * member added to a struct needs an entry here as well. Nested records are mapped by their own
 * definitions, and no rule between fields is checked here; that is left to the code that uses the
 * records.
 */
#include "ai_detect_v2/records.hpp"

namespace ai_detect_v2 {

// The states come from the AI_DETECT_V2_STATE list, so they are not repeated here.
JSON_ENUM_DEF(AiDetectV2State, AI_DETECT_V2_STATE)

JSON_RECORD_DEF(CapabilityContractV2, json::Unknown::Skip,
    JSON_F(capability_id),
    JSON_F(capability_kind),
    JSON_F(required_operations),
    JSON_F(evidence_required));

JSON_RECORD_DEF(DynamicCatalogContractV2, json::Unknown::Skip,
    JSON_F(schema),
    JSON_F(required_fields),
    JSON_F(model_names_embedded),
    JSON_F(managed_state_materialization));

JSON_RECORD_DEF(ConstraintContractV2, json::Unknown::Skip,
    JSON_F(constraint_id),
    JSON_F(constraint_kind),
    JSON_F(required_fields));

// Its five fields reappear at the top level of AiDetectV2Registry, so a change to one list usually
// concerns both.
JSON_RECORD_DEF(CapabilityRegistryFile, json::Unknown::Skip,
    JSON_F(schema),
    JSON_F(canonical_semantic_owner),
    JSON_F(catalog_contract),
    JSON_F(capability_contracts),
    JSON_F(constraint_contracts));

// Portable projection relies on two of these: legacy_adapter_ids selects the family for an
// adapter, and capability_aliases maps a portable capability name to a capability_id in the
// contracts.
JSON_RECORD_DEF(DiscoveryAdapterFamilyV2, json::Unknown::Skip,
    JSON_F(adapter_family_id),
    JSON_F(default_runtime_class),
    JSON_F(default_protocol),
    JSON_F(default_serving_mode),
    JSON_F(runtime_classes),
    JSON_F(protocols),
    JSON_F(discovery_sources),
    JSON_F(legacy_adapter_ids),
    JSON_F(capability_aliases),
    JSON_F(security_observations),
    JSON_F(auto_activate));

// The adapter_family_id ties a probe to the family with the same id.
JSON_RECORD_DEF(DiscoveryProbeDescriptorV2, json::Unknown::Skip,
    JSON_F(descriptor_id),
    JSON_F(adapter_family_id),
    JSON_F(probe_class));

// Only the families and probe descriptors have counterparts in the combined registry; the
// discovery mode and the three activity flags belong to this file record alone.
JSON_RECORD_DEF(AdapterRegistryFile, json::Unknown::Skip,
    JSON_F(canonical_semantic_owner),
    JSON_F(discovery_mode),
    JSON_F(provider_calls_performed),
    JSON_F(credentials_accessed),
    JSON_F(managed_state_materialized),
    JSON_F(adapter_families),
    JSON_F(probe_descriptors));

// Reconciliation copies registry_id into each binding as policy_registry_id, which records the
// policy it was bound under.
JSON_RECORD_DEF(AiDetectV2Policy, json::Unknown::Skip,
    JSON_F(schema),
    JSON_F(registry_id),
    JSON_F(canonical_semantic_owner),
    JSON_F(states),
    JSON_F(read_only_discovery_required),
    JSON_F(explicit_user_selection_required),
    JSON_F(available_from_installation),
    JSON_F(auto_bind),
    JSON_F(auto_activate),
    JSON_F(provider_calls_during_discovery),
    JSON_F(credential_access_during_discovery),
    JSON_F(managed_state_materialization),
    JSON_F(unknown_policy_outcome),
    JSON_F(required_security_observations),
    JSON_F(region_required_runtime_classes),
    JSON_F(supported_runtime_classes),
    JSON_F(supported_protocols),
    JSON_F(supported_serving_modes));

// Combines the fields of the capability and adapter files with the whole policy, which stays
// nested under its own key.
JSON_RECORD_DEF(AiDetectV2Registry, json::Unknown::Skip,
    JSON_F(schema),
    JSON_F(canonical_semantic_owner),
    JSON_F(catalog_contract),
    JSON_F(capability_contracts),
    JSON_F(constraint_contracts),
    JSON_F(adapter_families),
    JSON_F(probe_descriptors),
    JSON_F(policy));

// A reconciled binding keeps only the capability_id of each observation; operations and
// evidence_refs stay with the candidate.
JSON_RECORD_DEF(CapabilityObservationV2, json::Unknown::Skip,
    JSON_F(capability_id),
    JSON_F(operations),
    JSON_F(evidence_refs));

JSON_RECORD_DEF(DynamicCatalogEntryV2, json::Unknown::Skip,
    JSON_F(provider_reference),
    JSON_F(resource_type),
    JSON_F(resource_id),
    JSON_F(publisher),
    JSON_F(model_family),
    JSON_F(model_id),
    JSON_F(version),
    JSON_F(serving_mode),
    JSON_F(endpoint_type),
    JSON_F(regions),
    JSON_F(launch_stage),
    JSON_F(availability_state),
    JSON_F(authentication_mode),
    JSON_F(protocol),
    JSON_F(runtime_class),
    JSON_F(capability_set),
    JSON_F(modalities),
    JSON_F(context_constraints),
    JSON_F(quota_constraints),
    JSON_F(security_constraints),
    JSON_F(data_boundary_constraints),
    JSON_F(license_or_terms_reference),
    JSON_F(discovery_source),
    JSON_F(streaming_supported),
    JSON_F(structured_output_supported),
    JSON_F(tool_use_supported),
    JSON_F(source_reference),
    JSON_F(observed_at_epoch_seconds));

// A projected portable runtime sets no protocol, runtime class, serving mode or capabilities, so
// those keep the struct's defaults in its observation.
JSON_RECORD_DEF(RuntimeDiscoveryObservationV2, json::Unknown::Skip,
    JSON_F(observation_id),
    JSON_F(identity_fingerprint),
    JSON_F(provider_reference),
    JSON_F(protocol),
    JSON_F(runtime_class),
    JSON_F(serving_mode),
    JSON_F(region_observations),
    JSON_F(security_observations),
    JSON_F(capability_observations),
    JSON_F(catalog_entries),
    JSON_F(source_references),
    JSON_F(observed_at_epoch_seconds),
    JSON_F(read_only),
    JSON_F(provider_calls_performed),
    JSON_F(credentials_accessed),
    JSON_F(managed_state_materialized),
    JSON_F(installation_observed));

// Shares most of its fields with the observation but has no read_only or activity flags; the
// candidate_id, state and diagnostics are its own.
JSON_RECORD_DEF(AiDetectV2Candidate, json::Unknown::Skip,
    JSON_F(candidate_id),
    JSON_F(state),
    JSON_F(identity_fingerprint),
    JSON_F(provider_reference),
    JSON_F(protocol),
    JSON_F(runtime_class),
    JSON_F(serving_mode),
    JSON_F(region_observations),
    JSON_F(security_observations),
    JSON_F(capability_observations),
    JSON_F(catalog_entries),
    JSON_F(source_references),
    JSON_F(observed_at_epoch_seconds),
    JSON_F(installation_observed),
    JSON_F(diagnostics));

// The builders in portable.cpp fill this struct by position, in this same order. Swapping two
// string members in the struct would still compile there but mix up their values.
JSON_RECORD_DEF(ExternalReferenceV2, json::Unknown::Skip,
    JSON_F(reference_id),
    JSON_F(reference_kind),
    JSON_F(source_uri),
    JSON_F(digest_sha256),
    JSON_F(secret_material_included),
    JSON_F(managed_state_materialized));

// Reconciliation sets runtime every time, and model, gateway, identity and registry when the
// portable binding has them; it leaves the other slots untouched.
JSON_RECORD_DEF(BindingReferenceSetV2, json::Unknown::Skip,
    JSON_F(runtime),
    JSON_F(model),
    JSON_F(embedding),
    JSON_F(retriever),
    JSON_F(vector),
    JSON_F(gateway),
    JSON_F(identity),
    JSON_F(registry),
    JSON_F(evaluation),
    JSON_F(evidence));

// Input to direct binding. Reconciliation takes the approval and time from the portable binding
// instead.
JSON_RECORD_DEF(ExplicitBindingSelectionV2, json::Unknown::Skip,
    JSON_F(confirmed_by_user),
    JSON_F(approval_reference),
    JSON_F(references),
    JSON_F(selected_at_epoch_seconds));

// Holds capability ids as a flat list, unlike the candidate's full observations. In a reconciled
// record, binding_digest_sha256 does not cover selected_at_epoch_seconds.
JSON_RECORD_DEF(AiDetectV2BindingRecord, json::Unknown::Skip,
    JSON_F(binding_id),
    JSON_F(candidate_id),
    JSON_F(state),
    JSON_F(identity_fingerprint),
    JSON_F(protocol),
    JSON_F(runtime_class),
    JSON_F(serving_mode),
    JSON_F(capability_set),
    JSON_F(region_observations),
    JSON_F(security_observations),
    JSON_F(references),
    JSON_F(approval_reference),
    JSON_F(policy_registry_id),
    JSON_F(selected_at_epoch_seconds),
    JSON_F(binding_digest_sha256));

// Refers to its binding by binding_id alone, so the bound details must be looked up in the binding
// record.
JSON_RECORD_DEF(AiDetectV2ReadinessAssessment, json::Unknown::Skip,
    JSON_F(binding_id),
    JSON_F(state),
    JSON_F(fresh),
    JSON_F(drift_detected),
    JSON_F(diagnostics),
    JSON_F(evaluated_at_epoch_seconds));

}  // namespace ai_detect_v2
