/*
 * Gives AgentRuntimePin and its two enums their JSON definitions. The record refuses unknown
 * members, whereas the runtime selection records skip them, so a new member has to be listed here
 * before documents may carry it.
 */
#include "headless/runtime_pin/agent_runtime_pin.hpp"


namespace headless::runtime_pin {

JSON_ENUM_DEF(RuntimePinBindingState, HEADLESS_RUNTIME_PIN_RUNTIME_PIN_BINDING_STATE_VARIANTS)
JSON_ENUM_DEF(RuntimePinAuthorityScope, HEADLESS_RUNTIME_PIN_RUNTIME_PIN_AUTHORITY_SCOPE_VARIANTS)
JSON_RECORD_DEF(AgentRuntimePin, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(agent_id),
    JSON_F(runtime_id),
    JSON_F(runtime_display_name),
    JSON_F(provider),
    JSON_F(capability),
    JSON_F(revision),
    JSON_F(binding_state),
    JSON_F(authority_scope, json::defaulted),
    JSON_F(policy_reference),
    JSON_F(approved_by),
    JSON_F(approval_evidence_reference, json::defaulted),
    JSON_F(created_at),
    JSON_F(updated_at),
    JSON_F(binding_digest));

}  // namespace headless::runtime_pin
