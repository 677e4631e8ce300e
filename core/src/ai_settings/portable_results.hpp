// What the desktop's portable runtime commands take and answer.
#pragma once

#include <optional>
#include <string>

#include "portable_runtime/contracts.hpp"
#include "portable_runtime/records.hpp"

namespace ai_settings {

// Carries the registry and the store together, so a caller gets both from one answer. The two
// flags start false and stay so unless the code that fills the record sets them.
struct PortableRuntimeLoadResult {
    portable_runtime::PortableRuntimeRegistry registry;
    portable_runtime::PortableRuntimeStore store;
    std::string persistence_path;
    std::string persistence_state;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
};
JSON_RECORD(PortableRuntimeLoadResult);

struct PortableRuntimeDiscoveryRequest {
    std::string runtime_definition_id;
    // Unset means that the user picked no installation, which differs from an empty path.
    std::optional<std::string> user_selected_installation;
};
JSON_RECORD(PortableRuntimeDiscoveryRequest);

// Adds a third flag to the two of the load result, so that a change to the environment is reported
// apart from provider calls and credential access.
struct PortableRuntimeDiscoveryResult {
    portable_runtime::EnvironmentDiscoveryResult discovery;
    std::string persistence_path;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
    bool environment_mutations_performed = false;
};
JSON_RECORD(PortableRuntimeDiscoveryResult);

}  // namespace ai_settings

namespace ai_settings {

// Refers to a discovery by its id instead of carrying the discovery result again.
struct PortableRuntimeBindingRequest {
    std::string runtime_definition_id;
    std::string discovery_id;
    portable_runtime::BindingSelection selection;
};
JSON_RECORD(PortableRuntimeBindingRequest);

struct PortableRuntimeBindingResult {
    portable_runtime::UserApprovedBindingRecord binding;
    std::string persistence_path;
    // Optional, so a result can say that there was no earlier binding without using an empty id
    // for it.
    std::optional<std::string> previous_binding_id;
    // Starts false: the approval recorded in the binding is not by itself reported as leave to
    // execute.
    bool execution_authorized = false;
    bool provider_calls_performed = false;
};
JSON_RECORD(PortableRuntimeBindingResult);

// Also embedded whole in the prepare request below, so a member added here becomes part of both
// requests.
struct PortableRuntimeAdmissionRequest {
    std::string runtime_definition_id;
    std::string binding_id;
    portable_runtime::ApprovalContract approval;
    portable_runtime::AuthorityContract authority;
    portable_runtime::BudgetReservation budget;
    portable_runtime::AdmissionObservation observation;
};
JSON_RECORD(PortableRuntimeAdmissionRequest);

struct PortableRuntimePrepareExecutionRequest {
    PortableRuntimeAdmissionRequest admission;
    std::string execution_id;
    std::string work_id;
    std::string correlation_id;
    std::string input_digest;
    std::string requested_at;
};
JSON_RECORD(PortableRuntimePrepareExecutionRequest);

// The decision is always present, while the two envelopes are optional, so a refusal can be
// returned without inventing either. The consumed flags start false, and a path that returns early
// reports nothing as spent.
struct PortableRuntimePrepareExecutionResult {
    portable_runtime::PortableAdmissionDecision decision;
    std::optional<portable_runtime::PortableExecutionEnvelope> execution;
    std::optional<portable_runtime::PortableHandoffEnvelope> handoff;
    bool approval_consumed = false;
    bool budget_consumed = false;
    bool provider_calls_performed = false;
    std::string persistence_path;
};
JSON_RECORD(PortableRuntimePrepareExecutionResult);

struct PortableRuntimeResultImportRequest {
    portable_runtime::PortableExecutionEnvelope execution;
    portable_runtime::PortableResultEnvelope result;
};
JSON_RECORD(PortableRuntimeResultImportRequest);

struct PortableRuntimeResultImportResult {
    std::string execution_id;
    std::string correlation_id;
    std::string result_digest;
    std::string status;
    // Starts true, unlike the other flags in this header, so code that fills the record must clear
    // it where no update took place.
    bool canonical_runtime_truth_updated = true;
    std::string persistence_path;
};
JSON_RECORD(PortableRuntimeResultImportResult);

}  // namespace ai_settings
