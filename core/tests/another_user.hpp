// Files of another user, for tests of what a program does with them: made as
// root and handed with chown to a throwaway user id no account has. A test
// not run as root cannot make them, and skips only what needs them.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

namespace test_support {

// A user id of no account on this machine, when this test may give files
// away (it runs as root); none otherwise. `from` the first one tried: one
// past another's, for a second user.
inline std::optional<uid_t> throwaway_user(uid_t from = 47'000) {
    if (::geteuid() != 0) return std::nullopt;
    for (uid_t uid = from; uid < 48'000; ++uid)
        if (::getpwuid(uid) == nullptr) return uid;
    return std::nullopt;
}

// Hands `path` (never a link's target) to `uid`, its group the same number.
inline bool give_to(const std::filesystem::path& path, uid_t uid) {
    return ::lchown(path.c_str(), uid, static_cast<gid_t>(uid)) == 0;
}

// Says, in the test's output, that a row of a table was left out for want of root.
inline void row_needs_root(std::string_view row) {
    std::printf("[ SKIPPED  ] the row \"%.*s\" needs root: only root can make another user's files (chown)\n",
                static_cast<int>(row.size()), row.data());
}

}  // namespace test_support
