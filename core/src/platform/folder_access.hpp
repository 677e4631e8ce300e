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

// Whether an account of this machine has the id `uid`.
bool has_account(uid_t uid);

// How a refusal says that what stands there is `owner`'s, not this user's:
// "belongs to user 1001, not to you (user 1000)"; for an id no account here
// has, as a disk or a copy from another machine keeps that machine's ids,
// "belongs to uid 4242, which has no account here, not to you (user 1000)".
std::string belongs_to_another(uid_t owner);

// The command that makes `path` and all it holds this user's, as a person
// runs it: "chown -R NAME: PATH" for root, "have root run chown -R NAME:
// PATH" for anyone else, as only root gives files away. NAME is this user's
// name ("root:"), or its ids where no account names it.
std::string take_over(const std::filesystem::path& path);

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
