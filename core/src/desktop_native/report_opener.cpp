#include "desktop_native/report_opener.hpp"

#include <cstdlib>
#include <filesystem>

#include "platform/process/runner.hpp"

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
    // The person's document opener, found on their PATH as the help opener
    // finds it, with only the variables it needs to reach their session.
    const char* search_path = std::getenv("PATH");
    auto opener = platform::process::find_program_on("xdg-open", search_path != nullptr ? search_path : "");
    if (!opener) return std::unexpected(std::string("No such file or directory (os error 2)"));
    platform::process::RunRequest req;
    req.program = *opener;
    req.args = {path->as_string()};
    for (const char* name : {"PATH", "HOME", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_DATA_DIRS",
                             "XDG_CONFIG_DIRS", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"})
        if (const char* v = std::getenv(name)) req.environment.push_back(std::string(name) + "=" + v);
    auto ran = platform::process::run(req);
    if (!ran) return std::unexpected(ran.error());
    if (!ran->succeeded()) return std::unexpected(std::string("REPORT_VIEWER_LAUNCH_FAILED"));
    const json::Value* projection = selected->get("projection");
    json::Object out;
    out.insert_or_assign("canonical_mutation", false);
    out.insert_or_assign("report_projection", projection != nullptr ? *projection : json::Value());
    out.insert_or_assign("viewer_launch_requested", true);
    return json::Value(std::move(out));
}

}  // namespace desktop_native
