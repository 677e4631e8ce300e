#include "platform/contract/made_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/folder_access.hpp"
#include "platform/fd_io.hpp"

namespace platform::contract {

namespace {

constexpr std::string_view kNothingMade = "nothing was made at ";

constexpr int kHeldFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A folder that stands, opened as the path leads: for reading where this
// user may, else by its path alone, which is enough to make and open in it.
UniqueFd open_standing(int at, const char* name) {
    UniqueFd fd(::openat(at, name, kHeldFlags | O_NONBLOCK));
    if (!fd.valid() && errno == EACCES) fd.reset(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd;
}

// `path` less its last name, as a person reads it ("." where nothing is left
// of a relative one).
std::filesystem::path up(std::filesystem::path path) {
    while (!path.empty() && (!path.has_filename() || path.filename() == ".") && path != path.root_path())
        path = path.parent_path();
    path = path.parent_path();
    return path.empty() ? std::filesystem::path(".") : path;
}

// Why nothing may be made in `folder` (held, shown as `shown`) for `path`:
// another user's folder, unless this user may not make anything there
// anyway, which the system's own refusal then says as mkdir says it.
std::optional<IoError> not_to_be_made_in(int folder, const std::filesystem::path& shown,
                                         const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return IoError::from_errno(errno);
    if (st.st_uid == ::geteuid() || st.st_uid == 0) return std::nullopt;
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return IoError::from_errno(errno);
    return IoError::permission_denied(
        std::string(kNothingMade) + path.string() + ": the folder it would be made in, " + shown.string() + ", " +
        platform::belongs_to_another(st.st_uid) +
        ", and its owner could move what is made there or put another folder in its place; name a folder inside "
        "one of your own");
}

// What stands at the name of a folder this call made is not that folder:
// gone (the error of the open, `err`), or another entry (the file-exists
// error) where `fd` opened one.
IoError not_the_folder_made(const std::filesystem::path& shown, const std::filesystem::path& in, int fd, int err) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return IoError::from_errno(fd < 0 ? err : errno);
    const std::string what = S_ISDIR(st.st_mode) ? "a folder of user " + std::to_string(st.st_uid)
                                                 : platform::entry_kind(st.st_mode);
    return IoError{std::error_code(EEXIST, std::system_category()),
                   shown.string() + " is no longer the folder made there a moment ago: it is " + what +
                       "; see what else writes in " + in.string() + ", and try again"};
}

}  // namespace

bool refused_in_anothers(const IoError& e) {
    return e.code == std::errc::permission_denied && e.message.starts_with(kNothingMade);
}

namespace {

// make_folder_held, or with `look_only` the walk alone: it stops, making
// nothing, where the first missing folder would be made (answering no
// folder), and refuses as the making would.
IoResult<MadeFolder> walk(const PathAt& path, unsigned mode, unsigned parents_mode, Parents parents, bool look_only) {
    std::vector<std::filesystem::path> names;
    for (const auto& part : path.rel.relative_path())
        if (!part.empty() && part != ".") names.push_back(part);
    // How each folder on the way is shown: the path less the names after it.
    std::vector<std::filesystem::path> shown(names.size() + 1);
    shown[names.size()] = path.shown;
    for (std::size_t i = names.size(); i > 0; --i) shown[i - 1] = up(shown[i]);
    const std::filesystem::path start = path.rel.is_absolute() ? path.rel.root_path() : std::filesystem::path(".");
    MadeFolder out;
    if (names.empty()) {
        out.fd = open_standing(path.dir, start.c_str());
        if (!out.fd.valid()) return std::unexpected(IoError::from_errno(errno));
        return out;
    }

    // The nearest folder that stands, up to the path's own parent.
    std::size_t k = names.size() - 1;
    UniqueFd held;
    for (;;) {
        std::filesystem::path prefix = start;
        for (std::size_t i = 0; i < k; ++i) prefix /= names[i];
        held = open_standing(path.dir, prefix.c_str());
        if (held.valid()) break;
        const int err = errno;
        if (err != ENOENT || k == 0 || parents == Parents::Required) return std::unexpected(IoError::from_errno(err));
        --k;
    }

    bool stood = true;
    for (std::size_t i = k; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        const char* name = names[i].c_str();
        UniqueFd next = open_standing(held.get(), name);
        bool made = false;
        if (!next.valid()) {
            if (errno == ENOTDIR) {
                // A file at the path itself, as mkdir -p says it.
                struct stat st {};
                const bool there = ::fstatat(held.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                return std::unexpected(IoError::from_errno(last && there ? EEXIST : ENOTDIR));
            }
            if (errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
            if (stood)
                if (auto refused = not_to_be_made_in(held.get(), shown[i], path.shown))
                    return std::unexpected(std::move(*refused));
            if (look_only) return MadeFolder{};
            made = ::mkdirat(held.get(), name, last ? mode : parents_mode) == 0;
            if (!made && errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
            if (made) {
                if (out.made_in.empty()) out.made_in = shown[i];
                // Only this user, root and those the folder held lets in
                // could have put anything else there since: it is taken only
                // as made.
                next.reset(::openat(held.get(), name, kHeldFlags | O_NOFOLLOW | O_NONBLOCK));
                const int err = next.valid() ? 0 : errno;
                // Not held, so not left: the folder is new and empty.
                if (!next.valid()) ::unlinkat(held.get(), name, AT_REMOVEDIR);
                struct stat st {};
                if (!next.valid() || ::fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                    st.st_uid != ::geteuid())
                    return std::unexpected(not_the_folder_made(shown[i + 1], shown[i], next.get(), err));
            } else {
                // Made meanwhile by another process, or something else put
                // there: taken as a folder that stood, as mkdir -p takes one.
                next = open_standing(held.get(), name);
                if (!next.valid())
                    return std::unexpected(IoError::from_errno(errno == ENOENT || errno == ENOTDIR ? EEXIST : errno));
            }
        }
        if (last) {
            out.parent = std::move(held);
            out.made = made;
        }
        held = std::move(next);
        stood = !made;
    }
    out.name = names.back();
    out.fd = std::move(held);
    return out;
}

}  // namespace

IoResult<MadeFolder> make_folder_held(const PathAt& path, unsigned mode, unsigned parents_mode, Parents parents) {
    return walk(path, mode, parents_mode, parents, false);
}

IoResult<void> check_folder_can_be_made(const PathAt& path) {
    if (auto looked = walk(path, 0, 0, Parents::Make, true); !looked) return std::unexpected(looked.error());
    return {};
}

}  // namespace platform::contract
