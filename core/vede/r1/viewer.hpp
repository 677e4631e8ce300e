// The offline architecture viewer: one self-contained HTML page rendered from
// projections, and the public-safe page model that hides what may not leave.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "vede/r1/records.hpp"

namespace vede::r1::viewer {

std::string escape_html(std::string_view text);
// Compact JSON that cannot close a script element or break a script line.
std::string script_json(const json::Value& value);
bool is_local_link(std::string_view text);

json::Value public_safe_model(const std::vector<Projection>& projections);

model::VedeResult<std::string> render_navigation_viewer(const std::vector<Projection>& projections, bool public_safe,
                                                        const NavigationContext* navigation);

// Writes the whole artifact set into a root that must not exist yet.
model::VedeResult<void> export_navigation(const ArchitectureSnapshot& snapshot, const std::string& root,
                                          const NavigationContext* navigation);
inline model::VedeResult<void> export_snapshot(const ArchitectureSnapshot& snapshot, const std::string& root) {
    return export_navigation(snapshot, root, nullptr);
}

}  // namespace vede::r1::viewer
