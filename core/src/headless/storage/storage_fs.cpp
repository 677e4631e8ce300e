#include "headless/storage/storage_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "headless/ipc/socket_address.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/contract/store_folder.hpp"
#include "platform/fd_io.hpp"
#include "platform/folder_access.hpp"
#include "platform/path_at.hpp"

namespace headless::storage {

using domain::ControlPlaneError;
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return io_errno(err).detail; }

// A state root the system cannot follow to its folder: the path, the
// system's cause and, for a file in the way or a folder one may not enter,
// what that means.
ControlPlaneError unresolvable(const fs::path& root, int err) {
    std::string why = "the state root " + root.string() + " could not be resolved: " + errno_text(err);
    if (err == ENOTDIR) why += ": a part of it is a file where a folder must be; name a state root whose every part is a folder";
    else if (err == EACCES) why += ": a folder on the way may not be entered by this user; name a state root of your own";
    return ControlPlaneError::from_io_message(why);
}

}  // namespace

ControlPlaneError io_errno(int err) { return ControlPlaneError::from_io(std::error_code(err, std::system_category())); }

ControlPlaneError step_failed(std::string_view step, const fs::path& path, int err) {
    return ControlPlaneError::from_io_message(std::string(step) + " " + path.string() + " failed: " + errno_text(err));
}

int full_sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

namespace {

namespace pc = platform::contract;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// What the store keeps directly in its root: its tree, its snapshot and lock,
// the service's own folders, and what an interrupted write of the snapshot or
// a look at the file system's permissions leaves beside them.
constexpr auto kRootEntries = [] {
    std::array<std::string_view, std::size(STORAGE_DIRECTORIES) + 4> names{};
    std::size_t i = 0;
    for (auto name : STORAGE_DIRECTORIES) names[i++] = name;
    for (auto name : {std::string_view("canonical-state.json"), std::string_view(".canonical-writer.lock"),
                      STAGED_INPUTS_DIRECTORY, PRODUCT_ASSETS_DIRECTORY})
        names[i++] = name;
    return names;
}();
constexpr std::string_view kRootTemporaries[] = {".canonical-state.json.atomic-", ".canonical-permissions-probe."};

bool is_tree_folder(std::string_view name) {
    return std::find(std::begin(STORAGE_DIRECTORIES), std::end(STORAGE_DIRECTORIES), name) !=
           std::end(STORAGE_DIRECTORIES);
}

bool of_this_user(const struct stat& st) { return st.st_uid == ::geteuid(); }

// Whether every entry of the folder `name` in `root` is one `fits` allows.
bool folder_holds_only(int root, std::string_view name,
                       const std::function<bool(std::string_view, const struct stat&)>& fits) {
    platform::UniqueFd fd(::openat(root, std::string(name).c_str(), kFolderFlags));
    return fd.valid() && pc::each_entry(fd.get(), fits);
}

bool four_digits(std::string_view name) {
    return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the store makes in its root, by kind, owner and contents. An entry of
// the tree's names that is no folder, or a snapshot or lock file that is no
// regular file, counts as the store's here: the store's own refusal of it
// (PRIVATE_DIRECTORY_UNSAFE, CANONICAL_WRITER_LOCK_UNSAFE) says more.
bool root_entry_made_by_store(int root, std::string_view name, const struct stat& st) {
    const bool folder_name = is_tree_folder(name) || name == STAGED_INPUTS_DIRECTORY || name == PRODUCT_ASSETS_DIRECTORY;
    if (folder_name) {
        if (!S_ISDIR(st.st_mode)) return is_tree_folder(name);
        if (!of_this_user(st)) return false;
        // The ledger and the report index as the root's own files: of any
        // other kind, the store's refusal of them says more.
        const auto store_file = [](const struct stat& e) { return !S_ISREG(e.st_mode) || of_this_user(e); };
        if (name == "ledger")
            return folder_holds_only(root, name, [&](std::string_view e, const struct stat& est) {
                return e == "events.jsonl" && store_file(est);
            });
        if (name == "reports")
            return folder_holds_only(root, name, [&](std::string_view e, const struct stat& est) {
                if (e == "index.json") return store_file(est);
                if (e.starts_with(".index.json.tmp-")) return S_ISREG(est.st_mode) && of_this_user(est);
                return four_digits(e) && S_ISDIR(est.st_mode) && of_this_user(est);
            });
        // Sockets, and the lock a service holds beside its socket (left by
        // one that was killed).
        if (name == "run")
            return folder_holds_only(root, name, [](std::string_view e, const struct stat& est) {
                const bool lock = ipc::is_socket_lock_name(e) && S_ISREG(est.st_mode);
                return (S_ISSOCK(est.st_mode) || lock) && of_this_user(est);
            });
        return folder_holds_only(root, name, [](std::string_view, const struct stat&) { return false; });
    }
    if (name == "canonical-state.json" || name == ".canonical-writer.lock")
        return !S_ISREG(st.st_mode) || of_this_user(st);
    for (auto prefix : kRootTemporaries)
        if (name.size() > prefix.size() && name.starts_with(prefix) && name.ends_with(".tmp"))
            return S_ISREG(st.st_mode) && of_this_user(st);
    return false;
}

// The text of the regular file `name` in `folder`, whoever owns it (its
// first line, when `first_line`), at most `bound` bytes of it, and its
// owner; none when there is no such file (a FIFO in its place is never
// waited on).
struct RootFileText {
    std::string text;
    uid_t owner = 0;
};
std::optional<RootFileText> root_file_text(int folder, const char* name, std::size_t bound, bool first_line) {
    platform::UniqueFd fd(::openat(folder, name, kFileFlags));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    RootFileText out{{}, st.st_uid};
    std::string& text = out.text;
    char buf[65536];
    while (text.size() < bound) {
        const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, bound - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
        if (first_line && text.find('\n') != std::string::npos) break;
    }
    if (first_line) text.resize(std::min(text.size(), text.find('\n')));
    return out;
}

bool carries_schema(const std::optional<RootFileText>& file, std::string_view family) {
    if (!file) return false;
    auto value = json::parse(file->text);
    const json::Value* schema = value ? value->get("schema_version") : nullptr;
    return schema != nullptr && schema->is_string() && schema->as_string().starts_with(family);
}

// Whose store stands in `root`: the owner of its ledger (the folder and
// the file its first event is in, one user's), or of its snapshot, where
// that file carries the store's schema. This user's own is looked for
// first, so that a file another put beside it never hides it.
std::optional<uid_t> root_store_of(int root) {
    std::optional<uid_t> theirs;
    platform::UniqueFd ledger(::openat(root, "ledger", kFolderFlags));
    struct stat st {};
    if (ledger.valid() && ::fstat(ledger.get(), &st) == 0) {
        auto events = root_file_text(ledger.get(), "events.jsonl", std::size_t(4) << 20, true);
        if (carries_schema(events, "vandr.event.") && events->owner == st.st_uid) {
            if (of_this_user(st)) return st.st_uid;
            theirs = st.st_uid;
        }
    }
    auto snapshot = root_file_text(root, "canonical-state.json", pc::MAX_STORE_DOCUMENT_BYTES, false);
    if (carries_schema(snapshot, "vandr.canonical-snapshot.")) {
        if (snapshot->owner == ::geteuid()) return snapshot->owner;
        if (!theirs) theirs = snapshot->owner;
    }
    return theirs;
}

constexpr pc::StoreEntries kRootStore{kRootEntries, kRootTemporaries, false, root_entry_made_by_store,
                                      root_store_of};

// The name offered for a new state root inside a folder the store does not take.
constexpr std::string_view kNewRootName = "control-plane";

ControlPlaneError not_a_folder(const platform::PathAt& path, mode_t mode) {
    return ControlPlaneError::security("PRIVATE_DIRECTORY_UNSAFE at " + path.shown.string() + ": " +
                                       platform::in_place_of(path, mode, "a folder of its own") +
                                       "; move it away, or name another state root");
}

// The state root named as `root`, standing as `mode` (a link not followed),
// that leads to no folder. A link given as the state root is followed to
// the folder it leads to, and the store makes no folder through one: a link
// that leads nowhere waits for the folder it names.
ControlPlaneError root_not_a_folder(const fs::path& root, mode_t mode) {
    if (!S_ISLNK(mode)) return not_a_folder(root, mode);
    const std::string link = platform::link_told(root);
    struct stat st {};
    const bool nowhere = ::stat(root.c_str(), &st) != 0 && errno == ENOENT;
    const std::string told = "PRIVATE_DIRECTORY_UNSAFE at " + root.string() + ": it is " + link +
                             ", and a link given as the state root is followed only to a folder, the store making "
                             "none through it; ";
    if (nowhere)
        return ControlPlaneError::security(told + "make the folder it leads to (mkdir -p -m 700 " +
                                           pc::shell_word(platform::link_end(root).native()) +
                                           ") and start again, or name another state root");
    return ControlPlaneError::security(told + "move the link away, and the store makes its folder there, or name "
                                              "another state root");
}

// A folder of the tree standing as `st` at `path` that the store does not
// make private: no folder, or another user's, which is never changed.
std::optional<ControlPlaneError> tree_entry_refusal(const platform::PathAt& path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return not_a_folder(path, st.st_mode);
    if (!of_this_user(st)) {
        // What a uid no account here has keeps is likely the person's own,
        // from another machine: the way on keeps it.
        const std::string way = platform::has_account(st.st_uid)
                                    ? "move it out of the state root, or name another state root"
                                    : "to keep what it holds as yours, " + platform::take_over(path.shown) +
                                          "; or move it out of the state root, or name another state root";
        return ControlPlaneError::security("PRIVATE_DIRECTORY_UNSAFE at " + path.shown.string() + ": it " +
                                           platform::belongs_to_another(st.st_uid) +
                                           ", where the store keeps a folder of its own, so it was left as it is; " +
                                           way);
    }
    return std::nullopt;
}

std::expected<fs::path, int> resolve(const fs::path& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (r == nullptr) return std::unexpected(errno);
    fs::path out(r);
    std::free(r);
    return out;
}

// The refusal of a root the store does not take, as `standing` says.
ControlPlaneError occupied(const fs::path& root, const fs::path& canonical, const pc::StoreFolder& standing) {
    // A link to what is no folder: said as the link the person named.
    if (standing.standing == pc::StoreFolder::Standing::NotAFolder) {
        struct stat st {};
        if (::lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return root_not_a_folder(root, st.st_mode);
        return not_a_folder(canonical, standing.mode);
    }
    fs::path given = root.lexically_normal();
    if (!given.has_filename()) given = given.parent_path();
    const std::string via =
        given == canonical ? std::string() : "the state root " + root.string() + " leads to " + canonical.string() + "; ";
    return ControlPlaneError::security("CANONICAL_STATE_ROOT_OCCUPIED: " + via +
                                       pc::store_folder_refusal(canonical, standing, kNewRootName));
}

// A folder of the tree in the held root: made 0700 where absent, its nine
// permission bits set to 0700 where they are not, through a descriptor of
// its own opened without following a link.
std::expected<void, ControlPlaneError> make_tree_folder(const pc::HeldFolder& root, std::string_view name) {
    const fs::path shown = root.shown / name;
    const std::string n(name);
    if (::mkdirat(root.fd.get(), n.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(ControlPlaneError::from_io_message("failed to create private directory " +
                                                                  shown.string() + ": " + errno_text(errno)));
    platform::UniqueFd fd(::openat(root.fd.get(), n.c_str(), kFolderFlags));
    struct stat st {};
    if (!fd.valid()) {
        const int err = errno;
        if (::fstatat(root.fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            return std::unexpected(ControlPlaneError::security(
                "PRIVATE_DIRECTORY_IDENTITY_MISMATCH at " + shown.string() +
                ": it stopped being a folder while it was made; see what else writes there, and start again"));
        return std::unexpected(step_failed("opening the folder", shown, err));
    }
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(step_failed("looking at the folder", shown, errno));
    if (auto refused = tree_entry_refusal(root.at(name), st)) return std::unexpected(std::move(*refused));
    if ((st.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(ControlPlaneError::from_io_message("failed to set private directory permissions " +
                                                                  shown.string() + ": " + errno_text(errno)));
    return {};
}

}  // namespace

std::expected<void, ControlPlaneError> create_private_directory(const platform::PathAt& at) {
    const fs::path& path = at.shown;
    struct stat st {};
    if (platform::lstat_at(at, st) == 0) {
        if (!S_ISDIR(st.st_mode)) return std::unexpected(not_a_folder(at, st.st_mode));
    } else if (errno == ENOENT) {
        // mkdir -p with the process's default permissions.
        if (auto r = pc::create_directory_all(at); !r)
            return std::unexpected(ControlPlaneError::from_io_message("failed to create private directory " +
                                                                      path.string() + ": " + r.error().message));
    } else {
        return std::unexpected(step_failed("looking at the folder", path, errno));
    }
    platform::UniqueFd fd(::openat(at.dir, at.c_str(), kFolderFlags));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (!fd.valid() && errno != ELOOP && errno != ENOTDIR)
            return std::unexpected(step_failed("opening the folder", path, errno));
        return std::unexpected(ControlPlaneError::security("PRIVATE_DIRECTORY_IDENTITY_MISMATCH at " + path.string() +
                                                           ": it stopped being a folder while it was made; see what "
                                                           "else writes there, and start again"));
    }
    // The folder opened, not whatever the name leads to by now.
    if ((st.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(ControlPlaneError::from_io_message("failed to set private directory permissions " +
                                                                  path.string() + ": " + errno_text(errno)));
    return {};
}

std::expected<LookedAtRoot, ControlPlaneError> look_at_storage_root(const fs::path& root) {
    LookedAtRoot looked;
    looked.given = root;
    auto canonical = resolve(root);
    if (!canonical) {
        if (canonical.error() != ENOENT) return std::unexpected(unresolvable(root, canonical.error()));
        // Nothing there, or a link that leads nowhere (refused as it is made).
        struct stat st {};
        if (::lstat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return std::unexpected(root_not_a_folder(root, st.st_mode));
        return looked;
    }
    auto taken = pc::hold_store_folder(*canonical, kRootStore);
    if (taken.standing.standing == pc::StoreFolder::Standing::Absent) return looked;
    if (!taken.standing.taken()) return std::unexpected(occupied(root, *canonical, taken.standing));
    for (auto name : STORAGE_DIRECTORIES) {
        struct stat st {};
        const platform::PathAt dir = taken.held.at(name);
        if (platform::lstat_at(dir, st) == 0) {
            if (auto refused = tree_entry_refusal(dir, st)) return std::unexpected(std::move(*refused));
        } else if (errno != ENOENT) {
            return std::unexpected(step_failed("looking at the folder", dir.shown, errno));
        }
    }
    looked.held.emplace(std::move(taken.held));
    return looked;
}

std::expected<StoragePaths, ControlPlaneError> prepare_storage_tree(LookedAtRoot looked) {
    const fs::path& root = looked.given;
    pc::HeldFolder held;
    if (looked.held) {
        // The folder the look took, whatever stands at the path by now.
        held = std::move(*looked.held);
        if (auto r = pc::make_held_folder_private(held); !r)
            return std::unexpected(ControlPlaneError::from_io_message("failed to create private directory " +
                                                                      held.shown.string() + ": " + r.error().message));
    } else {
        // Nothing stood there: made here, and what the mkdir made is looked
        // at as any folder is before it is taken.
        auto taken = pc::take_store_folder(root, kRootStore);
        if (!taken)
            return std::unexpected(ControlPlaneError::from_io_message("failed to create private directory " +
                                                                      root.string() + ": " + taken.error().message));
        if (!taken->standing.taken()) return std::unexpected(occupied(root, root, taken->standing));
        // Made as a new folder where the root was given: shown by its
        // canonical path from here on, that of the folder it was made in and
        // the names made, never by what the path leads to by now.
        const fs::path made_in = taken->made_in.empty() ? root : taken->made_in;
        auto canonical = resolve(made_in);
        if (!canonical)
            return std::unexpected(ControlPlaneError::from_io_message("failed to resolve canonical storage root " +
                                                                      root.string() + ": " +
                                                                      errno_text(canonical.error())));
        fs::path made = root.lexically_normal().lexically_relative(made_in.lexically_normal());
        if (!made.empty() && !made.has_filename()) made = made.parent_path();
        held = pc::hold_folder(std::move(taken->held.fd), made.empty() || made == "." ? *canonical : *canonical / made);
    }
    for (auto name : STORAGE_DIRECTORIES)
        if (auto r = make_tree_folder(held, name); !r) return std::unexpected(r.error());
    StoragePaths out;
    out.root = held.shown;
    out.ledger_path = held.at("ledger/events.jsonl");
    out.snapshot_path = held.at("canonical-state.json");
    out.writer_lock_path = held.at(".canonical-writer.lock");
    out.held = std::move(held);
    return out;
}

std::expected<StoragePaths, ControlPlaneError> prepare_storage_tree(const fs::path& root) {
    auto looked = look_at_storage_root(root);
    if (!looked) return std::unexpected(looked.error());
    return prepare_storage_tree(std::move(*looked));
}

fs::path atomic_temporary_path(const fs::path& target) {
    std::string name = target.filename().string();
    if (name.empty()) name = "snapshot";
    // Time, process id and counter: a file left by a crashed process that had
    // the same process id can never stand in the way.
    return target.parent_path() / ("." + name + "." + util::new_id("atomic") + ".tmp");
}

std::expected<void, ControlPlaneError> atomic_write(const platform::PathAt& target, std::string_view bytes) {
    if (target.dir == AT_FDCWD && target.rel.parent_path().empty())
        return std::unexpected(ControlPlaneError::from_io_message("path " + target.shown.string() + " has no parent"));
    const platform::PathAt parent = target.parent_path();
    const platform::PathAt temp = parent / atomic_temporary_path(target.rel).filename();
    auto fail = [&](const platform::contract::IoError& e, bool created) {
        // The target is untouched; a half-made temporary file is not left behind.
        if (created) ::unlinkat(temp.dir, temp.c_str(), 0);
        return std::unexpected(ControlPlaneError::from_io_message(e.message));
    };
    auto file = platform::contract::create_new_private_file(temp);
    if (!file) return fail(file.error(), false);
    if (auto r = file->write_all(bytes); !r) return fail(r.error(), true);
    if (auto r = file->sync(); !r) return fail(r.error(), true);
    if (auto r = file->close(); !r) return fail(r.error(), true);
    if (::renameat(temp.dir, temp.c_str(), target.dir, target.c_str()) != 0)
        return fail(platform::contract::IoError::of_call(errno, "renaming a new copy over", target.shown), true);
    if (auto r = platform::contract::sync_directory_metadata(parent); !r)
        return std::unexpected(ControlPlaneError::from_io_message(r.error().message));
    return {};
}

}  // namespace headless::storage
