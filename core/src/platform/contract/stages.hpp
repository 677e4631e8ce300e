// What a program writes before it moves it into place (a folder of files, a
// temporary file), named with its writer's process id. A stage is removed on
// every failure of the run that made it, also when the run ran out of
// memory, and by a later run once the process that made it has gone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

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
    // Moved into place, or left on purpose: never removed from here on.
    void keep();
    // Removes it now, whatever it holds.
    void remove();

private:
    std::filesystem::path path_;
    int slot_ = -1;  // -1: more stages at once than the registry holds
    int unwinding_at_start_ = 0;
    bool pending_ = true;
};

// Removes every registered stage of this process, without allocating: the
// last step of a run that ran out of memory.
void remove_pending_stages() noexcept;

// Whether process `pid`, named as the writer of a stage, has gone: no such
// process runs, or the process of that id runs another program than this
// one (the id came round again). A process of another user counts as running.
bool stage_writer_gone(pid_t pid);

// Removes the stages in `directory` whose writer has gone. `writer_of`
// answers the writer's id for a name of the caller's own pattern and nothing
// for every other name; `is_stage` checks what stands under such a name
// (`at` is the descriptor of `directory`) before it is removed: a stage is
// this user's own, and of the caller's kind. Answers how many were removed.
std::size_t remove_stale_stages(const std::filesystem::path& directory,
                                const std::function<std::optional<pid_t>(std::string_view name)>& writer_of,
                                const std::function<bool(int at, std::string_view name)>& is_stage);

// The writer of "<prefix><pid><suffix>" where <suffix> is empty or begins
// with `separator`; nothing for any other name.
std::optional<pid_t> writer_in_name(std::string_view name, std::string_view prefix, char separator = '\0');

}  // namespace platform::contract
