#include "ai_detect_v2/commands.hpp"

#include <chrono>

#include "ai_detect_v2/detection.hpp"
#include "ai_detect_v2/portable.hpp"
#include "ai_detect_v2/registry.hpp"
#include "rag/component_states.hpp"

namespace ai_detect_v2 {

JSON_RECORD_DEF(FreshnessInputV2, json::Unknown::Skip,
    JSON_F(maximum_age_seconds),
    JSON_F(evaluated_at_epoch_seconds));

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


namespace {

// Compact JSON text of an object whose members keep the order given.
struct Ordered {
    std::string text = "{";
    bool first = true;
    template <class T>
    bool add(std::string_view key, const T& value) {
        auto v = json::to_compact(value);
        if (!v) return false;
        text += first ? "" : ",";
        first = false;
        text += *json::to_compact(std::string(key));
        text += ':';
        text += *v;
        return true;
    }
    DetectionResult done() {
        text += ",\"boundary\":" + ai_detect_v2_command_authority() + "}";
        return std::move(text);
    }
};

}  // namespace

std::string ai_detect_v2_command_authority() {
    return "{\"canonical_semantic_owner\":\"VANDR_ENGINE_RUST\",\"renderer_role\":\"TYPED_INPUT_AND_PROJECTION_ONLY\","
           "\"provider_calls_performed\":false,\"credentials_accessed\":false,\"managed_state_materialized\":false,"
           "\"execution_authorized\":false}";
}

DetectionResult ai_detect_v2_evaluate(const AiDetectV2EvaluationRequest& request) {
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
    Ordered out;
    if (!out.add("candidate", *candidate)) return std::unexpected(std::string("AI_DETECT_V2_SERIALIZATION_FAILED"));
    return out.done();
}

DetectionResult ai_detect_v2_contract() {
    auto registry = load_ai_detect_v2_registry();
    if (!registry) return std::unexpected(registry.error());
    Ordered out;
    if (!out.add("registry", *registry)) return std::unexpected(std::string("AI_DETECT_V2_SERIALIZATION_FAILED"));
    return out.done();
}

DetectionResult ai_detect_v2_bind(const AiDetectV2BindingRequest& request) {
    auto binding = bind_ai_detect_v2_candidate(request.candidate, request.selection);
    if (!binding) return std::unexpected(binding.error());
    Ordered out;
    if (!out.add("binding", *binding)) return std::unexpected(std::string("AI_DETECT_V2_SERIALIZATION_FAILED"));
    return out.done();
}

DetectionResult ai_detect_v2_assess(const AiDetectV2AssessmentRequest& request) {
    auto readiness = assess_ai_detect_v2_readiness(request.binding, request.latest_observation,
                                                   request.freshness.evaluated_at_epoch_seconds,
                                                   request.freshness.maximum_age_seconds);
    if (!readiness) return std::unexpected(readiness.error());
    Ordered out;
    if (!out.add("readiness", *readiness)) return std::unexpected(std::string("AI_DETECT_V2_SERIALIZATION_FAILED"));
    return out.done();
}

DetectionResult ai_detect_v2_project_portable(const AiDetectV2PortableProjectionRequest& request) {
    auto observed_at = parse_portable_timestamp(request.observed_at);
    if (!observed_at) return std::unexpected(std::string("AI_DETECT_V2_PORTABLE_TIMESTAMP_INVALID"));
    auto evaluated =
        evaluate_portable_runtime_candidate_v2(request.definition, request.manifest, request.candidate, *observed_at);
    if (!evaluated) return std::unexpected(evaluated.error());
    std::optional<AiDetectV2BindingRecord> binding;
    std::optional<AiDetectV2ReadinessAssessment> readiness;
    if (evaluated->candidate.state == AiDetectV2State::PolicyEligible && request.binding) {
        auto reconciled = reconcile_portable_runtime_binding_v2(request.definition, request.candidate.candidate_id,
                                                                evaluated->candidate, *request.binding);
        if (!reconciled) return std::unexpected(reconciled.error());
        binding = std::move(*reconciled);
        auto now = std::chrono::system_clock::now().time_since_epoch();
        std::uint64_t seconds =
            now.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
        auto assessed = assess_ai_detect_v2_readiness(*binding, evaluated->observation, seconds, 300);
        if (!assessed) return std::unexpected(assessed.error());
        readiness = std::move(*assessed);
    }
    Ordered out;
    if (!out.add("observation", evaluated->observation) || !out.add("candidate", evaluated->candidate) ||
        !out.add("binding", binding) || !out.add("readiness", readiness))
        return std::unexpected(std::string("AI_DETECT_V2_SERIALIZATION_FAILED"));
    return out.done();
}

DetectionResult ai_detect_v2_rag_projection() {
    auto projection = rag::project_rag_component_states({});
    if (!projection) return std::unexpected(projection.error().to_string());
    Ordered out;
    if (!out.add("projection", *projection)) return std::unexpected(std::string("AI_DETECT_V2_SERIALIZATION_FAILED"));
    return out.done();
}


}  // namespace ai_detect_v2
