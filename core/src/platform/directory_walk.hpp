// A walk of a directory tree held open by descriptor, so no link or rename
// met on the way can lead it anywhere else.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>

namespace platform {

// Walks the directory open as `dirfd` (taken over and closed). `visit` sees
// every entry with its path below the top ('/'-separated) and its own status
// (a link is not followed); the walk descends into directories whose path is
// in `dirs`. It fails at the first entry `visit` refuses, at anything neither
// a regular file nor such a directory, and at any read error.
bool walk_directory_tree(int dirfd, const std::set<std::string>& dirs,
                         const std::function<bool(const std::string& path, const struct stat& st)>& visit);

}  // namespace platform
