#include "desktop_native/desktop_opener.hpp"

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/process/runner.hpp"

namespace desktop_native {

std::string OpenerRefusal::text() const {
    switch (kind) {
        case Kind::NotFound: return "xdg-open could not be found";
        case Kind::NotStarted: return "xdg-open could not be started: " + reason;
        case Kind::Failed: break;
    }
    return "xdg-open failed with " +
           (exit_code >= 0 ? "exit status " + std::to_string(exit_code) : "signal " + std::to_string(signal));
}

std::expected<void, OpenerRefusal> open_on_desktop(std::string_view target, std::chrono::milliseconds wait) {
    using Kind = OpenerRefusal::Kind;
    // The person's own opener first (absolute PATH entries only), else the system's.
    auto opener = platform::process::find_program_on_path("xdg-open");
    if (!opener) opener = platform::process::find_program("xdg-open");
    if (!opener) return std::unexpected(OpenerRefusal{Kind::NotFound, {}});
    // The application's own environment: whatever the person's session needs
    // to reach their viewer and browser (display, authority, bus) goes along.
    auto ran = platform::process::run_opener(*opener, {std::string(target)}, platform::process::inherited_environment(),
                                             wait);
    if (!ran) return std::unexpected(OpenerRefusal{Kind::NotStarted, ran.error()});
    if (!ran->succeeded() && !ran->timed_out)
        return std::unexpected(OpenerRefusal{Kind::Failed, {}, ran->exit_code, ran->signal});
    return {};
}

}  // namespace desktop_native
