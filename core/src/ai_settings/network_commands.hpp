// What the desktop's network runtime commands take and answer: each answer
// carries the boundary descriptor that says what the command may not do.
#pragma once

#include <optional>
#include <string>

#include "network_runtime_discovery/records.hpp"

namespace ai_settings {

namespace nrd = network_runtime_discovery;

// The defaults are the statement itself: four requirements that are true and five actions that are
// false. A default-constructed value is a complete boundary, and code whose command did perform
// one of those actions has to set its flag explicitly.
struct NetworkRuntimeCommandBoundary {
    // These two texts are part of each answer's JSON, so changing a default changes what the
    // receiver of an answer sees.
    std::string canonical_semantic_owner = "VANDR_ENGINE_RUST";
    std::string renderer_role = "TYPED_INPUT_AND_PROJECTION_ONLY";
    bool read_only_discovery = true;
    bool explicit_scope_required = true;
    bool registered_authority_grant_required = true;
    bool registered_binding_approval_required = true;
    bool unrestricted_scan_performed = false;
    bool automatic_binding_performed = false;
    bool secret_material_stored = false;
    bool provider_inference_performed = false;
    bool network_probe_performed = false;
};
JSON_RECORD(NetworkRuntimeCommandBoundary);

// Carries the whole candidate, not just an id, next to the selection made for it.
struct NetworkRuntimeBindingRequest {
    nrd::NetworkRuntimeCandidate candidate;
    nrd::NetworkBindingSelection selection;
};
JSON_RECORD(NetworkRuntimeBindingRequest);

// The order here governs aggregate initialization in C++, while the JSON field list puts scope
// first. The two orders are separate, so check both when adding a member.
struct NetworkRuntimeAssessmentRequest {
    nrd::NetworkRuntimeBindingRecord binding;
    nrd::NetworkRuntimeObservation observation;
    nrd::NetworkDiscoveryScope scope;
    nrd::NetworkFreshnessInput freshness;
};
JSON_RECORD(NetworkRuntimeAssessmentRequest);

// Pairs the probe with its scope in one request, so that the two can be checked against each
// other.
struct NetworkRuntimeProbeCommandRequest {
    nrd::NetworkDiscoveryScope scope;
    nrd::NetworkProbeRequest probe;
};
JSON_RECORD(NetworkRuntimeProbeCommandRequest);

// As in the assessment request, the JSON field list names scope before observation.
struct NetworkRuntimeEvaluationRequest {
    nrd::NetworkRuntimeObservation observation;
    nrd::NetworkDiscoveryScope scope;
};
JSON_RECORD(NetworkRuntimeEvaluationRequest);

// Wraps a single binding, so the JSON form is an object with a binding member, not the bare
// record.
struct NetworkRuntimePersistRequest {
    nrd::NetworkRuntimeBindingRecord binding;
};
JSON_RECORD(NetworkRuntimePersistRequest);

// The only answer that holds two registries, the policy one and the authority one, beside the
// boundary.
struct NetworkRuntimeContractResult {
    nrd::NetworkRuntimePolicyRegistry registry;
    nrd::NetworkRuntimeAuthorityRegistry authority_registry;
    NetworkRuntimeCommandBoundary boundary;
};
JSON_RECORD(NetworkRuntimeContractResult);

struct NetworkRuntimeProbeResult {
    nrd::NetworkRuntimeObservation observation;
    NetworkRuntimeCommandBoundary boundary;
};
JSON_RECORD(NetworkRuntimeProbeResult);

struct NetworkRuntimeEvaluationResult {
    nrd::NetworkRuntimeCandidate candidate;
    NetworkRuntimeCommandBoundary boundary;
};
JSON_RECORD(NetworkRuntimeEvaluationResult);

// Returns the full binding record, the same type that the persist and assessment requests take.
struct NetworkRuntimeBindResult {
    nrd::NetworkRuntimeBindingRecord binding;
    NetworkRuntimeCommandBoundary boundary;
};
JSON_RECORD(NetworkRuntimeBindResult);

struct NetworkRuntimeAssessmentResult {
    nrd::NetworkRuntimeReadinessAssessment readiness;
    NetworkRuntimeCommandBoundary boundary;
};
JSON_RECORD(NetworkRuntimeAssessmentResult);

// The answer of persisting and of restoring the one stored binding.
struct NetworkRuntimePersistenceResult {
    // Plain text, not an enum, so the type does not limit its values.
    std::string state;
    // Binding and envelope are separately optional, so an answer can report a state with neither.
    // Test each one before use.
    std::optional<nrd::NetworkRuntimeBindingRecord> binding;
    std::optional<nrd::NetworkRuntimePersistenceEnvelope> envelope;
    NetworkRuntimeCommandBoundary boundary;
};
JSON_RECORD(NetworkRuntimePersistenceResult);

// The names the desktop's answers go by.
using NetworkRuntimeBoundary = NetworkRuntimeCommandBoundary;
using NetworkRuntimeContractEnvelope = NetworkRuntimeContractResult;
using NetworkRuntimeObservationEnvelope = NetworkRuntimeProbeResult;
using NetworkRuntimeCandidateEnvelope = NetworkRuntimeEvaluationResult;
using NetworkRuntimeBindingEnvelope = NetworkRuntimeBindResult;
using NetworkRuntimeReadinessEnvelope = NetworkRuntimeAssessmentResult;
using NetworkRuntimePersistedBindingEnvelope = NetworkRuntimePersistenceResult;

}  // namespace ai_settings
