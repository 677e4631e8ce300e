/*
 * Maps the settings object records to JSON, member by member, and builds the metadata stamped on
 * objects of the Vertex successor binding. Eleven records share one flattened metadata entry, so a
 * record's id, status and timestamps sit beside its own members instead of in a nested object. The
 * registry comes last and nests the record lists. A member added to a struct in the header has to
 * be named here as well, or its JSON form will not carry it.
 */
#include <utility>

#include "ai_settings/objects.hpp"

namespace ai_settings {

// Shared by the eleven records below so that they all flatten their metadata in the same way. It
// is undefined again before the registry, which has no metadata member for it to name.
#define META JSON_F(metadata, json::flatten)

JSON_RECORD_DEF(InferenceEngineRecord, json::Unknown::Skip, META, JSON_F(engine_type), JSON_F(endpoint_reference),
                JSON_F(health_state));

JSON_RECORD_DEF(AIConnectionRecord, json::Unknown::Skip, META, JSON_F(connection_type), JSON_F(target_identity_id),
                JSON_F(endpoint_reference), JSON_F(authorization_state), JSON_F(readiness_state));

JSON_RECORD_DEF(RuntimeRouteRecord, json::Unknown::Skip, META, JSON_F(connection_id), JSON_F(route_type),
                JSON_F(execution_state));

JSON_RECORD_DEF(CapabilityRecord, json::Unknown::Skip, META, JSON_F(target_identity_id), JSON_F(capability_type),
                JSON_F(proof_state), JSON_F(evidence_refs));

JSON_RECORD_DEF(UsagePolicyRecord, json::Unknown::Skip, META, JSON_F(target_identity_id), JSON_F(connection_id),
                JSON_F(capability_id), JSON_F(workspace_id), JSON_F(decision), JSON_F(decision_reason),
                JSON_F(policy_version));

JSON_RECORD_DEF(ValidationRecord, json::Unknown::Skip, META, JSON_F(validator_id), JSON_F(validator_version),
                JSON_F(target_object_id), JSON_F(input_digest), JSON_F(result), JSON_F(reason),
                JSON_F(evidence_refs));

JSON_RECORD_DEF(DiscoveryObservation, json::Unknown::Skip, META, JSON_F(candidate_type), JSON_F(discovery_source),
                JSON_F(path_or_endpoint_reference), JSON_F(version), JSON_F(confidence),
                JSON_F(existing_registration_match), JSON_F(suggested_action));

JSON_RECORD_DEF(BindingRecord, json::Unknown::Skip, META, JSON_F(ai_identity_id), JSON_F(model_id),
                JSON_F(inference_engine_id), JSON_F(connection_id), JSON_F(runtime_route_id), JSON_F(capability_ids),
                JSON_F(usage_policy_id), JSON_F(validation_record_id), JSON_F(workspace_id));

JSON_RECORD_DEF(AuthorizationObservation, json::Unknown::Skip, META, JSON_F(target_identity_id),
                JSON_F(authorization_state), JSON_F(reason));

JSON_RECORD_DEF(ReadinessObservation, json::Unknown::Skip, META, JSON_F(target_identity_id),
                JSON_F(readiness_state), JSON_F(reason));

JSON_RECORD_DEF(ExecutionProofRecord, json::Unknown::Skip, META, JSON_F(target_identity_id), JSON_F(connection_id),
                JSON_F(execution_state), JSON_F(result_digest), JSON_F(evidence_refs));

#undef META

JSON_RECORD_DEF(AiSettingsObjectRegistry, json::Unknown::Skip, JSON_F(identities), JSON_F(models),
                JSON_F(inference_engines), JSON_F(connections), JSON_F(runtime_routes), JSON_F(capabilities),
                JSON_F(usage_policies), JSON_F(validations), JSON_F(discovery_observations), JSON_F(bindings),
                JSON_F(authorization_observations), JSON_F(readiness_observations), JSON_F(execution_proofs));

// The id, name and type are taken by value and moved into the result, so a caller may hand over
// temporaries without a second copy. The time is a reference because it is copied three times:
// created, updated and last observed all start out equal.
ObjectMetadata successor_binding_metadata(std::string id, std::string display_name, std::string canonical_type,
                                          const std::string& time) {
    // Members not assigned below keep whatever ObjectMetadata gives them by default.
    ObjectMetadata m;
    m.id = std::move(id);
    m.schema_version = "1.0.0";
    m.created_at = time;
    m.updated_at = time;
    m.source = "VANDR_ENGINE_RUST_VERTEX_SUCCESSOR_BINDING";
    m.status = "REGISTERED";
    m.display_name = std::move(display_name);
    m.canonical_type = std::move(canonical_type);
    m.enabled = true;
    m.provenance = "QX_WORK_ORDER_BOUND_NATIVE_SETTINGS_MUTATION";
    m.last_observed_at = time;
    m.validation_state = "VALIDATED";
    return m;
}

}  // namespace ai_settings
