// What /proc lets this user see of another process: which one holds a file
// or folder under an exclusive flock, the program it runs and the Unix
// sockets it listens on; for a way on that names the one serving, never a
// guess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct LockHolder {
    pid_t pid = 0;
    // The path names of the stream sockets it listens on, in its own
    // network namespace, each a path that leads to a socket now (one bound
    // through a folder it holds open, or by its name alone inside one, as
    // the service binds its own, is named by that folder's path now);
    // abstract and unnamed ones are left out. The names, as it bound them,
    // of those it listens on that no path leads to now (the socket's file
    // removed, its folder moved or removed) are in `unreachable`.
    std::vector<std::filesystem::path> listening;
    std::vector<std::string> unreachable;
    // The program it runs: its executable's path where /proc shows it, else
    // its command name; and whether that executable is this process's own
    // very file (the same device and inode), which no name can tell.
    std::string program;
    bool runs_this_program = false;
};

// The process holding `path` (a file, or a folder itself) under an exclusive
// flock: one /proc/locks names that still has the very file open. None when
// no such process can be seen: another user's, one outside this process
// namespace, or a system without /proc.
std::optional<LockHolder> flock_holder(const std::filesystem::path& path);

// The path names of the stream sockets `pid` listens on that lead to a
// socket now (see LockHolder); empty when its descriptors cannot be read.
std::vector<std::filesystem::path> listening_socket_paths(pid_t pid);

// When process `pid` started, on the wall clock (since the epoch), as /proc
// shows it: its start since boot, to the clock tick, which the start can
// only follow. None where that cannot be known: no /proc, a /proc of
// another process namespace (where these ids name other processes), the
// process gone or hidden from this user.
std::optional<std::chrono::nanoseconds> process_start_time(pid_t pid);

// Whether this system shows /proc at all: a proc file system mounted there,
// as a chroot-like tree or a container without one has not. A look that
// finds nothing there says so, never that nothing is there to see.
bool proc_shown();
// What is said where /proc is needed and the system shows none, with the
// way to mount it.
std::string proc_missing();

// The running program's own file, as /proc/self/exe names it; where it
// cannot be read, why (the system showing no /proc among the causes).
std::expected<std::filesystem::path, std::string> own_program_file();

}  // namespace platform
