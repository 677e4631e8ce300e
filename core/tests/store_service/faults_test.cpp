// The store and the service under bad input, full disks, crashes, linked
// files and misbehaving clients, each through the real programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "waiting.hpp"
#include "json/record.hpp"
#include "service_process.hpp"

namespace store_service {
namespace {

using store_test::TempDir;
using store_test::slurp;
using store_test::spit;
using store_test::lines_of;

std::string health_line(std::string_view id, std::string_view payload = "{}") {
    return R"({"schema_version":"vandr.control-plane-request.v1","request_id":")" + std::string(id) +
           R"(","command":"health.get","payload":)" + std::string(payload) + "}\n";
}

// Every ledger line is a whole event, and the service opens on the store again.
void expect_store_reopens(ServiceProcess& service) {
    for (const auto& line : lines_of(slurp(service.ledger())))
        EXPECT_TRUE(json::parse(line).has_value()) << "ledger line: " << line.substr(0, 120);
    ASSERT_TRUE(service.start()) << service.log_text();
}

TEST(StoreServiceFaults, TextThatIsNotUtf8IsRefusedAndNeverStored) {
    TempDir dir;
    ServiceProcess service(dir.path() / "root");
    ASSERT_TRUE(service.start()) << service.log_text();

    // On the socket: the malformed-request answer, with no id echoed.
    const std::string poison = health_line("ok-1", "{\"note\":\"caf\xe9\"}");
    auto answer = parsed(exchange(service.socket(), poison));
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer.get("error")->get("code")->as_string(), "VANDR_IPC_MALFORMED_REQUEST");
    EXPECT_EQ(answer.get("request_id")->as_string(), "");

    // Request ids outside the contract's rule are not echoed either.
    for (const std::string& id : {std::string("has space"), std::string("semi;colon"), std::string(257, 'a')}) {
        auto refused = parsed(exchange(service.socket(), health_line(id)));
        ASSERT_TRUE(refused.is_object()) << id;
        EXPECT_EQ(refused.get("status")->as_string(), "ERROR") << id;
        EXPECT_EQ(refused.get("request_id")->as_string(), "") << id;
    }
    auto fine = parsed(exchange(service.socket(), health_line("vandrctl-1:a.b_c")));
    EXPECT_EQ(fine.get("status")->as_string(), "OK");

    // vandrctl refuses such arguments before anything is sent.
    for (auto bad : {std::vector<std::string>{"work", "run", "CREATE_AUDIT_ARTIFACT", "intent \xff", "k-1"},
                     std::vector<std::string>{"work", "run", "CREATE_AUDIT_ARTIFACT", "intent", "key-\xc3"}}) {
        auto r = service.ctl(bad);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("not valid UTF-8"), std::string::npos) << r.err;
    }
    // The store still takes work, and opens again afterwards.
    auto run = work_run(service, "a clean intent", "key-1");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(service.stop(), 0);
    expect_store_reopens(service);
    EXPECT_EQ(work_run(service, "another intent", "key-2").exit_code, 0);
}

TEST(StoreServiceFaults, FullDiskAppendsAreCutBackAndTheStoreOpensAgain) {
    TempDir dir;
    const fs::path mount_point = dir.path() / "small";
    fs::create_directories(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=6m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mount_point};

    ServiceProcess service(mount_point / "root");
    ASSERT_TRUE(service.start()) << service.log_text();
    ASSERT_EQ(work_run(service, "before the disk fills", "before").exit_code, 0);

    // Fill the file system to the last byte.
    const fs::path filler = mount_point / "filler";
    {
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'x');
        for (std::size_t chunk : {std::size_t(65536), std::size_t(4096), std::size_t(1)}) {
            std::string bytes(chunk, 'x');
            while (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
            }
        }
        ::close(fd);
    }
    std::vector<int> failures;
    for (int i = 0; i < 3; ++i) failures.push_back(work_run(service, "while full", "full-" + std::to_string(i)).exit_code);
    for (int code : failures) EXPECT_NE(code, 0);

    // Space again: later runs are whole events after whole events.
    fs::remove(filler);
    for (int i = 0; i < 3; ++i) {
        auto r = work_run(service, "after the disk freed", "after-" + std::to_string(i));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    EXPECT_EQ(service.stop(), 0);
    expect_store_reopens(service);
    auto shown = service.ctl({"work", "list", "--json"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
}

TEST(StoreServiceFaults, KilledServiceReopensWithEveryAcknowledgedRun) {
    TempDir dir;
    ServiceProcess service(dir.path() / "root");
    std::mt19937 rng(7);
    std::vector<std::string> acknowledged, unacknowledged;
    // scripts/crash_campaign.sh asks for many more trials.
    const char* asked = std::getenv("VANDR_SERVICE_CRASH_TRIALS");
    const int trials = asked != nullptr ? std::max(1, std::atoi(asked)) : 4;
    for (int trial = 0; trial < trials; ++trial) {
        ASSERT_TRUE(service.start()) << "trial " << trial << ": " << service.log_text();
        std::atomic<bool> killed{false};
        std::mutex m;
        std::vector<std::thread> clients;
        for (int c = 0; c < 3; ++c) {
            clients.emplace_back([&, c] {
                for (int i = 0; !killed; ++i) {
                    const std::string key = "t" + std::to_string(trial) + "-c" + std::to_string(c) + "-" + std::to_string(i);
                    // A run waits as long as the disk keeps the service at its writes.
                    auto r = work_run(service, "burst " + key, key, 60);
                    std::lock_guard<std::mutex> lock(m);
                    (r.exit_code == 0 ? acknowledged : unacknowledged).push_back(key);
                }
            });
        }
        // The kill lands after at least one acknowledgement of this trial, so a
        // slow machine still tests something, and then at a random moment.
        const std::size_t before = [&] {
            std::lock_guard<std::mutex> lock(m);
            return acknowledged.size();
        }();
        test_support::eventually([&] {
            std::lock_guard<std::mutex> lock(m);
            return acknowledged.size() > before;
        }, std::chrono::minutes(2), std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 700));
        service.kill(SIGKILL);
        killed = true;
        for (auto& t : clients) t.join();
    }
    ASSERT_TRUE(service.start()) << service.log_text();
    // Each acknowledged run answers its retry with its state.
    ASSERT_FALSE(acknowledged.empty());
    for (const auto& key : acknowledged) {
        auto r = work_run(service, "burst " + key, key);
        EXPECT_EQ(r.exit_code, 0) << key << ": " << r.err;
    }
    // A run the kill cut off answers its retry with its committed result
    // (replayed when its work had reached its closure), runs when nothing of
    // its work had been recorded, or is refused as a work that truly did not
    // finish: never a closed work refused, never a work left running, never
    // a work named that is not recorded.
    std::size_t replayed = 0, refused = 0;
    for (const auto& key : unacknowledged) {
        auto r = work_run(service, "burst " + key, key);
        const json::Value answer = parsed(r.out);
        if (r.exit_code == 0) {
            const json::Value* result = answer.get("result");
            ASSERT_TRUE(result != nullptr) << key << ": " << r.out;
            EXPECT_EQ(result->get("work_state")->as_string(), "AWAITING_HUMAN_ACCEPTANCE") << key;
            if (result->get("replayed")->as_bool()) ++replayed;
            continue;
        }
        const std::string said = r.out;
        const std::string work_id = work_refused_as_unfinished(said);
        ASSERT_FALSE(work_id.empty()) << key << ": neither the committed result nor a refusal: " << said;
        ++refused;
        // A run cut before its work was recorded ran on its retry: a refusal
        // names a work that is there to look at.
        auto shown = service.ctl({"--command", "operator.work.show", "--payload-json", R"({"work_id":")" + work_id + R"("})"});
        ASSERT_EQ(shown.exit_code, 0) << key << ": refused naming work " << work_id << ", which is not recorded: " << shown.out
                                      << shown.err;
        const json::Value work = parsed(shown.out);
        const json::Value* closure = work.get("closure_ref");
        EXPECT_FALSE(closure != nullptr && closure->is_string()) << key << ": a work that reached its closure was refused";
        if (const json::Value* state = work.get("execution_state"); state != nullptr && state->is_string()) {
            EXPECT_NE(state->as_string(), "RUNNING") << key;
            EXPECT_NE(state->as_string(), "STARTING") << key;
        }
    }
    std::printf("VANDR_SERVICE_CRASH_CAMPAIGN trials=%d acknowledged=%zu unacknowledged=%zu replayed=%zu refused=%zu\n",
                trials, acknowledged.size(), unacknowledged.size(), replayed, refused);
    auto leftovers = 0;
    for (const auto& entry : fs::directory_iterator(service.root()))
        if (entry.path().filename().string().find(".tmp") != std::string::npos) ++leftovers;
    EXPECT_EQ(leftovers, 0);
}

// The snapshot is derived from the ledger: one behind is stale, not a contradiction.
TEST(StoreServiceFaults, OpeningRollsAStaleSnapshotForwardAndCutsAnUnfinishedLine) {
    TempDir dir;
    ServiceProcess service(dir.path() / "root");
    ASSERT_TRUE(service.start());
    ASSERT_EQ(work_run(service, "first", "k-1").exit_code, 0);
    ASSERT_EQ(service.stop(), 0);
    const std::string stale = slurp(service.snapshot());
    ASSERT_TRUE(service.start());
    ASSERT_EQ(work_run(service, "second", "k-2").exit_code, 0);
    ASSERT_EQ(service.stop(), 0);
    const std::string current = slurp(service.snapshot());

    spit(service.snapshot(), stale);
    ::chmod(service.snapshot().c_str(), 0600);
    std::ofstream(service.ledger(), std::ios::app) << R"({"schema_version":"vandr.event.v1","event_id":"ev)";
    spit(service.root() / ".canonical-state.json.tmp-1-0", "partial");
    ASSERT_TRUE(service.start()) << service.log_text();
    EXPECT_TRUE(service.wait_for_log("VANDR_CANONICAL_SNAPSHOT_ROLLED_FORWARD")) << service.log_text();
    EXPECT_TRUE(service.wait_for_log("VANDR_CANONICAL_LEDGER_TAIL_CUT")) << service.log_text();
    EXPECT_FALSE(fs::exists(service.root() / ".canonical-state.json.tmp-1-0"));
    EXPECT_EQ(slurp(service.snapshot()), current);
    EXPECT_EQ(work_run(service, "second", "k-2").exit_code, 0);
    ASSERT_EQ(service.stop(), 0);

    // A snapshot that matches no prefix is a repair condition naming the files.
    std::string edited = slurp(service.snapshot());
    edited.replace(edited.find("\"projection_cursor\": "), 21, "\"projection_cursor\": 9");
    spit(service.snapshot(), edited);
    EXPECT_FALSE(service.start());
    EXPECT_EQ(service.exit_status(), 1);
    const std::string refused = service.log_text();
    EXPECT_NE(refused.find("matches no prefix of " + service.ledger().string()), std::string::npos) << refused;
    EXPECT_NE(refused.find(service.snapshot().string()), std::string::npos) << refused;
}

// A ledger or a snapshot that is a link is refused at start, each with its
// own code and path; the file itself put back in its place opens again.
TEST(StoreServiceFaults, ALinkedLedgerIsRefusedAtStart) {
    for (const bool ledger : {true, false}) {
        SCOPED_TRACE(ledger ? "ledger" : "snapshot");
        TempDir dir;
        ServiceProcess service(dir.path() / "root");
        ASSERT_TRUE(service.start());
        ASSERT_EQ(work_run(service, "one", "k-1").exit_code, 0);
        ASSERT_EQ(service.stop(), 0);
        const fs::path file = ledger ? service.ledger() : service.snapshot();
        const fs::path elsewhere = dir.path() / "moved-aside";
        fs::rename(file, elsewhere);
        fs::create_symlink(elsewhere, file);
        EXPECT_FALSE(service.start());
        EXPECT_EQ(service.exit_status(), 1);
        const std::string code = ledger ? "CANONICAL_LEDGER_UNSAFE" : "CANONICAL_SNAPSHOT_UNSAFE";
        EXPECT_NE(service.log_text().find("security failure: " + code + " at " + file.string() + ": it is a symbolic "
                                          "link to " + elsewhere.string() + ", a regular file, and the store follows "
                                          "no link where it keeps a regular file of its own; put the file it points to in its place (cp "
                                          "--remove-destination \"$(readlink -f " + file.string() + ")\" " +
                                          file.string() + ") and try again\n"),
                  std::string::npos)
            << service.log_text();
        // A link that leads nowhere has no file to copy: the way on is the
        // one for whatever else stands in the file's place.
        fs::rename(elsewhere, dir.path() / "kept");
        EXPECT_FALSE(service.start());
        const std::string way = ledger ? "the ledger is this store's history, kept nowhere else: move what stands "
                                         "there out of the state root and put the ledger back in its place"
                                       : "the snapshot is derived from the ledger: move what stands there out of the "
                                         "state root and put an earlier canonical-state.json in its place";
        EXPECT_NE(service.log_text().find("security failure: " + code + " at " + file.string() +
                                          ": it is a symbolic link that leads nowhere (nothing stands at " +
                                          elsewhere.string() + "), and the store follows no link where it keeps a "
                                          "regular file of its own; " + way),
                  std::string::npos)
            << service.log_text();
        fs::remove(file);
        fs::rename(dir.path() / "kept", file);
        EXPECT_TRUE(service.start()) << service.log_text();
        EXPECT_EQ(service.stop(), 0);
    }
}

TEST(StoreServiceFaults, SlowAndIdleClientsHoldNoWorkerAndCannotStopAStop) {
    TempDir dir;
    ServiceProcess service(dir.path() / "root");
    ASSERT_TRUE(service.start());

    // Many connections that say nothing, and one that sends a byte now and then.
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        int fd = connect_unix(service.socket());
        if (fd >= 0) idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), 300u);
    int dribbler = connect_unix(service.socket());
    ASSERT_GE(dribbler, 0);
    std::atomic<bool> dropped{false};
    std::thread drip([&] {
        const std::string line = health_line("slow");
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            if (::send(dribbler, &line[i], 1, MSG_NOSIGNAL) != 1) {
                dropped = true;
                return;
            }
            std::this_thread::sleep_for(400ms);
            if (i > 40) break;
        }
    });
    // Answered well inside the line deadline that binds the silent ones.
    for (int i = 0; i < 3; ++i) {
        auto r = service.ctl({"health", "--quiet"}, 2);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    drip.join();
    // The whole line has a deadline: the dribbler was cut off long before its line ended.
    EXPECT_TRUE(dropped.load());
    for (int fd : idle) ::close(fd);

    // A stop with a client in the middle of its line still ends, and frees the store.
    int slow = connect_unix(service.socket());
    ASSERT_GE(slow, 0);
    ASSERT_EQ(::send(slow, "{\"sche", 6, MSG_NOSIGNAL), 6);
    EXPECT_EQ(service.stop(), 0);
    ::close(slow);
    ASSERT_TRUE(service.start()) << service.log_text();
}

// With every connection the service takes held open by idle clients, a new
// client hears that the service is busy (never a reset or a broken pipe),
// and vandrctl says so; once some go, it is served again.
TEST(StoreServiceFaults, ClientsOverTheConnectionLimitHearTheServiceIsBusy) {
    TempDir dir;
    ServiceProcess service(dir.path() / "root");
    ASSERT_TRUE(service.start());
    constexpr std::size_t kLimit = 768, kExtra = 8;
    struct Case {
        std::vector<std::string> args;
        bool on_stdout;
    };
    const Case cases[] = {
        {{"health"}, false},
        {{"status", "--json"}, true},
        {{"work", "run", "CREATE_AUDIT_ARTIFACT", "while busy", "k-busy"}, false},
    };
    std::vector<int> held;
    std::vector<platform::process::RunResult> seen;
    // The service drops a connection that sends nothing for 5 s: an attempt
    // counts only when it ended with every held connection still held.
    for (int attempt = 0; attempt < 5 && seen.empty(); ++attempt) {
        test_support::close_all(held);
        held = test_support::fill_connections(service.socket(), kLimit, kExtra);
        ASSERT_EQ(held.size(), kLimit);
        std::vector<platform::process::RunResult> results;
        for (const auto& c : cases) results.push_back(service.ctl(c.args, 5));
        if (std::none_of(held.begin(), held.end(), test_support::connection_answered)) seen = std::move(results);
    }
    ASSERT_EQ(seen.size(), std::size(cases)) << "the service never stayed full long enough";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const std::string& said = cases[i].on_stdout ? seen[i].out : seen[i].err;
        EXPECT_EQ(seen[i].exit_code, 3) << said;
        EXPECT_NE(said.find("is busy and turned this request away untaken"), std::string::npos) << said;
        EXPECT_NE(said.find("CONTROL_PLANE_BUSY: the service has 768 connections open"), std::string::npos) << said;
        EXPECT_EQ(said.find("os error"), std::string::npos) << said;
    }
    for (int i = 0; i < 8; ++i) {
        ::close(held.back());
        held.pop_back();
    }
    EXPECT_TRUE(test_support::eventually([&] { return service.ctl({"health", "--quiet"}, 5).exit_code == 0; }));
    EXPECT_EQ(work_run(service, "no longer busy", "k-busy").exit_code, 0);
    for (int fd : held) ::close(fd);
}

// Reading work appends nothing: the ledger stays byte for byte as it was.
TEST(StoreServiceFaults, ReadingWorkAppendsNoEvent) {
    TempDir dir;
    ServiceProcess service(dir.path() / "root");
    ASSERT_TRUE(service.start());
    auto run = work_run(service, "something to read", "k-1");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json::Value ran = parsed(run.out);
    const json::Value* work_id = ran.get("result") ? ran.get("result")->get("work_id") : nullptr;
    const std::string before = slurp(service.ledger());
    for (int i = 0; i < 3; ++i) {
        auto listed = service.ctl({"work", "list", "--json"});
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        if (work_id != nullptr && work_id->is_string()) {
            auto shown = service.ctl({"work", "show", work_id->as_string(), "--json"});
            EXPECT_EQ(shown.exit_code, 0) << shown.err;
        }
        EXPECT_EQ(service.ctl({"status"}).exit_code, 0);
    }
    EXPECT_EQ(slurp(service.ledger()), before);
    // A run after the reads still records its session and its work.
    EXPECT_EQ(work_run(service, "after reading", "k-2").exit_code, 0);
    EXPECT_GT(slurp(service.ledger()).size(), before.size());
    EXPECT_EQ(service.stop(), 0);
    expect_store_reopens(service);
}

TEST(StoreServiceFaults, MessagesSayWhatHappenedAndWhatToDo) {
    TempDir dir;
    ServiceProcess service(dir.path() / "root");

    // Not running: the socket path and what to do.
    auto stopped = service.ctl({"status"});
    EXPECT_EQ(stopped.exit_code, 3);
    EXPECT_NE(stopped.err.find("not running"), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find(service.socket().string()), std::string::npos) << stopped.err;

    ASSERT_TRUE(service.start());
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string says;
    };
    const Case cases[] = {
        {{"work", "run"}, 2, "unknown command work run"},
        {{"work", "run", "CREATE_AUDIT_ARTIFACT", "intent"}, 2, "unknown command work run CREATE_AUDIT_ARTIFACT intent"},
        {{"work", "show"}, 2, "unknown command work show"},
        {{"ets", "status"}, 1, "not ready: ETS is"},
        {{"tresmill", "status"}, 1, "not ready: Tresmill is"},
    };
    for (const auto& c : cases) {
        auto r = service.ctl(c.args);
        EXPECT_EQ(r.exit_code, c.exit) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    ASSERT_EQ(service.stop(), 0);

    // A listener that never answers: a time-out says time-out.
    fs::create_directories(service.socket().parent_path());
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, service.socket().c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::chmod(service.socket().c_str(), 0600);
    ASSERT_EQ(::listen(listener, 4), 0);
    auto silent = service.ctl({"status"}, 1);
    ::close(listener);
    EXPECT_EQ(silent.exit_code, 3);
    EXPECT_NE(silent.err.find("timed out after 1 s"), std::string::npos) << silent.err;
    EXPECT_EQ(silent.err.find("os error"), std::string::npos) << silent.err;
}

}  // namespace
}  // namespace store_service
