// The one rule by which a program keeps a store in a folder it did not make:
// it makes the folder private, or writes the store's files there, only where
// the folder is the store's own already. A folder shared with others (one
// with the sticky bit, as /tmp, another user's, one holding other files) is
// never taken over: it is refused as it stands, before anything is written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/contract/private_files.hpp"

namespace platform::contract {

// What a store keeps directly in its folder: the names of its entries, and
// the beginnings of the names its interrupted writes may leave beside them
// (".canonical-state.json.").
struct StoreEntries {
    std::span<const std::string_view> names;
    std::span<const std::string_view> temporary_prefixes = {};
    // A folder of the program's own name inside its own data folder, which
    // no person names: what else stands there (a file a person moved aside,
    // as the program's own way on may ask) is left as it is, and the folder
    // is still the store's. Shared, another user's or no folder still refuse.
    bool leaves_others = false;

    bool holds(std::string_view name) const;
};

// How a folder stands for a store that would keep itself there.
struct StoreFolder {
    enum class Standing {
        Absent,       // nothing there: the store makes it
        Own,          // a folder of the effective user, without the sticky bit, holding nothing but the store's entries
        NotAFolder,   // a file, a link or another kind of entry
        Shared,       // a folder with the sticky bit, which says others keep files there too
        OtherUsers,   // a folder of another user
        HoldsOthers,  // a folder holding entries that are not the store's
        Unreadable,   // a folder of this user that could not be opened or listed
    };
    Standing standing = Standing::Absent;
    mode_t mode = 0;
    uid_t owner = 0;
    // HoldsOthers: the first few entries that are not the store's, in name
    // order, a folder's name ending in '/', and how many there are in all.
    std::vector<std::string> others;
    std::size_t other_count = 0;
    int error = 0;  // Unreadable: the system's cause

    bool taken() const { return standing == Standing::Absent || standing == Standing::Own; }
};

// How `folder` stands, never through a link in its last component (a caller
// that follows a link looks at the folder it leads to).
StoreFolder store_folder(const std::filesystem::path& folder, const StoreEntries& entries);

// For a folder the store does not take: what stands there, that nothing was
// written or changed, and the way on, an empty or new folder (for a folder
// one may make folders in, a new one inside it named `new_folder`):
// "/tmp is a folder others share (mode 1777: the sticky bit, as /tmp has);
// a store is kept only in ...; name an empty or new folder, such as a new
// one inside it (/tmp/NAME)".
std::string store_folder_refusal(const std::filesystem::path& folder, const StoreFolder& standing,
                                 std::string_view new_folder);

// The store's folder made private: made (its missing parents 0777 less the
// umask, itself 0700) where nothing stands, tightened to 0700 where it is the
// store's own, and any other folder refused (permission denied, with the text
// of store_folder_refusal) with nothing written or changed.
IoResult<void> make_store_folder_private(const std::filesystem::path& folder, const StoreEntries& entries,
                                         std::string_view new_folder);

}  // namespace platform::contract
