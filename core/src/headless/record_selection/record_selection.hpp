// Selections over other modules' records in a fixed, reproducible order:
// the executions a restart must look at, and the planner's candidate scores
// and alternatives.
#pragma once

#include <vector>

#include "headless/storage/canonical_snapshot.hpp"
#include "ziz/integration/records.hpp"
#include "ziz/plan/records.hpp"

namespace headless::record_selection {

// Copies of the STARTING or RUNNING executions, in key order.
std::vector<domain::ExecutionProjection> starting_or_running_executions(
    const storage::RecordMap<domain::ExecutionProjection>& executions);

// A copy of each candidate's score, in list order.
std::vector<ziz::CandidateScore> integrated_candidate_scores(const std::vector<ziz::integration::IntegratedCandidate>& ranked);

// Every candidate after the first, as a reference from its provider part and its score.
std::vector<ziz::plan::CandidateReference> alternative_candidate_references(
    const std::vector<ziz::integration::IntegratedCandidate>& ranked);

}  // namespace headless::record_selection
