// The offline architecture viewer: one self-contained HTML page rendered from
// projections, and the public-safe page model that hides what may not leave.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "vede/r1/records.hpp"

namespace vede::r1::viewer {

std::string escape_html(std::string_view text);
// Compact JSON that cannot close a script element or break a script line.
std::string script_json(const json::Value& value);
// The same made of compact JSON on its way to another sink: "&", "<" and
// ">" (which only its strings can hold) and the two line separators a script
// line may not hold become escapes, wherever the pieces are cut.
class ScriptSafeSink final : public json::TextSink {
public:
    explicit ScriptSafeSink(json::TextSink& out) : out_(out) {}
    void take(std::string_view piece) override;
    // Hands on what is held back: the text ends.
    void finish();

private:
    void pass(std::string_view s);

    json::TextSink& out_;
    std::string held_;  // a separator's first bytes, cut off at a piece's end
};
bool is_local_link(std::string_view text);

json::Value public_safe_model(const std::vector<Projection>& projections);

model::VedeResult<std::string> render_navigation_viewer(const std::vector<Projection>& projections, bool public_safe,
                                                        const NavigationContext* navigation);
// The same page handed to `page` piece by piece as it is rendered.
model::VedeResult<void> render_navigation_viewer(const std::vector<Projection>& projections, bool public_safe,
                                                 const NavigationContext* navigation, json::TextSink& page);
// The public-safe page of a public-safe model already made.
model::VedeResult<void> render_public_safe_viewer(const json::Value& public_model, json::TextSink& page);

// Writes the whole artifact set into a root that must not exist yet.
model::VedeResult<void> export_navigation(const ArchitectureSnapshot& snapshot, const std::string& root,
                                          const NavigationContext* navigation);
// The same without a navigation document, for a snapshot discovery has just
// returned: its structure was checked as it was built, so only the fresh
// reconstruction is made again.
model::VedeResult<void> export_snapshot(const ArchitectureSnapshot& discovered, const std::string& root);
// The files alone, of a snapshot its caller has checked (validate) and of a
// navigation document checked against it (validate_for its snapshot
// projection): a caller that names each input in its refusals.
model::VedeResult<void> export_validated(const ArchitectureSnapshot& snapshot, const std::string& root,
                                         const NavigationContext* navigation);

}  // namespace vede::r1::viewer
