#include "platform/contract/store_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/fd_io.hpp"
#include "platform/printable.hpp"
#include "platform/unique_fd.hpp"

namespace platform::contract {

namespace {

// Enough of what is not the store's for a person to know the folder again.
constexpr std::size_t kOthersShown = 4;

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// How `folder` stands, with the descriptor of the folder looked at in `held`
// (for Own), so that what is tightened is that folder and no other.
StoreFolder look(const std::filesystem::path& folder, const StoreEntries& entries, UniqueFd& held) {
    StoreFolder s;
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid()) {
        const int err = errno;
        // Not there when opened: another process may make it a moment later,
        // which the maker's own mkdir then finds.
        if (err == ENOENT) return s;
        if (::lstat(folder.c_str(), &st) != 0) {
            if (errno == ENOENT) return s;
            s.standing = StoreFolder::Standing::Unreadable;
            s.error = errno;
            return s;
        }
        s.mode = st.st_mode;
        s.owner = st.st_uid;
        if (!S_ISDIR(st.st_mode)) s.standing = StoreFolder::Standing::NotAFolder;
        else if (st.st_mode & S_ISVTX) s.standing = StoreFolder::Standing::Shared;
        else if (st.st_uid != ::geteuid()) s.standing = StoreFolder::Standing::OtherUsers;
        else {
            s.standing = StoreFolder::Standing::Unreadable;
            s.error = err;
        }
        return s;
    }
    if (::fstat(fd.get(), &st) != 0) {
        s.standing = StoreFolder::Standing::Unreadable;
        s.error = errno;
        return s;
    }
    s.mode = st.st_mode;
    s.owner = st.st_uid;
    // The sticky bit first: in such a folder anyone may make a new one.
    if (st.st_mode & S_ISVTX) {
        s.standing = StoreFolder::Standing::Shared;
        return s;
    }
    if (st.st_uid != ::geteuid()) {
        s.standing = StoreFolder::Standing::OtherUsers;
        return s;
    }
    UniqueFd listing(::dup(fd.get()));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listing.valid() ? ::fdopendir(listing.get()) : nullptr, ::closedir);
    if (dir == nullptr) {
        s.standing = StoreFolder::Standing::Unreadable;
        s.error = errno;
        return s;
    }
    listing.release();
    ::rewinddir(dir.get());
    // A file system's own folder at its top (mkfs makes lost+found) is no
    // one's file: a disk given whole to a store is still the store's.
    struct stat above {};
    const bool file_system_top = ::fstatat(fd.get(), "..", &above, 0) == 0 &&
                                 (above.st_dev != st.st_dev || above.st_ino == st.st_ino);
    std::vector<std::string> others;
    int read_error = 0;
    while (!entries.leaves_others) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (e == nullptr) {
            read_error = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || entries.holds(name)) continue;
        struct stat entry {};
        const bool folder_entry = ::fstatat(fd.get(), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode);
        if (file_system_top && folder_entry && name == "lost+found") continue;
        others.push_back(platform::printable(name) + (folder_entry ? "/" : ""));
    }
    dir.reset();
    if (read_error != 0) {
        s.standing = StoreFolder::Standing::Unreadable;
        s.error = read_error;
        return s;
    }
    if (!others.empty()) {
        std::sort(others.begin(), others.end());
        s.other_count = others.size();
        others.resize(std::min(others.size(), kOthersShown));
        s.others = std::move(others);
        s.standing = StoreFolder::Standing::HoldsOthers;
        return s;
    }
    s.standing = StoreFolder::Standing::Own;
    held = std::move(fd);
    return s;
}

}  // namespace

bool StoreEntries::holds(std::string_view name) const {
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    return std::any_of(temporary_prefixes.begin(), temporary_prefixes.end(),
                       [&](std::string_view prefix) { return name.size() > prefix.size() && name.starts_with(prefix); });
}

StoreFolder store_folder(const std::filesystem::path& folder, const StoreEntries& entries) {
    UniqueFd held;
    return look(folder, entries, held);
}

std::string store_folder_refusal(const std::filesystem::path& folder, const StoreFolder& s, std::string_view new_folder) {
    using Standing = StoreFolder::Standing;
    const std::string path = folder.string();
    std::string what;
    bool inside = false;
    switch (s.standing) {
        case Standing::Absent:
        case Standing::Own: return path + " is the store's own folder";
        case Standing::NotAFolder: what = path + " is " + platform::entry_kind(s.mode) + ", not a folder"; break;
        case Standing::OtherUsers:
            what = path + " belongs to user " + std::to_string(s.owner) + ", not to you (user " +
                   std::to_string(::geteuid()) + ")";
            break;
        case Standing::Shared:
            what = path + " is a folder others share (mode " + mode_text(s.mode) + ": the sticky bit, as /tmp has)";
            inside = true;
            break;
        case Standing::HoldsOthers: {
            std::string listed;
            for (std::size_t i = 0; i < s.others.size(); ++i)
                listed += (i == 0 ? "" : i + 1 == s.others.size() && s.other_count == s.others.size() ? " and " : ", ") +
                          s.others[i];
            if (s.other_count > s.others.size()) listed += " and " + std::to_string(s.other_count - s.others.size()) + " more";
            what = path + " holds what is not the store's (" + listed + ")";
            inside = true;
            break;
        }
        case Standing::Unreadable:
            what = path + " could not be read: " + IoError::from_errno(s.error).message;
            break;
    }
    return what +
           "; a store is kept only in a folder of yours without the sticky bit that is new, empty or holds nothing "
           "but its own files, so nothing was written or changed there; name an empty or new folder" +
           (inside ? ", such as a new one inside it (" + (folder / std::string(new_folder)).string() + ")"
                   : std::string(" of your own"));
}

IoResult<void> make_store_folder_private(const std::filesystem::path& folder, const StoreEntries& entries,
                                         std::string_view new_folder) {
    // Twice at most: a folder another process made between the look and the
    // mkdir is looked at as it then stands.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd held;
        const StoreFolder s = look(folder, entries, held);
        if (s.standing == StoreFolder::Standing::Absent) {
            const auto parent = folder.parent_path();
            if (!parent.empty() && parent != folder)
                if (auto r = create_directory_all(parent); !r) return r;
            if (::mkdir(folder.c_str(), PRIVATE_DIRECTORY_MODE) != 0) {
                if (errno == EEXIST) continue;
                return std::unexpected(IoError::from_errno(errno));
            }
            held.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!held.valid()) return std::unexpected(IoError::from_errno(errno));
        } else if (!s.taken()) {
            return std::unexpected(IoError::permission_denied(store_folder_refusal(folder, s, new_folder)));
        }
        struct stat st {};
        if (::fstat(held.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
        // A umask that takes the owner's own bits away cannot leave the store unusable.
        if ((st.st_mode & 07777) != PRIVATE_DIRECTORY_MODE && ::fchmod(held.get(), PRIVATE_DIRECTORY_MODE) != 0)
            return std::unexpected(IoError::of_call(errno, "setting the permissions 0700 of", folder));
        return {};
    }
    return std::unexpected(IoError::from_errno(EEXIST));
}

}  // namespace platform::contract
