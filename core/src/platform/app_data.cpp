/*
 * Picks the user's data or configuration folder from the environment, or explains why none can be
 * named. The lookup and the fault text share one test of a variable, so they agree as long as the
 * environment does not change between the calls. Paths are only composed; no folder is created or
 * checked on disk.
 */
#include "platform/app_data.hpp"

#include <cstdlib>
#include <string>

#include "platform/printable.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// What keeps `name` from naming an absolute folder, or nothing.
std::optional<std::string> variable_fault(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::string(name) + " is unset";
    if (*v == '\0') return std::string(name) + " is empty";
    if (!fs::path(v).is_absolute()) return std::string(name) + " is \"" + printable(v) + "\", not an absolute path";
    return std::nullopt;
}

// "$VARIABLE/<id>" when the variable holds an absolute path, else
// "$HOME/<under home>/<id>".
std::optional<fs::path> user_directory(const char* variable, const fs::path& under_home,
                                       std::string_view application_id) {
    fs::path base;
    // An unusable variable falls through to HOME instead of failing: with XDG_DATA_HOME set to
    // "data" and HOME to "/home/u", the base is "/home/u/.local/share".
    if (!variable_fault(variable)) base = std::getenv(variable);
    else if (!variable_fault("HOME")) base = fs::path(std::getenv("HOME")) / under_home;
    else return std::nullopt;
    return base / std::string(application_id);
}

std::string user_directory_fault(const char* variable) {
    const auto xdg = variable_fault(variable);
    const auto home = variable_fault("HOME");
    // One usable variable is enough for user_directory, so there is a fault to report just when
    // both fail.
    if (!xdg || !home) return "";
    return *home + " and " + *xdg;
}

}  // namespace

std::optional<fs::path> application_data_directory(std::string_view application_id) {
    return user_directory("XDG_DATA_HOME", fs::path(".local") / "share", application_id);
}

std::optional<fs::path> application_config_directory(std::string_view application_id) {
    return user_directory("XDG_CONFIG_HOME", ".config", application_id);
}

std::optional<std::string> home_fault() { return variable_fault("HOME"); }

std::string application_data_directory_fault() { return user_directory_fault("XDG_DATA_HOME"); }

std::string application_config_directory_fault() { return user_directory_fault("XDG_CONFIG_HOME"); }

}  // namespace platform
