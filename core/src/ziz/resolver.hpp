// The planner's first stage: is a requirement set complete, which candidates
// can carry it, and how scored candidates rank under integer weights.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "error/vandr_error.hpp"
#include "ziz/records.hpp"

namespace ziz {

// The component of an integrated candidate a set was built for.
enum class CandidateComponent : std::uint8_t { Provider, SdkApi, Hardware, Worker };

std::expected<void, error::VandrError> validate(const CapabilityRequirementSet& requirements);
bool is_compatible(const CapabilityRequirementSet& requirements, const ResolverCandidate& candidate);

struct CandidateSet {
    std::vector<ResolverCandidate> candidates;
    CandidateComponent component{};

    // Copies of the compatible candidates, in the set's order.
    std::expected<std::vector<ResolverCandidate>, error::VandrError> resolve(
        const CapabilityRequirementSet& requirements) const;
};

struct PolicyFilter {
    // The list with the incompatible entries removed, order kept.
    static std::expected<std::vector<ResolverCandidate>, error::VandrError> apply(
        const CapabilityRequirementSet& requirements, std::vector<ResolverCandidate> candidates);
};

// Higher weighted score first, then candidate_id ascending; stable.
std::expected<std::vector<CandidateScore>, error::VandrError> rank_candidates(const ScoringWeights& weights,
                                                                             std::vector<CandidateScore> scores);

}  // namespace ziz
