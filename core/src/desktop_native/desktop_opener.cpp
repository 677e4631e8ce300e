#include "desktop_native/desktop_opener.hpp"

#include <utility>

namespace desktop_native {

std::expected<platform::process::RunResult, OpenerNotRun> hand_to_desktop(std::string_view target,
                                                                          std::chrono::milliseconds timeout) {
    // The person's own opener first (absolute PATH entries only), else the system's.
    auto opener = platform::process::find_program_on_path("xdg-open");
    if (!opener) opener = platform::process::find_program("xdg-open");
    if (!opener) return std::unexpected(OpenerNotRun{true, {}});
    // The application's own environment: whatever the person's session needs
    // to reach their viewer and browser (display, authority, bus) goes along.
    auto ran = platform::process::run_opener(*opener, {std::string(target)}, platform::process::inherited_environment(),
                                             timeout);
    if (!ran) return std::unexpected(OpenerNotRun{false, ran.error()});
    return std::move(*ran);
}

}  // namespace desktop_native
