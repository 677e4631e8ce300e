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
#include <system_error>

#include "headless/storage/store.hpp"
#include "platform/contract/stages.hpp"
#include "platform/unique_fd.hpp"

namespace headless::storage {

namespace fs = std::filesystem;

std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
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
// writes, so none of them is under way.
std::size_t remove_in(const fs::path& dir, bool recursive) {
    platform::UniqueFd at(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.valid()) return 0;
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (fs::is_regular_file(status) && (recursive ? is_temporary_name(name) : is_root_temporary_name(name))) {
            // Judged on the file taken, not on a look at its name: only this
            // user's own goes.
            auto taken = platform::contract::take_leftover(at.get(), name.c_str(), false, std::nullopt);
            struct stat st {};
            if (taken.valid() && ::fstat(taken.get(), &st) == 0 && st.st_uid == ::geteuid() &&
                ::unlinkat(at.get(), name.c_str(), 0) == 0)
                ++removed;
        } else if (recursive && fs::is_directory(status)) {
            removed += remove_in(it->path(), true);
        }
    }
    return removed;
}

}  // namespace

std::size_t remove_interrupted_writes(const fs::path& root) {
    return remove_in(root, false) + remove_in(root / "reports", true);
}

}  // namespace headless::storage
