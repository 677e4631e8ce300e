// The remote audit against a scripted customer-access service over mutual
// TLS (a Python ssl peer on loopback, a test PKI made by openssl at test
// time): the flow's steps, the client's bindings, the pending marker's file
// rules, and a desktop-side process killed during execute whose outcome is
// then recovered from the marker it left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/remote_audit_flow.hpp"
#include "app/remote_audit_runtime.hpp"
#include "app/startup.hpp"
#include "customer_access/audit_completion.hpp"
#include "customer_access/remote_audit_client.hpp"
#include "headless/domain/digests.hpp"
#include "remote_audit_fixture.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "temp_dir.hpp"
#include "scoped_env.hpp"
#include "waiting.hpp"

namespace desktop::app {
namespace {

using namespace remote_audit_test;
namespace fs = std::filesystem;
namespace rt = remote_audit_runtime;
namespace ca = customer_access;
using ca::testing::slurp;
using ca::testing::spit;

TEST_F(RemoteAudit, ConnectPrepareExecuteEndsInAVerifiedReceiptAwaitingAcceptance) {
    RemoteAuditFlow flow(data());
    EXPECT_EQ(answer_text(flow.status()), R"({"pending":false})");
    EXPECT_EQ(answer_text(flow.connect(config_.string())), R"({"session_ready":true})");
    // The intent is padded differently here and in execute below, yet both calls match:
    // surrounding white space is not part of the comparison.
    auto plan = flow.prepare("  " + INTENT + "\n");
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->get("plan_id")->as_string(), "plan-remote-1");
    EXPECT_EQ(plan->get("operation_id")->as_string(), "CREATE_AUDIT_ARTIFACT");
    EXPECT_EQ(plan->get("requested_capabilities")->to_compact(), R"(["INSPECT_RUNTIME"])");
    // The exact member count makes the test fail if the answer starts to show more of the plan
    // than it does now.
    EXPECT_EQ(plan->as_object().size(), 9u);

    auto done = flow.execute("\t" + INTENT + "  ");
    ASSERT_TRUE(done) << done.error();
    auto expected = fixtures::completion();
    // The whole text is compared, so member order and the explicit nulls count too. The digests
    // come from the same fixture that filled the peer's template.
    EXPECT_EQ(done->to_compact(),
              R"({"closure_digest":")" + expected.closure.closure_digest +
                  R"(","closure_id":"closure-1","evidence_set_digest":null,"evidence_set_id":null,)"
                  R"("human_acceptance_required":true,"receipt_digest":")" +
                  expected.receipt.receipt_digest +
                  R"(","receipt_id":"receipt-1","state":"COMPLETED","validation_disposition":"PASSED","validation_id":null,"work_id":"work-1","work_state":"AWAITING_HUMAN_ACCEPTANCE"})");
    // A verified completion removes the marker, which is what lets the next prepare through.
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(answer_text(flow.status()), R"({"pending":false})");
    // The plan ended with the execution; the session stays for the next one.
    EXPECT_EQ(error_of(flow.execute(INTENT)), "REMOTE_AUDIT_PLAN_REQUIRED");
    EXPECT_TRUE(flow.prepare(INTENT).has_value());
    auto requests = log();
    // Session, first plan, execution and second plan make four. The execute refused for want of a
    // plan sent nothing, or there would be five.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(requests[0].starts_with("OPEN_GENERAL_USER_SESSION request:"));
    // The id is "request:" with 8 characters plus 48 more, which gives 56.
    EXPECT_EQ(requests[0].size(), std::string("OPEN_GENERAL_USER_SESSION ").size() + 56);
    EXPECT_TRUE(requests[2].starts_with("GENERAL_USER_EXECUTE_AUDIT request:"));
}

TEST_F(RemoteAudit, StepsOutOfOrderAndBadIntentsAreRefusedBeforeAnythingIsSent) {
    RemoteAuditFlow flow(data());
    // The flow has not connected yet, so each step fails on the first thing it lacks: a session, a
    // plan or a pending marker.
    EXPECT_EQ(error_of(flow.prepare(INTENT)), "REMOTE_AUDIT_SESSION_REQUIRED");
    EXPECT_EQ(error_of(flow.execute(INTENT)), "REMOTE_AUDIT_PLAN_REQUIRED");
    EXPECT_EQ(error_of(flow.recover(config_.string())), "REMOTE_AUDIT_PENDING_REQUIRED");
    // A relative path is refused as such, while an absolute path to a file that does not exist
    // gets a different code.
    EXPECT_EQ(error_of(flow.connect("relative/config.json")), "REMOTE_AUDIT_CONFIGURATION_INVALID");
    EXPECT_EQ(error_of(flow.connect((dir_ / "missing.json").string())), "CONFIG_NOT_READY");
    EXPECT_TRUE(log().empty());

    ASSERT_TRUE(flow.connect(config_.string()));
    // U+3000 is the ideographic space. It counts as white space like the ASCII blanks around it,
    // so nothing remains of this intent.
    EXPECT_EQ(error_of(flow.prepare(" \u3000\n")), "REMOTE_AUDIT_INTENT_INVALID");
    // The limit is 8192 bytes inclusive: 8193 is refused here and 8192 is accepted below.
    EXPECT_EQ(error_of(flow.prepare(std::string(8193, 'a'))), "REMOTE_AUDIT_INTENT_INVALID");
    // The one entry is the session request; neither bad intent reached the service.
    EXPECT_EQ(log().size(), 1u);
    EXPECT_TRUE(flow.prepare(std::string(8192, 'a')).has_value());
    ASSERT_TRUE(flow.prepare(INTENT));
    // One added full stop is enough: the confirmed intent has to equal the one the plan was made
    // for.
    EXPECT_EQ(error_of(flow.execute(INTENT + ".")), "REMOTE_AUDIT_PLAN_STALE");
    // Connecting again discards the plan.
    ASSERT_TRUE(flow.connect(config_.string()));
    EXPECT_EQ(error_of(flow.execute(INTENT)), "REMOTE_AUDIT_PLAN_REQUIRED");
    for (const auto& line : log()) EXPECT_FALSE(line.starts_with("GENERAL_USER_EXECUTE_AUDIT")) << line;
}

TEST_F(RemoteAudit, AnAnswerNotBoundToTheExecutionLeavesTheOutcomeOpen) {
    // Pairs a script mode with the code that execute must return. The code differs by what went
    // wrong, but the checks after it are the same for each row, even for "own-error", where the
    // service's own denial code is passed on.
    const std::pair<const char*, const char*> cases[] = {
        {"ready", "CUSTOMER_ACCESS_RESPONSE_INVALID"},
        {"authority", "CUSTOMER_ACCESS_RESPONSE_INVALID"},
        {"foreign-error", "CUSTOMER_ACCESS_RESPONSE_INVALID"},
        {"own-error", "AUDIT_DENIED"},
        {"other-plan", "AUDIT_COMPLETION_INVALID"},
        {"drop", "SERVICE_NOT_READY"},
    };
    for (const auto& [mode, code] : cases) {
        // Clears the marker the previous case left; otherwise connect would be refused with
        // REMOTE_AUDIT_OUTCOME_UNKNOWN before the new case began.
        fs::remove_all(dir_ / "data");
        RemoteAuditFlow flow(data());
        ASSERT_TRUE(flow.connect(config_.string()));
        ASSERT_TRUE(flow.prepare(INTENT));
        // Set only after the plan exists, so that the scripted fault falls on the execution.
        script(std::string(R"({"execute":")") + mode + "\"}");
        EXPECT_EQ(error_of(flow.execute(INTENT)), code) << mode;
        // The request was sent and no acceptable completion came back, so the marker stays. While
        // it does, connect, prepare and execute are all refused, which prevents a second execution
        // beside one whose result is unknown.
        EXPECT_TRUE(fs::exists(marker())) << mode;
        EXPECT_EQ(answer_text(flow.status()), R"({"pending":true})");
        EXPECT_EQ(error_of(flow.connect(config_.string())), "REMOTE_AUDIT_OUTCOME_UNKNOWN");
        EXPECT_EQ(error_of(flow.prepare(INTENT)), "REMOTE_AUDIT_OUTCOME_UNKNOWN");
        EXPECT_EQ(error_of(flow.execute(INTENT)), "REMOTE_AUDIT_OUTCOME_UNKNOWN");
    }
}

TEST_F(RemoteAudit, RecoverWithinTheWindowResendsTheIdenticalRequest) {
    std::uint64_t now = 1'900'000'000;
    // The clock reads the variable by reference, so adding to now moves the flow's time forward
    // without waiting.
    RemoteAuditFlow flow(data(), [&now] { return rt::Result<std::uint64_t>(now); });
    ASSERT_TRUE(flow.connect(config_.string()));
    ASSERT_TRUE(flow.prepare(INTENT));
    script(R"({"execute":"drop"})");
    EXPECT_EQ(error_of(flow.execute(INTENT)), "SERVICE_NOT_READY");
    // Read now because the successful recovery below deletes the file.
    auto marker_text = slurp(marker());
    EXPECT_EQ(fs::status(marker()).permissions() & fs::perms::all, fs::perms(0600));
    script(R"({"execute":"complete"})");
    // At 299 seconds the flow still resends the execution it holds in memory. The next test shows
    // that at 300 it asks for a resolution instead.
    now += 299;
    auto done = flow.recover(config_.string());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->get("state")->as_string(), "COMPLETED");
    auto requests = log();
    // Session, plan, dropped execution and resent execution. Equal third and fourth lines mean the
    // same request id, so the service can recognise the repeat.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2], requests[3]);  // the same execution request, same id
    // The part after the blank is the request id. Finding it in the marker shows that a later
    // process could name this execution to the service.
    EXPECT_NE(marker_text.find(requests[2].substr(requests[2].find(' ') + 1)), std::string::npos);
    EXPECT_FALSE(fs::exists(marker()));
    // Recovery uses up the plan just as a normal execution does, so confirming the intent again
    // needs a new prepare.
    EXPECT_EQ(error_of(flow.execute(INTENT)), "REMOTE_AUDIT_PLAN_REQUIRED");
}

TEST_F(RemoteAudit, RecoverAfterTheWindowOrARestartAsksTheServiceToResolve) {
    std::uint64_t now = 1'900'000'000;
    {
        RemoteAuditFlow flow(data(), [&now] { return rt::Result<std::uint64_t>(now); });
        ASSERT_TRUE(flow.connect(config_.string()));
        ASSERT_TRUE(flow.prepare(INTENT));
        script(R"({"execute":"drop"})");
        ASSERT_FALSE(flow.execute(INTENT));
        // Exactly 300 seconds is already outside the window. The script would complete a resent
        // execution, so an UNKNOWN answer can only come from the resolve request.
        now += 300;
        script(R"({"execute":"complete","resolve":"UNKNOWN"})");
        EXPECT_EQ(answer_text(flow.recover(config_.string())), R"({"state":"UNKNOWN"})");
        EXPECT_TRUE(log().back().starts_with("GENERAL_USER_RESOLVE_AUDIT "));
    }
    // A new process: only the marker remains.
    RemoteAuditFlow restarted(data());
    // The new flow object has neither session nor plan, and it learns of the open execution from
    // the file alone.
    EXPECT_EQ(answer_text(restarted.status()), R"({"pending":true})");
    EXPECT_EQ(error_of(restarted.connect(config_.string())), "REMOTE_AUDIT_OUTCOME_UNKNOWN");
    // UNKNOWN and RESERVED_INCOMPLETE are reported as successful answers but settle nothing, so
    // the marker stays and recover can be called again.
    script(R"({"resolve":"RESERVED_INCOMPLETE"})");
    EXPECT_EQ(answer_text(restarted.recover(config_.string())), R"({"state":"RESERVED_INCOMPLETE"})");
    // An outcome the client does not accept is an error and likewise keeps the marker.
    script(R"({"resolve":"unknown-extra"})");
    EXPECT_EQ(error_of(restarted.recover(config_.string())), "AUDIT_OUTCOME_INVALID");
    EXPECT_TRUE(fs::exists(marker()));
    // Only this answer carries a completion. It removes the marker, and connect is allowed again.
    script(R"({"resolve":"completed"})");
    auto done = restarted.recover(config_.string());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->get("work_state")->as_string(), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(restarted.connect(config_.string()).has_value());
}

TEST_F(RemoteAudit, AStepThatEndsAbnormallyLeavesEveryLaterStepRefused) {
    bool broken = false;
    RemoteAuditFlow flow(data(), [&broken]() -> rt::Result<std::uint64_t> {
        // The switch is off during connect and on for prepare, so the exception passes through a
        // step that is under way.
        if (broken) throw std::runtime_error("clock fault");
        return 1'900'000'000;
    });
    ASSERT_TRUE(flow.connect(config_.string()));
    broken = true;
    EXPECT_THROW(flow.prepare(INTENT), std::runtime_error);
    // The clock works again, yet the later steps are still refused: one abnormal end makes this
    // flow object unusable for good, whatever caused it.
    broken = false;
    EXPECT_EQ(error_of(flow.connect(config_.string())), "REMOTE_AUDIT_STATE_UNAVAILABLE");
    EXPECT_EQ(error_of(flow.recover(config_.string())), "REMOTE_AUDIT_STATE_UNAVAILABLE");
    EXPECT_EQ(answer_text(flow.status()), R"({"pending":false})");  // status takes no lock
}

// The desktop side in a process of its own: the vandr-desktop command table
// run by this test binary, started again with a filter and an environment.
TEST_F(RemoteAudit, DesktopKilledDuringExecuteRecoversFromItsMarker) {
    // With "hold" the peer takes the execution and does not answer, which keeps the child inside
    // execute until the signal arrives.
    script(R"({"execute":"hold","resolve":"completed"})");
    // Linux keeps a link to the running binary here, so the child is the same build as this
    // process, whatever the working directory.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // The child gets this fixed set plus the entries below. XDG_DATA_HOME and HOME keep its files
    // inside the test's directory.
    std::vector<std::string> env = platform::process::fixed_environment();
    env.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    env.push_back("HOME=" + dir_.string());
    env.push_back("VANDR_REMOTE_AUDIT_CHILD_CONFIG=" + config_.string());
    // The child reports its own process id through this file, because the result of run arrives
    // only once the child has ended.
    env.push_back("VANDR_REMOTE_AUDIT_CHILD_PID_FILE=" + (dir_ / "child.pid").string());
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    // Written by the runner thread and read here only after join, so it needs no lock. It stays
    // empty if run itself fails.
    std::optional<platform::process::RunResult> child;
    // Running the child blocks until it ends, so it needs a thread of its own while this one waits
    // for the request and sends the signal.
    std::thread runner([&] {
        platform::process::RunRequest req;
        req.program = self;
        req.args = {"--gtest_filter=RemoteAuditChild.RunsTheStepsUntilKilled"};
        req.environment = env;
        req.timeout = std::chrono::minutes(10);
        auto r = platform::process::run(req);
        if (r) child = std::move(*r);
    });
    // The peer creates this file when the execution reaches it. Killing only after that puts the
    // end between sending the request and getting an answer, the case in which the marker is
    // needed.
    const bool received =
        test_support::eventually([&] { return fs::exists(dir_ / "state" / "execute-received"); }, std::chrono::minutes(5));
    pid_t pid = 0;
    if (received) pid = static_cast<pid_t>(std::stol(slurp(dir_ / "child.pid")));
    // The check matters because kill with process id 0 would signal this process's whole group,
    // the test run included.
    if (pid > 0) ::kill(pid, SIGKILL);
    // Join comes before the assertions: a failed ASSERT returns from the function, and destroying
    // a thread that is still joinable terminates the program.
    runner.join();
    ASSERT_TRUE(received) << (child ? child->out + child->err : "");
    ASSERT_TRUE(child.has_value());
    // Shows that the child died from the signal and did not finish, skip or fail by itself.
    EXPECT_EQ(child->signal, SIGKILL) << child->out << child->err;
    // Through the command table the data lies in a subdirectory named by the application id,
    // unlike marker() of the fixture, where the data directory is used directly.
    const fs::path app_marker =
        dir_ / "data" / std::string(DESKTOP_APPLICATION_ID) / rt::PRIVATE_DIRECTORY / rt::MARKER_FILE;
    ASSERT_TRUE(fs::exists(app_marker));

    // This process is the restarted desktop: same data directory, same table.
    test_support::ScopedEnv data_home("XDG_DATA_HOME", (dir_ / "data").string());
    ASSERT_TRUE(set_task_app_data_root(std::nullopt));
    auto commands = desktop_commands();
    auto call = [&](const char* name, json::Object args) { return commands.call(name, json::Value(std::move(args))); };
    EXPECT_EQ(answer_text(call("remote_audit_status", {})), R"({"pending":true})");
    json::Object connect;
    connect.insert_or_assign("configPath", config_.string());
    EXPECT_EQ(error_of(call("remote_audit_connect", connect)), "REMOTE_AUDIT_OUTCOME_UNKNOWN");
    // The same argument object serves connect and recover, since both read configPath.
    auto done = call("remote_audit_recover", connect);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->get("state")->as_string(), "COMPLETED");
    // This process does not hold the original execution, so recovery has to go through the resolve
    // request. The script still holds executions, and a resent one would get no answer.
    EXPECT_TRUE(log().back().starts_with("GENERAL_USER_RESOLVE_AUDIT "));
    EXPECT_EQ(answer_text(call("remote_audit_status", {})), R"({"pending":false})");
    EXPECT_EQ(answer_text(call("remote_audit_connect", connect)), R"({"session_ready":true})");
}

// In an ordinary run of the binary the variable is not set and this test skips itself. The kill
// test starts it by name with the variable set.
TEST(RemoteAuditChild, RunsTheStepsUntilKilled) {
    const char* config = std::getenv("VANDR_REMOTE_AUDIT_CHILD_CONFIG");
    if (!config) GTEST_SKIP() << "run only as the desktop side of the kill test";
    // Written before the first command, so the file is complete by the time the parent sees that
    // the execution was received.
    spit(std::getenv("VANDR_REMOTE_AUDIT_CHILD_PID_FILE"), std::to_string(::getpid()));
    // No root is passed in, so the location depends on the environment the parent prepared.
    ASSERT_TRUE(set_task_app_data_root(std::nullopt));
    auto commands = desktop_commands();
    json::Object connect;
    connect.insert_or_assign("configPath", std::string(config));
    ASSERT_TRUE(commands.call("remote_audit_connect", json::Value(connect)));
    json::Object prepare;
    prepare.insert_or_assign("rawIntent", INTENT);
    ASSERT_TRUE(commands.call("remote_audit_prepare", json::Value(prepare)));
    json::Object execute;
    execute.insert_or_assign("confirmedIntent", INTENT);
    commands.call("remote_audit_execute", json::Value(execute));  // the peer never answers
    // Reached only if execute returns, which would mean the process was not killed while waiting.
    FAIL() << "the execution was answered";
}

TEST_F(RemoteAudit, CommandsReadTheirArgumentsFirst) {
    auto commands = desktop_commands();
    for (const char* name : {"remote_audit_status", "remote_audit_connect", "remote_audit_prepare",
                             "remote_audit_execute", "remote_audit_recover"})
        EXPECT_EQ(commands.mode(name), shell::CommandRegistry::Mode::Async) << name;
    // No session exists either, but the answer names the missing key: arguments are checked before
    // the state of the flow.
    EXPECT_EQ(error_of(commands.call("remote_audit_prepare", json::Value(json::Object{}))),
              "command remote_audit_prepare missing required key rawIntent");
}

// ---- the client's own checks: nothing leaves for a request outside the five.

ca::CustomerAccessEnvelope envelope_of(ca::CustomerAccessOperation op) {
    // The id and issue time are constants, so two envelopes differ only where a test changes them.
    // The id has the usual length, 8 plus 48 characters.
    return ca::CustomerAccessEnvelope{"VANDR_CUSTOMER_ACCESS_V1", "request:" + std::string(48, 'a'), 1, std::move(op)};
}

headless::service::invocation::HeadlessInvocation audit_invocation() {
    // A copy of the fixture's invocation with origin, operation and plan set to what a remote
    // audit carries.
    auto i = fixtures::snapshot().local_phases.at("phase-1").invocation;
    i.origin = "VANDR_GUI_REMOTE";
    i.operation_id = "CREATE_AUDIT_ARTIFACT";
    i.plan_ref = "plan-1";
    return i;
}

TEST_F(RemoteAudit, OperationsOutsideTheFixedContentsNeverConnect) {
    namespace inv = headless::service::invocation;
    // Nothing listens at this port: a request that went out would fail with SERVICE_NOT_READY.
    const ca::testing::RefusingPort refusing;
    // The configuration itself is valid and loads; only the port refuses connections.
    auto client = rt::load_remote_audit_client(write_config(refusing.port()).string());
    ASSERT_TRUE(client);
    // Varies just the operation list and the lifetime, the two parts of a session request under
    // test.
    auto session = [](std::vector<std::string> ops, std::uint64_t lifetime) {
        return ca::CustomerAccessOperation{
            ca::OpenGeneralUserSession{inv::LocalSessionRequest{"VANDR_GUI_REMOTE", std::move(ops), "NONE", lifetime}}};
    };
    // The intent and capability are those of an ordinary plan; the staging receipt "staging-1" is
    // what gets it refused.
    inv::LocalPlanRequest plan{audit_invocation(), INTENT, {headless::domain::RequestedCapability::InspectRuntime},
                               {"staging-1"}, std::nullopt, std::nullopt};
    const std::string digest = "sha256:" + std::string(64, 'A');
    // Each row departs from the accepted form in one way. The two rows with a bad id use a
    // lower-case digest, so that the digest cannot be the reason for refusal.
    const std::pair<const char*, ca::CustomerAccessOperation> refused[] = {
        {"lifetime 301", session({"CREATE_AUDIT_ARTIFACT"}, 301)},
        {"two operations", session({"CREATE_AUDIT_ARTIFACT", "CREATE_AUDIT_ARTIFACT"}, 300)},
        {"staging receipt", ca::CustomerAccessOperation{plan}},
        {"upper-case digest", ca::CustomerAccessOperation{ca::GeneralUserResolveAudit{"request:a", digest}}},
        {"blank in id",
         ca::CustomerAccessOperation{ca::GeneralUserResolveAudit{"request: a", "sha256:" + std::string(64, 'a')}}},
        {"slash in id",
         ca::CustomerAccessOperation{ca::GeneralUserResolveAudit{"request/a", "sha256:" + std::string(64, 'a')}}},
        {"health", ca::CustomerAccessOperation{}},
    };
    for (const auto& [name, op] : refused)
        EXPECT_EQ(client->send(envelope_of(op)).error(), "REMOTE_AUDIT_OPERATION_REQUIRED") << name;
    // The counterpart to the table: one operation and a lifetime of exactly 300 pass the client's
    // checks, so the client tries to connect and meets the refusing port. Without it, a client
    // that refused everything would pass too.
    EXPECT_EQ(client->send(envelope_of(session({"CREATE_AUDIT_ARTIFACT"}, 300))).error(), "SERVICE_NOT_READY");
}

TEST(RemoteAuditDigest, CoversEverythingButTheIssueTime) {
    auto a = envelope_of(ca::CustomerAccessOperation{audit_invocation()});
    auto b = a;
    // Only the issue time differs from here to the next change, and the digest must not move.
    b.issued_at = 99;
    EXPECT_EQ(ca::remote_audit_action_digest(a).value(), ca::remote_audit_action_digest(b).value());
    // Rebuilds the digested text by hand: a compact JSON array of schema, request id and
    // operation, in that order. A change in order or spacing would change the digest.
    const std::string text = R"(["VANDR_CUSTOMER_ACCESS_V1",")" + a.request_id + "\"," +
                             json::to_compact(a.operation).value() + "]";
    EXPECT_EQ(ca::remote_audit_action_digest(a).value(), headless::util::sha256_prefixed(text));
    b.request_id += "b";
    EXPECT_NE(ca::remote_audit_action_digest(a).value(), ca::remote_audit_action_digest(b).value());
    // The digest exists for executions only; a resolve request gets an error instead.
    auto resolve = envelope_of(ca::CustomerAccessOperation{ca::GeneralUserResolveAudit{"request:a", "sha256:x"}});
    EXPECT_EQ(ca::remote_audit_action_digest(resolve).error(), "REMOTE_AUDIT_OPERATION_REQUIRED");
}

// ---- the marker's file rules.

class RemoteAuditMarker : public ::testing::Test {
protected:
    rt::DataDirectory data() const {
        fs::path d = dir_ / "app";
        return [d] { return rt::Result<fs::path>(d); };
    }
    fs::path marker() const { return dir_ / "app" / rt::PRIVATE_DIRECTORY / rt::MARKER_FILE; }
    // Each value has the accepted shape: a 48-character handle, a prefixed id and a prefixed
    // digest of 64 hexadecimal digits. Tests break one part at a time.
    rt::PendingMarker sample() const {
        return {"vandr.remote-audit-pending-marker.v1", std::string(48, 'c'), "request:" + std::string(48, 'd'),
                "sha256:" + std::string(64, 'e')};
    }
    // Folds three outcomes into one string: "marker" when one was read, "none" when no file
    // exists, or the error code. A missing marker is thus a success without a value.
    std::string read_error() {
        auto r = rt::read_pending_marker(data());
        return r ? (r->has_value() ? "marker" : "none") : r.error();
    }
    test_support::TempDir tmp_{"vandr-remote-audit-marker"};
    fs::path dir_ = tmp_.path();
};

TEST_F(RemoteAuditMarker, WrittenOnceReadBackAndCleared) {
    EXPECT_EQ(read_error(), "none");
    EXPECT_EQ(rt::pending_marker_exists(marker()).value(), false);
    ASSERT_TRUE(rt::write_pending_marker(data(), sample()));
    // The write creates the private directory as well, open to the owner alone, and the file
    // inside it is readable and writable by the owner alone.
    EXPECT_EQ(fs::status(marker().parent_path()).permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(fs::status(marker()).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(slurp(marker()), json::to_compact(sample()).value());
    EXPECT_EQ(rt::read_pending_marker(data()).value()->request_id, sample().request_id);
    // A second write with a different handle must fail and leave the first bytes in place;
    // replacing them would lose track of the execution still open.
    auto other = sample();
    other.handle = std::string(48, 'f');
    EXPECT_EQ(rt::write_pending_marker(data(), other).error(), "REMOTE_AUDIT_OUTCOME_UNKNOWN");
    EXPECT_EQ(slurp(marker()), json::to_compact(sample()).value());
    ASSERT_TRUE(rt::clear_pending_marker(data()));
    EXPECT_EQ(read_error(), "none");
    // Clearing is not repeatable: with no marker left it reports an error.
    EXPECT_EQ(rt::clear_pending_marker(data()).error(), "REMOTE_AUDIT_STORAGE_UNAVAILABLE");
    // The directory must end up empty, so a temporary file left over from writing or clearing
    // would fail here.
    for (const auto& e : fs::directory_iterator(marker().parent_path())) ADD_FAILURE() << e.path();
}

TEST_F(RemoteAuditMarker, EveryFileRuleRefusesTheMarker) {
    // Called for its effect: the private directory has to exist before put can place files in it.
    ASSERT_TRUE(rt::pending_marker_path(data()));
    // Removes what the previous case left, so that each file is created anew with the mode given.
    auto put = [&](std::string_view text, fs::perms mode) {
        fs::remove(marker());
        spit(marker(), text, mode);
    };
    auto m = sample();
    m.request_id = "request:";
    m.action_digest = "sha256:" + std::string(64, 'E');
    put(json::to_compact(m).value(), fs::perms(0600));
    EXPECT_EQ(read_error(), "marker");  // "request:" alone and upper-case digits pass
    put(std::string(1025, ' '), fs::perms(0600));
    EXPECT_EQ(read_error(), "REMOTE_AUDIT_MARKER_INVALID");
    // The content is valid here, so the group's read permission alone causes the refusal.
    put(json::to_compact(sample()).value(), fs::perms(0640));
    EXPECT_EQ(read_error(), "REMOTE_AUDIT_MARKER_INVALID");
    m = sample();
    m.handle = "short";
    put(json::to_compact(m).value(), fs::perms(0600));
    EXPECT_EQ(read_error(), "REMOTE_AUDIT_MARKER_INVALID");
    fs::remove(marker());
    // The link's target holds a valid marker, which shows that the reader refuses the link itself
    // and does not follow it.
    spit(dir_ / "elsewhere.json", json::to_compact(sample()).value());
    fs::create_symlink(dir_ / "elsewhere.json", marker());
    EXPECT_EQ(read_error(), "REMOTE_AUDIT_MARKER_INVALID");
    fs::remove(marker());
    // Here the directory is too open, not the file. Reading, writing and clearing all stop with
    // the storage code, which differs from the code for a bad marker.
    fs::permissions(marker().parent_path(), fs::perms(0750));
    EXPECT_EQ(read_error(), "REMOTE_AUDIT_STORAGE_UNAVAILABLE");
    EXPECT_EQ(rt::write_pending_marker(data(), sample()).error(), "REMOTE_AUDIT_STORAGE_UNAVAILABLE");
    EXPECT_EQ(rt::clear_pending_marker(data()).error(), "REMOTE_AUDIT_STORAGE_UNAVAILABLE");
}

TEST(RemoteAuditRuntime, EnvelopesGetFreshIdsAndOnlyVerifiedCompletionsASummary) {
    auto a = rt::wrap_customer_access_request(ca::CustomerAccessOperation{});
    auto b = rt::wrap_customer_access_request(ca::CustomerAccessOperation{});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->request_id.size(), 56u);
    EXPECT_NE(a->request_id, b->request_id);
    auto c = fixtures::completion();
    EXPECT_TRUE(rt::completion_summary(c).has_value());
    // A receipt that binds its evidence set shows the set it binds.
    auto bound = c;
    // Changing the receipt makes its digest stale, and the completion's digest with it. They are
    // recomputed from the inside out: the receipt's first, then the one taken over the completion
    // that contains it.
    bound.receipt.validation_id = "validation:exec-1";
    bound.receipt.evidence_set_id = "evidence-set-" + std::string(64, 'a');
    bound.receipt.evidence_set_digest = "sha256:" + std::string(64, 'a');
    bound.receipt.receipt_digest = headless::domain::receipt_digest(bound.receipt).value();
    bound.response_digest = ca::completion_response_digest(bound).value();
    auto summary = rt::completion_summary(bound);
    ASSERT_TRUE(summary) << summary.error();
    // The first entry spells out its type because the type of the list is deduced from it; the
    // braces after it only convert to that type.
    for (const auto& [key, value] : {std::pair<std::string_view, std::string>{"validation_id", "validation:exec-1"},
                                     {"evidence_set_id", *bound.receipt.evidence_set_id},
                                     {"evidence_set_digest", *bound.receipt.evidence_set_digest}}) {
        const json::Value* member = summary->get(key);
        EXPECT_TRUE(member != nullptr && member->is_string() && member->as_string() == value) << key;
    }
    // A remote audit ends with work awaiting human acceptance, so a completion whose work is
    // already closed gets no summary.
    c.work.state = headless::domain::WorkState::Closed;
    EXPECT_EQ(rt::completion_summary(c).error(), "AUDIT_COMPLETION_INVALID");
}

}  // namespace
}  // namespace desktop::app
