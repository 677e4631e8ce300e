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
// a regular file nor such a directory, and at any read error. A '\' in a
// name reads as '/', so an entry whose path another already had (the file
// "bin\tool" beside the folder "bin" holding "tool") fails the walk too,
// before `visit` sees it, with that path in `twice`: it is one entry more
// than the listing shows.
bool walk_directory_tree(int dirfd, const std::set<std::string>& dirs,
                         const std::function<bool(const std::string& path, const struct stat& st)>& visit,
                         std::string* twice = nullptr);

}  // namespace platform
