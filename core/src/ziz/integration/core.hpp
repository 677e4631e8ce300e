// ZIZ's single entry for routing one piece of work: compatibility, candidate
// eligibility, ranking, the plan, its evidence and, when authority allows,
// the envelope.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "error/vandr_error.hpp"
#include "ziz/integration/records.hpp"
#include "ziz/plan/candidate_reference.hpp"
#include "ziz/plan/planner.hpp"

namespace ziz::integration {

using ziz::plan::SELECTION_REASON;

#define ZIZ_PLANNING_STATUS_VARIANTS(X)                  \
    X(PreparedForPersistence, "PreparedForPersistence") \
    X(PersistedForDispatch, "PersistedForDispatch")
JSON_ENUM(PlanningStatus, ZIZ_PLANNING_STATUS_VARIANTS)

struct PreparedZizRoute {
    ziz::plan::ExecutionPlan plan;
    std::optional<ziz::plan::ExecutionEnvelope> envelope;
    ziz::plan::RoutingEvidence routing_evidence;
    PlanningStatus planning_status = PlanningStatus::PreparedForPersistence;
};

// Nothing when the candidate is eligible, else the reason it was rejected.
std::optional<std::string> check_candidate(const CapabilityRequirementSet& requirements,
                                           const IntegratedCandidate& candidate);
ziz::plan::CandidateReference candidate_reference(const ResolverCandidate& component, const CandidateScore& score);

struct IntegratedZizCore {
    static std::expected<PreparedZizRoute, error::VandrError> prepare(IntegratedZizInput input);
};

}  // namespace ziz::integration
