// What the store knows of its files between two looks, and the clean-up of
// whole-file replacements that a crash interrupted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "headless/storage/store.hpp"
#include "platform/contract/stages.hpp"
#include "platform/contract/store_folder.hpp"
#include "platform/path_at.hpp"
#include "platform/unique_fd.hpp"

namespace headless::storage {

namespace fs = std::filesystem;

std::optional<FileStamp> stamp_of(const platform::PathAt& path) {
    struct stat st {};
    if (platform::lstat_at(path, st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

FileStamp identity_of(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), 0};
}

namespace {

// The names the replacements give their temporary files: ".NAME.tmp-PID-N",
// ".NAME.atomic-ID.tmp" and "NAME.report-ID.tmp".
bool is_temporary_name(std::string_view name) {
    if (name.starts_with('.') && name.find(".tmp-") != std::string_view::npos) return true;
    if (!name.ends_with(".tmp")) return false;
    return name.starts_with('.') || name.find(".report-") != std::string_view::npos;
}

// In the root, beside what a person may keep there, only the snapshot's and
// the permission probe's temporary files are the store's.
bool is_root_temporary_name(std::string_view name) {
    return is_temporary_name(name) &&
           (name.starts_with(".canonical-state.json.") || name.starts_with(".canonical-permissions-probe."));
}

// Only what no writer holds goes (take_leftover): a write under way stays.
// The id in a name is not asked after: the store clears under its writer
// lease, which every writer of these files, of every build, holds while it
// writes, so none of them is under way. Walked through descriptors, each
// folder opened from the one above it, never through a link.
std::size_t remove_in(int parent, const char* name, bool recursive) {
    platform::UniqueFd at(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!at.valid()) return 0;
    std::size_t removed = 0;
    (void)platform::contract::each_entry(at.get(), [&](std::string_view entry, const struct stat& st) {
        const std::string n(entry);
        if (S_ISREG(st.st_mode) && (recursive ? is_temporary_name(n) : is_root_temporary_name(n))) {
            // Judged on the file taken, not on a look at its name: only this
            // user's own goes.
            auto taken = platform::contract::take_leftover(at.get(), n.c_str(), false, std::nullopt);
            struct stat own {};
            if (taken.valid() && ::fstat(taken.get(), &own) == 0 && own.st_uid == ::geteuid() &&
                ::unlinkat(at.get(), n.c_str(), 0) == 0)
                ++removed;
        } else if (recursive && S_ISDIR(st.st_mode)) {
            removed += remove_in(at.get(), n.c_str(), true);
        }
        return true;
    });
    return removed;
}

}  // namespace

std::size_t remove_interrupted_writes(const platform::PathAt& root) {
    return remove_in(root.dir, root.c_str(), false) + remove_in(root.dir, (root.rel / "reports").c_str(), true);
}

}  // namespace headless::storage
