// The one way a program makes a folder that is not there yet, and the folders
// missing on the way to it: each made inside the folder held before it, from
// the nearest folder that stands, and opened from it in turn, never by the
// path again. A folder exchanged for another user's at a path on the way
// meanwhile is never written: what is made goes where the folder held went.
// A new folder is made only in a folder of the effective user's or root's: in
// another user's, they could move it, or put another in its place, and could
// never remove it.
#pragma once

#include <filesystem>

#include "platform/contract/private_files.hpp"
#include "platform/path_at.hpp"
#include "platform/unique_fd.hpp"

namespace platform::contract {

struct MadeFolder {
    // The folder at the path, held: opened for reading (one that stood, where
    // this user may enter but not read it, by O_PATH alone).
    UniqueFd fd;
    // The folder holding it, held as the one it was made or opened in, and
    // its name there, for what is renamed or removed afterwards (none for a
    // path without a name: "/", ".").
    UniqueFd parent;
    std::filesystem::path name;
    // The path's last folder was made by this call, not standing before.
    bool made = false;
    // The folder that stood, as shown, in which the first missing folder
    // was made; empty where nothing was made.
    std::filesystem::path made_in;
};

// Whether the folders missing on the way are made, or the path's parent
// must stand (the file-not-found error where it does not).
enum class Parents { Make, Required };

// `path` made where it is missing, and held. The folders that stand are
// opened as the path leads (a link among them followed, as mkdir -p follows
// one); each missing one is made (`mode` for the last, `parents_mode` for
// the others, the umask narrowing both) inside the one held before it and
// opened from it without following a link, and is taken only where it is a
// folder of the effective user. One made meanwhile by another process is
// taken as standing. Refused (permission denied, nothing made) where a
// missing folder would be made in a folder of another user's than the
// effective user's or root's; the system's error otherwise, as mkdir -p
// gives it (the file-exists error for a file standing at the path).
IoResult<MadeFolder> make_folder_held(const PathAt& path, unsigned mode, unsigned parents_mode,
                                      Parents parents = Parents::Make);

// The look alone, nothing made: the refusal make_folder_held would give for
// the first folder missing on the way to `path` (a folder of another user's
// that it would be made in), or the system's error met on the way; nothing
// where it stands or may be made.
IoResult<void> check_folder_can_be_made(const PathAt& path);

// Whether `e` is that refusal of a folder of another user's, whose text
// names the path and says all: a caller that words the system's errors
// itself passes it on as it is.
bool refused_in_anothers(const IoError& e);

}  // namespace platform::contract
