// The administrator's check of an appliance endpoint's transport: a probe with
// `curl`, the server certificate from `openssl s_client`, its SHA-256
// fingerprint from `openssl x509`, compared with the expected fingerprint.
// Plain HTTP passes only at the loopback end of an SSH local forward.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_native/records.hpp"

namespace desktop_native {

// Trimmed; "sha256 Fingerprint=", "SHA256 Fingerprint=", "sha256=", "SHA256="
// prefixes and every ":" removed; ASCII lower-cased.
std::string normalize_sha256_fingerprint(std::string_view text);

struct TlsTrustContext {
    // The environment `curl` and `openssl` run with, and the PATH they are
    // found on (the CA bundle settings included).
    std::vector<std::string> environment;
    // Kill time of each child's process group.
    std::chrono::milliseconds probe_deadline{15'000};
    std::chrono::milliseconds openssl_deadline{15'000};
    static TlsTrustContext from_process();
};

std::expected<ApplianceTlsTrustVerification, std::string> verify_appliance_tls_trust(
    const TlsTrustContext& context, const std::string& endpoint, const std::optional<std::string>& expected_fingerprint,
    const std::optional<std::string>& connection_mode);

}  // namespace desktop_native
