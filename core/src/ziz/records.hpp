// Execution candidate requirements, scores and resolver candidates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace ziz {

// Of these, is_compatible accepts Available alone, so a variant added here is not resolvable until
// that test changes.
#define ZIZ_CANDIDATE_AVAILABILITY_VARIANTS(X) \
    X(Available, "AVAILABLE") \
    X(NotYetValidated, "NOT_YET_VALIDATED") \
    X(Unsupported, "UNSUPPORTED")
JSON_ENUM(CandidateAvailability, ZIZ_CANDIDATE_AVAILABILITY_VARIANTS)

struct CapabilityRequirementSet {
    std::string intent_id;
    std::set<std::string> capabilities;
    std::string data_boundary;
    std::string jurisdiction;
    // Starts as false, so a requirement set without approval cannot match a candidate that sets
    // authority_required.
    bool authority_approved = {};
    bool evidence_required = {};
};
JSON_RECORD(CapabilityRequirementSet);

struct CandidateScore {
    std::string candidate_id;
    // Ranking adds all six weighted figures, so a larger figure raises the rank, for cost and
    // latency too.
    std::uint16_t cost = {};
    std::uint16_t latency = {};
    std::uint16_t quality = {};
    std::uint16_t reliability = {};
    std::uint16_t availability = {};
    std::uint16_t evidence = {};
};
JSON_RECORD(CandidateScore);

// rank_candidates accepts these when the six add up to exactly 100; the all-zero default is
// refused.
struct ScoringWeights {
    std::uint16_t cost = {};
    std::uint16_t latency = {};
    std::uint16_t quality = {};
    std::uint16_t reliability = {};
    std::uint16_t availability = {};
    std::uint16_t evidence = {};
};
JSON_RECORD(ScoringWeights);

struct FallbackPolicy {
    std::uint8_t retry_ceiling = {};
    bool authority_recheck_required_for_fallback = {};
};
JSON_RECORD(FallbackPolicy);

struct ResolverCandidate {
    std::string candidate_id;
    // Must cover the whole set of required capabilities, whereas the next two sets need to contain
    // just the one boundary and the one jurisdiction asked for.
    std::set<std::string> capability_ids;
    std::set<std::string> data_boundaries;
    std::set<std::string> jurisdictions;
    CandidateAvailability availability{};
    bool authority_required = {};
};
JSON_RECORD(ResolverCandidate);

}  // namespace ziz
