/*
 * Binds the records declared in the header to their JSON form and reads whole documents into them.
 * Each record has one list that names its struct's fields in declaration order, and the records
 * nest: a snapshot holds the manifest, nodes, edges and findings, and an edge holds its interface
 * and provenance. The public readers all go through read_whole, which parses the text and turns a
 * parse error into a model error. They only parse; the validate methods are separate calls that
 * the caller has to make.
 */
#include <expected>
#include <string_view>
#include <utility>

#include "vede/r1/records.hpp"

namespace vede::r1 {

// Expands the same X-lists that declare the enums in the header, so a new state or scope is added
// there and not here.
JSON_ENUM_DEF(ReconciliationState, VEDE_R1_RECONCILIATION_STATE)
JSON_ENUM_DEF(ReconciliationScope, VEDE_R1_RECONCILIATION_SCOPE)

JSON_RECORD_DEF(SourceProvenance, json::Unknown::Refuse,
    JSON_F(repository),
    JSON_F(revision),
    JSON_F(tree),
    JSON_F(file),
    JSON_F(symbol),
    JSON_F(start_line),
    JSON_F(end_line),
    JSON_F(discovery_method),
    JSON_F(blob));

JSON_RECORD_DEF(RuntimeObservation, json::Unknown::Refuse,
    JSON_F(id),
    JSON_F(revision),
    JSON_F(evidence_ref));

JSON_RECORD_DEF(RepositoryInput, json::Unknown::Refuse,
    JSON_F(revision),
    JSON_F(root),
    JSON_F(source_roots),
    JSON_F(excluded),
    JSON_F(crate_name),
    JSON_F(observed_owner));

JSON_RECORD_DEF(ExpectedRule, json::Unknown::Refuse,
    JSON_F(comparison_scope),
    JSON_F(id),
    JSON_F(repository),
    JSON_F(path_prefix),
    JSON_F(expected_owner),
    JSON_F(allowed_target_owners),
    JSON_F(declared_interfaces),
    JSON_F(forbidden_interfaces),
    JSON_F(trust_forbidden_interfaces),
    JSON_F(reference));

JSON_RECORD_DEF(InputManifest, json::Unknown::Refuse,
    JSON_F(generated_at),
    JSON_F(ruleset_version),
    JSON_F(discovery_adapter_version),
    JSON_F(repositories),
    JSON_F(expected),
    JSON_F(max_file_bytes),
    JSON_F(runtime_observations));

JSON_RECORD_DEF(NodeFact, json::Unknown::Refuse,
    JSON_F(id),
    JSON_F(kind),
    JSON_F(owner),
    JSON_F(canonical_path),
    JSON_F(parent),
    JSON_F(repository),
    JSON_F(revision));

JSON_RECORD_DEF(InterfaceFact, json::Unknown::Refuse,
    JSON_F(id),
    JSON_F(symbol),
    JSON_F(owner),
    JSON_F(kind),
    JSON_F(signature),
    JSON_F(transport),
    JSON_F(protocol));

// Discovered facts and the results of reconciliation travel in one record, so an edge read back
// brings its earlier states and findings with it.
JSON_RECORD_DEF(EdgeFact, json::Unknown::Refuse,
    JSON_F(id),
    JSON_F(from),
    JSON_F(to),
    JSON_F(relationship),
    JSON_F(interface),
    JSON_F(provenance),
    JSON_F(materiality_reason),
    JSON_F(actual_kind),
    JSON_F(verified),
    JSON_F(observed_owner),
    JSON_F(expected_ref),
    JSON_F(expected_scope),
    JSON_F(owner_reconciliation),
    JSON_F(authority_reconciliation),
    JSON_F(runtime_ref),
    JSON_F(evidence_revision),
    JSON_F(reconciliation_state),
    JSON_F(findings));

JSON_RECORD_DEF(FindingReference, json::Unknown::Refuse,
    JSON_F(id),
    JSON_F(edge_id),
    JSON_F(classification),
    JSON_F(expected),
    JSON_F(actual),
    JSON_F(owner),
    JSON_F(contract_ref),
    JSON_F(source_refs),
    JSON_F(release_relevance));

// The id is stored beside the content it stands for, and reading does not recompute it;
// validate_structure is what checks the two against each other.
JSON_RECORD_DEF(ArchitectureSnapshot, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(snapshot_id),
    JSON_F(created_at),
    JSON_F(vede_version),
    JSON_F(ruleset_version),
    JSON_F(projection_version),
    JSON_F(revision_set),
    JSON_F(input_manifest),
    JSON_F(nodes),
    JSON_F(edges),
    JSON_F(findings),
    JSON_F(limitations));

JSON_RECORD_DEF(Projection, json::Unknown::Refuse,
    JSON_F(kind),
    JSON_F(snapshot_id),
    JSON_F(nodes),
    JSON_F(edges),
    JSON_F(findings));

JSON_RECORD_DEF(BaselineArtifact, json::Unknown::Refuse,
    JSON_F(file),
    JSON_F(sha256));

JSON_RECORD_DEF(ArchitectureBaseline, json::Unknown::Refuse,
    JSON_F(schema),
    JSON_F(baseline_id),
    JSON_F(predecessor),
    JSON_F(source_revision_set),
    JSON_F(artifacts),
    JSON_F(created_at));

namespace {

// T is named by each caller, since it appears only in the return type and cannot be deduced from
// the text.
template <class T>
model::VedeResult<T> read_whole(std::string_view text) {
    auto r = json::from_bytes<T>(text);
    // Whatever the parser objected to becomes a projection failure carrying its message, so
    // callers of all the readers handle one error type.
    if (!r) return std::unexpected(model::projection_failure(r.error().to_string()));
    // `*r` is no local variable's name, so a plain return would copy it; the move spares copying a
    // whole snapshot's maps.
    return std::move(*r);
}

}  // namespace

model::VedeResult<InputManifest> read_input_manifest(std::string_view t) { return read_whole<InputManifest>(t); }
model::VedeResult<ArchitectureSnapshot> read_snapshot(std::string_view t) { return read_whole<ArchitectureSnapshot>(t); }
model::VedeResult<Projection> read_projection(std::string_view t) { return read_whole<Projection>(t); }
// The document is itself a list of findings, with no record around it.
model::VedeResult<std::vector<FindingReference>> read_findings(std::string_view t) {
    return read_whole<std::vector<FindingReference>>(t);
}
model::VedeResult<ArchitectureBaseline> read_baseline(std::string_view t) { return read_whole<ArchitectureBaseline>(t); }

namespace viewer {

JSON_RECORD_DEF(NavigationTarget, json::Unknown::Refuse,
    JSON_F(node_id),
    JSON_F(source),
    JSON_F(rationale));

JSON_RECORD_DEF(NavigationReference, json::Unknown::Refuse,
    JSON_F(label),
    JSON_F(href),
    JSON_F(kind),
    JSON_F(scope));

JSON_RECORD_DEF(NavigationFunction, json::Unknown::Refuse,
    JSON_F(id),
    JSON_F(label),
    JSON_F(definition),
    JSON_F(status),
    JSON_F(scope_note),
    JSON_F(targets),
    JSON_F(references));

JSON_RECORD_DEF(NavigationContext, json::Unknown::Refuse,
    JSON_F(schema),
    JSON_F(snapshot_id),
    JSON_F(title),
    JSON_F(scope),
    JSON_F(limitations),
    JSON_F(start_here_href),
    JSON_F(preferred_node_id),
    JSON_F(repository_roots),
    JSON_F(functions));

// The unnamed namespace belongs to the enclosing vede::r1, so read_whole is found from here too.
// The result is not yet tied to any snapshot; validate_for does that.
model::VedeResult<NavigationContext> read_navigation(std::string_view t) { return read_whole<NavigationContext>(t); }

}  // namespace viewer

}  // namespace vede::r1
