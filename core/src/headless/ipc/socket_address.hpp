// The Unix socket address of a control-plane socket path, and the one bound
// on its length that the service and every client share.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace headless::ipc {

// A socket address holds the path and its terminating NUL.
inline constexpr std::size_t MAX_SOCKET_PATH_BYTES = sizeof(sockaddr_un{}.sun_path) - 1;

// The address of `path`, or nothing when the path is too long for one.
std::optional<sockaddr_un> unix_socket_address(const std::filesystem::path& path);

// "N bytes, longer than the 107 a Unix socket address holds": why no service
// can listen, and no client connect, at `path`.
std::string socket_path_too_long(const std::filesystem::path& path);

// The lock file a service holds beside its socket `socket_name` while it
// binds and serves there (".control-plane.sock.lock"), and whether `name` is
// such a file's name: it stands beside the socket in the socket's folder.
inline std::string socket_lock_name(std::string_view socket_name) {
    return "." + std::string(socket_name) + ".lock";
}
inline bool is_socket_lock_name(std::string_view name) {
    return name.size() > 6 && name.starts_with('.') && name.ends_with(".lock");
}

}  // namespace headless::ipc
