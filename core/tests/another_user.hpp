// Files of another user, for tests of what a program does with them: made as
// root and handed with chown to a throwaway user id no account has. A test
// not run as root cannot make them, and skips only what needs them.
#pragma once

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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

namespace another_user_detail {

// Whether a user who is neither its owner nor of its group may run
// `program`: every folder on its way lets others through, and it lets them run it.
inline bool others_pass(const std::filesystem::path& program) {
    std::error_code ec;
    const std::filesystem::path at = std::filesystem::absolute(program, ec);
    if (ec) return false;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    for (std::filesystem::path dir = at.parent_path();; dir = dir.parent_path()) {
        if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (dir == dir.root_path()) return true;
    }
}

// The copies this test process made, in a folder of its own removed as it ends.
struct Copies {
    std::mutex lock;
    std::filesystem::path folder;
    std::map<std::filesystem::path, std::filesystem::path> made;
    ~Copies() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

inline Copies& copies() {
    static Copies c;
    return c;
}

}  // namespace another_user_detail

// `program` as another user may run it: the build's own file where others
// may reach and run it, else a copy of it (mode 0755) in a folder anyone may
// enter, made once for this test process. A checkout made under umask 077
// leaves the build's folders closed to everyone but their owner, and a
// program another user is to run from there fails before it starts. The
// original is answered where no copy can be made, so the run says why.
inline std::filesystem::path others_may_run(const std::filesystem::path& program) {
    namespace d = another_user_detail;
    if (d::others_pass(program)) return program;
    d::Copies& c = d::copies();
    const std::lock_guard<std::mutex> held(c.lock);
    if (const auto found = c.made.find(program); found != c.made.end()) return found->second;
    std::error_code ec;
    if (c.folder.empty()) {
        // The temporary folder others may pass through, else /tmp.
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec || !d::others_pass(base / ".")) base = "/tmp";
        std::string made = (base / "vandr-programs-XXXXXX").string();
        if (::mkdtemp(made.data()) == nullptr || ::chmod(made.c_str(), 0755) != 0) return program;
        c.folder = made;
    }
    // Named by the whole path, so two programs of one name never meet.
    const std::filesystem::path copy = c.folder / std::to_string(c.made.size()) / program.filename();
    std::filesystem::create_directories(copy.parent_path(), ec);
    if (ec || ::chmod(copy.parent_path().c_str(), 0755) != 0 ||
        !std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ec) ||
        ::chmod(copy.c_str(), 0755) != 0)
        return program;
    c.made.emplace(program, copy);
    return copy;
}

}  // namespace test_support
