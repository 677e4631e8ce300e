/*
 * Moves bytes through descriptors, reads bounded regular files, and puts into words what stands at
 * a path. The whole-file reader builds on the opener, which checks type and size on the descriptor
 * it has just opened; the reader then enforces the bound again on the bytes that arrive. The link
 * functions step through a chain one target at a time, keeping the path used for system calls and
 * the path shown to a person in step. Errors are captured from errno before another call can
 * change it.
 */
#include "platform/fd_io.hpp"
#include "platform/huge_pages.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <optional>
#include <utility>

#include "platform/folder_access.hpp"

namespace platform {

int wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that 0.4 ms left waits 1 ms; cut down to 0 it would report the deadline
        // as passed too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return EAGAIN;
        pollfd p{fd, events, 0};
        // The cap keeps the count within poll's int. A wait of 60 seconds that ends with nothing
        // ready (0) goes round again and takes what is left of the deadline.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (n > 0) return 0;
        if (n < 0 && errno != EINTR) return errno;
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool read_at_most(int fd, std::size_t limit, std::string& out) {
    out.clear();
    char buf[65536];
    // Stopping at the limit also returns true, so a full `out` does not tell whether more bytes
    // follow. With a limit of 70000 the reads ask for at most 65536 and then 4464 bytes, never
    // taking a byte past the limit from the descriptor.
    while (out.size() < limit) {
        std::size_t want = std::min(sizeof buf, limit - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

std::string entry_kind(unsigned mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

namespace {

// The target of the link at `at`, reached the way the system follows it.
std::optional<PathAt> next_in_chain(const PathAt& at) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(at.dir, at.c_str(), target.data(), target.size());
    // readlinkat writes no ending NUL and cuts a long target without an error, so a completely
    // filled buffer counts as a failure.
    if (n <= 0 || std::size_t(n) >= target.size()) return std::nullopt;
    target.resize(std::size_t(n));
    const std::filesystem::path t(target);
    if (t.is_absolute()) return PathAt(t);
    // A relative target starts from the link's own folder. A link `a/b` shown as `/s/a/b` with
    // target `../c` gives `a/../c` for the calls and `/s/a/../c` for the text, which link_end
    // shortens to `/s/c`.
    return PathAt(at.dir, at.rel.parent_path() / t, at.shown.parent_path() / t);
}

}  // namespace

std::filesystem::path link_end(const PathAt& at) {
    PathAt end = at;
    // As many links as the system follows in one path before it gives up.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat_at(end, st) != 0 || !S_ISLNK(st.st_mode)) break;
        auto next = next_in_chain(end);
        if (!next) break;
        end = std::move(*next);
    }
    return end.shown.lexically_normal();
}

std::string link_told(const PathAt& at) {
    struct stat st {};
    // The chain is walked before stat_at, because its calls set errno too and the tests below need
    // the errno of stat_at.
    const std::string end = link_end(at).string();
    if (stat_at(at, st) != 0) {
        if (errno == ENOENT) return "a symbolic link that leads nowhere (nothing stands at " + end + ")";
        if (errno == ELOOP) return "a symbolic link that leads round in a loop";
        if (errno == EACCES) return "a symbolic link to " + end + ", which this user may not reach";
        return "a symbolic link";
    }
    std::string told = "a symbolic link to " + end + ", " + entry_kind(st.st_mode);
    if (st.st_uid != ::geteuid())
        told += " of " + user_called(st.st_uid) + (has_account(st.st_uid) ? "" : ", which has no account here");
    return told;
}

std::string in_place_of(const PathAt& at, unsigned mode, std::string_view kept, std::string_view keeper) {
    const std::string who(keeper);
    if (S_ISLNK(mode))
        return "it is " + link_told(at) + ", and " + who + " follows no link where it keeps " + std::string(kept);
    return "it is " + entry_kind(mode) + " where " + who + " keeps " + std::string(kept);
}

namespace {

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

FileReadError failure(FileReadError::Kind kind, int err, const std::filesystem::path& path, std::string_view why) {
    return FileReadError{kind, err, path.string() + ": " + std::string(why), std::string(why)};
}

FileReadError too_large(const std::filesystem::path& path, std::uint64_t limit) {
    return failure(FileReadError::Kind::TooLarge, 0, path,
                   "file is larger than " + std::to_string(limit) + " bytes");
}

}  // namespace

std::expected<RegularFile, FileReadError> open_regular_file(const PathAt& at, std::uint64_t limit, LastLink last_link) {
    using K = FileReadError::Kind;
    const std::filesystem::path& path = at.shown;
    // The system would open the text before a NUL: another file than the one named.
    if (at.rel.native().find('\0') != std::string::npos)
        return std::unexpected(failure(K::Open, EINVAL, path, "names a file with a NUL character"));
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal
    // from becoming the process's controlling one. Both matter because the type is known only
    // after the open.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (last_link == LastLink::Refuse) flags |= O_NOFOLLOW;
    UniqueFd fd(::openat(at.dir, at.c_str(), flags));
    if (!fd.valid()) {
        const int err = errno;
        struct stat st {};
        // ELOOP can also come from a loop of links in an earlier folder of the path, so it counts
        // as a refused link only when the last component is itself one.
        if (err == ELOOP && last_link == LastLink::Refuse && lstat_at(at, st) == 0 && S_ISLNK(st.st_mode))
            return std::unexpected(failure(K::Link, err, path, "is a symbolic link"));
        return std::unexpected(failure(K::Open, err, path, os_text(err)));
    }
    struct stat st {};
    // Asked of the descriptor, not the path, so the checks below hold for the file opened even if
    // another takes its name.
    if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        return std::unexpected(failure(K::Open, err, path, os_text(err)));
    }
    if (!S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        auto refused = failure(K::NotRegular, folder ? EISDIR : 0, path,
                               folder ? "is a directory, not a regular file" : "is not a regular file");
        refused.file_type = st.st_mode & S_IFMT;
        return std::unexpected(std::move(refused));
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(too_large(path, limit));
    // Only O_NONBLOCK is cleared; the other status flags are written back as they were read.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int err = errno;
        return std::unexpected(failure(K::Open, err, path, os_text(err)));
    }
    return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size), static_cast<unsigned>(st.st_mode & 07777)};
}

std::expected<std::string, FileReadError> read_regular_file(const PathAt& at, std::uint64_t limit,
                                                            LastLink last_link) {
    const std::filesystem::path& path = at.shown;
    auto file = open_regular_file(at, limit, last_link);
    if (!file) return std::unexpected(std::move(file.error()));
    // Straight into a buffer of the file's size (one spare byte tells the
    // end), growing only when the file grew meanwhile and never past the
    // bound: a large document is not copied chunk by chunk.
    // Not zeroed first: read() fills it; a large one in huge pages.
    const std::uint64_t ceiling = limit == UINT64_MAX ? limit : limit + 1;
    const auto grow = [](std::string& out, std::size_t size) {
        reserve_in_huge_pages(out, size);
        // The bytes already read are kept when the string grows. Those past `used` are
        // indeterminate until read() fills them, and the last resize cuts off what stays unfilled.
        out.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    };
    std::string out;
    // For a file of 100 bytes and a limit of 1000 the buffer is 101 bytes: one read fills 100, and
    // the next, with one byte free, returns 0 without any growth.
    grow(out, static_cast<std::size_t>(std::min<std::uint64_t>(file->size + 1, ceiling)));
    std::size_t used = 0;
    for (;;) {
        // Growing before the read keeps its length above zero; a read of zero bytes would return 0
        // and pass for the end of the file. If that file of 100 bytes grew and filled all 101, the
        // next size would be 65536, held to the ceiling of 1001.
        if (used == out.size()) {
            if (used >= ceiling) break;
            grow(out, static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(used * 2, 65536), ceiling)));
        }
        const ssize_t n = ::read(file->fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            return std::unexpected(failure(FileReadError::Kind::Read, err, path, os_text(err)));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    // The ceiling lies one byte above the limit, so reaching it proves the file too large without
    // reading the rest. A limit of UINT64_MAX is used as it is, since adding one would wrap to 0.
    if (used > limit) {
        auto refused = too_large(path, limit);
        refused.grew = true;
        return std::unexpected(std::move(refused));
    }
    out.resize(used);
    return out;
}

int status_of_named_entry(const std::string& path, struct stat& st) {
    std::string named = path;
    // Takes off one character a round: `/srv/x/./` becomes `/srv/x/.`, `/srv/x/` and then
    // `/srv/x`. The size test leaves the root `/` whole, and a last `..` is kept, as it does not
    // end in `/.`.
    while (named.size() > 1) {
        if (named.back() == '/')
            named.pop_back();
        else if (named.ends_with("/."))
            named.pop_back();
        else
            break;
    }
    return ::lstat(named.c_str(), &st);
}

}  // namespace platform
