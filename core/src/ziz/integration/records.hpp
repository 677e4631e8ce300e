// Integrated planning input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "ziz/compatibility/records.hpp"
#include "ziz/plan/records.hpp"

namespace ziz::integration {

// One complete route option, whose four components stand or fall together: check_candidate rejects
// the whole when one fails. target_id must not be blank and must equal score.candidate_id.
struct IntegratedCandidate {
    std::string target_id;
    ziz::ResolverCandidate provider;
    ziz::ResolverCandidate sdk_api;
    ziz::ResolverCandidate hardware;
    ziz::ResolverCandidate worker;
    ziz::CandidateScore score;
};
JSON_RECORD(IntegratedCandidate);

struct IntegratedZizInput {
    ziz::CapabilityRequirementSet requirements;
    std::vector<IntegratedCandidate> candidates;
    ziz::ScoringWeights weights;
    std::string policy_version;
    std::string contract_version;
    std::string schema_version;
    std::string runtime_id;
    // Decides whether prepare makes an envelope. The IPC dispatcher lowers AuthorizedCandidate to
    // ApprovalRequired before it calls prepare.
    ziz::plan::PlannerAuthorityState authority_state{};
    // Becomes the plan's retry_policy and, through the plan, the envelope's.
    ziz::FallbackPolicy fallback_policy{};
    ziz::compatibility::CompatibilityRequirement compatibility;
};
JSON_RECORD(IntegratedZizInput);

}  // namespace ziz::integration
