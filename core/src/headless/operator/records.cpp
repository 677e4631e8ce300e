/*
 * Binds the operator enums and structs to their JSON form through the macros of json/record.hpp.
 * Each field list follows the member order of its struct in records.hpp, and a new member needs an
 * entry here as well as there. Since records may also come as arrays, which carry no keys, the
 * order of a list is part of the format.
 */
#include "headless/operator/records.hpp"

namespace headless::operator_ {

// Takes the same value list as the enum's declaration in the header, so names and texts cannot
// drift apart.
JSON_ENUM_DEF(CountState, HEADLESS_OPERATOR_COUNT_STATE)
JSON_ENUM_DEF(OperatorReadiness, HEADLESS_OPERATOR_READINESS)
JSON_ENUM_DEF(OperatorServiceState, HEADLESS_OPERATOR_SERVICE_STATE)

JSON_RECORD_DEF(OperatorComponentStatus, json::Unknown::Skip, JSON_F(status), JSON_F(reason_code));
JSON_RECORD_DEF(CountProjection, json::Unknown::Skip, JSON_F(state), JSON_F(value));

// Skipping unknown keys lets a reader built from this list take an answer that has gained a
// member.
JSON_RECORD_DEF(OperatorHealth, json::Unknown::Skip, JSON_F(schema_version), JSON_F(default_operating_posture),
                JSON_F(vuzedudu_role), JSON_F(operating_model_owner), JSON_F(service_state), JSON_F(liveness),
                JSON_F(readiness), JSON_F(authority), JSON_F(ets), JSON_F(tresmill), JSON_F(runtime),
                JSON_F(general_work), JSON_F(product_asset_work), JSON_F(snapshot_revision));

// Differs from OperatorHealth near the front, with interface in second place and no liveness, so
// the two array forms are not interchangeable.
JSON_RECORD_DEF(OperatorStatus, json::Unknown::Skip, JSON_F(schema_version), JSON_F(interface),
                JSON_F(default_operating_posture), JSON_F(vuzedudu_role), JSON_F(operating_model_owner),
                JSON_F(service_state), JSON_F(readiness), JSON_F(authority), JSON_F(ets), JSON_F(tresmill),
                JSON_F(runtime), JSON_F(general_work), JSON_F(product_asset_work), JSON_F(active_work),
                JSON_F(blocked_work), JSON_F(total_work), JSON_F(last_receipt_ref), JSON_F(snapshot_revision));

JSON_RECORD_DEF(OperatorWorkSummary, json::Unknown::Skip, JSON_F(work_id), JSON_F(state), JSON_F(request_summary),
                JSON_F(requested_runtime), JSON_F(actual_runtime), JSON_F(updated_at));

JSON_RECORD_DEF(OperatorWorkList, json::Unknown::Skip, JSON_F(schema_version), JSON_F(items), JSON_F(returned_count),
                JSON_F(total_count), JSON_F(snapshot_revision));

// The longest list and mostly optional texts, where two swapped entries would still compile;
// compare it with the struct after any change.
JSON_RECORD_DEF(OperatorWorkDetail, json::Unknown::Skip, JSON_F(schema_version), JSON_F(work_id),
                JSON_F(customer_binding_id), JSON_F(state), JSON_F(request_summary), JSON_F(authority_state),
                JSON_F(requested_mode), JSON_F(requested_runtime), JSON_F(actual_runtime),
                JSON_F(runtime_binding_state), JSON_F(fallback_used), JSON_F(reason_code), JSON_F(execution_ref),
                JSON_F(execution_state), JSON_F(validation_state), JSON_F(artifact_ref), JSON_F(evidence_ref),
                JSON_F(receipt_ref), JSON_F(closure_ref), JSON_F(product_asset_ref), JSON_F(ets_ref),
                JSON_F(updated_at), JSON_F(snapshot_revision));

JSON_RECORD_DEF(OperatorEtsStatus, json::Unknown::Skip, JSON_F(schema_version), JSON_F(status), JSON_F(reason_code),
                JSON_F(binding_configured), JSON_F(recorded_correlation_count), JSON_F(snapshot_revision));

// Matches OperatorEtsStatus place for place, apart from the name of the count.
JSON_RECORD_DEF(OperatorTresmillStatus, json::Unknown::Skip, JSON_F(schema_version), JSON_F(status),
                JSON_F(reason_code), JSON_F(binding_configured), JSON_F(recorded_asset_count),
                JSON_F(snapshot_revision));

}  // namespace headless::operator_
