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

#include "platform/contract/made_folder.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/fd_io.hpp"
#include "platform/folder_access.hpp"
#include "platform/printable.hpp"
#include "platform/unique_fd.hpp"

namespace platform::contract {

namespace {

// Enough of what is not the store's for a person to know the folder again.
constexpr std::size_t kOthersShown = 4;

constexpr int kLookFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Who besides the person may keep files there: those its write access lets
// in (the sticky bit of /tmp changes nothing: others write there all the
// same), and the group of a folder with the set-group-ID bit its group may
// enter, which says the group keeps its files there.
OthersReach shared_with(const struct stat& st) {
    mode_t bits = S_IWGRP | S_IWOTH;
    if ((st.st_mode & S_ISGID) != 0) bits |= S_IRWXG;
    return others_reach(st, bits);
}

// Why `s` says others share a folder, as a person reads it: who they are.
std::string shared_because(const StoreFolder& s) {
    const std::string who = others_named(s.writers);
    if (s.writers.who == OthersReach::Who::Everyone)
        return (s.mode & S_ISVTX) ? "everyone may write there, with the sticky bit, as /tmp has" : "everyone may write there";
    if ((s.mode & S_ISGID) && (s.mode & S_IRWXG)) return "a group's folder, set-group-ID, that " + who + " share";
    return who + " may write there";
}

bool empty_folder_at(int parent, std::string_view name) {
    UniqueFd fd(::openat(parent, std::string(name).c_str(), kLookFlags));
    if (!fd.valid()) return false;
    bool empty = true;
    return each_entry(fd.get(), [&](std::string_view, const struct stat&) { return empty = false; }) && empty;
}

// What a store makes, where it says nothing of its own: an entry of its
// names of the effective user, a regular file or a folder holding nothing,
// or a regular file of a temporary file's name.
bool made_as_named(const StoreEntries& entries, int folder, std::string_view name, const struct stat& st) {
    if (st.st_uid != ::geteuid()) return false;
    if (std::find(entries.names.begin(), entries.names.end(), name) != entries.names.end())
        return S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && empty_folder_at(folder, name));
    return S_ISREG(st.st_mode) && entries.named(name);
}

std::string entry_text(std::string_view name, const struct stat& st) {
    return platform::printable(name) + (S_ISDIR(st.st_mode) ? "/" : "");
}

StoreFolder judge(UniqueFd fd, const StoreEntries& entries, UniqueFd& held);

// How `folder` stands, with the descriptor of the folder looked at in `held`
// (for Own), so that what is tightened and written is that folder and no other.
StoreFolder look(const std::filesystem::path& folder, const StoreEntries& entries, UniqueFd& held) {
    StoreFolder s;
    UniqueFd fd(::open(folder.c_str(), kLookFlags));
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
        s.writers = shared_with(st);
        if (!S_ISDIR(st.st_mode)) s.standing = StoreFolder::Standing::NotAFolder;
        else if (s.writers.open()) s.standing = StoreFolder::Standing::Shared;
        else if (st.st_uid != ::geteuid()) s.standing = StoreFolder::Standing::OtherUsers;
        else {
            s.standing = StoreFolder::Standing::Unreadable;
            s.error = err;
        }
        return s;
    }
    return judge(std::move(fd), entries, held);
}

// How the folder open as `fd` stands; itself in `held` where it is Own.
StoreFolder judge(UniqueFd fd, const StoreEntries& entries, UniqueFd& held) {
    StoreFolder s;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        s.standing = StoreFolder::Standing::Unreadable;
        s.error = errno;
        return s;
    }
    s.mode = st.st_mode;
    s.owner = st.st_uid;
    const std::optional<uid_t> whose = entries.store_of != nullptr ? entries.store_of(fd.get()) : std::nullopt;
    s.holds_store = whose == ::geteuid();
    // Another user's store is said as theirs before anything else of the
    // folder: a new folder in its stead would hide their works.
    if (whose && !s.holds_store) {
        s.standing = StoreFolder::Standing::OthersStore;
        s.store_owner = *whose;
        return s;
    }
    s.writers = shared_with(st);
    const bool shared = s.writers.open();
    const bool theirs = st.st_uid != ::geteuid();
    // A file system's own folder at its top (mkfs makes lost+found) is no
    // one's file: a disk given whole to a store is still the store's.
    struct stat above {};
    const bool file_system_top = ::fstatat(fd.get(), "..", &above, 0) == 0 &&
                                 (above.st_dev != st.st_dev || above.st_ino == st.st_ino);
    std::vector<std::string> others, own;
    // A folder the store will not take is listed only for the store's own
    // entries, which the refusal names.
    const bool listed = ((shared || theirs) && !s.holds_store) ||
                        each_entry(fd.get(), [&](std::string_view name, const struct stat& entry) {
                            const bool made = entries.made_by_store != nullptr
                                                  ? entries.made_by_store(fd.get(), name, entry)
                                                  : made_as_named(entries, fd.get(), name, entry);
                            if (made) own.push_back(entry_text(name, entry));
                            else if (!(file_system_top && S_ISDIR(entry.st_mode) && name == "lost+found"))
                                others.push_back(entry_text(name, entry));
                            return true;
                        });
    const int list_error = listed ? 0 : errno;
    std::sort(own.begin(), own.end());
    if (s.holds_store) s.store_entries = std::move(own);
    // Shared first: in such a folder others keep their files, whoever made it.
    if (shared) {
        s.standing = StoreFolder::Standing::Shared;
        return s;
    }
    if (theirs) {
        s.standing = StoreFolder::Standing::OtherUsers;
        return s;
    }
    if (!listed) {
        s.standing = StoreFolder::Standing::Unreadable;
        s.error = list_error != 0 ? list_error : EIO;
        return s;
    }
    if (!others.empty() && !s.holds_store && !entries.leaves_others) {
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

std::string listed_text(const std::vector<std::string>& names, std::size_t count) {
    std::string listed;
    for (std::size_t i = 0; i < names.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == names.size() && count == names.size() ? " and " : ", ") + names[i];
    if (count > names.size()) listed += " and " + std::to_string(count - names.size()) + " more";
    return listed;
}

// The way to another user's store at `folder`: open it as theirs, or take
// it over, which only root may do; a uid no account here has cannot start
// anything, so taking it over is the way.
std::string to_their_store(const std::filesystem::path& folder, uid_t owner) {
    if (!platform::has_account(owner))
        return "no one here can start the service as its owner, uid " + std::to_string(owner) +
               "; to open it as yours, " + platform::take_over(folder);
    return "to open it, start the service as its owner, " + platform::user_called(owner) +
           "; or, to take it over as yours, " + platform::take_over(folder);
}

// A folder of a uid no account here has (a disk or a copy from another
// machine keeps that machine's ids) likely holds the person's own works:
// the way on that keeps them comes first.
bool of_no_account(const StoreFolder& s) {
    return s.standing == StoreFolder::Standing::OtherUsers && !s.holds_store && !platform::has_account(s.owner);
}

// The way on from a folder the store does not take, for a store a person
// places (`new_folder` names a new one inside) or one whose place is fixed.
// Each mends at once every entry the line names, or names a folder that
// cannot meet the same refusal: one not made yet, which the store makes
// closed to others.
std::string way_on(const std::filesystem::path& folder, const StoreFolder& s, std::string_view new_folder) {
    using Standing = StoreFolder::Standing;
    const std::string path = folder.string();
    const bool yours = s.owner == ::geteuid();
    if (s.standing == Standing::OthersStore) return to_their_store(folder, s.store_owner);
    const std::string keep = "to keep what it holds as yours, " + platform::take_over(folder) + " and try again";
    if (!new_folder.empty()) {
        if (s.holds_store) {
            // A store copied in with its folder keeps its files' modes too:
            // closing them with the folder spares a refusal of each.
            if (s.standing == Standing::Shared && yours)
                return "to open your store where it is, close it and all it holds to others (chmod -R go-rwx " + shell_word(path) +
                       ")";
            return "to open your store, move its entries (" + listed_text(s.store_entries, s.store_entries.size()) +
                   ") into a new folder of your own and name that";
        }
        const bool sticky = s.standing == Standing::Shared && (s.mode & S_ISVTX) != 0;
        if (s.standing == Standing::HoldsOthers || sticky)
            return "name an empty or new folder, such as a new one inside it (" +
                   (folder / std::string(new_folder)).string() + ")";
        // A group's folder (set-group-ID) is left to the group.
        if (s.standing == Standing::Shared && yours && (s.mode & S_ISGID) == 0)
            return "close it to them (chmod 700 " + shell_word(path) + "), or name a folder not made yet, which the store makes "
                   "closed to others";
        if (of_no_account(s)) return keep + "; or name a folder not made yet, which the store makes closed to others";
        return "name a folder not made yet, which the store makes closed to others";
    }
    switch (s.standing) {
        case Standing::HoldsOthers: return "move what is not the store's out of " + path + " and try again";
        case Standing::Shared:
            if (yours) return "close it to others (chmod 700 " + shell_word(path) + ") and try again";
            [[fallthrough]];
        case Standing::OtherUsers:
            if (of_no_account(s)) return keep + "; or move it away, and the store makes " + path + " anew";
            return "it is not yours to change: move it away (or have its owner do so), and the store makes " + path +
                   " anew";
        case Standing::NotAFolder: return "move it away, and the store makes " + path + " anew";
        case Standing::Unreadable:
            return "give yourself access to it (chmod u+rwx " + shell_word(path) + "), or move it away, and try again";
        case Standing::OthersStore:
        case Standing::Absent:
        case Standing::Own: break;
    }
    return {};
}

}  // namespace

bool each_entry(int folder, const std::function<bool(std::string_view name, const struct stat& st)>& on_entry) {
    UniqueFd listing(::dup(folder));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listing.valid() ? ::fdopendir(listing.get()) : nullptr, ::closedir);
    if (dir == nullptr) return false;
    listing.release();
    ::rewinddir(dir.get());
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (e == nullptr) return errno == 0;
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return false;
        }
        if (!on_entry(name, st)) return false;
    }
}

bool StoreEntries::named(std::string_view name) const {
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
    // Said first where it is so: the person's history stands there.
    const std::string is = path + (s.holds_store ? " holds your store, but " : " ");
    std::string what;
    switch (s.standing) {
        case Standing::Absent:
        case Standing::Own: return path + " is the store's own folder";
        case Standing::NotAFolder:
            what = S_ISLNK(s.mode) ? path + ": " + platform::in_place_of(folder, s.mode, "a folder of its own")
                                   : path + " is " + platform::entry_kind(s.mode) + ", not a folder";
            break;
        case Standing::OtherUsers: what = is + platform::belongs_to_another(s.owner); break;
        case Standing::Shared:
            what = is + "is a folder others share (mode " + mode_text(s.mode) + ": " + shared_because(s) + ")";
            break;
        case Standing::OthersStore:
            what = path + " holds the store of " + platform::user_called(s.store_owner) +
                   (platform::has_account(s.store_owner) ? "" : ", which has no account here") +
                   ", not a store of yours";
            break;
        case Standing::HoldsOthers:
            what = path + " holds what is not the store's (" + listed_text(s.others, s.other_count) + ")";
            break;
        case Standing::Unreadable:
            what = path + " could not be read: " + IoError::from_errno(s.error).message;
            break;
    }
    return what +
           "; a store is kept only in a folder of yours that no one else may write to and that is new, empty or "
           "holds the store already, so nothing was written or changed there; " +
           way_on(folder, s, new_folder);
}

HeldFolder hold_folder(UniqueFd fd, std::filesystem::path shown) { return HeldFolder{std::move(fd), std::move(shown)}; }

TakenStoreFolder hold_store_folder(const std::filesystem::path& folder, const StoreEntries& entries) {
    UniqueFd held;
    StoreFolder s = look(folder, entries, held);
    if (!s.taken() || !held.valid()) return TakenStoreFolder{std::move(s), HeldFolder{}, {}};
    return TakenStoreFolder{std::move(s), hold_folder(std::move(held), folder), {}};
}

IoResult<void> make_held_folder_private(const HeldFolder& held) {
    struct stat st {};
    if (::fstat(held.fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
    // Only the nine permission bits: a umask that takes the owner's own
    // bits away cannot leave the store unusable, and the sticky bit of a
    // folder no one else may use changes nothing.
    if ((st.st_mode & 0777) != PRIVATE_DIRECTORY_MODE && ::fchmod(held.fd.get(), PRIVATE_DIRECTORY_MODE) != 0)
        return std::unexpected(IoError::of_call(errno, "setting the permissions 0700 of", held.shown));
    return {};
}

IoResult<TakenStoreFolder> take_store_folder(const std::filesystem::path& folder, const StoreEntries& entries) {
    // Twice at most: a folder another process made between the look and the
    // making is looked at as it then stands.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd held;
        StoreFolder s = look(folder, entries, held);
        std::filesystem::path made_in;
        if (s.standing == StoreFolder::Standing::Absent) {
            auto made = make_folder_held(folder, PRIVATE_DIRECTORY_MODE, 0777);
            if (!made) return std::unexpected(made.error());
            if (!made->made) continue;
            made_in = std::move(made->made_in);
            // What was made is judged as any folder is, through the
            // descriptor it was made and opened by: whatever stands at the
            // path by now is never looked at, nor taken as made.
            s = judge(std::move(made->fd), entries, held);
        }
        if (!s.taken()) return TakenStoreFolder{std::move(s), HeldFolder{}, {}};
        HeldFolder taken = hold_folder(std::move(held), folder);
        if (auto r = make_held_folder_private(taken); !r) return std::unexpected(r.error());
        return TakenStoreFolder{std::move(s), std::move(taken), std::move(made_in)};
    }
    return std::unexpected(IoError::from_errno(EEXIST));
}

IoResult<HeldFolder> make_store_folder_private(const std::filesystem::path& folder, const StoreEntries& entries,
                                               std::string_view new_folder) {
    auto taken = take_store_folder(folder, entries);
    if (!taken) return std::unexpected(taken.error());
    if (!taken->standing.taken())
        return std::unexpected(IoError::permission_denied(store_folder_refusal(folder, taken->standing, new_folder)));
    return std::move(taken->held);
}

}  // namespace platform::contract
