/*
 * Maps the submit and approval requests to JSON with unknown members refused; ui_action_id may be
 * missing on reading and is left out when there is none.
 */
#include "headless/service/invocation/review_requests.hpp"

namespace headless::service::invocation {

JSON_RECORD_DEF(LocalWorkSubmitRequest, json::Unknown::Refuse,
    JSON_F(invocation));

JSON_RECORD_DEF(LocalApprovalDecisionRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(work_id),
    JSON_F(approval_id),
    JSON_F(plan_digest),
    JSON_F(decision),
    JSON_F(actor_contract),
    JSON_F(explicit_action),
    JSON_F(ui_action_id, json::defaulted | json::skip_if_none));

}  // namespace headless::service::invocation
