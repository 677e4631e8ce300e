// Planner inputs and candidate references.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "ziz/records.hpp"

namespace ziz::plan {

// The same list feeds JSON_ENUM below and JSON_ENUM_DEF in the source file, so a new state is
// added here once, with its C++ name and its JSON text side by side.
#define ZIZ_PLAN_PLANNER_AUTHORITY_STATE_VARIANTS(X) \
    X(ApprovalRequired, "APPROVAL_REQUIRED") \
    X(AuthorizedCandidate, "AUTHORIZED_CANDIDATE") \
    X(Rejected, "REJECTED")
JSON_ENUM(PlannerAuthorityState, ZIZ_PLAN_PLANNER_AUTHORITY_STATE_VARIANTS)

struct CandidateReference {
    std::string candidate_id;
    std::uint32_t score = {};
    std::string selection_reason;
};
JSON_RECORD(CandidateReference);

struct RejectedCandidate {
    std::string candidate_id;
    std::string rejection_reason;
};
JSON_RECORD(RejectedCandidate);

struct PlannerInputs {
    ziz::CapabilityRequirementSet requirements;
    std::string selected_target_id;
    CandidateReference selected_provider;
    CandidateReference selected_sdk_api;
    CandidateReference selected_hardware;
    CandidateReference selected_worker;
    // Alternatives keep a score and a selection reason; the rejected entries below carry a
    // rejection reason and no score.
    std::vector<CandidateReference> alternatives;
    std::vector<RejectedCandidate> rejected_candidates;
    std::string runtime_id;
    std::string policy_version;
    std::string contract_version;
    std::string schema_version;
    PlannerAuthorityState authority_state{};
    std::vector<std::string> expected_evidence;
    std::string expected_artifact;
    // Reuses the shared fallback record, so the retry ceiling travels together with the authority
    // recheck flag.
    ziz::FallbackPolicy retry_policy{};
    std::uint32_t estimated_cost = {};
    std::uint32_t estimated_latency_ms = {};
    // Sixteen bits here and for risk, against 32 for cost and latency: a value above 65535 fits
    // those two but not these.
    std::uint16_t estimated_quality = {};
    std::uint16_t estimated_risk = {};
};
JSON_RECORD(PlannerInputs);

}  // namespace ziz::plan
