/*
 * Binds the enums and records declared in records.hpp to their JSON form and holds two small
 * helpers for digest text. An enum definition takes the same list macro that declared the enum, so
 * the enumerators and their JSON names come from one place. Each record definition names its
 * fields in the order in which the struct declares them, and a nested record relies on the binding
 * of its own type. Renaming a struct member therefore means changing its entry here and, where
 * JSON_F takes the key from the member, the JSON key too. The helpers share no state: one tests
 * the form of a digest, the other turns a digest into an identifier.
 */
#include <string_view>

#include "vede/model/records.hpp"

namespace vede::model {

// A new enumerator is one more entry in the list macro in records.hpp; the line here then needs no
// change.
JSON_ENUM_DEF(Platform, VEDE_PLATFORM)
JSON_ENUM_DEF(SourceKind, VEDE_SOURCE_KIND)
JSON_ENUM_DEF(DataClassification, VEDE_DATA_CLASSIFICATION)
JSON_ENUM_DEF(ProjectionProfile, VEDE_PROJECTION_PROFILE)
JSON_ENUM_DEF(AuthorityOwnerType, VEDE_AUTHORITY_OWNER_TYPE)
JSON_ENUM_DEF(FactKind, VEDE_FACT_KIND)
JSON_ENUM_DEF(ReconciliationState, VEDE_RECONCILIATION_STATE)
JSON_ENUM_DEF(ConflictResolutionState, VEDE_CONFLICT_RESOLUTION_STATE)
JSON_ENUM_DEF(ProjectionType, VEDE_PROJECTION_TYPE)
JSON_ENUM_DEF(ProjectionLayer, VEDE_PROJECTION_LAYER)
JSON_ENUM_DEF(DeltaClassification, VEDE_DELTA_CLASSIFICATION)
JSON_ENUM_DEF(ComparisonState, VEDE_COMPARISON_STATE)

JSON_RECORD_DEF(EntityIdentity, json::Unknown::Refuse,
    JSON_F(entity_type),
    JSON_F(canonical_id),
    JSON_FK(namespace_, "namespace"),
    JSON_F(scope),
    JSON_F(platform));

// The names are matched by position to the alternatives of FactValue's variant, from ENTITY for
// EntityIdentity at index 0 to REDACTED for std::monostate at index 5. Reordering one list without
// the other would pair a name with the wrong payload type. The number 7, for example, has the kind
// NUMBER under "kind" and 7 under "value".
JSON_TAGGED_DEF(FactValue, value, json::Tagging::Adjacent, "kind", "value", JSON_VARIANT("ENTITY", "Entity"),
                JSON_VARIANT("TEXT", "Text"), JSON_VARIANT("BOOLEAN", "Boolean"), JSON_VARIANT("NUMBER", "Number"),
                JSON_VARIANT("STRING_SET", "StringSet"), JSON_VARIANT("REDACTED", "Redacted"));

JSON_RECORD_DEF(TimeRange, json::Unknown::Refuse,
    JSON_F(start),
    JSON_F(end));

// Apart from product, the members are std::optional in the struct, so a scope may lack the other
// seven.
JSON_RECORD_DEF(ProjectionScope, json::Unknown::Refuse,
    JSON_F(repository),
    JSON_F(product),
    JSON_F(workspace),
    JSON_F(platform),
    JSON_F(application),
    JSON_F(runtime),
    JSON_F(revision),
    JSON_F(time_range));

// ObservedFact flattens an observation into itself, so a key added or renamed here changes that
// record's JSON as well.
JSON_RECORD_DEF(ObservationInput, json::Unknown::Refuse,
    JSON_F(fact_kind),
    JSON_F(subject),
    JSON_F(predicate),
    JSON_F(object),
    JSON_F(source_kind),
    JSON_F(source_ref),
    JSON_F(platform),
    JSON_F(scope),
    JSON_F(observed_at),
    JSON_F(provenance_ref),
    JSON_F(evidence_ref),
    JSON_F(revision_context),
    JSON_F(classification));

JSON_RECORD_DEF(ProvenanceRecord, json::Unknown::Refuse,
    JSON_F(provenance_id),
    JSON_F(source_type),
    JSON_F(source_id),
    JSON_F(source_revision),
    JSON_F(source_location),
    JSON_F(collection_method),
    JSON_F(collected_at),
    JSON_F(platform),
    JSON_F(normalization_version),
    JSON_F(classification));

JSON_RECORD_DEF(VedeEvidenceReference, json::Unknown::Refuse,
    JSON_F(evidence_ref_id),
    JSON_F(evidence_owner),
    JSON_F(artifact_ref),
    JSON_F(digest),
    JSON_F(revision),
    JSON_F(timestamp),
    JSON_F(semantic_role),
    JSON_F(classification));

// The JSON form of owner comes with its type from authority/owner.hpp and is not decided here.
JSON_RECORD_DEF(VedeAuthorityReference, json::Unknown::Refuse,
    JSON_F(authority_ref),
    JSON_F(owner_type),
    JSON_F(owner),
    JSON_F(authority_domain),
    JSON_F(authority_source_ref),
    JSON_F(revision),
    JSON_F(scope),
    JSON_F(effective_state),
    JSON_F(current_effective_value),
    JSON_F(classification));

JSON_RECORD_DEF(VedeRunRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(engine_version),
    JSON_F(generated_at),
    JSON_F(source_revision_set),
    JSON_F(scope),
    JSON_F(projection_profile),
    JSON_F(observations),
    JSON_F(provenance),
    JSON_F(evidence_references),
    JSON_F(authority_references));

// The artifacts nest this record under their header key, so a change here reaches each record
// below that lists header.
JSON_RECORD_DEF(ArtifactHeader, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(engine_version),
    JSON_F(source_revision_set),
    JSON_F(generated_at),
    JSON_F(projection_profile));

// json::flatten puts the observation's keys beside fact_id in one object. No field of
// ObservationInput may therefore be called fact_id, or the two would collide.
JSON_RECORD_DEF(ObservedFact, json::Unknown::Refuse,
    JSON_F(fact_id),
    JSON_F(observation, json::flatten));

JSON_RECORD_DEF(CandidateFact, json::Unknown::Refuse,
    JSON_F(candidate_id),
    JSON_F(normalized_subject),
    JSON_F(normalized_predicate),
    JSON_F(normalized_object),
    JSON_F(source_fact_ids),
    JSON_F(provenance_refs),
    JSON_F(evidence_refs),
    JSON_F(platforms),
    JSON_F(scope),
    JSON_F(revision_context),
    JSON_F(observed_at),
    JSON_F(classification));

JSON_RECORD_DEF(ReconciledFact, json::Unknown::Refuse,
    JSON_F(reconciled_id),
    JSON_F(canonical_subject),
    JSON_F(canonical_predicate),
    JSON_F(canonical_value),
    JSON_F(supporting_facts),
    JSON_F(conflicting_facts),
    JSON_F(reconciliation_method),
    JSON_F(reconciliation_version),
    JSON_F(evidence_refs),
    JSON_F(provenance_refs),
    JSON_F(state),
    JSON_F(classification));

JSON_RECORD_DEF(ConflictRecord, json::Unknown::Refuse,
    JSON_F(conflict_id),
    JSON_F(subject),
    JSON_F(predicate),
    JSON_F(candidate_values),
    JSON_F(source_refs),
    JSON_F(evidence_refs),
    JSON_F(authority_context),
    JSON_F(resolution_state));

JSON_RECORD_DEF(ArchitectureRelation, json::Unknown::Refuse,
    JSON_F(relation_id),
    JSON_F(source),
    JSON_F(relation),
    JSON_F(target),
    JSON_F(layer),
    JSON_F(provenance_refs),
    JSON_F(evidence_refs),
    JSON_F(platform));

// Four members of VedeArtifacts have this type, so a key changed for one graph projection changes
// for the architecture, dependency, runtime and historical ones together.
JSON_RECORD_DEF(GraphProjectionArtifact, json::Unknown::Refuse,
    JSON_F(header),
    JSON_F(projection_type),
    JSON_F(layers),
    JSON_F(entities),
    JSON_F(relations),
    JSON_F(fact_ids),
    JSON_F(redacted_fact_ids),
    JSON_F(semantic_digest));

JSON_RECORD_DEF(AuthorityProjectionRecord, json::Unknown::Refuse,
    JSON_F(authority_projection_id),
    JSON_F(reconciled_fact_id),
    JSON_F(authority_ref),
    JSON_F(authority_owner),
    JSON_F(authority_source_ref),
    JSON_F(authority_revision),
    JSON_F(current_effective_value),
    JSON_F(reconciled_value),
    JSON_F(comparison_state));

JSON_RECORD_DEF(AuthorityProjectionArtifact, json::Unknown::Refuse,
    JSON_F(header),
    JSON_F(authority_references),
    JSON_F(comparisons),
    JSON_F(semantic_digest));

JSON_RECORD_DEF(EvidenceProjectionRecord, json::Unknown::Refuse,
    JSON_F(fact_id),
    JSON_F(evidence_ref_id),
    JSON_F(revision),
    JSON_F(observed_at),
    JSON_F(source_ref));

JSON_RECORD_DEF(EvidenceProjectionArtifact, json::Unknown::Refuse,
    JSON_F(header),
    JSON_F(evidence_references),
    JSON_F(bindings),
    JSON_F(redacted_evidence_ref_ids),
    JSON_F(semantic_digest));

JSON_RECORD_DEF(DriftRecord, json::Unknown::Refuse,
    JSON_F(drift_id),
    JSON_F(reconciled_fact_id),
    JSON_F(authority_projection_id),
    JSON_F(classification),
    JSON_F(comparison_state));

JSON_RECORD_DEF(DriftProjectionArtifact, json::Unknown::Refuse,
    JSON_F(header),
    JSON_F(records),
    JSON_F(semantic_digest));

JSON_RECORD_DEF(FactSetArtifact, json::Unknown::Refuse,
    JSON_F(header),
    JSON_F(observed_facts),
    JSON_F(candidate_facts),
    JSON_F(reconciled_facts),
    JSON_F(semantic_digest));

JSON_RECORD_DEF(ProvenanceSetArtifact, json::Unknown::Refuse,
    JSON_F(header),
    JSON_F(provenance),
    JSON_F(semantic_digest));

JSON_RECORD_DEF(ReconciliationReport, json::Unknown::Refuse,
    JSON_F(header),
    JSON_F(reconciled_facts),
    JSON_F(conflicts),
    JSON_F(state_counts),
    JSON_F(semantic_digest));

JSON_RECORD_DEF(VedeArtifacts, json::Unknown::Refuse,
    JSON_F(fact_set),
    JSON_F(provenance_set),
    JSON_F(architecture_projection),
    JSON_F(dependency_projection),
    JSON_F(runtime_projection),
    JSON_F(authority_projection),
    JSON_F(evidence_projection),
    JSON_F(drift_projection),
    JSON_F(historical_projection),
    JSON_F(reconciliation_report));

JSON_RECORD_DEF(ArtifactManifestEntry, json::Unknown::Refuse,
    JSON_F(file),
    JSON_F(semantic_role),
    JSON_F(sha256),
    JSON_F(size));

// The manifest has no nested header: it spells out three of the header's fields itself and leaves
// out generated_at and projection_profile.
JSON_RECORD_DEF(ArtifactManifest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(engine_version),
    JSON_F(source_revision_set),
    JSON_F(entries),
    JSON_F(manifest_digest));

bool is_sha256_digest(std::string_view text) {
    // 71 is the 7 bytes of "sha256:" plus 64 digits. A bare run of 64 digits fails here, and so
    // does an upper-case "SHA256:".
    if (text.size() != 71 || !text.starts_with("sha256:")) return false;
    // The length test above guarantees that position 7 exists and that exactly 64 characters are
    // left to look at.
    for (char c : text.substr(7))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Puts the kind prefix in the place of the algorithm name: the prefix "fact:" and the digest
// "sha256:ab12" give "fact:ab12". Text without "sha256:" in front is appended unchanged. Length
// and digits are not checked here; a caller that needs them checked uses is_sha256_digest first.
std::string identifier(std::string_view prefix, const std::string& digest) {
    // A view into digest, which outlives it; the return statement copies the rest into a new
    // string. The loop also takes off a repeated prefix, so "sha256:sha256:ab12" leaves "ab12".
    std::string_view rest = digest;
    while (rest.starts_with("sha256:")) rest.remove_prefix(7);
    return std::string(prefix) + std::string(rest);
}

}  // namespace vede::model
