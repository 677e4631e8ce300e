/*
 * Turns one integrated input into a plan, its routing evidence and, for an authorized input, an
 * envelope. The work is a chain of gates: requirements, runtime compatibility, candidate checks,
 * ranking and plan creation, where a failed gate returns its error and nothing after it runs. A
 * rejected candidate does not stop the chain as long as another is eligible; its reason goes into
 * the plan. Candidates are passed along as pointers into the input's own vector, and no state is
 * kept between calls.
 */
#include "ziz/integration/core.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/text_checks.hpp"
#include "ziz/compatibility.hpp"
#include "ziz/plan/candidate_reference.hpp"
#include "ziz/resolver.hpp"

namespace ziz::integration {

JSON_ENUM_DEF(PlanningStatus, ZIZ_PLANNING_STATUS_VARIANTS)

namespace {

using error::VandrError;
using error::VandrErrorCategory;
using error::VandrErrorCode;

// Reported both when no candidate is eligible and when ranking hands back an empty list.
constexpr std::string_view NO_ROUTE = "NO_VALID_EXECUTION_ROUTE";

std::unexpected<VandrError> fail(VandrErrorCode code, VandrErrorCategory category, std::string_view message) {
    return std::unexpected(VandrError::make(code, category, message));
}

}  // namespace

// Stops at the first failure, in the order provider, sdk_api, hardware, worker, then the target
// binding. If sdk_api and worker would both fail, the reason names only the sdk_api component.
std::optional<std::string> check_candidate(const CapabilityRequirementSet& requirements,
                                           const IntegratedCandidate& candidate) {
    for (const ResolverCandidate* component :
         {&candidate.provider, &candidate.sdk_api, &candidate.hardware, &candidate.worker}) {
        // A set of one makes the resolver judge this component by itself, so that a refusal can be
        // pinned to its candidate_id.
        CandidateSet set{{*component}, CandidateComponent::Provider};
        if (!set.resolve(requirements)) return component->candidate_id + " compatibility or authority rejected";
        if (!PolicyFilter::apply(requirements, {*component})) return component->candidate_id + " policy rejected";
    }
    // prepare finds a candidate again after ranking by comparing target_id with the score's
    // candidate_id, so the two must be equal here or the match would fail later.
    if (headless::domain::is_blank(candidate.target_id) || candidate.target_id != candidate.score.candidate_id) {
        return "target identity or score binding is invalid";
    }
    return std::nullopt;
}

ziz::plan::CandidateReference candidate_reference(const ResolverCandidate& component, const CandidateScore& s) {
    return ziz::plan::build_candidate_reference(component, s);
}

std::expected<PreparedZizRoute, VandrError> IntegratedZizCore::prepare(IntegratedZizInput in) {
    if (auto ok = ziz::validate(in.requirements); !ok) return std::unexpected(ok.error());
    auto compatibility = ziz::compatibility::resolve(in.compatibility);
    if (!compatibility) return std::unexpected(compatibility.error());
    // A failed resolve returns its own error above; this branch handles a resolve that worked but
    // gave a state other than Compatible.
    if (*compatibility != ziz::compatibility::CompatibilityState::Compatible) {
        return fail(VandrErrorCode::RuntimeIncompatible, VandrErrorCategory::Compatibility,
                    "runtime compatibility blocks plan eligibility");
    }
    // These pointers refer to elements of in.candidates, so that vector must not be moved, resized
    // or reordered before the plan inputs are filled.
    std::vector<const IntegratedCandidate*> eligible;
    std::vector<ziz::plan::RejectedCandidate> rejected;
    for (const auto& candidate : in.candidates) {
        if (auto reason = check_candidate(in.requirements, candidate)) {
            rejected.push_back({candidate.target_id, std::move(*reason)});
        } else {
            eligible.push_back(&candidate);
        }
    }
    // The reasons collected in rejected are dropped on this path, since the error carries only the
    // route message.
    if (eligible.empty()) return fail(VandrErrorCode::InternalFailure, VandrErrorCategory::NoRoute, NO_ROUTE);
    // Ranking consumes a vector of bare scores, so they are copied out and the candidates stay
    // untouched behind their pointers.
    std::vector<CandidateScore> scores;
    for (const auto* c : eligible) scores.push_back(c->score);
    auto ranked = ziz::rank_candidates(in.weights, std::move(scores));
    if (!ranked) return std::unexpected(ranked.error());
    std::vector<const IntegratedCandidate*> route;
    // Walks the scores in ranked order and finds the candidate behind each by id, so route keeps
    // the ranking and its front is the winner.
    for (const auto& score : *ranked) {
        const IntegratedCandidate* taken = nullptr;
        for (const auto* c : eligible) {
            if (c->target_id == score.candidate_id) {
                taken = c;
                break;
            }
        }
        // Refuses a ranking that names an id outside the eligible set, which would otherwise lead
        // to a null pointer in route.
        if (taken == nullptr) {
            return fail(VandrErrorCode::PackageHashMismatch, VandrErrorCategory::RankingMismatch,
                        "ranked candidate is absent from the eligible candidate set");
        }
        route.push_back(taken);
    }
    // Guards the front() call below, which is undefined on an empty vector.
    if (route.empty()) return fail(VandrErrorCode::InternalFailure, VandrErrorCategory::NoRoute, NO_ROUTE);

    const IntegratedCandidate& selected = *route.front();
    ziz::plan::PlannerInputs inputs;
    inputs.requirements = in.requirements;
    inputs.selected_target_id = selected.target_id;
    // The four references share the target's one score, so their totals are equal and only the
    // candidate ids differ.
    inputs.selected_provider = candidate_reference(selected.provider, selected.score);
    inputs.selected_sdk_api = candidate_reference(selected.sdk_api, selected.score);
    inputs.selected_hardware = candidate_reference(selected.hardware, selected.score);
    inputs.selected_worker = candidate_reference(selected.worker, selected.score);
    // Starts at 1 because index 0 is the selected route. Three ranked candidates give two
    // alternatives, each represented by its provider alone.
    for (std::size_t i = 1; i < route.size(); ++i) {
        inputs.alternatives.push_back(candidate_reference(route[i]->provider, route[i]->score));
    }
    inputs.rejected_candidates = std::move(rejected);
    inputs.runtime_id = std::move(in.runtime_id);
    inputs.policy_version = std::move(in.policy_version);
    inputs.contract_version = std::move(in.contract_version);
    inputs.schema_version = std::move(in.schema_version);
    inputs.authority_state = in.authority_state;
    inputs.expected_evidence = {"routing_evidence", "dispatch_preparation"};
    inputs.expected_artifact = "governed_work_record_candidate";
    inputs.retry_policy = in.fallback_policy;
    inputs.estimated_cost = selected.score.cost;
    inputs.estimated_latency_ms = selected.score.latency;
    inputs.estimated_quality = selected.score.quality;
    // Risk is the complement of reliability: 93 gives 7 and 100 gives 0. A reliability above 100
    // also gives 0, so that a negative difference is never cast to the unsigned field.
    inputs.estimated_risk =
        selected.score.reliability <= 100 ? static_cast<std::uint16_t>(100 - selected.score.reliability) : 0;

    // The planner validates the requirements again and adds checks of its own, such as blank
    // versions or rejected authority, so this step can still fail.
    auto plan = ziz::plan::ExecutionPlanner::create(std::move(inputs));
    if (!plan) return std::unexpected(plan.error());
    PreparedZizRoute prepared{std::move(*plan), std::nullopt, {}, PlanningStatus::PreparedForPersistence};
    // Reads prepared.plan, because the plan was moved there and the local one is now a moved-from
    // object.
    prepared.routing_evidence = ziz::plan::RoutingEvidence::from_plan(prepared.plan);
    // With any other authority state the envelope stays empty and the call still succeeds.
    if (prepared.plan.authority_state == ziz::plan::PlannerAuthorityState::AuthorizedCandidate) {
        auto envelope = ziz::plan::ExecutionEnvelope::from_authorized_plan(prepared.plan);
        if (!envelope) return std::unexpected(envelope.error());
        prepared.envelope = std::move(*envelope);
    }
    return prepared;
}

}  // namespace ziz::integration
