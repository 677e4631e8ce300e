/*
 * Defines the JSON field lists of the four builder request records, one for planning and three for
 * approval. All use the same Refuse policy for unknown members, and each approval record names its
 * work, approval and plan digest.
 */
#include "customer_access/builder_requests.hpp"

namespace customer_access {

JSON_RECORD_DEF(BuilderPlanRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(raw_intent),
    JSON_F(staging_receipt_refs),
    JSON_F(public_runtime_selection),
    JSON_F(user_pack_selection));

JSON_RECORD_DEF(BuilderApprovalActionRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(work_id),
    JSON_F(approval_id),
    JSON_F(plan_digest),
    JSON_F(decision),
    JSON_F(explicit_action),
    JSON_F(ui_action_id));

JSON_RECORD_DEF(BuilderApprovalChallengeRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(work_id),
    JSON_F(approval_id),
    JSON_F(plan_digest));

// Carries the challenge request's four fields plus the challenge and the browser's response.
JSON_RECORD_DEF(BuilderApprovalCompleteRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(work_id),
    JSON_F(approval_id),
    JSON_F(plan_digest),
    JSON_F(challenge),
    JSON_F(browser_response));

}  // namespace customer_access
