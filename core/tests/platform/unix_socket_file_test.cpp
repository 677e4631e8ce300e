// The file a bound Unix socket was made at, as the kernel tells it: the very
// file, not another put at its name since, and nothing for a socket bound
// to no file.
#include "platform/unix_socket_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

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
