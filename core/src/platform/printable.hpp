// Text about a file, a peer or a service, as it may go to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Every control character (C0, DEL and the C1 range) written as a JSON
// escape, so no text can move the cursor, retitle the window or hide a line.
std::string printable(std::string_view text);

}  // namespace platform
