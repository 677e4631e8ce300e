// Records of architecture snapshots: the input manifest, nodes, edges with
// their source provenance, findings, projections, baselines and the viewer's
// navigation document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "recovery_trust_primitive/source_revision.hpp"
#include "vede/model/error.hpp"
#include "vede/model/predicate.hpp"
#include "vede/r1/projection_kind.hpp"

namespace vede::r1 {

using recovery_trust_primitive::RecoverySourceRevision;
using RevisionSet = std::set<RecoverySourceRevision>;

// Each X pairs the enumerator used in code with its JSON text. Changing a text changes the stored
// form of documents, while renaming an enumerator does not.
#define VEDE_R1_RECONCILIATION_STATE(X)                                                             \
    X(Consistent, "CONSISTENT") X(Drift, "DRIFT") X(Violation, "VIOLATION") X(Unresolved, "UNRESOLVED") \
    X(Stale, "STALE") X(NotApplicable, "NOT_APPLICABLE")
JSON_ENUM(ReconciliationState, VEDE_R1_RECONCILIATION_STATE)

#define VEDE_R1_RECONCILIATION_SCOPE(X) \
    X(OwnerOnly, "OWNER_ONLY") X(OwnerAndInterfaceContract, "OWNER_AND_INTERFACE_CONTRACT")
JSON_ENUM(ReconciliationScope, VEDE_R1_RECONCILIATION_SCOPE)

struct SourceProvenance {
    std::string repository;
    std::string revision;
    std::string tree;
    std::string file;
    std::string symbol;
    // A wrapper type, not a bare integer: code that sets a line after construction writes to its
    // `.value`, as the invoke scan does. Both ends are inclusive there, so a call on one line has
    // start and end equal.
    json::Usize start_line;
    json::Usize end_line;
    std::string discovery_method;
    std::string blob;
    // Compares field by field in declaration order. The sets of provenance in edges and findings
    // are sorted by this, so moving a field changes the order in which their entries are visited.
    friend auto operator<=>(const SourceProvenance&, const SourceProvenance&) = default;

    // Names a bounded place in a committed file of one of `revisions`.
    model::VedeResult<void> validate(const RevisionSet& revisions) const;
};
JSON_RECORD(SourceProvenance);

// An observation made at run time, tied to one exact revision; the evidence itself is kept
// elsewhere and only referred to here.
struct RuntimeObservation {
    std::string id;
    RecoverySourceRevision revision;
    std::string evidence_ref;
    friend bool operator==(const RuntimeObservation&, const RuntimeObservation&) = default;
};
JSON_RECORD(RuntimeObservation);

// One repository to be examined: the revision it stands at, where it lies on disk, and which parts
// of it to take or leave out.
struct RepositoryInput {
    RecoverySourceRevision revision;
    std::filesystem::path root;  // read from a JSON string, written back as that text
    std::vector<std::string> source_roots;
    std::vector<std::string> excluded;
    std::string crate_name;
    std::string observed_owner;
    friend bool operator==(const RepositoryInput&, const RepositoryInput&) = default;
};
JSON_RECORD(RepositoryInput);

struct ExpectedRule {
    // The narrower scope is the default, so a rule built in code compares interfaces as well only
    // when that is asked for.
    ReconciliationScope comparison_scope = ReconciliationScope::OwnerOnly;
    std::string id;
    std::string repository;
    std::string path_prefix;
    std::string expected_owner;
    // These four are sets, so a name given twice counts once and their order is the sorted one,
    // whatever order they were filled in.
    std::set<std::string> allowed_target_owners;
    std::set<std::string> declared_interfaces;
    std::set<std::string> forbidden_interfaces;
    std::set<std::string> trust_forbidden_interfaces;
    // The rule's own source: where the expectation is written down, not the place of an edge it is
    // compared with.
    SourceProvenance reference;
    friend bool operator==(const ExpectedRule&, const ExpectedRule&) = default;
};
JSON_RECORD(ExpectedRule);

struct InputManifest {
    std::string generated_at;
    std::string ruleset_version;
    std::string discovery_adapter_version;
    std::vector<RepositoryInput> repositories;
    std::vector<ExpectedRule> expected;
    // Starts at 0, not at a usable limit, so a manifest built in code has to set it.
    std::uint64_t max_file_bytes = 0;
    std::vector<RuntimeObservation> runtime_observations;
    friend bool operator==(const InputManifest&, const InputManifest&) = default;
};
JSON_RECORD(InputManifest);

struct NodeFact {
    std::string id;
    model::EntityKind kind = model::EntityKind::Module;
    std::string owner;
    std::string canonical_path;
    // Empty for a node without a parent; an empty string would be a value and compares unequal to
    // that.
    std::optional<std::string> parent;
    std::string repository;
    std::string revision;
    friend bool operator==(const NodeFact&, const NodeFact&) = default;
};
JSON_RECORD(NodeFact);

struct InterfaceFact {
    std::string id;
    std::string symbol;
    std::string owner;
    std::string kind;
    std::string signature;
    std::string transport;
    std::optional<std::string> protocol;
    friend bool operator==(const InterfaceFact&, const InterfaceFact&) = default;
};
JSON_RECORD(InterfaceFact);

// One relation between two nodes. The discovered part says what was found and where; the expected,
// runtime and reconciliation fields hold what comparing it with the rules and observations gave.
struct EdgeFact {
    std::string id;
    std::string from;
    std::string to;
    model::RelationKind relationship = model::RelationKind::Invokes;
    InterfaceFact interface;
    // A set, so an edge found in several places holds each place once, in sorted order, and
    // finding the same place again adds nothing.
    std::set<SourceProvenance> provenance;
    std::set<std::string> materiality_reason;
    std::string actual_kind;
    // False until proven: discovery has to set it explicitly, as the invoke scan does only after
    // it has checked the wrapper.
    bool verified = false;
    std::string observed_owner;
    std::optional<std::string> expected_ref;
    std::optional<ReconciliationScope> expected_scope;
    // All three states start as Unresolved, so an edge that was never compared cannot be mistaken
    // for a consistent one.
    ReconciliationState owner_reconciliation = ReconciliationState::Unresolved;
    ReconciliationState authority_reconciliation = ReconciliationState::Unresolved;
    std::optional<std::string> runtime_ref;
    std::optional<std::string> evidence_revision;
    ReconciliationState reconciliation_state = ReconciliationState::Unresolved;
    std::vector<std::string> findings;
    friend bool operator==(const EdgeFact&, const EdgeFact&) = default;
};
JSON_RECORD(EdgeFact);

// The full record of a finding, held in the snapshot's own list; edge_id leads back to the edge,
// while the edge itself carries only strings.
struct FindingReference {
    std::string id;
    std::string edge_id;
    std::string classification;
    std::string expected;
    std::string actual;
    std::string owner;
    std::optional<std::string> contract_ref;
    std::set<SourceProvenance> source_refs;
    std::string release_relevance;
    friend bool operator==(const FindingReference&, const FindingReference&) = default;
};
JSON_RECORD(FindingReference);

using NodeMap = std::map<std::string, NodeFact>;
using EdgeMap = std::map<std::string, EdgeFact>;

// Edges go in through merge_edge first and reconcile comes after, since it rewrites findings and
// id from the edges present. An edge merged later leaves both out of date until reconcile runs
// again.
struct ArchitectureSnapshot {
    std::string schema_version;
    std::string snapshot_id;
    std::string created_at;
    std::string vede_version;
    std::string ruleset_version;
    std::string projection_version;
    RevisionSet revision_set;
    InputManifest input_manifest;
    // Ordered maps, so nodes and edges are visited in key order whatever order discovery found
    // them in.
    NodeMap nodes;
    EdgeMap edges;
    std::vector<FindingReference> findings;
    std::vector<std::string> limitations;

    // Adds a discovered edge under its semantic identity; duplicates merge.
    model::VedeResult<void> merge_edge(EdgeFact edge);
    // Computes the digest without storing it: the method is const, and snapshot_id stays as it
    // was.
    model::VedeResult<std::string> semantic_digest() const;
    model::VedeResult<void> validate_structure() const;
    // validate_structure short of its last check, the digest: for a snapshot
    // whose id reconcile has just set from that very digest.
    model::VedeResult<void> validate_edges() const;
    // Compares every edge with the expected rules, rewriting findings and id.
    model::VedeResult<void> reconcile();
    // validate_structure plus a fresh reconstruction from committed source.
    model::VedeResult<void> validate() const;
    // The fresh reconstruction alone: its id must be this snapshot's.
    model::VedeResult<void> validate_against_source() const;
};
JSON_RECORD(ArchitectureSnapshot);

// Carries the snapshot's id along with nodes, edges and findings of its own, so it can be used
// without the snapshot and still be traced to it.
struct Projection {
    ProjectionKind kind = ProjectionKind::Snapshot;
    std::string snapshot_id;
    NodeMap nodes;
    EdgeMap edges;
    std::vector<FindingReference> findings;
    friend bool operator==(const Projection&, const Projection&) = default;
};
JSON_RECORD(Projection);

struct BaselineArtifact {
    std::string file;
    std::string sha256;
};
JSON_RECORD(BaselineArtifact);

// Groups named artifacts, each a file with its SHA-256, under the revisions they came from;
// predecessor names the baseline before this one.
struct ArchitectureBaseline {
    std::string schema;
    std::string baseline_id;
    std::string predecessor;
    RevisionSet source_revision_set;
    std::map<std::string, BaselineArtifact> artifacts;
    std::string created_at;
};
JSON_RECORD(ArchitectureBaseline);

// Readers of whole files: exactly one document of the record type.
model::VedeResult<InputManifest> read_input_manifest(std::string_view text);
model::VedeResult<ArchitectureSnapshot> read_snapshot(std::string_view text);
model::VedeResult<Projection> read_projection(std::string_view text);
model::VedeResult<std::vector<FindingReference>> read_findings(std::string_view text);
model::VedeResult<ArchitectureBaseline> read_baseline(std::string_view text);

namespace viewer {

// Joins a node of the snapshot to a place in the source and says why a reader is sent there.
struct NavigationTarget {
    std::string node_id;
    SourceProvenance source;
    std::string rationale;
};
JSON_RECORD(NavigationTarget);

struct NavigationReference {
    std::string label;
    std::string href;
    std::string kind;
    std::string scope;
};
JSON_RECORD(NavigationReference);

struct NavigationFunction {
    std::string id;
    std::string label;
    std::string definition;
    std::string status;
    std::string scope_note;
    std::vector<NavigationTarget> targets;
    std::vector<NavigationReference> references;
};
JSON_RECORD(NavigationFunction);

// The document's snapshot_id ties it to one snapshot, so after a new reconcile changes that id, an
// older document no longer fits.
struct NavigationContext {
    std::string schema;
    std::string snapshot_id;
    std::string title;
    std::string scope;
    std::vector<std::string> limitations;
    std::string start_here_href;
    std::string preferred_node_id;
    std::map<std::string, std::string> repository_roots;
    std::vector<NavigationFunction> functions;

    // Proves the document belongs to this snapshot projection, names only its
    // nodes and source places, and links only locally.
    model::VedeResult<void> validate_for(const Projection& snapshot_projection) const;
};
JSON_RECORD(NavigationContext);

// Parses only; call validate_for with the snapshot's projection before relying on the node ids or
// links.
model::VedeResult<NavigationContext> read_navigation(std::string_view text);

}  // namespace viewer

}  // namespace vede::r1
