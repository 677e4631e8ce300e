// The detection page commands: typed input in, pipeline records out,
// each with the same authority descriptor saying nothing was discovered,
// called, read or authorized.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ai_detect_v2/records.hpp"
#include "portable_runtime/contracts.hpp"
#include "portable_runtime/records.hpp"
#include "rag/component_states.hpp"

namespace ai_detect_v2 {

struct FreshnessInputV2 {
    std::uint64_t maximum_age_seconds = 0;
    std::uint64_t evaluated_at_epoch_seconds = 0;
};
JSON_RECORD(FreshnessInputV2);

struct AiDetectV2EvaluationRequest {
    RuntimeDiscoveryObservationV2 observation;
    std::vector<std::string> required_capability_ids;
};
JSON_RECORD(AiDetectV2EvaluationRequest);

struct AiDetectV2AssessmentRequest {
    AiDetectV2BindingRecord binding;
    RuntimeDiscoveryObservationV2 latest_observation;
    FreshnessInputV2 freshness;
};
JSON_RECORD(AiDetectV2AssessmentRequest);

struct AiDetectV2BindingRequest {
    AiDetectV2Candidate candidate;
    ExplicitBindingSelectionV2 selection;
};
JSON_RECORD(AiDetectV2BindingRequest);

struct AiDetectV2PortableProjectionRequest {
    portable_runtime::RuntimeCandidate candidate;
    std::optional<portable_runtime::UserApprovedBindingRecord> binding;
    portable_runtime::RuntimeDefinition definition;
    std::string observed_at;
    portable_runtime::AdapterManifest manifest;
};
JSON_RECORD(AiDetectV2PortableProjectionRequest);


// Closes every detection answer: what the command did not do. The values
// never vary; the record exists so the answers carry it in one form.
struct AiDetectV2Boundary {
    std::string canonical_semantic_owner = "VANDR_ENGINE_RUST";
    std::string renderer_role = "TYPED_INPUT_AND_PROJECTION_ONLY";
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
    bool managed_state_materialized = false;
    bool execution_authorized = false;
};
JSON_RECORD(AiDetectV2Boundary);

// The answers: one detection record, then the boundary, members in this order.
struct RagProjectionEnvelope {
    rag::RagComponentProjectionSet projection;
    AiDetectV2Boundary boundary;
};
JSON_RECORD(RagProjectionEnvelope);

struct AiDetectV2BindingEnvelope {
    AiDetectV2BindingRecord binding;
    AiDetectV2Boundary boundary;
};
JSON_RECORD(AiDetectV2BindingEnvelope);

struct AiDetectV2ReadinessEnvelope {
    AiDetectV2Readiness readiness;
    AiDetectV2Boundary boundary;
};
JSON_RECORD(AiDetectV2ReadinessEnvelope);

struct AiDetectV2CandidateEnvelope {
    AiDetectV2Candidate candidate;
    AiDetectV2Boundary boundary;
};
JSON_RECORD(AiDetectV2CandidateEnvelope);

struct AiDetectV2RegistryEnvelope {
    AiDetectV2ContractRegistry registry;
    AiDetectV2Boundary boundary;
};
JSON_RECORD(AiDetectV2RegistryEnvelope);

// A portable runtime seen through detection; binding and readiness only once
// the candidate is policy eligible and a person's binding reconciles.
struct AiDetectV2PortableBundle {
    RuntimeDiscoveryObservationV2 observation;
    AiDetectV2Candidate candidate;
    std::optional<AiDetectV2BindingRecord> binding;
    std::optional<AiDetectV2Readiness> readiness;
    AiDetectV2Boundary boundary;
};
JSON_RECORD(AiDetectV2PortableBundle);

// Each answer, or the rejection text (a code, maybe with its detail).
template <class T>
using DetectionResult = std::expected<T, std::string>;
DetectionResult<AiDetectV2CandidateEnvelope> ai_detect_v2_evaluate(const AiDetectV2EvaluationRequest& request);
DetectionResult<AiDetectV2ReadinessEnvelope> ai_detect_v2_assess(const AiDetectV2AssessmentRequest& request);
DetectionResult<AiDetectV2PortableBundle> ai_detect_v2_project_portable(
    const AiDetectV2PortableProjectionRequest& request);
DetectionResult<RagProjectionEnvelope> ai_detect_v2_rag_projection();
// The person's explicit binding of one candidate.
DetectionResult<AiDetectV2BindingEnvelope> ai_detect_v2_bind(const AiDetectV2BindingRequest& request);
// The loaded detection registry.
DetectionResult<AiDetectV2RegistryEnvelope> ai_detect_v2_contract();

}  // namespace ai_detect_v2
