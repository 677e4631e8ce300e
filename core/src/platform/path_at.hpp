// A file or folder reached from a folder held open (the *at calls), and the
// path a person knows it by. A store that holds its folder opens, makes and
// renames everything through that descriptor, so a folder put at the path
// since is never read or written, and no /proc is needed for it; what it says
// names the path. A plain path is both: reached from the working directory.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

namespace platform {

struct PathAt {
    // The folder `rel` is taken from; AT_FDCWD for a plain path.
    int dir = AT_FDCWD;
    std::filesystem::path rel;
    // What a person is told.
    std::filesystem::path shown;

    PathAt() = default;
    PathAt(const std::filesystem::path& path) : rel(path), shown(path) {}
    PathAt(const std::string& path) : rel(path), shown(path) {}
    PathAt(const char* path) : rel(path), shown(path) {}
    PathAt(int folder, std::filesystem::path relative, std::filesystem::path as_shown)
        : dir(folder), rel(std::move(relative)), shown(std::move(as_shown)) {}

    PathAt operator/(const std::filesystem::path& more) const { return PathAt(dir, rel / more, shown / more); }
    // The folder holding it, reached the same way ("." for an entry of `dir`).
    PathAt parent_path() const {
        std::filesystem::path up = rel.parent_path();
        return PathAt(dir, up.empty() ? std::filesystem::path(".") : std::move(up), shown.parent_path());
    }
    std::filesystem::path filename() const { return rel.filename(); }
    const char* c_str() const { return rel.c_str(); }
};

// lstat of the entry, a link there not followed.
inline int lstat_at(const PathAt& p, struct stat& st) { return ::fstatat(p.dir, p.c_str(), &st, AT_SYMLINK_NOFOLLOW); }
// stat of what it leads to.
inline int stat_at(const PathAt& p, struct stat& st) { return ::fstatat(p.dir, p.c_str(), &st, 0); }

}  // namespace platform
