// The plan of a routing decision, its reviewable evidence and the
// dispatchable envelope. The plan id digests what was decided, so the same
// decision always has the same id.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error/vandr_error.hpp"
#include "ziz/plan/records.hpp"

namespace ziz::plan {

// Copied into routing evidence by from_plan. It is not part of the plan id digest, so raising it
// leaves existing ids unchanged.
inline constexpr std::string_view PLANNER_VERSION = "0.1.0";

// Field order matters: create fills this aggregate by position, so a reordered or inserted field
// needs the same change there.
struct ExecutionPlan {
    // "ziz-plan-" followed by the 64 hex digits of a SHA-256 digest.
    std::string execution_plan_id;
    std::string intent_id;
    // Sorted in ascending byte order when built by create, which copies it from a set.
    std::vector<std::string> capability_set;
    std::string selected_target_id;
    CandidateReference selected_provider;
    CandidateReference selected_sdk_api;
    CandidateReference selected_hardware;
    CandidateReference selected_worker;
    // In a plan made through prepare, these are the provider references of the lower-ranked
    // routes, best first.
    std::vector<CandidateReference> alternatives;
    std::vector<RejectedCandidate> rejected_candidates;
    std::string runtime_id;
    std::string policy_version;
    std::string contract_version;
    std::string schema_version;
    // Never Rejected in a plan that create returns. It does not enter the plan id.
    PlannerAuthorityState authority_state{};
    std::vector<std::string> expected_evidence;
    std::string expected_artifact;
    ziz::FallbackPolicy retry_policy{};
    std::uint32_t estimated_cost = 0;
    std::uint32_t estimated_latency_ms = 0;
    std::uint16_t estimated_quality = 0;
    // prepare sets this to 100 minus reliability, with 0 as the floor.
    std::uint16_t estimated_risk = 0;
};
JSON_RECORD(ExecutionPlan);

struct ExecutionPlanner {
    static std::expected<ExecutionPlan, error::VandrError> create(PlannerInputs inputs);
};

// Explains a decision without the plan at hand: what was selected, with which score and reason,
// and what was rejected or left as an alternative.
struct RoutingEvidence {
    std::string intent_id;
    std::vector<std::string> capability_set;
    std::string selected_target_id;
    std::string selected_provider;
    std::string selected_sdk_api;
    std::string selected_hardware;
    std::string selected_worker;
    // The summed score in the plan's provider reference, not the weighted figure used for ranking.
    std::uint32_t selection_score = 0;
    std::string selection_reason;
    std::vector<RejectedCandidate> rejected_candidates;
    std::vector<CandidateReference> alternative_targets;
    std::string planner_version;
    std::string policy_version;
    // from_plan fills this with the same list as alternative_targets.
    std::vector<CandidateReference> fallback_candidate_set;

    static RoutingEvidence from_plan(const ExecutionPlan& plan);
};
JSON_RECORD(RoutingEvidence);

// Carries the selected ids, versions and evidence requirements of one authorized plan. It leaves
// out scores, estimates, alternatives and rejections, which remain in the plan.
struct ExecutionEnvelope {
    std::string schema_version;
    // "ziz-envelope-" followed by a SHA-256 digest in hex, taken over the plan id and the selected
    // ids.
    std::string execution_identity;
    std::string execution_plan_id;
    std::string intent_id;
    std::vector<std::string> capability_set;
    std::string target_id;
    std::string provider_id;
    std::string sdk_api_id;
    std::string hardware_target_id;
    std::string worker_id;
    std::string runtime_id;
    std::string policy_version;
    std::string contract_version;
    // from_authorized_plan sets only AuthorizedCandidate; a default-built or decoded record has
    // not passed that check.
    PlannerAuthorityState authority_state{};
    std::vector<std::string> evidence_requirements;
    ziz::FallbackPolicy retry_policy{};

    static std::expected<ExecutionEnvelope, error::VandrError> from_authorized_plan(const ExecutionPlan& plan);
};
JSON_RECORD(ExecutionEnvelope);

// The JSON values the dispatcher answers with.
json::Value to_value(const ExecutionPlan& plan);
json::Value to_value(const RoutingEvidence& evidence);
json::Value to_value(const ExecutionEnvelope& envelope);

}  // namespace ziz::plan
