// The remote administration client: one mutual-TLS 1.3 connection per call
// to an explicit IP address, one request frame, one response frame, and the
// response accepted only when it answers the request that was sent.
#pragma once

#include <expected>
#include <string>

#include <sys/socket.h>

#include "remote_admin/records.hpp"

namespace remote_admin {

inline constexpr std::uint64_t MAX_TLS_MATERIAL_BYTES = 262'144;

// The configuration checks; the parsed socket address of `endpoint`.
std::expected<sockaddr_storage, RemoteAdminError> validate(const RemoteAdminClientConfig& config);

// One trust file, read whole: a regular file (never through a link), at
// most 262,144 bytes, and for the private key no access for group or others.
std::expected<std::string, RemoteAdminError> read_tls_material(const std::filesystem::path& path, bool private_key);

// Whether `response` answers `envelope`: its correlated error, the response, or a mismatch.
std::expected<RemoteAdminResponse, RemoteAdminError> correlate(const RemoteAdminEnvelope& envelope,
                                                               RemoteAdminWireResponse response);

class RemoteAdminTlsClient {
public:
    static std::expected<RemoteAdminTlsClient, RemoteAdminError> create(RemoteAdminClientConfig config);
    std::expected<RemoteAdminResponse, RemoteAdminError> send(const RemoteAdminEnvelope& envelope) const;
    const RemoteAdminClientConfig& config() const { return config_; }

private:
    explicit RemoteAdminTlsClient(RemoteAdminClientConfig config) : config_(std::move(config)) {}
    RemoteAdminClientConfig config_;
};

}  // namespace remote_admin
