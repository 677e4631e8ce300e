/*
 * Takes the lock pair that keeps a running service and a rebind of its state apart. The state path
 * is checked first, then its directory is created, inspected and made private, and only then are
 * the directory and a lock file inside it locked in the same mode. Both locks go into the returned
 * object, directory first. Failures come back as integrity, security or I/O errors, and a lock
 * held by the other side has its own code.
 */
#include "headless/appliance_bootstrap/presence_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/contract/made_folder.hpp"
#include "platform/contract/private_files.hpp"

namespace headless::appliance_bootstrap {

using domain::ControlPlaneError;
namespace fs = std::filesystem;

namespace {

// Takes the error number as an argument, so the caller has to read errno before another call can
// overwrite it.
std::string errno_text(int err) {
    return ControlPlaneError::from_io(std::error_code(err, std::system_category())).detail;
}

// Absent is fine; a link is refused; other errors are I/O failures.
std::expected<void, ControlPlaneError> refuse_link(const fs::path& p) {
    // lstat describes the link itself; stat would follow it and the link test could not succeed.
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return std::unexpected(ControlPlaneError::security("APPLIANCE_BOOTSTRAP_SYMLINK_DENIED: " + p.string()));
        return {};
    }
    if (errno == ENOENT) return {};
    return std::unexpected(
        ControlPlaneError::from_io_message("failed to inspect appliance path " + p.string() + ": " + errno_text(errno)));
}

}  // namespace

// Does not wait: a conflicting holder gives RUNTIME_BINDING_SERVICE_ACTIVE at once. Even a failed
// call can leave the directory created and its mode changed.
std::expected<RuntimeServicePresenceLock, ControlPlaneError> acquire_runtime_service_presence(
    const fs::path& state_path, PresenceLockMode mode) {
    bool dotdot = false;
    // Compares whole path components, so /var/../x/appliance-bootstrap.json is refused while a
    // folder named a..b is accepted.
    for (const auto& c : state_path)
        if (c == "..") dotdot = true;
    const fs::path dir = state_path.parent_path();
    if (!state_path.is_absolute() || state_path.filename() != "appliance-bootstrap.json" || dotdot || dir.empty())
        return std::unexpected(ControlPlaneError::integrity("RUNTIME_BINDING_STATE_PATH_INVALID"));

    // Has to precede the creation, which could otherwise accept a link to a directory as the
    // directory itself.
    if (auto r = refuse_link(dir); !r) return std::unexpected(r.error());
    // Each missing folder made in the one held before it.
    if (auto made = platform::contract::create_directory_all(dir); !made)
        return std::unexpected(ControlPlaneError::from_io_message(
            "failed to create appliance state directory " + dir.string() + ": " +
            (platform::contract::refused_in_anothers(made.error()) ? made.error().message
                                                                   : errno_text(made.error().code.value()))));
    // Looks again after the creation, because the earlier check also accepts an absent path and
    // does not test whether an existing entry is a directory.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return std::unexpected(ControlPlaneError::from_io_message("APPLIANCE_BOOTSTRAP_DIRECTORY_UNAVAILABLE: " +
                                                                  dir.string() + ": " + errno_text(errno)));
    if (S_ISLNK(st.st_mode))
        return std::unexpected(ControlPlaneError::security("APPLIANCE_BOOTSTRAP_SYMLINK_DENIED: " + dir.string()));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ControlPlaneError::integrity("APPLIANCE_BOOTSTRAP_DIRECTORY_INVALID"));
    // An existing directory may have a wider mode, so it is set on each call. chmod follows links,
    // which is why the link test comes before it.
    if (::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(ControlPlaneError::from_io_message("failed to secure appliance state directory " +
                                                                  dir.string() + ": " + errno_text(errno)));

    const fs::path lock = dir / ".runtime-rebind.service.lock";
    if (auto r = refuse_link(lock); !r) return std::unexpected(r.error());
    // The directory in the same mode first: a deleted lock file would
    // otherwise let a rebind in beside a running service.
    const bool exclusive = mode == PresenceLockMode::Exclusive;
    // Only a lock another holds means the other side is active; a file
    // system that gives no locks is said as such.
    auto held_dir = platform::contract::lock_directory(dir, exclusive, false);
    if (!held_dir) {
        // EWOULDBLOCK is the sole code read as a conflict; other failures keep their own message
        // and are reported as I/O errors.
        if (held_dir.error().code.value() == EWOULDBLOCK)
            return std::unexpected(ControlPlaneError::security("RUNTIME_BINDING_SERVICE_ACTIVE"));
        return std::unexpected(ControlPlaneError::from_io_message(held_dir.error().message));
    }
    // O_NOFOLLOW makes the open itself fail if a link appeared after the check above. An existing
    // lock file is reused, since its presence alone means nothing; the flock is what counts.
    // O_CLOEXEC keeps a program started through exec from inheriting the descriptor and prolonging
    // the lock.
    platform::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(ControlPlaneError::from_io(std::error_code(errno, std::system_category())));
    int rc;
    // LOCK_NB turns a conflict into EWOULDBLOCK instead of a wait, and a call interrupted by a
    // signal is repeated. flock belongs to the open file description, so a second acquisition in
    // the same process can conflict as well.
    do rc = ::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK)
        return std::unexpected(ControlPlaneError::security("RUNTIME_BINDING_SERVICE_ACTIVE"));
    if (rc != 0)
        return std::unexpected(ControlPlaneError::from_io_message(
            platform::contract::IoError::of_call(errno, "locking the file", lock).message));
    // The locks last as long as the descriptors stay open, so the caller must keep the returned
    // object for the whole time it needs protection.
    return RuntimeServicePresenceLock(std::move(*held_dir), std::move(fd));
}

// Shared holders can coexist, so several services may hold presence together, while an exclusive
// request fails as long as one of them remains.
std::expected<RuntimeServicePresenceLock, ControlPlaneError> hold_runtime_service_presence(const fs::path& state_path) {
    return acquire_runtime_service_presence(state_path, PresenceLockMode::Shared);
}

}  // namespace headless::appliance_bootstrap
