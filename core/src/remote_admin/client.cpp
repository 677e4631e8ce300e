// One exchange: configuration, trust files read afresh, TLS settings,
// connect, handshake, request frame, response frame, correlation. Nothing is
// cached between sends and nothing is retried.
#include "remote_admin/client.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <variant>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "contribution/errors.hpp"
#include "platform/fd_io.hpp"
#include "platform/tls/frames.hpp"
#include "platform/tls/mtls_client.hpp"
#include "platform/unique_fd.hpp"

namespace remote_admin {

namespace {

using Code = RemoteAdminErrorCode;

// Returning a bare unexpected lets functions with different success types share this helper. The
// message is copied into the error.
std::unexpected<RemoteAdminError> error(Code code, std::string_view message) {
    return std::unexpected(RemoteAdminError{code, std::string(message)});
}

// Shared by unreadable trust files, failed TLS setup and failed handshakes, so the text does not
// tell which of them happened.
constexpr std::string_view TLS_FAILED = "remote Admin authenticated TLS channel failed closed";
constexpr std::string_view NETWORK_FAILED = "remote Admin network operation failed";

std::unexpected<RemoteAdminError> frame_error(platform::tls::FrameFailure f) {
    using F = platform::tls::FrameFailure;
    // Failures other than the two named ones become MalformedRequest, also when the frame at fault
    // was the response.
    Code code = f == F::OutOfBounds ? Code::FrameTooLarge : f == F::Network ? Code::NetworkFailure : Code::MalformedRequest;
    return error(code, platform::tls::frame_message(f));
}

}  // namespace

// Returns the parsed address so that send can connect to it without parsing the endpoint again.
std::expected<sockaddr_storage, RemoteAdminError> validate(const RemoteAdminClientConfig& c) {
    if (c.schema_version != CLIENT_CONFIG_SCHEMA)
        return error(Code::ConfigurationInvalid, "remote Admin client config version is unsupported");
    auto address = platform::tls::parse_ip_socket_address(c.endpoint);
    if (!address)
        return error(Code::ConfigurationInvalid, "remote Admin endpoint must be an explicit IP socket address");
    // Both bounds are inclusive: a timeout of 1 or 300 seconds passes, 0 or 301 does not.
    auto in_range = [](std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return v >= lo && v <= hi; };
    if (platform::tls::unspecified_address(*address) || contribution::is_blank_text(c.server_name) ||
        c.server_name.size() > 256 || !in_range(c.connect_timeout_seconds, 1, 300) ||
        !in_range(c.response_timeout_seconds, 1, 300) ||
        !in_range(c.maximum_response_bytes.value, 1, platform::tls::MAX_FRAME_BYTES))
        return error(Code::ConfigurationInvalid, "remote Admin client endpoint or limits are invalid");
    // No NUL either: the name the system would open ends there, so it would
    // open another file than the text names.
    for (const auto* p : {&c.ca_certificate_der_path, &c.client_certificate_der_path, &c.client_private_key_der_path})
        if (!p->is_absolute() || p->native().find('\0') != std::string::npos)
            return error(Code::ConfigurationInvalid, "remote Admin client paths must be absolute");
    return *address;
}

// Size and mode come with the opened file, and the bytes are read through that same descriptor,
// not by opening the path a second time. Every failure gives an empty optional, so the caller
// cannot tell a missing file from one with the wrong size or mode.
std::optional<std::string> read_judged_file(const std::filesystem::path& path, std::uint64_t min_bytes,
                                            std::uint64_t max_bytes, bool private_only) {
    auto file = platform::open_regular_file(path, max_bytes, platform::LastLink::Refuse);
    if (!file || file->size < min_bytes) return std::nullopt;
    // The mask keeps the permission bits of group and others. Mode 0600 leaves 0 and passes; 0640
    // leaves 040 and is refused.
    if (private_only && (file->mode & 077) != 0) return std::nullopt;
    std::string out;
    if (!platform::read_at_most(file->fd.get(), static_cast<std::size_t>(file->size), out)) return std::nullopt;
    return out;
}

// The minimum of 0 lets an empty file through this step, leaving it to the TLS setup to judge the
// content. The flag adds the permission check and changes nothing else.
std::expected<std::string, RemoteAdminError> read_tls_material(const std::filesystem::path& path, bool private_key) {
    auto bytes = read_judged_file(path, 0, MAX_TLS_MATERIAL_BYTES, private_key);
    if (!bytes) return error(Code::TlsFailure, TLS_FAILED);
    return std::move(*bytes);
}

// Ties the answer to the command that was sent. A refusal that matches becomes this call's error
// with the code and reason the other side gave; an answer that does not match is reported as
// ProtocolVersionMismatch.
std::expected<RemoteAdminResponse, RemoteAdminError> correlate(const RemoteAdminEnvelope& envelope,
                                                               RemoteAdminWireResponse response) {
    auto expected = correlation_id(envelope.command);
    if (auto* refusal = std::get_if<RemoteAdminRefusal>(&response.v)) {
        // Checked before the refusal's code is used, so a refusal meant for another request is not
        // reported as the outcome of this one.
        if (refusal->request_id != expected)
            return error(Code::ProtocolVersionMismatch, "remote Admin error response correlation failed");
        return std::unexpected(RemoteAdminError{refusal->code, std::move(refusal->reason_code)});
    }
    // A refusal has returned by now. std::get throws if the variant holds anything but a success,
    // so a further alternative would need its own branch above.
    auto& r = std::get<RemoteAdminSuccess>(response.v).response;
    bool ok = r.protocol_version == PROTOCOL_VERSION && r.request_id == expected;
    if (ok) {
        // A health answer must carry neither an operation id nor a result.
        if (std::holds_alternative<RemoteAdminHealth>(envelope.command.v)) {
            ok = !r.operation_id && !r.result;
        } else {
            // Null for commands other than execute, and then the comparison of operations is
            // skipped while the rest still applies.
            const auto* execute = std::get_if<RemoteAdminExecute>(&envelope.command.v);
            // For a request id of "op-7", both the operation id and the result's request id must
            // be "op-7". The audit reference has to be present and equal to the one inside the
            // result. The order matters: r.result and r.audit_reference are tested before they are
            // dereferenced.
            ok = r.operation_id == expected && r.result && r.result->request_id == expected &&
                 (!execute || r.result->operation == execute->request.operation) && r.audit_reference &&
                 *r.audit_reference == r.result->audit_reference;
        }
    }
    if (!ok) return error(Code::ProtocolVersionMismatch, "remote Admin response correlation failed");
    // r is a reference into the local response, so without the explicit move the answer would be
    // copied.
    return std::move(r);
}

// A bad configuration is reported here, before a client exists. The trust files are not opened
// until send, so a missing file shows up there.
std::expected<RemoteAdminTlsClient, RemoteAdminError> RemoteAdminTlsClient::create(RemoteAdminClientConfig config,
                                                                                    bool private_material) {
    if (auto address = validate(config); !address) return std::unexpected(address.error());
    return RemoteAdminTlsClient(std::move(config), private_material);
}

std::expected<RemoteAdminResponse, RemoteAdminError> RemoteAdminTlsClient::send(
    const RemoteAdminEnvelope& envelope) const {
    namespace tls = platform::tls;
    // The address found in create was not kept, so the configuration is validated again to obtain
    // it.
    auto endpoint = validate(config_);
    if (!endpoint) return std::unexpected(endpoint.error());
    // The CA and client certificates get the strict permission check only if the client was
    // created with private_material; the key below gets it in either case.
    auto ca = read_tls_material(config_.ca_certificate_der_path, private_material_);
    if (!ca) return std::unexpected(ca.error());
    auto certificate = read_tls_material(config_.client_certificate_der_path, private_material_);
    if (!certificate) return std::unexpected(certificate.error());
    auto key = read_tls_material(config_.client_private_key_der_path, true);
    if (!key) return std::unexpected(key.error());
    auto settings = tls::MtlsClientSettings::build(tls::MtlsMaterial{
        .ca_certificate_der = *ca,
        .client_certificate_der = *certificate,
        .client_private_key_der = *key,
        .alpn = ALPN,
        .server_name = config_.server_name,
        // The appliance protocol checks only what the handshake refused.
        .require_agreed_alpn = false,
    });
    // The key text is overwritten as soon as the settings are built, ahead of the error check, so
    // this happens on failure too. Code after this line must not expect to find the key there.
    std::fill(key->begin(), key->end(), '\0');
    if (!settings) {
        // A bad server name is the one setup failure blamed on the configuration; the others are
        // reported as TLS failures.
        if (settings.error() == tls::SetupFailure::ServerName)
            return error(Code::ConfigurationInvalid, "remote Admin TLS server name is invalid");
        return error(Code::TlsFailure, TLS_FAILED);
    }
    auto connection =
        tls::MtlsConnection::open(*settings, *endpoint,
                                  tls::MtlsTimeouts{.connect = std::chrono::seconds(config_.connect_timeout_seconds),
                                                    .io = std::chrono::seconds(config_.response_timeout_seconds)});
    if (!connection) {
        auto f = connection.error();
        // Failing to connect or to set the timeouts counts as a network problem. Any other failure
        // to open the connection counts as TLS.
        if (f == tls::ConnectFailure::Connect || f == tls::ConnectFailure::TimeoutConfig)
            return error(Code::NetworkFailure, NETWORK_FAILED);
        return error(Code::TlsFailure, TLS_FAILED);
    }
    // The appliance refuses our certificate after our side of the handshake
    // is done: its alert ends the first frame, and the channel failed closed.
    if (auto written = tls::write_frame(*connection, envelope, tls::MAX_FRAME_BYTES); !written)
        return connection->peer_refused_authentication() ? error(Code::TlsFailure, TLS_FAILED)
                                                         : frame_error(written.error());
    // The response limit is the configured one, which validate keeps between 1 and
    // MAX_FRAME_BYTES; the request above uses the full maximum. A refused certificate can show up
    // at the write or at this read, so both ask about it before reporting a frame error.
    auto response = tls::read_frame<RemoteAdminWireResponse>(*connection, config_.maximum_response_bytes.value);
    if (!response)
        return connection->peer_refused_authentication() ? error(Code::TlsFailure, TLS_FAILED)
                                                         : frame_error(response.error());
    return correlate(envelope, std::move(*response));
}

}  // namespace remote_admin
