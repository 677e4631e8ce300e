/*
 * Builds execution plans and derives routing evidence and envelopes from them. A plan is validated
 * first and then named by a SHA-256 digest of its deciding fields; evidence and envelope are
 * copied from the finished plan, so it has to exist before either. The envelope's identity digests
 * the plan id in turn, which ties the two together. The functions work on their arguments alone
 * and share no state, and the to_value overloads turn the results into JSON.
 */
#include "ziz/plan/planner.hpp"

#include <string_view>
#include <utility>

#include "headless/domain/text_checks.hpp"
#include "headless/util/util.hpp"
#include "ziz/resolver.hpp"
#include "ziz/schema.hpp"

namespace ziz::plan {

// These output records refuse unknown members, while the integrated input records skip them. A new
// plan field has to be added here, in the struct and in the initializer that create returns.
JSON_RECORD_DEF(ExecutionPlan, json::Unknown::Refuse,
    JSON_F(execution_plan_id),
    JSON_F(intent_id),
    JSON_F(capability_set),
    JSON_F(selected_target_id),
    JSON_F(selected_provider),
    JSON_F(selected_sdk_api),
    JSON_F(selected_hardware),
    JSON_F(selected_worker),
    JSON_F(alternatives),
    JSON_F(rejected_candidates),
    JSON_F(runtime_id),
    JSON_F(policy_version),
    JSON_F(contract_version),
    JSON_F(schema_version),
    JSON_F(authority_state),
    JSON_F(expected_evidence),
    JSON_F(expected_artifact),
    JSON_F(retry_policy),
    JSON_F(estimated_cost),
    JSON_F(estimated_latency_ms),
    JSON_F(estimated_quality),
    JSON_F(estimated_risk));

// The selected parts are plain candidate ids here, where the plan holds full references with score
// and reason under the same names.
JSON_RECORD_DEF(RoutingEvidence, json::Unknown::Refuse,
    JSON_F(intent_id),
    JSON_F(capability_set),
    JSON_F(selected_target_id),
    JSON_F(selected_provider),
    JSON_F(selected_sdk_api),
    JSON_F(selected_hardware),
    JSON_F(selected_worker),
    JSON_F(selection_score),
    JSON_F(selection_reason),
    JSON_F(rejected_candidates),
    JSON_F(alternative_targets),
    JSON_F(planner_version),
    JSON_F(policy_version),
    JSON_F(fallback_candidate_set));

// target_id, provider_id and the other part ids hold what the plan calls selected_target_id,
// selected_provider and so on.
JSON_RECORD_DEF(ExecutionEnvelope, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(execution_identity),
    JSON_F(execution_plan_id),
    JSON_F(intent_id),
    JSON_F(capability_set),
    JSON_F(target_id),
    JSON_F(provider_id),
    JSON_F(sdk_api_id),
    JSON_F(hardware_target_id),
    JSON_F(worker_id),
    JSON_F(runtime_id),
    JSON_F(policy_version),
    JSON_F(contract_version),
    JSON_F(authority_state),
    JSON_F(evidence_requirements),
    JSON_F(retry_policy));

namespace {

using error::VandrError;
using error::VandrErrorCategory;
using error::VandrErrorCode;

// Gives the checks in this namespace one code and category, so only the message tells their
// failures apart.
std::unexpected<VandrError> fail(std::string_view message) {
    return std::unexpected(VandrError::make(VandrErrorCode::InternalFailure, VandrErrorCategory::Input, message));
}

// Uses a flag instead of testing out for emptiness, so empty parts keep their place: "a", "", "b"
// joined with '|' give "a||b", and an empty first part still leaves its separator.
std::string join(std::initializer_list<std::string_view> parts, char sep) {
    std::string out;
    bool first = true;
    for (auto p : parts) {
        if (!first) out += sep;
        out += p;
        first = false;
    }
    return out;
}

// A failed conversion becomes a default JSON value, because the to_value functions have no way to
// return an error.
template <class T>
json::Value value_of(const T& record) {
    auto v = json::to_value(record);
    return v ? std::move(*v) : json::Value();
}

}  // namespace

// Takes the inputs by value and moves them into the plan at the end. The checks run first, so a
// refused input yields an error and no partial plan.
std::expected<ExecutionPlan, VandrError> ExecutionPlanner::create(PlannerInputs in) {
    if (auto ok = ziz::validate(in.requirements); !ok) return std::unexpected(ok.error());
    using headless::domain::is_blank;
    // Apart from expected_artifact, these texts all feed the plan id below, so a blank one would
    // name a plan that is missing part of its decision.
    for (const std::string* text :
         {&in.selected_target_id, &in.selected_provider.candidate_id, &in.selected_sdk_api.candidate_id,
          &in.selected_hardware.candidate_id, &in.selected_worker.candidate_id, &in.runtime_id, &in.policy_version,
          &in.contract_version, &in.schema_version, &in.expected_artifact}) {
        if (is_blank(*text)) return fail("execution plan has a missing required field");
    }
    // Only Rejected is refused here. Other states may have a plan, but an envelope needs
    // AuthorizedCandidate.
    if (in.authority_state == PlannerAuthorityState::Rejected) {
        return fail("execution plan cannot be created from rejected authority");
    }
    if (in.expected_evidence.empty()) return fail("execution plan must declare expected evidence");
    if (auto ok = ziz::schema::validate_execution_plan_schema(in.schema_version); !ok) {
        return std::unexpected(ok.error());
    }
    // A set already iterates in ascending byte order.
    std::vector<std::string> capabilities(in.requirements.capabilities.begin(), in.requirements.capabilities.end());
    // The sorted order makes the text independent of how the caller listed the capabilities:
    // "vision" and "chat" give "chat,vision" either way.
    std::string joined;
    for (const auto& c : capabilities) {
        if (!joined.empty()) joined += ',';
        joined += c;
    }
    // Scores, estimates, authority state, alternatives, rejections, evidence, artifact and retry
    // policy are left out, so plans that differ only in those share an id. Part order and
    // separators belong to the id: changing either changes the ids of otherwise equal plans. The
    // text must be built before the moves below empty its sources.
    const std::string id_text =
        join({in.requirements.intent_id, in.selected_target_id, in.selected_provider.candidate_id,
              in.selected_sdk_api.candidate_id, in.selected_hardware.candidate_id, in.selected_worker.candidate_id,
              in.runtime_id, in.policy_version, in.contract_version, in.schema_version, joined},
             '|');
    // Values are matched to the struct's fields by position, and many neighbours are strings, so
    // two swapped lines would still compile and put values in the wrong fields.
    return ExecutionPlan{
        "ziz-plan-" + headless::util::sha256_hex(id_text),
        std::move(in.requirements.intent_id),
        std::move(capabilities),
        std::move(in.selected_target_id),
        std::move(in.selected_provider),
        std::move(in.selected_sdk_api),
        std::move(in.selected_hardware),
        std::move(in.selected_worker),
        std::move(in.alternatives),
        std::move(in.rejected_candidates),
        std::move(in.runtime_id),
        std::move(in.policy_version),
        std::move(in.contract_version),
        std::move(in.schema_version),
        in.authority_state,
        std::move(in.expected_evidence),
        std::move(in.expected_artifact),
        in.retry_policy,
        in.estimated_cost,
        in.estimated_latency_ms,
        in.estimated_quality,
        in.estimated_risk,
    };
}

// Copies from the plan and leaves it intact, as callers still return or store it. Score and reason
// come from the provider reference, and the plan's alternatives fill both alternative_targets and
// fallback_candidate_set.
RoutingEvidence RoutingEvidence::from_plan(const ExecutionPlan& p) {
    return RoutingEvidence{p.intent_id,
                           p.capability_set,
                           p.selected_target_id,
                           p.selected_provider.candidate_id,
                           p.selected_sdk_api.candidate_id,
                           p.selected_hardware.candidate_id,
                           p.selected_worker.candidate_id,
                           p.selected_provider.score,
                           p.selected_provider.selection_reason,
                           p.rejected_candidates,
                           p.alternatives,
                           std::string(PLANNER_VERSION),
                           p.policy_version,
                           p.alternatives};
}

// The authority check stands here as well as in prepare, so a direct caller cannot get an envelope
// from a plan in another state.
std::expected<ExecutionEnvelope, VandrError> ExecutionEnvelope::from_authorized_plan(const ExecutionPlan& p) {
    if (p.authority_state != PlannerAuthorityState::AuthorizedCandidate) {
        return fail("execution envelope requires an authorized candidate plan");
    }
    // The plan id comes first, so a change to any field behind it also changes this identity. Two
    // calls for the same plan give the same identity, which therefore does not tell repeated
    // attempts apart.
    const std::string identity_text =
        join({p.execution_plan_id, p.selected_target_id, p.intent_id, p.runtime_id, p.selected_provider.candidate_id,
              p.selected_sdk_api.candidate_id, p.selected_hardware.candidate_id, p.selected_worker.candidate_id},
             '|');
    // Filled by position like the plan. The plan's expected_evidence becomes
    // evidence_requirements, and the state can be written as a constant because the check above
    // admits no other.
    return ExecutionEnvelope{p.schema_version,
                             "ziz-envelope-" + headless::util::sha256_hex(identity_text),
                             p.execution_plan_id,
                             p.intent_id,
                             p.capability_set,
                             p.selected_target_id,
                             p.selected_provider.candidate_id,
                             p.selected_sdk_api.candidate_id,
                             p.selected_hardware.candidate_id,
                             p.selected_worker.candidate_id,
                             p.runtime_id,
                             p.policy_version,
                             p.contract_version,
                             PlannerAuthorityState::AuthorizedCandidate,
                             p.expected_evidence,
                             p.retry_policy};
}

json::Value to_value(const ExecutionPlan& plan) { return value_of(plan); }
json::Value to_value(const RoutingEvidence& evidence) { return value_of(evidence); }
json::Value to_value(const ExecutionEnvelope& envelope) { return value_of(envelope); }

}  // namespace ziz::plan
