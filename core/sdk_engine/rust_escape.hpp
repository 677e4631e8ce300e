// Rust string literals for generated source: the exact text the compiler's
// `{:?}` formatting gives, so request text can never leave the literal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sdk_engine {

// The quoted literal; empty when the input is not valid UTF-8.
std::optional<std::string> rust_string_literal(std::string_view utf8);

}  // namespace sdk_engine
