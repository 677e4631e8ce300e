// Records of the compiled-in registries: runtime definitions with their
// executors, the contract registry, and the execution intelligence registry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "headless/domain/error.hpp"
#include "headless/domain/pack_enums.hpp"
#include "json/record.hpp"

namespace headless::registry {

// Pairs each enumerator with its text in the documents. The declaration below and the definition
// in the source file both expand this list, so a new type is added here once; changing a text
// changes which documents can be read.
#define HEADLESS_RUNTIME_TYPE(X)                                                                      \
    X(AiModelRuntime, "AI_MODEL_RUNTIME") X(RetrievalKnowledgeRuntime, "RETRIEVAL_KNOWLEDGE_RUNTIME") \
    X(AgentExecutionRuntime, "AGENT_EXECUTION_RUNTIME") X(AgentHandoffRuntime, "AGENT_HANDOFF_RUNTIME") \
    X(DeterministicExecutionRuntime, "DETERMINISTIC_EXECUTION_RUNTIME")
JSON_ENUM(HeadlessRuntimeType, HEADLESS_RUNTIME_TYPE)

struct ExecutorDefinition {
    std::string executor_id;
    std::string executor_type;
    std::string provider_id;
    // For a handoff runtime this must equal the fixed manual handoff value, the same one that
    // `launch_mode` must have.
    std::string invocation_mode;
    std::string authority_source;
    std::string projection_mode;
    // This id and the output one are compared with fixed ids for handoff runtimes; the other
    // contract ids below are read but not compared at load.
    std::string input_contract_id;
    std::string output_contract_id;
    std::string evidence_contract_id;
    std::string failure_contract_id;
    std::string cancellation_contract_id;
    std::string timeout_contract_id;
    std::string retry_contract_id;
    std::string cost_metadata_contract_id;
    std::string correlation_contract_id;
    std::string receipt_binding_contract_id;
};
JSON_RECORD(ExecutorDefinition);

struct RuntimeDefinition {
    // Unique and not blank; the definitions must be sorted by it in byte order.
    std::string runtime_definition_id;
    std::string display_name;
    // The braces give a definite value to a record built without reading one.
    HeadlessRuntimeType runtime_type{};
    std::string runtime_version;
    std::string runtime_revision;
    std::string availability;
    std::string constraint;
    std::string adapter_id;
    // Compared only for handoff runtimes, and not part of the blank tests on the other strings.
    std::string launch_mode;
    std::optional<std::string> executable_name;
    // Must hold at least one entry, or the definition is invalid.
    std::vector<std::string> supported_intent_sources;
    std::vector<std::string> capabilities;
    std::vector<std::string> supported_interfaces;  // absent reads as empty
    std::vector<std::string> evidence_levels;
    std::vector<std::string> approval_required_capabilities;
    std::vector<std::string> validation_profiles;
    std::string interactive_intent_capture;
    // Only "FORBIDDEN" passes the load check, whatever the runtime type.
    std::string automatic_human_acceptance;
    std::string claim_ceiling;
    // Required for handoff runtimes, optional for the others.
    std::optional<ExecutorDefinition> executor;
};
JSON_RECORD(RuntimeDefinition);

struct RuntimeDefinitionRegistry {
    std::string schema;
    std::string registry_version;
    // Must be empty for the registry to load; it exists so that a default can be noticed and
    // refused.
    std::optional<std::string> default_runtime_definition_id;
    // Must not be empty.
    std::vector<RuntimeDefinition> runtime_definitions;
};
JSON_RECORD(RuntimeDefinitionRegistry);

struct HeadlessContractReference {
    std::string schema_id;
    std::string repository;
    std::string contract_path;
    std::string role;
};
JSON_RECORD(HeadlessContractReference);

// One flat record serves contracts of different kinds, and each check demands the members its own
// contract needs. The optionals keep a member that was left out apart from one given as false or
// as an empty list, and the checks rely on that difference.
struct HeadlessContractEntry {
    std::string schema_id;
    std::optional<std::string> snapshot_schema_id;
    // For the status contract, exactly two: the event first, then the snapshot.
    std::optional<std::vector<HeadlessContractReference>> contract_references;
    std::string owner;
    std::optional<std::string> consumer;
    std::optional<std::string> consumer_role;
    std::optional<std::string> transport;
    std::optional<std::string> ipc_command;
    std::optional<std::vector<std::string>> required_fields;
    std::optional<std::vector<std::string>> status_values;
    std::optional<std::vector<std::string>> notification_event_allowlist;
    // The status contract must give this as an empty list; an absent one fails.
    std::optional<std::vector<std::string>> mutating_commands;
    std::optional<bool> status_agent_grants_authority;
    std::optional<std::string> unknown;
    std::optional<std::string> default_operating_posture;
    std::optional<std::string> vuzedudu_role;
    std::optional<std::string> operating_model_owner;
    std::optional<std::string> gui_canonical_state_authority;
    std::optional<std::string> os_autostart_activation;
    // Must be stated as true for the distilled candidate contract; absent does not count as true.
    std::optional<bool> candidate_only;
    std::optional<std::string> canonical_publication;
    std::optional<std::vector<std::string>> required_object_types;
};
JSON_RECORD(HeadlessContractEntry);

struct HeadlessContractRegistry {
    std::string schema;
    std::vector<HeadlessContractEntry> contracts;
};
JSON_RECORD(HeadlessContractRegistry);

struct ExecutionIntelligenceRegistryEntry {
    domain::ExecutionIntelligenceObjectType object_type{};
    // Unique in the registry, and the name that other assets use in `dependencies`.
    std::string canonical_id;
    std::string revision;
    // Only its form is tested at load, as a lowercase SHA-256 digest; it is not compared with any
    // content there.
    std::string content_digest;
    // This and the revision below must repeat the registry's own id and revision, so raising the
    // registry revision means updating each asset too.
    std::string source_registry;
    std::string source_registry_revision;
    std::string lifecycle;
    domain::ExecutionIntelligenceEligibility eligibility{};
    std::string enterprise_scope;
    // At least one is needed. Assets naming the same intent form that intent's profile.
    std::vector<std::string> compatible_intent_types;
    // As many entries as there are intents, with "INTENT:" plus the name present for each.
    std::vector<std::string> context_relations;
    domain::ExecutionIntelligenceEffect runtime_effect{};
    // The ids of all other assets that share an intent with this one, without repeats and without
    // its own id. Adding an asset to a profile therefore means adding its id to each other member
    // as well.
    std::vector<std::string> dependencies;
};
JSON_RECORD(ExecutionIntelligenceRegistryEntry);

struct ExecutionIntelligenceRegistry {
    std::string schema;
    std::string registry_id;
    std::string registry_revision;
    std::string source_authority;
    // Must equal `ENGINE_OWNER`, or the registry is refused before its assets are looked at.
    std::string canonical_decision_owner;
    // Each asset must carry the same scope.
    std::string enterprise_scope;
    std::vector<ExecutionIntelligenceRegistryEntry> assets;
};
JSON_RECORD(ExecutionIntelligenceRegistry);

}  // namespace headless::registry
