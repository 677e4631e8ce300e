#include "desktop_native/desktop_opener.hpp"

#include <cstdlib>
#include <vector>

namespace desktop_native {

std::expected<platform::process::RunResult, OpenerNotRun> hand_to_desktop(std::string_view target,
                                                                          std::chrono::milliseconds timeout) {
    // The person's own opener first (absolute PATH entries only), else the system's.
    const char* search_path = std::getenv("PATH");
    auto opener = platform::process::find_program_on("xdg-open", search_path != nullptr ? search_path : "");
    if (!opener) opener = platform::process::find_program("xdg-open");
    if (!opener) return std::unexpected(OpenerNotRun{true, {}});
    // What the opener needs to find the person's session, their viewer and browser.
    std::vector<std::string> environment;
    for (const char* name : {"PATH", "HOME", "LANG", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_DATA_HOME",
                             "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP",
                             "DBUS_SESSION_BUS_ADDRESS", "BROWSER"})
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    auto ran = platform::process::run_opener(*opener, {std::string(target)}, environment, timeout);
    if (!ran) return std::unexpected(OpenerNotRun{false, ran.error()});
    return std::move(*ran);
}

}  // namespace desktop_native
