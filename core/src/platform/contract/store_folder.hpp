// The one rule by which a program keeps a store in a folder it did not make:
// it makes the folder private, or writes the store's files there, only where
// the folder is the store's own: one that holds the person's store already
// (whatever else stands beside it, which is left as it is), or one of theirs
// that is new or empty but for what the store makes. A folder others may
// write to (the sticky bit of /tmp, a group someone else is in), another
// user's, one holding another user's store, or one of the person's holding
// other files and no store, is never taken over: it is refused as it stands,
// before anything is written. A group of the person's alone is no one
// else's (others_reach): its folder is theirs, closed as one of 0755 is. What is taken is held
// open from the look on, and everything after goes through that descriptor:
// a folder put at the path meanwhile is never changed or written.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/contract/others_reach.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/path_at.hpp"
#include "platform/unique_fd.hpp"

namespace platform::contract {

// What a store keeps directly in its folder: the names of its entries, and
// the beginnings of the names its interrupted writes may leave beside them
// (".canonical-state.json.atomic-").
struct StoreEntries {
    std::span<const std::string_view> names;
    std::span<const std::string_view> temporary_prefixes = {};
    // A folder of the program's own name inside its own data folder, which
    // no person names: what else stands there (a file a person moved aside,
    // as the program's own way on may ask) is left as it is, and the folder
    // is still the store's. Shared, another user's or no folder still refuse.
    bool leaves_others = false;
    // Whether the entry `name` of the folder open as `folder`, standing as
    // `st` (a link not followed), is what the store makes there: judged by
    // its kind, owner and contents, never by its name alone. None: an entry
    // of the names above of the effective user, a regular file or an empty
    // folder, or a regular file of the effective user whose name begins as
    // a temporary file's.
    bool (*made_by_store)(int folder, std::string_view name, const struct stat& st) = nullptr;
    // Whose store the folder open as `folder` holds already, judged by what
    // it is (its records, with the store's contents), whoever owns them: the
    // owner of those records. The person's own makes the folder the store's
    // whatever else stands beside it; another user's is said as theirs.
    // None: a folder is the store's only when new or empty but for it.
    std::optional<uid_t> (*store_of)(int folder) = nullptr;

    bool named(std::string_view name) const;
};

// Calls `on_entry` for each entry of the folder open as `folder` but "." and
// "..", its status read without following a link (one gone since it was
// listed is passed over); false when the folder could not be listed (errno
// says why) or `on_entry` answered false.
bool each_entry(int folder, const std::function<bool(std::string_view name, const struct stat& st)>& on_entry);

// How a folder stands for a store that would keep itself there.
struct StoreFolder {
    enum class Standing {
        Absent,       // nothing there: the store makes it
        Own,          // a folder of the effective user no one else may write to, holding the store already or nothing but what it makes
        NotAFolder,   // a file, a link or another kind of entry
        Shared,       // a folder others may write to (write access for a group someone else is in or for everyone, the sticky bit of /tmp) or a group's (set-group-ID)
        OtherUsers,   // a folder of another user
        OthersStore,  // a folder holding another user's store, whoever owns the folder
        HoldsOthers,  // a folder of the effective user holding no store, and entries that are not the store's
        Unreadable,   // a folder of this user that could not be opened or listed
    };
    Standing standing = Standing::Absent;
    mode_t mode = 0;
    uid_t owner = 0;
    // The person's own store stands there already (StoreEntries::store_of).
    bool holds_store = false;
    // OthersStore: the user whose store it is.
    uid_t store_owner = 0;
    // Shared: who may write there, as its mode says.
    OthersReach writers;
    // HoldsOthers: the first few entries that are not the store's, in name
    // order, a folder's name ending in '/', and how many there are in all.
    std::vector<std::string> others;
    std::size_t other_count = 0;
    // Where the folder holds the store: the store's entries standing there,
    // in name order, written as `others` are.
    std::vector<std::string> store_entries;
    int error = 0;  // Unreadable: the system's cause

    bool taken() const { return standing == Standing::Absent || standing == Standing::Own; }
};

// How `folder` stands, never through a link in its last component (a caller
// that follows a link looks at the folder it leads to).
StoreFolder store_folder(const std::filesystem::path& folder, const StoreEntries& entries);

// For a folder the store does not take: what stands there, that nothing was
// written or changed, and a way on that works for this store. `new_folder`
// names a new folder inside it for a store whose folder a person chooses
// (the service's state root): "/tmp is a folder others share (mode 1777: the
// sticky bit, as /tmp has); a store is kept only in ...; name an empty or new
// folder, such as a new one inside it (/tmp/NAME)". Empty for a store whose
// folder's place is fixed: the way on is then to clear or close that folder.
// Where the folder holds the person's store, the line says so and the way
// back to it (chmod, or what to move), never a new folder that hides it;
// where it holds another user's store, the line says whose, and the way to
// open it as theirs or take it over.
std::string store_folder_refusal(const std::filesystem::path& folder, const StoreFolder& standing,
                                 std::string_view new_folder);

// A folder held open from the look that took it: everything a store does
// there goes through `fd` (the *at calls, through `at`), never by the path
// again, so that a folder put at `shown` since is never read, changed or
// written, with /proc or without it. What a person is told names `shown`.
struct HeldFolder {
    UniqueFd fd;
    std::filesystem::path shown;

    // `relative` inside the folder held ("." the folder itself).
    PathAt at(const std::filesystem::path& relative) const { return PathAt(fd.get(), relative, shown / relative); }
    PathAt here() const { return PathAt(fd.get(), ".", shown); }
};

// `fd`, an open folder, reached as `shown` by a person: its HeldFolder.
HeldFolder hold_folder(UniqueFd fd, std::filesystem::path shown);

// The store's folder made private and held: made (its missing parents 0777
// less the umask, itself 0700, each in the folder held before it:
// make_folder_held) where nothing stands, its nine permission
// bits set to 0700 where it is the store's own (bits above them, as the
// sticky bit of one that no one else may use, are left as they are), and any
// other folder refused (permission denied, with the text of
// store_folder_refusal) with nothing written or changed.
IoResult<HeldFolder> make_store_folder_private(const std::filesystem::path& folder, const StoreEntries& entries,
                                               std::string_view new_folder);

// The same, answering the folder's standing where it is not taken (`fd` then
// not valid), for a caller that words its own refusal.
struct TakenStoreFolder {
    StoreFolder standing;
    HeldFolder held;
    // The folder that stood, as shown, that the store's folder (and the
    // folders missing on the way to it) was made in; empty where it stood.
    std::filesystem::path made_in;
};
IoResult<TakenStoreFolder> take_store_folder(const std::filesystem::path& folder, const StoreEntries& entries);

// The look alone: how `folder` stands and, where the store takes it, the
// folder held from that look, nothing made or changed (Absent: nothing
// held). For a caller that checks more through the folder held before it
// makes it private (make_held_folder_private).
TakenStoreFolder hold_store_folder(const std::filesystem::path& folder, const StoreEntries& entries);

// The held folder's nine permission bits set to 0700 where they are not
// (bits above them are left as they are), on the folder held.
IoResult<void> make_held_folder_private(const HeldFolder& held);

}  // namespace platform::contract
