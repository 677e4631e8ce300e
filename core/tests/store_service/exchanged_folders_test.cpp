// The state root's or the socket's folder exchanged for another's while the
// real service starts, start after start: whatever the path leads to between
// the service's first look and its last step, the folder of a group or of
// another user that stood there for a moment is never made private, written
// into or cleared (the socket is bound inside the folder held, so it never
// lands in one), no start says a socket took the name where none was bound,
// and the person's own store still opens once the path is left alone.
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "another_user.hpp"
#include "child_process.hpp"
#include "control_plane_program.hpp"
#include "folder_standing.hpp"
#include "store_test_support.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace store_service;
using test_support::TempDir;

// A socket file at `path` that no one listens on any more, of mode `mode`.
void idle_socket(const fs::path& path, mode_t mode) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.native().size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Exchanges two paths, each always standing, over and over until it goes.
class Exchanger {
public:
    Exchanger(fs::path a, fs::path b)
        : thread_([this, a = std::move(a), b = std::move(b)] {
              while (!done_) {
                  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
                  else failed_ = errno;
              }
          }) {}
    ~Exchanger() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    unsigned long swaps() const { return swaps_; }
    int failed() const { return failed_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<unsigned long> swaps_{0};
    std::atomic<int> failed_{0};
    std::thread thread_;
};

// Which of `names` is the folder (or link) of inode `ino` now.
std::optional<fs::path> now_at(const std::vector<fs::path>& names, ino_t ino) {
    for (const auto& p : names) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && st.st_ino == ino) return p;
    }
    return std::nullopt;
}

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool exchange_supported(const fs::path& dir) {
    const fs::path a = dir / "exchange a", b = dir / "exchange b";
    fs::create_directory(a);
    fs::create_directory(b);
    const bool ok = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
    fs::remove(a);
    fs::remove(b);
    return ok;
}

struct Row {
    std::string name;
    bool needs_root;
    // The socket's folder is exchanged, not the state root.
    bool socket_folder;
    // Makes the other's folder at `slot` (answers the folder whose
    // standing must stay as it is: `slot`, or where a link there leads).
    std::function<fs::path(const fs::path& base, const fs::path& slot)> put;
};

// Starts the real service `starts` times (under the command line `under`,
// where one is given) while the row's path is exchanged with the other's
// folder over and over: the other's folder stands as it stood, and the
// person's own store opens once the path is left alone.
void expect_left_as_it_stood(const std::vector<Row>& rows, const std::optional<uid_t>& other,
                             const std::vector<std::string>& under, int starts) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && !other) {
            test_support::row_needs_root(row.name);
            continue;
        }
        TempDir tmp;
        const fs::path base = tmp.path();
        if (!exchange_supported(base)) GTEST_SKIP() << "this file system cannot exchange two names at once";
        // The path exchanged: the state root, or the socket's folder.
        const fs::path named = base / (row.socket_folder ? "sockets" : "state root");
        const fs::path slot = base / "theirs";
        make_folder(named, 0700);
        make_folder(base / "own sockets", 0700);
        const fs::path victim = row.put(base, slot);
        const auto before = standing_of(victim);
        const ino_t mine = inode_of(named), theirs = inode_of(victim);
        const fs::path state_root = row.socket_folder ? base / "state root" : named;
        const fs::path socket = (row.socket_folder ? named : base / "own sockets") / "cp.sock";
        test_support::ControlPlaneProgram program({.state_root = state_root,
                                                   .socket = socket,
                                                   .inherit_environment = true,
                                                   .log = base / "service.log",
                                                   .under = under});
        {
            Exchanger exchanging(named, slot);
            for (int start = 0; start < starts; ++start) {
                (void)program.start([] { return true; }, std::chrono::seconds(60));
                program.stop();
            }
            exchanging.stop();
            ASSERT_GT(exchanging.swaps(), 0u) << std::strerror(exchanging.failed());
        }
        // The socket is bound in the folder held, where no other socket
        // stands: a name taken is never said of a file met elsewhere.
        EXPECT_EQ(store_test::slurp(base / "service.log").find("CONTROL_PLANE_SOCKET_TAKEN"), std::string::npos)
            << store_test::slurp(base / "service.log");
        // Theirs where it stands now: the exchanges left it at either name.
        const auto theirs_now = now_at({named, slot, victim}, theirs);
        ASSERT_TRUE(theirs_now.has_value());
        EXPECT_EQ(standing_of(*theirs_now), before) << "nothing of theirs made private, written or cleared";
        // The person's own folder back at its name: the store opens there.
        if (inode_of(named) != mine) {
            ASSERT_EQ(::renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, slot.c_str(), RENAME_EXCHANGE), 0);
        }
        ASSERT_TRUE(program.start()) << store_test::slurp(base / "service.log");
        EXPECT_EQ(program.stop(), 0);
    }
}

// What stands at the exchanged path for a moment: the folders of others.
using Put = std::function<fs::path(const fs::path& base, const fs::path& slot)>;

fs::path group_folder(const fs::path&, const fs::path& slot) {
    make_folder(slot, 02770);
    make_file(slot / "notes.txt", "the group's\n", 0660);
    return slot;
}

fs::path shared_folder(const fs::path&, const fs::path& slot) {
    make_folder(slot, 01777);
    make_file(slot / "left.txt", "someone's\n", 0644);
    return slot;
}

// Another user's folder of `mode` holding their file.
Put their_folder(const std::optional<uid_t>& other, mode_t mode) {
    return [other, mode](const fs::path&, const fs::path& slot) {
        make_folder(slot, mode);
        make_file(slot / "theirs.txt", "theirs\n", mode & 0666);
        EXPECT_TRUE(test_support::give_to(slot / "theirs.txt", *other));
        EXPECT_TRUE(test_support::give_to(slot, *other));
        return slot;
    };
}

Put link_to_their_empty_folder(const std::optional<uid_t>& other) {
    return [other](const fs::path& base, const fs::path& slot) {
        make_folder(base / "their home", 0755);
        EXPECT_TRUE(test_support::give_to(base / "their home", *other));
        fs::create_directory_symlink(base / "their home", slot);
        return base / "their home";
    };
}

TEST(StoreServiceExchangedFolders, AFolderExchangedWhileTheServiceStartsIsNeverChangedOrWritten) {
    const auto other = test_support::throwaway_user();
    const std::vector<Row> rows = {
        {"the state root, for a group's folder of yours (2770) holding a member's notes", false, false, group_folder},
        {"the state root, for another user's folder (0755) holding their file", true, false,
         their_folder(other, 0755)},
        {"the state root, for a link to another user's empty folder", true, false, link_to_their_empty_folder(other)},
        {"the socket's folder, for a folder of yours others may read (0755) holding an idle socket of yours", false,
         true,
         [](const fs::path&, const fs::path& slot) {
             make_folder(slot, 0755);
             idle_socket(slot / "cp.sock", 0644);
             return slot;
         }},
        {"the socket's folder, for an empty folder of yours others may read (0755)", false, true,
         [](const fs::path&, const fs::path& slot) {
             make_folder(slot, 0755);
             return slot;
         }},
        {"the socket's folder, for another user's folder holding their idle socket", true, true,
         [&](const fs::path&, const fs::path& slot) {
             make_folder(slot, 0755);
             idle_socket(slot / "cp.sock", 0644);
             EXPECT_TRUE(test_support::give_to(slot / "cp.sock", *other));
             EXPECT_TRUE(test_support::give_to(slot, *other));
             return slot;
         }},
    };
    // Enough starts that an exchange lands between every look and every step.
    expect_left_as_it_stood(rows, other, {}, 200);
}

// Where the system shows no /proc (a chroot-like tree, an empty tmpfs over
// it), the store and the socket reach their files through the folders held
// all the same: a folder exchanged in at the state root's or the socket
// folder's path while the service starts is never made private, written
// into or cleared.
TEST(StoreServiceExchangedFolders, WithoutProcAFolderExchangedWhileTheServiceStartsIsNeverChangedOrWritten) {
    const auto under = test_support::without_proc({});
    if (!under) GTEST_SKIP() << test_support::why_not_without_proc();
    const auto other = test_support::throwaway_user();
    const std::vector<Row> rows = {
        {"a group's folder of yours (2770) holding a member's notes", false, false, group_folder},
        {"a folder everyone may write to (1777, as /tmp) holding a file", false, false, shared_folder},
        {"another user's private folder (0700) holding their file", true, false, their_folder(other, 0700)},
        {"a link to another user's empty folder", true, false, link_to_their_empty_folder(other)},
        {"the socket's folder, for another user's private folder (0700) holding their file", true, true,
         their_folder(other, 0700)},
        {"the socket's folder, for a folder everyone may write to (1777, as /tmp) holding a file", false, true,
         shared_folder},
    };
    expect_left_as_it_stood(rows, other, *under, 300);
}

// A folder the service makes (the state root, or the socket's folder, not
// made yet) whose parent is exchanged with another user's folder over and
// over while it starts, as root or as a person (run as another user id, for
// whom theirs is one everyone may write to): whatever stands at the parent's
// path, what the service makes is made in the folder it holds, its own,
// never in theirs, and no start that says the folder was exchanged says so
// having made anything in theirs.
struct NewFolderRow {
    std::string name;
    bool socket_folder;  // the socket's folder is made, else the state root
    bool as_person;      // run as a person, else as root
};

void expect_made_only_in_its_own(const std::vector<NewFolderRow>& rows, bool no_proc, int starts) {
    const auto other = test_support::throwaway_user();
    const auto person = other ? test_support::throwaway_user(*other + 1) : std::nullopt;
    for (const NewFolderRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (!person) {
            test_support::row_needs_root(row.name);
            continue;
        }
        std::vector<std::string> under;
        if (row.as_person) {
            const std::string id = std::to_string(*person);
            under = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
        }
        if (no_proc) under = test_support::without_proc(under).value();
        TempDir tmp;
        const fs::path base = tmp.path();
        if (!exchange_supported(base)) GTEST_SKIP() << "this file system cannot exchange two names at once";
        // The person reaches their folders through it.
        ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
        const uid_t me = row.as_person ? *person : ::geteuid();
        const fs::path top = base / "home", named = top / "parent", slot = top / "theirs";
        for (const fs::path& mine : {top, named, top / "own sockets"}) {
            make_folder(mine, mine == top ? 0755 : 0700);
            ASSERT_TRUE(test_support::give_to(mine, me));
        }
        make_folder(slot, row.as_person ? 0777 : 0700);
        make_file(slot / "theirs.txt", "theirs\n", 0644);
        ASSERT_TRUE(test_support::give_to(slot / "theirs.txt", *other));
        ASSERT_TRUE(test_support::give_to(slot, *other));
        const auto before = standing_of(slot);
        const ino_t mine = inode_of(named), theirs = inode_of(slot);
        const std::string made = row.socket_folder ? "sockets" : "state root";
        const std::string moved = row.socket_folder ? "the socket's folder" : "the state root";
        const fs::path state_root = row.socket_folder ? top / "state root" : named / made;
        const fs::path socket = (row.socket_folder ? named / made : top / "own sockets") / "cp.sock";
        const fs::path log = base / "service.log";
        test_support::ControlPlaneProgram program({.state_root = state_root,
                                                   .socket = socket,
                                                   .environment = {"HOME=" + top.string(), "PATH=/usr/bin:/bin"},
                                                   .log = log,
                                                   .under = under,
                                                   .program = row.as_person
                                                                  ? test_support::others_may_run(VANDR_CONTROL_PLANE_PROGRAM)
                                                                  : fs::path()});
        int left_inside = 0, served_there = 0, said_unchanged = 0, served = 0, refused_there = 0, said_moved = 0;
        unsigned long swaps = 0;
        for (int start = 0; start < starts; ++start) {
            store_test::spit(log, "");
            bool started = false;
            {
                Exchanger exchanging(named, slot);
                started = program.start([] { return true; }, std::chrono::seconds(60));
                program.stop();
                exchanging.stop();
                swaps += exchanging.swaps();
            }
            const std::string said = store_test::slurp(log);
            served += started;
            refused_there += said.find("the folder it would be made in, " + named.string()) != std::string::npos;
            // The folder moved with the folder it was made in is said as made.
            if (said.find("CONTROL_PLANE_FOLDER_EXCHANGED: " + moved) != std::string::npos) {
                ++said_moved;
                EXPECT_NE(said.find("was moved or exchanged while the service started: the service made it in the "
                                    "folder it held"),
                          std::string::npos)
                    << said;
            }
            const auto theirs_now = now_at({named, slot}, theirs), mine_now = now_at({named, slot}, mine);
            ASSERT_TRUE(theirs_now && mine_now) << "start " << start << ": " << mine << " " << theirs << " at "
                                                << inode_of(named) << " " << inode_of(slot) << "; "
                                                << store_test::slurp(log);
            if (standing_of(*theirs_now) != before) {
                ++left_inside;
                if (started) ++served_there;
                if (said.find("nothing of what stands at that path now was read, written or changed") !=
                    std::string::npos)
                    ++said_unchanged;
            }
            // As the next start finds them: theirs as it stood, the folder
            // not made yet, each at its own name.
            for (const auto& entry : fs::directory_iterator(*theirs_now))
                if (entry.path().filename() != "theirs.txt") fs::remove_all(entry.path());
            fs::remove_all(*mine_now / made);
            if (inode_of(named) != mine) {
                ASSERT_EQ(::renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, slot.c_str(), RENAME_EXCHANGE), 0);
            }
        }
        ASSERT_GT(swaps, 0u);
        std::printf("[ COUNTED  ] %s: of %d starts, %d left the service's folder in theirs, %d of them serving "
                    "there, %d saying nothing there was changed; %d served, %d refused to make it in theirs, %d said "
                    "%s was moved\n",
                    row.name.c_str(), starts, left_inside, served_there, said_unchanged, served, refused_there,
                    said_moved, moved.c_str());
        EXPECT_EQ(left_inside, 0) << served_there << " served there, " << said_unchanged
                                  << " said nothing of what stands there was changed";
        // The path left alone: the service makes its folder and serves.
        ASSERT_TRUE(program.start()) << store_test::slurp(log);
        EXPECT_EQ(program.stop(), 0);
        EXPECT_TRUE(fs::is_directory(named / made));
    }
}

const std::vector<NewFolderRow> kNewFolderRows = {
    {"a new state root, as root, its parent exchanged with another user's private folder (0700)", false, false},
    {"a new socket's folder, as root, its parent exchanged with another user's private folder (0700)", true, false},
    {"a new state root, as a person, its parent exchanged with another user's folder everyone may write to (0777)",
     false, true},
    {"a new socket's folder, as a person, its parent exchanged with another user's folder everyone may write to "
     "(0777)",
     true, true},
};

TEST(StoreServiceExchangedFolders, AFolderTheServiceMakesIsMadeInItsOwnWhateverStandsAtItsParentsPath) {
    expect_made_only_in_its_own(kNewFolderRows, false, 200);
}

TEST(StoreServiceExchangedFolders, WithoutProcAFolderTheServiceMakesIsMadeInItsOwnWhateverStandsAtItsParentsPath) {
    if (!test_support::without_proc({})) GTEST_SKIP() << test_support::why_not_without_proc();
    expect_made_only_in_its_own(kNewFolderRows, true, 200);
}

}  // namespace
