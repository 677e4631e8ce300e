/*
 * Builds a one-line refusal from two environment variables, worded by whether at least one of them
 * holds a value.
 */
#include "shell/no_display.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/printable.hpp"

namespace desktop::shell {

std::string no_display_refusal(std::string_view program) {
    bool named = false;
    // Describes one variable and, as a side effect, sets `named` when it is neither unset nor
    // empty.
    const auto seen = [&named](const char* variable) {
        const char* value = std::getenv(variable);
        if (value == nullptr) return std::string(variable) + " is unset";
        if (*value == '\0') return std::string(variable) + " is empty";
        named = true;
        return std::string(variable) + "=" + platform::printable(value);
    };
    // Both calls finish here because `named` is read in the message below; within that one
    // expression their order would not be fixed.
    const std::string x11 = seen("DISPLAY");
    const std::string wayland = seen("WAYLAND_DISPLAY");
    const std::string name(program);
    return "cannot open display" +
           (named ? " (" + x11 + ", " + wayland + "): no display answers there, or this user may not use it"
                  : ": " + x11 + " and " + wayland + ", so no display is named to open") +
           "; run " + name + " in a desktop session, or under a virtual display (xvfb-run -a " + name + " ...)";
}

}  // namespace desktop::shell
