// The service's socket through the real program, as a person and a second
// start meet it: bound by its name inside the folder the service holds,
// listed by the system under that name beside the service, whose own lines
// name the path clients name; never
// taken for stale while another service holds it, between its bind and its
// listen too; a name taken in a race, and what stands at the name of the
// lock beside it, said with the way on; a lock left by a killed service in
// no one's way; a file system that holds no sockets or gives no locks named
// as such, with the way on that works.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "another_user.hpp"
#include "child_process.hpp"
#include "control_plane_program.hpp"
#include "control_plane_test_server.hpp"
#include "fault_campaign/inject/injector.hpp"
#include "plain_fuse.hpp"
#include "platform/contract/shell_word.hpp"
#include "store_test_support.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"

namespace {

namespace fs = std::filesystem;
namespace pc = platform::contract;
using test_support::ControlPlaneProgram;
using test_support::TempDir;

const std::string kFailed = "VANDR_CONTROL_PLANE_START_FAILED: ";
const std::string kOwnSocket = "start a second one on a socket of its own (--socket PATH, or --state-root DIR alone)";

// What a start wrote to `log`, but the line a service started with an
// empty HOME adds about the model bindings it cannot read.
std::string start_said(const fs::path& log) {
    std::string said;
    for (const auto& line : store_test::lines_of(test_support::output_of(log)))
        if (!line.starts_with("VANDR_CONTROL_PLANE_BINDINGS_UNREAD: ")) said += line + "\n";
    return said;
}

fs::path private_folder(const fs::path& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::set<std::string> entries_of(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The real program started with one of its calls held (`call`: bind or
// listen): the mark appears once it waits there, and it goes on once the
// gate is made.
struct HeldStart {
    fs::path mark, gate, log;
    pid_t pid = -1;

    HeldStart(const fs::path& dir, const std::string& call, const fs::path& state_root, const fs::path& socket)
        : mark(dir / (call + " reached")), gate(dir / (call + " let go")), log(dir / (call + " held.log")) {
        const auto env = test_support::injected_environment(
            {"VANDR_FAULT_CALL=" + call, "VANDR_FAULT_HOLD_MARK=" + mark.string(), "VANDR_FAULT_HOLD_GATE=" + gate.string()});
        pid = test_support::spawn(
            {VANDR_CONTROL_PLANE_PROGRAM, "--state-root", state_root.string(), "--socket", socket.string()},
            {.environment = env, .stdout_file = log, .stderr_file = log});
    }
    ~HeldStart() {
        if (pid > 0) test_support::stop(pid);
    }
    bool reached() const {
        return test_support::eventually([&] { return fs::exists(mark) || test_support::wait_exit(pid, {}).has_value(); }) &&
               fs::exists(mark);
    }
    void let_go() const { store_test::spit(gate, "go\n"); }
};

// The socket inodes `pid` holds open, as its descriptors show them.
std::set<std::string> socket_inodes_of(pid_t pid) {
    std::set<std::string> out;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec)) {
        const auto link = fs::read_symlink(e.path(), ec).string();
        if (!ec && link.starts_with("socket:[")) out.insert(link.substr(8, link.size() - 9));
    }
    return out;
}

// The paths the system's table of Unix sockets lists for the listening
// sockets `pid` holds (what ss -xlp and lsof show).
std::vector<std::string> listed_paths_of(pid_t pid) {
    const auto own = socket_inodes_of(pid);
    std::vector<std::string> out;
    bool header = true;
    for (const auto& line : store_test::lines_of(store_test::slurp("/proc/net/unix"))) {
        if (std::exchange(header, false)) continue;
        // "Num RefCount Protocol Flags Type St Inode Path"
        std::vector<std::string> words;
        std::size_t at = 0;
        while (words.size() < 7 && at < line.size()) {
            const auto start = line.find_first_not_of(' ', at);
            if (start == std::string::npos) break;
            at = std::min(line.find(' ', start), line.size());
            words.push_back(line.substr(start, at - start));
        }
        if (words.size() < 7 || words[3] != "00010000" || !own.contains(words[6])) continue;
        const auto path_at = line.find_first_not_of(' ', at);
        if (path_at != std::string::npos) out.push_back(line.substr(path_at));
    }
    return out;
}

}  // namespace

// Where the system lists the service's listening socket (ss -xlp, lsof -U,
// /proc/net/unix), it is the socket's name, bound inside the folder the
// service holds, beside the service's process; the service's own line, and
// a second start on the same state root, name the path clients name, found
// through that folder: the default one in the state root and one given
// with --socket, spaces and all.
TEST(StoreServiceSocket, TheSystemListsTheSocketsNameBesideTheServiceWhoseLinesNameItsPath) {
    TempDir dir;
    struct Row {
        std::string name;
        fs::path state_root, socket;  // empty socket: the default
    };
    const Row rows[] = {
        {"the default socket in the state root", dir.path() / "state", {}},
        {"a socket given with --socket", dir.path() / "other state", private_folder(dir.path() / "run dir") / "cp.sock"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path log = dir.path() / (row.state_root.filename().string() + ".log");
        ControlPlaneProgram service(
            {.state_root = row.state_root, .socket = row.socket, .inherit_environment = true, .log = log});
        ASSERT_TRUE(service.start()) << test_support::output_of(log);
        EXPECT_EQ(listed_paths_of(service.pid()), std::vector<std::string>{service.socket().filename().string()});
        EXPECT_TRUE(service.wait_for_output("VANDR_CONTROL_PLANE_LISTENING socket=" + service.socket().string() +
                                            " state_root=" + row.state_root.string() + "\n"))
            << test_support::output_of(log);
        const fs::path second_log = dir.path() / "second.log";
        fs::remove(second_log);
        ControlPlaneProgram second({.state_root = row.state_root,
                                    .socket = private_folder(dir.path() / "second run") / "second.sock",
                                    .inherit_environment = true,
                                    .log = second_log});
        EXPECT_FALSE(second.start());
        EXPECT_NE(test_support::output_of(second_log)
                      .find("another vandr-control-plane already serves this state root (process " +
                            std::to_string(service.pid()) + ", on the socket " + service.socket().string() + ")"),
                  std::string::npos)
            << test_support::output_of(second_log);
        EXPECT_EQ(service.stop(), 0);
    }
}

// Two services started at once on one socket, each on a state root of its
// own, the first held between its bind and its listen as the second looks:
// the second stops and names the first (where the system shows no /proc,
// that what holds the socket's lock cannot be told, and how to mount it),
// and the first then serves there, and says nothing of a folder exchanged.
TEST(StoreServiceSocket, TwoStartsAtOnceOnOneSocketLeaveTheFirstServingAndTheSecondSayingSo) {
    struct Row {
        std::string name;
        bool without_proc;
        std::string said;  // after the prefix; {socket}, {quoted}, {lock} and {pid} as they are
    };
    const Row rows[] = {
        {"with /proc", false,
         "runtime failure: CONTROL_PLANE_ALREADY_RUNNING at {socket}: another vandr-control-plane (process {pid}) "
         "holds this socket, starting or serving there; use that one (vandrctl --socket {quoted} status, once it "
         "listens) or " + kOwnSocket},
        {"where the system shows no /proc", true,
         "runtime failure: CONTROL_PLANE_ALREADY_RUNNING at {socket}: another process holds the socket's lock file "
         "{lock}, and what it runs cannot be known from here, as this system shows no /proc (no proc file system is "
         "mounted there, as in a chroot or a container without one); mount it (mount -t proc proc /proc) and try "
         "again; if it is a vandr-control-plane starting or serving there, use that one (vandrctl --socket {quoted} "
         "status, once it listens), or " + kOwnSocket},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> under;
        if (row.without_proc) {
            const auto line = test_support::without_proc({});
            if (!line) {
                std::printf("[ SKIPPED  ] the row \"%s\": %s\n", row.name.c_str(),
                            test_support::why_not_without_proc().c_str());
                continue;
            }
            under = *line;
        }
        TempDir dir;
        const fs::path socket = private_folder(dir.path() / "run dir") / "cp.sock";
        HeldStart first(dir.path(), "listen", dir.path() / "one", socket);
        ASSERT_TRUE(first.reached()) << test_support::output_of(first.log);

        ControlPlaneProgram second({.state_root = dir.path() / "two",
                                    .socket = socket,
                                    .inherit_environment = true,
                                    .log = dir.path() / "second.log",
                                    .under = under});
        EXPECT_FALSE(second.start()) << "both took the socket";
        EXPECT_EQ(second.exit_status(), 1);
        std::string said = row.said;
        const std::pair<std::string, std::string> words[] = {
            {"{socket}", socket.string()},
            {"{quoted}", pc::shell_word(socket.native())},
            {"{lock}", (socket.parent_path() / ".cp.sock.lock").string()},
            {"{pid}", std::to_string(first.pid)},
        };
        for (const auto& [word, text] : words)
            for (std::size_t at; (at = said.find(word)) != std::string::npos;) said.replace(at, word.size(), text);
        EXPECT_EQ(start_said(dir.path() / "second.log"), kFailed + said + "\n");

        first.let_go();
        ASSERT_TRUE(test_support::wait_for_output(first.log, "VANDR_CONTROL_PLANE_LISTENING"))
            << test_support::output_of(first.log);
        EXPECT_TRUE(test_support::eventually([&] { return test_support::holds_listening_socket(first.pid, socket); }));
        EXPECT_TRUE(ControlPlaneProgram::accepts_connections(socket));
        EXPECT_EQ(test_support::output_of(first.log).find("CONTROL_PLANE_FOLDER_EXCHANGED"), std::string::npos);
        EXPECT_EQ(test_support::stop(first.pid), 0);
        first.pid = -1;
        EXPECT_EQ(entries_of(socket.parent_path()), std::set<std::string>{}) << "the socket and its lock removed";
    }
}

// The socket's name taken by a program that takes no lock between the
// service's look and its bind: the start names the path and the way on, by
// whether anyone listens there; once the taker is gone, a start clears what
// it left and serves.
TEST(StoreServiceSocket, ANameTakenInARaceIsSaidWithTheWayOn) {
    struct Row {
        std::string name;
        bool listening;
        std::string said;  // after the start's prefix; {socket} for the path, {word} for it in a command
    };
    const Row rows[] = {
        {"by a socket no one listens on", false,
         "runtime failure: CONTROL_PLANE_SOCKET_TAKEN at {socket}: a socket was bound at that name after this service "
         "found it free, by a program that takes no lock beside it (an earlier vandr-control-plane, or another "
         "program), and no one answers on it yet; if it is a vandr-control-plane, use that one once it listens "
         "(vandrctl --socket {word} status); otherwise start again, which clears it once no one listens on it, or name "
         "another socket with --socket ABSOLUTE_PATH"},
        {"by a socket a program listens on", true,
         "runtime failure: CONTROL_PLANE_ALREADY_RUNNING at {socket}: another vandr-control-plane already serves this "
         "socket; use that one (vandrctl --socket {word} status) or " + kOwnSocket},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path socket = private_folder(dir.path() / "run dir") / "cp.sock";
        HeldStart start(dir.path(), "bind", dir.path() / "state", socket);
        ASSERT_TRUE(start.reached()) << test_support::output_of(start.log);
        // Its file stays at the name once closed, where no one listens.
        int taker = test_support::listen_unix(socket);
        if (!row.listening) taker = (::close(taker), -1);
        start.let_go();
        const auto status = test_support::wait_exit(start.pid, std::chrono::minutes(2));
        if (status) start.pid = -1;
        EXPECT_EQ(status, std::optional<int>(1));
        std::string said = row.said;
        for (std::size_t at; (at = said.find("{socket}")) != std::string::npos;) said.replace(at, 8, socket.string());
        for (std::size_t at; (at = said.find("{word}")) != std::string::npos;)
            said.replace(at, 6, pc::shell_word(socket.native()));
        EXPECT_EQ(start_said(start.log), kFailed + said + "\n");
        if (taker >= 0) ::close(taker);

        ControlPlaneProgram again({.state_root = dir.path() / "state", .socket = socket, .inherit_environment = true});
        EXPECT_TRUE(again.start()) << "the way on: a start clears the socket no one listens on";
        EXPECT_EQ(again.stop(), 0);
    }
}

// The lock beside the socket is the service's own (0600 under any umask)
// while it serves, and gone with it; a killed service leaves it and its
// socket, and the next start takes both and serves: wherever the socket is,
// the state root's own run folder, a folder of its own or the state root
// itself.
TEST(StoreServiceSocket, TheLockBesideTheSocketIsLeftOnlyByAKilledServiceAndInNoOnesWay) {
    TempDir dir;
    struct Row {
        std::string name;
        fs::path state_root, socket;
    };
    const Row rows[] = {
        {"in the state root's run folder", dir.path() / "a", {}},
        {"in a folder of its own", dir.path() / "b", private_folder(dir.path() / "run dir") / "cp.sock"},
        {"in the state root itself", dir.path() / "c", dir.path() / "c" / "cp.sock"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path log = dir.path() / (row.state_root.filename().string() + ".log");
        ControlPlaneProgram service({.state_root = row.state_root, .socket = row.socket, .inherit_environment = true, .log = log});
        const fs::path socket = service.socket();
        const fs::path lock = socket.parent_path() / ("." + socket.filename().string() + ".lock");
        ASSERT_TRUE(service.start()) << test_support::output_of(log);
        struct stat st {};
        ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(service.stop(SIGKILL), 128 + SIGKILL);
        EXPECT_TRUE(fs::exists(lock));
        EXPECT_TRUE(fs::exists(fs::symlink_status(socket)));

        ASSERT_TRUE(service.start()) << test_support::output_of(log);
        EXPECT_EQ(service.stop(), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
    }
}

// A person the service runs as for a row that needs one: where the test
// runs as root, an account-less user (setpriv), given the row's folder;
// otherwise the test's own user.
struct Person {
    uid_t uid = ::geteuid();
    std::vector<std::string> under;
    // The program as that user may run it (empty: the build's own).
    fs::path program;
};

std::optional<Person> a_person(const fs::path& folder) {
    if (::geteuid() != 0) return Person{};
    const char* setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) return std::nullopt;
    constexpr uid_t kNobody = 65534;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return std::nullopt;
    if (::lchown(folder.c_str(), kNobody, kNobody) != 0) return std::nullopt;
    return Person{kNobody, {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"},
                  test_support::others_may_run(VANDR_CONTROL_PLANE_PROGRAM)};
}

// What stands at the lock's name that is not a lock file of this user's
// with one name, or that this user may not open, is refused as it stands,
// with the way on, and no socket is made; a lock file of this user's of
// another mode is taken, and is 0600 while the service serves.
TEST(StoreServiceSocket, WhatStandsAtTheLocksNameIsRefusedAsItStands) {
    const auto other = test_support::throwaway_user();
    // The user of no account here the other files are given to; {me} for the user the service runs as.
    const std::string theirs = "it belongs to uid " + (other ? std::to_string(*other) : std::string()) +
                               ", which has no account here, not to you (user {me})";
    struct Row {
        std::string name;
        bool needs_root;
        // Run as a person, not as root: the service as root opens any file.
        bool as_person;
        // Puts it at `lock`; a file of yours is given to `yours`, the user the service runs as.
        std::function<void(const fs::path& lock, uid_t yours)> put;
        std::string why;  // empty: taken; {me} for the user the service runs as, {dir} for the test's folder
    };
    const auto their_file = [&](const fs::path& at) {
        store_test::spit(at, "theirs\n");
        fs::permissions(at, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(test_support::give_to(at, *other));
    };
    const Row rows[] = {
        {"a folder", false, false, [](const fs::path& lock, uid_t) { fs::create_directory(lock); },
         "it is a folder where the service keeps its lock file, a regular file"},
        {"a FIFO, never waited on", false, false,
         [](const fs::path& lock, uid_t) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "it is a FIFO where the service keeps its lock file, a regular file"},
        {"a link to a file of yours", false, false,
         [](const fs::path& lock, uid_t) {
             store_test::spit(lock.parent_path().parent_path() / "yours.txt", "yours\n");
             fs::create_symlink(lock.parent_path().parent_path() / "yours.txt", lock);
         },
         "it is a symbolic link to {dir}/yours.txt, a regular file, and the service follows no link where it keeps "
         "its lock file, a regular file"},
        {"another user's file", true, false,
         [&](const fs::path& lock, uid_t) {
             store_test::spit(lock, "");
             ASSERT_TRUE(test_support::give_to(lock, *other));
         },
         theirs + ", so it was left as it is"},
        {"a hard link to a file of yours, of mode 0644", false, false,
         [](const fs::path& lock, uid_t) {
             const fs::path yours = lock.parent_path().parent_path() / "yours.txt";
             store_test::spit(yours, "yours\n");
             fs::permissions(yours, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
             fs::create_hard_link(yours, lock);
         },
         "it is one of 2 names of one file (hard links), so it was left as it is"},
        {"a hard link to another user's file", true, false,
         [&](const fs::path& lock, uid_t) {
             their_file(lock.parent_path().parent_path() / "theirs.txt");
             fs::create_hard_link(lock.parent_path().parent_path() / "theirs.txt", lock);
         },
         theirs + ", and is one of 2 names of one file (hard links), so it was left as it is"},
        {"a hard link to another user's file, met by a person", true, true,
         [&](const fs::path& lock, uid_t) {
             their_file(lock.parent_path().parent_path() / "theirs.txt");
             fs::create_hard_link(lock.parent_path().parent_path() / "theirs.txt", lock);
         },
         theirs + ", and is one of 2 names of one file (hard links), so it was left as it is"},
        {"a lock file of yours of mode 0000, met by a person", false, true,
         [](const fs::path& lock, uid_t yours) {
             store_test::spit(lock, "");
             ASSERT_EQ(::lchown(lock.c_str(), yours, yours), 0);
             fs::permissions(lock, fs::perms::none);
         },
         "it is yours, of mode 0000, which does not let you open it for reading and writing as the service opens "
         "its lock file, so it was left as it is"},
        {"a lock file of yours of mode 0644", false, false,
         [](const fs::path& lock, uid_t) {
             store_test::spit(lock, "");
             fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
         },
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && !other) {
            test_support::row_needs_root(row.name);
            continue;
        }
        TempDir dir;
        const fs::path socket = private_folder(dir.path() / "run dir") / "cp.sock";
        const fs::path lock = socket.parent_path() / ".cp.sock.lock";
        Person person;
        if (row.as_person) {
            // The folder the person's own, then what the row puts there.
            auto as = a_person(dir.path());
            if (!as) {
                ADD_FAILURE() << "root opens any file: the service is run as another user, which needs "
                                 "/usr/bin/setpriv";
                continue;
            }
            person = *as;
        }
        row.put(lock, person.uid);
        struct stat before {};
        ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
        const fs::path log = dir.path() / "log";
        ControlPlaneProgram service({.state_root = dir.path() / "state",
                                     .socket = socket,
                                     .inherit_environment = true,
                                     .log = log,
                                     .under = person.under,
                                     .program = person.program});
        if (row.why.empty()) {
            ASSERT_TRUE(service.start()) << test_support::output_of(log);
            EXPECT_EQ(store_test::mode_of(lock), 0600u);
            EXPECT_EQ(service.stop(), 0);
            continue;
        }
        EXPECT_FALSE(service.start());
        EXPECT_EQ(service.exit_status(), 1);
        std::string why = row.why;
        const std::pair<std::string, std::string> words[] = {
            {"{me}", std::to_string(person.uid)},
            {"{dir}", dir.path().string()},
        };
        for (const auto& [word, text] : words)
            if (const auto at = why.find(word); at != std::string::npos) why.replace(at, word.size(), text);
        EXPECT_EQ(start_said(log),
                  kFailed + "security failure: control-plane socket's lock file is not the service's: " + lock.string() +
                      ": " + why + "; it holds nothing: move it away, and the next start makes it anew, or name "
                      "another socket with --socket ABSOLUTE_PATH\n");
        struct stat after {};
        ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(entries_of(socket.parent_path()), std::set<std::string>{".cp.sock.lock"});
    }
}

// A file system that keeps Unix permissions but makes no socket files, or
// gives no file locks (core/tests/support/plain_fuse.py): the start names
// the step, the path and the file system's lack, and the way on it gives
// works.
TEST(StoreServiceSocket, AFileSystemWithoutSocketsOrLocksIsNamedWithTheWayOn) {
    if (const auto why = test_support::no_plain_fuse()) GTEST_SKIP() << *why;
    TempDir dir;
    const test_support::PlainFuse plain(dir.path() / "plain fs", dir.path() / "plain.err");
    ASSERT_EQ(plain.said(), "mounted") << test_support::output_of(dir.path() / "plain.err");
    const test_support::PlainFuse lockless(dir.path() / "lockless fs", dir.path() / "lockless.err",
                                           test_support::PlainFuse::Locks::Refused);
    ASSERT_EQ(lockless.said(), "mounted") << test_support::output_of(dir.path() / "lockless.err");
    const fs::path local = private_folder(dir.path() / "local run") / "cp.sock";
    struct Row {
        std::string name;
        fs::path state_root, socket;
        std::string said;
        // The way on the line gives: another socket, or none to try here.
        fs::path way_on_socket;
    };
    const fs::path root = plain.at() / "state";
    const fs::path lockless_root = lockless.at() / "state";
    const fs::path lockless_socket = private_folder(lockless.at() / "run") / "cp.sock";
    const Row rows[] = {
        {"the state root's socket on a file system without sockets", root, {},
         "I/O failure: binding the control-plane socket " + (root / "run/control-plane.sock").string() +
             " failed: Operation not permitted (os error 1): the file system holding its folder " +
             (root / "run").string() +
             " makes no socket files (as vfat and many FUSE and network file systems do not); name a socket on a local "
             "file system (ext4, xfs, btrfs, tmpfs) with --socket ABSOLUTE_PATH, which serves this same state root",
         local},
        {"the state root on a file system without locks", lockless_root, local,
         "I/O failure: CANONICAL_WRITER_LOCK_FAILED at " + (lockless_root / ".canonical-writer.lock").string() +
             ": locking it failed: No locks available (os error 37): the file system holding the state root " +
             lockless_root.string() +
             " gives no locks (as an NFS mount does while its lock service is not running), and the store is written "
             "only under its lock; put the state root on a local file system (ext4, xfs, btrfs, tmpfs)",
         {}},
        {"the socket on a file system without locks", dir.path() / "local state", lockless_socket,
         "I/O failure: locking the socket's lock file " + (lockless_socket.parent_path() / ".cp.sock.lock").string() +
             " failed: No locks available (os error 37): the file system holding the socket's folder " +
             lockless_socket.parent_path().string() +
             " gives no locks, and the service binds its socket only under its lock; name a socket on a local file "
             "system with --socket ABSOLUTE_PATH (the state root may stay where it is)",
         local},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path log = dir.path() / "log";
        fs::remove(log);
        ControlPlaneProgram service({.state_root = row.state_root, .socket = row.socket, .inherit_environment = true, .log = log});
        EXPECT_FALSE(service.start());
        EXPECT_EQ(service.exit_status(), 1);
        EXPECT_EQ(start_said(log), kFailed + row.said + "\n");
        const fs::path socket = service.socket();
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "no socket left";
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket.parent_path() / ("." + socket.filename().string() + ".lock"))))
            << "no lock left";
        if (row.way_on_socket.empty()) continue;
        ControlPlaneProgram way_on({.state_root = row.state_root, .socket = row.way_on_socket, .inherit_environment = true});
        EXPECT_TRUE(way_on.start()) << "the way on the line gives";
        EXPECT_EQ(way_on.stop(), 0);
    }
}
