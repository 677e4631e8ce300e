// Asks the kernel's Unix socket diagnostics (NETLINK_SOCK_DIAG) about one
// socket of this process, by its inode; reads nothing else and sends nothing
// to any socket.
#include "platform/unix_socket_file.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/unique_fd.hpp"

namespace platform {

std::optional<SocketFile> bound_socket_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.valid()) return std::nullopt;
    // The kernel answers at once; the bound keeps a system that does not from holding the start.
    timeval wait{2, 0};
    ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_ino = static_cast<std::uint32_t>(st.st_ino);
    ask.request.udiag_show = UDIAG_SHOW_VFS;
    ask.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do sent = ::sendto(diag.get(), &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof ask)) return std::nullopt;
    alignas(nlmsghdr) char answer[8192];
    ssize_t n;
    do n = ::recv(diag.get(), answer, sizeof answer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) return std::nullopt;
        const auto* msg = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
        if (msg->udiag_ino != static_cast<std::uint32_t>(st.st_ino)) continue;
        int attrs = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
        for (auto* a = reinterpret_cast<const rtattr*>(msg + 1); RTA_OK(a, attrs); a = RTA_NEXT(a, attrs)) {
            if (a->rta_type != UNIX_DIAG_VFS || RTA_PAYLOAD(a) < sizeof(unix_diag_vfs)) continue;
            unix_diag_vfs vfs{};
            std::memcpy(&vfs, RTA_DATA(a), sizeof vfs);
            // The kernel's own encoding of the device: major above the lower 20 bits.
            return SocketFile{makedev(vfs.udiag_vfs_dev >> 20, vfs.udiag_vfs_dev & 0xfffff), vfs.udiag_vfs_ino};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool is_socket_file(const SocketFile& file, dev_t device, ino_t inode) {
    return file.device == device && static_cast<std::uint32_t>(file.inode) == static_cast<std::uint32_t>(inode);
}

}  // namespace platform
