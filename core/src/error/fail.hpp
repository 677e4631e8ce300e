// The failure of an operation whose errors are plain codes or texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace error {

inline std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

// `code`, then the cause the system gave: "CODE: No space left on device
// (os error 28)". Whoever shows the failure can then say what stopped it
// (a full disk, a read-only one, a folder in the way) and what helps.
inline std::unexpected<std::string> fail(std::string_view code, std::string_view cause) {
    return std::unexpected(std::string(code) + ": " + std::string(cause));
}

// Whether `error` is the failure `code`, with or without its cause.
inline bool failed_with(std::string_view error, std::string_view code) {
    return error.starts_with(code) && (error.size() == code.size() || error.substr(code.size()).starts_with(": "));
}

}  // namespace error
