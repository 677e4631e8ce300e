// File-system primitives for files only the current user may read: exclusive
// creation with mode 0600, private directories of mode 0700 never reached
// through a symbolic link in their last component, and real directory flushes.
// Each takes a plain path or one reached from a folder held open (PathAt),
// and names the path as shown in what it says.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/path_at.hpp"
#include "platform/unique_fd.hpp"

namespace platform::contract {

inline constexpr unsigned PRIVATE_FILE_MODE = 0600;
inline constexpr unsigned PRIVATE_DIRECTORY_MODE = 0700;
// The bound of a stored document whose format sets none of its own: far
// above what one user's store holds, far below what would exhaust memory.
inline constexpr std::uint64_t MAX_STORE_DOCUMENT_BYTES = std::uint64_t(64) << 20;

inline constexpr std::string_view DIRECTORY_TYPE_INVALID = "private directory type invalid";
inline constexpr std::string_view GROUP_WORLD_ACCESSIBLE = "private file must not be group/world accessible";

// An operating-system I/O failure, or one of the two raised here (kind
// permission denied, with a fixed message). `message` is the display text.
struct IoError {
    std::error_code code;
    std::string message;

    // From errno: "<system description> (os error N)".
    static IoError from_errno(int err);
    static IoError permission_denied(std::string_view message);
    // `operation` on `path` refused with `err`. A call the file system does
    // not implement (ENOSYS, EOPNOTSUPP: vfat, exfat, some FUSE file
    // systems) says so, naming the operation and the path; any other error
    // keeps the plain text of from_errno.
    static IoError of_call(int err, std::string_view operation, const std::filesystem::path& path);
    friend bool operator==(const IoError&, const IoError&) = default;
};

// Whether `err` says that the file system lacks the call (not that the call
// failed on this file).
bool unsupported_by_file_system(int err);

// Whether a lock refused with `err` was refused because the file system
// gives none (ENOLCK, or no such call), not because another holds it.
bool gives_no_locks(int err);

// What such a file system is, said after "the file system holding X".
inline constexpr std::string_view kGivesNoLocks =
    "gives no locks (as an NFS mount does while its lock service is not running)";

template <class T>
using IoResult = std::expected<T, IoError>;

// An open file made by create_new_private_file; closed on destruction.
class PrivateFile {
public:
    explicit PrivateFile(int fd) : fd_(fd) {}
    PrivateFile(PrivateFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    PrivateFile& operator=(PrivateFile&&) = delete;
    PrivateFile(const PrivateFile&) = delete;
    ~PrivateFile();

    int fd() const { return fd_; }
    IoResult<void> write_all(std::string_view bytes);
    // Flushes content and metadata to stable storage.
    IoResult<void> sync();
    IoResult<void> close();

private:
    int fd_;
};

// The whole private file at `path`: never reached through a link in its last
// component, only a regular file (opened without blocking, so a FIFO in its
// place cannot hold the reader) and at most `limit` bytes. Those refusals
// carry a message naming the file; an operating-system error keeps its text.
IoResult<std::string> read_private_file(const PathAt& path, std::uint64_t limit);
// The same for a file a person names (a configuration): a link in its last
// component is followed to the regular file it names.
IoResult<std::string> read_named_file(const PathAt& path, std::uint64_t limit);
// A file made new at `path` itself, for what is written while it is in use
// (a lock, a child's output, a file inside a folder that is put in place
// whole): a file that is to stand whole at its name goes through
// NewPrivateFile instead.
IoResult<PrivateFile> create_new_private_file(const PathAt& path);

// Moves `staged`, a file or folder this process made under a name of its
// own and flushed, to `path` in one step that never replaces what stands
// there: the file-exists error when anything does, and `staged` stays. On a
// file system whose rename cannot refuse to replace (EINVAL, ENOSYS: some
// network and FUSE file systems) a regular file is linked to `path` and its
// staged name removed. Where the file system lacks that too (no hard links:
// EPERM, as vfat and exfat refuse them, or a call it does not implement),
// or a folder has no such rename, the refusal names `path`, what the file
// system lacks and the way on, keeping the system's error. The folder
// holding `path` is not flushed here.
IoResult<void> publish_new(const PathAt& staged, const PathAt& path);

// A new private file for `path`, written under a temporary name beside it
// (".NAME.tmp-PID-N", as a replacement's) and put at `path` only once it is
// whole and flushed, never over anything standing there: no kill, full disk
// or failed write leaves it torn at its name, where a retry of the same
// write would meet it. The temporary file is held as its writer's
// (hold_as_writer) from its making until it is in place or gone, so that no
// clearer takes it meanwhile. Until it is published, it goes on every
// failure and with the object; leftovers of that name go when one is made
// (remove_interrupted_replacements), unless the store clears its folder
// itself when it opens (`Leftovers::ClearedByTheStore`): a folder of many
// files would otherwise be listed once for every write into it.
class NewPrivateFile {
public:
    enum class Leftovers { ClearedHere, ClearedByTheStore };
    static IoResult<NewPrivateFile> create(const PathAt& path, Leftovers leftovers = Leftovers::ClearedHere);
    NewPrivateFile(NewPrivateFile&& o) noexcept;
    NewPrivateFile& operator=(NewPrivateFile&&) = delete;
    NewPrivateFile(const NewPrivateFile&) = delete;
    ~NewPrivateFile();

    int fd() const { return file_.fd(); }
    IoResult<void> write_all(std::string_view bytes) { return file_.write_all(bytes); }
    // Flushes what was written to stable storage.
    IoResult<void> sync() { return file_.sync(); }
    // Puts the flushed file at its path (the file-exists error when
    // something stands there, which is left as it is), closes it and
    // flushes the folder. A failure of that last flush leaves the file in
    // place, whole: published() tells it from the others.
    IoResult<void> publish();
    bool published() const { return published_; }
    const std::filesystem::path& path() const { return path_.shown; }

private:
    NewPrivateFile(PrivateFile file, PathAt temp, PathAt path)
        : file_(std::move(file)), temp_(std::move(temp)), path_(std::move(path)) {}
    PrivateFile file_;
    PathAt temp_, path_;
    bool published_ = false;
};

// A new private file at `path` holding `bytes` (NewPrivateFile): written,
// flushed and put in place whole, or nothing at `path`. A file standing
// there already is the file-exists error and stays as it is.
IoResult<void> write_new_private_file(const PathAt& path, std::string_view bytes);

// What makes the regular file of status `st` (taken from its descriptor)
// not this program's own private file, as a file it made new holds: another
// user's, open to others (everyone, or a group someone else is in:
// others_reach), or reached by more than one name (a hard link, through
// which another name can change it). Empty when it is its own; else those
// faults, said as a person reads them.
std::string not_own_private_file(const struct stat& st);
// What makes the file at `path` of status `st`, at fault as
// not_own_private_file says, this program's own again, for a refusal whose
// way on goes "..., then WRITE AGAIN": "chmod 600 PATH" where only its mode
// lets others in, else a private copy of your own in its place, each path
// as a shell reads it (shell_word); empty where nothing needs doing (it
// left its name meanwhile).
std::string way_to_own(const std::filesystem::path& path, const struct stat& st);

// What stands at `path` where a new file holding `bytes` could not be put
// because something stands there: those bytes (a write that ended whole,
// whose answer may have been lost), their beginning only (a file cut short
// at its name, as an interrupted write of a build that wrote there left it;
// an empty one too), other content, or those bytes or their beginning in a
// file that is not this program's own (`NotOwn`, `not_own` saying why:
// another user's file, one open to others or a hard link holds what anyone
// put there, never what this program wrote; `own_it` the way_to_own of it).
// `size` is the length of what stands there. The file is opened once, never through a link, and judged
// and read through that descriptor; a link or anything but a regular file
// is refused as read_private_file refuses it. Such a file of its own open
// only to the person's own group is closed to it (0600), as it was made.
enum class StandingKind { Same, Beginning, Other, NotOwn };
struct StandingFile {
    StandingKind kind;
    std::uint64_t size;
    std::string not_own;
    std::string own_it;
};
IoResult<StandingFile> compare_standing_file(const std::filesystem::path& path, std::string_view bytes);
// The lock file at `path`, for flock, created private (0600) when absent:
// never reached through a link, and only a regular file (opened without
// blocking, so a FIFO or device in its place is refused, never locked); a
// refusal names the path and what stands there.
IoResult<UniqueFd> open_lock_file(const PathAt& path);
// An advisory lock (flock) on the directory itself, through a descriptor of
// it: unlike the lock of a lock file, no deleted or replaced name can take it
// away. Shared or exclusive; waits for it when `wait`, else fails at once
// with EWOULDBLOCK. Never through a link in the last component. Held until
// the descriptor is closed.
IoResult<UniqueFd> lock_directory(const PathAt& directory, bool exclusive, bool wait);
IoResult<void> sync_directory_metadata(const PathAt& directory);
// Flushes the file at `path` to stable storage through a descriptor of its
// own (never through a link in its last component): a file another process
// wrote, which it may not have flushed before it ended.
IoResult<void> sync_file(const PathAt& path);
// A store's folder and its missing parents, each made with mode 0777 less the
// umask, for a store whose files are private but whose folder is not; a
// directory standing there already (also through a link) is taken as it is.
IoResult<void> create_directory_all(const PathAt& path);
IoResult<void> create_private_directory_all(const PathAt& path);
// Creates the directory `path` with mode 0700 (the umask may narrow it; a
// folder made here ends at exactly 0700), with `parents` its missing parents
// too, each 0700. What stands at `path` already, made meanwhile by another
// process or there before, counts as made when it is the folder this call
// makes: a directory, not a link, of this user, closed to group and others;
// anything else is the file-exists error. A parent standing there need only
// be a directory.
IoResult<void> create_private_directory(const PathAt& path, bool parents = false);
// Creates exactly one directory, mode 0700 (umask applies); fails when anything
// exists at the path or the parent is missing.
IoResult<void> create_new_private_directory(const PathAt& path);
IoResult<void> validate_private_file_permissions(const PathAt& path);
// Replaces `path` with `bytes` through a fresh private temporary file beside
// it, held as its writer's until it is in place: written, flushed, renamed
// over the target, then the directory flushed so the rename survives a
// crash. The temporary file is removed on failure.
IoResult<void> atomic_replace_private_file(const PathAt& path, std::string_view bytes);

// The same replacement of the file `name` in the folder held open as `dir`,
// for a store that keeps its folder open so that no folder swapped in since
// is written into: the temporary file ".NAME.tmp-PID-N" is made there new
// (never through a link), written, flushed and renamed over `name`, then the
// folder flushed; it is removed on failure. `step` says which of those
// failed, as a store names them to a person.
enum class ReplaceStep { Create, Write, Sync, Rename, FolderSync };
struct ReplaceError {
    ReplaceStep step;
    IoError error;
};
std::expected<void, ReplaceError> atomic_replace_private_file_at(int dir, std::string_view name, std::string_view bytes);

// What a crash left in `directory` of such replacements: the temporary files
// ".NAME.tmp-PID-N" that no writer holds and whose process PID has ended
// (take_leftover). One a writer holds is a write under way and stays,
// wherever that writer runs (another process namespace too); so does one
// while a process PID lives, as an earlier build's writer held nothing, and
// anything that is not a regular file. With `target`, only the leftovers of
// that file name are touched. Answers how many were removed. A store calls
// it when it opens, for the files it replaces.
std::size_t remove_interrupted_replacements(const PathAt& directory, std::string_view target = {});

// An append-only file (a ledger, a journal) held open for appending by its
// single writer. A record is written whole or not at all: a failed or short
// append cuts the file back to its length before the append and flushes
// that; if the cut fails too, the file refuses every later append.
class AppendOnlyFile {
public:
    // Opens (creating with mode 0600 if `create`) without following a link;
    // anything but a regular file there is refused, naming the path and what
    // stands there.
    static IoResult<AppendOnlyFile> open(const PathAt& path, bool create);
    AppendOnlyFile(AppendOnlyFile&& o) noexcept : fd_(o.fd_), broken_(o.broken_), path_(std::move(o.path_)) { o.fd_ = -1; }
    AppendOnlyFile& operator=(AppendOnlyFile&& o) noexcept;
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    ~AppendOnlyFile();

    // Appends `record` and, when `sync`, flushes it to stable storage before returning.
    IoResult<void> append(std::string_view record, bool sync = true);
    // Cuts an unterminated last line (a record whose append never finished);
    // answers how many bytes were cut. A tail longer than `longest_record`
    // cannot be a torn record: it is refused (EBADMSG) and left as it is.
    IoResult<std::uint64_t> cut_unterminated_tail(std::uint64_t longest_record = UINT64_MAX);
    bool broken() const { return broken_; }
    int fd() const { return fd_; }

private:
    AppendOnlyFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    bool broken_ = false;
    // For its refusals, which name the file.
    std::filesystem::path path_;
};

// The identifier as one path component, byte for byte (no check of its own).
std::filesystem::path canonical_identifier_path_component(std::string_view identifier);

}  // namespace platform::contract
