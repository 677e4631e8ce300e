/*
 * Lists the JSON members of the five runtime selection records. They are all declared with
 * json::Unknown::Skip, in contrast to the runtime pin. A field added to a struct stays out of its
 * JSON until it is named here too.
 */
#include "headless/runtime_selection/records.hpp"


namespace headless::runtime_selection {

JSON_RECORD_DEF(TypedRuntimeReference, json::Unknown::Skip,
    JSON_F(runtime_definition_id),
    JSON_F(runtime_class),
    JSON_F(provider_id),
    JSON_F(resource_id),
    JSON_F(administrative_boundary),
    JSON_F(location),
    JSON_F(capabilities),
    JSON_F(endpoint_revision),
    JSON_F(freshness));

JSON_RECORD_DEF(RuntimeSelectionConstraint, json::Unknown::Skip,
    JSON_F(mode),
    JSON_F(runtime_class),
    JSON_F(requested_runtime_ref),
    JSON_F(fallback_policy),
    JSON_F(scope),
    JSON_F(requesting_actor),
    JSON_F(work_revision),
    JSON_F(policy_context),
    JSON_F(binding_source),
    JSON_F(required_capabilities));

JSON_RECORD_DEF(RuntimeEligibilityEvaluation, json::Unknown::Skip,
    JSON_F(runtime_ref),
    JSON_F(eligible),
    JSON_F(reason_code),
    JSON_F(deterministic_priority));

// `evaluations` nests RuntimeEligibilityEvaluation, which in turn nests TypedRuntimeReference, so
// a change to either member list also changes the text of a decision.
JSON_RECORD_DEF(RuntimeBindingDecision, json::Unknown::Skip,
    JSON_F(selection_mode),
    JSON_F(runtime_class),
    JSON_F(requested_runtime_ref),
    JSON_F(actual_runtime_ref),
    JSON_F(actual_binding_reference),
    JSON_F(state),
    JSON_F(fallback_used),
    JSON_F(fallback_policy),
    JSON_F(requested_failure_reason),
    JSON_F(reason_code),
    JSON_F(binding_source),
    JSON_F(binding_revision),
    JSON_F(policy_context),
    JSON_F(evaluations),
    JSON_F(decision_digest));

// The constraint is nested whole under `selection`, so its `work_revision` and the `revision` of
// this record are separate members at different levels.
JSON_RECORD_DEF(PersistedWorkSelection, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(selection),
    JSON_F(revision),
    JSON_F(state_digest));

}  // namespace headless::runtime_selection
