#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "another_user.hpp"
#include "child_process.hpp"
#include "control_plane_program.hpp"
#include "control_plane_test_server.hpp"
#include "service_test_support.hpp"
#include "waiting.hpp"
#include "headless/ipc/client.hpp"
#include "headless/ipc/socket_address.hpp"
#include "headless/service/server.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "platform/contract/shell_word.hpp"

using namespace std::chrono_literals;
using headless::domain::ControlPlaneConfig;
using headless::domain::ControlPlaneErrorKind;
using headless::ipc::ControlPlaneClient;
using headless::ipc::ControlPlaneRequest;
using headless::ipc::ControlPlaneResponse;
using headless::service::ControlPlaneService;
using headless::service::ServiceLimits;
using test_support::RunningService;
using test_support::TempDir;

namespace fs = std::filesystem;
namespace pc = platform::contract;

namespace {

constexpr std::size_t kMax = headless::ipc::MAX_CONTROL_PLANE_MESSAGE_BYTES;
const std::string kSchema(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA);

ControlPlaneRequest request(std::string command, json::Value payload = json::Object{}, std::string id = "req-1") {
    return {kSchema, std::move(id), std::move(command), std::move(payload)};
}

// Writes the bytes (without adding a line feed) and reads everything up to
// the end of the stream.
std::string raw_exchange(const fs::path& path, const std::string& bytes) {
    int fd = test_support::connect_unix(path);
    if (fd < 0) return "<connect failed>";
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

ControlPlaneResponse read_answer(const std::string& line) {
    auto r = headless::ipc::read_control_plane_response(line);
    EXPECT_TRUE(r.has_value()) << line;
    return r ? *r : ControlPlaneResponse{};
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(ControlPlaneService, AnswersHealthOverItsPrivateSocket) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    const fs::path sock = running.service().socket_path();
    EXPECT_EQ(sock, dir.path() / "root" / "run" / "control-plane.sock");

    struct stat st {};
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(mode_of(sock.parent_path()), 0700u);

    auto answer = running.client().send(request("health.get", json::Object{}, "health-7"));
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
    EXPECT_EQ(answer->schema_version, headless::ipc::CONTROL_PLANE_RESPONSE_SCHEMA);
    EXPECT_EQ(answer->request_id, "health-7");
    EXPECT_EQ(answer->status, "OK");
    EXPECT_FALSE(answer->error.has_value());
    ASSERT_NE(answer->payload.get("service"), nullptr);
    EXPECT_EQ(answer->payload.get("service")->as_string(), "vandr-control-plane");
    EXPECT_TRUE(answer->payload.get("healthy")->as_bool());
    EXPECT_EQ(answer->payload.get("projection_cursor")->as_uint(), 0u);
    // What the builder's connection check reads.
    EXPECT_EQ(answer->payload.get("schema_version")->as_string(), "vandr.control-plane-health.v1");
    EXPECT_EQ(answer->payload.get("service_state")->as_string(), "RUNNING");
    EXPECT_EQ(answer->payload.get("readiness")->get("status")->as_string(), "READY");

    // Through the local-request path too: the payload of an OK answer.
    auto local = running.client().local_request("health.get", json::Object{});
    ASSERT_TRUE(local.has_value()) << local.error().to_string();
    EXPECT_EQ(local->get("service")->as_string(), "vandr-control-plane");
}

TEST(ControlPlaneService, RefusesBadRequestsWithACodedAnswer) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    const fs::path sock = running.service().socket_path();

    struct Case {
        const char* name;
        std::string line;
        std::string request_id;
        std::string code;
        std::string message_start;
    };
    const std::string big_line(kMax + 1, 'x');
    const std::vector<Case> cases = {
        {"not JSON", "hello\n", "", "VANDR_IPC_MALFORMED_REQUEST", ""},
        {"empty line", "\n", "", "VANDR_IPC_MALFORMED_REQUEST", ""},
        {"array", "[1,2]\n", "", "VANDR_IPC_MALFORMED_REQUEST", ""},
        {"missing command",
         "{\"schema_version\":\"" + kSchema + "\",\"request_id\":\"r-1\",\"payload\":{}}\n", "r-1",
         "VANDR_IPC_MALFORMED_REQUEST", "missing field `command`"},
        {"unknown member",
         "{\"schema_version\":\"" + kSchema +
             "\",\"request_id\":\"r-2\",\"command\":\"health.get\",\"payload\":{},\"extra\":1}\n",
         "r-2", "VANDR_IPC_MALFORMED_REQUEST", ""},
        {"trailing text",
         "{\"schema_version\":\"" + kSchema + "\",\"request_id\":\"r-3\",\"command\":\"health.get\",\"payload\":{}} x\n",
         "", "VANDR_IPC_MALFORMED_REQUEST", ""},
        {"wrong schema",
         "{\"schema_version\":\"vandr.control-plane-request.v2\",\"request_id\":\"r-4\",\"command\":\"health.get\","
         "\"payload\":{}}\n",
         "r-4", "VANDR_IPC_SCHEMA_VERSION_MISMATCH", "unsupported request schema vandr.control-plane-request.v2"},
        {"unknown command",
         "{\"schema_version\":\"" + kSchema + "\",\"request_id\":\"r-5\",\"command\":\"no.such\",\"payload\":null}\n",
         "r-5", "VANDR_IPC_UNKNOWN_COMMAND", "unknown control-plane command no.such"},
        {"line over the limit", big_line + "\n", "", "VANDR_IPC_MALFORMED_REQUEST", "request exceeds maximum size"},
        {"over the limit, no line feed", big_line, "", "VANDR_IPC_MALFORMED_REQUEST", "request exceeds maximum size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = raw_exchange(sock, c.line);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one line";
        auto answer = read_answer(out);
        EXPECT_EQ(answer.request_id, c.request_id);
        EXPECT_EQ(answer.status, "ERROR");
        ASSERT_TRUE(answer.error.has_value());
        EXPECT_EQ(answer.error->code, c.code);
        EXPECT_EQ(answer.error->message.rfind(c.message_start, 0), 0u) << answer.error->message;
    }

    // The service is still there for well-formed requests.
    auto answer = running.client().send(request("health.get"));
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
    EXPECT_EQ(answer->status, "OK");
}

TEST(ControlPlaneService, RequestOfExactlyTheLimitIsServedAndTheClientSeesUnknownCommands) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));

    ControlPlaneRequest req = request("health.get", std::string(), "edge");
    auto base = headless::ipc::write_control_plane_request(req);
    ASSERT_TRUE(base.has_value());
    req.payload = std::string(kMax - base->size(), 'p');
    auto text = headless::ipc::write_control_plane_request(req);
    ASSERT_EQ(text->size(), kMax);
    auto answer = running.client().send(req);
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
    EXPECT_EQ(answer->status, "OK");

    auto unknown = running.client().local_request("no.such.command", json::Object{});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, ControlPlaneErrorKind::Protocol);
    EXPECT_EQ(unknown.error().detail, "VANDR_IPC_UNKNOWN_COMMAND: unknown control-plane command no.such.command");
}

TEST(ControlPlaneService, SilentClientIsDroppedAfterTheTimeOut) {
    TempDir dir;
    ServiceLimits limits;
    limits.io_timeout = 200ms;
    limits.workers = 1;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"), limits);

    int fd = test_support::connect_unix(running.service().socket_path());
    ASSERT_GE(fd, 0);
    char c;
    // Dropped without an answer at its time-out.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
    auto answer = running.client().send(request("health.get"));
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
    EXPECT_EQ(answer->status, "OK");
}

TEST(ControlPlaneService, RefusesAStoreHeldByAnotherWriterAndALiveSocket) {
    TempDir dir;
    auto first_config = ControlPlaneConfig::isolated(dir.path() / "one");
    RunningService first(first_config);

    // Same store, another socket: the writer lease is busy.
    auto same_store = first_config;
    same_store.socket_path = dir.path() / "one-other.sock";
    auto second = ControlPlaneService::start(same_store);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, ControlPlaneErrorKind::Runtime);
    EXPECT_EQ(second.error().detail.rfind("CANONICAL_WRITER_BUSY", 0), 0u) << second.error().detail;
    EXPECT_FALSE(fs::exists(same_store.socket_path));

    // Another store, the live socket of the first.
    auto same_socket = ControlPlaneConfig::isolated(dir.path() / "two");
    same_socket.socket_path = first_config.socket_path;
    auto third = ControlPlaneService::start(same_socket);
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error().kind, ControlPlaneErrorKind::Runtime);
    EXPECT_EQ(third.error().detail, "CONTROL_PLANE_ALREADY_RUNNING at " + first_config.socket_path.string() +
                                        ": another vandr-control-plane already serves this socket; use that one "
                                        "(vandrctl --socket " +
                                        first_config.socket_path.string() +
                                        " status) or start a second one on a socket of its own (--socket PATH, or "
                                        "--state-root DIR alone)");

    // The first is unharmed.
    auto answer = first.client().send(request("health.get"));
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
}

TEST(ControlPlaneService, SocketPathChecks) {
    TempDir dir;
    // A socket file nobody listens on is replaced.
    auto stale = ControlPlaneConfig::isolated(dir.path() / "stale");
    fs::create_directories(stale.socket_path.parent_path());
    fs::permissions(stale.socket_path.parent_path(), fs::perms::owner_all);
    ::close(test_support::listen_unix(stale.socket_path));
    {
        RunningService running(stale);
        EXPECT_TRUE(running.client().send(request("health.get")).has_value());
    }
    EXPECT_FALSE(fs::exists(stale.socket_path)) << "removed at shutdown";

    // Another user's socket at the name, though no one listens on it either,
    // is theirs: refused, and left as it is.
    if (const auto other = test_support::throwaway_user()) {
        auto theirs = ControlPlaneConfig::isolated(dir.path() / "theirs");
        theirs.socket_path = dir.path() / "their socket" / "cp.sock";
        fs::create_directories(theirs.socket_path.parent_path());
        fs::permissions(theirs.socket_path.parent_path(), fs::perms::owner_all);
        ::close(test_support::listen_unix(theirs.socket_path));
        ASSERT_TRUE(test_support::give_to(theirs.socket_path, *other));
        auto refused = ControlPlaneService::start(theirs);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().detail,
                  "control-plane socket path holds another user's socket: " + theirs.socket_path.string() +
                      ": it belongs to uid " + std::to_string(*other) + ", which has no account here, not to you "
                      "(user 0), so it was left as it is; move it away, or name another socket with --socket ABSOLUTE_PATH");
        struct stat st {};
        ASSERT_EQ(::lstat(theirs.socket_path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_uid, *other);
    } else {
        test_support::row_needs_root("another user's idle socket at the socket's name");
    }

    // A regular file is never removed; an open directory is refused.
    auto occupied = ControlPlaneConfig::isolated(dir.path() / "occupied");
    fs::create_directories(occupied.socket_path.parent_path());
    fs::permissions(occupied.socket_path.parent_path(), fs::perms::owner_all);
    { std::ofstream(occupied.socket_path) << "x"; }
    auto r = ControlPlaneService::start(occupied);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::Security);
    EXPECT_TRUE(fs::is_regular_file(occupied.socket_path));

    auto open_dir = ControlPlaneConfig::isolated(dir.path() / "open-dir");
    fs::create_directories(dir.path() / "shared");
    fs::permissions(dir.path() / "shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    open_dir.socket_path = dir.path() / "shared" / "control-plane.sock";
    r = ControlPlaneService::start(open_dir);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::Security);
    const std::string shared = (dir.path() / "shared").string();
    EXPECT_EQ(r.error().detail, "control-plane socket directory is not private: " + shared +
                                    ": it has mode 0744: everyone may list what it holds, though not enter it or "
                                    "write in it, and the socket's folder must be closed to group and others; the "
                                    "service closes a folder of yours only where it holds nothing but the store's "
                                    "files (as a state root of that mode is closed), and this one may hold what "
                                    "others are meant to reach: if nothing in it is for them, chmod 700 " +
                                    pc::shell_word(shared) +
                                    ", or name a socket elsewhere with --socket ABSOLUTE_PATH");
    // Refused before the store was made.
    EXPECT_FALSE(fs::exists(dir.path() / "open-dir"));

    auto relative = ControlPlaneConfig::isolated(dir.path() / "relative");
    relative.socket_path = "run/control-plane.sock";
    r = ControlPlaneService::start(relative);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::InvalidRequest);
}

TEST(ControlPlaneService, StoppingReleasesTheStoreAndTheSocket) {
    TempDir dir;
    auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    {
        RunningService running(config);
        running.stop();
        EXPECT_FALSE(fs::exists(config.socket_path));
    }
    RunningService again(config);
    EXPECT_TRUE(again.client().send(request("health.get")).has_value());
}

TEST(ControlPlaneService, ConcurrentClientsEachGetTheirOwnAnswer) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    constexpr int kThreads = 32;
    constexpr int kEach = 8;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto client = running.client();
            for (int i = 0; i < kEach; ++i) {
                std::string id = "c-" + std::to_string(t) + "-" + std::to_string(i);
                auto answer = client.send(request("health.get", json::Object{}, id));
                if (answer && answer->request_id == id && answer->status == "OK") ++answered;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(answered.load(), kThreads * kEach);
}

#ifdef VANDR_CONTROL_PLANE_PROGRAM
TEST(ControlPlaneProgram, ServesUntilSigtermThenRemovesItsSocket) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    const fs::path sock = root / "run" / "control-plane.sock";
    test_support::ControlPlaneProgram service({.state_root = root, .inherit_environment = true});
    EXPECT_TRUE(service.start([&] { return ControlPlaneClient(sock, 5s).send(request("health.get")).has_value(); }));
    // A second program on the same store refuses to start.
    EXPECT_EQ(test_support::run_program(VANDR_CONTROL_PLANE_PROGRAM,
                                        {"--state-root", root.string(), "--socket", (dir.path() / "second.sock").string()})
                  .exit_code,
              1);

    EXPECT_EQ(service.stop(), 0);
    EXPECT_FALSE(fs::exists(sock));

    // Bad options: usage, exit code 2.
    EXPECT_EQ(test_support::run_program(VANDR_CONTROL_PLANE_PROGRAM, {"--state-root", "relative"}).exit_code, 2);
}

// A second program beside a running one (the same command started again, or
// one on the same store or the same socket) stops before it serves, says why
// and the way on, and leaves the first one's store as it was; the helper does
// not take the first one's answers on the shared socket for the second's.
// The way on names the socket the first one listens on, here one outside its
// state root in a folder whose name holds a space, a quote and a dollar,
// whatever socket the second was given; run as written by a shell, it
// reaches the first one.
TEST(ControlPlaneProgram, ASecondBesideARunningOneStopsSayingTheWayOn) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    const fs::path serving = dir.path() / "run's $HOME dir" / "first.sock";
    test_support::ControlPlaneProgram first({.state_root = root, .socket = serving, .inherit_environment = true});
    ASSERT_TRUE(first.start());
    const auto work = test_support::run_program(
        VANDRCTL_PATH, {"--socket", first.socket().string(), "work", "run", "CREATE_AUDIT_ARTIFACT", "first", "k-1"});
    ASSERT_EQ(work.exit_code, 0) << work.err;
    const fs::path ledger = root / "ledger" / "events.jsonl";
    const auto ledger_text = [&] {
        std::ifstream in(ledger, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string before = ledger_text();
    const std::string lock = (fs::canonical(root) / ".canonical-writer.lock").string();
    const std::string busy_store =
        "VANDR_CONTROL_PLANE_START_FAILED: runtime failure: CANONICAL_WRITER_BUSY at " + lock +
        ": another vandr-control-plane already serves this state root (process " + std::to_string(first.pid()) +
        ", on the socket " + serving.string() + "); use that one (vandrctl --socket " + pc::shell_word(serving.native()) +
        " status) or start a second one on a state root of its own (--state-root DIR)\n";
    const std::string busy_socket =
        "VANDR_CONTROL_PLANE_START_FAILED: runtime failure: CONTROL_PLANE_ALREADY_RUNNING at " + serving.string() +
        ": another vandr-control-plane already serves this socket; use that one (vandrctl --socket " +
        pc::shell_word(serving.native()) + " status) or start a second one on a socket of its own (--socket PATH, or --state-root DIR alone)\n";
    struct Case {
        std::string name;
        fs::path state_root, socket;
        std::string err;
    };
    const Case cases[] = {
        {"the same command again", root, serving, busy_store},
        {"the same store on its own socket", root, {}, busy_store},
        {"the same store on another socket", root, dir.path() / "second.sock", busy_store},
        {"a store of its own on the same socket", dir.path() / "other", serving, busy_socket},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path log = dir.path() / ("second-" + std::to_string(i) + ".log");
        test_support::ControlPlaneProgram second(
            {.state_root = c.state_root, .socket = c.socket, .inherit_environment = true, .log = log});
        EXPECT_FALSE(second.start()) << "a second program was taken for started";
        EXPECT_EQ(second.exit_status(), 1);
        EXPECT_EQ(test_support::output_of(log), c.err);
        EXPECT_EQ(ledger_text(), before);
        EXPECT_TRUE(test_support::ControlPlaneProgram::accepts_connections(first.socket()));
        // The way on as the person pastes it, vandrctl on their PATH.
        const std::string said = test_support::output_of(log);
        const auto from = said.find("(vandrctl --socket ");
        ASSERT_NE(from, std::string::npos) << said;
        const std::string command = said.substr(from + 1, said.find(" status)", from) + 7 - from - 1);
        auto environment = test_support::current_environment();
        std::erase_if(environment, [](const std::string& e) { return e.starts_with("PATH="); });
        environment.push_back("PATH=" + fs::path(VANDRCTL_PATH).parent_path().string() + ":/usr/bin:/bin");
        const auto used = test_support::run_program("/bin/sh", {"-c", command}, {}, environment);
        // Answered by the first one (1 says only that a component of it is not ready).
        EXPECT_TRUE(used.exit_code == 0 || used.exit_code == 1) << command << ": " << used.err;
        EXPECT_NE(used.out.find("Total Work"), std::string::npos) << command << ": " << used.out << used.err;
    }
    EXPECT_EQ(first.stop(), 0);
}

// Where the system shows no /proc, a second service on a store another one
// holds cannot tell what holds it: it says that the system shows no /proc
// and how to mount it, never that the holder is another user's or outside
// this system's process list, and leaves the store as it was.
TEST(ControlPlaneProgram, ASecondStartWithoutProcSaysWhyItCannotNameTheHolder) {
    const auto under = test_support::without_proc({});
    if (!under) GTEST_SKIP() << test_support::why_not_without_proc();
    TempDir dir;
    const fs::path root = dir.path() / "root";
    test_support::ControlPlaneProgram first(
        {.state_root = root, .socket = dir.path() / "first.sock", .inherit_environment = true});
    ASSERT_TRUE(first.start());
    const fs::path log = dir.path() / "second.log";
    test_support::ControlPlaneProgram second({.state_root = root,
                                              .socket = dir.path() / "second.sock",
                                              .inherit_environment = true,
                                              .log = log,
                                              .under = *under});
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.exit_status(), 1);
    const std::string lock = (fs::canonical(root) / ".canonical-writer.lock").string();
    EXPECT_EQ(test_support::output_of(log),
              "VANDR_CONTROL_PLANE_START_FAILED: runtime failure: CANONICAL_WRITER_BUSY at " + lock +
                  ": another process holds this state root, and what it runs and the socket it may serve cannot be "
                  "known from here, as this system shows no /proc (no proc file system is mounted there, as in a "
                  "chroot or a container without one); mount it (mount -t proc proc /proc) and try again; if it is a "
                  "vandr-control-plane, use that one on its own socket (vandrctl --socket PATH status), or wait until "
                  "it ends, or start a second one on a state root of its own (--state-root DIR)\n");
    EXPECT_FALSE(fs::exists(dir.path() / "second.sock"));
    EXPECT_TRUE(test_support::ControlPlaneProgram::accepts_connections(first.socket()));
    EXPECT_EQ(first.stop(), 0);
}

// That line's way on, run as written by a shell where /proc is not mounted
// (root's alone: only root mounts it): the second start then names the one
// that holds the store and the socket to use it on.
TEST(ControlPlaneProgram, TheWayOnWhereTheSystemShowsNoProcRunsAsWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may mount /proc";
    if (!test_support::without_proc({})) GTEST_SKIP() << test_support::why_not_without_proc();
    TempDir dir;
    const fs::path root = dir.path() / "root";
    test_support::ControlPlaneProgram first(
        {.state_root = root, .socket = dir.path() / "first.sock", .inherit_environment = true});
    ASSERT_TRUE(first.start());
    // In a mount namespace of its own, /proc covered: the start is refused, the
    // mount it names is run as the line gives it, and the start goes again.
    const fs::path refused = dir.path() / "refused.log", log = dir.path() / "second.log";
    const std::string script =
        "mount -t tmpfs none /proc || exit 125; \"$@\" 2>" + pc::shell_word(refused.native()) +
        "; line=$(sed -n 's/.*; mount it (\\(.*\\)) and try again.*/\\1/p' " + pc::shell_word(refused.native()) +
        "); [ -n \"$line\" ] || exit 124; /bin/sh -c \"$line\" || exit 123; exec \"$@\"";
    test_support::ControlPlaneProgram second({.state_root = root,
                                              .socket = dir.path() / "second.sock",
                                              .inherit_environment = true,
                                              .log = log,
                                              .under = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh"}});
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.exit_status(), 1) << test_support::output_of(refused);
    EXPECT_NE(test_support::output_of(refused).find("; mount it (mount -t proc proc /proc) and try again"), std::string::npos)
        << test_support::output_of(refused);
    EXPECT_NE(test_support::output_of(log).find(": another vandr-control-plane already serves this state root (process " +
                                                std::to_string(first.pid()) + ", on the socket " +
                                                (dir.path() / "first.sock").string()),
              std::string::npos)
        << test_support::output_of(log);
    EXPECT_EQ(first.stop(), 0);
}

// A state root another program holds (flock(1) on the folder or on its lock
// file alone, as a tool holding the store would, or a program that listens
// on a socket besides): the service names the process and the program it
// runs, calls it a vandr-control-plane only where it runs this very program,
// and names no socket of its own. A socket bound through a folder the holder
// holds open, as an earlier service bound its own, is named by the path that
// leads to it now, and so is one bound by its name alone inside a folder the
// holder holds, as the service binds its own; one that no path leads to any
// more (its file or its folder removed) is never given as a socket to use.
TEST(ControlPlaneProgram, AStoreHeldByAnotherProgramNamesWhatHoldsIt) {
    TempDir dir;
    const std::string elsewhere = " or start a second one on a state root of its own (--state-root DIR)\n";
    const std::string flock = fs::canonical("/usr/bin/flock").string();
    const std::string python = fs::canonical("/usr/bin/python3").string();
    const fs::path listening = dir.path() / "its own.sock";
    const std::string holding_and_listening =
        "import fcntl, os, socket, sys, time\n"
        "fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)\n"
        "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[2]); s.listen()\n"
        "open(sys.argv[3], 'w').write('held')\n"
        "time.sleep(600)\n";
    const std::string holding_by_name_in_a_folder =
        "import fcntl, os, socket, sys, time\n"
        "fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)\n"
        "os.dup2(os.open(sys.argv[2], os.O_RDONLY | os.O_DIRECTORY), 50)\n"
        "os.fchdir(50); s = socket.socket(socket.AF_UNIX); s.bind('cp.sock'); os.chdir('/'); s.listen()\n"
        "open(sys.argv[3], 'w').write('held')\n"
        "time.sleep(600)\n";
    const std::string holding_through_a_folder =
        "import fcntl, os, socket, sys, time\n"
        "fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)\n"
        "os.dup2(os.open(sys.argv[2], os.O_RDONLY | os.O_DIRECTORY), 50)\n"
        "s = socket.socket(socket.AF_UNIX); s.bind('/proc/self/fd/50/./cp.sock'); s.listen()\n"
        "open(sys.argv[3], 'w').write('held')\n"
        "time.sleep(600)\n";
    struct Case {
        std::string name;
        std::string held;  // under the state root: "" for the folder itself
        std::vector<std::string> holder;
        // After the holder holds: FOLDER is the folder it may bind in.
        std::function<void(const fs::path& folder)> then;
        std::string said;  // after the lock's path; PID for the holder's process id, FOLDER as above
    };
    const std::string serves_none = "; the socket it serves cannot be known, as it listens on none; wait until it ends,";
    // The socket in a command as a shell reads it: {AT} stands for shell_word(AT), once FOLDER is named.
    const auto through = [&](std::string at) {
        return ": another program (process PID, " + python + ") holds this state root, listening on the socket " + at +
               "; if it is a vandr-control-plane, use that one (vandrctl --socket {" + at + "} status), or wait until it ends,";
    };
    const std::string nowhere =
        ": another program (process PID, " + python + ") holds this state root, listening on a socket no path leads to "
        "now (bound as /proc/self/fd/50/./cp.sock; its file, or the folder it was bound in, was moved or removed "
        "since), so no client can reach it; wait until it ends,";
    const auto left = [](const fs::path&) {};
    const std::vector<std::string> holder_through_a_folder = {python, "-c", holding_through_a_folder, "HELD", "FOLDER", "READY"};
    const std::vector<std::string> holder_by_name = {python,   "-c",     holding_by_name_in_a_folder,
                                                     "HELD",   "FOLDER", "READY"};
    const Case cases[] = {
        {"flock on the folder", "", {flock, "--exclusive", "HELD", "/bin/sh", "-c", "echo held > \"$0\"; exec /bin/sleep 600", "READY"},
         left, ": another program (process PID, " + flock + ") holds this state root" + serves_none},
        {"flock on the lock file alone", ".canonical-writer.lock",
         {flock, "--exclusive", "HELD", "/bin/sh", "-c", "echo held > \"$0\"; exec /bin/sleep 600", "READY"},
         left, ": another program (process PID, " + flock + ") holds this state root" + serves_none},
        {"a program that listens", "", {python, "-c", holding_and_listening, "HELD", listening.string(), "READY"},
         left, through(listening.string())},
        {"a program that listens through a folder it holds", "", holder_through_a_folder, left, through("FOLDER/cp.sock")},
        {"that folder moved since", "", holder_through_a_folder,
         [](const fs::path& folder) { fs::rename(folder, folder.string() + " moved"); }, through("FOLDER moved/cp.sock")},
        {"its socket's file removed since", "", holder_through_a_folder,
         [](const fs::path& folder) { fs::remove(folder / "cp.sock"); }, nowhere},
        {"that folder removed since", "", holder_through_a_folder, [](const fs::path& folder) { fs::remove_all(folder); },
         nowhere},
        {"a program that listens by a name inside a folder it holds, as the service does", "", holder_by_name, left,
         through("FOLDER/cp.sock")},
        {"that folder moved since", "", holder_by_name,
         [](const fs::path& folder) { fs::rename(folder, folder.string() + " moved"); },
         through("FOLDER moved/cp.sock")},
        {"its socket's file removed since", "", holder_by_name,
         [](const fs::path& folder) { fs::remove(folder / "cp.sock"); },
         ": another program (process PID, " + python + ") holds this state root, listening on a socket no path leads "
         "to now (bound as cp.sock; its file, or the folder it was bound in, was moved or removed since), so no "
         "client can reach it; wait until it ends,"},
        {"a program that listens, its socket's file removed since", "",
         {python, "-c", holding_and_listening, "HELD", "FOLDER/cp.sock", "READY"},
         [](const fs::path& folder) { fs::remove(folder / "cp.sock"); },
         ": another program (process PID, " + python + ") holds this state root, listening on a socket no path leads "
         "to now (bound as FOLDER/cp.sock; its file, or the folder it was bound in, was moved or removed since), so no "
         "client can reach it; wait until it ends,"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path root = dir.path() / ("root " + std::to_string(i));
        ASSERT_TRUE(fs::create_directory(root));
        fs::permissions(root, fs::perms::owner_all);
        if (!c.held.empty()) {
            // The store's own lock file, as a service made it: 0600, empty.
            const int fd = ::open((root / c.held).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ::fchmod(fd, 0600);
            ::close(fd);
        }
        const fs::path ready = dir.path() / ("ready-" + std::to_string(i));
        const fs::path folder = dir.path() / ("sockets " + std::to_string(i));
        ASSERT_TRUE(fs::create_directory(folder));
        fs::permissions(folder, fs::perms::owner_all);
        std::vector<std::string> argv = c.holder;
        const auto named = [&](std::string word) {
            for (std::size_t at; (at = word.find("FOLDER")) != std::string::npos;) word.replace(at, 6, folder.string());
            return word;
        };
        for (auto& word : argv) {
            if (word == "HELD") word = (root / c.held).string();
            if (word == "READY") word = ready.string();
            word = named(word);
        }
        pid_t holder = test_support::spawn(argv);
        ASSERT_GT(holder, 0);
        ASSERT_TRUE(test_support::wait_for_output(ready, "held"));
        c.then(folder);
        const fs::path log = dir.path() / ("second-" + std::to_string(i) + ".log");
        test_support::ControlPlaneProgram second({.state_root = root, .inherit_environment = true, .log = log});
        EXPECT_FALSE(second.start());
        EXPECT_EQ(second.exit_status(), 1);
        std::string said = named(c.said);
        said.replace(said.find("PID"), 3, std::to_string(holder));
        if (const auto open = said.find('{'); open != std::string::npos) {
            const auto close = said.find('}', open);
            said.replace(open, close - open + 1, pc::shell_word(said.substr(open + 1, close - open - 1)));
        }
        EXPECT_EQ(test_support::output_of(log),
                  "VANDR_CONTROL_PLANE_START_FAILED: runtime failure: CANONICAL_WRITER_BUSY at " +
                      (fs::canonical(root) / ".canonical-writer.lock").string() + said + elsewhere);
        test_support::stop(holder);
    }
}

// Its messages that could not be written (standard error full or closed)
// end its run in failure once it stops; a closed standard error lends its
// number to none of its files, so no message lands in its store.
TEST(ControlPlaneProgram, MessagesThatCannotBeWrittenEndInFailure) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "full");
        TempDir dir;
        const fs::path root = dir.path() / "root";
        const fs::path sock = root / "run" / "control-plane.sock";
        test_support::ControlPlaneProgram service({.state_root = root,
                                                   .inherit_environment = true,
                                                   .stderr_file = closed ? fs::path() : fs::path("/dev/full"),
                                                   .close_stderr = closed});
        ASSERT_TRUE(service.start([&] { return ControlPlaneClient(sock, 5s).send(request("health.get")).has_value(); }));
        EXPECT_EQ(service.stop(), 1);
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(bytes.find("VANDR_CONTROL_PLANE_"), std::string::npos) << e.path();
        }
        // The store it left opens again, for a service that can speak.
        test_support::ControlPlaneProgram again({.state_root = root, .inherit_environment = true});
        EXPECT_TRUE(again.start([&] { return ControlPlaneClient(sock, 5s).send(request("health.get")).has_value(); }));
        EXPECT_EQ(again.stop(), 0);
    }
}

// A socket path too long for a Unix socket address: the service does not
// start and says how long it is, the limit and the way on (--socket, the
// state root kept); a client says the same, not "nothing answers", which
// would send the person to start a service that cannot start there. The
// way on then works.
TEST(ControlPlaneProgram, ASocketPathTooLongForAnAddressSaysTheLimitAndTheWayOn) {
    TempDir dir;
    const fs::path deep = dir.path() / "state roots are kept under a folder whose name is long enough to matter here";
    const fs::path long_socket = deep / "run" / "control-plane.sock";
    ASSERT_GT(long_socket.native().size(), headless::ipc::MAX_SOCKET_PATH_BYTES);
    const std::string length = std::to_string(long_socket.native().size());
    const std::string service_refusal =
        "VANDR_CONTROL_PLANE_START_FAILED: invalid request: control-plane socket path too long: " + long_socket.string() +
        " (" + length + " bytes, longer than the 107 a Unix socket address holds); name a shorter one with --socket " +
        "(the state root may stay where it is)\n";
    struct Case {
        std::string name;
        fs::path program;
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const Case cases[] = {
        {"the service on its state root's socket", VANDR_CONTROL_PLANE_PROGRAM, {"--state-root", deep.string()}, 1,
         service_refusal},
        {"the service on --socket", VANDR_CONTROL_PLANE_PROGRAM,
         {"--state-root", (dir.path() / "root").string(), "--socket", long_socket.string()}, 1, service_refusal},
        {"vandrctl", VANDRCTL_PATH, {"--socket", long_socket.string(), "health"}, 3,
         "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: runtime failure: CONTROL_PLANE_UNAVAILABLE at " +
             long_socket.string() + ": the path is " + length +
             " bytes, longer than the 107 a Unix socket address holds; start vandr-control-plane with --socket on a "
             "shorter path and name that socket instead\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = test_support::run_program(c.program, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(deep)) << "nothing is made before the refusal";
    }
    const fs::path short_socket = dir.path() / "cp.sock";
    test_support::ControlPlaneProgram service({.state_root = deep, .socket = short_socket, .inherit_environment = true});
    ASSERT_TRUE(service.start());
    auto health = test_support::run_program(VANDRCTL_PATH, {"--socket", short_socket.string(), "health", "--quiet"});
    EXPECT_EQ(health.exit_code, 0) << health.err;
    EXPECT_EQ(service.stop(), 0);
}

// A state root, or a folder of its store, where something else stands: the
// refusal says what stands there and that a folder must, and the way on.
TEST(ControlPlaneProgram, AStateRootThatIsNoFolderSaysWhatStandsThere) {
    TempDir dir;
    const fs::path file = dir.path() / "notes.txt";
    std::ofstream(file) << "a file\n";
    const fs::path root = dir.path() / "root";
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    std::ofstream(root / "ledger") << "";
    const std::string refused = "VANDR_CONTROL_PLANE_START_FAILED: ";
    struct Case {
        std::string name;
        fs::path state_root;
        std::string err;
    };
    const Case cases[] = {
        {"a regular file as the state root", file,
         refused + "security failure: PRIVATE_DIRECTORY_UNSAFE at " + file.string() +
             ": it is a regular file where the store keeps a folder of its own; move it away, or name another state "
             "root\n"},
        {"a state root below a regular file", file / "state",
         refused + "I/O failure: the state root " + (file / "state").string() +
             " could not be resolved: Not a directory (os error 20): a part of it is a file where a folder must be; "
             "name a state root whose every part is a folder\n"},
        {"a regular file where the ledger folder goes", root,
         refused + "security failure: PRIVATE_DIRECTORY_UNSAFE at " + (root / "ledger").string() +
             ": it is a regular file where the store keeps a folder of its own; move it away, or name another state "
             "root\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = test_support::run_program(VANDR_CONTROL_PLANE_PROGRAM, {"--state-root", c.state_root.string(), "--socket",
                                                                         (dir.path() / "s.sock").string()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a file\n");
}

// A report index that is a link is refused, and the refusal names it.
TEST(ControlPlaneProgram, AReportIndexThatIsALinkStopsTheStartNamingIt) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "reports");
    fs::permissions(root, fs::perms::owner_all);
    fs::permissions(root / "reports", fs::perms::owner_all);
    {
        std::ofstream(dir.path() / "elsewhere.json") << "{}";
    }
    fs::create_symlink(dir.path() / "elsewhere.json", root / "reports" / "index.json");
    auto r = test_support::run_program(VANDR_CONTROL_PLANE_PROGRAM, {"--state-root", root.string(), "--socket",
                                                                     (dir.path() / "s.sock").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("REPORT_FILE_TYPE_INVALID at " + (root / "reports" / "index.json").string()),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_symlink(root / "reports" / "index.json"));
}
#endif

TEST(ControlPlaneService, OpensLocalSessionsForTheClientsLocalContext) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    RunningService running(ControlPlaneConfig::isolated(root));

    auto invocation = running.client().local_context("VANDR_GUI", "VALIDATE_CHANGE", "idem-1");
    ASSERT_TRUE(invocation.has_value()) << invocation.error().to_string();
    EXPECT_EQ(invocation->origin, "VANDR_GUI");
    EXPECT_EQ(invocation->operation_id, "VALIDATE_CHANGE");
    EXPECT_EQ(invocation->principal, "local-user:" + std::to_string(::geteuid()));
    EXPECT_FALSE(invocation->delegate.has_value());
    // The session is held, not recorded: opening one to read appends nothing.
    EXPECT_EQ(invocation->expected_revision, 0u);
    EXPECT_EQ(invocation->authority_ref, "vandr-control-plane:local-session:" + invocation->session);

    running.service().control_plane().read_store([&](const headless::storage::CanonicalStore& store) {
        EXPECT_EQ(store.snapshot().local_sessions.count(invocation->session), 0u);
        auto held = running.service().control_plane().held_sessions().unrecorded(invocation->session);
        ASSERT_NE(held, nullptr);
        const auto& session = *held;
        EXPECT_EQ(session.schema_version, "vandr.local-operation-session.v1");
        EXPECT_EQ(session.allowed_operations, std::vector<std::string>{"VALIDATE_CHANGE"});
        EXPECT_EQ(session.peer_process_id, static_cast<std::uint32_t>(::getpid()));
        EXPECT_FALSE(session.revoked);
        EXPECT_GT(session.expires_at, headless::util::epoch_seconds() + 290);
        EXPECT_LE(session.expires_at, headless::util::epoch_seconds() + 300);
    });

    // Payloads the service refuses, and nothing recorded for them.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"no origin", R"({"allowed_operations":["X"],"delegation_mode":"NONE","lifetime_seconds":300})"},
        {"empty operations", R"({"origin":"O","allowed_operations":[],"delegation_mode":"NONE","lifetime_seconds":300})"},
        {"operation not text", R"({"origin":"O","allowed_operations":[1],"delegation_mode":"NONE","lifetime_seconds":300})"},
        {"delegation", R"({"origin":"O","allowed_operations":["X"],"delegation_mode":"AGENT","lifetime_seconds":300})"},
        {"lifetime zero", R"({"origin":"O","allowed_operations":["X"],"delegation_mode":"NONE","lifetime_seconds":0})"},
        {"lifetime too long", R"({"origin":"O","allowed_operations":["X"],"delegation_mode":"NONE","lifetime_seconds":301})"},
        {"lifetime negative", R"({"origin":"O","allowed_operations":["X"],"delegation_mode":"NONE","lifetime_seconds":-1})"},
        {"not an object", R"("open")"},
    };
    for (const auto& [name, payload] : refused) {
        SCOPED_TRACE(name);
        auto r = running.client().local_request("local.session.open", *json::parse(payload));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::Protocol);
        EXPECT_EQ(r.error().detail.rfind("VANDR_IPC_MALFORMED_REQUEST: local.session.open ", 0), 0u)
            << r.error().detail;
    }
    // Origins and operations outside the local invocation policy are refused
    // as authority questions, not as malformed payloads.
    const std::vector<std::pair<std::string, std::string>> unregistered = {
        {R"({"origin":"ELSEWHERE","allowed_operations":["VALIDATE_CHANGE"],"delegation_mode":"NONE","lifetime_seconds":300})",
         "VANDR_IPC_SECURITY_REJECTED: LOCAL_ORIGIN_NOT_REGISTERED: ELSEWHERE is no registered origin; the registered "
         "ones are VANDR_GUI, VANDR_GUI_REMOTE, VANDR_BUILDER_REMOTE, LOCAL_AGENT, AUTOMATION and SCRIPT"},
        {R"({"origin":"SCRIPT","allowed_operations":["DELETE_EVERYTHING"],"delegation_mode":"NONE","lifetime_seconds":300})",
         "VANDR_OPERATOR_AUTHORIZATION_DENIED: LOCAL_OPERATION_NOT_REGISTERED: DELETE_EVERYTHING is no registered "
         "operation; the registered ones are CREATE_AUDIT_ARTIFACT, VEDE_SNAPSHOT_STRUCTURE, VEDE_SNAPSHOT_MAP, "
         "VEDE_SNAPSHOT_RECONCILE, VEDE_SNAPSHOT_COMPARE, INTEGRATION_DISCOVER, INTEGRATION_NORMALIZE, "
         "INTEGRATION_VALIDATE, INTEGRATION_PREPARE and VALIDATE_CHANGE"},
    };
    for (const auto& [payload, detail] : unregistered) {
        auto r = running.client().local_request("local.session.open", *json::parse(payload));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::Security);
        EXPECT_EQ(r.error().detail, detail);
    }
    running.service().control_plane().read_store([&](const headless::storage::CanonicalStore& store) {
        EXPECT_EQ(store.snapshot().projection_cursor, 0u);
    });
}

// Many clients at once against one service: each answered once, with its own
// id; each prepare records its session, and the store replays to what the
// service holds.
TEST(ControlPlaneServiceLoad, ConcurrentPreparesRecordEverySession) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    constexpr int kClients = 64;
    constexpr int kEach = 2;
    std::vector<std::string> sessions(kClients * kEach);
    {
        RunningService running(ControlPlaneConfig::isolated(root));
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kClients; ++t) {
            threads.emplace_back([&, t] {
                // Each waits its turn behind the others' durable writes, as
                // long as a slow disk makes them.
                auto client = running.client(5min);
                for (int i = 0; i < kEach; ++i) {
                    auto r = client.prepare_local_operation(
                        "SCRIPT", "CREATE_AUDIT_ARTIFACT", "load",
                        {headless::domain::RequestedCapability::InspectRuntime},
                        "k-" + std::to_string(t) + "-" + std::to_string(i));
                    if (r) sessions[static_cast<std::size_t>(t * kEach + i)] = r->second.session;
                    else ++failures;
                    auto h = client.send(request("health.get", json::Object{}, "h-" + std::to_string(t)));
                    if (!h || h->request_id != "h-" + std::to_string(t) || h->status != "OK") ++failures;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(failures.load(), 0);
    }
    // Reopened from disk: ledger, snapshot file and replay agree.
    auto store = headless::storage::CanonicalStore::open(root, "verify");
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    EXPECT_EQ(store->snapshot().local_sessions.size(), static_cast<std::size_t>(kClients * kEach));
    for (const auto& id : sessions) EXPECT_EQ(store->snapshot().local_sessions.count(id), 1u) << id;
}

TEST(ControlPlaneService, StopFinishesTheExchangeInHand) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    const fs::path sock = running.service().socket_path();
    auto line = headless::ipc::write_control_plane_request(request("health.get", json::Object{}, "in-hand"));
    ASSERT_TRUE(line.has_value());

    int fd = test_support::connect_unix(sock);
    ASSERT_GE(fd, 0);
    // Half the request now, so that the exchange is in hand when the stop comes.
    const std::size_t half = line->size() / 2;
    ASSERT_EQ(::send(fd, line->data(), half, MSG_NOSIGNAL), static_cast<ssize_t>(half));
    // Connections are taken in the order they came: once a later one is
    // answered, this one is the service's (a stop before that rightly refuses it).
    auto later = running.client(60s).send(request("health.get", json::Object{}, "later"));
    ASSERT_TRUE(later.has_value()) << later.error().to_string();
    std::jthread stopper([&] { running.stop(); });
    // The stop has begun once the socket is gone.
    ASSERT_TRUE(test_support::eventually([&] { return !fs::exists(sock); }));
    std::string rest = line->substr(half) + "\n";
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    for (ssize_t n; sent > 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    stopper.join();
    ASSERT_EQ(sent, static_cast<ssize_t>(rest.size()));
    auto answer = read_answer(out);
    EXPECT_EQ(answer.request_id, "in-hand");
    EXPECT_EQ(answer.status, "OK");
    EXPECT_FALSE(fs::exists(sock));
    EXPECT_EQ(test_support::connect_unix(sock), -1);
}

// Connections that say nothing wait for their line outside the one worker;
// past the cap a connection gets one answer saying the service is busy and is
// closed, and once some go the service takes connections again.
TEST(ControlPlaneService, IdleClientsHoldNoWorkerAndTheCapClosesTheRest) {
    TempDir dir;
    ServiceLimits limits;
    limits.workers = 1;
    limits.readers = 1;
    limits.max_connections = 6;
    // No deadline runs out while the test looks.
    limits.io_timeout = 30min;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"), limits);
    const fs::path sock = running.service().socket_path();

    std::vector<int> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(test_support::connect_unix(sock));
        ASSERT_GE(idle.back(), 0);
    }
    // Read to its end: once it is closed the service no longer counts it.
    auto line = headless::ipc::write_control_plane_request(request("health.get"));
    ASSERT_TRUE(line.has_value());
    const std::string answered = raw_exchange(sock, *line + "\n");
    EXPECT_EQ(read_answer(answered).status, "OK") << answered;

    // Two more: with the five they are one over the cap, and that one (which,
    // depends on the order the service's threads took them in) hears that the
    // service is busy (nothing of it read, so no id) and is closed.
    for (int i = 0; i < 2; ++i) {
        idle.push_back(test_support::connect_unix(sock));
        ASSERT_GE(idle.back(), 0);
    }
    ASSERT_TRUE(test_support::eventually([&] {
        return std::count_if(idle.begin(), idle.end(), test_support::connection_answered) == 1;
    })) << "the connection over the cap got no answer";
    const auto over_at = std::find_if(idle.begin(), idle.end(), test_support::connection_answered);
    const int over = *over_at;
    idle.erase(over_at);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::recv(over, buf, sizeof buf, 0)) > 0;) said.append(buf, std::size_t(n));
    ASSERT_FALSE(said.empty()) << "the connection over the cap was closed unanswered";
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    auto busy = read_answer(said.substr(0, said.size() - 1));
    EXPECT_EQ(busy.status, "ERROR");
    EXPECT_EQ(busy.request_id, "");
    ASSERT_TRUE(busy.error);
    EXPECT_EQ(busy.error->code, "VANDR_CONTROL_PLANE_BUSY");
    EXPECT_TRUE(busy.error->retryable);
    ::close(over);
    // The client reports it as the service being busy, whatever id it sent.
    auto refused = running.client(60s).send(request("health.get"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ControlPlaneErrorKind::Runtime);
    EXPECT_EQ(refused.error().detail,
              "CONTROL_PLANE_BUSY: the service has 6 connections open, as many as it takes at once; try again when "
              "one has ended");

    // Two go; the service notices and answers again.
    ::close(idle.back());
    idle.pop_back();
    ::close(idle.back());
    idle.pop_back();
    EXPECT_TRUE(test_support::eventually([&] {
        auto r = running.client(60s).send(request("health.get"));
        return r.has_value() && r->status == "OK";
    }));
    for (int fd : idle) ::close(fd);
}

// A stop waits for an exchange under way only for the drain time: one that
// would outlast it (here the rest of a request over the limit, never sent)
// is cut, and the stop does not wait for the connection's time-out.
TEST(ControlPlaneService, AStopCutsWhatTheDrainTimeDidNotFinish) {
    TempDir dir;
    ServiceLimits limits;
    limits.io_timeout = 30min;
    limits.drain_timeout = 500ms;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"), limits);
    int fd = test_support::connect_unix(running.service().socket_path());
    ASSERT_GE(fd, 0);
    const std::string big(kMax + 1, 'x');
    std::size_t off = 0;
    while (off < big.size()) {
        const ssize_t n = ::send(fd, big.data() + off, big.size() - off, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        off += static_cast<std::size_t>(n);
    }
    // The answer is in: the worker now waits for the rest of the request.
    const auto refused = read_answer(test_support::read_line(fd, 2min));
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->message, "request exceeds maximum size");
    const auto started = std::chrono::steady_clock::now();
    running.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10min);
    ::close(fd);
}

// A command cut off by an exception (memory it could not get) while it held
// the store may have left it half changed: the store then takes no more
// writes, health says why, and a restart reads it from its ledger again.
TEST(ControlPlaneService, ACommandCutOffUnderTheStoreLeavesItRefusingWritesUntilARestart) {
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    const auto run = [](const fs::path& socket, const std::string& key) {
        return test_support::run_program(VANDRCTL_PATH, {"--socket", socket.string(), "--timeout-seconds", "60", "work",
                                                         "run", "CREATE_AUDIT_ARTIFACT", "Run " + key, key});
    };
    {
        RunningService running(config);
        const auto& cp = running.service().control_plane();
        ASSERT_EQ(run(running.socket(), "key-before").exit_code, 0);
        try {
            auto guard = cp.lock_store();
            ASSERT_TRUE(guard.has_value());
            throw std::bad_alloc();
        } catch (const std::bad_alloc&) {
        }
        EXPECT_EQ(cp.commits_under_way(), 0u);
        auto refused = cp.lock_store();
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().detail.starts_with("CANONICAL_STORE_INTERRUPTED at ")) << refused.error().detail;

        auto health = running.client().send(request("health.get"));
        ASSERT_TRUE(health.has_value()) << health.error().to_string();
        EXPECT_EQ(health->payload.get("readiness")->get("status")->as_string(), "NOT_READY");
        EXPECT_EQ(health->payload.get("readiness")->get("reason_code")->as_string(), "CANONICAL_STORE_INTERRUPTED");
        auto after = run(running.socket(), "key-after");
        EXPECT_EQ(after.exit_code, 3);
        EXPECT_NE(after.err.find("CANONICAL_STORE_INTERRUPTED"), std::string::npos) << after.err;
    }
    RunningService again(config);
    auto health = again.client().send(request("health.get"));
    ASSERT_TRUE(health.has_value()) << health.error().to_string();
    EXPECT_EQ(health->payload.get("readiness")->get("status")->as_string(), "READY");
    EXPECT_EQ(run(again.socket(), "key-after").exit_code, 0);
}
