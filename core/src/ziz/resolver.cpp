/*
 * Narrows execution candidates to those that can carry a requirement set and, separately, orders
 * scored candidates by weighted total. CandidateSet::resolve and PolicyFilter::apply both run
 * validate first and then is_compatible on each candidate; one copies the matches out, the other
 * prunes the list it was handed. Failures come back as values with an Input or NoRoute category,
 * and nothing is kept between calls.
 */
#include "ziz/resolver.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "headless/domain/text_checks.hpp"

namespace ziz {

using headless::domain::is_blank;

namespace {

using error::VandrError;
using error::VandrErrorCategory;
using error::VandrErrorCode;

std::unexpected<VandrError> fail(VandrErrorCategory category, std::string_view message) {
    return std::unexpected(VandrError::make(VandrErrorCode::InternalFailure, category, message));
}

// One operand is widened first because two 16-bit values would otherwise multiply as signed int,
// and 65535 * 65535 overflows that. With weights that total 100 the sum is at most 65535 * 100 =
// 6,553,500, so it fits; rank_candidates checks the total before using this.
std::uint32_t weighted(const ScoringWeights& w, const CandidateScore& s) {
    return std::uint32_t(s.cost) * w.cost + std::uint32_t(s.latency) * w.latency + std::uint32_t(s.quality) * w.quality +
           std::uint32_t(s.reliability) * w.reliability + std::uint32_t(s.availability) * w.availability +
           std::uint32_t(s.evidence) * w.evidence;
}

}  // namespace

std::expected<void, VandrError> validate(const CapabilityRequirementSet& r) {
    if (is_blank(r.intent_id) || r.capabilities.empty()) {
        return fail(VandrErrorCategory::Input, "capability requirement set is incomplete");
    }
    if (is_blank(r.data_boundary) || is_blank(r.jurisdiction)) {
        return fail(VandrErrorCategory::Input, "data boundary and jurisdiction are required");
    }
    return {};
}

bool is_compatible(const CapabilityRequirementSet& r, const ResolverCandidate& c) {
    if (c.availability != CandidateAvailability::Available) return false;
    for (const auto& capability : r.capabilities) {
        if (!c.capability_ids.contains(capability)) return false;
    }
    if (!c.data_boundaries.contains(r.data_boundary) || !c.jurisdictions.contains(r.jurisdiction)) return false;
    // A candidate that needs no authority passes whether or not approval was given.
    return !c.authority_required || r.authority_approved;
}

std::expected<std::vector<ResolverCandidate>, VandrError> CandidateSet::resolve(
    const CapabilityRequirementSet& requirements) const {
    if (auto ok = validate(requirements); !ok) return std::unexpected(ok.error());
    std::vector<ResolverCandidate> out;
    for (const auto& c : candidates) {
        if (is_compatible(requirements, c)) out.push_back(c);
    }
    if (out.empty()) return fail(VandrErrorCategory::NoRoute, "no compatible execution candidate");
    return out;
}

std::expected<std::vector<ResolverCandidate>, VandrError> PolicyFilter::apply(
    const CapabilityRequirementSet& requirements, std::vector<ResolverCandidate> candidates) {
    if (auto ok = validate(requirements); !ok) return std::unexpected(ok.error());
    // Uses the same test as resolve, so a list that resolve produced for the same requirements
    // comes through unchanged.
    std::erase_if(candidates, [&](const ResolverCandidate& c) { return !is_compatible(requirements, c); });
    if (candidates.empty()) return fail(VandrErrorCategory::NoRoute, "policy excluded every execution candidate");
    return candidates;
}

std::expected<std::vector<CandidateScore>, VandrError> rank_candidates(const ScoringWeights& w,
                                                                       std::vector<CandidateScore> scores) {
    // Six 16-bit weights reach 393,210 at most, which 32 bits hold. For example 30, 20, 20, 10,
    // 10, 10 passes, while six zeros are refused.
    const std::uint32_t total = std::uint32_t(w.cost) + w.latency + w.quality + w.reliability + w.availability + w.evidence;
    if (total != 100) return fail(VandrErrorCategory::Input, "scoring weights must total 100");
    std::stable_sort(scores.begin(), scores.end(), [&](const CandidateScore& a, const CandidateScore& b) {
        const std::uint32_t sa = weighted(w, a), sb = weighted(w, b);
        // Equal totals fall back to the id, so input order matters only when two entries share
        // both total and id; stable_sort then keeps their order.
        if (sa != sb) return sa > sb;
        return a.candidate_id < b.candidate_id;
    });
    return scores;
}

}  // namespace ziz
