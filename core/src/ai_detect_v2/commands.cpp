#include "ai_detect_v2/commands.hpp"

#include <chrono>
#include <cstdint>
#include <utility>

#include "ai_detect_v2/detection.hpp"
#include "ai_detect_v2/portable.hpp"
#include "ai_detect_v2/registry.hpp"

namespace ai_detect_v2 {

JSON_RECORD_DEF(FreshnessInputV2, json::Unknown::Skip,
    JSON_F(evaluated_at_epoch_seconds),
    JSON_F(maximum_age_seconds));

JSON_RECORD_DEF(AiDetectV2EvaluationRequest, json::Unknown::Skip,
    JSON_F(observation),
    JSON_F(required_capability_ids));

JSON_RECORD_DEF(AiDetectV2AssessmentRequest, json::Unknown::Skip,
    JSON_F(binding),
    JSON_F(latest_observation),
    JSON_F(freshness));

JSON_RECORD_DEF(AiDetectV2BindingRequest, json::Unknown::Skip,
    JSON_F(candidate),
    JSON_F(selection));

JSON_RECORD_DEF(AiDetectV2PortableProjectionRequest, json::Unknown::Skip,
    JSON_F(definition),
    JSON_F(manifest),
    JSON_F(candidate),
    JSON_F(binding),
    JSON_F(observed_at));


JSON_RECORD_DEF(AiDetectV2Boundary, json::Unknown::Skip,
    JSON_F(canonical_semantic_owner),
    JSON_F(renderer_role),
    JSON_F(provider_calls_performed),
    JSON_F(credentials_accessed),
    JSON_F(managed_state_materialized),
    JSON_F(execution_authorized));

JSON_RECORD_DEF(RagProjectionEnvelope, json::Unknown::Skip, JSON_F(projection), JSON_F(boundary));
JSON_RECORD_DEF(AiDetectV2BindingEnvelope, json::Unknown::Skip, JSON_F(binding), JSON_F(boundary));
JSON_RECORD_DEF(AiDetectV2ReadinessEnvelope, json::Unknown::Skip, JSON_F(readiness), JSON_F(boundary));
JSON_RECORD_DEF(AiDetectV2CandidateEnvelope, json::Unknown::Skip, JSON_F(candidate), JSON_F(boundary));
JSON_RECORD_DEF(AiDetectV2RegistryEnvelope, json::Unknown::Skip, JSON_F(registry), JSON_F(boundary));
JSON_RECORD_DEF(AiDetectV2PortableBundle, json::Unknown::Skip,
    JSON_F(observation),
    JSON_F(candidate),
    JSON_F(binding),
    JSON_F(readiness),
    JSON_F(boundary));

DetectionResult<AiDetectV2CandidateEnvelope> ai_detect_v2_evaluate(const AiDetectV2EvaluationRequest& request) {
    auto candidate = discover_ai_detect_v2_candidate(request.observation);
    if (!candidate) return std::unexpected(candidate.error());
    if (candidate->state == AiDetectV2State::Identified || candidate->state == AiDetectV2State::UnknownCompatible) {
        candidate = validate_ai_detect_v2_capabilities(std::move(*candidate), request.required_capability_ids);
        if (!candidate) return std::unexpected(candidate.error());
    }
    if (candidate->state == AiDetectV2State::CapabilityValidated) {
        candidate = evaluate_ai_detect_v2_policy(std::move(*candidate));
        if (!candidate) return std::unexpected(candidate.error());
    }
    return AiDetectV2CandidateEnvelope{std::move(*candidate), {}};
}

DetectionResult<AiDetectV2RegistryEnvelope> ai_detect_v2_contract() {
    auto registry = load_ai_detect_v2_registry();
    if (!registry) return std::unexpected(registry.error());
    return AiDetectV2RegistryEnvelope{std::move(*registry), {}};
}

DetectionResult<AiDetectV2BindingEnvelope> ai_detect_v2_bind(const AiDetectV2BindingRequest& request) {
    auto binding = bind_ai_detect_v2_candidate(request.candidate, request.selection);
    if (!binding) return std::unexpected(binding.error());
    return AiDetectV2BindingEnvelope{std::move(*binding), {}};
}

DetectionResult<AiDetectV2ReadinessEnvelope> ai_detect_v2_assess(const AiDetectV2AssessmentRequest& request) {
    auto readiness = assess_ai_detect_v2_readiness(request.binding, request.latest_observation,
                                                   request.freshness.evaluated_at_epoch_seconds,
                                                   request.freshness.maximum_age_seconds);
    if (!readiness) return std::unexpected(readiness.error());
    return AiDetectV2ReadinessEnvelope{std::move(*readiness), {}};
}

DetectionResult<AiDetectV2PortableBundle> ai_detect_v2_project_portable(
    const AiDetectV2PortableProjectionRequest& request) {
    auto observed_at = parse_portable_timestamp(request.observed_at);
    if (!observed_at) return std::unexpected(std::string("AI_DETECT_V2_PORTABLE_TIMESTAMP_INVALID"));
    auto evaluated =
        evaluate_portable_runtime_candidate_v2(request.definition, request.manifest, request.candidate, *observed_at);
    if (!evaluated) return std::unexpected(evaluated.error());
    AiDetectV2PortableBundle bundle;
    if (evaluated->candidate.state == AiDetectV2State::PolicyEligible && request.binding) {
        auto reconciled = reconcile_portable_runtime_binding_v2(request.definition, request.candidate.candidate_id,
                                                                evaluated->candidate, *request.binding);
        if (!reconciled) return std::unexpected(reconciled.error());
        auto now = std::chrono::system_clock::now().time_since_epoch();
        std::uint64_t seconds =
            now.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
        auto assessed = assess_ai_detect_v2_readiness(*reconciled, evaluated->observation, seconds, 300);
        if (!assessed) return std::unexpected(assessed.error());
        bundle.binding = std::move(*reconciled);
        bundle.readiness = std::move(*assessed);
    }
    bundle.observation = std::move(evaluated->observation);
    bundle.candidate = std::move(evaluated->candidate);
    return bundle;
}

DetectionResult<RagProjectionEnvelope> ai_detect_v2_rag_projection() {
    auto projection = rag::project_rag_component_states({});
    if (!projection) return std::unexpected(projection.error().to_string());
    return RagProjectionEnvelope{std::move(*projection), {}};
}

}  // namespace ai_detect_v2
