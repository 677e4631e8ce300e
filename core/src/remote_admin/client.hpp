// The remote administration client: one mutual-TLS 1.3 connection per call
// to an explicit IP address, one request frame, one response frame, and the
// response accepted only when it answers the request that was sent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <sys/socket.h>

#include "remote_admin/records.hpp"

namespace remote_admin {

inline constexpr std::uint64_t MAX_TLS_MATERIAL_BYTES = 262'144;

// The configuration checks; the parsed socket address of `endpoint`.
std::expected<sockaddr_storage, RemoteAdminError> validate(const RemoteAdminClientConfig& config);

// A file opened once, without following a link and without blocking (a
// FIFO or device in its place never holds the caller), and judged on what
// was opened: a regular file of `min_bytes` to `max_bytes`, and when
// `private_only` with no access for group or others. Read whole, never
// more than the size it was judged at.
std::optional<std::string> read_judged_file(const std::filesystem::path& path, std::uint64_t min_bytes,
                                            std::uint64_t max_bytes, bool private_only);

// One trust file, read whole: a regular file (never through a link), at
// most 262,144 bytes, and for the private key no access for group or others.
std::expected<std::string, RemoteAdminError> read_tls_material(const std::filesystem::path& path, bool private_key);

// Whether `response` answers `envelope`: its correlated error, the response, or a mismatch.
std::expected<RemoteAdminResponse, RemoteAdminError> correlate(const RemoteAdminEnvelope& envelope,
                                                               RemoteAdminWireResponse response);

class RemoteAdminTlsClient {
public:
    // With `private_material`, every trust file it names (not only the key)
    // must be private to the user.
    static std::expected<RemoteAdminTlsClient, RemoteAdminError> create(RemoteAdminClientConfig config,
                                                                        bool private_material = false);
    std::expected<RemoteAdminResponse, RemoteAdminError> send(const RemoteAdminEnvelope& envelope) const;
    const RemoteAdminClientConfig& config() const { return config_; }

private:
    RemoteAdminTlsClient(RemoteAdminClientConfig config, bool private_material)
        : config_(std::move(config)), private_material_(private_material) {}
    RemoteAdminClientConfig config_;
    bool private_material_;
};

}  // namespace remote_admin
