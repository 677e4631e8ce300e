// Text tests shared by the registry checks.
#pragma once

#include <string_view>

namespace headless::registry {

// Trims white space (ASCII and the Unicode White_Space characters) at both ends.
std::string_view trim_white_space(std::string_view text);
// Empty after trimming white space at both ends.
bool is_blank(std::string_view text);
// "sha256:" followed by exactly 64 lower-case hexadecimal digits.
bool is_lower_sha256_digest(std::string_view text);

}  // namespace headless::registry
