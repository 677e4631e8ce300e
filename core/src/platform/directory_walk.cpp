/*
 * Walks a tree depth first: each entry's status is read through the open directory, its path is
 * noted in one set shared by the whole recursion, and the caller sees it before any descent. The
 * first failure clears `ok`, which ends the loop at that level and at those above it.
 */
#include "platform/directory_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace platform {

namespace {

bool walk_below(int dirfd, const std::string& rel, const std::set<std::string>& dirs,
                const std::function<bool(const std::string&, const struct stat&)>& visit, std::set<std::string>& seen,
                std::string* twice) {
    DIR* d = ::fdopendir(dirfd);
    if (!d) {
        ::close(dirfd);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on an error, so errno is cleared first to tell
        // the two apart.
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            ok = errno == 0;
            break;
        }
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        std::string path = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
        std::replace(path.begin(), path.end(), '\\', '/');
        if (!seen.insert(path).second) {
            if (twice) *twice = path;
            ok = false;
        } else if (!visit(path, st)) {
            ok = false;
        } else if (S_ISDIR(st.st_mode) && dirs.count(path)) {
            // Opened by the raw name, as `path` may have had a '\' turned into '/'. O_NOFOLLOW
            // makes this fail if a link took the directory's place after its status was read.
            int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = sub >= 0 && walk_below(sub, path, dirs, visit, seen, twice);
        } else {
            ok = S_ISREG(st.st_mode);
        }
    }
    ::closedir(d);
    return ok;
}

}  // namespace

bool walk_directory_tree(int dirfd, const std::set<std::string>& dirs,
                         const std::function<bool(const std::string&, const struct stat&)>& visit, std::string* twice) {
    std::set<std::string> seen;
    return walk_below(dirfd, "", dirs, visit, seen, twice);
}

}  // namespace platform
