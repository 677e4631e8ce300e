// A snapshot's own logic: merging edges, reconciling them against the expected
// rules, its content digest, structural validation and projections. Reads no
// file and no repository.
#include "vede/r1/snapshot.hpp"

#include <algorithm>
#include <cstdio>
#include <expected>
#include <set>
#include <string_view>
#include <utility>

#include "headless/util/compact_array.hpp"

namespace vede::r1 {

using model::VedeResult;

namespace {

// Builds the identity of edges and findings from digests, judges edges against the manifest's
// expected rules and checks that a snapshot still matches its own digest. Edges enter through
// merge_edge, which folds duplicates together by content id. reconcile then rewrites the edges'
// verdicts and the findings, and seals the result by storing the digest in snapshot_id.
// validate_structure recomputes that digest, so a snapshot whose edges change after reconcile is
// refused until reconcile runs again. project relies on this check before it copies out the nodes,
// edges and findings of one view.
constexpr std::string_view PROVENANCE_MISMATCH = "source provenance missing, unsupported or revision mismatched";

// What a refusal of a snapshot's own structure adds after what it found:
// vandr-vede writes none so, and the way to one it wrote. A digest that does
// not fit says more: what it covers changed after it was written.
constexpr std::string_view NOT_AS_WRITTEN = "vandr-vede writes none so: it was changed after it was written";
constexpr std::string_view CHANGED = "it was changed after vandr-vede wrote it";

// Joins the parts as "message: what was found; why; way on", so a refusal ends with what the user
// can do next. The default reason suits a malformed structure; the digest check passes CHANGED
// instead.
model::VedeError not_as_written(std::string_view message, const std::string& found,
                                std::string_view why = NOT_AS_WRITTEN) {
    return model::provenance_error(std::string(message) + ": " + found + "; " + std::string(why) + "; " +
                                   std::string(TAKE_A_NEW_SNAPSHOT));
}

// Adds the quotes without escaping what is inside, so the result is text for messages and not a
// literal to parse back.
std::string quote_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

// "{"a", "b"}": the set as a quoted, escaped literal.
std::string set_literal(const std::set<std::string>& items) {
    // An empty set gives "{}". std::set iterates in sorted order, so equal sets give equal text
    // whatever order they were filled in; this matters because the text ends up in a finding's
    // `expected`.
    std::string out = "{";
    bool first = true;
    for (const auto& s : items) {
        if (!first) out += ", ";
        first = false;
        out += '"';
        // The bytes are read as unsigned so that those from 0x80 up, such as the parts of a UTF-8
        // character, compare above 0x20 and pass through unchanged. Where plain char is signed
        // they would be negative and fall into the control character branch.
        for (unsigned char c : s) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                case '\0': out += "\\0"; break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        char buf[16];
                        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        out += '"';
    }
    return out + "}";
}

// The digest of a short array of texts, written as it is added to: no copy
// of the texts is gathered first.
VedeResult<std::string> texts_digest(headless::util::CompactArray& array) {
    auto text = array.text();
    if (!text) return std::unexpected(model::projection_failure("canonical serialization failed: " + text.error()));
    return model::canonical_digest_of_text(*text);
}

// Depends on the edge id and the class name alone, so a finding keeps its id when the rule's texts
// or the provenance change. One edge cannot carry two findings of the same class under different
// ids.
VedeResult<std::string> finding_id(const std::string& edge, std::string_view classification) {
    headless::util::CompactArray pair;
    pair.add(edge).add(std::string(classification));
    return texts_digest(pair);
}

}  // namespace

VedeResult<std::string> edge_id(const std::string& from, const std::string& to, model::RelationKind relationship,
                                const std::string& interface_id) {
    // The order of the parts belongs to the identity: swapping `from` and `to` gives another edge.
    // merge_edge and validate_edges both come through here, so a change to the parts or their
    // order makes stored snapshots fail validation.
    headless::util::CompactArray parts;
    parts.add(from).add(to).add(relationship).add(interface_id);
    return texts_digest(parts);
}

// Returns the first fault found, naming the file and symbol. The revision set must already be
// filled in, since an empty one matches nothing and refuses every provenance that gets that far.
VedeResult<void> SourceProvenance::validate(const RevisionSet& revisions) const {
    auto refuse = [&](const std::string& why) {
        return std::unexpected(model::provenance_error(std::string(PROVENANCE_MISMATCH) + ": the source provenance of " +
                                                       quote_text(file) + " (" + quote_text(symbol) + ") " + why));
    };
    if (file.empty() || symbol.empty() || blob.empty()) return refuse("has an empty `file`, `symbol` or `blob`");
    // Both ends are inclusive: 5 to 5 is one line and passes, while 0 to 3 and 7 to 5 are refused.
    // With start at least 1 and not above end, end needs no check of its own.
    if (start_line.value < 1 || start_line > end_line)
        return refuse("names lines " + std::to_string(start_line.value) + " to " + std::to_string(end_line.value) +
                      ", no range of lines counted from 1");
    if (discovery_method != "RUST_AST" && discovery_method != "CONTRACT_INPUT" && discovery_method != "TAURI_LITERAL_LEXER")
        return refuse("has the `discovery_method` " + quote_text(discovery_method) +
                      ", none of RUST_AST, CONTRACT_INPUT and TAURI_LITERAL_LEXER");
    // Repository, commit and tree must match within one entry. A commit from one entry with the
    // tree of another does not count as known.
    const bool known = std::any_of(revisions.begin(), revisions.end(), [&](const RecoverySourceRevision& r) {
        return r.component == repository && r.head == revision && r.tree == tree;
    });
    if (!known)
        return refuse("names " + quote_text(repository) + " at commit " + quote_text(revision) + " and tree " + quote_text(tree) +
                      ", which the revision set does not hold");
    return {};
}

// The id is computed here and overwrites whatever the caller put in edge.id. A conflict returns
// before the stored edge is touched.
VedeResult<void> ArchitectureSnapshot::merge_edge(EdgeFact edge) {
    auto id = edge_id(edge.from, edge.to, edge.relationship, edge.interface.id);
    if (!id) return std::unexpected(id.error());
    edge.id = *id;
    auto it = edges.find(edge.id);
    if (it == edges.end()) {
        edges.emplace(edge.id, std::move(edge));
        return {};
    }
    EdgeFact& existing = it->second;
    // The edge id covers the interface's id but not its other fields, nor the kind or the owner.
    // Two edges can therefore share an id and still disagree, and such a pair is refused rather
    // than letting the first one win.
    if (existing.actual_kind != edge.actual_kind || existing.observed_owner != edge.observed_owner ||
        !(existing.interface == edge.interface)) {
        return std::unexpected(model::provenance_error("conflicting semantic duplicate"));
    }
    existing.provenance.merge(edge.provenance);
    existing.materiality_reason.merge(edge.materiality_reason);
    // One unverified duplicate makes the merged edge unverified, and a later verified one does not
    // restore it: true with false gives false, and false with true stays false. The order of
    // merging has no effect on this flag.
    existing.verified = existing.verified && edge.verified;
    return {};
}

VedeResult<std::string> ArchitectureSnapshot::semantic_digest() const {
    // snapshot_id is blanked because it holds this very digest and could not otherwise be
    // reproduced. Blanking the two times lets the same content taken at different moments get the
    // same id.
    return model::canonical_digest(
        *this, {json::blank(snapshot_id), json::blank(created_at), json::blank(input_manifest.generated_at)});
}

VedeResult<void> ArchitectureSnapshot::validate_structure() const {
    // The edges are checked before the digest so that a malformed edge is reported by name, not
    // just as a digest that differs.
    if (auto v = validate_edges(); !v) return v;
    auto digest = semantic_digest();
    if (!digest) return std::unexpected(digest.error());
    // The digest covers all but the id and the two times: any other change
    // since the snapshot was written shows here.
    if (*digest != snapshot_id)
        return std::unexpected(not_as_written("snapshot digest mismatch",
                                              "its `snapshot_id` is " + quote_text(snapshot_id) +
                                                  ", but what it holds has the digest " + quote_text(*digest),
                                              CHANGED));
    return {};
}

// Stops at the first fault. The checks on endpoints and identity hold for every edge; those on
// evidence apply to verified edges. It does not look at the digest, which validate_structure adds.
VedeResult<void> ArchitectureSnapshot::validate_edges() const {
    constexpr std::string_view VERSIONS = "invalid snapshot version/revisions";
    if (schema_version != SNAPSHOT_SCHEMA)
        return std::unexpected(not_as_written(VERSIONS, "its `schema_version` is " + quote_text(schema_version) + ", not " +
                                                            quote_text(SNAPSHOT_SCHEMA)));
    if (ruleset_version != RULESET_VERSION)
        return std::unexpected(not_as_written(VERSIONS, "its `ruleset_version` is " + quote_text(ruleset_version) +
                                                            ", not " + quote_text(RULESET_VERSION)));
    if (revision_set.empty()) return std::unexpected(not_as_written(VERSIONS, "its `revision_set` is empty"));
    constexpr std::string_view ENDPOINTS = "invalid material edge identity/endpoints";
    for (const auto& [key, edge] : edges) {
        const std::string of = "the edge " + quote_text(key);
        // Together with the digest comparison below, this ties three things to one value: the map
        // key, the stored `id` and the content. Either check alone would let one of them drift.
        if (key != edge.id)
            return std::unexpected(not_as_written(ENDPOINTS, of + " has the `id` " + quote_text(edge.id)));
        // project_validated dereferences both endpoint lookups without testing them and depends on
        // this check.
        for (const auto& [end, node] : {std::pair{"from", &edge.from}, std::pair{"to", &edge.to}})
            if (!nodes.contains(*node))
                return std::unexpected(not_as_written(ENDPOINTS, of + " has the `" + end + "` " + quote_text(*node) +
                                                                     ", no node of the snapshot"));
        if (edge.materiality_reason.empty())
            return std::unexpected(not_as_written(ENDPOINTS, of + " has no `materiality_reason`"));
        auto id = edge_id(edge.from, edge.to, edge.relationship, edge.interface.id);
        if (!id) return std::unexpected(id.error());
        if (*id != edge.id)
            return std::unexpected(not_as_written("nonsemantic edge identity",
                                                  of + " is not the digest of its endpoints, relationship and "
                                                       "interface id, which is " + quote_text(*id)));
        // An unverified edge may lack provenance or rest on a contract alone; reconcile reports it
        // as EVIDENCE_GAP instead.
        if (!edge.verified) continue;
        constexpr std::string_view UNPROVEN = "unproven/proposed/LLM fact cannot be verified";
        if (edge.actual_kind != "STATIC_SOURCE")
            return std::unexpected(not_as_written(UNPROVEN, of + " is `verified` with the `actual_kind` " +
                                                                quote_text(edge.actual_kind) + ", not \"STATIC_SOURCE\""));
        if (edge.provenance.empty())
            return std::unexpected(not_as_written(UNPROVEN, of + " is `verified` with no `provenance`"));
        for (const auto& p : edge.provenance) {
            if (auto v = p.validate(revision_set); !v)
                return std::unexpected(model::provenance_error(v.error().message + ", in " + of + "; " +
                                                               std::string(NOT_AS_WRITTEN) + "; " +
                                                               std::string(TAKE_A_NEW_SNAPSHOT)));
            // SourceProvenance::validate accepts CONTRACT_INPUT as a known method, so it has to be
            // ruled out separately here. One such entry is enough to refuse a verified edge, even
            // beside entries from source.
            if (p.discovery_method == "CONTRACT_INPUT")
                return std::unexpected(not_as_written("contract reference is not source observation",
                                                      of + " is `verified` by the contract " + quote_text(p.file) +
                                                          ", which no source observation is"));
        }
    }
    return {};
}

// The prefix is compared as plain text, not folder by folder: "src/a" covers "src/ab.rs" as well
// as "src/a/b.rs", and an empty prefix covers the whole repository. The pointers lead into
// manifest.expected, so they hold only while the manifest lives and that list is not changed.
std::vector<const ExpectedRule*> rules_for_path(const InputManifest& manifest, const NodeFact& source) {
    std::vector<const ExpectedRule*> out;
    for (const auto& rule : manifest.expected)
        if (rule.repository == source.repository && source.canonical_path.starts_with(rule.path_prefix))
            out.push_back(&rule);
    return out;
}

// Clears the earlier verdicts first, so it can run again after more edges are merged. An error
// return leaves some edges updated and snapshot_id at its old value, so the snapshot must not be
// used after one.
VedeResult<void> ArchitectureSnapshot::reconcile() {
    findings.clear();
    for (auto& [key, edge] : edges) {
        edge.findings.clear();
        edge.expected_ref.reset();
        edge.expected_scope.reset();
        edge.owner_reconciliation = ReconciliationState::Unresolved;
        edge.authority_reconciliation = ReconciliationState::Unresolved;
        edge.reconciliation_state = ReconciliationState::Unresolved;

        auto source = nodes.find(edge.from);
        if (source == nodes.end())
            return std::unexpected(model::provenance_error("invalid material edge identity/endpoints"));
        auto candidates = rules_for_path(input_manifest, source->second);
        // A rule counts only when it is the single match. With none, or with two overlapping ones,
        // no owner or interface is compared and the edge's owner and authority states stay
        // Unresolved.
        const ExpectedRule* rule = candidates.size() == 1 ? candidates.front() : nullptr;

        std::vector<std::string_view> classes;
        if (edge.evidence_revision) {
            // A single provenance entry from another revision is enough. The class added here also
            // keeps the edge from being called Consistent below, and Stale gives way to Violation
            // if a stronger class follows.
            bool mismatch = std::any_of(edge.provenance.begin(), edge.provenance.end(),
                                        [&](const SourceProvenance& p) { return p.revision != *edge.evidence_revision; });
            if (mismatch) {
                classes.push_back("REVISION_MISMATCH");
                edge.reconciliation_state = ReconciliationState::Stale;
            }
        }
        if (rule) {
            edge.expected_ref = rule->id;
            edge.expected_scope = rule->comparison_scope;
            if (rule->expected_owner == edge.observed_owner) {
                edge.owner_reconciliation = ReconciliationState::Consistent;
            } else {
                edge.owner_reconciliation = ReconciliationState::Violation;
                classes.push_back("OWNER_MISMATCH");
            }
            // Under any other scope just the owner is compared: a match sets owner_reconciliation,
            // while the edge's overall state stays Unresolved even when it is verified.
            if (rule->comparison_scope == ReconciliationScope::OwnerAndInterfaceContract) {
                const auto& sym = edge.interface.symbol;
                if (rule->forbidden_interfaces.contains(sym)) classes.push_back("AUTHORITY_BYPASS");
                if (rule->trust_forbidden_interfaces.contains(sym)) classes.push_back("TRUST_BOUNDARY_VIOLATION");
                // An empty declared list means no restriction, whereas an empty list of allowed
                // owners below turns every target into a CONTRACT_MISMATCH.
                if (!rule->declared_interfaces.empty() && !rule->declared_interfaces.contains(sym))
                    classes.push_back("UNDECLARED_INTERFACE");
                if (!rule->allowed_target_owners.contains(edge.interface.owner)) classes.push_back("CONTRACT_MISMATCH");
                // An owner or revision mismatch already stands in `classes` and blocks this.
                // EVIDENCE_GAP is added later, so `verified` has to be tested here directly.
                if (classes.empty() && edge.verified) {
                    edge.authority_reconciliation = ReconciliationState::Consistent;
                    edge.reconciliation_state = ReconciliationState::Consistent;
                }
            }
        }
        if (!edge.verified) classes.push_back("EVIDENCE_GAP");

        // OWNER_MISMATCH leaves the authority state alone, since that is about who owns the
        // source. REVISION_MISMATCH and EVIDENCE_GAP change no state here, so an edge with just a
        // gap stays Unresolved and one with just a revision mismatch stays Stale. The other
        // classes set both the overall and the authority state to Violation.
        for (auto cls : classes) {
            if (cls == "OWNER_MISMATCH") {
                edge.reconciliation_state = ReconciliationState::Violation;
            } else if (cls != "REVISION_MISMATCH" && cls != "EVIDENCE_GAP") {
                edge.reconciliation_state = ReconciliationState::Violation;
                edge.authority_reconciliation = ReconciliationState::Violation;
            }
            auto id = finding_id(edge.id, cls);
            if (!id) return std::unexpected(id.error());
            edge.findings.push_back(*id);
            FindingReference f;
            f.id = *id;
            f.edge_id = edge.id;
            f.classification = std::string(cls);
            f.expected = rule ? "owner " + rule->expected_owner + "; targets " + set_literal(rule->allowed_target_owners) +
                                    "; declared " + set_literal(rule->declared_interfaces)
                              : "No unique revision-bound expected rule";
            f.actual = edge.observed_owner + " -> " + edge.interface.owner + " via " + edge.interface.symbol;
            f.owner = edge.observed_owner;
            f.contract_ref = edge.expected_ref;
            f.source_refs = edge.provenance;
            f.release_relevance = "UNRESOLVED_NON_BLOCKING";
            findings.push_back(std::move(f));
        }
    }
    // Sorting by id makes the list independent of the order in which edges and classes were
    // visited. The ids kept on each edge stay in the order the classes were found.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const FindingReference& a, const FindingReference& b) { return a.id < b.id; });
    // This must come last: the digest covers the findings and states written above, and
    // validate_structure compares against the value stored here.
    auto digest = semantic_digest();
    if (!digest) return std::unexpected(digest.error());
    snapshot_id = *digest;
    return {};
}

// Because the digest is checked, a snapshot with edges merged since its last reconcile is refused
// here.
VedeResult<Projection> project(const ArchitectureSnapshot& snapshot, ProjectionKind kind) {
    if (auto v = snapshot.validate_structure(); !v) return std::unexpected(v.error());
    return project_validated(snapshot, kind);
}

Projection project_validated(const ArchitectureSnapshot& snapshot, ProjectionKind kind) {
    Projection p;
    p.kind = kind;
    p.snapshot_id = snapshot.snapshot_id;
    // The nodes are copied whole for every kind, including those that no chosen edge touches.
    p.nodes = snapshot.nodes;
    for (const auto& [id, edge] : snapshot.edges) {
        // Kinds other than Authority and Drift keep every edge.
        bool take = true;
        if (kind == ProjectionKind::Authority) {
            auto from = snapshot.nodes.find(edge.from);
            auto to = snapshot.nodes.find(edge.to);
            // Keeps an edge that has a rule, or one that crosses from one owner to another. An
            // edge between two nodes of the same owner with no single matching rule is left out.
            take = edge.expected_ref.has_value() || from->second.owner != to->second.owner;
        } else if (kind == ProjectionKind::Drift) {
            take = !edge.findings.empty();
        }
        if (take) p.edges.emplace(id, edge);
    }
    // Runs after the edges are chosen, so that no finding points to an edge missing from the
    // projection. The findings keep the snapshot's order.
    for (const auto& f : snapshot.findings)
        if (p.edges.contains(f.edge_id)) p.findings.push_back(f);
    return p;
}

}  // namespace vede::r1
