// Records of the portable runtime registries and of the steps from a person's
// selection to an imported result: adapters, contracts, policy, the binding
// selection, admission inputs and decision, envelopes and results.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "portable_runtime/records.hpp"

namespace portable_runtime {

// `create_portable_binding` checks a manifest against its runtime definition and copies
// `adapter_version` into the binding.
struct AdapterManifest {
    std::string adapter_id;
    std::string adapter_version;
    std::string runtime_definition_id;
    std::vector<std::string> discovery_probe_ids;
    std::vector<std::string> capability_declarations;
    // A binding does not take its transports from these two; it takes them from the person's
    // selection.
    std::optional<std::string> handoff_transport;
    std::optional<std::string> result_return_transport;
    bool supports_direct_execution = false;
    // When set, a binding is refused unless the selection names both a handoff and a result return
    // transport.
    bool requires_human_transfer = false;
};
JSON_RECORD(AdapterManifest);

struct PortableRuntimeContractDefinition {
    std::string schema_id;
    std::string schema_version;
    std::vector<std::string> required_fields;
    std::vector<std::string> reference_only_fields;
};
JSON_RECORD(PortableRuntimeContractDefinition);

// The `auto_` settings are strings, not flags, so they must be compared with a value; a test for
// being non-empty would not tell one setting from another.
struct PortableDiscoveryPolicy {
    bool read_only = false;
    std::string auto_bind;
    std::string auto_create_project;
    std::string auto_enable_api;
    std::string auto_change_account;
    std::string auto_change_region;
    std::string auto_select_model;
    std::string credential_material_persistence;
    std::string ambiguous_candidate_outcome;
};
JSON_RECORD(PortableDiscoveryPolicy);

struct PortableMigrationPolicy {
    std::string current_store_schema_version;
    std::vector<std::string> accepted_prior_store_schema_versions;
    bool preserve_binding_identity = false;
    bool preserve_historical_evidence = false;
};
JSON_RECORD(PortableMigrationPolicy);

// Keeps the default id beside the list. Nothing in the type ties the two, so whoever uses the
// default has to look it up and handle an id that is not in the list.
struct RuntimeDefinitionRegistry {
    std::optional<std::string> default_runtime_definition_id;
    std::vector<RuntimeDefinition> runtime_definitions;
};
JSON_RECORD(RuntimeDefinitionRegistry);

struct AdapterRegistry {
    std::vector<AdapterManifest> adapters;
};
JSON_RECORD(AdapterRegistry);

struct ContractRegistry {
    std::vector<PortableRuntimeContractDefinition> contracts;
};
JSON_RECORD(ContractRegistry);

// The two outcomes and the admission states are free strings; the type itself does not hold them
// to a fixed set.
struct PolicyRegistry {
    PortableDiscoveryPolicy discovery_policy;
    std::vector<std::string> admission_states;
    std::string unknown_outcome;
    std::string replay_outcome;
    PortableMigrationPolicy migration_policy;
};
JSON_RECORD(PolicyRegistry);

// Holds definitions, adapters and contracts as plain lists and the policy as a whole record. It
// has no place for `default_runtime_definition_id`, which exists only in
// `RuntimeDefinitionRegistry`.
struct PortableRuntimeRegistry {
    std::vector<RuntimeDefinition> runtime_definitions;
    std::vector<AdapterManifest> adapters;
    std::vector<PortableRuntimeContractDefinition> contracts;
    PolicyRegistry policy;
};
JSON_RECORD(PortableRuntimeRegistry);

// What a read-only probe found for one installation or account.
struct PortableCandidateObservation {
    std::string candidate_identity;
    std::string installation_or_account_reference;
    std::optional<std::string> identity_reference;
    std::optional<std::string> organization_reference;
    std::optional<std::string> project_reference;
    std::vector<std::string> location_candidates;
    std::vector<std::string> model_candidates;
    std::vector<CredentialReference> credential_reference_candidates;
    std::vector<std::string> capability_observations;
    // Ordered by key with one entry per key, so a second observation under the same name cannot
    // stand beside the first.
    std::map<std::string, std::string> prerequisite_observations;
    std::string availability_state;
    std::vector<std::string> diagnostics;
    // On a discovered candidate, the list of this name makes `create_portable_binding` demand a
    // settled value for each axis, such as "MODEL" or "PROJECT".
    std::vector<std::string> ambiguity_axes;
};
JSON_RECORD(PortableCandidateObservation);

// The person's side of a binding. An absent optional means "not chosen", which lets a sole offer
// or an observed value fill in; a present one must agree with what the candidate shows.
struct BindingSelection {
    std::string selected_candidate_id;
    // Must not be blank, and goes into the hash that makes the binding's id.
    std::string approval_reference;
    std::optional<std::string> identity_reference;
    std::optional<std::string> organization_reference;
    std::optional<std::string> project_reference;
    std::optional<std::string> location_reference;
    std::optional<std::string> model_reference;
    std::optional<std::string> credential_reference;
    // Has no observed counterpart in the merge, so an "INSTALLATION" ambiguity can be settled only
    // by setting it here; the same goes for `session_reference` and "SESSION".
    std::optional<std::string> installation_identity;
    std::optional<std::string> installation_path_reference;
    std::optional<std::string> handoff_transport;
    std::optional<std::string> result_return_transport;
    std::optional<std::string> session_reference;
    // Starts false, so a selection that nobody confirmed is refused.
    bool confirmed_by_user = false;
};
JSON_RECORD(BindingSelection);

// Carries the runtime definition and binding ids, as do the approval, the budget reservation and
// the admission decision below, so that these records can be matched to one binding.
struct AuthorityContract {
    std::string authority_digest;
    std::string work_order_digest;
    std::string runtime_definition_id;
    std::string binding_id;
    std::vector<std::string> capability_scope;
    bool source_grants_authority = false;
};
JSON_RECORD(AuthorityContract);

struct ApprovalContract {
    std::string approval_id;
    std::string approval_state;
    std::string runtime_definition_id;
    std::string binding_id;
    std::vector<std::string> capability_scope;
    std::string approved_by;
    bool consumed = false;
    // Absence is distinct from an empty string, so test for presence before reading a time from
    // it.
    std::optional<std::string> expires_at;
};
JSON_RECORD(ApprovalContract);

struct BudgetReservation {
    std::string budget_reservation_id;
    std::string binding_id;
    std::string runtime_definition_id;
    std::string unit;
    // Both counts are unsigned: compare them before subtracting, since 3 authorized less 5
    // consumed would wrap to 4294967294.
    std::uint32_t authorized_units = 0;
    std::uint32_t consumed_units = 0;
};
JSON_RECORD(BudgetReservation);

// Holds no binding or runtime id, so it has meaning only together with the records it is passed
// with. The flags start false, which for `cancelled` is the favourable value and for the other
// three the unfavourable one.
struct AdmissionObservation {
    std::string capability;
    bool prerequisites_valid = false;
    bool authenticated = false;
    bool adapter_ready = false;
    bool cancelled = false;
    std::string evidence_reference;
};
JSON_RECORD(AdmissionObservation);

struct PortableAdmissionDenial {
    std::string gate;
    std::string reason_code;
    std::string human_action_required;
    std::string retryability;
    std::string evidence_reference;
};
JSON_RECORD(PortableAdmissionDenial);

// The outcome is told by `state` and the optional `denial`; the type does not force them to agree,
// so code that fills one must keep the other in step.
struct PortableAdmissionDecision {
    std::string state;
    std::string runtime_definition_id;
    std::string binding_id;
    std::string capability;
    std::string authority_digest;
    std::optional<std::string> approval_id;
    std::optional<std::string> budget_reservation_id;
    std::optional<PortableAdmissionDenial> denial;
    bool runtime_pass_claimed = false;
};
JSON_RECORD(PortableAdmissionDecision);

// Names the admission by its state and digest only; it has no field for the approval or the budget
// reservation that the decision can carry.
struct PortableHandoffAuthority {
    std::string work_id;
    std::string runtime_definition_id;
    std::string binding_id;
    std::string authority_digest;
    std::string admission_state;
};
JSON_RECORD(PortableHandoffAuthority);

// Owns its copy of the execution envelope, so later changes to the source record do not reach it.
// Here both transports are plain strings, unlike the optional ones of a selection, so an absent
// one must be dealt with before filling them.
struct PortableHandoffEnvelope {
    std::string schema_version;
    PortableExecutionEnvelope execution;
    std::string handoff_transport;
    std::string result_return_transport;
    std::string correlation_contract;
    std::string packet_digest;
};
JSON_RECORD(PortableHandoffEnvelope);

struct PortableErrorContract {
    std::string code;
    bool retryable = false;
    std::string message;
};
JSON_RECORD(PortableErrorContract);

// Carries the ids needed to match a result to its execution, binding and adapter, along with the
// result itself.
struct PortableResultEnvelope {
    std::string execution_id;
    std::string runtime_definition_id;
    std::string binding_id;
    std::string adapter_id;
    std::string correlation_id;
    std::string status;
    std::string result_digest;
    // This and the next two have no fixed shape in the type, so a reader must check what kind of
    // value is there before using it.
    json::Value normalized_result;
    json::Value provider_metadata;
    json::Value usage;
    std::uint64_t latency_ms = 0;
    std::vector<std::string> evidence_refs;
    std::string completed_at;
    // Absent and present are the two cases to tell apart; a present one with an empty `code` is
    // still present.
    std::optional<PortableErrorContract> error_contract;
    bool credential_values_recorded = false;
};
JSON_RECORD(PortableResultEnvelope);

// A reduced form of `PortableResultEnvelope`: it keeps two ids, the digest, the evidence
// references and the status, and leaves out the result body, provider metadata and usage.
struct PortableImportedResult {
    std::string execution_id;
    std::string correlation_id;
    std::string result_digest;
    std::vector<std::string> evidence_refs;
    std::string status;
};
JSON_RECORD(PortableImportedResult);

}  // namespace portable_runtime
