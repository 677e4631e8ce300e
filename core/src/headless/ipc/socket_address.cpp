/*
 * Builds the address for a control-plane socket path, or words the reason when the path does not
 * fit.
 */
#include "headless/ipc/socket_address.hpp"

#include <sys/socket.h>

#include <cstring>

namespace headless::ipc {

std::optional<sockaddr_un> unix_socket_address(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (native.size() > MAX_SOCKET_PATH_BYTES) return std::nullopt;
    // Zeroed first: the copy brings no NUL, so the byte after the path must already be one.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, native.data(), native.size());
    return addr;
}

std::string socket_path_too_long(const std::filesystem::path& path) {
    return std::to_string(path.native().size()) + " bytes, longer than the " +
           std::to_string(MAX_SOCKET_PATH_BYTES) + " a Unix socket address holds";
}

}  // namespace headless::ipc
