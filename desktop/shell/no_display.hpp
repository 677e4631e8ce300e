// Why a window program found no display to open, as a person can act on it.
#pragma once

#include <string>
#include <string_view>

namespace desktop::shell {

// "cannot open display", then the display the environment names (DISPLAY
// and WAYLAND_DISPLAY as this process sees them) and the way on: a desktop
// session, or a virtual display for `program`.
std::string no_display_refusal(std::string_view program);

}  // namespace desktop::shell
