// Asks the kernel's Unix socket diagnostics (NETLINK_SOCK_DIAG) about one
// socket, by its inode, reading nothing else and sending nothing to any
// socket; and makes a bind or a connect inside a folder held open, in a
// child that enters it.
#include "platform/unix_socket_file.hpp"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/process/tied_fork.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// Works in two steps: `fstat` turns the descriptor into the socket's own inode number, and
// `bound_socket_file_of` asks the kernel which file that socket was bound to.
std::optional<SocketFile> bound_socket_file(int fd) {
    struct stat st {};
    // For a socket, `st_ino` is its number in the kernel's socket file system, not the inode of
    // the file at its path. Anything but a socket is turned away, since the inode of an ordinary
    // file could happen to equal the number of an unrelated socket.
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    return bound_socket_file_of(st.st_ino);
}

std::optional<SocketFile> bound_socket_file_of(unsigned long socket_inode) {
    // The diagnostics request and reply carry 32-bit inode numbers, so the number is narrowed once
    // here and the reply is later compared with the same narrowed value.
    const auto inode = static_cast<std::uint32_t>(socket_inode);
    UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.valid()) return std::nullopt;
    // The kernel answers at once; the bound keeps a system that does not from holding the start.
    timeval wait{2, 0};
    ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Header and request sit in one struct so that they leave as one datagram, and `nlmsg_len`
    // counts both: 16 bytes of header and 24 of request make 40.
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag this asks for the one socket named by `udiag_ino`, not for a list of all
    // sockets.
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_ino = inode;
    ask.request.udiag_show = UDIAG_SHOW_VFS;
    // Both cookie words hold the "no cookie" value, so the kernel matches by inode alone; any
    // other value would have to equal the socket's real cookie.
    ask.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The port id stays 0, which is the kernel's own netlink address.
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
    // A receive that runs into the two-second timeout also ends here, as no answer.
    if (n <= 0) return std::nullopt;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        // A kernel error, such as one for an inode it does not know, comes back under another
        // message type and ends the search. The length check ensures that a whole `unix_diag_msg`
        // is there before it is read.
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) return std::nullopt;
        const auto* msg = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
        if (msg->udiag_ino != inode) continue;
        // What follows the fixed message is attributes: a 44-byte message less 16 of header and 16
        // of `unix_diag_msg` leaves 12, room for one attribute with a 4-byte head and the 8-byte
        // `unix_diag_vfs`.
        int attrs = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
        for (auto* a = reinterpret_cast<const rtattr*>(msg + 1); RTA_OK(a, attrs); a = RTA_NEXT(a, attrs)) {
            if (a->rta_type != UNIX_DIAG_VFS || RTA_PAYLOAD(a) < sizeof(unix_diag_vfs)) continue;
            unix_diag_vfs vfs{};
            std::memcpy(&vfs, RTA_DATA(a), sizeof vfs);
            // The kernel's own encoding of the device: major above the lower 20 bits.
            return SocketFile{makedev(vfs.udiag_vfs_dev >> 20, vfs.udiag_vfs_dev & 0xfffff), vfs.udiag_vfs_ino};
        }
        // The socket was found but has no file attribute, as when it is unbound or has an abstract
        // name.
        return std::nullopt;
    }
    return std::nullopt;
}

bool is_socket_file(const SocketFile& file, dev_t device, ino_t inode) {
    // Both inodes are cut to 32 bits, since a stat may give more: 4294967301 is 2^32 + 5 and
    // matches a recorded 5. The device is compared whole.
    return file.device == device && static_cast<std::uint32_t>(file.inode) == static_cast<std::uint32_t>(inode);
}

namespace {

// Connect is repeated when a signal interrupts it; Bind is made once.
enum class FolderCall { Bind, Connect };

// Checks the name and builds the address before the fork, so the child has little left but system
// calls. The child reports a step and an error number through a pipe; the parent reads them until
// the deadline, then reaps the child whatever the outcome.
std::expected<void, InFolderFailure> call_in_folder(int folder, int socket, const std::string& name, FolderCall call,
                                                    std::chrono::milliseconds deadline) {
    using Step = InFolderFailure::Step;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An empty name or a leading zero byte would mean Linux's abstract namespace and not the
    // folder, and a later zero byte would cut the name short.
    if (name.empty() || name.find('\0') != std::string::npos)
        return std::unexpected(InFolderFailure{Step::Call, EINVAL});
    // `sun_path` has 108 bytes: a name of 107 still leaves the zeroed byte that ends it, and one
    // of 108 is refused.
    if (name.size() >= sizeof addr.sun_path) return std::unexpected(InFolderFailure{Step::Call, ENAMETOOLONG});
    std::memcpy(addr.sun_path, name.data(), name.size());
    // Counts the family field, the name and its ending zero: "sock" gives 2 + 4 + 1 = 7.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(InFolderFailure{Step::Start, errno});
    UniqueFd said_r(ends[0]), said_w(ends[1]);
    int tie_error = 0;
    const pid_t child = process::fork_tied_child(tie_error);
    if (child == 0) {
        // Leaves without writing, so the parent meets the end of the pipe and reports `Ended` with
        // error 0.
        if (tie_error != 0) ::_exit(0);
        // The report is the step reached and its errno, where 0 means success. It starts at
        // `Enter` and moves to `Call` once the folder is entered.
        int said[2] = {static_cast<int>(Step::Enter), 0};
        if (::fchdir(folder) != 0) {
            said[1] = errno;
        } else {
            said[0] = static_cast<int>(Step::Call);
            const auto* to = reinterpret_cast<const sockaddr*>(&addr);
            int rc;
            if (call == FolderCall::Bind) rc = ::bind(socket, to, length);
            else
                do rc = ::connect(socket, to, length);
                while (rc != 0 && errno == EINTR);
            said[1] = rc == 0 ? 0 : errno;
        }
        while (::write(said_w.get(), said, sizeof said) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    if (child < 0) return std::unexpected(InFolderFailure{Step::Start, errno});
    // The parent's copy of the write end must go before reading; while it is open, a child that
    // dies silently would never show as end of file and the loop would run to the deadline.
    said_w.reset();
    int said[2] = {};
    std::size_t got = 0;
    bool timed_out = false, unheard = false;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (got < sizeof said) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        // Time left is cut to whole milliseconds, so a remainder of 0.9 ms counts as passed, and a
        // deadline of zero times out at once.
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd ready{said_r.get(), POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (n < 0 && errno != EINTR) unheard = true;
        // A poll that times out or is interrupted goes round again, and the check at the top
        // decides whether time is up.
        if (n <= 0) {
            if (unheard) break;
            continue;
        }
        const ssize_t r = ::read(said_r.get(), reinterpret_cast<char*>(said) + got, sizeof said - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    // Never waited for past the deadline, nor once it can no longer be heard.
    if (timed_out || unheard) ::kill(child, SIGKILL);
    // Reaping keeps the child from staying a zombie and gives the status that names the signal
    // below.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the short report, because a child killed for the deadline usually leaves one
    // too and would otherwise be reported as `Ended` by SIGKILL.
    if (timed_out) return std::unexpected(InFolderFailure{Step::TimedOut, ETIMEDOUT});
    if (got < sizeof said)
        return std::unexpected(InFolderFailure{Step::Ended, WIFSIGNALED(status) ? WTERMSIG(status) : 0});
    // A bind to a name already present, for instance, arrives as `Call` with EADDRINUSE.
    if (said[1] != 0) return std::unexpected(InFolderFailure{static_cast<Step>(said[0]), said[1]});
    return {};
}

}  // namespace

std::expected<void, InFolderFailure> bind_in_folder(int folder, int socket, const std::string& name,
                                                    std::chrono::milliseconds deadline) {
    return call_in_folder(folder, socket, name, FolderCall::Bind, deadline);
}

// A blocking connect can wait on a listener whose queue is full; the deadline bounds that wait as
// well.
std::expected<void, InFolderFailure> connect_in_folder(int folder, int socket, const std::string& name,
                                                       std::chrono::milliseconds deadline) {
    return call_in_folder(folder, socket, name, FolderCall::Connect, deadline);
}

}  // namespace platform
