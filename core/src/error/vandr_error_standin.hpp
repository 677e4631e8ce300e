// Minimal local declaration of the execution core's error record, enough for
// the compatibility and schema checks. The candidate resolver owns this type;
// when it lands, this file is replaced by its header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace error {

enum class VandrErrorCode : std::uint8_t {
    StateInvalidTransition,
    StateUnknown,
    IpcUnknownCommand,
    IpcMalformedRequest,
    IpcSchemaVersionMismatch,
    SyncInsecureTransport,
    SyncCursorRegression,
    SyncMalformedChange,
    PersistencePartialWrite,
    CredentialRawValueForbidden,
    PackageHashMismatch,
    RuntimeIncompatible,
    SyncTransportRejected,
    SyncSchemaVersionMismatch,
    SyncChangeSequenceGap,
    SyncDuplicateConflict,
    SyncChangeIntegrityFailure,
    SyncRuntimeIdentityMismatch,
    SyncWorkRecordIdentityMismatch,
    SyncBatchTransactionAborted,
    SyncUnsupportedChange,
    InternalFailure,
};

inline constexpr std::string_view CORE_ORIGIN = "Vandr engine core";

// Messages that name secrets are replaced as a whole.
std::string sanitize_message(std::string_view message);

struct VandrError {
    VandrErrorCode code{};
    std::uint8_t category = 0;
    std::string message;
    std::string origin;
    bool retryable = false;
    std::uint8_t redaction_class = 0;

    static VandrError make(VandrErrorCode code, std::uint8_t category, std::string_view message) {
        return {code, category, sanitize_message(message), std::string(CORE_ORIGIN), category == 6 || category == 10, 0};
    }
    friend bool operator==(const VandrError&, const VandrError&) = default;
};

}  // namespace error
