// Unpredictable identifiers: bytes of the system's random source written as
// lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// `bytes` random bytes as twice as many hex digits; none when the source fails.
std::optional<std::string> random_hex(std::size_t bytes);

}  // namespace platform
