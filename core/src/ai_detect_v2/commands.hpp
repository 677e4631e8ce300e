// The detection page commands: typed input in, pipeline records out,
// each with the same authority descriptor saying nothing was discovered,
// called, read or authorized.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ai_detect_v2/records.hpp"
#include "portable_runtime/contracts.hpp"
#include "portable_runtime/records.hpp"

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


// The fixed descriptor as compact JSON, members in their order.
std::string ai_detect_v2_command_authority();

// Resolved value (compact JSON text of an object, members in order) or the rejection text.
using DetectionResult = std::expected<std::string, std::string>;
DetectionResult ai_detect_v2_evaluate(const AiDetectV2EvaluationRequest& request);
DetectionResult ai_detect_v2_assess(const AiDetectV2AssessmentRequest& request);
DetectionResult ai_detect_v2_project_portable(const AiDetectV2PortableProjectionRequest& request);
DetectionResult ai_detect_v2_rag_projection();
// The person's explicit binding of one candidate: `binding` and `boundary`.
DetectionResult ai_detect_v2_bind(const AiDetectV2BindingRequest& request);
// The loaded detection registry: `registry` and `boundary`.
DetectionResult ai_detect_v2_contract();

}  // namespace ai_detect_v2
