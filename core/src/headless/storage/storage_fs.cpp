#include "headless/storage/storage_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "headless/util/util.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/store_folder.hpp"
#include "platform/fd_io.hpp"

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

// mkdir -p with the process's default permissions.
int make_dirs(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    return ec ? ec.value() : 0;
}

}  // namespace

ControlPlaneError io_errno(int err) { return ControlPlaneError::from_io(std::error_code(err, std::system_category())); }

int full_sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

namespace {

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
constexpr std::string_view kRootTemporaries[] = {".canonical-state.json.", ".canonical-permissions-probe."};
constexpr platform::contract::StoreEntries kRootStore{kRootEntries, kRootTemporaries};

// The name offered for a new state root inside a folder the store does not take.
constexpr std::string_view kNewRootName = "control-plane";

ControlPlaneError not_a_folder(const fs::path& path, mode_t mode) {
    return ControlPlaneError::security("PRIVATE_DIRECTORY_UNSAFE at " + path.string() + ": " +
                                       platform::in_place_of(mode, "a folder of its own") +
                                       "; move it away, or name another state root");
}

std::expected<fs::path, int> resolve(const fs::path& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (r == nullptr) return std::unexpected(errno);
    fs::path out(r);
    std::free(r);
    return out;
}

}  // namespace

std::expected<void, ControlPlaneError> create_private_directory(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return std::unexpected(not_a_folder(path, st.st_mode));
    } else if (errno == ENOENT) {
        if (int err = make_dirs(path); err != 0)
            return std::unexpected(ControlPlaneError::from_io_message("failed to create private directory " +
                                                                      path.string() + ": " + errno_text(err)));
    } else {
        return std::unexpected(io_errno(errno));
    }
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(io_errno(errno));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(ControlPlaneError::security("PRIVATE_DIRECTORY_IDENTITY_MISMATCH at " + path.string() +
                                                           ": it stopped being a folder while it was made; see what "
                                                           "else writes there, and start again"));
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return std::unexpected(ControlPlaneError::from_io_message("failed to set private directory permissions " +
                                                                  path.string() + ": " + errno_text(errno)));
    return {};
}

std::expected<std::optional<fs::path>, ControlPlaneError> check_storage_tree(const fs::path& root) {
    auto canonical = resolve(root);
    if (!canonical) {
        if (canonical.error() != ENOENT) return std::unexpected(unresolvable(root, canonical.error()));
        // Nothing there, or a link that leads nowhere (refused as it is made).
        struct stat st {};
        if (::lstat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::unexpected(not_a_folder(root, st.st_mode));
        return std::nullopt;
    }
    const auto standing = platform::contract::store_folder(*canonical, kRootStore);
    using Standing = platform::contract::StoreFolder::Standing;
    if (standing.standing == Standing::Absent) return std::nullopt;
    if (standing.standing == Standing::NotAFolder) return std::unexpected(not_a_folder(*canonical, standing.mode));
    if (!standing.taken()) {
        fs::path given = root.lexically_normal();
        if (!given.has_filename()) given = given.parent_path();
        const std::string via = given == *canonical ? std::string()
                                                    : "the state root " + root.string() + " leads to " +
                                                          canonical->string() + "; ";
        return std::unexpected(ControlPlaneError::security(
            "CANONICAL_STATE_ROOT_OCCUPIED: " + via +
            platform::contract::store_folder_refusal(*canonical, standing, kNewRootName)));
    }
    for (auto name : STORAGE_DIRECTORIES) {
        struct stat st {};
        const fs::path dir = *canonical / name;
        if (::lstat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::unexpected(not_a_folder(dir, st.st_mode));
        } else if (errno != ENOENT) {
            return std::unexpected(io_errno(errno));
        }
    }
    return std::optional<fs::path>(std::move(*canonical));
}

std::expected<StoragePaths, ControlPlaneError> prepare_storage_tree(const fs::path& root) {
    // Nothing is made or tightened in a folder that is not the store's own.
    auto checked = check_storage_tree(root);
    if (!checked) return std::unexpected(checked.error());
    auto canonical = *checked ? std::expected<fs::path, int>(**checked) : resolve(root);
    if (!canonical) {
        if (canonical.error() != ENOENT) return std::unexpected(unresolvable(root, canonical.error()));
        if (auto made = create_private_directory(root); !made) return std::unexpected(made.error());
        canonical = resolve(root);
        if (!canonical)
            return std::unexpected(ControlPlaneError::from_io_message("failed to resolve canonical storage root " +
                                                                      root.string() + ": " +
                                                                      errno_text(canonical.error())));
    }
    if (auto r = create_private_directory(*canonical); !r) return std::unexpected(r.error());
    for (auto name : STORAGE_DIRECTORIES) {
        if (auto r = create_private_directory(*canonical / name); !r) return std::unexpected(r.error());
    }
    StoragePaths out;
    out.root = *canonical;
    out.ledger_path = *canonical / "ledger" / "events.jsonl";
    out.snapshot_path = *canonical / "canonical-state.json";
    out.writer_lock_path = *canonical / ".canonical-writer.lock";
    return out;
}

fs::path atomic_temporary_path(const fs::path& target) {
    std::string name = target.filename().string();
    if (name.empty()) name = "snapshot";
    // Time, process id and counter: a file left by a crashed process that had
    // the same process id can never stand in the way.
    return target.parent_path() / ("." + name + "." + util::new_id("atomic") + ".tmp");
}

std::expected<void, ControlPlaneError> atomic_write(const fs::path& target, std::string_view bytes) {
    const fs::path parent = target.parent_path();
    if (parent.empty()) return std::unexpected(ControlPlaneError::from_io_message("path " + target.string() + " has no parent"));
    const fs::path temp = atomic_temporary_path(target);
    auto fail = [&](const platform::contract::IoError& e, bool created) {
        // The target is untouched; a half-made temporary file is not left behind.
        if (created) ::unlink(temp.c_str());
        return std::unexpected(ControlPlaneError::from_io_message(e.message));
    };
    auto file = platform::contract::create_new_private_file(temp);
    if (!file) return fail(file.error(), false);
    if (auto r = file->write_all(bytes); !r) return fail(r.error(), true);
    if (auto r = file->sync(); !r) return fail(r.error(), true);
    if (auto r = file->close(); !r) return fail(r.error(), true);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(platform::contract::IoError::of_call(errno, "renaming a new copy over", target), true);
    if (auto r = platform::contract::sync_directory_metadata(parent); !r)
        return std::unexpected(ControlPlaneError::from_io_message(r.error().message));
    return {};
}

}  // namespace headless::storage
