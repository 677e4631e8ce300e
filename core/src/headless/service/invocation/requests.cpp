/*
 * Binds the plan, session, execute and query requests to JSON and refuses members it does not
 * know.
 */
#include "headless/service/invocation/requests.hpp"

namespace headless::service::invocation {

// The three selections after the capabilities may be absent and are left out when empty.
// local_request_digest relies on that: it writes this record out and puts null in the place of
// each one missing.
JSON_RECORD_DEF(LocalPlanRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(raw_intent),
    JSON_F(requested_capabilities),
    JSON_F(staging_receipt_refs, json::defaulted | json::skip_if_empty),
    JSON_F(runtime_selection, json::defaulted | json::skip_if_none),
    JSON_F(user_pack_selection, json::defaulted | json::skip_if_none));

JSON_RECORD_DEF(LocalSessionRequest, json::Unknown::Refuse,
    JSON_F(origin),
    JSON_F(allowed_operations),
    JSON_F(delegation_mode),
    JSON_F(lifetime_seconds));

JSON_RECORD_DEF(LocalWorkExecuteRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(work_id),
    JSON_F(execution_id),
    JSON_F(plan_digest),
    JSON_F(response_wait_ms));

JSON_RECORD_DEF(LocalWorkQuery, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(work_id),
    JSON_F(report_revision),
    JSON_F(bundle_id, json::skip_if_none));

}  // namespace headless::service::invocation
