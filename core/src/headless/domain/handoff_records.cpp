/*
 * Defines the JSON member lists for the outgoing hand-off envelope, the parts nested in it, and
 * the flat envelope that comes back. Since each list is strict, a sender that adds a member breaks
 * readers still holding the older list, so both ends must change together. No entry is marked
 * json::defaulted, so no member is declared as one that may be missing.
 */
#include "headless/domain/handoff_records.hpp"


namespace headless::domain {

JSON_RECORD_DEF(AgentHandoffIntentReference, json::Unknown::Refuse,
    JSON_F(intent_id),
    JSON_F(intent_schema_version),
    JSON_F(input_digest));

JSON_RECORD_DEF(AgentHandoffAuthorityReference, json::Unknown::Refuse,
    JSON_F(canonical_owner),
    JSON_F(authority_decision_id),
    JSON_F(policy_decision_id),
    JSON_F(approval_id));

JSON_RECORD_DEF(AgentHandoffScope, json::Unknown::Refuse,
    JSON_F(summary),
    JSON_F(scope_digest));

// The two flags are listed without json::defaulted, so their in-memory default of false is not
// offered as a substitute for a missing value.
JSON_RECORD_DEF(AgentHandoffExecutionConstraint, json::Unknown::Refuse,
    JSON_F(admission_id),
    JSON_F(runtime_binding_id),
    JSON_F(execution_id),
    JSON_F(correlation_id),
    JSON_F(direct_execution_allowed),
    JSON_F(human_transfer_required));

JSON_RECORD_DEF(AgentHandoffRuntimeReference, json::Unknown::Refuse,
    JSON_F(runtime_definition_id),
    JSON_F(runtime_type),
    JSON_F(provider_id),
    JSON_F(binding_id),
    JSON_F(adapter_id),
    JSON_F(adapter_version));

JSON_RECORD_DEF(AgentHandoffEvidenceRequirement, json::Unknown::Refuse,
    JSON_F(validation_required),
    JSON_F(evidence_required),
    JSON_F(evidence_owner),
    JSON_F(receipt_owner),
    JSON_F(canonical_promotion_allowed));

JSON_RECORD_DEF(AgentHandoffExpectedOutput, json::Unknown::Refuse,
    JSON_F(artifact_type),
    JSON_F(return_contract_id));

// Six of the members are records with lists of their own above, so strictness holds at each level:
// a stray member inside scope is refused just as one beside it is.
JSON_RECORD_DEF(AgentHandoffEnvelope, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(work_id),
    JSON_F(intent_reference),
    JSON_F(scope),
    JSON_F(execution_constraint),
    JSON_F(runtime_reference),
    JSON_F(authority_reference),
    JSON_F(allowed_action),
    JSON_F(expected_output),
    JSON_F(evidence_requirement),
    JSON_F(packet_digest));

// The optional members carry no json::skip_if_none, so the writer is not told to leave them out
// when they hold none. The contents of provider_metadata and usage_metadata are free JSON and are
// not matched against any list here.
JSON_RECORD_DEF(AgentHandoffReturnEnvelope, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(packet_digest),
    JSON_F(work_id),
    JSON_F(intent_id),
    JSON_F(execution_id),
    JSON_F(runtime_definition_id),
    JSON_F(runtime_binding_id),
    JSON_F(binding_id),
    JSON_F(correlation_id),
    JSON_F(status),
    JSON_F(artifact_reference),
    JSON_F(artifact_type),
    JSON_F(result_text),
    JSON_F(result_digest),
    JSON_F(provider_request_reference),
    JSON_F(provider_metadata),
    JSON_F(usage_metadata),
    JSON_F(latency_ms),
    JSON_F(error_code),
    JSON_F(completed_at),
    JSON_F(credential_values_recorded),
    JSON_F(return_digest));

}  // namespace headless::domain
