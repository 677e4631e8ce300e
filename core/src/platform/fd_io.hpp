// Whole writes to, and bounded reads from, an open descriptor; and the one
// bounded reader of files named by path.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/path_at.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// Writes all of `bytes`, going on after an interrupted call; false at the
// first failure or a write that takes nothing.
bool write_all(int fd, std::string_view bytes);

// Reads into `out` (emptied first) until the end or `limit` bytes, going on
// after an interrupted call; false on a read error, errno then saying which.
bool read_at_most(int fd, std::size_t limit, std::string& out);

// Waits until `fd` is ready for poll's `events` or `deadline` has passed,
// going on after an interrupted wait: 0 when ready, EAGAIN once the deadline
// has passed (what a socket time-out gives), else the wait's errno. Several
// calls under one deadline bound a whole exchange, however a peer spaces out
// its bytes.
int wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline);

// What kind of entry a mode (its S_IFMT bits) is, as a person says it: "a
// regular file", "a folder", "a symbolic link", "a FIFO", "a socket", "a
// device".
std::string entry_kind(unsigned mode);

// Where the chain of symbolic links at `at` ends, as a person names it: the
// path the last link names, taken from the folder that link stands in (for
// a link that leads nowhere, the path where nothing stands). `at` as shown
// where no link stands there.
std::filesystem::path link_end(const PathAt& at);

// What the symbolic link at `at` leads to, as a refusal says it: "a symbolic
// link to /srv/store, a folder", "a symbolic link to /srv/store, a folder of
// uid 4242, which has no account here", "a symbolic link that leads nowhere
// (nothing stands at /srv/gone)", "a symbolic link that leads round in a
// loop", "a symbolic link to /srv/store, which this user may not reach".
std::string link_told(const PathAt& at);

// What stands at `at`, of mode `mode`, where `keeper` keeps `kept` ("a
// regular file of its own"): "it is a folder where the store keeps a regular
// file of its own"; a link is said with what it leads to: "it is a symbolic
// link to /srv/x, a folder, and the store follows no link where it keeps a
// folder of its own". The refusal that says it adds the way on.
std::string in_place_of(const PathAt& at, unsigned mode, std::string_view kept,
                        std::string_view keeper = "the store");

// How the last component of a path is taken: a file the system keeps for
// itself is never reached through a link; a file a person names may be.
enum class LastLink : std::uint8_t { Follow, Refuse };

// Why a file was not read. `message` names the file and says why; `reason`
// says only why.
struct FileReadError {
    enum class Kind : std::uint8_t {
        Open,        // the open failed (missing, no permission...): `os_error`
        Link,        // the last component is a symbolic link and links are refused
        NotRegular,  // a directory (`os_error` EISDIR), FIFO, device or socket
        TooLarge,    // more than the bound, when opened or while read
        Read,        // a read failed: `os_error`
    };
    Kind kind;
    int os_error = 0;
    std::string message;
    std::string reason;
    // NotRegular: what stands there (the S_IFMT bits of its mode).
    unsigned file_type = 0;
    // TooLarge: within the bound when opened, past it by the end of the read.
    bool grew = false;
};

struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;  // when opened
    unsigned mode = 0;       // the permission bits, when opened
};

// Opens `path` for reading as a regular file of at most `limit` bytes. The
// open itself never blocks (a FIFO or a device in the file's place is
// refused once opened, not waited on); the descriptor is blocking again when
// handed back. Refusals name the path as shown.
std::expected<RegularFile, FileReadError> open_regular_file(const PathAt& path, std::uint64_t limit,
                                                            LastLink last_link);

// The status of the entry `path` names, a link there not followed (lstat):
// a trailing "/" or "/." would have the system follow it to what it points
// to, so they are taken off first. 0, or -1 with errno.
int status_of_named_entry(const std::string& path, struct stat& st);

// The whole content of the regular file at `path`, at most `limit` bytes
// (a file that grows past the bound while it is read is refused too).
std::expected<std::string, FileReadError> read_regular_file(const PathAt& path, std::uint64_t limit,
                                                            LastLink last_link);

}  // namespace platform
