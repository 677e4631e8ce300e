#include "platform/app_data.hpp"

#include <cstdlib>
#include <string>

namespace platform {

namespace fs = std::filesystem;

std::optional<fs::path> application_data_directory(std::string_view application_id) {
    const auto absolute = [](const char* name) -> std::optional<fs::path> {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0' || !fs::path(v).is_absolute()) return std::nullopt;
        return fs::path(v);
    };
    fs::path base;
    if (auto xdg = absolute("XDG_DATA_HOME")) base = *xdg;
    else if (auto home = absolute("HOME")) base = *home / ".local" / "share";
    else return std::nullopt;
    return base / std::string(application_id);
}

}  // namespace platform
