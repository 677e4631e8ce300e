// Verification of the installed engine release: the release-set manifest, its
// Ed25519 signature envelope and the running executable's digest.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace sdk_client_release {

inline constexpr std::string_view NOT_TRUSTED = "SDK_RELEASE_NOT_TRUSTED";

struct PlatformEntry {
    std::string archive_filename;
    std::string archive_sha256;
    std::string candidate_id;
    std::string executable_path;
    std::string executable_sha256;
    std::uint64_t file_count = 0;
};
JSON_RECORD(PlatformEntry);

struct Manifest {
    std::string schema;
    std::string product;
    std::map<std::string, std::string> source_commits;
    std::string distribution_policy_sha256;
    std::string krvo_distribution_registry_sha256;
    std::string legal_payload_map_sha256;
    std::map<std::string, PlatformEntry> platforms;
};
JSON_RECORD(Manifest);

struct Envelope {
    std::string schema;
    std::string algorithm;
    std::string candidate_digest_sha256;
    std::string candidate_id;
    std::string key_reference;
    std::string manifest_digest_sha256;
    std::string operational_signing_authority_reference;
    std::string signature;
    std::string signature_status;
    std::string signed_at;
};
JSON_RECORD(Envelope);

struct VerifiedRelease {
    std::string release_manifest_digest;
    std::string source_commit;
    std::string platform_id;
    std::string candidate_id;
    std::string executable_sha256;
};

// The release-trust values shared with the release signer; build settings.
struct ReleaseTrust {
    std::string public_key_base64;   // 32-byte Ed25519 key, 44 characters
    std::string pinned_key_sha256;   // SHA-256 of the key bytes
    std::string key_reference;       // the signing key version
    std::string statement_label;     // 40 ASCII bytes
    std::string executable;          // the running executable; empty: /proc/self/exe
};
// The values this build was configured with (empty when none: nothing verifies).
ReleaseTrust build_release_trust();

// The whole regular file at the absolute `path` (no "..", no link in its
// last component), 1 to `limit` bytes; `code` otherwise, and `why`, where
// given, takes what was wrong, naming the file.
std::expected<std::string, std::string_view> read_bounded_regular_file(std::string_view path, std::uint64_t limit,
                                                                        std::string_view code,
                                                                        std::string* why = nullptr);
std::optional<std::string> decode_canonical_base64(std::string_view text);
// Standard Base64 with padding.
std::string encode_base64(std::string_view bytes);
std::optional<std::string> signature_statement(std::string_view label, const std::vector<std::string_view>& fields);
bool is_reference_text(std::string_view s, std::size_t max);
bool is_utc_timestamp(std::string_view s);
// `why`, where given, takes why the release is not trusted.
std::expected<VerifiedRelease, std::string_view> verify_installed_release(std::string_view manifest_path,
                                                                          std::string_view signature_path,
                                                                          std::string_view platform_id,
                                                                          const ReleaseTrust& trust,
                                                                          std::string* why = nullptr);

}  // namespace sdk_client_release
