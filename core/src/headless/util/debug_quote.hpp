// The debugging form of a text in diagnostics: quoted, with quotes,
// backslashes and control characters escaped, so a line break in a detail
// never splits a diagnostic line.
#pragma once

#include <string>
#include <string_view>

namespace headless::util {

void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace headless::util
