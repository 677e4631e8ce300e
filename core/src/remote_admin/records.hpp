// The appliance administration protocol as the client speaks it: its
// configuration, the request envelope and commands, the responses and the
// error codes (whose order the desktop application indexes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "appliance_admin/records.hpp"
#include "appliance_admin/results.hpp"
#include "json/record.hpp"

namespace remote_admin {

// Copied into each envelope that the page commands send.
inline constexpr std::string_view PROTOCOL_VERSION = "vandr.remote-admin.v1";
inline constexpr std::string_view CLIENT_CONFIG_SCHEMA = "vandr.remote-admin-client-config.v1";
inline constexpr std::string_view ALPN = "vandr-remote-admin/1";

// The order is part of the contract, because application_text uses the code's number as an index
// into its own table. A code inserted in the middle would shift the texts of those after it. One
// appended here without a text there would reach the page as REMOTE_ADMIN_CONFIGURATION_INVALID.
#define REMOTE_ADMIN_ERROR_CODE_VARIANTS(X)                   \
    X(InvalidContract, "INVALID_CONTRACT")                    \
    X(ProtocolVersionMismatch, "PROTOCOL_VERSION_MISMATCH")   \
    X(ClientNotTrusted, "CLIENT_NOT_TRUSTED")                 \
    X(IdentityBindingMismatch, "IDENTITY_BINDING_MISMATCH")   \
    X(SessionInvalid, "SESSION_INVALID")                      \
    X(RequestStale, "REQUEST_STALE")                          \
    X(OperationNotAllowed, "OPERATION_NOT_ALLOWED")           \
    X(ReplayDetected, "REPLAY_DETECTED")                      \
    X(ReconciliationNotFound, "RECONCILIATION_NOT_FOUND")     \
    X(AdminDenied, "ADMIN_DENIED")                            \
    X(StoreIntegrity, "STORE_INTEGRITY")                      \
    X(DurabilityFailure, "DURABILITY_FAILURE")                \
    X(MalformedRequest, "MALFORMED_REQUEST")                  \
    X(FrameTooLarge, "FRAME_TOO_LARGE")                       \
    X(TlsFailure, "TLS_FAILURE")                              \
    X(NetworkFailure, "NETWORK_FAILURE")                      \
    X(OperationTimeout, "OPERATION_TIMEOUT")                  \
    X(ConfigurationInvalid, "CONFIGURATION_INVALID")
JSON_ENUM(RemoteAdminErrorCode, REMOTE_ADMIN_ERROR_CODE_VARIANTS)

struct RemoteAdminError {
    RemoteAdminErrorCode code{};
    // Stays on this side of the page: the commands pass on the text chosen by the code and drop
    // this one.
    std::string message;
    friend bool operator==(const RemoteAdminError&, const RemoteAdminError&) = default;
};

// Reading this record refuses unknown members but does not judge the values; that is the work of
// validate, which also turns the endpoint into a socket address. The three paths name files, so
// the trust material itself is not held here.
struct RemoteAdminClientConfig {
    std::string schema_version;
    std::string endpoint;
    std::string server_name;
    std::filesystem::path ca_certificate_der_path;
    std::filesystem::path client_certificate_der_path;
    std::filesystem::path client_private_key_der_path;
    std::uint64_t connect_timeout_seconds = 0;
    std::uint64_t response_timeout_seconds = 0;
    // A size in memory: its type errors expect "usize".
    json::Usize maximum_response_bytes;
};
JSON_RECORD(RemoteAdminClientConfig);

// Has no members and therefore no id of its own, which is why correlation_id answers with a fixed
// word for it.
struct RemoteAdminHealth {};
JSON_RECORD(RemoteAdminHealth);
struct RemoteAdminExecute {
    // The id used for correlation is the request_id inside this record; the command adds none of
    // its own.
    appliance_admin::AdminOperationRequest request;
};
JSON_RECORD(RemoteAdminExecute);
struct RemoteAdminReconcile {
    std::string request_id;
};
JSON_RECORD(RemoteAdminReconcile);

// Tagged inside its own object by the member "command".
struct RemoteAdminCommand {
    // A default-constructed command holds RemoteAdminHealth, the first alternative, so reordering
    // the list would change what an unset command means.
    std::variant<RemoteAdminHealth, RemoteAdminExecute, RemoteAdminReconcile> v;
};
JSON_TAGGED(RemoteAdminCommand);

struct RemoteAdminEnvelope {
    std::string protocol_version;
    std::string session_id;
    // Whole seconds since 1970 by the sender's clock, taken before the client is created and so
    // before the connection is made.
    std::uint64_t issued_at = 0;
    RemoteAdminCommand command;
};
JSON_RECORD(RemoteAdminEnvelope);

#define REMOTE_ADMIN_RESPONSE_STATUS_VARIANTS(X) \
    X(Healthy, "HEALTHY")                        \
    X(Succeeded, "SUCCEEDED")                    \
    X(Reconciled, "RECONCILED")
JSON_ENUM(RemoteAdminResponseStatus, REMOTE_ADMIN_RESPONSE_STATUS_VARIANTS)

struct RemoteAdminResponse {
    std::string protocol_version;
    std::string request_id;
    // Optional members keep an absent value apart from an empty string. Code that reads them has
    // to test for presence first, whatever the status says.
    std::optional<std::string> operation_id;
    RemoteAdminResponseStatus status{};
    std::string reason_code;
    std::uint64_t current_revision = 0;
    std::optional<appliance_admin::AdminOperationResult> result;
    std::optional<appliance_admin::ApplianceAdminStateProjection> state;
    std::optional<std::string> audit_reference;
    std::optional<std::string> evidence_reference;
};
JSON_RECORD(RemoteAdminResponse);

// The response keeps its own object under "response", one level below the "wire_status" tag,
// whereas the members of a refusal stand directly beside that tag.
struct RemoteAdminSuccess {
    RemoteAdminResponse response;
};
JSON_RECORD(RemoteAdminSuccess);

struct RemoteAdminRefusal {
    // A refusal names its request too, so correlate can check it against the envelope before its
    // code is taken as the answer.
    std::string request_id;
    RemoteAdminErrorCode code{};
    std::string reason_code;
};
JSON_RECORD(RemoteAdminRefusal);

// Told apart by the member "wire_status": "SUCCESS" or "ERROR".
struct RemoteAdminWireResponse {
    std::variant<RemoteAdminSuccess, RemoteAdminRefusal> v;
};
JSON_TAGGED(RemoteAdminWireResponse);

// The identifier a response must echo: "health", or the request's id.
std::string correlation_id(const RemoteAdminCommand& command);

}  // namespace remote_admin
