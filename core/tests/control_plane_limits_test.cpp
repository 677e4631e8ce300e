// The real vandr-control-plane when the system refuses it something: too few
// descriptors, too little address space, signals it was not asked about. A
// start either gets ready or says why and leaves nothing; a service short of
// descriptors or memory turns requests away with an answer and goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "control_plane_program.hpp"
#include "headless/ipc/client.hpp"
#include "headless/ipc/protocol.hpp"
#include "json/record.hpp"
#include "store_test_support.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"

#ifdef VANDR_CONTROL_PLANE_PROGRAM

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using headless::ipc::ControlPlaneClient;
using headless::ipc::ControlPlaneRequest;
using test_support::ControlPlaneProgram;
using test_support::ResourceLimit;
using test_support::TempDir;

const std::string kListening = "VANDR_CONTROL_PLANE_LISTENING ";
const std::string kStartFailed = "VANDR_CONTROL_PLANE_START_FAILED: ";

ControlPlaneRequest health_request(std::string id = "health-1", json::Value payload = json::Object{}) {
    return {std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), std::move(id), "health.get", std::move(payload)};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The program on a fresh state root under `limits`, its messages in a log.
struct Started {
    static inline int starts = 0;
    fs::path root, log;
    ControlPlaneProgram program;
    // Each start has a log of its own, also on a root started before.
    Started(const fs::path& dir, const std::string& name, std::vector<ResourceLimit> limits)
        : root(dir / name),
          log(dir / (name + "." + std::to_string(++starts) + ".log")),
          program({.state_root = root, .inherit_environment = true, .log = log, .limits = std::move(limits)}) {}
    std::string messages() const { return store_test::slurp(log); }
    // Ready once it says so; false when it exited first.
    bool start() {
        return program.start([&] { return messages().find(kListening) != std::string::npos; });
    }
};

// A start that did not get ready: it failed with one line saying why, and
// left no socket behind. A start that did: it says so once, answers a
// connection (ready, or busy when it has no descriptor to spare) and stops
// cleanly.
void expect_ready_or_refused(Started& s, const std::string& what) {
    SCOPED_TRACE(what);
    if (!s.start()) {
        EXPECT_EQ(s.program.exit_status(), 1) << s.messages();
        const auto said = lines_of(s.messages());
        ASSERT_EQ(said.size(), 1u) << s.messages();
        EXPECT_TRUE(said[0].starts_with(kStartFailed)) << said[0];
        EXPECT_FALSE(fs::exists(s.program.socket()));
        return;
    }
    auto answer = ControlPlaneClient(s.program.socket(), 60s).send(health_request());
    if (answer) EXPECT_EQ(answer->status, "OK");
    else EXPECT_TRUE(answer.error().detail.starts_with("CONTROL_PLANE_BUSY: ")) << answer.error().to_string();
    EXPECT_EQ(s.program.stop(), 0) << s.messages();
    const auto said = lines_of(s.messages());
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(said.front().starts_with(kListening)) << s.messages();
    EXPECT_EQ(said.back(), "VANDR_CONTROL_PLANE_STOPPED") << s.messages();
    EXPECT_EQ(std::count_if(said.begin(), said.end(), [](const auto& l) { return l.find("FAILED") != std::string::npos; }),
              0)
        << s.messages();
    EXPECT_FALSE(fs::exists(s.program.socket()));
}

// The processor time a process has used, in clock ticks.
std::uint64_t cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return utime + stime;
}

// The processor time `pid` uses over a stretch of two seconds of wall time,
// as a share of that stretch (1.0: one processor busy all along).
double cpu_share_over_a_while(pid_t pid) {
    const auto ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::uint64_t before = cpu_ticks(pid);
    const auto from = std::chrono::steady_clock::now();
    test_support::eventually([&] { return std::chrono::steady_clock::now() - from >= 2s; }, 1min, 100ms);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    return static_cast<double>(cpu_ticks(pid) - before) / ticks_per_second / wall;
}

// The lowest descriptor number the process has free.
int lowest_free_descriptor(pid_t pid) {
    std::vector<int> used;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        used.push_back(std::stoi(e.path().filename().string()));
    std::sort(used.begin(), used.end());
    int free = 0;
    for (int fd : used) {
        if (fd != free) break;
        ++free;
    }
    return free;
}

// How many sockets the process holds: its listening one and, beyond those
// it holds at rest, one per connection it has not closed yet.
int open_sockets(pid_t pid) {
    int sockets = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = fs::read_symlink(e.path(), ec);  // gone meanwhile: closed
        if (!ec && target.string().starts_with("socket:")) ++sockets;
    }
    return sockets;
}

bool set_open_files(pid_t pid, rlim_t soft, rlim_t hard) {
    const rlimit r{soft, hard};
    return ::prlimit(pid, RLIMIT_NOFILE, &r, nullptr) == 0;
}

}  // namespace

// From a limit on open files too low for anything upward: every start is
// either ready or refused with one line, never ready and then failing.
TEST(ControlPlaneLimits, EveryStartUnderFewDescriptorsIsReadyOrSaysWhy) {
    TempDir dir;
    int first_ready = -1;
    for (int limit = 4; limit <= 96 && (first_ready < 0 || limit <= first_ready + 3); ++limit) {
        Started s(dir.path(), "nofile-" + std::to_string(limit),
                  {{RLIMIT_NOFILE, static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)}});
        expect_ready_or_refused(s, "open files " + std::to_string(limit));
        if (first_ready < 0 && s.messages().find(kListening) != std::string::npos) first_ready = limit;
    }
    EXPECT_GT(first_ready, 0) << "no start got ready under 96 open files";
}

// A start that says it is ready has a descriptor left for a connection: the
// first start that gets ready, from a limit on open files too low for
// anything upward, answers a connection instead of turning it away busy.
TEST(ControlPlaneLimits, TheFirstStartReadyUnderFewDescriptorsAnswersAConnection) {
    TempDir dir;
    for (int limit = 4; limit <= 96; ++limit) {
        Started s(dir.path(), "nofile-" + std::to_string(limit),
                  {{RLIMIT_NOFILE, static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)}});
        if (!s.start()) continue;
        auto answer = ControlPlaneClient(s.program.socket(), 60s).send(health_request());
        ASSERT_TRUE(answer.has_value()) << "open files " << limit << ": " << answer.error().to_string();
        EXPECT_EQ(answer->status, "OK");
        EXPECT_EQ(s.program.stop(), 0) << s.messages();
        return;
    }
    FAIL() << "no start got ready under 96 open files";
}

// The same under limits on address space, from far too little to enough.
TEST(ControlPlaneLimits, EveryStartUnderLittleAddressSpaceIsReadyOrSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow memory at start";
#endif
    TempDir dir;
    bool any_ready = false;
    for (rlim_t mib = 100; mib <= 2000; mib += 150) {
        Started s(dir.path(), "as-" + std::to_string(mib), {{RLIMIT_AS, mib << 20, mib << 20}});
        expect_ready_or_refused(s, "address space " + std::to_string(mib) + " MiB");
        any_ready = any_ready || s.messages().find(kListening) != std::string::npos;
    }
    EXPECT_TRUE(any_ready) << "no start got ready under 2000 MiB";
}

// With every descriptor its limit allows in use, each client still hears
// that the service is busy, the service burns no processor meanwhile, and it
// answers again once descriptors are free. With not even its reserve one
// left, connections wait for a free descriptor, still without spinning.
TEST(ControlPlaneLimits, OutOfDescriptorsClientsHearBusyAndNothingSpins) {
    TempDir dir;
    Started s(dir.path(), "root", {{RLIMIT_NOFILE, 256, 256}});
    ASSERT_TRUE(s.start()) << s.messages();
    const pid_t pid = s.program.pid();
    const ControlPlaneClient client(s.program.socket(), 30s);
    const int at_rest = open_sockets(pid);  // no client has connected yet
    ASSERT_TRUE(test_support::eventually([&] { return client.send(health_request()).has_value(); }));

    // No descriptor free below the limit, until the test lifts it: the limit
    // at the lowest free one, once the service has closed what it just used.
    // A connection it answered and has yet to close (a busy machine may keep
    // its thread from the close a while) would free one more later.
    const auto busy_answer = [](const auto& answer) {
        return !answer && answer.error().detail.starts_with("CONTROL_PLANE_BUSY: ") &&
               answer.error().detail.find("limit on open files") != std::string::npos;
    };
    ASSERT_TRUE(test_support::eventually([&] {
        if (open_sockets(pid) != at_rest) return false;
        const int lowest = lowest_free_descriptor(pid);
        return set_open_files(pid, static_cast<rlim_t>(lowest), 256) &&
               busy_answer(client.send(health_request("probe"))) && open_sockets(pid) == at_rest &&
               lowest_free_descriptor(pid) == lowest;
    }));
    // At once, some may find the descriptor another one's turn-away just
    // let go of, and be served: each is answered, busy or served.
    std::vector<std::thread> clients;
    std::atomic<int> busy{0}, served{0}, other{0};
    std::mutex others_mutex;
    std::vector<std::string> others;
    for (int i = 0; i < 24; ++i)
        clients.emplace_back([&, i] {
            auto answer = client.send(health_request("health-" + std::to_string(i)));
            const bool said_busy = busy_answer(answer);
            const bool ok = answer && answer->status == "OK";
            ++(said_busy ? busy : ok ? served : other);
            if (!said_busy && !ok) {
                std::lock_guard lock(others_mutex);
                others.push_back(answer ? answer->status : answer.error().to_string());
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_GT(busy.load(), 0);
    EXPECT_EQ(busy.load() + served.load(), 24);
    EXPECT_EQ(other.load(), 0) << (others.empty() ? std::string() : others.front());
    auto quiet = test_support::run_program(VANDRCTL_PATH, {"--socket", s.program.socket().string(), "--timeout-seconds",
                                                           "30", "health", "--quiet"});
    EXPECT_EQ(quiet.exit_code, 3);
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(quiet.err.find("is busy and turned this request away untaken"), std::string::npos) << quiet.err;
    EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
    // Idle, one more connected and told so, the table still full.
    const int waiting = test_support::connect_unix(s.program.socket());
    ASSERT_GE(waiting, 0);
    EXPECT_LT(cpu_share_over_a_while(pid), 0.25);
    EXPECT_FALSE(test_support::read_line(waiting, 60s).empty()) << "the connection was closed unanswered";
    ::close(waiting);

    // Not even the reserve one: the connection waits unanswered, and nothing spins.
    ASSERT_TRUE(set_open_files(pid, 3, 256));
    std::atomic<bool> answered{false};
    std::jthread late([&] {
        auto answer = ControlPlaneClient(s.program.socket(), 120s).send(health_request("late"));
        answered = answer && answer->status == "OK" && answer->request_id == "late";
    });
    ASSERT_TRUE(s.program.wait_for_output("VANDR_CONTROL_PLANE_ACCEPT_PAUSED: ")) << s.messages();
    EXPECT_LT(cpu_share_over_a_while(pid), 0.25);
    EXPECT_FALSE(answered.load());

    // Descriptors free again: the waiting client is answered, and so is the
    // next; the service says it resumed, though maybe only after answering.
    ASSERT_TRUE(set_open_files(pid, 256, 256));
    late.join();
    EXPECT_TRUE(answered.load()) << s.messages();
    EXPECT_TRUE(s.program.wait_for_output("VANDR_CONTROL_PLANE_ACCEPT_RESUMED: ")) << s.messages();
    auto again = client.send(health_request());
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(again->status, "OK");
    EXPECT_EQ(s.program.stop(), 0) << s.messages();
}

// Under an address space with little to spare, many large requests at once
// (and work runs beside them): each is answered, some that the service
// could not get memory for with an answer that says so; the service goes on,
// and every run it acknowledged is there after a restart.
TEST(ControlPlaneLimits, ARequestThatCannotGetMemoryFailsAloneAndTheServiceGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow memory at start";
#endif
    TempDir dir;
    // What the idle service takes, unlimited, and a little room above it.
    std::uint64_t idle_kib = 0;
    {
        Started probe(dir.path(), "probe", {});
        ASSERT_TRUE(probe.start()) << probe.messages();
        std::ifstream status("/proc/" + std::to_string(probe.program.pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmPeak:")) idle_kib = std::stoull(line.substr(7));
        EXPECT_EQ(probe.program.stop(), 0);
    }
    ASSERT_GT(idle_kib, 0u);
    // The first limit above that the service starts under.
    std::optional<Started> started;
    for (rlim_t room = 16; room <= 512 && !started; room += 16) {
        const rlim_t limit = (static_cast<rlim_t>(idle_kib) << 10) + (room << 20);
        started.emplace(dir.path(), "root", std::vector<ResourceLimit>{{RLIMIT_AS, limit, limit}});
        if (!started->start()) started.reset();
    }
    ASSERT_TRUE(started.has_value()) << "no start got ready";
    Started& s = *started;
    const fs::path socket = s.program.socket();

    // A payload of half a million numbers: each takes its room in memory.
    json::Array numbers(500'000, json::Value(std::uint64_t(0)));
    const json::Value big(std::move(numbers));
    std::atomic<int> ok{0}, out_of_memory{0}, other{0};
    std::vector<std::string> others;
    std::mutex others_mutex;
    std::vector<std::thread> threads;
    for (int i = 0; i < 60; ++i)
        threads.emplace_back([&, i] {
            auto answer = ControlPlaneClient(socket, 120s).send(health_request("big-" + std::to_string(i), big));
            if (answer && answer->status == "OK") {
                ++ok;
            } else if ((answer && answer->error &&
                        answer->error->message.find("ran out of memory") != std::string::npos) ||
                       (!answer && answer.error().detail.find("ran out of memory") != std::string::npos)) {
                ++out_of_memory;
            } else {
                ++other;
                std::lock_guard lock(others_mutex);
                others.push_back(answer ? answer->error ? answer->error->message : answer->status
                                        : answer.error().to_string());
            }
        });
    std::vector<platform::process::RunResult> runs(4);
    std::vector<std::thread> runners;
    for (std::size_t i = 0; i < runs.size(); ++i)
        runners.emplace_back([&, i] {
            runs[i] = test_support::run_program(
                VANDRCTL_PATH, {"--socket", socket.string(), "--timeout-seconds", "120", "work", "run",
                                "CREATE_AUDIT_ARTIFACT", "Run " + std::to_string(i), "key-" + std::to_string(i), "--json"});
        });
    for (auto& t : threads) t.join();
    for (auto& t : runners) t.join();
    EXPECT_EQ(other.load(), 0) << (others.empty() ? std::string() : others.front());
    EXPECT_GT(out_of_memory.load(), 0) << "the limit left room for every request (" << ok.load() << " answered)";
    EXPECT_FALSE(test_support::wait_exit(s.program.pid(), 0ms).has_value()) << s.messages();
    auto health = ControlPlaneClient(socket, 60s).send(health_request("after"));
    ASSERT_TRUE(health.has_value()) << health.error().to_string();
    EXPECT_EQ(health->status, "OK");
    // And it goes on taking work.
    runs.push_back(test_support::run_program(VANDRCTL_PATH, {"--socket", socket.string(), "--timeout-seconds", "120",
                                                             "work", "run", "CREATE_AUDIT_ARTIFACT", "After the storm",
                                                             "key-after", "--json"}));
    EXPECT_EQ(runs.back().exit_code, 0) << runs.back().err;
    EXPECT_EQ(s.program.stop(), 0) << s.messages();

    // Every run acknowledged is there.
    Started after(dir.path(), "root", {});
    ASSERT_TRUE(after.start()) << after.messages();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        auto run = json::parse(runs[i].out);
        if (runs[i].exit_code != 0 || !run) continue;
        const json::Value* result = run->get("result");
        const json::Value* work = result != nullptr ? result->get("work_id") : nullptr;
        ASSERT_TRUE(work != nullptr && work->is_string()) << runs[i].out;
        auto shown = test_support::run_program(VANDRCTL_PATH, {"--socket", after.program.socket().string(), "work",
                                                               "show", work->as_string(), "--json"});
        EXPECT_EQ(shown.exit_code, 0) << "run " << i << ": " << shown.err << after.messages();
    }
    EXPECT_EQ(after.program.stop(), 0);
}

// TERM, INT and HUP (a terminal closing) stop the service cleanly: the
// exchange in hand is answered, the socket goes, and the next start finds
// the store as a clean stop leaves it. USR1 and USR2 change nothing.
TEST(ControlPlaneLimits, StopSignalsStopCleanlyAndOtherSignalsChangeNothing) {
    for (const auto& c : test_support::kSignalsSent) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Started s(dir.path(), "root", {});
        ASSERT_TRUE(s.start()) << s.messages();
        const fs::path socket = s.program.socket();
        auto run = test_support::run_program(VANDRCTL_PATH, {"--socket", socket.string(), "--timeout-seconds", "120",
                                                             "work", "run", "CREATE_AUDIT_ARTIFACT", "A run", "key-1"});
        ASSERT_EQ(run.exit_code, 0) << run.err;

        auto line = headless::ipc::write_control_plane_request(health_request("in-hand"));
        ASSERT_TRUE(line.has_value());
        const int fd = test_support::connect_unix(socket);
        ASSERT_GE(fd, 0);
        const std::size_t half = line->size() / 2;
        ASSERT_EQ(::send(fd, line->data(), half, MSG_NOSIGNAL), static_cast<ssize_t>(half));
        // Taken in the order they came: once a later one is answered, this one is the service's.
        ASSERT_TRUE(ControlPlaneClient(socket, 60s).send(health_request("later")).has_value());
        int stopped = -1;
        std::jthread stopper;
        if (c.stops) {
            stopper = std::jthread([&] { stopped = s.program.stop(c.sig, 2min); });
            ASSERT_TRUE(test_support::eventually([&] { return !fs::exists(socket); })) << s.messages();
        } else {
            ASSERT_EQ(::kill(s.program.pid(), c.sig), 0);
        }
        const std::string rest = line->substr(half) + "\n";
        ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
        auto answer = headless::ipc::read_control_plane_response(test_support::read_line(fd, 60s));
        ::close(fd);
        ASSERT_TRUE(answer.has_value()) << s.messages();
        EXPECT_EQ(answer->request_id, "in-hand");
        EXPECT_EQ(answer->status, "OK");

        if (c.stops) {
            stopper.join();
            EXPECT_EQ(stopped, 0) << s.messages();
            EXPECT_EQ(lines_of(s.messages()).back(), "VANDR_CONTROL_PLANE_STOPPED") << s.messages();
            EXPECT_FALSE(fs::exists(socket));
            Started again(dir.path(), "root", {});
            ASSERT_TRUE(again.start()) << again.messages();
            EXPECT_TRUE(ControlPlaneClient(socket, 60s).send(health_request()).has_value());
            EXPECT_EQ(again.program.stop(), 0);
            EXPECT_EQ(again.messages().find("ROLLED_FORWARD"), std::string::npos) << again.messages();
        } else {
            auto health = ControlPlaneClient(socket, 60s).send(health_request("still"));
            ASSERT_TRUE(health.has_value()) << health.error().to_string();
            EXPECT_EQ(health->status, "OK");
            EXPECT_EQ(s.program.stop(), 0) << s.messages();
        }
    }
}

#endif
