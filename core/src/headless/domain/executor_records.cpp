/*
 * Lists, for each of the four executor records, the struct members that make up its JSON form. All
 * four use json::Unknown::Skip, so input members that are not listed here are passed over instead
 * of failing the read. A member added to one of the structs needs an entry here to take part.
 */
#include "headless/domain/executor_records.hpp"


namespace headless::domain {

JSON_RECORD_DEF(ExecutorBinding, json::Unknown::Skip,
    JSON_F(executor_id),
    JSON_F(executor_type),
    JSON_F(provider_id),
    JSON_F(connection_id),
    JSON_F(project_id),
    JSON_F(location),
    JSON_F(model_id),
    JSON_F(credential_reference),
    JSON_F(capability_id),
    JSON_F(input_digest),
    JSON_F(policy_digest),
    JSON_F(authority_id),
    JSON_F(acceptance_authority),
    JSON_F(authorized_provider_calls),
    JSON_F(timeout_ms),
    JSON_F(retry_limit),
    JSON_F(cancellation_policy),
    JSON_F(claim_boundary));

// provider_call_performed is the one entry marked json::defaulted: input without it reads as
// false, the member's own default.
JSON_RECORD_DEF(ExecutorCallLedger, json::Unknown::Skip,
    JSON_F(call_state),
    JSON_F(call_id),
    JSON_F(authorized_calls),
    JSON_F(reserved_calls),
    JSON_F(settled_calls),
    JSON_F(provider_call_performed, json::defaulted),
    JSON_F(provider_request_reference),
    JSON_F(response_body_digest),
    JSON_F(latency_ms),
    JSON_F(failure_code),
    JSON_F(started_at),
    JSON_F(settled_at));

JSON_RECORD_DEF(ExecutorReviewRecord, json::Unknown::Skip,
    JSON_F(decision),
    JSON_F(reviewer_identity),
    JSON_F(reviewed_at),
    JSON_F(human_final_acceptance_claimed));

// Absent authority_reference reads as empty text, so after a read the two cases look the same.
JSON_RECORD_DEF(HumanAcceptanceRecord, json::Unknown::Skip,
    JSON_F(acceptance_id),
    JSON_F(decision),
    JSON_F(authority_identity),
    JSON_F(authority_reference, json::defaulted),
    JSON_F(reason),
    JSON_F(accepted_result_digest),
    JSON_F(recorded_at));

}  // namespace headless::domain
