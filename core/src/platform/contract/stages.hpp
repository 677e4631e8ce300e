// What a program writes before it moves it into place (a folder of files, a
// temporary file), under a name of its own. A stage is removed on every
// failure of the run that made it, also when the run ran out of memory, and
// by a later run once no writer holds it and its writer has ended.
//
// A writer holds what it makes, an exclusive lock (flock) on the file or
// folder itself, from the moment it is made until it is in place or gone; a
// clearer removes only what it can take that lock on without waiting, while
// the name still leads to what it locked. Another process namespace, where
// the writer's id names no process or another one, cannot make a writer's
// file look abandoned. An earlier build's writer held nothing and named its
// file with its process id alone: a leftover also stays while a process of
// the id in its name lives beside the clearer, as those builds kept it,
// unless the system shows that process started after the leftover was last
// written, and goes once neither holds it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace platform::contract {

// One stage of this process, registered from construction until it is kept
// or removed. Leaving its scope without keep() removes it; leaving it while
// an exception unwinds the stack leaves it registered instead, for
// remove_pending_stages, since the memory a removal may need is freed only
// further up.
class Stage {
public:
    // Registers `path`; nothing is made here.
    explicit Stage(std::filesystem::path path);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Makes the stage a new folder (make_held_folder), held until it is kept
    // or removed. The error of mkdir when anything stands at its name.
    std::expected<void, std::error_code> make_folder();
    // Moved into place, or left on purpose: never removed from here on.
    void keep();
    // Removes it now, whatever it holds.
    void remove();

private:
    std::filesystem::path path_;
    int slot_ = -1;  // -1: more stages at once than the registry holds
    int held_ = -1;  // the writer's hold on the folder make_folder made
    int unwinding_at_start_ = 0;
    bool pending_ = true;
};

// Removes every registered stage of this process, without allocating: the
// last step of a run that ran out of memory.
void remove_pending_stages() noexcept;

// Takes the writer's hold on `fd`, the file or folder it has just made as
// `name` in the folder `dir` (a descriptor of it, or AT_FDCWD with a path),
// waiting only for a clearer that holds it meanwhile; answers whether `name`
// still leads to it. False: a clearer took it away before the hold, and the
// writer makes it anew. The hold lasts until the last descriptor of that
// open file is closed. A file system without flock holds nothing, and
// nothing on it is ever cleared.
bool hold_as_writer(int dir, const char* name, int fd);

// The leftover `name` in `dir`, locked for its removal: a regular file, or
// with `folders` a folder too, that no writer holds and that `name` still
// leads to; an invalid descriptor for anything else (a link, a FIFO, a
// device, what this user may not open, what a writer holds). `writer` is
// the process id the name carries, if it carries one: while a process of
// that id lives in this process namespace (another user's too), other than
// this process, whose every write is held, the leftover stays, as it may be
// an earlier build's write under way; once it ends, the leftover goes, also
// where the id had come round to another process meanwhile. `kill(pid, 0)`
// tells it, which needs no /proc; where /proc shows when that process
// started (process_start_time), one that started after the leftover was
// last written (its modification time) is not its writer, and the leftover
// goes. The caller removes it before it closes the descriptor.
UniqueFd take_leftover(int dir, const char* name, bool folders, std::optional<pid_t> writer);

// Makes the folder `path` new, mode 0700 (the umask may narrow it), held as
// its writer's (hold_as_writer) by the descriptor answered; made anew where
// a clearer took it before the hold. The error of mkdir or open otherwise.
std::expected<UniqueFd, std::error_code> make_held_folder(const std::filesystem::path& path);

// "<prefix><pid>-<N>": a new name for a stage of this process, N a number
// this process has not given before, starting at a random point of 2^48, so
// that a stage of a process with the same id (in another process namespace,
// or one that had this id before) is all but never met at it; a create that
// meets one refuses, and the caller takes the next name.
std::string new_stage_name(std::string_view prefix);

// The writer's id of a stage named ".NAME" + `marker` + a writer's number,
// as new_stage_name names it or as earlier builds did (the pid alone);
// nothing for any other name.
std::optional<pid_t> marked_stage_writer(std::string_view name, std::string_view marker);

// Removes the stages in `directory` that no writer holds and whose writer
// has ended (take_leftover). `writer_of` answers the writer's id for a name
// of the caller's pattern and nothing for every other name; `is_stage`
// checks what stands under such a name (`at` is the descriptor of
// `directory`) before it is removed: a stage is this user's own, and of the
// caller's kind. Answers how many were removed.
std::size_t remove_stale_stages(const std::filesystem::path& directory,
                                const std::function<std::optional<pid_t>(std::string_view name)>& writer_of,
                                const std::function<bool(int at, std::string_view name)>& is_stage);

// Whether the folder `name` in `at` holds only entries `allowed` takes (none
// at all too); false where it is no folder that can be read.
bool stage_holds_only(int at, std::string_view name, const std::function<bool(std::string_view entry)>& allowed);

// The writer's id in "<prefix><pid>" or, with a `separator`,
// "<prefix><pid><separator><digits>"; nothing for any other name.
std::optional<pid_t> writer_in_name(std::string_view name, std::string_view prefix, char separator = '\0');

}  // namespace platform::contract
