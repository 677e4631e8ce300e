/*
 * Maps the requirement, score, weight and candidate structs to JSON, all under the policy that
 * skips unknown keys, so a document with extra keys still reads.
 */
#include "ziz/records.hpp"


namespace ziz {

JSON_ENUM_DEF(CandidateAvailability, ZIZ_CANDIDATE_AVAILABILITY_VARIANTS)
JSON_RECORD_DEF(CapabilityRequirementSet, json::Unknown::Skip,
    JSON_F(intent_id),
    JSON_F(capabilities),
    JSON_F(data_boundary),
    JSON_F(jurisdiction),
    JSON_F(authority_approved),
    JSON_F(evidence_required));

JSON_RECORD_DEF(CandidateScore, json::Unknown::Skip,
    JSON_F(candidate_id),
    JSON_F(cost),
    JSON_F(latency),
    JSON_F(quality),
    JSON_F(reliability),
    JSON_F(availability),
    JSON_F(evidence));

// Repeats the six measure names of CandidateScore without the id, so a weight and the figure it
// multiplies share one key.
JSON_RECORD_DEF(ScoringWeights, json::Unknown::Skip,
    JSON_F(cost),
    JSON_F(latency),
    JSON_F(quality),
    JSON_F(reliability),
    JSON_F(availability),
    JSON_F(evidence));

JSON_RECORD_DEF(FallbackPolicy, json::Unknown::Skip,
    JSON_F(retry_ceiling),
    JSON_F(authority_recheck_required_for_fallback));

JSON_RECORD_DEF(ResolverCandidate, json::Unknown::Skip,
    JSON_F(candidate_id),
    JSON_F(capability_ids),
    JSON_F(data_boundaries),
    JSON_F(jurisdictions),
    JSON_F(availability),
    JSON_F(authority_required));

}  // namespace ziz
