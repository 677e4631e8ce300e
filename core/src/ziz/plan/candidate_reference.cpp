/*
 * Adds up the six parts of a score, without weights, and pairs the sum with the candidate's id and
 * the shared selection reason.
 */
#include <cstdint>
#include <string>

#include "ziz/plan/candidate_reference.hpp"

namespace ziz::plan {

CandidateReference build_candidate_reference(const ResolverCandidate& part, const CandidateScore& score) {
    // Starts from a 32-bit unsigned term so the sum is not limited to a narrower type. Parts of
    // 10, 20, 90, 95, 99 and 80 give 394.
    const std::uint32_t total = std::uint32_t{score.cost} + score.latency + score.quality + score.reliability +
                                score.availability + score.evidence;
    return {part.candidate_id, total, std::string(SELECTION_REASON)};
}

}  // namespace ziz::plan
