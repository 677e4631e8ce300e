#include "platform/contract/private_files.hpp"

#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/contract/made_folder.hpp"
#include "platform/contract/others_reach.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/contract/stages.hpp"
#include "platform/fd_io.hpp"
#include "platform/path_at.hpp"

namespace platform::contract {

namespace {

IoError last_error() { return IoError::from_errno(errno); }

IoResult<struct stat> lstat_of(const PathAt& p) {
    struct stat st {};
    if (lstat_at(p, st) != 0) return std::unexpected(last_error());
    return st;
}

// The refusal of what stands at `path` where `kept` belongs (a regular file,
// or a folder when `folder`), after `head` (the system's words, or the
// primitive's own): the path, what stands there and that it is not followed,
// keeping the error's code for callers that tell causes apart. What is of
// the kind kept (or nothing) there leaves `head` as it is, the path added.
IoError not_kept_there(std::error_code code, std::string head, const PathAt& path, std::string_view kept,
                       bool folder = false) {
    struct stat st {};
    std::string text = std::move(head) + ": " + path.shown.string();
    if (lstat_at(path, st) == 0 && !(folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
        text += ": " + platform::in_place_of(path, st.st_mode, kept) + "; move it away";
    return IoError{code, std::move(text)};
}

}  // namespace

IoResult<void> create_directory_all(const PathAt& p) {
    if (auto r = make_folder_held(p, 0777, 0777); !r) return std::unexpected(r.error());
    return {};
}

IoError IoError::from_errno(int err) {
    return IoError{std::error_code(err, std::system_category()),
                   std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

bool unsupported_by_file_system(int err) { return err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP; }

bool gives_no_locks(int err) { return err == ENOLCK || unsupported_by_file_system(err); }

IoError IoError::of_call(int err, std::string_view operation, const std::filesystem::path& path) {
    IoError e = from_errno(err);
    if (unsupported_by_file_system(err))
        e.message = std::string(operation) + " " + path.string() + ": " + e.message +
                    "; the file system holding it does not support this";
    else if (err == ENOLCK)
        e.message = std::string(operation) + " " + path.string() + ": " + e.message +
                    "; the file system holding it " + std::string(kGivesNoLocks) +
                    "; keep it on a local file system (ext4, xfs, btrfs, tmpfs)";
    return e;
}

IoError IoError::permission_denied(std::string_view message) {
    return IoError{std::make_error_code(std::errc::permission_denied), std::string(message)};
}

PrivateFile::~PrivateFile() {
    if (fd_ >= 0) ::close(fd_);
}

IoResult<void> PrivateFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

IoResult<void> PrivateFile::sync() {
    while (::fsync(fd_) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

IoResult<void> PrivateFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
}

namespace {

// A reader's refusal as an I/O error: the system's own, or one of its own
// naming the file, with the code that tells the cause apart.
IoError read_refusal(const platform::FileReadError& e) {
    using K = platform::FileReadError::Kind;
    switch (e.kind) {
        case K::Open:
        case K::Read: return IoError::from_errno(e.os_error);
        case K::Link: return IoError{std::error_code(ELOOP, std::system_category()), e.message};
        case K::NotRegular: return IoError{std::error_code(EINVAL, std::system_category()), e.message};
        case K::TooLarge: break;
    }
    return IoError{std::error_code(EFBIG, std::system_category()), e.message};
}

IoResult<std::string> read_file(const PathAt& path, std::uint64_t limit, platform::LastLink last_link) {
    auto bytes = platform::read_regular_file(path, limit, last_link);
    if (bytes) return std::move(*bytes);
    return std::unexpected(read_refusal(bytes.error()));
}

}  // namespace

IoResult<std::string> read_private_file(const PathAt& path, std::uint64_t limit) {
    return read_file(path, limit, platform::LastLink::Refuse);
}

IoResult<std::string> read_named_file(const PathAt& path, std::uint64_t limit) {
    return read_file(path, limit, platform::LastLink::Follow);
}

IoResult<PrivateFile> create_new_private_file(const PathAt& path) {
    const int fd = ::openat(path.dir, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_FILE_MODE);
    if (fd < 0) return std::unexpected(last_error());
    PrivateFile file(fd);
    // The umask may have narrowed the mode; set it exactly, on the file opened
    // rather than on whatever the name points at by now.
    if (::fchmod(fd, PRIVATE_FILE_MODE) != 0)
        return std::unexpected(IoError::of_call(errno, "setting the permissions 0600 of", path.shown));
    return file;
}

IoResult<UniqueFd> open_lock_file(const PathAt& path) {
    constexpr std::string_view kept = "its lock file, a regular file";
    UniqueFd fd(
        ::openat(path.dir, path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, PRIVATE_FILE_MODE));
    if (!fd.valid()) {
        const IoError e = last_error();
        return std::unexpected(not_kept_there(e.code, e.message, path, kept));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode))
        return std::unexpected(not_kept_there(std::make_error_code(std::errc::permission_denied),
                                                "lock file is not a regular file", path, kept));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    return fd;
}

IoResult<UniqueFd> lock_directory(const PathAt& directory, bool exclusive, bool wait) {
    UniqueFd fd(::openat(directory.dir, directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(last_error());
    const int op = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    int rc;
    while ((rc = ::flock(fd.get(), op)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return std::unexpected(IoError::of_call(errno, "locking the folder", directory.shown));
    return fd;
}

namespace {

// Opens `path` with `flags` and flushes it; `kind` ("folder", "file") names it.
IoResult<void> sync_path(const PathAt& path, int flags, std::string_view kind) {
    const int fd = ::openat(path.dir, path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::of_call(errno, "opening the " + std::string(kind), path.shown));
    int rc;
    while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    const IoError e =
        rc != 0 ? IoError::of_call(errno, "flushing to stable storage the " + std::string(kind), path.shown)
                : IoError{};
    ::close(fd);
    if (rc != 0) return std::unexpected(e);
    return {};
}

}  // namespace

IoResult<void> sync_directory_metadata(const PathAt& directory) {
    return sync_path(directory, O_DIRECTORY, "folder");
}

IoResult<void> sync_file(const PathAt& path) { return sync_path(path, O_NOFOLLOW | O_NONBLOCK, "file"); }

IoResult<void> create_private_directory_all(const PathAt& path) {
    constexpr std::string_view kept = "a folder of its own";
    auto made = make_folder_held(path, PRIVATE_DIRECTORY_MODE, 0777);
    if (!made && refused_in_anothers(made.error())) return std::unexpected(made.error());
    if (!made) return std::unexpected(not_kept_there(made.error().code, made.error().message, path, kept, true));
    // Made here: closed on the folder made, whatever the path leads to by now.
    if (made->made) {
        if (::fchmod(made->fd.get(), PRIVATE_DIRECTORY_MODE) != 0) return std::unexpected(last_error());
        return {};
    }
    auto st = lstat_of(path);
    if (!st) return std::unexpected(st.error());
    if (!S_ISDIR(st->st_mode))
        return std::unexpected(not_kept_there(std::make_error_code(std::errc::permission_denied),
                                              std::string(DIRECTORY_TYPE_INVALID), path, kept, true));
    if ((st->st_mode & 07777) != PRIVATE_DIRECTORY_MODE) {
        if (::fchmodat(path.dir, path.c_str(), PRIVATE_DIRECTORY_MODE, 0) != 0) return std::unexpected(last_error());
    }
    st = lstat_of(path);
    if (!st) return std::unexpected(st.error());
    if (!S_ISDIR(st->st_mode)) return std::unexpected(IoError::permission_denied(DIRECTORY_TYPE_INVALID));
    st = lstat_of(path);
    if (!st) return std::unexpected(st.error());
    if (st->st_mode & 0077) return std::unexpected(IoError::permission_denied(GROUP_WORLD_ACCESSIBLE));
    return {};
}

IoResult<void> create_private_directory(const PathAt& path, bool parents) {
    auto made = make_folder_held(path, PRIVATE_DIRECTORY_MODE, PRIVATE_DIRECTORY_MODE,
                                 parents ? Parents::Make : Parents::Required);
    if (!made) return std::unexpected(made.error());
    // A umask that takes the owner's own bits away cannot leave the store
    // unusable: set on the folder made, whatever the path leads to by now.
    if (made->made) {
        if (::fchmod(made->fd.get(), PRIVATE_DIRECTORY_MODE) != 0) return std::unexpected(last_error());
        return {};
    }
    // Made meanwhile by another process, or there before: only the folder
    // this call would have made is taken as made.
    struct stat st {};
    if (lstat_at(path, st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
        return std::unexpected(IoError::from_errno(EEXIST));
    return {};
}

IoResult<void> create_new_private_directory(const PathAt& path) {
    auto made = make_folder_held(path, PRIVATE_DIRECTORY_MODE, PRIVATE_DIRECTORY_MODE, Parents::Required);
    if (!made) return std::unexpected(made.error());
    if (!made->made) return std::unexpected(IoError::from_errno(EEXIST));
    return {};
}

IoResult<void> validate_private_file_permissions(const PathAt& path) {
    auto st = lstat_of(path);
    if (!st) return std::unexpected(st.error());
    if (st->st_mode & 0077) return std::unexpected(IoError::permission_denied(GROUP_WORLD_ACCESSIBLE));
    return {};
}

std::filesystem::path canonical_identifier_path_component(std::string_view identifier) {
    return std::filesystem::path(std::string(identifier));
}

namespace {

// The next temporary name of a replacement of `path`, ".NAME.tmp-PID-N":
// the number starts at a random point, and a name that is taken is passed
// over, so that no leftover of a crashed writer that had this process's id
// stands in the way.
std::string replacement_temp_name(std::string_view name) { return new_stage_name("." + std::string(name) + ".tmp-"); }

// A new temporary file for a replacement of the file `name` in the folder
// `dir` (a descriptor, or AT_FDCWD with `where` the folder's path and a
// slash, empty for the working directory), held as its writer's
// (hold_as_writer) until it is closed: no clearer takes it while it is
// written, renamed or removed. `temp` is its name from `dir`.
IoResult<PrivateFile> create_replacement_temp(int dir, std::string_view where, std::string_view name,
                                              std::string& temp) {
    for (int attempt = 0;; ++attempt) {
        temp = std::string(where) + replacement_temp_name(name);
        const int fd =
            ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE_MODE);
        if (fd < 0) {
            if (errno != EEXIST || attempt == 63) return std::unexpected(last_error());
            continue;
        }
        PrivateFile file(fd);
        // Taken away by a clearer before it was held: another is made.
        if (!hold_as_writer(dir, temp.c_str(), fd)) {
            if (attempt == 63) return std::unexpected(IoError::from_errno(EAGAIN));
            continue;
        }
        // The umask may have narrowed the mode; set it exactly, on the file
        // opened rather than on whatever the name points at by now.
        if (::fchmod(fd, PRIVATE_FILE_MODE) != 0) {
            const int err = errno;
            ::unlinkat(dir, temp.c_str(), 0);
            return std::unexpected(IoError::of_call(err, "setting the permissions 0600 of", temp));
        }
        return file;
    }
}

// The same for a replacement of `path`, named from the folder it is reached
// from; `temp` is its name from there.
IoResult<PrivateFile> create_replacement_temp(const PathAt& path, std::filesystem::path& temp) {
    const std::string where = path.rel.parent_path().empty() ? std::string() : (path.rel.parent_path() / "").native();
    std::string name;
    auto created = create_replacement_temp(path.dir, where, path.rel.filename().native(), name);
    temp = std::move(name);
    return created;
}

}  // namespace

IoResult<void> atomic_replace_private_file(const PathAt& path, std::string_view bytes) {
    std::filesystem::path temp;
    auto created = create_replacement_temp(path, temp);
    if (!created) return std::unexpected(created.error());
    PrivateFile& file = *created;
    auto fail = [&](IoError e) -> IoResult<void> {
        ::unlinkat(path.dir, temp.c_str(), 0);
        return std::unexpected(std::move(e));
    };
    if (auto r = file.write_all(bytes); !r) return fail(r.error());
    if (auto r = file.sync(); !r) return fail(r.error());
    // Renamed while still held, and let go only once in place.
    if (::renameat(path.dir, temp.c_str(), path.dir, path.c_str()) != 0)
        return fail(IoError::of_call(errno, "renaming a new copy over", path.shown));
    (void)file.close();
    return sync_directory_metadata(path.parent_path());
}

std::expected<void, ReplaceError> atomic_replace_private_file_at(int dir, std::string_view name, std::string_view bytes) {
    auto fail = [](ReplaceStep step, int err) { return std::unexpected(ReplaceError{step, IoError::from_errno(err)}); };
    std::string temp;
    auto created = create_replacement_temp(dir, "", name, temp);
    if (!created) return fail(ReplaceStep::Create, created.error().code.value());
    PrivateFile& file = *created;
    auto drop = [&](ReplaceStep step, int err) {
        ::unlinkat(dir, temp.c_str(), 0);
        return fail(step, err);
    };
    if (auto r = file.write_all(bytes); !r) return drop(ReplaceStep::Write, r.error().code.value());
    if (auto r = file.sync(); !r) return drop(ReplaceStep::Sync, r.error().code.value());
    if (::renameat(dir, temp.c_str(), dir, std::string(name).c_str()) != 0) return drop(ReplaceStep::Rename, errno);
    (void)file.close();
    int rc;
    while ((rc = ::fsync(dir)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return fail(ReplaceStep::FolderSync, errno);
    return {};
}

namespace {

// The refusal where the file system holding `path` has no way to put a new
// `file` (else folder) there without replacing what may stand there: the
// system's error `err`, what the file system lacks and the way on.
IoError no_way_to_put_new(int err, const PathAt& at, bool file) {
    const std::filesystem::path& path = at.shown;
    IoError e = IoError::from_errno(err);
    e.message = "putting in place " + path.string() + ": " + e.message + "; the file system holding it has " +
                (file ? "neither a rename that never replaces nor hard links, one of which a file put there whole needs; "
                        "use a folder on a file system that has them"
                      : "no rename that never replaces, which a folder put there whole needs; use a folder on a file "
                        "system that has one") +
                " (ext4, xfs, btrfs, tmpfs)";
    return e;
}

}  // namespace

IoResult<void> publish_new(const PathAt& staged, const PathAt& path) {
    if (::renameat2(staged.dir, staged.c_str(), path.dir, path.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    struct stat st {};
    if ((err == EINVAL || unsupported_by_file_system(err)) && lstat_at(staged, st) == 0) {
        // link(2) refuses an existing name too; only a file can be linked.
        const bool file = S_ISREG(st.st_mode);
        if (!file) return std::unexpected(no_way_to_put_new(err, path, false));
        if (::linkat(staged.dir, staged.c_str(), path.dir, path.c_str(), 0) == 0) {
            ::unlinkat(staged.dir, staged.c_str(), 0);
            return {};
        }
        err = errno;
        // EPERM: a file system without hard links (vfat, exfat).
        if (err == EPERM || unsupported_by_file_system(err)) return std::unexpected(no_way_to_put_new(err, path, true));
    }
    if (err == EEXIST || err == ENOTEMPTY) return std::unexpected(IoError::from_errno(EEXIST));
    return std::unexpected(IoError::of_call(err, "putting in place", path.shown));
}

IoResult<NewPrivateFile> NewPrivateFile::create(const PathAt& path, Leftovers leftovers) {
    if (leftovers == Leftovers::ClearedHere)
        remove_interrupted_replacements(path.parent_path(), path.filename().native());
    std::filesystem::path temp;
    auto created = create_replacement_temp(path, temp);
    if (!created) return std::unexpected(created.error());
    const std::filesystem::path shown = path.shown.parent_path() / temp.filename();
    return NewPrivateFile(std::move(*created), PathAt(path.dir, std::move(temp), shown), path);
}

NewPrivateFile::NewPrivateFile(NewPrivateFile&& o) noexcept
    : file_(std::move(o.file_)), temp_(std::move(o.temp_)), path_(std::move(o.path_)), published_(o.published_) {
    o.temp_.rel.clear();
}

NewPrivateFile::~NewPrivateFile() {
    // Removed while still held; the file is closed after.
    if (!published_ && !temp_.rel.empty()) ::unlinkat(temp_.dir, temp_.c_str(), 0);
}

IoResult<void> NewPrivateFile::publish() {
    if (published_) return {};
    // Put in place while still held, and let go only once there: no clearer
    // takes the temporary file between the two.
    if (auto r = publish_new(temp_, path_); !r) return r;
    published_ = true;
    if (file_.fd() >= 0) (void)file_.close();
    return sync_directory_metadata(path_.parent_path());
}

IoResult<void> write_new_private_file(const PathAt& path, std::string_view bytes) {
    auto file = NewPrivateFile::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto r = file->write_all(bytes); !r) return r;
    if (auto r = file->sync(); !r) return r;
    return file->publish();
}

std::string not_own_private_file(const struct stat& st) {
    std::string faults;
    const auto add = [&](const std::string& fault) { faults += (faults.empty() ? "" : ", ") + fault; };
    if (st.st_uid != ::geteuid()) add("another user's (uid " + std::to_string(st.st_uid) + ")");
    // Only bits that let someone else in: a group of the person's alone
    // put nothing there that the person did not.
    if (const auto reach = others_reach(st, 0077); reach.open()) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        add("open to " + others_named(reach) + " (mode " + std::string(mode) + ")");
    }
    if (st.st_nlink == 0) add("removed from its name meanwhile");
    if (st.st_nlink > 1) add("one of " + std::to_string(st.st_nlink) + " names of one file (hard links)");
    return faults;
}

std::string way_to_own(const std::filesystem::path& path, const struct stat& st) {
    if (st.st_nlink == 0) return "";
    const std::string file = shell_word(path.native());
    if (st.st_uid == ::geteuid() && st.st_nlink == 1) return "chmod 600 " + file;
    // Another user's file, or a name of one file among others: a copy of
    // these bytes at the name, private and yours, is what this program writes.
    const std::string copy = shell_word(path.native() + ".own");
    return "put a private copy of your own in its place (install -m 600 " + file + " " + copy + " && mv " + copy +
           " " + file + ")";
}

IoResult<StandingFile> compare_standing_file(const std::filesystem::path& path, std::string_view bytes) {
    // Opened once, then judged, measured and read through that descriptor
    // alone: a file put at the name after a look is never the one answered for.
    auto file = platform::open_regular_file(path, UINT64_MAX, platform::LastLink::Refuse);
    if (!file) return std::unexpected(read_refusal(file.error()));
    if (file->size > bytes.size()) return StandingFile{StandingKind::Other, file->size, {}, {}};
    std::string standing;
    if (!platform::read_at_most(file->fd.get(), bytes.size() + 1, standing)) return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(file->fd.get(), &st) != 0) return std::unexpected(last_error());
    const std::uint64_t size = standing.size();
    if (size > bytes.size()) return StandingFile{StandingKind::Other, std::max(size, std::uint64_t(st.st_size)), {}, {}};
    if (!bytes.starts_with(standing)) return StandingFile{StandingKind::Other, size, {}, {}};
    // These bytes, or their beginning, count as this program's write only in
    // a file that is its own: anyone may have put them in any other.
    if (auto faults = not_own_private_file(st); !faults.empty())
        return StandingFile{StandingKind::NotOwn, size, std::move(faults), way_to_own(path, st)};
    // Its own, open only to the person's own group: closed as it would have
    // been made, on the file read.
    if ((st.st_mode & 0077) != 0 && ::fchmod(file->fd.get(), PRIVATE_FILE_MODE) != 0)
        return std::unexpected(IoError::of_call(errno, "setting the permissions 0600 of", path));
    return StandingFile{standing.size() == bytes.size() ? StandingKind::Same : StandingKind::Beginning, size, {}, {}};
}

namespace {

// The writer's id of a replacement's temporary file ".NAME.tmp-PID-N" (NAME
// non-empty, and `target` where one is given); nothing for any other name.
std::optional<pid_t> replacement_writer(std::string_view name, std::string_view target) {
    constexpr std::string_view marker = ".tmp-";
    const auto at = name.rfind(marker);
    if (name.size() < 2 || name.front() != '.' || at == std::string_view::npos || at < 2) return std::nullopt;
    if (!target.empty() && name.substr(1, at - 1) != target) return std::nullopt;
    return writer_in_name(name, name.substr(0, at + marker.size()), '-');
}

}  // namespace

std::size_t remove_interrupted_replacements(const PathAt& directory, std::string_view target) {
    UniqueFd dir(::openat(directory.dir, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return 0;
    std::size_t removed = 0;
    // The names first, through a descriptor of their own: the folder is
    // listed once, whatever the removals do to its entries meanwhile.
    std::vector<std::pair<std::string, pid_t>> leftovers;
    {
        UniqueFd listing(::dup(dir.get()));
        std::unique_ptr<DIR, int (*)(DIR*)> listed(listing.valid() ? ::fdopendir(listing.get()) : nullptr, ::closedir);
        if (listed == nullptr) return 0;
        listing.release();
        while (const dirent* e = ::readdir(listed.get()))
            if (const auto writer = replacement_writer(e->d_name, target)) leftovers.emplace_back(e->d_name, *writer);
    }
    for (const auto& [name, writer] : leftovers) {
        UniqueFd taken = take_leftover(dir.get(), name.c_str(), false, writer);
        if (taken.valid() && ::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

IoResult<AppendOnlyFile> AppendOnlyFile::open(const PathAt& path, bool create) {
    constexpr std::string_view kept = "an append-only file of its own, a regular file";
    int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    if (create) flags |= O_CREAT;
    const int fd = ::openat(path.dir, path.c_str(), flags, PRIVATE_FILE_MODE);
    if (fd < 0) {
        // A folder or a link in its place fails the open itself (EISDIR, ELOOP).
        const IoError e = last_error();
        if (e.code.value() == ENOENT) return std::unexpected(e);
        return std::unexpected(not_kept_there(e.code, e.message, path, kept));
    }
    AppendOnlyFile file(fd, path.shown);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode))
        return std::unexpected(not_kept_there(std::make_error_code(std::errc::permission_denied),
                                                "append-only file is not a regular file", path, kept));
    return file;
}

AppendOnlyFile& AppendOnlyFile::operator=(AppendOnlyFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        broken_ = o.broken_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

AppendOnlyFile::~AppendOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

IoResult<void> AppendOnlyFile::append(std::string_view record, bool sync) {
    if (broken_)
        return std::unexpected(IoError::permission_denied("append-only file " + path_.string() +
                                                          " refuses appends after a failed cut-back"));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
    const off_t before = st.st_size;
    auto cut_back = [&](IoError cause) -> IoResult<void> {
        int rc;
        while ((rc = ::ftruncate(fd_, before)) != 0 && errno == EINTR) {
        }
        if (rc == 0) {
            while ((rc = ::fsync(fd_)) != 0 && errno == EINTR) {
            }
        }
        if (rc != 0) broken_ = true;
        return std::unexpected(std::move(cause));
    };
    std::string_view rest = record;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return cut_back(last_error());
        }
        if (n == 0) return cut_back(IoError::from_errno(ENOSPC));
        rest.remove_prefix(std::size_t(n));
    }
    if (sync) {
        int rc;
        while ((rc = ::fsync(fd_)) != 0 && errno == EINTR) {
        }
        if (rc != 0) return cut_back(last_error());
    }
    return {};
}

IoResult<std::uint64_t> AppendOnlyFile::cut_unterminated_tail(std::uint64_t longest_record) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
    off_t end = st.st_size;
    off_t keep = 0;
    char buf[65536];
    // Scan backwards for the last line feed; a tail longer than any record
    // was never an append and is not cut.
    for (off_t pos = end; pos > 0;) {
        if (std::uint64_t(end - pos) > longest_record)
            return std::unexpected(IoError{std::error_code(EBADMSG, std::system_category()),
                                           "unterminated last line longer than any record"});
        const off_t chunk = std::min<off_t>(pos, off_t(sizeof buf));
        pos -= chunk;
        const ssize_t n = ::pread(fd_, buf, std::size_t(chunk), pos);
        if (n != chunk) return std::unexpected(n < 0 ? last_error() : IoError::from_errno(EIO));
        const void* hit = ::memrchr(buf, '\n', std::size_t(chunk));
        if (hit != nullptr) {
            keep = pos + (static_cast<const char*>(hit) - buf) + 1;
            break;
        }
    }
    if (keep == end) return std::uint64_t(0);
    if (::ftruncate(fd_, keep) != 0) return std::unexpected(last_error());
    int rc;
    while ((rc = ::fsync(fd_)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return std::unexpected(last_error());
    return std::uint64_t(end - keep);
}

}  // namespace platform::contract
