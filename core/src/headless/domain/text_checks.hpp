// Presence checks over texts.
#pragma once

#include <array>
#include <string_view>

namespace headless::domain {

// The text with Unicode White_Space trimmed from both ends (invalid UTF-8 is
// never white space and stays).
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

// True when none of the fifteen identifiers of a vertex program authority
// contract is blank; stops at the first blank one.
bool identifiers_present(const std::array<std::string_view, 15>& values);

}  // namespace headless::domain
