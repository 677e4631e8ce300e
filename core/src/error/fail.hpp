// The failure of an operation whose errors are plain codes or texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace error {

inline std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace error
