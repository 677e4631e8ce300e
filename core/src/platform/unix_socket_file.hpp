// The file a bound Unix socket was made at, as the kernel knows it: the one
// way to tell a socket's own file apart from another at the same name.
#pragma once

#include <sys/types.h>

#include <optional>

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

// Whether `st_dev` and `st_ino` of a stat are that file. The kernel gives the
// inode's lower 32 bits only.
bool is_socket_file(const SocketFile& file, dev_t device, ino_t inode);

}  // namespace platform
