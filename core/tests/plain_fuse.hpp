// A real file system that lacks what vfat, exfat and many FUSE and network
// file systems lack, for a test that a program says so: the FUSE one held in
// memory of core/tests/support/plain_fuse.py (no rename that never
// replaces, no hard links, no sockets; with `Locks::Refused`, no file locks
// either), mounted at a folder for the test and gone with it. Mounting needs
// root, /dev/fuse and python3: no_plain_fuse() says why a test cannot.
#pragma once

#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "platform/process/runner.hpp"

namespace test_support {

// Why this test cannot mount one; none when it can.
inline std::optional<std::string> no_plain_fuse() {
    if (::geteuid() != 0) return "needs root: the file system is a FUSE one the test mounts";
    if (!std::filesystem::exists("/dev/fuse")) return "needs /dev/fuse to mount a FUSE file system";
    if (!platform::process::find_program("python3")) return "needs python3 for the FUSE file system";
    return std::nullopt;
}

class PlainFuse {
public:
    enum class Locks { Kept, Refused };

    // Mounts it at `at`, a folder made here; what its server says on
    // standard error goes to `log`.
    PlainFuse(std::filesystem::path at, const std::filesystem::path& log, Locks locks = Locks::Kept) : at_(std::move(at)) {
        std::filesystem::create_directories(at_);
        std::vector<std::string> argv = {platform::process::find_program("python3").value_or("python3").string(),
                                         std::string(VANDR_SOURCE_DIR) + "/core/tests/support/plain_fuse.py",
                                         at_.string(), "@"};
        if (locks == Locks::Refused) argv.push_back("no-locks");
        said_ = spawn_reporting_line(std::move(argv), {.inherit_environment = true, .stderr_file = log}, server_);
    }
    ~PlainFuse() {
        ::umount2(at_.c_str(), MNT_DETACH);
        if (server_ > 0) stop(server_);
    }
    PlainFuse(const PlainFuse&) = delete;
    PlainFuse& operator=(const PlainFuse&) = delete;

    // "mounted" once it serves; else what it said (nothing, or not that).
    const std::string& said() const { return said_; }
    const std::filesystem::path& at() const { return at_; }

private:
    std::filesystem::path at_;
    pid_t server_ = -1;
    std::string said_;
};

}  // namespace test_support
