/*
 * Filters and projects record lists into new vectors, keeping the order of the container it walks,
 * so equal input gives equal output.
 */
#include "headless/record_selection/record_selection.hpp"

#include "ziz/plan/candidate_reference.hpp"

namespace headless::record_selection {

std::vector<domain::ExecutionProjection> starting_or_running_executions(
    const storage::RecordMap<domain::ExecutionProjection>& executions) {
    std::vector<domain::ExecutionProjection> out;
    for (const auto& [id, execution] : executions) {
        if (execution.state == domain::ExecutionState::Starting || execution.state == domain::ExecutionState::Running) {
            out.push_back(execution);
        }
    }
    return out;
}

std::vector<ziz::CandidateScore> integrated_candidate_scores(
    const std::vector<ziz::integration::IntegratedCandidate>& ranked) {
    std::vector<ziz::CandidateScore> out;
    for (const auto& c : ranked) out.push_back(c.score);
    return out;
}

std::vector<ziz::plan::CandidateReference> alternative_candidate_references(
    const std::vector<ziz::integration::IntegratedCandidate>& ranked) {
    std::vector<ziz::plan::CandidateReference> out;
    // Index 0, the head of the ranking, is left out. An empty or one-element list gives an empty
    // result; three candidates give references for indexes 1 and 2, in that order.
    for (std::size_t i = 1; i < ranked.size(); ++i) {
        out.push_back(ziz::plan::build_candidate_reference(ranked[i].provider, ranked[i].score));
    }
    return out;
}

}  // namespace headless::record_selection
