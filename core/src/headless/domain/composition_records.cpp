/*
 * Lists, for each composition record, the members that take part in its JSON form. The lists name
 * members of the structs, so a member added to a struct stays out of the JSON until it is listed
 * here as well. The vector members are all marked json::defaulted, while most single values are
 * not. The records nest: a resolution can hold a composition, which holds components and
 * requirements.
 */
#include "headless/domain/composition_records.hpp"


namespace headless::domain {

JSON_RECORD_DEF(EffectiveCompositionComponent, json::Unknown::Skip,
    JSON_F(object_type),
    JSON_F(canonical_id),
    JSON_F(revision),
    JSON_F(content_digest),
    JSON_F(source_registry),
    JSON_F(source_registry_revision),
    JSON_F(runtime_effect),
    JSON_F(state),
    JSON_F(contributed_by_packs, json::defaulted),
    JSON_F(access_authority));

JSON_RECORD_DEF(EffectiveValidationRequirement, json::Unknown::Skip,
    JSON_F(contributed_by_pack),
    JSON_F(result_type),
    JSON_F(validation_profile),
    JSON_F(expectations, json::defaulted));

JSON_RECORD_DEF(EffectiveEvidenceRequirement, json::Unknown::Skip,
    JSON_F(contributed_by_pack),
    JSON_F(contract_schema_id),
    JSON_F(contract_registry_version),
    JSON_F(expectation_ids, json::defaulted),
    JSON_F(secret_material_forbidden));

// The registry revisions, the selection count, the authorization flags and decision_owner are all
// listed without json::defaulted, so a change to that marking changes which composition texts can
// be read.
JSON_RECORD_DEF(EffectiveComposition, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(composition_id),
    JSON_F(composition_digest),
    JSON_F(status),
    JSON_F(workspace_id),
    JSON_F(workspace_revision),
    JSON_F(main_pack),
    JSON_F(effective_packs, json::defaulted),
    JSON_F(pack_roles, json::defaulted),
    JSON_F(components, json::defaulted),
    JSON_F(capability_requirements, json::defaulted),
    JSON_F(validation_requirements, json::defaulted),
    JSON_F(evidence_requirements, json::defaulted),
    JSON_F(unresolved_requirements, json::defaulted),
    JSON_F(execution_intelligence_registry_revision),
    JSON_F(execution_knowledge_catalog_revision),
    JSON_F(executable_pack_registry_revision),
    JSON_F(runtime_registry_version),
    JSON_F(contract_registry_version),
    JSON_F(manual_component_selection_count),
    JSON_F(repository_access_authorized),
    JSON_F(index_access_authorized),
    JSON_F(execution_authorized),
    JSON_F(decision_owner));

// Here workspace_id and workspace_revision are defaulted, though EffectiveComposition lists the
// same two names without it. Being std::optional in the struct is also not the same as being
// defaulted: effective_composition and blocking_reason are both, while requested_domain_id,
// resolved_domain, recommended_pack and bound_pack are optional only.
JSON_RECORD_DEF(PackDomainResolution, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(workspace_id, json::defaulted),
    JSON_F(workspace_revision, json::defaulted),
    JSON_F(selection),
    JSON_F(status),
    JSON_F(requested_domain_id),
    JSON_F(resolved_domain),
    JSON_F(direct_candidates, json::defaulted),
    JSON_F(eligible_direct_packs, json::defaulted),
    JSON_F(recommended_pack),
    JSON_F(applicable_supporting_packs, json::defaulted),
    JSON_F(effective_pack_set, json::defaulted),
    JSON_F(effective_composition, json::defaulted),
    JSON_F(bound_pack),
    JSON_F(bound_pack_set, json::defaulted),
    JSON_F(blocking_reason, json::defaulted),
    JSON_F(registry_id),
    JSON_F(registry_revision),
    JSON_F(decision_owner));

}  // namespace headless::domain
