/*
 * Gives the public projection's enumerations and records their JSON form. The enumerations expand
 * the same lists that declared them in the header, so names and spellings are kept in one place.
 * Every record refuses unlisted keys, which makes each member list below part of the exchange
 * format: a key added by a writer fails in a reader whose list lacks it. Nested records go through
 * their own definitions.
 */
#include "headless/public_projection/records.hpp"

namespace public_projection {

// Both arguments must match the pair given to JSON_ENUM in the header; a new enumerator goes into
// the list macro, with no change here.
JSON_ENUM_DEF(ProjectionRole, PUBLIC_PROJECTION_ROLE)
JSON_ENUM_DEF(ClaimCeilingState, PUBLIC_CLAIM_CEILING_STATE)
JSON_ENUM_DEF(DistributionProfile, PUBLIC_DISTRIBUTION_PROFILE)
JSON_ENUM_DEF(ExternalAuthorityState, PUBLIC_EXTERNAL_AUTHORITY_STATE)
JSON_ENUM_DEF(PublicCandidateFreshness, PUBLIC_CANDIDATE_FRESHNESS)
JSON_ENUM_DEF(ExecutionKnowledgeProjectionRole, PUBLIC_EXECUTION_KNOWLEDGE_ROLE)
JSON_ENUM_DEF(BlockerScope, PUBLIC_BLOCKER_SCOPE)
JSON_ENUM_DEF(PublicRuntimeClass, PUBLIC_RUNTIME_CLASS)
JSON_ENUM_DEF(PublicDistributionClass, PUBLIC_DISTRIBUTION_CLASS)
JSON_ENUM_DEF(PublicRuntimeAvailability, PUBLIC_RUNTIME_AVAILABILITY)
JSON_ENUM_DEF(PublicRuntimeSelectionMode, PUBLIC_RUNTIME_SELECTION_MODE)
JSON_ENUM_DEF(PublicCandidateAvailability, PUBLIC_CANDIDATE_AVAILABILITY)

JSON_RECORD_DEF(ProductProjection, json::Unknown::Refuse,
    JSON_F(name),
    JSON_F(authority_label),
    JSON_F(projection_role));

JSON_RECORD_DEF(PublicRuntimeReference, json::Unknown::Refuse,
    JSON_F(runtime_definition_id),
    JSON_F(runtime_class),
    JSON_F(provider_id),
    JSON_F(resource_id),
    JSON_F(administrative_boundary),
    JSON_F(location),
    JSON_F(capabilities),
    JSON_F(endpoint_revision),
    JSON_F(freshness));

// This definition covers form alone; which modes and references may be combined is checked later,
// in resolve_public_runtime_selection_request.
JSON_RECORD_DEF(PublicRuntimeSelectionRequest, json::Unknown::Refuse,
    JSON_F(mode),
    JSON_F(requested_runtime_ref),
    JSON_F(requesting_actor),
    JSON_F(work_revision),
    JSON_F(required_capabilities));

JSON_RECORD_DEF(PublicRuntimeCandidateProjection, json::Unknown::Refuse,
    JSON_F(selection_reference),
    JSON_F(display_name),
    JSON_F(runtime_ref),
    JSON_F(availability));

JSON_RECORD_DEF(RuntimeProjection, json::Unknown::Refuse,
    JSON_F(selection_mode),
    JSON_F(requested_runtime),
    JSON_F(actual_runtime),
    JSON_F(binding_revision),
    JSON_F(binding_digest),
    JSON_F(availability),
    JSON_F(error_code),
    JSON_F(candidates));

JSON_RECORD_DEF(ExecutionKnowledgeProjection, json::Unknown::Refuse,
    JSON_F(catalog_count),
    JSON_F(pattern_count),
    JSON_F(method_count),
    JSON_F(capsule_count),
    JSON_F(projection_role));

JSON_RECORD_DEF(PackProjection, json::Unknown::Refuse,
    JSON_F(selectable),
    JSON_F(executable),
    JSON_F(unavailable));

// The key "class" is a reserved word in C++ and cannot name the member, so JSON_FK gives the key
// apart from the member name.
JSON_RECORD_DEF(DistributionProjection, json::Unknown::Refuse,
    JSON_F(profile),
    JSON_FK(distribution_class, "class"),
    JSON_F(rights_manifest),
    JSON_F(notice_manifest));

JSON_RECORD_DEF(ClaimCeilingProjection, json::Unknown::Refuse,
    JSON_F(state),
    JSON_F(human_final_authority),
    JSON_F(production_proof),
    JSON_F(final_receipt));

JSON_RECORD_DEF(BlockerProjection, json::Unknown::Refuse,
    JSON_F(code),
    JSON_F(scope),
    JSON_F(recoverable));

JSON_RECORD_DEF(PublicProjection, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(projection_revision),
    JSON_F(product),
    JSON_F(runtime),
    JSON_F(execution_knowledge),
    JSON_F(packs),
    JSON_F(distribution),
    JSON_F(claim_ceiling),
    JSON_F(blockers));

}  // namespace public_projection
