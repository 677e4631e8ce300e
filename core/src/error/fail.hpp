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

// `failure` ("CODE: CAUSE", the cause said of no subject yet) said of
// `subject`: "CODE: SUBJECT CAUSE". A bare code stays as it is.
inline std::string said_of(std::string_view subject, std::string failure) {
    const auto colon = failure.find(": ");
    if (colon == std::string::npos) return failure;
    failure.insert(colon + 2, std::string(subject) + " ");
    return failure;
}

// The cause after a failure's code; empty for a bare code.
inline std::string_view cause_of(std::string_view failure) {
    const auto colon = failure.find(": ");
    return colon == std::string_view::npos ? std::string_view() : failure.substr(colon + 2);
}

// Whether `error` is the failure `code`, with or without its cause.
inline bool failed_with(std::string_view error, std::string_view code) {
    return error.starts_with(code) && (error.size() == code.size() || error.substr(code.size()).starts_with(": "));
}

}  // namespace error
