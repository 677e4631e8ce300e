// Records of AI runtime detection: the three compiled-in registries as read,
// the observation a read-only probe or a person reports, the candidate made
// from it, and the binding a person approves.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace ai_detect_v2 {

// Each pair ties an enumerator to its JSON text, so both come from this one list. check_policy
// compares all fifteen names with the policy document's states as sets, so adding, dropping or
// renaming one here makes every registry load fail until that document lists the same names.
#define AI_DETECT_V2_STATE(X)                                                                                \
    X(DiscoveredUnverified, "DISCOVERED_UNVERIFIED") X(Identified, "IDENTIFIED")                            \
    X(CapabilityValidated, "CAPABILITY_VALIDATED") X(PolicyEligible, "POLICY_ELIGIBLE") X(Bound, "BOUND")   \
    X(Ready, "READY") X(UnknownCompatible, "UNKNOWN_COMPATIBLE") X(Stale, "STALE")                          \
    X(DriftDetected, "DRIFT_DETECTED") X(Unauthorized, "UNAUTHORIZED")                                      \
    X(UnavailableInRegion, "UNAVAILABLE_IN_REGION") X(UnsupportedProtocol, "UNSUPPORTED_PROTOCOL")          \
    X(CapabilityNotProven, "CAPABILITY_NOT_PROVEN") X(RevalidationRequired, "REVALIDATION_REQUIRED")        \
    X(BlockedWithCause, "BLOCKED_WITH_CAUSE")
JSON_ENUM(AiDetectV2State, AI_DETECT_V2_STATE)

struct CapabilityContractV2 {
    // Must be non-blank and unique among the contracts, because adapter aliases resolve to this
    // id.
    std::string capability_id;
    // One of the eight names in CAPABILITY_KINDS, matched exactly. A load needs at least one
    // contract of each kind.
    std::string capability_kind;
    std::vector<std::string> required_operations;
    // Has to be true in every contract. A single false one refuses the whole registry.
    bool evidence_required = false;
};
JSON_RECORD(CapabilityContractV2);

struct DynamicCatalogContractV2 {
    std::string schema;
    std::vector<std::string> required_fields;
    // Must be false, or the load stops with AI_DETECT_V2_DISCOVERY_BOUNDARY_INVALID.
    bool model_names_embedded = false;
    // Text here, unlike the boolean of the same name in the adapter and policy documents. Just the
    // exact word FORBIDDEN passes, so "forbidden" is refused.
    std::string managed_state_materialization;
};
JSON_RECORD(DynamicCatalogContractV2);

struct ConstraintContractV2 {
    std::string constraint_id;
    // RUNTIME, SECURITY or REGION, and each of the three needs at least one contract.
    std::string constraint_kind;
    std::vector<std::string> required_fields;
};
JSON_RECORD(ConstraintContractV2);

struct CapabilityRegistryFile {
    std::string schema;
    // The adapter and policy documents repeat this member, and all three must equal the engine's
    // owner constant.
    std::string canonical_semantic_owner;
    DynamicCatalogContractV2 catalog_contract;
    std::vector<CapabilityContractV2> capability_contracts;
    std::vector<ConstraintContractV2> constraint_contracts;
};
JSON_RECORD(CapabilityRegistryFile);

struct DiscoveryAdapterFamilyV2 {
    std::string adapter_family_id;
    // Must also be listed in runtime_classes, as default_protocol must be in protocols.
    std::string default_runtime_class;
    std::string default_protocol;
    // Needs only to be non-blank, since a family has no list of serving modes to compare it with.
    std::string default_serving_mode;
    std::vector<std::string> runtime_classes;
    std::vector<std::string> protocols;
    std::vector<std::string> discovery_sources;
    std::vector<std::string> legacy_adapter_ids;
    // Maps an adapter's own word to a capability_id from the capability document. An alias whose
    // target is not declared there refuses the registry, while an empty map is accepted.
    std::map<std::string, std::string> capability_aliases;
    std::vector<std::string> security_observations;
    // A family that sets this to true is refused at load.
    bool auto_activate = false;
};
JSON_RECORD(DiscoveryAdapterFamilyV2);

struct DiscoveryProbeDescriptorV2 {
    std::string descriptor_id;
    // Must name a family in the same document. Several descriptors may share one family, but
    // descriptor_id has to be unique.
    std::string adapter_family_id;
    std::string probe_class;
};
JSON_RECORD(DiscoveryProbeDescriptorV2);

struct AdapterRegistryFile {
    std::string canonical_semantic_owner;
    // Accepted only as READ_ONLY_REFERENCE_BINDING, and the three flags below only as false.
    std::string discovery_mode;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
    bool managed_state_materialized = false;
    std::vector<DiscoveryAdapterFamilyV2> adapter_families;
    std::vector<DiscoveryProbeDescriptorV2> probe_descriptors;
};
JSON_RECORD(AdapterRegistryFile);

struct AiDetectV2Policy {
    std::string schema;
    std::string registry_id;
    std::string canonical_semantic_owner;
    // Compared as a set with the names of AiDetectV2State, so order and repeats do not matter but
    // a missing or extra name does.
    std::vector<std::string> states;
    // This flag and the next must be true and the six after them false. A default-constructed
    // policy therefore does not pass check_policy.
    bool read_only_discovery_required = false;
    bool explicit_user_selection_required = false;
    bool available_from_installation = false;
    bool auto_bind = false;
    bool auto_activate = false;
    bool provider_calls_during_discovery = false;
    bool credential_access_during_discovery = false;
    bool managed_state_materialization = false;
    // The single accepted value is BLOCKED_WITH_CAUSE, the JSON text of the state of that name.
    std::string unknown_policy_outcome;
    std::vector<std::string> required_security_observations;
    std::vector<std::string> region_required_runtime_classes;
    std::vector<std::string> supported_runtime_classes;
    std::vector<std::string> supported_protocols;
    std::vector<std::string> supported_serving_modes;
};
JSON_RECORD(AiDetectV2Policy);

// The three documents after loading and checking.
struct AiDetectV2Registry {
    // Taken from the capability document. The policy keeps its own schema inside the policy
    // member.
    std::string schema;
    std::string canonical_semantic_owner;
    DynamicCatalogContractV2 catalog_contract;
    std::vector<CapabilityContractV2> capability_contracts;
    std::vector<ConstraintContractV2> constraint_contracts;
    // The adapter document's discovery mode and flags are checked before this record is built and
    // are not carried over.
    std::vector<DiscoveryAdapterFamilyV2> adapter_families;
    std::vector<DiscoveryProbeDescriptorV2> probe_descriptors;
    AiDetectV2Policy policy;
};
JSON_RECORD(AiDetectV2Registry);
// The name the contract answer gives it.
using AiDetectV2ContractRegistry = AiDetectV2Registry;

struct CapabilityObservationV2 {
    std::string capability_id;
    std::vector<std::string> operations;
    std::vector<std::string> evidence_refs;
    // Compares member by member, and the lists in order: operations {a, b} and {b, a} are unequal.
    // The defaulted comparison of RuntimeDiscoveryObservationV2 depends on this one.
    friend bool operator==(const CapabilityObservationV2&, const CapabilityObservationV2&) = default;
};
JSON_RECORD(CapabilityObservationV2);

struct DynamicCatalogEntryV2 {
    std::string provider_reference;
    std::string resource_type;
    std::string resource_id;
    std::string publisher;
    std::string model_family;
    std::string model_id;
    std::string version;
    std::string serving_mode;
    std::string endpoint_type;
    std::vector<std::string> regions;
    std::string launch_stage;
    std::string availability_state;
    std::string authentication_mode;
    std::string protocol;
    std::string runtime_class;
    std::vector<std::string> capability_set;
    std::vector<std::string> modalities;
    std::vector<std::string> context_constraints;
    std::vector<std::string> quota_constraints;
    std::vector<std::string> security_constraints;
    std::vector<std::string> data_boundary_constraints;
    // Absent and empty are different values when two entries are compared.
    std::optional<std::string> license_or_terms_reference;
    std::string discovery_source;
    bool streaming_supported = false;
    bool structured_output_supported = false;
    bool tool_use_supported = false;
    std::string source_reference;
    // Takes part in the comparison below, so the same resource seen at two different times gives
    // unequal entries.
    std::uint64_t observed_at_epoch_seconds = 0;
    friend bool operator==(const DynamicCatalogEntryV2&, const DynamicCatalogEntryV2&) = default;
};
JSON_RECORD(DynamicCatalogEntryV2);

struct RuntimeDiscoveryObservationV2 {
    std::string observation_id;
    // This and the next four members may be absent, so an observation can record a runtime that is
    // only partly known. AiDetectV2BindingRecord holds four of them as plain strings, with no way
    // to mark one as absent.
    std::optional<std::string> identity_fingerprint;
    std::optional<std::string> provider_reference;
    std::optional<std::string> protocol;
    std::optional<std::string> runtime_class;
    std::optional<std::string> serving_mode;
    std::vector<std::string> region_observations;
    std::vector<std::string> security_observations;
    std::vector<CapabilityObservationV2> capability_observations;
    std::vector<DynamicCatalogEntryV2> catalog_entries;
    std::vector<std::string> source_references;
    std::uint64_t observed_at_epoch_seconds = 0;
    // Starts false like the flags below, so a default-constructed observation does not claim to be
    // read-only. Whoever fills the record has to set it.
    bool read_only = false;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
    bool managed_state_materialized = false;
    bool installation_observed = false;
    friend bool operator==(const RuntimeDiscoveryObservationV2&, const RuntimeDiscoveryObservationV2&) = default;
};
JSON_RECORD(RuntimeDiscoveryObservationV2);

struct AiDetectV2Candidate {
    std::string candidate_id;
    // The braces zero-initialize the enum. Without them a locally declared candidate would hold an
    // indeterminate state.
    AiDetectV2State state{};
    std::optional<std::string> identity_fingerprint;
    std::optional<std::string> provider_reference;
    std::optional<std::string> protocol;
    std::optional<std::string> runtime_class;
    std::optional<std::string> serving_mode;
    std::vector<std::string> region_observations;
    std::vector<std::string> security_observations;
    std::vector<CapabilityObservationV2> capability_observations;
    std::vector<DynamicCatalogEntryV2> catalog_entries;
    std::vector<std::string> source_references;
    std::uint64_t observed_at_epoch_seconds = 0;
    // The one observation flag that a candidate also has. The read-only, provider call, credential
    // and managed state flags have no place here, so a check on them needs the observation itself.
    bool installation_observed = false;
    std::vector<std::string> diagnostics;
};
JSON_RECORD(AiDetectV2Candidate);

struct ExternalReferenceV2 {
    std::string reference_id;
    std::string reference_kind;
    std::string source_uri;
    std::optional<std::string> digest_sha256;
    // Both flags are part of the comparison, so two references to the same source differ when only
    // a flag differs.
    bool secret_material_included = false;
    bool managed_state_materialized = false;
    friend bool operator==(const ExternalReferenceV2&, const ExternalReferenceV2&) = default;
};
JSON_RECORD(ExternalReferenceV2);

struct BindingReferenceSetV2 {
    // The only reference the type demands. The other nine are optional, and an absent one equals
    // only another absent one.
    ExternalReferenceV2 runtime;
    std::optional<ExternalReferenceV2> model;
    std::optional<ExternalReferenceV2> embedding;
    std::optional<ExternalReferenceV2> retriever;
    std::optional<ExternalReferenceV2> vector;
    std::optional<ExternalReferenceV2> gateway;
    std::optional<ExternalReferenceV2> identity;
    std::optional<ExternalReferenceV2> registry;
    std::optional<ExternalReferenceV2> evaluation;
    std::optional<ExternalReferenceV2> evidence;
    friend bool operator==(const BindingReferenceSetV2&, const BindingReferenceSetV2&) = default;
};
JSON_RECORD(BindingReferenceSetV2);

struct ExplicitBindingSelectionV2 {
    // Starts false, so a selection counts as confirmed only once something sets it.
    bool confirmed_by_user = false;
    std::string approval_reference;
    BindingReferenceSetV2 references;
    std::uint64_t selected_at_epoch_seconds = 0;
};
JSON_RECORD(ExplicitBindingSelectionV2);

struct AiDetectV2BindingRecord {
    std::string binding_id;
    std::string candidate_id;
    AiDetectV2State state{};
    // The identity and the three runtime values below are required text here, though optional in a
    // candidate, so code that builds a binding must settle what an absent value means first.
    std::string identity_fingerprint;
    std::string protocol;
    std::string runtime_class;
    std::string serving_mode;
    // A flat list of names, without the operations and evidence references that a candidate's
    // capability observations carry.
    std::vector<std::string> capability_set;
    std::vector<std::string> region_observations;
    std::vector<std::string> security_observations;
    BindingReferenceSetV2 references;
    std::string approval_reference;
    std::string policy_registry_id;
    std::uint64_t selected_at_epoch_seconds = 0;
    std::string binding_digest_sha256;
};
JSON_RECORD(AiDetectV2BindingRecord);

struct AiDetectV2ReadinessAssessment {
    // Links to the binding by id alone. The assessment holds no copy of the binding or of the
    // observation.
    std::string binding_id;
    AiDetectV2State state{};
    // Freshness and drift are stored beside state, not derived from it, so code that fills the
    // record must keep the three consistent.
    bool fresh = false;
    bool drift_detected = false;
    std::vector<std::string> diagnostics;
    std::uint64_t evaluated_at_epoch_seconds = 0;
};
JSON_RECORD(AiDetectV2ReadinessAssessment);
// The name the detection answers give it.
using AiDetectV2Readiness = AiDetectV2ReadinessAssessment;

}  // namespace ai_detect_v2
