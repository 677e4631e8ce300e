/*
 * Seeds a store on disk with executions and works in chosen states, opens a control plane over it,
 * and checks which of them the opening marks as interrupted. Seeding goes through CanonicalStore
 * under the writer lease and gives it back, since the control plane must take that same lease when
 * it opens. Results are read twice: as raw ledger lines, where order and count matter, and as the
 * projections the control plane holds. Tests compare against the ledger's length just after
 * seeding, so only events added by the opening are judged. The last test does the same with the
 * real program, killing it between two starts.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control_plane_program.hpp"
#include "domain_fixtures.hpp"
#include "headless/ipc/client.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/storage/store.hpp"
#include "json/record.hpp"
#include "store_test_support.hpp"

using headless::domain::ControlPlaneConfig;
using headless::domain::ControlPlaneErrorKind;
using headless::domain::ExecutionId;
using headless::domain::ExecutionProjection;
using headless::domain::ExecutionState;
using headless::domain::ExecutorCallState;
using headless::domain::ExecutorFailureCode;
using headless::domain::ValidationDisposition;
using headless::domain::WorkId;
using headless::domain::WorkProjection;
using headless::domain::WorkState;
using headless::service::ControlPlane;
using headless::storage::CanonicalStore;
using store_test::TempDir;

namespace fs = std::filesystem;

namespace {

// One execution to seed, with the fields that decide its fate at the next opening: its state, its
// process, its executor call and the state of its work.
struct ReconcileSeed {
    // Names the work as well: "exec-1" gets the work "work-exec-1".
    std::string execution_id;
    ExecutionState state;
    // Empty when no process was recorded; for a Starting or Running execution the tests expect
    // this to count as an absent process.
    std::optional<std::uint32_t> process_id;
    ExecutorCallState call_state;
    WorkState work_state;
    // False leaves the execution pointing at a work id that the store has no record for.
    bool with_work = true;
};

// A process id that certainly names no process: a child already reaped.
std::uint32_t dead_pid() {
    pid_t pid = ::fork();
    // _exit rather than exit, so that the child runs no exit handlers and does not flush output
    // buffers copied from the test process.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    // The wait above matters: a child that has ended but is not reaped keeps its process id, and a
    // presence check could still find it.
    return static_cast<std::uint32_t>(pid);
}

// Fails the test without ending it when the record cannot be written as JSON, and goes on with a
// default value. ASSERT cannot be used here, as it needs a function that returns void.
json::Value value(const auto& record) {
    auto v = json::to_value(record);
    EXPECT_TRUE(v.has_value());
    return v ? *v : json::Value();
}

// Writes each execution (and its own work) into the store at root.
void seed_store_with(const fs::path& root, const std::vector<ReconcileSeed>& seeds) {
    // A failed ASSERT in this function returns from it alone; the calling test carries on.
    auto store = CanonicalStore::open(root, "seed");
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    auto lease = store->acquire_writer_lease_and_refresh();
    ASSERT_TRUE(lease.has_value()) << lease.error().to_string();
    for (const auto& s : seeds) {
        // Each seed starts as a copy of the first fixture execution, so that fields the seed does
        // not name still hold valid values.
        ExecutionProjection e = fixtures::snapshot().executions.begin()->second;
        e.execution_id = ExecutionId(s.execution_id);
        e.work_id = WorkId("work-" + s.execution_id);
        e.state = s.state;
        e.process_id = s.process_id;
        e.executor_call.call_state = s.call_state;
        // The next three fields are set so that a later change shows: no failure code, a
        // validation of Passed that must turn to Unknown, and no exit time, so one found
        // afterwards was written by the reconciliation.
        e.executor_call.failure_code.reset();
        e.validation = ValidationDisposition::Passed;
        e.exited_at.reset();
        WorkProjection w = fixtures::work();
        w.work_id = e.work_id;
        w.state = s.work_state;
        // Work and execution name each other; the reconciliation has to find the work from the
        // execution and move both.
        w.current_execution_id = e.execution_id;
        // Not yet receipted or closed.
        w.receipt_id.reset();
        w.closure_id.reset();
        json::Object payload;
        payload.insert_or_assign("execution", value(e));
        // Works in an end state are reported, which needs their intent.
        payload.insert_or_assign("intent", value(fixtures::snapshot().intents.at(w.intent_id.value)));
        if (s.with_work) payload.insert_or_assign("work", value(w));
        // The ids go in as intent, work, execution and correlation. The event type is the same for
        // every seed, whatever state its payload carries.
        auto r = store->append("RuntimeStarted", {w.intent_id.value, w.work_id.value, s.execution_id, "corr"},
                               json::Value(std::move(payload)));
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
    }
    // Without this a holder could still be in the way of the opening that follows, which fails
    // when the lease is taken.
    store->release_writer_lease();
}

// Reads the file itself, not a store's view of it, so it shows what really reached the disk. A
// line that does not parse fails the test and is left out, which shifts the index of every event
// after it.
std::vector<json::Value> ledger_events(const fs::path& root) {
    std::vector<json::Value> out;
    for (const auto& line : store_test::lines_of(store_test::slurp(root / "ledger" / "events.jsonl"))) {
        auto v = json::parse(line);
        EXPECT_TRUE(v.has_value()) << line;
        if (v) out.push_back(std::move(*v));
    }
    return out;
}

// A missing member and one that is not text both give "<absent>", so a comparison fails with a
// readable message instead of following a null pointer.
std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.get(key);
    return m != nullptr && m->is_string() ? m->as_string() : std::string("<absent>");
}

}  // namespace

TEST(ControlPlaneReconcile, ProcessPresence) {
    EXPECT_TRUE(headless::service::process_is_present(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(headless::service::process_is_present(dead_pid()));
    // This value and the next do not fit a signed 32-bit process id: converted, they become
    // -2147483648 and -1. Calls such as kill read negative ids as process groups or as every
    // process, so a bare conversion could report a process that does not exist.
    EXPECT_FALSE(headless::service::process_is_present(2'147'483'648u));
    EXPECT_FALSE(headless::service::process_is_present(0xFFFF'FFFFu));
}

// Covers each way an execution can be left. Four must be interrupted: b has a live process but a
// call in flight, c never recorded a process, d has a process that is gone, and f has an id too
// large to be one. The other four stay: a is alive with no call in flight, e is only reserved, and
// g and h had already stopped running.
TEST(ControlPlaneReconcile, InterruptsWhatTheLastHolderLeftRunning) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    const auto self = static_cast<std::uint32_t>(::getpid());
    const auto gone = dead_pid();
    // Ids chosen so that ascending order differs from seeding order.
    seed_store_with(root, {
                   {"exec-e-reserved", ExecutionState::Reserved, std::nullopt, ExecutorCallState::Ready,
                    WorkState::ExecutionReserved},
                   {"exec-c-starting", ExecutionState::Starting, std::nullopt, ExecutorCallState::Ready,
                    WorkState::ExecutionStarting},
                   {"exec-a-alive", ExecutionState::Running, self, ExecutorCallState::Ready,
                    WorkState::ExecutionRunning},
                   {"exec-b-inflight", ExecutionState::Running, self, ExecutorCallState::InFlight,
                    WorkState::ExecutionRunning},
                   {"exec-d-gone", ExecutionState::Running, gone, ExecutorCallState::Succeeded,
                    WorkState::ExecutionRunning},
                   {"exec-f-huge-pid", ExecutionState::Running, 3'000'000'000u, ExecutorCallState::Ready,
                    WorkState::ExecutionRunning},
                   {"exec-g-exited", ExecutionState::Exited, gone, ExecutorCallState::InFlight,
                    WorkState::ExecutionExited},
                   {"exec-h-interrupted", ExecutionState::Interrupted, std::nullopt, ExecutorCallState::InFlight,
                    WorkState::ExecutionInterrupted},
               });
    const std::size_t seeded = ledger_events(root).size();

    // Opening runs the reconciliation itself; no separate call is needed before the ledger is
    // read.
    auto cp = ControlPlane::open(ControlPlaneConfig::isolated(root));
    ASSERT_TRUE(cp.has_value()) << cp.error().to_string();

    auto events = ledger_events(root);
    // Three events for each of the four interrupted executions, twelve in all. The assertion also
    // guards the indexing below.
    ASSERT_EQ(events.size(), seeded + 4 * 3);
    struct Expect {
        std::string execution_id;
        std::string disposition;
    };
    // In ascending order of execution id, not in the order seeded. The call in flight decides the
    // disposition for b, although its process is this test's own and alive.
    const std::vector<Expect> expected = {
        {"exec-b-inflight", "AMBIGUOUS_PROVIDER_EXECUTION_REQUIRES_RECONCILIATION"},
        {"exec-c-starting", "PROCESS_ABSENT_EXECUTION_INTERRUPTED"},
        {"exec-d-gone", "PROCESS_ABSENT_EXECUTION_INTERRUPTED"},
        {"exec-f-huge-pid", "PROCESS_ABSENT_EXECUTION_INTERRUPTED"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].execution_id);
        // Each execution's three events stand together. With 8 seeded events, exec-d-gone (i = 2)
        // has those at 14, 15 and 16.
        const json::Value* trio[3] = {&events[seeded + 3 * i], &events[seeded + 3 * i + 1],
                                      &events[seeded + 3 * i + 2]};
        const char* types[3] = {"RecoveryStarted", "ExecutionInterrupted", "RecoveryCompleted"};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(text_of(*trio[k], "event_type"), types[k]);
            EXPECT_EQ(text_of(*trio[k], "execution_id"), expected[i].execution_id);
            EXPECT_EQ(text_of(*trio[k], "work_id"), "work-" + expected[i].execution_id);
            EXPECT_EQ(text_of(*trio[k], "intent_id"), "intent-1");
            // Seeding passed "corr" to append, so this id is not copied from the seeding event.
            EXPECT_EQ(text_of(*trio[k], "correlation_id"), "corr-1");
        }
        // The first event records the execution as it was found, before any change, hence the
        // state it was seeded with.
        const json::Value& before = *trio[0]->get("payload");
        EXPECT_EQ(text_of(*before.get("execution"), "state"), expected[i].execution_id == "exec-c-starting"
                                                                   ? "STARTING"
                                                                   : "RUNNING");
        const json::Value& after = *trio[1]->get("payload");
        const json::Value& done = *trio[2]->get("payload");
        EXPECT_EQ(text_of(*after.get("execution"), "state"), "INTERRUPTED");
        EXPECT_EQ(text_of(*after.get("execution"), "validation"), "UNKNOWN");
        EXPECT_EQ(text_of(*after.get("work"), "state"), "EXECUTION_INTERRUPTED");
        // The closing event repeats the records of the interruption unchanged; it adds only the
        // disposition and the statement that no success was inferred, which makes the four members
        // counted below.
        EXPECT_EQ(*after.get("work"), *done.get("work"));
        EXPECT_EQ(*after.get("execution"), *done.get("execution"));
        EXPECT_EQ(text_of(done, "recovery_disposition"), expected[i].disposition);
        EXPECT_EQ(*done.get("success_inferred"), json::Value(false));
        EXPECT_EQ(done.as_object().size(), 4u);
    }

    cp->read_store([&](const CanonicalStore& store) {
        const auto& execs = store.snapshot().executions;
        const auto& works = store.snapshot().works;
        EXPECT_EQ(execs.at("exec-a-alive").state, ExecutionState::Running);
        EXPECT_EQ(works.at("work-exec-a-alive").state, WorkState::ExecutionRunning);
        EXPECT_EQ(execs.at("exec-e-reserved").state, ExecutionState::Reserved);
        EXPECT_EQ(execs.at("exec-g-exited").state, ExecutionState::Exited);
        // The state is what counts first: an execution already Interrupted keeps its call InFlight
        // and is not turned to Ambiguous as b is.
        EXPECT_EQ(execs.at("exec-h-interrupted").executor_call.call_state, ExecutorCallState::InFlight);

        const auto& b = execs.at("exec-b-inflight");
        EXPECT_EQ(b.state, ExecutionState::Interrupted);
        EXPECT_EQ(b.executor_call.call_state, ExecutorCallState::Ambiguous);
        EXPECT_EQ(b.executor_call.failure_code, ExecutorFailureCode::AmbiguousProviderExecution);
        // An absent time gives length 0 here and fails, rather than throwing.
        EXPECT_EQ(b.exited_at.value_or("").size(), 20u);
        const auto& d = execs.at("exec-d-gone");
        EXPECT_EQ(d.state, ExecutionState::Interrupted);
        // A call that had finished keeps its result; only the execution, its validation and its
        // work change.
        EXPECT_EQ(d.executor_call.call_state, ExecutorCallState::Succeeded);
        EXPECT_FALSE(d.executor_call.failure_code.has_value());
        EXPECT_EQ(d.validation, ValidationDisposition::Unknown);
        EXPECT_EQ(works.at("work-exec-d-gone").state, WorkState::ExecutionInterrupted);
        EXPECT_NE(works.at("work-exec-d-gone").updated_at, fixtures::work().updated_at);
    });

    // Nothing is left running, so opening again appends nothing.
    auto again = cp->reconcile_after_restart();
    ASSERT_TRUE(again.has_value());
    // exec-a-alive is still Running, but its process is this one, so the second pass leaves it
    // alone as the first did.
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(ledger_events(root).size(), seeded + 12);
}

TEST(ControlPlaneReconcile, EmptyStoreOpensWithoutEvents) {
    TempDir dir;
    auto cp = ControlPlane::open(ControlPlaneConfig::isolated(dir.path() / "root"));
    ASSERT_TRUE(cp.has_value()) << cp.error().to_string();
    // Either no ledger file or an empty one will do; the file is read only if it exists.
    EXPECT_FALSE(fs::exists(dir.path() / "root" / "ledger" / "events.jsonl") &&
                 !store_test::slurp(dir.path() / "root" / "ledger" / "events.jsonl").empty());
    // Idle between operations: another opener can take the lease.
    auto store = CanonicalStore::open(dir.path() / "root", "other");
    EXPECT_TRUE(store.has_value());
}

TEST(ControlPlaneReconcile, Failures) {
    TempDir dir;
    // An execution whose work is missing.
    const fs::path orphan = dir.path() / "orphan";
    // The last value, false, leaves out the work, while the execution still names "work-exec-x".
    seed_store_with(orphan, {{"exec-x", ExecutionState::Running, std::nullopt, ExecutorCallState::Ready,
                   WorkState::ExecutionRunning, false}});
    auto cp = ControlPlane::open(ControlPlaneConfig::isolated(orphan));
    ASSERT_FALSE(cp.has_value());
    EXPECT_EQ(cp.error().kind, ControlPlaneErrorKind::Integrity);
    EXPECT_EQ(cp.error().detail, "recovery execution exec-x references missing work");

    // A work state from which the move is not registered: the reconciliation
    // ends after its first event.
    const fs::path stuck = dir.path() / "stuck";
    seed_store_with(stuck, {{"exec-y", ExecutionState::Running, std::nullopt, ExecutorCallState::Ready,
                  WorkState::ApprovalPending}});
    const std::size_t seeded = ledger_events(stuck).size();
    cp = ControlPlane::open(ControlPlaneConfig::isolated(stuck));
    ASSERT_FALSE(cp.has_value());
    EXPECT_EQ(cp.error().kind, ControlPlaneErrorKind::InvalidTransition);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(cp.error().detail.rfind("WORK_STATE_TRANSITION_NOT_REGISTERED:", 0), 0u) << cp.error().detail;
    auto events = ledger_events(stuck);
    // The first event stays in the ledger although the opening failed: the interruption is refused
    // before its own event is appended.
    ASSERT_EQ(events.size(), seeded + 1);
    EXPECT_EQ(text_of(events.back(), "event_type"), "RecoveryStarted");

    // Another holder of the writer lease: nothing happens.
    const fs::path busy = dir.path() / "busy";
    seed_store_with(busy, {{"exec-z", ExecutionState::Starting, std::nullopt, ExecutorCallState::Ready,
                 WorkState::ExecutionStarting}});
    // Takes the lock file directly, without a store. exec-z would be interrupted by a successful
    // opening, so an unchanged ledger shows that the lease is needed before anything is written.
    auto held = headless::storage::acquire_writer_lease(busy / ".canonical-writer.lock");
    ASSERT_TRUE(held.has_value());
    const std::size_t before = ledger_events(busy).size();
    cp = ControlPlane::open(ControlPlaneConfig::isolated(busy));
    ASSERT_FALSE(cp.has_value());
    EXPECT_EQ(cp.error().kind, ControlPlaneErrorKind::Runtime);
    EXPECT_EQ(cp.error().detail.rfind("CANONICAL_WRITER_BUSY", 0), 0u);
    EXPECT_EQ(ledger_events(busy).size(), before);
}

#ifdef VANDR_CONTROL_PLANE_PROGRAM
namespace {

// Whether the socket answers health.
bool serving(const fs::path& socket) {
    headless::ipc::ControlPlaneClient client(socket, std::chrono::seconds(5));
    auto answer = client.send({"vandr.control-plane-request.v1", "probe", "health.get", json::Object{}});
    // No answer and an answer with an error both count as not serving, so this can be asked before
    // the program listens.
    return answer && answer->status == "OK";
}

}  // namespace

TEST(ControlPlaneProgram, RestartAfterAKillReconcilesAndServes) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    const fs::path socket = root / "run" / "control-plane.sock";
    // The process is gone and the call was in flight; the disposition expected below shows that
    // the call decides here too.
    seed_store_with(root, {{"exec-1", ExecutionState::Running, dead_pid(), ExecutorCallState::InFlight,
                 WorkState::ExecutionRunning}});
    const std::size_t seeded = ledger_events(root).size();

    test_support::ControlPlaneProgram service({.state_root = root, .inherit_environment = true});
    ASSERT_TRUE(service.start([&] { return serving(socket); }));
    auto events = ledger_events(root);
    // Reading the ledger right after the first health answer relies on the reconciliation being
    // finished before the service answers.
    ASSERT_EQ(events.size(), seeded + 3);
    EXPECT_EQ(text_of(events.back(), "event_type"), "RecoveryCompleted");
    EXPECT_EQ(text_of(*events.back().get("payload"), "recovery_disposition"),
              "AMBIGUOUS_PROVIDER_EXECUTION_REQUIRES_RECONCILIATION");

    // Killed outright: the socket file stays behind, the lease goes with the process.
    service.stop(SIGKILL);
    ASSERT_TRUE(fs::exists(socket));
    // Seeding needs the writer lease, so it succeeds only because the killed process no longer
    // holds it.
    seed_store_with(root, {{"exec-2", ExecutionState::Starting, std::nullopt, ExecutorCallState::Ready,
                 WorkState::ExecutionStarting}});

    // The socket file from the killed run is still there, but nothing listens on it, so only the
    // new process can make the probe succeed.
    ASSERT_TRUE(service.start([&] { return serving(socket); }));
    events = ledger_events(root);
    EXPECT_EQ(text_of(events.back(), "execution_id"), "exec-2");
    EXPECT_EQ(text_of(events.back(), "event_type"), "RecoveryCompleted");
    // Unlike the kill above, an ordinary stop ends with status 0 and takes the socket file away.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_FALSE(fs::exists(socket));

    // The store the service leaves behind opens cleanly.
    EXPECT_TRUE(CanonicalStore::open(root, "check").has_value());
}
#endif
