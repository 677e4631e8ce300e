// The file a bound Unix socket was made at, as the kernel knows it: the one
// way to tell a socket's own file apart from another at the same name; and
// a socket bound or connected by its name inside a folder held open, which
// no folder put on a path meanwhile can move.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace platform {

struct SocketFile {
    dev_t device = 0;
    ino_t inode = 0;
};

// The device and inode of the file `fd`, a bound Unix socket, was made at,
// from the kernel's socket diagnostics (what ss asks). None where the system
// gives no such answer (no Unix socket diagnostics), or `fd` is bound to no
// file.
std::optional<SocketFile> bound_socket_file(int fd);

// The same for the socket of inode `socket_inode` (the number /proc/net/unix
// and a descriptor's "socket:[N]" give), any process's in this network
// namespace.
std::optional<SocketFile> bound_socket_file_of(unsigned long socket_inode);

// Whether `st_dev` and `st_ino` of a stat are that file. The kernel gives the
// inode's lower 32 bits only.
bool is_socket_file(const SocketFile& file, dev_t device, ino_t inode);

// Where a call made inside a held folder stopped, and the system's error.
struct InFolderFailure {
    enum class Step {
        Start,     // no process could be started to make it
        Enter,     // the folder could not be entered
        Call,      // the bind or the connect itself
        TimedOut,  // the deadline passed first (the error is ETIMEDOUT)
        Ended,     // the child ended before it said how the call went (the error: the signal that ended it, or 0)
    };
    Step step = Step::Call;
    int error = 0;
};

// Binds the Unix socket `socket` to `name` inside the folder open as
// `folder`, or connects it to the socket of that name there: a child of
// this process enters the folder (fchdir) and makes the call on the socket
// it shares, so the name is the one in that very folder, whatever folder
// stands at its path meanwhile, and this process, whose threads share one
// working folder, never changes its own. The system then lists the socket
// by `name` alone. The child is killed once `deadline` passes (a file
// system that hangs). `name` fits a socket address: at most 107 bytes.
std::expected<void, InFolderFailure> bind_in_folder(int folder, int socket, const std::string& name,
                                                    std::chrono::milliseconds deadline);
std::expected<void, InFolderFailure> connect_in_folder(int folder, int socket, const std::string& name,
                                                       std::chrono::milliseconds deadline);

}  // namespace platform
