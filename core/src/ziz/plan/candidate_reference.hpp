// A plan's reference to one candidate part with its summed score.
#pragma once

#include <string_view>

#include "ziz/plan/records.hpp"
#include "ziz/records.hpp"

namespace ziz::plan {

// The reason every candidate reference that ZIZ builds carries.
inline constexpr std::string_view SELECTION_REASON =
    "eligible after resolver, policy, authority, and deterministic scoring checks";

CandidateReference build_candidate_reference(const ResolverCandidate& part, const CandidateScore& score);

}  // namespace ziz::plan
