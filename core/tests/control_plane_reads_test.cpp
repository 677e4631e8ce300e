// Reads beside writes through the real service and vandrctl: health, status
// and the work commands answer from the last committed state while a commit
// is held half written, never show what that commit has done so far, and
// after a command answers, its client reads what it wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "headless/ipc/client.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/storage/store.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "service_test_support.hpp"
#include "store_test_support.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"

namespace {

using namespace std::chrono_literals;
using headless::domain::ControlPlaneConfig;
using headless::domain::RequestedCapability;
using headless::ipc::ControlPlaneClient;
using headless::service::ControlPlane;
using headless::storage::EventEnvelope;
using test_support::RunningService;
using test_support::TempDir;

constexpr const char* kReadOp = "CREATE_AUDIT_ARTIFACT";

// Holds the store's next commit of one event type where its ledger line is
// durable and before the snapshot file is rewritten, until released: the
// store stays taken meanwhile, as during any long commit.
class HeldCommit {
public:
    HeldCommit(const ControlPlane& cp, std::string event_type) : cp_(cp), type_(std::move(event_type)) {
        auto guard = cp_.lock_store();
        guard->store().set_before_snapshot_write_for_testing([this](const EventEnvelope& e) { hold(e); });
    }
    ~HeldCommit() {
        release();
        auto guard = cp_.lock_store();
        guard->store().set_before_snapshot_write_for_testing({});
    }
    HeldCommit(const HeldCommit&) = delete;
    HeldCommit& operator=(const HeldCommit&) = delete;

    // The event held, once its commit is.
    std::optional<EventEnvelope> wait_held() {
        if (!test_support::eventually([&] {
                std::lock_guard lock(mutex_);
                return held_.has_value();
            }))
            return std::nullopt;
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_changed_.notify_all();
    }

private:
    void hold(const EventEnvelope& e) {
        std::unique_lock lock(mutex_);
        if (e.event_type != type_ || held_) return;
        held_ = e;
        // Bounded, so that a test that fails never leaves the service stuck.
        released_changed_.wait_for(lock, 5min, [&] { return released_; });
    }

    const ControlPlane& cp_;
    const std::string type_;
    std::mutex mutex_;
    std::condition_variable released_changed_;
    std::optional<EventEnvelope> held_;
    bool released_ = false;
};

struct CtlAnswer {
    int exit_code = -1;
    json::Value doc;
    std::string text;
};

// vandrctl against the service; a read that waited behind the commit runs
// out of its own time and fails.
CtlAnswer vandrctl(const RunningService& running, std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", running.socket().string(), "--timeout-seconds", "60"});
    auto r = test_support::run_program(VANDRCTL_PATH, std::move(args));
    CtlAnswer a{r.exit_code, json::Value(), r.out + r.err};
    if (auto doc = json::parse(r.out)) a.doc = std::move(*doc);
    return a;
}

using test_support::text_at;
using test_support::uint_at;

std::string work_state_of(const json::Value& shown) {
    const json::Value* works = shown.get("works");
    if (works == nullptr || !works->is_array() || works->as_array().size() != 1) return {};
    return text_at(works->as_array()[0], {"state"});
}

std::string committed_text(const ControlPlane& cp) { return json::to_compact(*cp.committed()).value(); }
std::string store_text(const ControlPlane& cp) {
    return cp.read_store([](const headless::storage::CanonicalStore& s) { return json::to_compact(s.snapshot()).value(); });
}

// The command a case holds: what it does first, untimed, and then the
// command itself, to run while the test reads.
using HeldCommand = std::function<bool()>;
struct HeldCase {
    const char* name;
    const char* held_event;
    std::function<HeldCommand(const ControlPlaneClient&, headless::service::invocation::HeadlessInvocation&)> begin;
};

TEST(ControlPlaneReads, AnswerFromTheLastCommittedStateWhileACommitIsHeld) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    const ControlPlane& cp = running.service().control_plane();
    const ControlPlaneClient client = running.client();
    auto first = vandrctl(running, {"work", "run", kReadOp, "The work already there", "key-first"});
    ASSERT_EQ(first.exit_code, 0) << first.text;
    const std::string first_id = text_at(first.doc, {"result", "work_id"});

    const HeldCase cases[] = {
        // A run's execution, held at the event that creates its work.
        {"execute", "WorkCreated",
         [](const ControlPlaneClient& c, auto& invocation) -> HeldCommand {
             auto prepared = c.prepare_local_operation("SCRIPT", kReadOp, "Held while it executes",
                                                       {RequestedCapability::InspectRuntime}, "key-execute");
             if (!prepared) return nullptr;
             invocation = prepared->second;
             return [&c, inv = prepared->second] { return c.execute_prepared_local_operation(inv).has_value(); };
         }},
        // A prepare, held while it records the session it runs under.
        {"prepare", "LocalSessionRecorded",
         [](const ControlPlaneClient& c, auto& invocation) -> HeldCommand {
             auto opened = c.local_context("SCRIPT", kReadOp, "key-prepare");
             if (!opened) return nullptr;
             invocation = *opened;
             headless::service::invocation::LocalPlanRequest request;
             request.invocation = *opened;
             request.raw_intent = "Held while its session is recorded";
             request.requested_capabilities = {RequestedCapability::InspectRuntime};
             return [&c, payload = json::to_value(request).value()] {
                 return c.local_request("local.work.prepare", payload).has_value();
             };
         }},
    };
    for (const auto& held_case : cases) {
        SCOPED_TRACE(held_case.name);
        headless::service::invocation::HeadlessInvocation invocation;
        HeldCommand command = held_case.begin(client, invocation);
        ASSERT_TRUE(command);
        auto before = vandrctl(running, {"health", "--json"});
        ASSERT_EQ(before.exit_code, 0) << before.text;
        const std::uint64_t committed = uint_at(before.doc, {"snapshot_revision"});
        auto status_before = vandrctl(running, {"status", "--json"});
        const std::uint64_t works = uint_at(status_before.doc, {"total_work", "value"});

        // Let go of before the command is waited for, should the test stop early.
        std::future<bool> done;
        HeldCommit hold(cp, held_case.held_event);
        done = std::async(std::launch::async, command);
        auto event = hold.wait_held();
        ASSERT_TRUE(event.has_value());
        ASSERT_GT(event->sequence, committed);

        // Every read answers, from the state before the held command.
        auto health = vandrctl(running, {"health", "--json"});
        EXPECT_EQ(health.exit_code, 0) << health.text;
        EXPECT_EQ(uint_at(health.doc, {"snapshot_revision"}), committed) << health.text;
        auto raw = client.send({"vandr.control-plane-request.v1", "held-health", "health.get", json::Object{}});
        ASSERT_TRUE(raw.has_value()) << raw.error().to_string();
        EXPECT_EQ(uint_at(raw->payload, {"projection_cursor"}), committed);
        auto status = vandrctl(running, {"status", "--json"});
        EXPECT_EQ(status.exit_code, 0) << status.text;
        EXPECT_EQ(uint_at(status.doc, {"snapshot_revision"}), committed) << status.text;
        EXPECT_EQ(uint_at(status.doc, {"total_work", "value"}), works) << status.text;
        auto listed = vandrctl(running, {"work", "list"});
        EXPECT_EQ(listed.exit_code, 0) << listed.text;
        EXPECT_EQ(uint_at(listed.doc, {"canonical_revision"}), committed) << listed.text;
        EXPECT_EQ(uint_at(listed.doc, {"work_count"}), works) << listed.text;
        auto shown = vandrctl(running, {"work", "show", first_id});
        EXPECT_EQ(shown.exit_code, 0) << shown.text;
        EXPECT_EQ(work_state_of(shown.doc), "AWAITING_HUMAN_ACCEPTANCE") << shown.text;
        EXPECT_EQ(uint_at(shown.doc, {"canonical_revision"}), committed) << shown.text;
        if (event->work_id) {
            // Its work is in the ledger, but the command has not finished.
            auto unfinished = vandrctl(running, {"work", "show", *event->work_id});
            EXPECT_EQ(unfinished.exit_code, 3) << unfinished.text;
            EXPECT_NE(unfinished.text.find("VANDR_OPERATOR_WORK_NOT_FOUND"), std::string::npos) << unfinished.text;
        }
        // The held command's own session reads too, recorded or not yet.
        json::Object query;
        query.insert_or_assign("invocation", json::to_value(invocation).value());
        query.insert_or_assign("work_id", first_id);
        auto queried = client.local_request("local.work.query", json::Value(query));
        EXPECT_TRUE(queried.has_value()) << queried.error().to_string();
        if (event->work_id) {
            EXPECT_EQ(committed_text(cp).find(*event->work_id), std::string::npos);
        }

        hold.release();
        ASSERT_EQ(done.wait_for(5min), std::future_status::ready);
        EXPECT_TRUE(done.get());
        // Answered: its client now reads what it wrote.
        const std::uint64_t written =
            cp.read_store([](const headless::storage::CanonicalStore& s) { return s.snapshot().projection_cursor; });
        auto after = vandrctl(running, {"health", "--json"});
        EXPECT_EQ(uint_at(after.doc, {"snapshot_revision"}), written) << after.text;
        if (event->work_id) {
            auto finished = vandrctl(running, {"work", "show", *event->work_id});
            EXPECT_EQ(finished.exit_code, 0) << finished.text;
            EXPECT_EQ(work_state_of(finished.doc), "AWAITING_HUMAN_ACCEPTANCE") << finished.text;
        }
        auto queried_after = client.local_request("local.work.query", json::Value(query));
        EXPECT_TRUE(queried_after.has_value()) << queried_after.error().to_string();
        EXPECT_EQ(committed_text(cp), store_text(cp));
    }
}

// A command that moves work already recorded writes the work's report as it
// goes; the report is shown with the work once the command has answered,
// never beside the work's state from before.
TEST(ControlPlaneReads, AReportIsShownWithTheStateItReports) {
    TempDir dir;
    const auto root = dir.path() / "root";
    RunningService running(ControlPlaneConfig::isolated(root));
    const ControlPlane& cp = running.service().control_plane();
    const ControlPlaneClient client = running.client();
    auto send = [&](const std::string& command, json::Value payload) {
        auto r = client.send({"vandr.control-plane-request.v1", "governed", command, std::move(payload)});
        return r && r->status == "OK" ? r->payload : json::Value();
    };
    auto one = [](std::string_view key, const std::string& value) {
        json::Object o;
        o.insert_or_assign(std::string(key), value);
        return json::Value(std::move(o));
    };
    // Provider work: approved, then blocked without a call, its report first
    // written at the failure, before its receipt and closure.
    json::Object submission;
    submission.insert_or_assign("actor_id", "local-user:" + std::to_string(::geteuid()));
    submission.insert_or_assign("raw_request", "Report while it runs");
    submission.insert_or_assign("requested_capabilities", json::Array{json::Value("GENERATE_TEXT")});
    submission.insert_or_assign("runtime_id", "chatgpt.handoff");
    auto submitted = send("intent.submit", json::Value(submission));
    const std::string work_id = text_at(submitted, {"work_id"});
    ASSERT_FALSE(work_id.empty());
    json::Object grant;
    grant.insert_or_assign("approval_id", text_at(submitted, {"approval_id"}));
    grant.insert_or_assign("decision", "GRANT");
    ASSERT_EQ(text_at(send("approval.decide", json::Value(grant)), {"work_state"}), "ADMISSION_ALLOWED");
    const std::string execution_id = text_at(send("execution.reserve", one("work_id", work_id)), {"execution_id"});
    ASSERT_FALSE(execution_id.empty());

    // Let go of before the command is waited for, should the test stop early.
    std::future<json::Value> done;
    HeldCommit hold(cp, "ClosureEvaluated");
    done = std::async(std::launch::async, [&] { return send("executor.invoke", one("execution_id", execution_id)); });
    ASSERT_TRUE(hold.wait_held().has_value());
    ASSERT_NE(store_test::slurp(root / "reports" / "index.json").find(work_id), std::string::npos);
    auto shown = vandrctl(running, {"work", "show", work_id});
    EXPECT_EQ(shown.exit_code, 0) << shown.text;
    EXPECT_EQ(work_state_of(shown.doc), "EXECUTION_RESERVED") << shown.text;
    ASSERT_NE(shown.doc.get("reports"), nullptr) << shown.text;
    EXPECT_TRUE(shown.doc.get("reports")->as_array().empty()) << shown.text;
    EXPECT_TRUE(shown.doc.get("selected_report")->is_null()) << shown.text;

    hold.release();
    ASSERT_EQ(done.wait_for(5min), std::future_status::ready);
    EXPECT_EQ(text_at(done.get(), {"work_state"}), "VALIDATION_BLOCKED");
    auto after = vandrctl(running, {"work", "show", work_id});
    EXPECT_EQ(work_state_of(after.doc), "VALIDATION_BLOCKED") << after.text;
    ASSERT_NE(after.doc.get("reports"), nullptr) << after.text;
    EXPECT_FALSE(after.doc.get("reports")->as_array().empty()) << after.text;
    EXPECT_FALSE(after.doc.get("selected_report")->is_null()) << after.text;
}

// Clients that each run work and read it back at once, beside each other and
// beside a reader that keeps asking: every read after a run shows that run,
// and what reads are answered from ends as the store's own state.
TEST(ControlPlaneReads, EachClientReadsWhatItsRunWroteWhileOthersWrite) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    const ControlPlane& cp = running.service().control_plane();
    constexpr int kClients = 3;
    constexpr int kRuns = 4;
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    auto fail = [&](std::string what) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(std::move(what));
    };
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        const ControlPlaneClient c = running.client();
        while (writing.load())
            if (!c.inspect_local_operation("SCRIPT", kReadOp, std::nullopt, std::nullopt)) fail("a work list failed");
    });
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k)
        clients.emplace_back([&, k] {
            for (int i = 0; i < kRuns; ++i) {
                const std::string key = "client-" + std::to_string(k) + "-" + std::to_string(i);
                auto run = vandrctl(running, {"work", "run", kReadOp, "Read back at once", key});
                const std::string work_id = text_at(run.doc, {"result", "work_id"});
                const std::uint64_t revision = uint_at(run.doc, {"result", "work_revision"});
                if (run.exit_code != 0 || work_id.empty() || revision == UINT64_MAX) {
                    fail(key + ": " + run.text);
                    continue;
                }
                auto shown = vandrctl(running, {"work", "show", work_id});
                if (shown.exit_code != 0 || work_state_of(shown.doc) != text_at(run.doc, {"result", "work_state"}) ||
                    uint_at(shown.doc, {"canonical_revision"}) < revision)
                    fail(key + " shown: " + shown.text);
                auto health = vandrctl(running, {"health", "--json"});
                if (uint_at(health.doc, {"snapshot_revision"}) < revision) fail(key + " health: " + health.text);
            }
        });
    for (auto& t : clients) t.join();
    writing = false;
    reader.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(committed_text(cp), store_text(cp));
    EXPECT_EQ(cp.committed()->works.size(), static_cast<std::size_t>(kClients * kRuns));
}

}  // namespace

// The first commit of a fresh store makes its ledger file: while that commit
// is under way, health and status still say the service is ready, never
// that a ledger it did not write stands at its path.
TEST(ControlPlaneReads, HealthStaysReadyWhileTheFirstCommitOfAFreshStoreIsHeld) {
    TempDir dir;
    const auto root = dir.path() / "root";
    RunningService running(ControlPlaneConfig::isolated(root));
    const ControlPlane& cp = running.service().control_plane();
    std::future<CtlAnswer> run;
    HeldCommit hold(cp, "LocalSessionRecorded");
    run = std::async(std::launch::async,
                     [&] { return vandrctl(running, {"work", "run", kReadOp, "The first work", "key-first"}); });
    ASSERT_TRUE(hold.wait_held().has_value());
    ASSERT_FALSE(store_test::slurp(root / "ledger" / "events.jsonl").empty());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"health", "--json"},
                                                std::vector<std::string>{"status", "--json"},
                                                std::vector<std::string>{"health", "--quiet"}}) {
        auto answer = vandrctl(running, args);
        EXPECT_EQ(answer.exit_code, 0) << ::testing::PrintToString(args) << ": " << answer.text;
    }
    hold.release();
    ASSERT_EQ(run.wait_for(5min), std::future_status::ready);
    EXPECT_EQ(run.get().exit_code, 0);
    EXPECT_EQ(vandrctl(running, {"health", "--quiet"}).exit_code, 0);
}

namespace {

// What the process writes on standard error while it lives, in a file.
class StandardErrorCaught {
public:
    explicit StandardErrorCaught(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StandardErrorCaught() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    StandardErrorCaught(const StandardErrorCaught&) = delete;
    StandardErrorCaught& operator=(const StandardErrorCaught&) = delete;
    std::string text() const { return test_support::output_of(file_); }
    bool wait_for(std::string_view line) const { return test_support::wait_for_output(file_, line); }

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace

// A stop behind a commit that does not end says, once, what it waits for:
// first the exchanges under way for the drain time, then the commit, which
// is never cut; the stop ends when the commit does.
TEST(ControlPlaneReads, AStopSaysWhatItWaitsForWhileACommitIsUnderWay) {
    TempDir dir;
    headless::service::ServiceLimits limits;
    limits.drain_timeout = 200ms;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"), limits);
    const ControlPlane& cp = running.service().control_plane();
    std::future<CtlAnswer> run;
    std::jthread stopper;
    HeldCommit hold(cp, "LocalSessionRecorded");
    run = std::async(std::launch::async,
                     [&] { return vandrctl(running, {"work", "run", kReadOp, "A slow commit", "key-slow"}); });
    ASSERT_TRUE(hold.wait_held().has_value());
    EXPECT_EQ(cp.commits_under_way(), 1u);
    StandardErrorCaught said(dir.path() / "stderr.txt");
    stopper = std::jthread([&] { running.stop(); });
    const std::string waiting = "VANDR_CONTROL_PLANE_STOPPING: waiting for 1 commits under way to finish writing the "
                                "store before it is released\n";
    ASSERT_TRUE(said.wait_for(waiting)) << said.text();
    hold.release();
    stopper.join();
    ASSERT_EQ(run.wait_for(5min), std::future_status::ready);
    const std::string text = said.text();
    EXPECT_NE(text.find("VANDR_CONTROL_PLANE_STOPPING: waiting up to 1 s for 1 exchanges under way (1 of them "
                        "writing the store) before the rest are cut\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("VANDR_CONTROL_PLANE_DRAIN_TIMED_OUT: 1 exchanges cut\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_EQ(cp.commits_under_way(), 0u);
}
