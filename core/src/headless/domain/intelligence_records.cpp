/*
 * Defines the JSON member lists that follow an intelligence asset from its binding, through the
 * runtime composition, to the record of its consumption. All of them skip unknown members, so
 * newer writers can add members without stopping these readers. The nested asset and reference
 * types bring lists of their own.
 */
#include "headless/domain/intelligence_records.hpp"


namespace headless::domain {

JSON_RECORD_DEF(ExecutionIntelligenceAssetRef, json::Unknown::Skip,
    JSON_F(object_type),
    JSON_F(canonical_id),
    JSON_F(revision),
    JSON_F(content_digest),
    JSON_F(source_registry),
    JSON_F(source_registry_revision),
    JSON_F(eligibility),
    JSON_F(context_relation));

JSON_RECORD_DEF(ExecutionIntelligenceBinding, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(intent_type),
    JSON_F(enterprise_scope),
    JSON_F(binding_correlation_id),
    JSON_F(assets));

JSON_RECORD_DEF(RuntimeExecutionIntelligenceAsset, json::Unknown::Skip,
    JSON_F(object_type),
    JSON_F(canonical_id),
    JSON_F(revision),
    JSON_F(effect));

// binding_correlation_id and runtime_request_digest appear here and again in
// ExecutionIntelligenceConsumption, which lets a consumption report be matched to its composition.
JSON_RECORD_DEF(ExecutionIntelligenceRuntimeComposition, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(binding_correlation_id),
    JSON_F(runtime_id),
    JSON_F(runtime_request_digest),
    JSON_F(assets));

JSON_RECORD_DEF(ExecutionIntelligenceConsumption, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(binding_correlation_id),
    JSON_F(runtime_request_digest),
    JSON_F(status),
    JSON_F(consumed_assets));

// Only user_pack_origin and distillation_id are marked json::defaulted, so records without them
// still read, with both left as none. index_ref and repo_intelligence_ref are optional in the
// struct too but carry no such mark.
JSON_RECORD_DEF(ExecutionIntelligenceConsumptionRecord, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(work_id),
    JSON_F(runtime_id),
    JSON_F(runtime_binding_revision),
    JSON_F(execution_plan_digest),
    JSON_F(runtime_request_digest),
    JSON_F(pattern_ref),
    JSON_F(method_ref),
    JSON_F(pack_ref),
    JSON_F(pack_payload_digest),
    JSON_F(capsule_ref),
    JSON_F(index_ref),
    JSON_F(repo_intelligence_ref),
    JSON_F(consumer_classification),
    JSON_F(consumer_event_id),
    JSON_F(consumed_at),
    JSON_F(user_pack_origin, json::defaulted),
    JSON_F(distillation_id, json::defaulted));

}  // namespace headless::domain
