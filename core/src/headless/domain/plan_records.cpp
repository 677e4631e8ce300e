/*
 * Supplies the JSON definition for the execution plan by naming its members to JSON_RECORD_DEF,
 * paired with the JSON_RECORD declaration in the header.
 */
#include "headless/domain/plan_records.hpp"


namespace headless::domain {

// The names follow the member order of the struct, so the two lists can be checked side by side. A
// member added to the struct must be added here too, or this definition does not mention it. Only
// user_pack_binding carries json::defaulted; the other entries are listed plain.
JSON_RECORD_DEF(RuntimeNeutralExecutionPlan, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(work_id),
    JSON_F(binding_correlation_id),
    JSON_F(enterprise_scope),
    JSON_F(pack_id),
    JSON_F(pack_revision),
    JSON_F(pack_payload_digest),
    JSON_F(pattern_ref),
    JSON_F(method_ref),
    JSON_F(capsule_ref),
    JSON_F(runtime_id),
    JSON_F(runtime_binding_id),
    JSON_F(input_refs),
    JSON_F(semantic_polarity),
    JSON_F(semantic_constraints),
    JSON_F(intent_digest),
    JSON_F(instructions),
    JSON_F(capability_requirements),
    JSON_F(output_contract),
    JSON_F(validation_expectations),
    JSON_F(execution_plan_digest),
    JSON_F(user_pack_binding, json::defaulted));

}  // namespace headless::domain
