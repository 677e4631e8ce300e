/*
 * Ties the planner's structs to their JSON keys: an enum table for the authority state and one
 * list of fields per record.
 */
#include "ziz/plan/records.hpp"


namespace ziz::plan {

JSON_ENUM_DEF(PlannerAuthorityState, ZIZ_PLAN_PLANNER_AUTHORITY_STATE_VARIANTS)
JSON_RECORD_DEF(CandidateReference, json::Unknown::Skip,
    JSON_F(candidate_id),
    JSON_F(score),
    JSON_F(selection_reason));

JSON_RECORD_DEF(RejectedCandidate, json::Unknown::Skip,
    JSON_F(candidate_id),
    JSON_F(rejection_reason));

// Unknown keys are refused here but skipped in the two candidate records above, so a misspelt or
// newer top-level key stops the read instead of being dropped unnoticed.
JSON_RECORD_DEF(PlannerInputs, json::Unknown::Refuse,
    JSON_F(requirements),
    JSON_F(selected_target_id),
    JSON_F(selected_provider),
    JSON_F(selected_sdk_api),
    JSON_F(selected_hardware),
    JSON_F(selected_worker),
    JSON_F(alternatives),
    JSON_F(rejected_candidates),
    JSON_F(runtime_id),
    JSON_F(policy_version),
    JSON_F(contract_version),
    JSON_F(schema_version),
    JSON_F(authority_state),
    JSON_F(expected_evidence),
    JSON_F(expected_artifact),
    JSON_F(retry_policy),
    JSON_F(estimated_cost),
    JSON_F(estimated_latency_ms),
    JSON_F(estimated_quality),
    JSON_F(estimated_risk));

}  // namespace ziz::plan
