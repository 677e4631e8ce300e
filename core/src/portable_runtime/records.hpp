// Records of the portable runtime store file: the definitions it keeps, the
// discoveries with their candidates, the user-approved bindings, the prepared
// executions and the registry of imported results.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "headless/runtime_selection/records.hpp"
#include "json/record.hpp"

namespace portable_runtime {

// Names for people to read. Discovery and admission do not compare them; they go by
// runtime_definition_id.
struct RuntimeDisplayMetadata {
    std::string current_display_name;
    std::string vendor_name;
    std::optional<std::string> vendor_product_family;
    std::optional<std::string> current_api_display_name;
    std::vector<std::string> compatibility_display_names;
    std::optional<std::string> technical_service_endpoint;
    friend bool operator==(const RuntimeDisplayMetadata&, const RuntimeDisplayMetadata&) = default;
};
JSON_RECORD(RuntimeDisplayMetadata);

// A kind of portable runtime; not the registry's headless definition.
struct RuntimeDefinition {
    std::string schema_version;
    // The key that ties candidates, bindings, approvals, budgets and executions to this
    // definition.
    std::string runtime_definition_id;
    std::string runtime_family;  // plain text: validation decides
    RuntimeDisplayMetadata display_metadata;
    // Copied into the execution envelope and compared with the adapter manifest at hand-off.
    std::string adapter_id;
    std::string adapter_version;
    // The outer limit for capabilities: discovery refuses an observed one that is not listed here,
    // and admission refuses a requested one.
    std::vector<std::string> capabilities;
    std::vector<std::string> auth_modes;
    std::string binding_schema_id;
    std::string settings_schema_id;
    std::string health_contract_id;
    std::string result_contract_id;
    std::string evidence_policy_id;
    friend bool operator==(const RuntimeDefinition&, const RuntimeDefinition&) = default;
};
JSON_RECORD(RuntimeDefinition);

// Points to a credential without holding it. Discovery requires a non-blank id and class.
struct CredentialReference {
    std::string reference_id;
    std::string credential_class;
    // Has to stay false to pass discovery; a true value fails the whole call.
    bool secret_material_included = false;
    friend bool operator==(const CredentialReference&, const CredentialReference&) = default;
};
JSON_RECORD(CredentialReference);

struct RuntimeCandidate {
    // "candidate:" followed by 20 hex digits of a hash over the identity fields, so the same
    // installation or account gets the same id on each probe.
    std::string candidate_id;
    std::string runtime_definition_id;
    std::string candidate_identity;
    std::string installation_or_account_reference;
    // These three references are part of the hashed identity, so filling in one that was unset
    // before gives the candidate a new id.
    std::optional<std::string> identity_reference;
    std::optional<std::string> organization_reference;
    std::optional<std::string> project_reference;
    std::vector<std::string> location_candidates;
    std::vector<std::string> model_candidates;
    std::vector<CredentialReference> credential_reference_candidates;
    std::vector<std::string> capability_observations;
    // Prerequisite name to state. READY and NOT_APPLICABLE count as met, other texts as open.
    std::map<std::string, std::string> prerequisite_observations;
    // One of the nine words accepted by discovery.
    std::string availability_state;
    std::vector<std::string> diagnostics;
    std::vector<std::string> ambiguity_axes;
    friend bool operator==(const RuntimeCandidate&, const RuntimeCandidate&) = default;
};
JSON_RECORD(RuntimeCandidate);

struct EnvironmentDiscoveryResult {
    // Derived from the definition id, fingerprint, candidates and the two flags, but not from
    // observed_at.
    std::string discovery_id;
    std::string environment_fingerprint;
    std::string runtime_definition_id;
    // A summary of the candidates; DISCOVERY_FAILED can stand beside a non-empty list when the
    // probe was cut short.
    std::string state;
    // Sorted by candidate_id, with no id appearing twice.
    std::vector<RuntimeCandidate> candidates;
    std::optional<std::string> active_binding_id;
    bool timed_out = false;
    bool cancelled = false;
    bool credentials_recorded = false;
    std::vector<std::string> diagnostics;
    std::string observed_at;
    friend bool operator==(const EnvironmentDiscoveryResult&, const EnvironmentDiscoveryResult&) = default;
};
JSON_RECORD(EnvironmentDiscoveryResult);

// One admitted execution, complete before it is registered. The execution and correlation ids must
// each be new to the store's prepared list.
struct PortableExecutionEnvelope {
    std::string execution_id;
    std::string work_id;
    std::string runtime_definition_id;
    std::string binding_id;
    std::string adapter_id;
    std::string capability;
    // Copied from the authority contract through the admission decision, and compared again at
    // hand-off.
    std::string authority_digest;
    std::string approval_id;
    std::string budget_reservation_id;
    std::string correlation_id;
    // Checked when the envelope is created and once more at registration, since the struct itself
    // does not enforce a format.
    std::string input_digest;
    std::string requested_at;
    friend bool operator==(const PortableExecutionEnvelope&, const PortableExecutionEnvelope&) = default;
};
JSON_RECORD(PortableExecutionEnvelope);

// The user's choice of one candidate for one definition. Admission accepts it only while
// binding_state is "BOUND".
struct UserApprovedBindingRecord {
    std::string binding_id;
    std::string runtime_definition_id;
    std::string selected_candidate_id;
    std::optional<std::string> identity_reference;
    std::optional<std::string> organization_reference;
    std::optional<std::string> project_reference;
    std::optional<std::string> location_reference;
    std::optional<std::string> model_reference;
    std::optional<std::string> credential_reference;
    std::optional<std::string> installation_identity;
    std::optional<std::string> installation_path_reference;
    std::string adapter_version;
    // Narrows the definition's capabilities for this binding; a capability has to be in both lists
    // to be admitted.
    std::vector<std::string> capability_set;
    // Both transports may be unset, but a hand-off then fails; when set they must equal those of
    // the adapter manifest.
    std::optional<std::string> handoff_transport;
    std::optional<std::string> result_return_transport;
    std::optional<std::string> session_reference;
    // Copied into the hand-off envelope and covered by its digest.
    std::string correlation_contract;
    std::string policy_state;
    std::string approval_reference;
    std::string binding_state;
    std::string schema_version;
    std::string created_at;
    std::string updated_at;
    friend bool operator==(const UserApprovedBindingRecord&, const UserApprovedBindingRecord&) = default;
};
JSON_RECORD(UserApprovedBindingRecord);

// Three separate sets, so a repeat can be recognised by execution, by result content or by
// correlation id alone.
struct ResultImportRegistry {
    std::set<std::string> execution_ids;
    std::set<std::string> result_digests;
    std::set<std::string> correlation_ids;
    friend bool operator==(const ResultImportRegistry&, const ResultImportRegistry&) = default;
};
JSON_RECORD(ResultImportRegistry);

// The whole content of portable-runtime-store.json.
struct PortableRuntimeStore {
    std::string schema_version;
    std::vector<RuntimeDefinition> runtime_definitions;
    std::vector<EnvironmentDiscoveryResult> discoveries;
    // Registration looks here for the execution's binding and in runtime_definitions for its
    // definition, and refuses if either is absent.
    std::vector<UserApprovedBindingRecord> bindings;
    std::vector<PortableExecutionEnvelope> prepared_executions;  // absent reads as empty
    std::set<std::string> consumed_approval_ids;                 // absent reads as empty
    std::set<std::string> consumed_budget_reservation_ids;       // absent reads as empty
    ResultImportRegistry imported_results;
    std::optional<headless::runtime_selection::PersistedWorkSelection> work_selection;  // array form: may end before it
};
JSON_RECORD(PortableRuntimeStore);

}  // namespace portable_runtime
