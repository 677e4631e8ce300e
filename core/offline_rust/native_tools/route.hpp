// The native toolchain route of one offline run: tools reached only through
// the embedded policy's fixed paths, proved root-owned and unchanged, and the
// fixed environment every child of the run gets.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offline_rust/native_tools/first_failure.hpp"
#include "offline_rust/records.hpp"
#include "offline_rust/tree.hpp"
#include "platform/process/runner.hpp"

namespace offline_rust::native_tools {

inline constexpr std::string_view PREREQUISITE_DENIED = "NATIVE_PREREQUISITE_DENIED";
inline constexpr std::string_view TRUST_CLASS = "OBSERVED_LOCAL_OS_TRUST_NOT_UPSTREAM_ATTESTATION";

// A failure code of this module: NATIVE_PREREQUISITE_DENIED or the tree's code.
using Code = std::string_view;

struct ResolvedTool {
    std::filesystem::path canonical;
    ToolIdentity identity;
};
struct NativeDirectory {
    std::filesystem::path path;
    std::string digest;
};

struct NativeRoute {
    std::string platform_id;
    std::filesystem::path linker_driver;
    std::filesystem::path private_stage;
    std::vector<ResolvedTool> tools;
    std::vector<NativeDirectory> directories;
    NativeReceipt receipt;
    std::map<std::string, std::string> environment;
};

// Where the route looks: the real system, or a test's stand-in tree.
struct Host {
    std::filesystem::path os_release = "/etc/os-release";
    std::filesystem::path dpkg = "/usr/bin/dpkg-query";
    std::filesystem::path dpkg_info = "/var/lib/dpkg/info";
    // Where the fixed paths of the Apple developer tools are rooted. Empty on
    // a system without them: the macOS route is then refused plainly.
    std::filesystem::path apple_root;
};

std::expected<NativePolicy, Code> load_native_policy(std::string_view platform_id,
                                                      Documents docs = embedded_documents());
std::string policy_sha256(const NativePolicy& policy);
// `selection`: "SYSTEM_ACTIVE", "COMMAND_LINE_TOOLS" or empty for none. The
// denials of the policy, stage and final checks are also reported to
// `observer`. `why`, where given, takes what the denied check was about, in a
// person's words, where the route can say it (the Debian route's checks, and
// those it reports), for the line before the engine's denial.
std::expected<NativeRoute, Code> resolve_route(std::string_view platform_id, const std::filesystem::path& private_stage,
                                               std::string_view selection, const Host& host = {},
                                               Documents docs = embedded_documents(),
                                               first_failure::Recorder& observer = first_failure::ignoring(),
                                               std::string* why = nullptr);
NativeReceipt native_receipt(const NativeRoute& route);
std::expected<void, Code> recheck_route(const NativeRoute& route);

// What every child record of one platform must look like.
struct ChildCommandProfile {
    std::string_view route_id, compiler, fixture, linker;
    std::vector<std::string_view> roles;
    std::string_view signature;
    bool sdk_identity;
    std::map<std::string, std::string> environment;
};

// Child records.
std::expected<ChildCommandProfile, Code> child_command(std::string_view platform_id);
// The text with every spelling of a Windows `path` (any case, either slash,
// verbatim prefix) that starts a value replaced by `token`.
std::string symbolize_windows_path(std::string text, std::string_view path, std::string_view token);
std::string symbolize(const NativeRoute& route, std::string text, const std::filesystem::path& dependency_root,
                      const std::filesystem::path& candidate);
std::expected<ChildRecord, Code> child_record(const NativeRoute& route, std::string_view role,
                                              const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const std::filesystem::path& dependency_root,
                                              const std::filesystem::path& candidate);
// A child of the run: the route's environment only, the private stage as
// working directory, no input. The caller adds the arguments.
platform::process::RunRequest route_command(const NativeRoute& route, const std::filesystem::path& program);
std::expected<void, Code> rustc_commands(std::string_view platform_id, const ChildRecord& record);
std::expected<void, Code> validate_native_receipt(std::string_view platform_id, const NativeReceipt& receipt,
                                                  Documents docs = embedded_documents());
std::expected<void, Code> validate_children(std::string_view platform_id, const NativeReceipt& receipt,
                                            const std::vector<ChildRecord>& children,
                                            Documents docs = embedded_documents());

// Tool evidence.
std::expected<std::filesystem::path, Code> approve_tool_path(const std::filesystem::path& path,
                                                             const std::vector<std::string>& roots);
std::expected<std::string, Code> file_sha256(const std::filesystem::path& path);
std::expected<std::string, Code> filesystem_identity(const std::filesystem::path& path);
std::expected<NativeDirectory, Code> directory_digest(const std::filesystem::path& path);
// "temporary" inside the private stage, mode 0700, never over an existing
// entry; the failed call's errno otherwise.
std::expected<std::filesystem::path, int> create_private_temporary(const std::filesystem::path& private_stage);

}  // namespace offline_rust::native_tools
