// Whose a folder is, and which folder on the way to a path this user may
// not enter: what a refusal says where the system answered "Permission
// denied" for a path it never let this user look into.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The name of the user `uid`, or "uid N" where no account names it.
std::string user_name(uid_t uid);

// "user NAME (uid N)", or "uid N" where no account names it.
std::string user_called(uid_t uid);

// A folder this user may not enter, as it stands: its path as the way to it
// was named, its owner and its permission bits.
struct ClosedFolder {
    std::filesystem::path folder;
    uid_t owner = 0;
    unsigned mode = 0;
};

// The folder on the way to `path` that lets this user no further: each
// folder is opened from the first down, through the one before it, and the
// one whose next name this user may not look up is judged by its own
// descriptor. None where every folder on the way lets it by (or the way
// ends for another reason first).
std::optional<ClosedFolder> folder_closed_to_this_user(const std::filesystem::path& path);

}  // namespace platform
