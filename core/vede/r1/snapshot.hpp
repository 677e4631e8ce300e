// Identities, projections and rule lookup of architecture snapshots.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vede/r1/records.hpp"

namespace vede::r1 {

// Content identity of an edge: digest of [from, to, relationship, interface id].
model::VedeResult<std::string> edge_id(const std::string& from, const std::string& to, model::RelationKind relationship,
                                       const std::string& interface_id);

// The rules whose repository and path prefix cover a node, in manifest order.
std::vector<const ExpectedRule*> rules_for_path(const InputManifest& manifest, const NodeFact& source);

// Cuts one projection out of a structurally valid snapshot.
model::VedeResult<Projection> project(const ArchitectureSnapshot& snapshot, ProjectionKind kind);
// The same cut of a snapshot its caller has just validated and not changed
// since: its structure and digest are not checked again.
Projection project_validated(const ArchitectureSnapshot& snapshot, ProjectionKind kind);

inline constexpr std::string_view SNAPSHOT_SCHEMA = "VEDE_ARCHITECTURE_IR_V1";
inline constexpr std::string_view RULESET_VERSION = "vede-r1-rules.1";
// The way on from a stored snapshot that is not what vandr-vede wrote, or
// not what its commits give now.
inline constexpr std::string_view TAKE_A_NEW_SNAPSHOT =
    "take a new snapshot of its commits (vandr-vede snapshot with the vede-input-manifest.json written beside it, "
    "into a new folder)";

}  // namespace vede::r1
