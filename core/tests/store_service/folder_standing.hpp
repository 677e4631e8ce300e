// What stands in a folder, for the tests that a program left it as it was,
// and the folders and files they lay out, each of an exact mode.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "store_test_support.hpp"

namespace store_service {

// Everything under `top`, `top` itself (".") included, named from it: each
// entry's kind, mode, owner and inode, a file's bytes, a link's target; an
// entry removed and made again differs.
inline std::map<std::string, std::string> standing_of(const std::filesystem::path& top) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    auto note = [&](const fs::path& p, const std::string& name) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                           std::to_string(st.st_gid) + " #" + std::to_string(st.st_ino);
        if (S_ISREG(st.st_mode)) what += " " + store_test::slurp(p);
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(p).string();
        out[name] = what;
    };
    note(top, ".");
    if (!fs::is_directory(fs::symlink_status(top))) return out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
        note(it->path(), fs::relative(it->path(), top).string());
    return out;
}

// Set after the mkdir or the write, so that no umask narrows it.
inline void make_folder(const std::filesystem::path& p, mode_t mode) {
    ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

inline void make_file(const std::filesystem::path& p, const std::string& bytes, mode_t mode) {
    store_test::spit(p, bytes);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

}  // namespace store_service
