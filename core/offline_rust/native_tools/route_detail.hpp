// Pieces of tool evidence shared by the platform routes' resolvers.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "offline_rust/native_tools/route.hpp"
#include "platform/process/runner.hpp"

namespace offline_rust::native_tools::detail {

// Every refused prerequisite of a route answers this one code.
inline const std::unexpected<Code> kDenied{PREREQUISITE_DENIED};

struct Checked {
    std::string out;
};

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy(const std::filesystem::path& p);
std::string digest_of_string(std::string_view s);
std::string digest_of_bytes(std::string_view bytes);
// Whole-component prefix test against a root as given.
bool within(const std::filesystem::path& p, std::string_view root);
// approve_tool_path with the prefix walk starting at `base`, whose entries
// must belong to `owner` ("/" and 0 on the system itself).
std::expected<std::filesystem::path, Code> approve_tool_path_under(const std::filesystem::path& path,
                                                                   const std::vector<std::string>& roots,
                                                                   const std::filesystem::path& base, uid_t owner);
// A tool run bracketed by the tool file's digest and identity; exit 0 only.
std::expected<Checked, Code> run_checked_tool(const std::filesystem::path& program, platform::process::RunRequest req);
// The command of a tool run: the route's environment and private stage.
platform::process::RunRequest route_request(const NativeRoute& route, const std::filesystem::path& program,
                                            std::vector<std::string> args);
// A checked run of a route's tool: the route's command, the given arguments.
std::expected<Checked, Code> run_route_tool(const NativeRoute& route, const std::filesystem::path& program,
                                            std::vector<std::string> args);
std::expected<ResolvedTool, Code> tool_identity(const std::filesystem::path& canonical, std::string_view role,
                                                std::string_view evidence, std::string_view signature);

// The macOS route: xcrun and codesign at their fixed paths, clang, ld and
// the SDK found through xcrun under the developer selection.
std::expected<void, Code> resolve_apple(const AppleRoute& apple, std::string_view selection, const Host& host,
                                        NativeRoute& route);

}  // namespace offline_rust::native_tools::detail
