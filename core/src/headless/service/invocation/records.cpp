/*
 * Maps the invocation header, its stored record, the session and the plan between C++ and JSON,
 * and refuses members it does not know. local_work.cpp reads the header from a request and writes
 * the plan out to record, digest and answer it, so the member lists here decide what those carry.
 */
#include "headless/service/invocation/records.hpp"


namespace headless::service::invocation {

// delegate and plan_ref must be present as keys even when there is none, so a caller states their
// absence with null and not by omission.
JSON_RECORD_DEF(HeadlessInvocation, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(request_id),
    JSON_F(correlation_id),
    JSON_F(principal),
    JSON_F(delegate, json::key_required),
    JSON_F(origin),
    JSON_F(session),
    JSON_F(operation_id),
    JSON_F(expected_revision),
    JSON_F(authority_ref),
    JSON_F(idempotency_key),
    JSON_F(requested_at),
    JSON_F(plan_ref, json::key_required));

JSON_RECORD_DEF(LocalInvocationRecord, json::Unknown::Refuse,
    JSON_F(key),
    JSON_F(material_digest),
    JSON_F(work_id),
    JSON_F(intent_id),
    JSON_F(request_id),
    JSON_F(correlation_id),
    JSON_F(principal),
    JSON_F(delegate),
    JSON_F(origin),
    JSON_F(session),
    JSON_F(plan_ref),
    JSON_F(operation_id),
    JSON_F(state),
    JSON_F(product_revision));

JSON_RECORD_DEF(LocalReviewPlanBinding, json::Unknown::Refuse,
    JSON_F(staging_receipt_refs),
    JSON_F(runtime_selection),
    JSON_F(user_pack_selection),
    JSON_F(executor_binding),
    JSON_F(response_wait_ms),
    JSON_F(work_id),
    JSON_F(intent_id));

JSON_RECORD_DEF(LocalOperationSession, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(session_id),
    JSON_F(principal),
    JSON_F(delegate),
    JSON_F(origin),
    JSON_F(allowed_operations),
    JSON_F(expires_at),
    JSON_F(revoked),
    JSON_F(authority_ceiling),
    JSON_F(appliance_digest),
    JSON_F(peer_process_id),
    JSON_F(os_identity));

// local_plan_digest hashes this record, so a member added, renamed or dropped changes the digest
// recomputed at execution. source_review is left out when there is none, which keeps it from the
// written form of plans without one.
JSON_RECORD_DEF(LocalWorkPlan, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(plan_id),
    JSON_F(semantic_intent),
    JSON_F(principal),
    JSON_F(delegate),
    JSON_F(session),
    JSON_F(origin),
    JSON_F(operation_id),
    JSON_F(expected_revision),
    JSON_F(appliance_digest),
    JSON_F(expires_at),
    JSON_F(plan_digest),
    JSON_F(authority_granted),
    JSON_F(raw_intent),
    JSON_F(requested_capabilities),
    JSON_F(runtime_id),
    JSON_F(authority_ref),
    JSON_F(predicted_admission),
    JSON_F(scope),
    JSON_F(evidence_requirements),
    JSON_F(rollback),
    JSON_F(source_review, json::defaulted | json::skip_if_none));

}  // namespace headless::service::invocation
