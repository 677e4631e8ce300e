/*
 * Drives ControlPlaneClient's local requests over a socket to a scripted control plane, and checks
 * both what the client returns and what it sent. LocalService gives good answers to the session,
 * prepare and execute commands; a test uses it as it stands, spoils one of its answers before the
 * server is built, or puts a lambda in its place. Failures are compared as whole texts, so the
 * kind of failure and its detail are pinned together. After a call, server.requests(n) hands back
 * the recorded lines, in order, for the checks on the wire format.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control_plane_test_server.hpp"
#include "headless/ipc/client.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/util/util.hpp"

using namespace std::chrono_literals;
using headless::domain::ControlPlaneErrorKind;
using headless::domain::RequestedCapability;
using headless::ipc::ControlPlaneClient;
using headless::ipc::ProtocolError;
using headless::service::invocation::HeadlessInvocation;
using headless::service::invocation::LocalOperationSession;
using headless::service::invocation::LocalWorkPlan;
using test_support::answer_line;
using test_support::Reply;
using test_support::ScriptedControlPlane;

namespace {

// value() throws when the text does not parse, so a slip in a test literal stops the test instead
// of being compared as some other value.
json::Value parse_answer(std::string_view text) { return json::parse(text).value(); }

// Built through the typed record, so the member names and shapes are those the client's reader
// expects. PrepareThenExecute looks for session-9, principal-a and delegate-b again in the
// invocation the client makes.
json::Value session_value() {
    LocalOperationSession s;
    s.schema_version = "vandr.local-operation-session.v1";
    s.session_id = "session-9";
    s.principal = "principal-a";
    s.delegate = "delegate-b";
    s.origin = "VANDR_GUI";
    s.allowed_operations = {"REVIEW"};
    s.expires_at = 4'000'000'000;
    s.authority_ceiling = "LOCAL";
    s.appliance_digest = "sha256:aa";
    s.peer_process_id = 42;
    s.os_identity = "uid:1000";
    return *json::to_value(s);
}

// Only three fields are set, but to_value writes the others too, with their defaults. That is why
// a case below can erase plan_digest, which is not set here, and get a missing-field failure for
// it.
json::Value plan_value() {
    LocalWorkPlan p;
    p.schema_version = "vandr.local-work-plan.v1";
    p.plan_id = "plan-3";
    p.raw_intent = "review the change";
    return *json::to_value(p);
}

// Answers the three local commands; the session answer can be replaced.
struct LocalService {
    // Starts as an object because the constructor fills it through as_object(). A test may change
    // this answer, or replace it by a value of another kind, before it builds the server.
    json::Value session_answer = json::Object{};
    json::Value prepare_answer = plan_value();

    // Puts in the three members the client reads: the session record, the revision and the
    // authority reference. The 7 comes back as the invocation's expected_revision, and authority-5
    // as its authority_ref.
    LocalService() {
        auto& o = session_answer.as_object();
        o.insert_or_assign("session", session_value());
        o.insert_or_assign("current_revision", 7);
        o.insert_or_assign("authority_ref", "authority-5");
        o.insert_or_assign("ignored", "extra members are not looked at");
    }

    // Chooses the answer by the command name alone and looks at no payload, so a wrong payload
    // does not show here; the tests find it by reading the recorded lines.
    Reply operator()(const std::string& line) const {
        auto request = headless::ipc::read_control_plane_request(line);
        // A line that does not read as a request has no command to choose an answer by, so the
        // reply is left empty.
        if (!request) return Reply{""};
        if (request->command == "local.session.open") return Reply{answer_line(line, "OK", session_answer)};
        if (request->command == "local.work.prepare") return Reply{answer_line(line, "OK", prepare_answer)};
        if (request->command == "local.work.execute")
            return Reply{answer_line(line, "OK", parse_answer(R"({"execution_id":"execution-1"})"))};
        // The command goes into the message, so a request the test did not plan for names itself
        // in the failure: local.work.query would read "protocol failure: UNKNOWN_COMMAND:
        // local.work.query".
        return Reply{answer_line(line, "ERROR", nullptr, ProtocolError{"UNKNOWN_COMMAND", request->command, false})};
    }
};

// Reads a recorded line with the same reader LocalService uses. A line that is not a valid request
// makes value() throw, which fails the test.
headless::ipc::ControlPlaneRequest received(const std::string& line) {
    return headless::ipc::read_control_plane_request(line).value();
}

// The counter field of an identifier (its last 16 hexadecimal digits).
std::uint64_t id_counter(const std::string& id) { return std::strtoull(id.substr(id.size() - 16).c_str(), nullptr, 16); }

// Turns success and failure into one text, so a table row can state either in a single column; a
// row that expects success writes "<ok>".
std::string detail_or_ok(const std::expected<json::Value, headless::domain::ControlPlaneError>& r) {
    return r ? std::string("<ok>") : r.error().to_string();
}

}  // namespace

// The rows fix an order of decisions. An OK status wins even when an error is present. Otherwise
// canonical_commit_retained counts only as the boolean true, and then work_revision must be a
// non-negative integer. The error code chooses between a protocol and a security failure, and for
// a retained commit that failure is quoted after the warning not to retry. A missing error object
// falls back to LOCAL_OPERATION_REQUEST_FAILED.
TEST(LocalRequest, AnswerMapping) {
    struct Case {
        const char* name;
        std::string status;
        std::string payload;
        std::optional<ProtocolError> error;
        std::string expected;  // "<ok>" or the failure text
    };
    // Its text shows which path was taken: it is passed on in the plain and retained rows, and
    // gone in the rows where the revision is unusable, since there the missing revision is
    // reported instead.
    const ProtocolError other{"VANDR_WORK_CONFLICT", "revision moved", true};
    // The start of each expected text for a retained commit with a usable revision. The loop also
    // uses it to tell which rows must carry the special error kind.
    const std::string retained = "CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED: work=";
    // Revision 0 is a valid revision, not a missing one. A text work_id is shown quoted and
    // escaped inside Some(...), while the number 5 counts as no id and gives None. The revision
    // 18446744073709551615 is the largest 64-bit unsigned value; it must come out digit for digit,
    // which a signed or floating-point step on the way would spoil.
    const std::vector<Case> cases = {
        {"OK returns its payload", "OK", R"({"a":1})", std::nullopt, "<ok>"},
        {"OK returns its payload even with an error", "OK", R"({"a":1})", other, "<ok>"},
        {"failure without error object", "ERROR", "null", std::nullopt,
         "protocol failure: LOCAL_OPERATION_REQUEST_FAILED"},
        {"status in lower case is a failure", "ok", "null", std::nullopt,
         "protocol failure: LOCAL_OPERATION_REQUEST_FAILED"},
        {"other code", "ERROR", "null", other, "protocol failure: VANDR_WORK_CONFLICT: revision moved"},
        {"authorization denied", "DENIED", "{}", ProtocolError{"VANDR_OPERATOR_AUTHORIZATION_DENIED", "not yours", false},
         "security failure: VANDR_OPERATOR_AUTHORIZATION_DENIED: not yours"},
        {"security rejected", "ERROR", "{}", ProtocolError{"VANDR_IPC_SECURITY_REJECTED", "peer refused", false},
         "security failure: VANDR_IPC_SECURITY_REJECTED: peer refused"},
        {"retained false", "ERROR", R"({"canonical_commit_retained":false,"work_revision":4})", other,
         "protocol failure: VANDR_WORK_CONFLICT: revision moved"},
        {"retained as text", "ERROR", R"({"canonical_commit_retained":"true","work_revision":4})", other,
         "protocol failure: VANDR_WORK_CONFLICT: revision moved"},
        {"retained, revision -1", "ERROR", R"({"canonical_commit_retained":true,"work_revision":-1})", other,
         "protocol failure: COMMITTED_RESULT_WORK_REVISION_MISSING; DO_NOT_REEXECUTE"},
        {"retained, revision 1.5", "ERROR", R"({"canonical_commit_retained":true,"work_revision":1.5})", other,
         "protocol failure: COMMITTED_RESULT_WORK_REVISION_MISSING; DO_NOT_REEXECUTE"},
        {"retained, revision as text", "ERROR", R"({"canonical_commit_retained":true,"work_revision":"3"})", other,
         "protocol failure: COMMITTED_RESULT_WORK_REVISION_MISSING; DO_NOT_REEXECUTE"},
        {"retained, revision missing", "ERROR", R"({"canonical_commit_retained":true,"work_id":"w"})", other,
         "protocol failure: COMMITTED_RESULT_WORK_REVISION_MISSING; DO_NOT_REEXECUTE"},
        {"retained at revision 0", "ERROR", R"({"canonical_commit_retained":true,"work_revision":0,"work_id":"w-\"1\""})",
         other,
         retained + R"(Some("w-\"1\"") revision=0; do not retry execution; protocol failure: VANDR_WORK_CONFLICT: revision moved)"},
        {"retained with a numeric work id", "ERROR", R"({"canonical_commit_retained":true,"work_revision":12,"work_id":5})",
         other, retained + "None revision=12; do not retry execution; protocol failure: VANDR_WORK_CONFLICT: revision moved"},
        {"retained without error object", "ERROR", R"({"canonical_commit_retained":true,"work_revision":18446744073709551615})",
         std::nullopt,
         retained + "None revision=18446744073709551615; do not retry execution; protocol failure: "
                    "LOCAL_OPERATION_REQUEST_FAILED"},
        {"retained on a security refusal", "ERROR", R"({"canonical_commit_retained":true,"work_revision":2})",
         ProtocolError{"VANDR_IPC_SECURITY_REJECTED", "late", false},
         retained + "None revision=2; do not retry execution; security failure: VANDR_IPC_SECURITY_REJECTED: late"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so requests(1).at(0) below is that row's own request. The
        // lambda holds c by reference, which is sound because the server is destroyed at the end
        // of the loop body.
        ScriptedControlPlane server(
            [&](const std::string& l) { return Reply{answer_line(l, c.status, parse_answer(c.payload), c.error)}; });
        ControlPlaneClient client(server.socket_path(), 5s);
        auto r = client.local_request("local.work.query", parse_answer(R"({"work_id":"w"})"));
        EXPECT_EQ(detail_or_ok(r), c.expected);
        if (r) {
            EXPECT_EQ(*r, parse_answer(c.payload));
        }
        // The text alone does not show the enum value a caller would branch on, so the kind is
        // checked separately for the retained rows.
        if (!r && c.expected.starts_with(retained)) {
            EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::CanonicalCommitRetainedReportProjectionFailed);
        }
        // Checked on failing rows too. The request id is compared by its prefix only, because the
        // rest differs from one request to the next.
        auto sent = received(server.requests(1).at(0));
        EXPECT_EQ(sent.command, "local.work.query");
        EXPECT_EQ(sent.payload, parse_answer(R"({"work_id":"w"})"));
        EXPECT_TRUE(sent.request_id.starts_with("local-client-")) << sent.request_id;
    }
}

// The directory exists but nothing is bound at none.sock, so connecting fails with "No such file
// or directory", error 2. The text must come through as a runtime failure with the path in it, not
// be folded into LOCAL_OPERATION_REQUEST_FAILED, which is for answers that did arrive.
TEST(LocalRequest, TransportFailurePassesThrough) {
    test_support::TempDir dir;
    ControlPlaneClient client(dir.path() / "none.sock", 5s);
    EXPECT_EQ(detail_or_ok(client.local_request("local.work.query", nullptr)),
              "runtime failure: CONTROL_PLANE_UNAVAILABLE at " + (dir.path() / "none.sock").string() +
                  ": No such file or directory (os error 2)");
}

// Follows one invocation through the three commands. prepare_local_operation opens the session and
// asks for the plan, and what it returns goes unchanged into execute_prepared_local_operation. The
// returned values are checked first, then the three lines the server recorded.
TEST(LocalOperation, PrepareThenExecute) {
    LocalService service;
    ScriptedControlPlane server(service);
    ControlPlaneClient client(server.socket_path(), 5s);

    // Read before the call so that requested_at can be held between this and a second reading
    // after it. Both bounds allow equality, since the whole call can fall within one second.
    auto before = headless::util::epoch_seconds();
    auto prepared = client.prepare_local_operation("VANDR_GUI", "REVIEW", "review the change",
                                                   {RequestedCapability::GenerateText}, "idem-1");
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    auto& [plan, inv] = *prepared;
    EXPECT_EQ(plan.plan_id, "plan-3");
    EXPECT_EQ(inv.schema_version, "vandr.headless-invocation.v1");
    EXPECT_TRUE(inv.request_id.starts_with("invocation-")) << inv.request_id;
    EXPECT_TRUE(inv.correlation_id.starts_with("correlation-")) << inv.correlation_id;
    // The counter only grows, so a larger value here means that the correlation id was drawn after
    // the request id.
    EXPECT_GT(id_counter(inv.correlation_id), id_counter(inv.request_id));
    EXPECT_EQ(inv.principal, "principal-a");
    EXPECT_EQ(inv.delegate, std::optional<std::string>("delegate-b"));
    EXPECT_EQ(inv.origin, "VANDR_GUI");
    EXPECT_EQ(inv.session, "session-9");
    EXPECT_EQ(inv.operation_id, "REVIEW");
    EXPECT_EQ(inv.expected_revision, 7u);
    EXPECT_EQ(inv.authority_ref, "authority-5");
    EXPECT_EQ(inv.idempotency_key, "idem-1");
    EXPECT_GE(inv.requested_at, before);
    EXPECT_LE(inv.requested_at, headless::util::epoch_seconds());
    EXPECT_EQ(inv.plan_ref, std::optional<std::string>("plan-3"));

    auto executed = client.execute_prepared_local_operation(inv);
    ASSERT_TRUE(executed) << executed.error().to_string();
    EXPECT_EQ(*executed, parse_answer(R"({"execution_id":"execution-1"})"));

    auto lines = server.requests(3);
    // Stops the test before lines[0] to lines[2] are indexed if fewer requests came in.
    ASSERT_EQ(lines.size(), 3u);
    auto open = received(lines[0]);
    EXPECT_EQ(open.command, "local.session.open");
    // Comparing the compact text rules out extra members as well as wrong values. The session is
    // asked for the one operation being prepared, with no delegation and a lifetime of 300
    // seconds.
    EXPECT_EQ(open.payload.to_compact(),
              R"({"allowed_operations":["REVIEW"],"delegation_mode":"NONE","lifetime_seconds":300,"origin":"VANDR_GUI"})");

    // The plan request: exactly three members, the invocation without a plan yet.
    auto prepare = received(lines[1]);
    EXPECT_EQ(prepare.command, "local.work.prepare");
    // Clearing plan_ref on the returned invocation must give back exactly what was sent for
    // planning, so the client may fill in the plan's id afterwards but change nothing else, ids
    // and time included.
    HeadlessInvocation unplanned = inv;
    unplanned.plan_ref.reset();
    json::Object expected_plan_request;
    expected_plan_request.insert_or_assign("invocation", *json::to_value(unplanned));
    expected_plan_request.insert_or_assign("raw_intent", "review the change");
    expected_plan_request.insert_or_assign("requested_capabilities", json::Array{json::Value("GENERATE_TEXT")});
    EXPECT_EQ(prepare.payload, json::Value(expected_plan_request));
    // The member must be present and null. An absent one would make get return a null pointer, as
    // the check on execute's payload shows.
    EXPECT_TRUE(prepare.payload.get("invocation")->get("plan_ref")->is_null());

    // Execute carries the invocation's own members, with no wrapper.
    auto execute = received(lines[2]);
    EXPECT_EQ(execute.command, "local.work.execute");
    EXPECT_EQ(execute.payload, *json::to_value(inv));
    EXPECT_EQ(execute.payload.get("invocation"), nullptr);
}

// Each row spoils one of LocalService's answers and expects prepare_local_operation to fail with
// the reason. The first seven spoil the session answer and the last two the plan.
TEST(LocalOperation, ContextAndPlanAnswerFailures) {
    struct Case {
        const char* name;
        std::function<void(LocalService&)> change;
        std::string expected;
    };
    // The rows also fix the order of reading. An array answer lacks all the members yet fails on
    // the session, so that is read first; with revision and authority both erased, the revision is
    // reported. A revision must be an integer in form: 7.0 is refused although its value is whole.
    const std::vector<Case> cases = {
        {"neither revision nor authority (revision checked first)",
         [](LocalService& s) {
             s.session_answer.as_object().erase("current_revision");
             s.session_answer.as_object().erase("authority_ref");
         },
         "protocol failure: LOCAL_CONTEXT_REVISION_MISSING"},
        {"negative revision", [](LocalService& s) { s.session_answer.as_object().insert_or_assign("current_revision", -1); },
         "protocol failure: LOCAL_CONTEXT_REVISION_MISSING"},
        {"fractional revision",
         [](LocalService& s) { s.session_answer.as_object().insert_or_assign("current_revision", 7.0); },
         "protocol failure: LOCAL_CONTEXT_REVISION_MISSING"},
        {"authority not text", [](LocalService& s) { s.session_answer.as_object().insert_or_assign("authority_ref", 5); },
         "protocol failure: LOCAL_CONTEXT_AUTHORITY_REFERENCE_MISSING"},
        {"session missing", [](LocalService& s) { s.session_answer.as_object().erase("session"); },
         "protocol failure: invalid type: null, expected struct LocalOperationSession"},
        {"session answer not an object", [](LocalService& s) { s.session_answer = json::Array{}; },
         "protocol failure: invalid type: null, expected struct LocalOperationSession"},
        {"session of the wrong shape",
         [](LocalService& s) { s.session_answer.as_object().insert_or_assign("session", "session-9"); },
         "protocol failure: invalid type: string \"session-9\", expected struct LocalOperationSession"},
        {"plan missing a member",
         [](LocalService& s) { s.prepare_answer.as_object().erase("plan_digest"); },
         "protocol failure: missing field `plan_digest`"},
        {"plan that is not a record", [](LocalService& s) { s.prepare_answer = true; },
         "protocol failure: invalid type: boolean `true`, expected struct LocalWorkPlan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalService service;
        // Must come before the server is built, so that the server is given the spoiled answers.
        c.change(service);
        ScriptedControlPlane server(service);
        ControlPlaneClient client(server.socket_path(), 5s);
        auto r = client.prepare_local_operation("VANDR_GUI", "REVIEW", "x", {}, "k");
        // detail_or_ok does not fit here, because success holds a plan and an invocation instead
        // of a JSON value.
        EXPECT_EQ(r ? std::string("<ok>") : r.error().to_string(), c.expected);
    }
}

// The lambda refuses whatever command it gets, so the error text alone would not show where the
// client stopped; the count of recorded requests does.
TEST(LocalOperation, SessionRefusalIsReturned) {
    ScriptedControlPlane server([](const std::string& l) {
        return Reply{answer_line(l, "ERROR", nullptr, ProtocolError{"VANDR_IPC_SECURITY_REJECTED", "peer", false})};
    });
    ControlPlaneClient client(server.socket_path(), 5s);
    auto r = client.local_context("VANDR_GUI", "REVIEW", "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "security failure: VANDR_IPC_SECURITY_REJECTED: peer");
    EXPECT_EQ(server.requests(1).size(), 1u);  // nothing sent after the refusal
}
