// Drift comparison: which nodes and edges came, went or changed owner or
// interface between two valid snapshots. It never reconciles or reads rules.
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "vede/r1/compare.hpp"

namespace vede::r1 {

namespace {

// The ids keep the order they are given, here the iteration order of the snapshot's nodes or
// edges. An empty list becomes an empty array, so its member stays in the document.
json::Value id_list(const std::vector<std::string>& ids) {
    json::Array a;
    for (const auto& id : ids) a.emplace_back(id);
    return a;
}

json::Value revisions(const RevisionSet& set) {
    json::Array a;
    for (const auto& r : set) {
        json::Object o;
        o.insert_or_assign("component", r.component);
        o.insert_or_assign("head", r.head);
        o.insert_or_assign("tree", r.tree);
        a.emplace_back(std::move(o));
    }
    return a;
}

}  // namespace

// A one-sided difference by id, so one function serves both directions: with `a` holding x and y,
// and `b` holding y and z, it gives x; with the arguments swapped it gives z. The facts behind a
// shared id are not compared.
std::vector<std::string> node_ids_not_in(const ArchitectureSnapshot& a, const ArchitectureSnapshot& b) {
    std::vector<std::string> out;
    for (const auto& [id, n] : a.nodes)
        if (!b.nodes.contains(id)) out.push_back(id);
    return out;
}

std::vector<std::string> edge_ids_not_in(const ArchitectureSnapshot& a, const ArchitectureSnapshot& b) {
    std::vector<std::string> out;
    for (const auto& [id, e] : a.edges)
        if (!b.edges.contains(id)) out.push_back(id);
    return out;
}

// Only ids present in both snapshots count, so an added node is not also reported as having
// changed owner.
std::vector<std::string> owner_changed_node_ids(const ArchitectureSnapshot& before, const ArchitectureSnapshot& after) {
    std::vector<std::string> out;
    for (const auto& [id, n] : after.nodes)
        if (auto it = before.nodes.find(id); it != before.nodes.end() && it->second.owner != n.owner) out.push_back(id);
    return out;
}

// Just these three members decide; an edge that differs only in its provenance or its `verified`
// mark is not reported as changed.
bool edge_interface_or_owner_changed(const EdgeFact& before, const EdgeFact& after) {
    return !(before.interface == after.interface) || before.observed_owner != after.observed_owner ||
           before.expected_ref != after.expected_ref;
}

std::vector<std::string> changed_interface_edges(const ArchitectureSnapshot& before, const ArchitectureSnapshot& after) {
    std::vector<std::string> out;
    for (const auto& [id, e] : after.edges)
        if (auto it = before.edges.find(id); it != before.edges.end() && edge_interface_or_owner_changed(it->second, e))
            out.push_back(id);
    return out;
}

// `before` is checked first, so its error is the one returned when both are broken. This checks
// structure only; neither snapshot is rebuilt from its commits.
model::VedeResult<json::Value> compare(const ArchitectureSnapshot& before, const ArchitectureSnapshot& after) {
    if (auto v = before.validate_structure(); !v) return std::unexpected(v.error());
    if (auto v = after.validate_structure(); !v) return std::unexpected(v.error());
    return compare_validated(before, after);
}

json::Value compare_validated(const ArchitectureSnapshot& before, const ArchitectureSnapshot& after) {
    json::Object doc;
    doc.insert_or_assign("after", after.snapshot_id);
    doc.insert_or_assign("before", before.snapshot_id);
    doc.insert_or_assign("classification", "UNRECONCILED_DELTA");
    // Argument order carries the meaning: what `after` has and `before` lacks was added, and the
    // swapped call below gives what was removed.
    doc.insert_or_assign("edges_added", id_list(edge_ids_not_in(after, before)));
    doc.insert_or_assign("edges_removed", id_list(edge_ids_not_in(before, after)));
    doc.insert_or_assign("interfaces_owner_or_contract_changed", id_list(changed_interface_edges(before, after)));
    doc.insert_or_assign("node_owner_changed", id_list(owner_changed_node_ids(before, after)));
    doc.insert_or_assign("nodes_added", id_list(node_ids_not_in(after, before)));
    doc.insert_or_assign("nodes_removed", id_list(node_ids_not_in(before, after)));
    // Ids are matched exactly and a module's id contains its path, so a file moved from a.rs to
    // b.rs shows up once in `nodes_removed` and once in `nodes_added`.
    doc.insert_or_assign("rename_policy", "REMOVE_PLUS_ADD_UNLESS_IDENTITY_UNCHANGED");
    doc.insert_or_assign("revision_after", revisions(after.revision_set));
    doc.insert_or_assign("revision_before", revisions(before.revision_set));
    doc.insert_or_assign("ruleset_after", after.ruleset_version);
    doc.insert_or_assign("ruleset_before", before.ruleset_version);
    return json::Value(std::move(doc));
}

}  // namespace vede::r1
