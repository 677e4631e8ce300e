// The AI management object records beside identities and models, and the
// registry that holds all thirteen collections. Each record carries the common
// metadata flattened into its own members.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ai_settings/object_metadata.hpp"

namespace ai_settings {

// Bindings refer to an engine by its metadata id. validate_object_registry checks that id but
// reads neither the type nor the health text, so other words in them are not rejected there.
struct InferenceEngineRecord {
    ObjectMetadata metadata;
    std::string engine_type;
    std::optional<std::string> endpoint_reference;
    std::string health_state;
};
JSON_RECORD(InferenceEngineRecord);

// target_identity_id must name an identity in the same registry, and connection_type must be one
// of the eight words in CONNECTION_TYPES, or validate_object_registry refuses the whole registry.
struct AIConnectionRecord {
    ObjectMetadata metadata;
    std::string connection_type;
    std::string target_identity_id;
    std::optional<std::string> endpoint_reference;
    std::string authorization_state;
    std::string readiness_state;
};
JSON_RECORD(AIConnectionRecord);

// A route hangs on a connection, not on an identity: the identity is reached from connection_id
// through that connection's target_identity_id.
struct RuntimeRouteRecord {
    ObjectMetadata metadata;
    std::string connection_id;
    std::string route_type;
    std::string execution_state;
};
JSON_RECORD(RuntimeRouteRecord);

struct CapabilityRecord {
    ObjectMetadata metadata;
    std::string target_identity_id;
    std::string capability_type;
    std::string proof_state;
    std::vector<std::string> evidence_refs;
};
JSON_RECORD(CapabilityRecord);

// An unset connection_id or capability_id passes the registry check, but one that is set must
// resolve. workspace_id is not looked up, since the registry holds no workspaces. decision is
// limited to the four words in POLICY_DECISIONS.
struct UsagePolicyRecord {
    ObjectMetadata metadata;
    std::string target_identity_id;
    std::optional<std::string> connection_id;
    std::optional<std::string> capability_id;
    std::optional<std::string> workspace_id;
    std::string decision;
    std::string decision_reason;
    std::string policy_version;
};
JSON_RECORD(UsagePolicyRecord);

// target_object_id may name an object from the first seven registry collections, identities
// through usage policies. A validation aimed at a binding, an observation or another validation
// counts as dangling.
struct ValidationRecord {
    ObjectMetadata metadata;
    std::string validator_id;
    std::string validator_version;
    std::string target_object_id;
    std::string input_digest;
    std::string result;
    std::string reason;
    std::vector<std::string> evidence_refs;
};
JSON_RECORD(ValidationRecord);

// The registry check follows no reference out of this record, so an observation can be stored
// before the thing it describes has been registered.
struct DiscoveryObservation {
    ObjectMetadata metadata;
    std::string candidate_type;
    std::string discovery_source;
    std::optional<std::string> path_or_endpoint_reference;
    std::optional<std::string> version;
    std::string confidence;
    std::optional<std::string> existing_registration_match;
    std::string suggested_action;
};
JSON_RECORD(DiscoveryObservation);

// The settings' own binding of an identity to the objects that serve it.
struct BindingRecord {
    ObjectMetadata metadata;
    // The one single reference a binding must have; the optional ones below may be unset, but
    // those that name registry objects must resolve when they are set.
    std::string ai_identity_id;
    std::optional<std::string> model_id;
    std::optional<std::string> inference_engine_id;
    std::optional<std::string> connection_id;
    std::optional<std::string> runtime_route_id;
    // An empty list is accepted. Otherwise one unknown id among several is enough to make the
    // whole binding dangling.
    std::vector<std::string> capability_ids;
    std::optional<std::string> usage_policy_id;
    std::optional<std::string> validation_record_id;
    std::optional<std::string> workspace_id;
};
JSON_RECORD(BindingRecord);

// Tied to an identity alone. The observed state is held here as text and is separate from the
// authorization_state that a connection carries.
struct AuthorizationObservation {
    ObjectMetadata metadata;
    std::string target_identity_id;
    std::string authorization_state;
    std::string reason;
};
JSON_RECORD(AuthorizationObservation);

struct ReadinessObservation {
    ObjectMetadata metadata;
    std::string target_identity_id;
    std::string readiness_state;
    std::string reason;
};
JSON_RECORD(ReadinessObservation);

// The identity is required, while the connection may be left unset.
struct ExecutionProofRecord {
    ObjectMetadata metadata;
    std::string target_identity_id;
    std::optional<std::string> connection_id;
    std::string execution_state;
    std::optional<std::string> result_digest;
    std::vector<std::string> evidence_refs;
};
JSON_RECORD(ExecutionProofRecord);

// Records refer to each other by id string, not by pointer, so the lists can be copied or
// reordered without breaking a link. A new collection also needs an entry in the JSON definition,
// and a line in each_collection with a larger id array, or its ids will go unchecked.
struct AiSettingsObjectRegistry {
    std::vector<AIIdentityRecord> identities;
    std::vector<AIModelRecord> models;
    std::vector<InferenceEngineRecord> inference_engines;
    std::vector<AIConnectionRecord> connections;
    std::vector<RuntimeRouteRecord> runtime_routes;
    std::vector<CapabilityRecord> capabilities;
    std::vector<UsagePolicyRecord> usage_policies;
    std::vector<ValidationRecord> validations;
    std::vector<DiscoveryObservation> discovery_observations;
    std::vector<BindingRecord> bindings;
    std::vector<AuthorizationObservation> authorization_observations;
    std::vector<ReadinessObservation> readiness_observations;
    std::vector<ExecutionProofRecord> execution_proofs;
};
JSON_RECORD(AiSettingsObjectRegistry);

// The metadata the Vertex successor binding gives each object it creates.
ObjectMetadata successor_binding_metadata(std::string id, std::string display_name, std::string canonical_type,
                                          const std::string& time);

}  // namespace ai_settings

namespace ai_settings_runtime {
using ai_settings::BindingRecord;
}
