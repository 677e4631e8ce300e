// The error record of every execution-planner operation: a code, a class
// number, a message that never carries secrets, and where it arose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace error {

#define VANDR_ERROR_CODE_VARIANTS(X)                                              \
    X(StateInvalidTransition, "VANDR_STATE_INVALID_TRANSITION")                   \
    X(StateUnknown, "VANDR_STATE_UNKNOWN")                                         \
    X(IpcUnknownCommand, "VANDR_IPC_UNKNOWN_COMMAND")                             \
    X(IpcMalformedRequest, "VANDR_IPC_MALFORMED_REQUEST")                         \
    X(IpcSchemaVersionMismatch, "VANDR_IPC_SCHEMA_VERSION_MISMATCH")              \
    X(SyncInsecureTransport, "VANDR_SYNC_INSECURE_TRANSPORT")                     \
    X(SyncCursorRegression, "VANDR_SYNC_CURSOR_REGRESSION")                       \
    X(SyncMalformedChange, "VANDR_SYNC_MALFORMED_CHANGE")                         \
    X(PersistencePartialWrite, "VANDR_PERSISTENCE_PARTIAL_WRITE")                 \
    X(CredentialRawValueForbidden, "VANDR_CREDENTIAL_RAW_VALUE_FORBIDDEN")        \
    X(PackageHashMismatch, "VANDR_PACKAGE_HASH_MISMATCH")                         \
    X(RuntimeIncompatible, "VANDR_RUNTIME_INCOMPATIBLE")                          \
    X(SyncTransportRejected, "VANDR_SYNC_TRANSPORT_REJECTED")                     \
    X(SyncSchemaVersionMismatch, "VANDR_SYNC_SCHEMA_VERSION_MISMATCH")            \
    X(SyncChangeSequenceGap, "VANDR_SYNC_CHANGE_SEQUENCE_GAP")                    \
    X(SyncDuplicateConflict, "VANDR_SYNC_DUPLICATE_CONFLICT")                     \
    X(SyncChangeIntegrityFailure, "VANDR_SYNC_CHANGE_INTEGRITY_FAILURE")          \
    X(SyncRuntimeIdentityMismatch, "VANDR_SYNC_RUNTIME_IDENTITY_MISMATCH")        \
    X(SyncWorkRecordIdentityMismatch, "VANDR_SYNC_WORK_RECORD_IDENTITY_MISMATCH") \
    X(SyncBatchTransactionAborted, "VANDR_SYNC_BATCH_TRANSACTION_ABORTED")        \
    X(SyncUnsupportedChange, "VANDR_SYNC_UNSUPPORTED_CHANGE")                     \
    X(InternalFailure, "VANDR_INTERNAL_FAILURE")
JSON_ENUM(VandrErrorCode, VANDR_ERROR_CODE_VARIANTS)

// Class numbers of failures; 6 and 10 are the retryable ones.
enum class VandrErrorCategory : std::uint8_t {
    Input = 0,
    Schema = 2,
    Compatibility = 3,
    Transient = 6,
    RankingMismatch = 7,
    Credential = 9,
    Unavailable = 10,
    NoRoute = 11,
};

enum class RedactionClass : std::uint8_t { None = 0, Credential = 2 };

inline constexpr std::string_view CORE_ORIGIN = "Vandr engine core";
inline constexpr std::string_view NATIVE_BOUNDARY_ORIGIN = "Native OS/runtime boundary";

// A message that names a secret assignment is replaced as a whole.
std::string sanitize_message(std::string_view message);

struct VandrError {
    VandrErrorCode code{};
    std::uint8_t category = 0;
    std::string message;
    std::string origin;
    bool retryable = false;
    std::uint8_t redaction_class = 0;

    static VandrError make(VandrErrorCode code, std::uint8_t category, std::string_view message);
    static VandrError make(VandrErrorCode code, VandrErrorCategory category, std::string_view message) {
        return make(code, static_cast<std::uint8_t>(category), message);
    }
    // The refusal of raw credential material where a request enters the core.
    static VandrError native_boundary(std::string_view message);

    // The code's JSON form (its name in quotes), ": ", the message: the text a
    // page sees when a dispatch fails.
    std::string to_string() const;
    friend bool operator==(const VandrError&, const VandrError&) = default;
};

// The desktop's names for the same record and its code list.
using ErrorCode = VandrErrorCode;
using CoreError = VandrError;

// Appends the code's JSON form (its name as a JSON string) to `out`.
void write_code_json(ErrorCode code, std::string& out);

}  // namespace error
