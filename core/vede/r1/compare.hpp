// Drift between two snapshots, by identity only.
#pragma once

#include <string>
#include <vector>

#include "json/value.hpp"
#include "vede/r1/records.hpp"

namespace vede::r1 {

std::vector<std::string> node_ids_not_in(const ArchitectureSnapshot& a, const ArchitectureSnapshot& b);
std::vector<std::string> edge_ids_not_in(const ArchitectureSnapshot& a, const ArchitectureSnapshot& b);
std::vector<std::string> owner_changed_node_ids(const ArchitectureSnapshot& before, const ArchitectureSnapshot& after);
bool edge_interface_or_owner_changed(const EdgeFact& before, const EdgeFact& after);
std::vector<std::string> changed_interface_edges(const ArchitectureSnapshot& before, const ArchitectureSnapshot& after);

// The drift document of `after` against `before`.
model::VedeResult<json::Value> compare(const ArchitectureSnapshot& before, const ArchitectureSnapshot& after);
// The same of two snapshots whose structure the caller has checked, each
// named in its own refusal.
json::Value compare_validated(const ArchitectureSnapshot& before, const ArchitectureSnapshot& after);

}  // namespace vede::r1
