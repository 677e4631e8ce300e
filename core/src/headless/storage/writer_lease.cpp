// The writer lease of a storage root, and the checks before every append that
// the files the store writes are still its own: the lock it holds, the ledger
// it appends to. A writer that cannot show both refuses to append.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "headless/storage/storage_fs.hpp"
#include "headless/storage/store.hpp"
#include "platform/folder_access.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/fd_io.hpp"
#include "platform/path_at.hpp"
#include "platform/unique_fd.hpp"

namespace headless::storage {

using domain::ControlPlaneError;
using platform::PathAt;
namespace fs = std::filesystem;

struct CanonicalWriterLease::Files {
    platform::UniqueFd directory;
    platform::UniqueFd lock;
    // Device and inode of the directory and of the lock file locked.
    FileStamp directory_id, lock_id;
    bool locked = true;
};

namespace {

bool same_file(const FileStamp& a, const FileStamp& b) { return a.device == b.device && a.inode == b.inode; }

ControlPlaneError busy(const fs::path& path) {
    return ControlPlaneError(ControlPlaneError::Kind::Runtime, std::string(kWriterBusy) + " at " + path.string());
}

WriteRefusal lease_lost(const fs::path& lock_path, const std::string& why, const std::string& way_on = {}) {
    return {std::string(kLeaseLost),
            ControlPlaneError::integrity(std::string(kLeaseLost) + " at " + lock_path.string() + ": " + why +
                                         "; this writer can no longer show that it alone writes the store, so "
                                         "nothing was appended" + (way_on.empty() ? "" : "; " + way_on))};
}

// Where the folder held open as `held` (of identity `id`) is now, as far as
// /proc shows it; none where it cannot be seen, or it was removed.
std::optional<fs::path> where_now(int held, const FileStamp& id) {
    char link[4096];
    const std::string through = "/proc/self/fd/" + std::to_string(held);
    const ssize_t n = ::readlink(through.c_str(), link, sizeof link);
    if (n <= 0 || std::size_t(n) == sizeof link || link[0] != '/') return std::nullopt;
    const fs::path now(std::string(link, std::size_t(n)));
    struct stat st {};
    if (::stat(now.c_str(), &st) != 0 || !same_file(identity_of(st), id)) return std::nullopt;
    return now;
}

// The folder on the way to `path` of another user than this one and root,
// and its owner: one who could move what stands in it, or put another in
// its place. None where every folder on the way is this user's or root's.
std::optional<std::pair<fs::path, uid_t>> inside_anothers(const fs::path& path) {
    for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path()) {
        struct stat st {};
        if (::stat(up.c_str(), &st) == 0 && st.st_uid != ::geteuid() && st.st_uid != 0) return std::pair{up, st.st_uid};
        if (up == up.root_path()) break;
    }
    return std::nullopt;
}

// The lease lost because the state root's path no longer leads to the folder
// this writer locked (held open as `held`): that folder moved away (and
// where to), removed, or another put in its place; and the way on.
WriteRefusal root_moved(const fs::path& lock_path, const fs::path& root, int held, const FileStamp& id) {
    struct stat st {};
    const bool something_there = ::lstat(root.c_str(), &st) == 0;
    const std::string instead = something_there ? ", and another stands at its path now" : "";
    if (::fstat(held, &st) == 0 && st.st_nlink == 0)
        return lease_lost(lock_path,
                          "the state root " + root.string() + " was removed while the service ran" + instead,
                          "stop the service; its store went with the folder");
    const auto now = where_now(held, id);
    const std::string moved = "the folder this writer locked as the state root " + root.string() + " was moved " +
                              (now ? "to " + now->string() : std::string("away (where to cannot be seen from here)")) +
                              " while the service ran" + instead;
    const std::string there = now ? platform::contract::shell_word(now->native()) : std::string("DIR");
    // Never a way on that starts the store in another user's folder.
    if (const auto theirs = now ? inside_anothers(*now) : std::nullopt)
        return lease_lost(lock_path,
                          moved + ", inside " + theirs->first.string() + ", which " +
                              platform::belongs_to_another(theirs->second),
                          "put it back at " + root.string() +
                              ", or stop the service and move it into a folder of your own to start it there");
    return lease_lost(lock_path, moved,
                      "put it back at " + root.string() + ", or stop the service and start it on the folder where it "
                      "now is (--state-root " + there + ")");
}

// A lock the state root's file system refuses, `err` the system's cause:
// where it gives no locks at all, that is said, with the way on.
ControlPlaneError lock_failed(const fs::path& lock_path, const std::string& step, int err) {
    ControlPlaneError failed = ControlPlaneError::from_io_message("CANONICAL_WRITER_LOCK_FAILED at " + lock_path.string() +
                                                                  ": " + step + " failed: " + io_errno(err).detail);
    if (platform::contract::gives_no_locks(err))
        failed.detail += ": the file system holding the state root " + lock_path.parent_path().string() +
                         " " + std::string(platform::contract::kGivesNoLocks) + ", and the "
                         "store is written only under its lock; put the state root on a local file system (ext4, "
                         "xfs, btrfs, tmpfs)";
    return failed;
}

// A look at `path` the system refused, named with its step.
ControlPlaneError look_failed(const std::string& what, const fs::path& path, int err) {
    return step_failed("looking at " + what, path, err);
}

WriteRefusal ledger_replaced(const fs::path& ledger_path, const std::string& why) {
    return {std::string(kLedgerReplaced),
            ControlPlaneError::integrity(std::string(kLedgerReplaced) + " at " + ledger_path.string() + ": " + why +
                                         "; nothing was appended (restart the service to open the store as its "
                                         "files now are)")};
}

std::string id_text(const FileStamp& f) { return std::to_string(f.device) + ":" + std::to_string(f.inode); }

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The lock file `st` at `path` is not the store's own: its mode is not 0600,
// or another than the owner of the state root `dst` owns it. It holds
// nothing, so what to do with it is said whole; the store never repairs it.
ControlPlaneError lock_identity_mismatch(const fs::path& path, const struct stat& st, const struct stat& dst) {
    std::string what = "it is a regular file of mode " + mode_text(st.st_mode) + " owned by uid " +
                       std::to_string(st.st_uid) + ", where the store keeps its lock file of mode 0600 owned by the " +
                       "state root's owner (uid " + std::to_string(dst.st_uid) + ")";
    std::string mend =
        st.st_uid == dst.st_uid ? "chmod 600 " + platform::contract::shell_word(path.native()) + ", or move it" : "move it";
    return ControlPlaneError::security("CANONICAL_WRITER_LOCK_IDENTITY_MISMATCH at " + path.string() + ": " + what +
                                       "; the store never repairs it: " + mend +
                                       " out of the state root (the lock file holds nothing, and the next start " +
                                       "makes it anew) and start again");
}

// A store on a file system without Unix permissions (vfat, exfat) cannot keep
// its files private: that is said as it is, at every start, never as a lock
// file someone tampered with.
ControlPlaneError without_permissions(const fs::path& lock_path, const std::string& why) {
    return ControlPlaneError::security("CANONICAL_STORE_FILE_SYSTEM_UNSUPPORTED at " + lock_path.string() + ": " + why +
                                       ": the file system holding the state root does not keep Unix permissions "
                                       "(as vfat and exfat do not), so the store cannot keep its files private; "
                                       "put the state root on one that does (ext4, xfs, btrfs, tmpfs)");
}

// Whether a new file in `dir` keeps the permissions 0600 it is given; the
// reason when it does not. None also when no file can be made to look.
std::optional<std::string> permissions_not_kept(const PathAt& dir) {
    static std::atomic<unsigned> counter{0};
    const PathAt probe = dir / (".canonical-permissions-probe." + std::to_string(::getpid()) + "-" +
                                std::to_string(counter.fetch_add(1)) + ".tmp");
    platform::UniqueFd fd(::openat(probe.dir, probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::nullopt;
    std::optional<std::string> why;
    struct stat st {};
    if (::fchmod(fd.get(), 0600) != 0)
        why = "setting the permissions 0600 of a new file beside it failed: " + io_errno(errno).detail;
    else if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 0777) != 0600)
        why = "a new file beside it set to 0600 shows " + mode_text(st.st_mode);
    ::unlinkat(probe.dir, probe.c_str(), 0);
    return why;
}

// What stands at the lock file's name is no regular file. The lock file
// holds nothing: a start makes it anew where it is missing.
ControlPlaneError lock_not_a_file(const PathAt& path, unsigned mode) {
    return ControlPlaneError::security(
        "CANONICAL_WRITER_LOCK_UNSAFE at " + path.shown.string() + ": " +
        platform::in_place_of(path, mode, "its lock file, a regular file") +
        "; the lock file holds nothing: move what stands there out of the state root, and the next start makes it "
        "anew");
}

// The refusal of the lock file `st` at `path` in the root `dst`, when it is
// not the store's: owned as its root is, of mode 0600.
std::optional<ControlPlaneError> foreign_lock_file(const PathAt& path, const struct stat& st, const struct stat& dst) {
    if (st.st_uid == dst.st_uid && (st.st_mode & 0777) == 0600) return std::nullopt;
    if (st.st_uid == dst.st_uid)
        if (auto why = permissions_not_kept(path.parent_path()))
            return without_permissions(path.shown, "it shows " + mode_text(st.st_mode) + ", and " + *why);
    return lock_identity_mismatch(path.shown, st, dst);
}

// A path with no folder to lock: one named from the working directory alone.
bool without_folder(const PathAt& path) { return path.dir == AT_FDCWD && path.rel.parent_path().empty(); }

}  // namespace

std::expected<void, ControlPlaneError> check_writer_lease(const PathAt& path) {
    const PathAt parent = path.parent_path();
    struct stat dst {};
    if (without_folder(path) || platform::lstat_at(parent, dst) != 0 || !S_ISDIR(dst.st_mode)) return {};
    struct stat st {};
    if (platform::lstat_at(path, st) == 0) {
        if (!S_ISREG(st.st_mode)) return std::unexpected(lock_not_a_file(path, st.st_mode));
        if (auto refused = foreign_lock_file(path, st, dst)) return std::unexpected(std::move(*refused));
    } else if (errno != ENOENT) {
        return std::unexpected(look_failed("the store's lock file", path.shown, errno));
    }
    // Shared, and let go at once: a look that keeps out no holder for long.
    // A file system that gives no locks is said before anything is made.
    auto held = platform::contract::lock_directory(parent, false, false);
    if (!held) {
        const int err = held.error().code.value();
        if (err == EWOULDBLOCK) return std::unexpected(busy(path.shown));
        if (platform::contract::gives_no_locks(err))
            return std::unexpected(lock_failed(path.shown, "locking the state root " + parent.shown.string(), err));
    }
    return {};
}

void CanonicalWriterLease::release() {
    if (!files_ || !files_->locked) return;
    files_->locked = false;
    (void)::flock(files_->lock.get(), LOCK_UN);
    (void)::flock(files_->directory.get(), LOCK_UN);
}

std::expected<CanonicalWriterLease, ControlPlaneError> acquire_writer_lease(const PathAt& at) {
    const fs::path& path = at.shown;
    const PathAt parent = at.parent_path();
    if (without_folder(at))
        return std::unexpected(
            ControlPlaneError::from_io_message("writer coordination path " + path.string() + " has no parent"));
    if (auto r = create_private_directory(parent); !r) return std::unexpected(r.error());
    const auto unsafe = [&at](unsigned mode) { return std::unexpected(lock_not_a_file(at, mode)); };
    struct stat st {};
    if (platform::lstat_at(at, st) == 0) {
        if (!S_ISREG(st.st_mode)) return unsafe(st.st_mode);
    } else if (errno != ENOENT) {
        return std::unexpected(look_failed("the store's lock file", path, errno));
    }
    auto files = std::make_shared<CanonicalWriterLease::Files>();
    // The directory first: a second writer stops here, also when the lock
    // file was deleted (and made again by it) while the first holds the store.
    auto directory = platform::contract::lock_directory(parent, true, false);
    if (!directory) {
        const int err = directory.error().code.value();
        if (err == EWOULDBLOCK) return std::unexpected(busy(path));
        if (platform::contract::gives_no_locks(err))
            return std::unexpected(lock_failed(path, "locking the state root " + parent.shown.string(), err));
        return std::unexpected(ControlPlaneError::from_io_message("CANONICAL_WRITER_LOCK_FAILED at " + path.string() +
                                                                  ": " + directory.error().message));
    }
    files->directory = std::move(*directory);
    struct stat dst {};
    if (::fstat(files->directory.get(), &dst) != 0) return std::unexpected(look_failed("the state root", parent.shown, errno));
    files->directory_id = identity_of(dst);

    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    // Created exclusively so that a new file gets exactly 0600 whatever the umask.
    bool created = true;
    int raw = ::openat(at.dir, at.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (raw < 0 && errno == EEXIST) {
        created = false;
        raw = ::openat(at.dir, at.c_str(), flags);
    }
    if (raw < 0)
        return std::unexpected(ControlPlaneError::from_io_message("CANONICAL_WRITER_LOCK_OPEN_FAILED at " +
                                                                  path.string() + ": " + io_errno(errno).detail));
    platform::UniqueFd fd(raw);
    if (created && ::fchmod(fd.get(), 0600) != 0) {
        const int err = errno;
        // The file was made here, by its owner: a refusal is the file system's.
        if (err == EPERM || platform::contract::unsupported_by_file_system(err))
            return std::unexpected(without_permissions(path, "setting its permissions to 0600 failed: " + io_errno(err).detail));
        return std::unexpected(ControlPlaneError::from_io_message("CANONICAL_WRITER_LOCK_OPEN_FAILED at " + path.string() +
                                                                  ": setting its permissions to 0600 failed: " +
                                                                  io_errno(err).detail));
    }
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(look_failed("the store's lock file", path, errno));
    if (!S_ISREG(st.st_mode)) return unsafe(st.st_mode);
    // Owned as the directory locked above is, not one looked up again by name.
    if (auto refused = foreign_lock_file(at, st, dst)) return std::unexpected(std::move(*refused));
    int rc;
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) return std::unexpected(busy(path));
        return std::unexpected(lock_failed(path, "locking it", errno));
    }
    files->lock = std::move(fd);
    files->lock_id = identity_of(st);
    return CanonicalWriterLease(std::move(files));
}

std::unexpected<ControlPlaneError> CanonicalStore::refuse_appends(std::string code, ControlPlaneError error) {
    if (!refusal_)
        std::fprintf(stderr, "VANDR_CANONICAL_STORE_WRITES_REFUSED: %s\n", error.to_string().c_str());
    refusal_ = WriteRefusal{std::move(code), error};
    return std::unexpected(std::move(error));
}

std::expected<void, ControlPlaneError> CanonicalStore::prove_writer_lease() {
    const auto files = lease_files_.lock();
    if (!files || !files->locked)
        return std::unexpected(ControlPlaneError::security("CANONICAL_WRITER_LEASE_REQUIRED"));
    // By its path: the store writes through the folder it holds, but a
    // writer that opened the store by the path since would find another.
    const fs::path& root = shown_.root;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !same_file(identity_of(st), files->directory_id)) {
        auto lost = root_moved(shown_.lock, root, files->directory.get(), files->directory_id);
        return refuse_appends(std::move(lost.code), std::move(lost.error));
    }
    if (platform::lstat_at(writer_lock_path_, st) == 0) {
        if (S_ISREG(st.st_mode) && same_file(identity_of(st), files->lock_id)) return {};
        auto lost = lease_lost(shown_.lock, "another file stands at its name");
        return refuse_appends(std::move(lost.code), std::move(lost.error));
    }
    if (errno != ENOENT) return std::unexpected(look_failed("the store's lock file", shown_.lock, errno));
    // Deleted while held. This writer still holds the directory, so no other
    // writer of the store can have begun: the name is made again and locked,
    // so that one that looks only at the lock file is kept out too.
    platform::UniqueFd fd(::openat(writer_lock_path_.dir, writer_lock_path_.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    int rc = -1;
    if (fd.valid() && ::fchmod(fd.get(), 0600) == 0) {
        do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
    }
    if (rc != 0 || ::fstat(fd.get(), &st) != 0) {
        auto lost = lease_lost(shown_.lock, "it was deleted and could not be made again and locked (" +
                                                io_errno(errno).detail + ")");
        return refuse_appends(std::move(lost.code), std::move(lost.error));
    }
    files->lock = std::move(fd);
    files->lock_id = identity_of(st);
    std::fprintf(stderr,
                 "VANDR_CANONICAL_WRITER_LOCK_RECREATED: %s was deleted while this writer held the store; made "
                 "again and locked\n",
                 shown_.lock.c_str());
    return {};
}

std::expected<FileStamp, ControlPlaneError> CanonicalStore::check_ledger_end() {
    auto refuse = [&](const std::string& why) -> std::unexpected<ControlPlaneError> {
        auto r = ledger_replaced(shown_.ledger, why);
        return refuse_appends(std::move(r.code), std::move(r.error));
    };
    if (!ledger_file_) {
        auto file = platform::contract::AppendOnlyFile::open(ledger_path_, !ledger_end_);
        if (!file) {
            if (ledger_end_ && file.error().code.value() == ENOENT)
                return refuse("the ledger this store appends to is gone from its path");
            return std::unexpected(ControlPlaneError::from_io_message("failed to open ledger " +
                                                                      shown_.ledger.string() + ": " +
                                                                      file.error().message));
        }
        ledger_file_.emplace(std::move(*file));
    }
    struct stat st {};
    if (::fstat(ledger_file_->fd(), &st) != 0) return std::unexpected(io_errno(errno));
    const FileStamp held = identity_of(st);
    if (platform::lstat_at(ledger_path_, st) != 0) {
        if (errno == ENOENT) return refuse("the ledger this store appends to is gone from its path");
        return std::unexpected(io_errno(errno));
    }
    if (!S_ISREG(st.st_mode) || !same_file(identity_of(st), held))
        return refuse("the file there (" + id_text(identity_of(st)) + ") is not the ledger this store appends to (" +
                      id_text(held) + ")");
    if (ledger_end_ && !same_file(held, *ledger_end_))
        return refuse("the file there (" + id_text(held) + ") is not the ledger this store read (" +
                      id_text(*ledger_end_) + ")");
    const std::uint64_t expected = ledger_end_ ? ledger_end_->size : 0;
    if (held.size != expected)
        return refuse("it holds " + std::to_string(held.size) + " bytes where this store left " +
                      std::to_string(expected) + ": another writer changed it");
    return held;
}

WriteProbe CanonicalStore::write_probe() const {
    WriteProbe p;
    p.root_path = shown_.root;
    p.lock_path = shown_.lock;
    p.ledger_path = shown_.ledger;
    p.writing = writer_lease_active_;
    if (const auto files = lease_files_.lock(); files && files->locked && writer_lease_active_) {
        p.root = files->directory_id;
        p.root_held = files->directory.get();
        p.lock = files->lock_id;
        p.ledger = ledger_end_;
    }
    return p;
}

std::optional<WriteRefusal> WriteProbe::look() const {
    if (!writing || !lock) return std::nullopt;
    struct stat st {};
    // The root first: moved away, the ledger is gone from its path too, and
    // the folder moving is the cause to give.
    if (root && (::lstat(root_path.c_str(), &st) != 0 || !same_file(identity_of(st), *root)))
        return root_moved(lock_path, root_path, root_held, *root);
    // A lock file only deleted is made again at the next append.
    if (::lstat(lock_path.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && same_file(identity_of(st), *lock)))
        return lease_lost(lock_path, "another file stands at its name");
    const bool present = ::lstat(ledger_path.c_str(), &st) == 0;
    if (ledger && !present) return ledger_replaced(ledger_path, "the ledger this store appends to is gone from its path");
    if (ledger && !same_file(identity_of(st), *ledger))
        return ledger_replaced(ledger_path, "the file there (" + id_text(identity_of(st)) +
                                                ") is not the ledger this store appends to (" + id_text(*ledger) + ")");
    if (!ledger && present && st.st_size != 0)
        return ledger_replaced(ledger_path, "a ledger this store did not write stands at its path");
    return std::nullopt;
}

bool WriteProbe::files_as_left() const {
    if (!writing || !lock || look()) return false;
    if (!ledger) return true;
    struct stat st {};
    return ::lstat(ledger_path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == ledger->size;
}

}  // namespace headless::storage
