// Page commands of remote appliance administration: one envelope, one new
// client, one exchange per call; every failure is one upper-case text.
#include "remote_admin/commands.hpp"

#include <chrono>
#include <cstdint>
#include <utility>

#include "remote_admin/client.hpp"

namespace remote_admin {

namespace {

constexpr std::string_view CONFIGURATION_INVALID = "REMOTE_ADMIN_CONFIGURATION_INVALID";
constexpr std::uint64_t MAX_CONFIG_BYTES = 1'048'576;

// An unreadable file and one that does not parse both end in this error, so a caller cannot tell
// the two apart.
std::unexpected<RemoteAdminError> config_invalid() {
    return std::unexpected(RemoteAdminError{RemoteAdminErrorCode::ConfigurationInvalid,
                                            "remote Admin client configuration is unreadable"});
}

// The three commands meet here. The clock is checked before a client is created, so a refused
// clock causes no connection. Errors from the client are reduced to the text of their code; their
// message goes no further.
CommandResult send(RemoteAdminClientConfig config, std::string session_id, RemoteAdminCommand command,
                   ConfigSource source) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the unsigned cast below would wrap: -1
    // second would become 18446744073709551615. Testing the clock's own ticks also refuses half a
    // second before 1970, which whole seconds would round to 0.
    if (now.count() < 0) return std::unexpected(std::string("REMOTE_ADMIN_SYSTEM_CLOCK_INVALID"));
    RemoteAdminEnvelope envelope{std::string(PROTOCOL_VERSION), std::move(session_id),
                                 static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()),
                                 std::move(command)};
    // Given turns private_material on, so the certificates must be private as well as the key.
    // Profile turns it off, because a profile file was itself read with the private-access check.
    auto client = RemoteAdminTlsClient::create(std::move(config), source == ConfigSource::Given);
    if (!client) return std::unexpected(std::string(application_text(client.error().code)));
    auto response = client->send(envelope);
    if (!response) return std::unexpected(std::string(application_text(response.error().code)));
    return std::move(*response);
}

}  // namespace

std::string_view application_text(RemoteAdminErrorCode code) {
    static constexpr std::string_view texts[] = {
        "REMOTE_ADMIN_INVALID_CONTRACT",         "REMOTE_ADMIN_PROTOCOL_VERSION_MISMATCH",
        "REMOTE_ADMIN_CLIENT_NOT_TRUSTED",       "REMOTE_ADMIN_IDENTITY_BINDING_MISMATCH",
        "REMOTE_ADMIN_SESSION_INVALID",          "REMOTE_ADMIN_REQUEST_STALE",
        "REMOTE_ADMIN_OPERATION_NOT_ALLOWED",    "REMOTE_ADMIN_REPLAY_DETECTED",
        "REMOTE_ADMIN_RECONCILIATION_NOT_FOUND", "REMOTE_ADMIN_CANONICAL_ADMIN_DENIED",
        "REMOTE_ADMIN_STORE_INTEGRITY",          "REMOTE_ADMIN_DURABILITY_FAILURE",
        "REMOTE_ADMIN_MALFORMED_REQUEST",        "REMOTE_ADMIN_FRAME_TOO_LARGE",
        "REMOTE_ADMIN_TLS_FAILURE",              "REMOTE_ADMIN_NETWORK_FAILURE",
        "REMOTE_ADMIN_OPERATION_TIMEOUT_UNCERTAIN", "REMOTE_ADMIN_CONFIGURATION_INVALID",
    };
    // The code's number is its position in the table, so the table must keep the order of
    // REMOTE_ADMIN_ERROR_CODE_VARIANTS. AdminDenied, tenth in that list, has index 9 and gives
    // REMOTE_ADMIN_CANONICAL_ADMIN_DENIED. A number of 18 or more falls back instead of reading
    // past the end.
    auto i = static_cast<std::size_t>(code);
    return i < std::size(texts) ? texts[i] : CONFIGURATION_INVALID;
}

// Parses the file but judges no values, such as the schema version or the timeouts. The lower
// bound of 1 byte refuses an empty file before the parser sees it.
std::expected<RemoteAdminClientConfig, RemoteAdminError> read_remote_admin_client_config(
    const std::filesystem::path& path) {
    // Opened once and judged on what was opened: a link, FIFO or device
    // swapped in after a look by name can neither be followed nor hold the
    // caller.
    auto bytes = read_judged_file(path, 1, MAX_CONFIG_BYTES, true);
    if (!bytes) return config_invalid();
    auto config = json::from_text<RemoteAdminClientConfig>(*bytes);
    if (!config) return config_invalid();
    return std::move(*config);
}

std::expected<RemoteAdminClientConfig, std::string> remote_admin_profile_config(std::string_view config_path) {
    std::filesystem::path path(config_path);
    // A relative path would depend on the working directory. A zero byte is refused because system
    // calls end a path there: "/a/x", a zero byte and ".json" would open "/a/x".
    if (!path.is_absolute() || config_path.find('\0') != std::string_view::npos)
        return std::unexpected(std::string(CONFIGURATION_INVALID));
    auto config = read_remote_admin_client_config(path);
    if (!config) return std::unexpected(std::string(application_text(config.error().code)));
    return std::move(*config);
}

CommandResult remote_admin_health(RemoteAdminClientConfig config, std::string session_id, ConfigSource source) {
    return send(std::move(config), std::move(session_id), RemoteAdminCommand{RemoteAdminHealth{}}, source);
}

CommandResult remote_admin_execute(RemoteAdminClientConfig config, std::string session_id,
                                   appliance_admin::AdminOperationRequest request, ConfigSource source) {
    return send(std::move(config), std::move(session_id), RemoteAdminCommand{RemoteAdminExecute{std::move(request)}},
                source);
}

// Sends the request id alone, without the operation request; correlation_id then yields that same
// id.
CommandResult remote_admin_reconcile(RemoteAdminClientConfig config, std::string session_id, std::string request_id,
                                     ConfigSource source) {
    return send(std::move(config), std::move(session_id),
                RemoteAdminCommand{RemoteAdminReconcile{std::move(request_id)}}, source);
}

// The profile is read again on each call. Its error is already page text, so it is returned
// unchanged and no client is created.
CommandResult remote_admin_health_from_profile(std::string_view config_path, std::string session_id) {
    auto config = remote_admin_profile_config(config_path);
    if (!config) return std::unexpected(config.error());
    return remote_admin_health(std::move(*config), std::move(session_id), ConfigSource::Profile);
}

CommandResult remote_admin_execute_from_profile(std::string_view config_path, std::string session_id,
                                                appliance_admin::AdminOperationRequest request) {
    auto config = remote_admin_profile_config(config_path);
    if (!config) return std::unexpected(config.error());
    // Profile must be named here, since the default argument is Given and would demand private
    // access on the certificates too.
    return remote_admin_execute(std::move(*config), std::move(session_id), std::move(request), ConfigSource::Profile);
}

CommandResult remote_admin_reconcile_from_profile(std::string_view config_path, std::string session_id,
                                                  std::string request_id) {
    auto config = remote_admin_profile_config(config_path);
    if (!config) return std::unexpected(config.error());
    return remote_admin_reconcile(std::move(*config), std::move(session_id), std::move(request_id),
                                  ConfigSource::Profile);
}

}  // namespace remote_admin
