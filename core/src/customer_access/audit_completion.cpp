/*
 * Binds the completion record to JSON; its response digest is taken over that text, so changing
 * the field list changes the digest.
 */
#include "customer_access/audit_completion.hpp"


namespace customer_access {

// A member not listed here is refused, not dropped.
JSON_RECORD_DEF(AuditWorkCompletion, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(operation),
    JSON_F(outer_request_id),
    JSON_F(request_digest),
    JSON_F(customer_id),
    JSON_F(installation_id),
    JSON_F(release_manifest_digest),
    JSON_F(principal),
    JSON_F(session_id),
    JSON_F(plan_id),
    JSON_F(work),
    JSON_F(receipt),
    JSON_F(closure),
    JSON_F(canonical_revision),
    JSON_F(response_digest));

}  // namespace customer_access
