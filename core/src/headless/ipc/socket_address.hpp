// The Unix socket address of a control-plane socket path, and the one bound
// on its length that the service and every client share.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace headless::ipc {

// A socket address holds the path and its terminating NUL.
inline constexpr std::size_t MAX_SOCKET_PATH_BYTES = sizeof(sockaddr_un{}.sun_path) - 1;

// The address of `path`, or nothing when the path is too long for one.
std::optional<sockaddr_un> unix_socket_address(const std::filesystem::path& path);

// "N bytes, longer than the 107 a Unix socket address holds": why no service
// can listen, and no client connect, at `path`.
std::string socket_path_too_long(const std::filesystem::path& path);

}  // namespace headless::ipc
