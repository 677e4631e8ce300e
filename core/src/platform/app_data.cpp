#include "platform/app_data.hpp"

#include <cstdlib>
#include <string>

namespace platform {

namespace fs = std::filesystem;

namespace {

// "$VARIABLE/<id>" when the variable holds an absolute path, else
// "$HOME/<under home>/<id>".
std::optional<fs::path> user_directory(const char* variable, const fs::path& under_home,
                                       std::string_view application_id) {
    const auto absolute = [](const char* name) -> std::optional<fs::path> {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0' || !fs::path(v).is_absolute()) return std::nullopt;
        return fs::path(v);
    };
    fs::path base;
    if (auto xdg = absolute(variable)) base = *xdg;
    else if (auto home = absolute("HOME")) base = *home / under_home;
    else return std::nullopt;
    return base / std::string(application_id);
}

}  // namespace

std::optional<fs::path> application_data_directory(std::string_view application_id) {
    return user_directory("XDG_DATA_HOME", fs::path(".local") / "share", application_id);
}

std::optional<fs::path> application_config_directory(std::string_view application_id) {
    return user_directory("XDG_CONFIG_HOME", ".config", application_id);
}

}  // namespace platform
