// A plan's reference to one candidate part with its summed score.
#pragma once

#include "ziz/plan/records.hpp"
#include "ziz/records.hpp"

namespace ziz::plan {

CandidateReference build_candidate_reference(const ResolverCandidate& part, const CandidateScore& score);

}  // namespace ziz::plan
