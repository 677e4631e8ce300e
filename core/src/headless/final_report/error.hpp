// Failures of the final-report module: a kind, named like the control plane's
// error kinds so the store can hand them on unchanged, and an upper-case code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace headless::final_report {

enum class ErrorKind { InvalidRequest, IntegrityFailure, ProtocolFailure, SecurityFailure, IoFailure, RuntimeFailure };

struct Error {
    ErrorKind kind;
    std::string detail;  // the code, e.g. "REPORT_HASH_MISMATCH"
    // The file or folder it concerns, when there is one: the code stands
    // alone, and the service's refusal names where.
    std::filesystem::path path{};
    // What stands there and the way on, where the code alone leaves a person
    // stuck; said after the path. The index keeps the code alone.
    std::string why{};
    friend bool operator==(const Error&, const Error&) = default;
};

// `e` as concerning `path`, unless it names a file or folder already.
inline Error at(Error e, const std::filesystem::path& path) {
    if (e.path.empty()) e.path = path;
    return e;
}

// The kind's label as the control plane shows it ("integrity failure", ...).
constexpr std::string_view label(ErrorKind k) {
    switch (k) {
        case ErrorKind::InvalidRequest: return "invalid request";
        case ErrorKind::IntegrityFailure: return "integrity failure";
        case ErrorKind::ProtocolFailure: return "protocol failure";
        case ErrorKind::SecurityFailure: return "security failure";
        case ErrorKind::IoFailure: return "I/O failure";
        case ErrorKind::RuntimeFailure: return "runtime failure";
    }
    return "runtime failure";
}

inline Error integrity(std::string_view code) { return Error{ErrorKind::IntegrityFailure, std::string(code)}; }

// "integrity failure: REPORT_HASH_MISMATCH".
inline std::string to_string(const Error& e) { return std::string(label(e.kind)) + ": " + e.detail; }

}  // namespace headless::final_report
