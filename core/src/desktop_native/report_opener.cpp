#include "desktop_native/report_opener.hpp"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "desktop_native/desktop_opener.hpp"

namespace desktop_native {

std::expected<std::string_view, std::string> report_file_member(std::string_view format) {
    if (format == "pdf") return std::string_view("pdf_path");
    if (format == "json") return std::string_view("json_path");
    return std::unexpected(std::string("REPORT_FORMAT_UNSUPPORTED"));
}

std::expected<json::Value, std::string> open_selected_report(const json::Value& query_answer, std::string_view member) {
    const json::Value* selected = query_answer.get("selected_report");
    const json::Value* path = selected != nullptr ? selected->get(member) : nullptr;
    // The service names files it wrote by absolute paths; anything else is not a report.
    if (path == nullptr || !path->is_string() || !std::filesystem::path(path->as_string()).is_absolute())
        return std::unexpected(std::string("CANONICAL_REPORT_NOT_AVAILABLE"));
    // An opener still running after this long keeps the viewer in the
    // foreground: the viewer is up, so the opening counts as requested.
    // The answer keeps the report's own codes; stderr says what the opener did.
    auto opened = open_on_desktop(path->as_string(), REPORT_OPENER_WAIT);
    if (!opened) {
        const OpenerRefusal& refusal = opened.error();
        std::fprintf(stderr, "failed to open the report %s in the viewer: %s\n", path->as_string().c_str(),
                     refusal.text().c_str());
        switch (refusal.kind) {
            case OpenerRefusal::Kind::NotFound: return std::unexpected(std::string("No such file or directory (os error 2)"));
            case OpenerRefusal::Kind::NotStarted: return std::unexpected(refusal.reason);
            case OpenerRefusal::Kind::Failed: break;
        }
        return std::unexpected(std::string("REPORT_VIEWER_LAUNCH_FAILED"));
    }
    const json::Value* projection = selected->get("projection");
    json::Object out;
    out.insert_or_assign("canonical_mutation", false);
    out.insert_or_assign("report_projection", projection != nullptr ? *projection : json::Value());
    out.insert_or_assign("viewer_launch_requested", true);
    return json::Value(std::move(out));
}

}  // namespace desktop_native
