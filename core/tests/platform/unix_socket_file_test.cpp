// The file a bound Unix socket was made at, as the kernel tells it: the very
// file, not another put at its name since, and nothing for a socket bound
// to no file; and a socket bound and connected to by its name inside a
// folder held open, whatever that folder's path leads to meanwhile.
#include "platform/unix_socket_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

int bound_at(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool is_file_at(const platform::SocketFile& file, const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && platform::is_socket_file(file, st.st_dev, st.st_ino);
}

}  // namespace

TEST(UnixSocketFile, TellsTheSocketsOwnFileApartFromAnotherAtItsName) {
    test_support::TempDir dir("vandr-socket-file");
    const fs::path path = dir.path() / "cp.sock";
    const int first = bound_at(path);
    ASSERT_GE(first, 0);
    const auto made = platform::bound_socket_file(first);
    if (!made) GTEST_SKIP() << "this system gives no Unix socket diagnostics (NETLINK_SOCK_DIAG, unix_diag)";
    EXPECT_TRUE(is_file_at(*made, path));

    // Another socket put at the name: the first's file is not it.
    fs::rename(path, dir.path() / "moved.sock");
    const int second = bound_at(path);
    ASSERT_GE(second, 0);
    EXPECT_FALSE(is_file_at(*made, path));
    EXPECT_TRUE(is_file_at(*made, dir.path() / "moved.sock")) << "the very file, wherever it was moved";

    // Nothing for a socket bound to no file, nor for what is no socket.
    const int unbound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_FALSE(platform::bound_socket_file(unbound).has_value());
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_FALSE(platform::bound_socket_file(folder).has_value());
    for (int fd : {first, second, unbound, folder}) ::close(fd);
}

// Bound by its name inside the folder held, the socket lands there even once
// another folder stands at that folder's path, and is reached there by the
// same name; the system lists it by that name alone. A call that fails says
// where it stopped: at the folder, at the call, or at the deadline.
TEST(UnixSocketFile, BindsAndConnectsInsideTheHeldFolderWhateverItsPathLeadsTo) {
    using Step = platform::InFolderFailure::Step;
    using namespace std::chrono_literals;
    test_support::TempDir dir("vandr-socket-file");
    const fs::path named = dir.path() / "sockets";
    fs::create_directory(named);
    const int held = ::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    fs::rename(named, dir.path() / "moved");
    fs::create_directory(named);

    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(platform::bind_in_folder(held, server, "cp.sock", 60s).has_value());
    EXPECT_TRUE(fs::is_socket(dir.path() / "moved" / "cp.sock"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(named / "cp.sock"))) << "nothing in the folder put at its path";
    sockaddr_un bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(std::string(bound.sun_path), "cp.sock");
    // A backlog of none: one connection waits, and the next finds no room.
    ASSERT_EQ(::listen(server, 0), 0);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_TRUE(platform::connect_in_folder(held, client, "cp.sock", 60s).has_value());

    const auto failure = [](const std::expected<void, platform::InFolderFailure>& r) {
        return r ? std::pair<Step, int>{Step::Call, 0} : std::pair<Step, int>{r.error().step, r.error().error};
    };
    const int again = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(failure(platform::bind_in_folder(held, again, "cp.sock", 60s)), std::pair(Step::Call, EADDRINUSE));
    EXPECT_EQ(failure(platform::connect_in_folder(held, again, "none.sock", 60s)), std::pair(Step::Call, ENOENT));
    const int file = ::open((dir.path() / "a file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(failure(platform::bind_in_folder(file, again, "cp.sock", 60s)), std::pair(Step::Enter, ENOTDIR));
    const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(failure(platform::connect_in_folder(held, waiting, "cp.sock", 200ms)),
              std::pair(Step::TimedOut, ETIMEDOUT));
    for (int fd : {held, server, client, again, file, waiting}) ::close(fd);
}
