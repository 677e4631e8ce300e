// The one error value of contribution accounting, the digest text every
// contribution digest ends in, and the two identifier rules (governed
// reference, stable subject) that every contribution record is checked by.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/contract/private_files.hpp"

namespace json {
class Value;
}

namespace contribution {

// The numbers are part of the interface: callers map them by value.
enum class ContributionErrorCode : std::uint8_t {
    InvalidContract = 0,
    StoreAlreadyExists = 1,
    StoreNotInitialized = 2,
    StoreIntegrity = 3,
    AuthorizationDenied = 4,
    ScopeDenied = 5,
    PolicyInvalid = 6,
    PolicyNotFound = 7,
    PolicyConflict = 8,
    EvidenceInvalid = 9,
    ExportNotFound = 10,
    ExportConflict = 11,
    DurabilityFailure = 12,
    AuthorityNotInitialized = 13,
    AuthorityIntegrity = 14,
    BootstrapDenied = 15,
    BootstrapReplayDenied = 16,
    CredentialVerificationDenied = 17,
    UnknownSubject = 18,
    GrantRevoked = 19,
    LastAdminSafety = 20,
};

// The code's text form: its name ("InvalidContract", ...).
std::string_view code_name(ContributionErrorCode code);

struct ContributionError {
    std::string message;
    ContributionErrorCode code{};
    friend bool operator==(const ContributionError&, const ContributionError&) = default;
};

template <class T>
using ContributionResult = std::expected<T, ContributionError>;

inline std::unexpected<ContributionError> fail(ContributionErrorCode code, std::string message) {
    return std::unexpected(ContributionError{std::move(message), code});
}

// "sha256:" and the 64 lower-case hexadecimal digits of SHA-256 over the bytes.
std::string sha256_prefixed_hex(std::string_view bytes);
// The 64 lower-case hexadecimal digits alone.
std::string sha256_hex(std::string_view bytes);
// A stored digest's form only: "sha256:" and 64 hexadecimal digits of either case.
bool is_digest_text(std::string_view text);

// Compact JSON with object members in ascending key order at every depth, hashed.
ContributionResult<std::string> canonical_value_digest(const json::Value& value);

ContributionResult<void> check_governed_reference(std::string_view text);
// Nothing left once leading and trailing Unicode white space is removed.
bool is_blank_text(std::string_view text);
ContributionResult<void> check_stable_subject(std::string_view text);

// File-system failures: the kind's short description only, never a path or number.
ContributionError contribution_io_error(std::error_code ec);
// A store file that could not be read: an operating-system failure by its
// kind, a refusal of the reader (a link, not a regular file, past its bound)
// with the reader's message, which names the file.
ContributionError contribution_read_error(const platform::contract::IoError& error);
ContributionError contribution_io_errno(int err);
// Opens read-only (never creates), flushes to stable storage, closes.
ContributionResult<void> sync_path(const std::filesystem::path& path);

inline constexpr std::string_view LOCK_POISONED = "contribution process lock poisoned";

}  // namespace contribution
