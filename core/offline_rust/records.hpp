// Records of the offline Rust dependency package and of native tool evidence.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace offline_rust::native_tools {

// Members that sound like switches, such as `fallback` and `unknown`, are plain strings. The type
// accepts any text in them, so code that relies on a particular value has to compare it itself.
struct MacosDeveloperSelectionPolicy {
    std::string schema;
    std::string default_;
    std::vector<std::string> choices;
    std::string command_line_tools_root;
    std::string system_active;
    std::string unknown;
    std::string non_macos;
    std::string ambient_developer_dir;
    std::string resolver_environment;
    std::string fallback;
    std::string native_trust;
};
JSON_RECORD(MacosDeveloperSelectionPolicy);

struct LoaderVersionEvidenceRule {
    std::string schema;
    std::string role;
    std::string status_kind;
    // Zero until filled in. Without the initializer a default-initialized rule would hold an
    // indeterminate number, whereas the strings start out empty by themselves.
    std::uint32_t status_value = 0;
    std::string witness;
    std::string meaning;
    std::string toolset_binding;
    std::string domain;
    std::vector<std::string> required_predecessors;
    std::string other_roles;
    std::string other_statuses;
    std::string unknown;
};
JSON_RECORD(LoaderVersionEvidenceRule);

struct AuthenticodeIdentityRule {
    std::string schema;
    std::string certificate_role;
    std::string name_side;
    std::string attribute_name;
    std::string attribute_oid;
    std::string win32_selector;
    std::uint32_t win32_flags = 0;
    std::string exact_value;
    std::string match;
    std::string unknown_or_missing;
    std::string substitutions;
};
JSON_RECORD(AuthenticodeIdentityRule);

struct AppleRoute {
    std::string resolver;
    std::string codesign;
    std::vector<std::string> developer_roots;
    MacosDeveloperSelectionPolicy developer_selection;
};
JSON_RECORD(AppleRoute);

struct DebianRoute {
    std::string driver;
    std::vector<std::string> system_roots;
    std::vector<std::string> tool_directories;
    std::string os_id;
    std::string os_version;
};
JSON_RECORD(DebianRoute);

struct WindowsRoute {
    std::string product_id;
    std::uint32_t major_version = 0;
    std::string msvc_version;
    std::string sdk_version;
    AuthenticodeIdentityRule authenticode_identity;
    LoaderVersionEvidenceRule loader_version_evidence;
};
JSON_RECORD(WindowsRoute);

// These three constants repeat the tag literals of Route's table in records.cpp. The compiler does
// not link the two places, so a renamed route has to be changed in both, or comparisons against
// the constant stop matching the tag in the JSON.
inline constexpr std::string_view APPLE_ROUTE_ID = "APPLE_SYSTEM_DEVELOPER_TOOLS_V1";
inline constexpr std::string_view DEBIAN_ROUTE_ID = "DEBIAN_13_SYSTEM_COMPILER_V1";
inline constexpr std::string_view WINDOWS_ROUTE_ID = "WINDOWS_VS2022_BUILDTOOLS_V1";

// Tagged by `route_id`, written first.
struct Route {
    // A default-constructed Route holds the first alternative, an empty DebianRoute. An unset
    // Route therefore looks like a Debian one with an empty driver, not like an error.
    std::variant<DebianRoute, AppleRoute, WindowsRoute> v;
};
JSON_TAGGED(Route);

struct NativePolicy {
    std::string schema;
    std::string canonical_owner;
    std::string inherited_environment;
    // Keyed by platform id. The map iterates in sorted key order, so the order of the entries in a
    // source document is not kept.
    std::map<std::string, Route> platforms;
};
JSON_RECORD(NativePolicy);

// Carries a digest in place of the tool's path; ResolvedTool keeps the path itself next to this
// record. NativeReceipt compares a vector of these, so removing the equality operator here would
// leave the receipt's defaulted one deleted.
struct ToolIdentity {
    std::string role;
    std::string canonical_path_sha256;
    std::string file_sha256;
    std::string filesystem_identity_sha256;
    std::string version_sha256;
    std::string signature;
    friend bool operator==(const ToolIdentity&, const ToolIdentity&) = default;
};
JSON_RECORD(ToolIdentity);

// The two digests sit beside the values they are named for, and nothing in the struct keeps them
// in step. Code that changes argv or environment afterwards has to renew the matching digest too.
struct ChildRecord {
    std::string role;
    std::vector<std::string> argv;
    std::string argv_sha256;
    std::map<std::string, std::string> environment;
    std::string environment_sha256;
    std::string working_directory;
};
JSON_RECORD(ChildRecord);

struct NativeReceipt {
    std::string route_id;
    std::string policy_sha256;
    // Order counts in the receipt's equality: the same tools listed in another order make a
    // different receipt.
    std::vector<ToolIdentity> tools;
    std::string directory_set_sha256;
    // Absent and empty are distinct: a receipt without a value here does not equal one that holds
    // an empty string.
    std::optional<std::string> sdk_identity_sha256;
    std::string trust_class;
    // Starts false, so a receipt makes this claim only where it is set explicitly.
    bool privileged_or_same_user_writer_resistance = false;
    friend bool operator==(const NativeReceipt&, const NativeReceipt&) = default;
};
JSON_RECORD(NativeReceipt);

}  // namespace offline_rust::native_tools

namespace offline_rust {

struct Asset {
    std::string sha256;
    // 64 bits wide, so a size of 4294967296 (4 GiB), one more than a 32-bit count can hold, still
    // fits.
    std::uint64_t bytes = 0;
    std::uint32_t mode = 0;
    std::string classification;
};
JSON_RECORD(Asset);

struct Platform {
    std::string host;
    std::string compiler_version;
    std::map<std::string, Asset> files;
};
JSON_RECORD(Platform);

struct Policy {
    std::string schema;
    std::string canonical_owner;
    std::string profile_id;
    std::string classification;
    std::string default_action;
    std::string source_binding;
    std::string contract;
    std::string contract_sha256;
    std::string external_network;
    std::string release_authority;
    std::map<std::string, Platform> platforms;
    // Embedded whole, with a platforms map of its own. Nothing in the types makes its keys agree
    // with those of the map above, so a platform found in one may be missing from the other.
    native_tools::NativePolicy native_execution;
};
JSON_RECORD(Policy);

// Equality covers all the members, the file count and compiler version as well as the digests, so
// two reports match only if they agree on everything.
struct TreeReport {
    std::string profile_id;
    std::string platform_id;
    std::uint64_t file_count = 0;
    std::string policy_sha256;
    std::string contract_sha256;
    std::string public_manifest_sha256;
    std::string expected_file_set_sha256;
    std::string compiler_version;
    std::string compiler_asset_sha256;
    std::string release_authority;
    friend bool operator==(const TreeReport&, const TreeReport&) = default;
};
JSON_RECORD(TreeReport);

}  // namespace offline_rust
