/*
 * Runs the vandrctl client against a scripted control plane and checks what it sends, what it
 * prints and the exit status it ends with. A test builds a service from handlers keyed by command
 * name, calls the client in-process through run() or as the built program through run_binary(),
 * then reads back the requests received. Work and machine commands open a session before they send
 * their own request, so their tests supply a handler for each step. The JSON texts at the top are
 * shared fixtures; a test that needs another answer changes a parsed copy.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "another_user.hpp"
#include "child_process.hpp"
#include "control_plane_test_server.hpp"
#include "headless/ipc/machine.hpp"
#include "json/record.hpp"
#include "vandrctl/vandrctl.hpp"

using headless::ipc::ProtocolError;
using test_support::answer_line;
using test_support::Reply;
using test_support::ScriptedControlPlane;
using test_support::TempDir;

namespace {

using Args = std::vector<std::string>;

// For fixture texts only: the result is unwrapped with no check of its own, so the text must be
// valid JSON.
json::Value parsed(const std::string& text) { return json::parse(text).value(); }

// A complete status answer of a service that is ready. Here readiness is a plain word, where the
// health answer further down has an object. Tests of a service that is not ready overwrite that
// one key in a parsed copy, so the rest stays acceptable to the client.
const std::string kStatus = R"({"schema_version":"vandr.headless-operator.v1","interface":"HEADLESS",
 "default_operating_posture":"P","vuzedudu_role":"R","operating_model_owner":"O","service_state":"RUNNING",
 "readiness":"READY","authority":{"status":"READY"},"ets":{"status":"READY"},"tresmill":{"status":"READY"},
 "runtime":{"status":"READY"},"general_work":{"status":"READY"},"product_asset_work":{"status":"READY"},
 "active_work":{"state":"KNOWN","value":1},"blocked_work":{"state":"KNOWN","value":0},
 "total_work":{"state":"KNOWN","value":3},"last_receipt_ref":"receipt-3","snapshot_revision":12})";

// The session that work and machine commands open first. Its current_revision, 4, must come back
// as expected_revision in the invocation that follows, and expires_at lies in the year 2100, so
// the session does not lapse during a test.
const std::string kSession = R"({"session":{"schema_version":"vandr.local-operation-session.v1",
 "session_id":"session-1","principal":"operator","delegate":null,"origin":"SCRIPT","allowed_operations":["X"],
 "expires_at":4102444800,"revoked":false,"authority_ceiling":"LOW_RISK","appliance_digest":"sha256:00",
 "peer_process_id":1,"os_identity":"uid:1000"},"current_revision":4,"authority_ref":"authority-1"})";

// A stand-in service answering by command name; unknown commands are refused.
class FakeService {
public:
    using Handler = std::function<Reply(const std::string& line, const headless::ipc::ControlPlaneRequest&)>;

    // The server's callback captures this, so a FakeService has to stay where it was built. Tests
    // construct it as a local variable and pass it on only by the socket path.
    explicit FakeService(std::map<std::string, Handler> handlers)
        : handlers_(std::move(handlers)), server_([this](const std::string& line) { return dispatch(line); }) {}

    // Builds a handler that gives the same payload to each request, holding its own copy of it.
    // The request line goes into answer_line because the answer carries the id of the request it
    // belongs to.
    static Handler ok(json::Value payload) {
        return [payload](const std::string& line, const auto&) { return Reply{answer_line(line, "OK", payload)}; };
    }
    // Builds a handler that answers ERROR. With std::nullopt the answer names no error at all,
    // which makes the client fall back on a code of its own; the payload is null unless a test
    // gives one.
    static Handler refuse(std::optional<ProtocolError> error, json::Value payload = json::Value()) {
        return [=](const std::string& line, const auto&) {
            return Reply{answer_line(line, "ERROR", payload, error)};
        };
    }

    std::string socket() const { return server_.socket_path().string(); }
    ScriptedControlPlane& server() { return server_; }
    // The requests received, read back.
    std::vector<headless::ipc::ControlPlaneRequest> requests(std::size_t at_least) {
        std::vector<headless::ipc::ControlPlaneRequest> out;
        // The line is unwrapped unchecked, so this may be called only where the client sent
        // well-formed requests. The caller still checks the exact number, as at_least names only a
        // minimum.
        for (const auto& line : server_.requests(at_least)) out.push_back(*headless::ipc::read_control_plane_request(line));
        return out;
    }

private:
    // Answers one request line. A line that is no request gets a text that is not JSON, and a
    // command without a handler gets an UNKNOWN_COMMAND error naming it, so a request the test did
    // not expect shows up as a failure of the client and not as a silent success.
    Reply dispatch(const std::string& line) {
        auto request = headless::ipc::read_control_plane_request(line);
        if (!request) return Reply{"not a request\n"};
        auto it = handlers_.find(request->command);
        if (it == handlers_.end())
            return Reply{answer_line(line, "ERROR", json::Value(), ProtocolError{"UNKNOWN_COMMAND", request->command, false})};
        return it->second(line, *request);
    }

    // Declared before server_, so that the handlers exist before the server can call dispatch and
    // are destroyed only after the server is gone. Swapping the two members would let a request
    // reach a map that is not there.
    std::map<std::string, Handler> handlers_;
    ScriptedControlPlane server_;
};

// What one run left behind, in-process or as a program. The exit status starts at -1 so that a
// result nobody filled in does not pass for success.
struct RunResult {
    int exit = -1;
    std::string out, err;
};

// Calls the client's main inside the test process, with string streams in place of standard output
// and standard error. The arguments hold no program name. input_fd stands for standard input, and
// only the machine inspection tests need to pass one; the descriptor stays the caller's to close.
RunResult run(Args args, int input_fd = 0) {
    std::ostringstream out, err;
    vandrctl::Io io{input_fd, out, err};
    int exit = vandrctl::main(args, io);
    return {exit, out.str(), err.str()};
}

// Puts the socket option ahead of the command words: {"work", "list"} becomes {"--socket", path,
// "work", "list"}. The list is taken by value, so the caller's own, such as a case's arguments, is
// unchanged.
Args with_socket(const std::string& socket, Args args) {
    args.insert(args.begin(), {"--socket", socket});
    return args;
}

TEST(VandrctlExchange, StatusIsSentAndShown) {
    FakeService service({{"operator.status", FakeService::ok(parsed(kStatus))}});
    auto r = run(with_socket(service.socket(), {"status"}));
    EXPECT_EQ(r.exit, 0) << r.err;
    // The labels are padded to a column of 22 characters: "Service" with 15 spaces here, "Last
    // Receipt" with 10 below. A change of that width breaks both checks.
    EXPECT_TRUE(r.out.starts_with("Quenvale Headless\n\nService               RUNNING\n")) << r.out;
    EXPECT_NE(r.out.find("Last Receipt          receipt-3\n"), std::string::npos);
    auto requests = service.requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, "operator.status");
    // A command without parameters sends an empty object, not null.
    EXPECT_EQ(requests[0].payload.to_compact(), "{}");
    EXPECT_TRUE(requests[0].request_id.starts_with("vandrctl-")) << requests[0].request_id;
}

TEST(VandrctlExchange, RawCommandSendsNameAndPayloadAndPrintsJson) {
    FakeService service({{"operator.custom", FakeService::ok(parsed(R"({"z":1,"a":[true]})"))}});
    auto r = run(with_socket(service.socket(), {"--command", "operator.custom", "--payload-json", R"({"k":"v"})"}));
    EXPECT_EQ(r.exit, 0) << r.err;
    // The service sent z before a. The client prints the payload as compact JSON with its keys
    // sorted and a newline at the end, and does so here without --json.
    EXPECT_EQ(r.out, "{\"a\":[true],\"z\":1}\n");
    EXPECT_EQ(service.requests(1)[0].payload.to_compact(), R"({"k":"v"})");
}

// The exit status follows from the error code: 4 for the security and authorization refusals, 2
// for the malformed, invalid and not-found requests, and 3 for a code it does not know or for no
// code. Codes are compared with their case, so the lower-case spelling of the not-found code ends
// in 3 where the upper-case one ends in 2.
TEST(VandrctlExchange, RefusedAnswersMapToExitStatus) {
    struct Case {
        std::optional<ProtocolError> error;
        Args extra;
        int exit;
        std::string out, err;
    };
    auto e = [](std::string code) { return ProtocolError{std::move(code), "said no", false}; };
    const Case cases[] = {
        {e("VANDR_IPC_SECURITY_REJECTED"), {}, 4, "", "vandrctl: VANDR_IPC_SECURITY_REJECTED: said no\n"},
        {e("VANDR_OPERATOR_AUTHORIZATION_DENIED"), {}, 4, "",
         "vandrctl: VANDR_OPERATOR_AUTHORIZATION_DENIED: said no\n"},
        {e("VANDR_IPC_MALFORMED_REQUEST"), {}, 2, "", "vandrctl: VANDR_IPC_MALFORMED_REQUEST: said no\n"},
        {e("VANDR_OPERATOR_INVALID_ARGUMENT"), {}, 2, "", "vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: said no\n"},
        {e("VANDR_OPERATOR_WORK_NOT_FOUND"), {}, 2, "", "vandrctl: VANDR_OPERATOR_WORK_NOT_FOUND: said no\n"},
        {e("vandr_operator_work_not_found"), {}, 3, "", "vandrctl: vandr_operator_work_not_found: said no\n"},
        {std::nullopt, {}, 3, "", "vandrctl: VANDR_OPERATOR_INTERNAL_QUERY_FAILURE\n"},
        // Quiet keeps nothing back when the answer is a refusal.
        {e("VANDR_OPERATOR_AUTHORIZATION_DENIED"), {"--quiet"}, 4, "",
         "vandrctl: VANDR_OPERATOR_AUTHORIZATION_DENIED: said no\n"},
    };
    for (const auto& c : cases) {
        FakeService service({{"operator.health", FakeService::refuse(c.error)}});
        Args args = {"health"};
        // The extra options follow the command word, so --quiet is also checked behind the command
        // it applies to.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run(with_socket(service.socket(), args));
        EXPECT_EQ(r.exit, c.exit) << c.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A script waiting on `health --quiet` reads nothing while the service is
// ready, and one line saying why whenever it is not.
TEST(VandrctlExchange, QuietHealthSaysWhyOnlyWhenNotReady) {
    // Splices readiness into the text as it stands, so the argument must itself be JSON: an object
    // with a status and, where there is one, a reason_code. That code is what the client's line
    // shows in brackets.
    const auto health = [](std::string readiness) {
        return parsed(R"({"schema_version":"vandr.headless-operator.v1","default_operating_posture":"P",)"
                      R"("vuzedudu_role":"R","operating_model_owner":"O","service_state":"RUNNING",)"
                      R"("liveness":{"status":"READY"},"readiness":)" +
                      readiness +
                      R"(,"authority":{"status":"READY"},"ets":{"status":"NOT_APPLICABLE"},)"
                      R"("tresmill":{"status":"NOT_APPLICABLE"},"runtime":{"status":"READY"},)"
                      R"("general_work":{"status":"READY"},"product_asset_work":{"status":"NOT_APPLICABLE"},)"
                      R"("snapshot_revision":3})");
    };
    struct Case {
        const char* name;
        json::Value payload;
        int exit;
        std::string err;
    };
    const Case cases[] = {
        {"ready", health(R"({"status":"READY"})"), 0, ""},
        {"not ready", health(R"({"status":"NOT_READY","reason_code":"CANONICAL_LEDGER_REPLACED"})"), 1,
         "vandrctl: not ready: the control plane is NOT_READY (CANONICAL_LEDGER_REPLACED); exit status 1\n"},
    };
    for (const auto& c : cases) {
        FakeService service({{"operator.health", FakeService::ok(c.payload)}});
        auto r = run(with_socket(service.socket(), {"health", "--quiet"}));
        // Not being ready is an outcome of its own, 1, distinct from the statuses of a refused or
        // failed exchange. Standard output stays empty in both cases; the reason goes to standard
        // error.
        EXPECT_EQ(r.exit, c.exit) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// With --json a refusal goes to standard output as the full response, and standard error stays
// empty. The envelope keeps its own field order, schema_version first, while the keys of the
// payload inside are sorted: b, a is sent and a, b comes out.
TEST(VandrctlExchange, RefusedAnswerInJsonModeIsTheWholeEnvelope) {
    FakeService service({{"operator.status", FakeService::refuse(ProtocolError{"VANDR_X", "m", true},
                                                                  parsed(R"({"b":1,"a":2})"))}});
    auto r = run(with_socket(service.socket(), {"status", "--json"}));
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.err, "");
    // The client makes up a new request id on each run, so the expected text is put together from
    // the one the service received.
    std::string id = service.requests(1)[0].request_id;
    EXPECT_EQ(r.out, R"({"schema_version":"vandr.control-plane-response.v1","request_id":")" + id +
                         R"(","status":"ERROR","payload":{"a":2,"b":1},"error":{"code":"VANDR_X","message":"m",)"
                         R"("retryable":true}})"
                         "\n");
}

// An answer with status OK is still refused when its payload lacks a required field. The payload
// has a schema_version, so the field reported is interface. The error is a JSON object of the
// client's own, not the service's envelope, and the exit status is 3.
TEST(VandrctlExchange, UnusablePayloadIsStatusUnavailable) {
    FakeService service({{"operator.status", FakeService::ok(parsed(R"({"schema_version":"x"})"))}});
    auto r = run(with_socket(service.socket(), {"status", "--json"}));
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.out,
              R"({"error":{"code":"VANDR_OPERATOR_STATUS_UNAVAILABLE","message":"service returned an invalid typed )"
              R"(operator payload: missing field `interface`"},"schema_version":"vandr.headless-operator-error.v1",)"
              R"("status":"ERROR"})"
              "\n");
}

TEST(VandrctlExchange, ClientFailuresMapToCodes) {
    // A case fails in one of two ways: script gives a bad answer or none, or damage spoils the
    // socket path after the server has started and before the client looks at it. Where the script
    // is the failure, damage is null.
    struct Case {
        std::string name;
        std::function<Reply(const std::string&)> script;
        std::function<void(const std::filesystem::path&)> damage;
        std::string code;
        int exit;
        std::string message_prefix;
    };
    // A good answer for the cases that damage the path, so that the expected failure can come only
    // from the path and not from what the service would have said.
    auto ok = [](const std::string& line) { return Reply{answer_line(line, "OK", parsed(kStatus))}; };
    const Case cases[] = {
        {"socket mode 0644", ok, [](const auto& p) { ::chmod(p.c_str(), 0644); }, "VANDR_OPERATOR_AUTHORIZATION_DENIED",
         4, "security failure: control-plane socket permission mismatch"},
        {"stopped service", ok, [](const auto& p) { std::filesystem::remove(p); },
         "VANDR_OPERATOR_STATUS_UNAVAILABLE", 3, "the control-plane service is not running: nothing answers at "},
        {"not a socket", ok,
         [](const auto& p) {
             // The socket has to go first: opening a Unix socket's path as a file fails, and the
             // case needs a regular file under that name.
             std::filesystem::remove(p);
             // The stream is a temporary, closed at the end of this statement, so the file is
             // complete before its mode is set. Mode 0600 keeps the permission check from being
             // what refuses it, as it does in the 0644 case.
             std::ofstream(p) << "x";
             ::chmod(p.c_str(), 0600);
         },
         "VANDR_OPERATOR_AUTHORIZATION_DENIED", 4, "security failure: control-plane endpoint is not a Unix socket"},
        {"malformed answer", [](const std::string&) { return Reply{"{not json\n"}; }, nullptr,
         "VANDR_OPERATOR_STATUS_UNAVAILABLE", 3, "protocol failure: "},
        {"time-out",
         [](const std::string&) { return Reply{"", std::chrono::milliseconds(0), true}; }, nullptr,
         "VANDR_OPERATOR_STATUS_UNAVAILABLE", 3, "timed out after 1 s waiting for the control-plane service at "},
    };
    for (const auto& c : cases) {
        ScriptedControlPlane server(c.script);
        if (c.damage) c.damage(server.socket_path());
        // The one-second limit keeps the time-out case short and is the number its message quotes.
        auto r = run({"--socket", server.socket_path().string(), "--timeout-seconds", "1", "status"});
        EXPECT_EQ(r.exit, c.exit) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // Only the beginning is compared, because some messages go on with the socket path or the
        // parser's own words.
        std::string prefix = "vandrctl: " + c.code + ": " + c.message_prefix;
        EXPECT_TRUE(r.err.starts_with(prefix)) << c.name << ": " << r.err;
    }
}

// --- local commands ---------------------------------------------------------

const std::string kWorks = R"({"works":[
  {"work_id":"w-old","updated_at":"2026-01-01T00:00:00Z"},
  {"work_id":"w-none"},
  {"work_id":"w-new","updated_at":"2026-03-01T00:00:00Z"},
  {"work_id":"w-mid","updated_at":"2026-02-01T00:00:00Z"},
  {"updated_at":"2026-02-01T00:00:00"}],
 "reports":[{"work_id":"w-new","r":1},{"work_id":"w-old"},{"r":"no work"}],
 "executions":[{"work_id":"w-mid"},{"work_id":"w-new","e":2}],
 "receipts":"not a list","extra":{"kept":true}})";

// Trimming keeps the newest works up to the limit and, in the lists that go with them, only the
// entries of the works kept. Entries without a work_id are dropped from those lists, and the order
// they were sent in stays. The usual lists that the service did not send are added as null, while
// a value that is no list, and a key the client does not know, pass through unchanged.
TEST(VandrctlLocal, WorkListTrimming) {
    struct Case {
        std::string name, input;
        std::uint64_t limit;
        std::string expected;
    };
    // With limit 1 only w-new is left, so reports and executions shrink to its entries. With 25
    // the works come newest first: March, then w-mid, then the entry whose time lacks the final Z,
    // which as a shorter prefix of w-mid's time counts as older, then January, and last the work
    // without a time. When works is an object no work is kept, so reports becomes empty, yet the
    // object itself stays.
    const Case cases[] = {
        {"null result", "null", 25,
         R"({"admissions":null,"closures":null,"executions":null,"receipts":null,"reports":null,"works":null})"},
        {"newest only", kWorks, 1,
         R"({"admissions":null,"closures":null,"executions":[{"e":2,"work_id":"w-new"}],"extra":{"kept":true},)"
         R"("receipts":"not a list","reports":[{"r":1,"work_id":"w-new"}],)"
         R"("works":[{"updated_at":"2026-03-01T00:00:00Z","work_id":"w-new"}]})"},
        {"untimed last, prefix smaller", kWorks, 25,
         R"({"admissions":null,"closures":null,"executions":[{"work_id":"w-mid"},{"e":2,"work_id":"w-new"}],)"
         R"("extra":{"kept":true},"receipts":"not a list","reports":[{"r":1,"work_id":"w-new"},{"work_id":"w-old"}],)"
         R"("works":[{"updated_at":"2026-03-01T00:00:00Z","work_id":"w-new"},)"
         R"({"updated_at":"2026-02-01T00:00:00Z","work_id":"w-mid"},{"updated_at":"2026-02-01T00:00:00"},)"
         R"({"updated_at":"2026-01-01T00:00:00Z","work_id":"w-old"},{"work_id":"w-none"}]})"},
        {"works not a list", R"({"works":{"w":1},"reports":[{"work_id":"w"}]})", 25,
         R"({"admissions":null,"closures":null,"executions":null,"receipts":null,"reports":[],"works":{"w":1}})"},
        {"not an object", "[1]", 25, "[1]"},
        // The service's own lists of each work's records keep those of the
        // works kept, and are not added when it sends none.
        {"further lists of the works", R"({"work_requests":[{"request_summary":"old","work_id":"w-old"},)"
                                       R"({"request_summary":"new","work_id":"w-new"}],"approvals":[{"work_id":"w-old"}],)"
                                       R"("source_reviews":"not a list","works":[{"updated_at":"2026-03-01T00:00:00Z",)"
                                       R"("work_id":"w-new"},{"updated_at":"2026-01-01T00:00:00Z","work_id":"w-old"}]})",
         1,
         R"({"admissions":null,"approvals":[],"closures":null,"executions":null,"receipts":null,"reports":null,)"
         R"("source_reviews":"not a list","work_requests":[{"request_summary":"new","work_id":"w-new"}],)"
         R"("works":[{"updated_at":"2026-03-01T00:00:00Z","work_id":"w-new"}]})"},
    };
    for (const auto& c : cases) {
        // Trimming changes the value in place, so each case parses its input anew.
        json::Value v = parsed(c.input);
        vandrctl::trim_work_list(v, c.limit);
        EXPECT_EQ(v.to_compact(), c.expected) << c.name;
    }
}

TEST(VandrctlLocal, WorkListQueriesThroughALocalSession) {
    FakeService service({{"local.session.open", FakeService::ok(parsed(kSession))},
                         {"local.work.query", FakeService::ok(parsed(kWorks))}});
    // Listing takes two requests, a session and then the query made under it. The limit is not
    // seen by the service, which answers with all its works; the client cuts the answer down
    // afterwards.
    auto r = run(with_socket(service.socket(), {"work", "list", "--limit", "1"}));
    ASSERT_EQ(r.exit, 0) << r.err;
    // Keys are printed sorted, so works comes last and the end of the output is enough to show
    // that one work is left.
    EXPECT_TRUE(r.out.ends_with(R"("works":[{"updated_at":"2026-03-01T00:00:00Z","work_id":"w-new"}]})"
                                "\n"))
        << r.out;
    auto requests = service.requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, "local.session.open");
    EXPECT_EQ(requests[0].payload.to_compact(),
              R"({"allowed_operations":["CREATE_AUDIT_ARTIFACT"],"delegation_mode":"NONE","lifetime_seconds":300,)"
              R"("origin":"SCRIPT"})");
    EXPECT_EQ(requests[1].command, "local.work.query");
    const json::Value& q = requests[1].payload;
    // A list asks for no particular work, so work_id is null here; work show puts its argument in
    // the same place.
    EXPECT_TRUE(q.get("work_id")->is_null());
    EXPECT_TRUE(q.get("report_revision")->is_null());
    EXPECT_EQ(q.get("invocation")->get("operation_id")->as_string(), "CREATE_AUDIT_ARTIFACT");
    // The client makes up this key for a query. For work run the key comes from the command line
    // instead, since there it decides whether a repeat runs the work again.
    EXPECT_TRUE(q.get("invocation")->get("idempotency_key")->as_string().starts_with("inspection-"));
    // The 4 is current_revision from the session answer, handed back.
    EXPECT_EQ(q.get("invocation")->get("expected_revision")->as_uint(), 4u);
}

TEST(VandrctlLocal, WorkShowPrintsTheResultUntrimmed) {
    FakeService service({{"local.session.open", FakeService::ok(parsed(kSession))},
                         {"local.work.query", FakeService::ok(parsed(kWorks))}});
    auto r = run(with_socket(service.socket(), {"work", "show", "w-old"}));
    ASSERT_EQ(r.exit, 0) << r.err;
    // The fixture has line breaks and unsorted keys, so it is compacted the same way before
    // comparing. Equality with the whole of it shows that no list was cut down and no null added,
    // as work list would do.
    EXPECT_EQ(r.out, parsed(kWorks).to_compact() + "\n");
    EXPECT_EQ(service.requests(2)[1].payload.get("work_id")->as_string(), "w-old");
}

TEST(VandrctlLocal, WorkRunPreparesThenExecutes) {
    // The plan is built from the client's own type and turned into JSON, so it has the fields the
    // client reads; those a test does not set keep their defaults.
    headless::service::invocation::LocalWorkPlan plan;
    plan.schema_version = "vandr.local-work-plan.v1";
    plan.plan_id = "plan-1";
    plan.operation_id = "CREATE_AUDIT_ARTIFACT";
    json::Value plan_value = *json::to_value(plan);
    FakeService service({{"local.session.open", FakeService::ok(parsed(kSession))},
                         {"local.work.prepare", FakeService::ok(plan_value)},
                         {"local.work.execute", FakeService::ok(parsed(R"({"work_id":"w-9","committed":true})"))}});
    auto r = run(with_socket(service.socket(), {"work", "run", "CREATE_AUDIT_ARTIFACT", "make it", "key-1"}));
    ASSERT_EQ(r.exit, 0) << r.err;
    // The output joins the plan and the result in one object, so that the caller sees both from a
    // single command.
    json::Object expected;
    expected.insert_or_assign("prepared_plan", plan_value);
    expected.insert_or_assign("result", parsed(R"({"work_id":"w-9","committed":true})"));
    EXPECT_EQ(r.out, json::Value(expected).to_compact() + "\n");
    // The order is fixed by what each request needs: the session gives the revision, preparing
    // gives the plan, and executing names that plan.
    auto requests = service.requests(3);
    ASSERT_EQ(requests.size(), 3u);
    const json::Value& prepare = requests[1].payload;
    EXPECT_EQ(prepare.get("raw_intent")->as_string(), "make it");
    // The command line names no capabilities; the client supplies this one for the operation.
    EXPECT_EQ(prepare.get("requested_capabilities")->to_compact(), R"(["INSPECT_RUNTIME"])");
    EXPECT_EQ(prepare.get("invocation")->get("idempotency_key")->as_string(), "key-1");
    EXPECT_EQ(requests[2].command, "local.work.execute");
    // The plan travels back by its id alone: plan-1 from the answer to the prepare request is all
    // that ties the two requests together.
    EXPECT_EQ(requests[2].payload.get("plan_ref")->as_string(), "plan-1");
}

// A plan that lapsed before the service could start it: vandrctl prepared it
// itself, so the way on is the same command again, which prepares anew and,
// under its key, runs once; never to prepare the work again by hand.
TEST(VandrctlLocal, WorkRunWhosePlanLapsedSaysToRunItAgain) {
    headless::service::invocation::LocalWorkPlan plan;
    plan.schema_version = "vandr.local-work-plan.v1";
    plan.plan_id = "plan-1";
    plan.operation_id = "CREATE_AUDIT_ARTIFACT";
    FakeService service(
        {{"local.session.open", FakeService::ok(parsed(kSession))},
         {"local.work.prepare", FakeService::ok(*json::to_value(plan))},
         {"local.work.execute",
          FakeService::refuse(ProtocolError{"VANDR_LOCAL_PLAN_EXPIRED", "LOCAL_PLAN_EXPIRED: prepare the work again", false})}});
    // Only the last of the three steps is refused, so the session and the plan are good and the
    // failure can be put down to the lapsed plan.
    auto r = run(with_socket(service.socket(), {"work", "run", "CREATE_AUDIT_ARTIFACT", "make it", "key-1"}));
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.out, "");
    // The service's own advice, to prepare the work again, does not appear: the whole line is
    // compared, and after the code it holds the client's words. The exit status is 3, as for other
    // failures of the exchange.
    EXPECT_EQ(r.err,
              "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: protocol failure: VANDR_LOCAL_PLAN_EXPIRED: the plan this "
              "work run prepared expired before the service could start it (a busy or slow store held it up); nothing "
              "ran: run the same work run again, which prepares a new plan, and under the same IDEMPOTENCY_KEY runs "
              "the work once\n");
}

// A refusal inside a local command is reported as a failure of the client's exchange, with the
// service's code and message after it. So a work that is not found ends in 3 here, where the same
// code as a direct answer ends in 2; a denied authorization is 4 both ways.
TEST(VandrctlLocal, RefusedLocalRequestsAreClientFailures) {
    struct Case {
        std::string command;
        std::optional<ProtocolError> error;
        int exit;
        std::string err;
    };
    const Case cases[] = {
        {"local.work.query", ProtocolError{"VANDR_OPERATOR_WORK_NOT_FOUND", "no such work", false}, 3,
         "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: protocol failure: VANDR_OPERATOR_WORK_NOT_FOUND: no such work\n"},
        {"local.session.open", ProtocolError{"VANDR_OPERATOR_AUTHORIZATION_DENIED", "no", false}, 4,
         "vandrctl: VANDR_OPERATOR_AUTHORIZATION_DENIED: security failure: VANDR_OPERATOR_AUTHORIZATION_DENIED: no\n"},
        {"local.work.query", std::nullopt, 3,
         "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: protocol failure: LOCAL_OPERATION_REQUEST_FAILED\n"},
    };
    for (const auto& c : cases) {
        std::map<std::string, FakeService::Handler> handlers = {
            {"local.session.open", FakeService::ok(parsed(kSession))}};
        // Assigning through the map replaces the good session handler when the case refuses the
        // session itself, and otherwise adds the query beside it. In the session case no query
        // handler exists, so a client that went on regardless would report UNKNOWN_COMMAND instead
        // of the expected text.
        handlers[c.command] = FakeService::refuse(c.error);
        FakeService service(std::move(handlers));
        auto r = run(with_socket(service.socket(), {"work", "show", "w-1"}));
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(VandrctlLocal, UnknownLocalOperation) {
    // The socket path does not exist, yet the exit status is 2 and not the 3 of a service that
    // cannot be reached: the name is refused before the client connects.
    auto r = run({"--socket", "/nonexistent.sock", "--command", "client.local.other"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err,
              "vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: unknown local client operation: a name that begins with "
              "client.local. is one of client.local.query, client.local.run and client.local.machine (work show or "
              "list, work run and machine inspect by name)\n");
}

// --- machine inspection -------------------------------------------------------

int input_fd(const TempDir& dir, const std::string& bytes) {
    auto path = dir.path() / "input.json";
    // The temporary stream is flushed and closed at the end of the statement, so the descriptor
    // opened next sees all the bytes. Binary mode writes them as given, which the tests that count
    // bytes rely on.
    std::ofstream(path, std::ios::binary) << bytes;
    // The descriptor stands at the start of the file and belongs to the caller, who must close it.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// The value of operation chooses which fields are allowed and required, wherever that key stands
// in the object. An array is read by position, with the operation first:
// ["VEDE_SNAPSHOT_MAP","{}","DRIFT"] gives snapshot_json and then kind. Missing, unknown and
// repeated fields are refused, names match with their case, and a document must be given as a
// string that holds JSON, not as an object.
TEST(VandrctlMachine, InspectionReadingRules) {
    struct Case {
        std::string text, error;  // error empty: accepted
    };
    const Case cases[] = {
        {R"({"snapshot_json":"{}","operation":"VEDE_SNAPSHOT_STRUCTURE"})", ""},
        {R"(["VEDE_SNAPSHOT_MAP","{}","DRIFT"])", ""},
        {R"({"operation":"VEDE_SNAPSHOT_MAP","snapshot_json":"{}"})", "missing field `kind`"},
        {R"({"operation":"VEDE_SNAPSHOT_MAP","snapshot_json":"{}","kind":"snapshot"})",
         "unknown variant `snapshot`, expected one of `SNAPSHOT`, `AUTHORITY`, `DRIFT`"},
        {R"({"operation":"VEDE_SNAPSHOT_STRUCTURE","snapshot_json":"{}","kind":"DRIFT"})",
         "unknown field `kind`, expected `snapshot_json`"},
        {R"({"operation":"VEDE_SNAPSHOT_COMPARE","before_json":"{}"})", "missing field `after_json`"},
        {R"({"operation":"INTEGRATION_PREPARE","operation":"INTEGRATION_PREPARE","request_json":"{}"})",
         "duplicate field `operation`"},
        {R"([])", "missing field `operation`"},
        {R"({"operation":"VEDE_SNAPSHOT_STRUCTURE","snapshot_json":{}})", "invalid type: map, expected a string"},
        {R"({"operation":"vede"})",
         "unknown variant `vede`, expected one of `VEDE_SNAPSHOT_STRUCTURE`, `VEDE_SNAPSHOT_MAP`, "
         "`VEDE_SNAPSHOT_RECONCILE`, `VEDE_SNAPSHOT_COMPARE`, `INTEGRATION_DISCOVER`, `INTEGRATION_NORMALIZE`, "
         "`INTEGRATION_VALIDATE`, `INTEGRATION_PREPARE`"},
    };
    for (const auto& c : cases) {
        auto r = json::from_bytes<headless::machine::MachineInspection>(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << r.error().to_string();
        } else {
            // Stops the test here if the text was accepted, as there would be no error to read on
            // the next line.
            ASSERT_FALSE(r) << c.text;
            EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.text << ": " << r.error().message;
        }
    }
}

TEST(VandrctlMachine, InspectionIsSentUnderItsOwnSession) {
    struct Case {
        std::string input, operation, request_id;  // request_id empty: the session's own
    };
    // The first input carries a request with ids of its own, and the invocation takes them over.
    // In the second the inner text is no request, so ids are made up. The third holds the very
    // same text as the first, but as a snapshot, where the client does not look for ids.
    const Case cases[] = {
        {R"({"operation":"INTEGRATION_VALIDATE","request_json":"{\"request_id\":\"r-7\",\"correlation_id\":\"c-7\",\"draft\":{}}"})",
         "INTEGRATION_VALIDATE", "r-7"},
        {R"({"operation":"INTEGRATION_VALIDATE","request_json":"not a request"})", "INTEGRATION_VALIDATE", ""},
        {R"({"operation":"VEDE_SNAPSHOT_STRUCTURE","snapshot_json":"{\"request_id\":\"r-7\",\"correlation_id\":\"c-7\",\"draft\":{}}"})",
         "VEDE_SNAPSHOT_STRUCTURE", ""},
    };
    for (const auto& c : cases) {
        FakeService service({{"local.session.open", FakeService::ok(parsed(kSession))},
                             {"local.machine.inspect", FakeService::ok(parsed(R"({"inspected":true})"))}});
        TempDir dir;
        int fd = input_fd(dir, c.input);
        auto r = run(with_socket(service.socket(), {"machine", "inspect"}), fd);
        ::close(fd);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, "{\"inspected\":true}\n");
        auto requests = service.requests(2);
        ASSERT_EQ(requests.size(), 2u);
        // The session is opened for the one operation that the document names and nothing more, so
        // the input has to be understood before the first request is sent.
        EXPECT_EQ(requests[0].payload.get("allowed_operations")->to_compact(), "[\"" + c.operation + "\"]");
        const json::Value& invocation = *requests[1].payload.get("invocation");
        EXPECT_EQ(invocation.get("operation_id")->as_string(), c.operation);
        EXPECT_TRUE(invocation.get("idempotency_key")->as_string().starts_with("machine-inspection-"));
        if (c.request_id.empty()) {
            // No ids could be taken from the document, so the client's own, recognised by its
            // prefix, must be there.
            EXPECT_TRUE(invocation.get("request_id")->as_string().starts_with("invocation-"));
        } else {
            EXPECT_EQ(invocation.get("request_id")->as_string(), c.request_id);
            EXPECT_EQ(invocation.get("correlation_id")->as_string(), "c-7");
        }
        // The document is sent on as it was read, its inner JSON still a string, even when ids
        // were taken out of it.
        EXPECT_EQ(*requests[1].payload.get("input"), parsed(c.input));
    }
}

TEST(VandrctlMachine, StandardInputLimitsAndErrors) {
    const std::string doc = R"({"operation":"VEDE_SNAPSHOT_RECONCILE","snapshot_json":"{}"})";
    // Trailing spaces are allowed after a JSON value, so the padding changes the length and
    // nothing else: this text is exactly 786432 bytes and must pass, and one more space must not.
    std::string exact = doc + std::string(vandrctl::MACHINE_INPUT_LIMIT - doc.size(), ' ');
    struct Case {
        std::string name, input;
        int exit;
        std::string err;
    };
    const Case cases[] = {
        {"exactly the limit", exact, 0, ""},
        {"one byte over", exact + " ", 2,
         "vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: machine input exceeds transport limit: standard input holds more "
         "than 786432 bytes, the most one machine inspection carries (the service's bound for its documents, which "
         "keeps the request within its 1 MiB line); inspect smaller documents\n"},
        {"empty", "", 2,
         "vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: EOF while parsing a value at line 1 column 0: standard input is "
         "empty, where machine inspect reads one machine inspection document there, a JSON object whose `operation` "
         "names its kind (vandrctl machine inspect < typed-inspection.json); a command piped into it that failed "
         "prints nothing\n"},
    };
    for (const auto& c : cases) {
        // A bare true is the whole answer, so an accepted input prints "true" and the table needs
        // no expected output of its own.
        FakeService service({{"local.session.open", FakeService::ok(parsed(kSession))},
                             {"local.machine.inspect", FakeService::ok(json::Value(true))}});
        TempDir dir;
        int fd = input_fd(dir, c.input);
        auto r = run(with_socket(service.socket(), {"machine", "inspect"}), fd);
        ::close(fd);
        EXPECT_EQ(r.exit, c.exit) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, c.exit == 0 ? "true\n" : "") << c.name;
    }
    // A directory cannot be read: the read error's own text.
    TempDir dir;
    // Opening a directory for reading works; it is the read that fails, with EISDIR, error 21. The
    // socket given below does not exist, so exit status 2 with this text also shows that the input
    // is read before the client connects.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto r = run({"--socket", "/nonexistent.sock", "machine", "inspect"}, fd);
    ::close(fd);
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: Is a directory (os error 21)\n");
}

// --- the built program ---------------------------------------------------------

RunResult run_binary(std::vector<std::string> args) {
    // Starts the built vandrctl as a process of its own, so that its real exit status and output
    // streams are checked, and returns them in the same form as run().
    auto r = test_support::run_program(VANDRCTL_PATH, std::move(args));
    return {r.exit_code, r.out, r.err};
}

TEST(VandrctlProgram, RunsAgainstTheScriptedService) {
    json::Value not_ready = parsed(kStatus);
    // Changing a parsed copy leaves the shared fixture ready for the other tests.
    not_ready.as_object().insert_or_assign("readiness", "NOT_READY");
    FakeService service({{"operator.status", FakeService::ok(not_ready)},
                         {"operator.ets.status", FakeService::refuse(ProtocolError{"VANDR_IPC_SECURITY_REJECTED", "peer", false})}});
    auto status = run_binary({"--socket", service.socket(), "status", "--json"});
    EXPECT_EQ(status.exit, 1) << status.err;
    // The answer is printed in full even though the exit status is 1, so a script can read the
    // details as well as the verdict.
    EXPECT_EQ(status.out, not_ready.to_compact() + "\n");
    // Standard output holds the answer alone; why it is not ready goes beside it.
    EXPECT_EQ(status.err, "vandrctl: not ready: the control plane is NOT_READY; exit status 1\n");

    auto ets = run_binary({"--socket", service.socket(), "ets", "status"});
    EXPECT_EQ(ets.exit, 4);
    EXPECT_EQ(ets.err, "vandrctl: VANDR_IPC_SECURITY_REJECTED: peer\n");

    auto help = run_binary({"--help"});
    EXPECT_EQ(help.exit, 0);
    // Help is both usage texts, one after the other, on standard output, and needs no socket.
    EXPECT_EQ(help.out, std::string(vandrctl::USAGE) + std::string(vandrctl::RAW_MODE_USAGE));

    // A known command with too few or too many words is refused as unknown.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"work", "show"},
                                                  std::vector<std::string>{"work", "run", "a", "b"},
                                                  std::vector<std::string>{"statuss"}}) {
        std::vector<std::string> args{"--socket", service.socket()};
        args.insert(args.end(), words.begin(), words.end());
        std::string joined;
        // Joins the words with single spaces, the first without one before it: {"work", "show"}
        // gives "work show", which the message must repeat.
        for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
        auto refused = run_binary(args);
        EXPECT_EQ(refused.exit, 2) << joined;
        EXPECT_EQ(refused.out, "") << joined;
        // The words as given first, then what of them is amiss.
        EXPECT_TRUE(refused.err.starts_with("vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: unknown command " + joined))
            << refused.err;
        // The first newline is also the last character, so the refusal is a single line.
        EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
    }

    // The folder is there but nothing has this name. With --json the failure is an object on
    // standard output, and standard error stays empty.
    auto stopped = run_binary({"--socket", service.server().dir().string() + "/missing.sock", "--json", "health"});
    EXPECT_EQ(stopped.exit, 3);
    EXPECT_TRUE(stopped.out.starts_with(R"({"error":{"code":"VANDR_OPERATOR_STATUS_UNAVAILABLE",)")) << stopped.out;
    EXPECT_EQ(stopped.err, "");
}

// An answer that could not be written never ends in success: with standard
// output full or closed every command fails with one line on standard error,
// and a run's line says that its operation was carried out.
TEST(VandrctlProgram, AnswersThatCannotBeWrittenFail) {
    headless::service::invocation::LocalWorkPlan plan;
    plan.schema_version = "vandr.local-work-plan.v1";
    plan.plan_id = "plan-1";
    plan.operation_id = "CREATE_AUDIT_ARTIFACT";
    // One service answers all the commands in the table, so each of them gets as far as printing.
    // What fails is only the writing of an answer that arrived in full.
    FakeService service({{"operator.status", FakeService::ok(parsed(kStatus))},
                         {"local.session.open", FakeService::ok(parsed(kSession))},
                         {"local.work.query", FakeService::ok(parsed(kWorks))},
                         {"local.work.prepare", FakeService::ok(*json::to_value(plan))},
                         {"local.work.execute", FakeService::ok(parsed(R"({"work_id":"w-9","committed":true})"))}});
    const std::string full = "standard output could not be written: No space left on device (os error 28)";
    const std::string closed = "standard output could not be written: it is closed";
    const std::string ran = "; the operation was carried out and its work is recorded: vandrctl work list shows it";
    // The work run case has words of its own after the reason, because by then the service has
    // carried the work out and a plain failure could lead to running it twice. In the last case
    // work show lacks its id, so the command is refused with 2 before there is an answer, and that
    // status must not turn into 3.
    struct Case {
        Args args;
        int exit;
        std::string line_after;  // after "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: <why>"
    };
    const std::vector<Case> cases = {
        {{"status", "--json"}, 3, ""},
        {{"status"}, 3, ""},
        {{"work", "list"}, 3, ""},
        {{"work", "run", "CREATE_AUDIT_ARTIFACT", "make it", "key-1"}, 3, ran},
        {{"--help"}, 3, ""},
        // A failure keeps its status; the line is added to its own.
        {{"work", "show", "--json"}, 2, ""},
    };
    for (const auto& c : cases) {
        for (auto how : {test_support::BrokenOutput::Full, test_support::BrokenOutput::Closed}) {
            Args argv = with_socket(service.socket(), c.args);
            // Here the arguments form a complete argv, so the program's path goes in front, ahead
            // of the socket option.
            argv.insert(argv.begin(), VANDRCTL_PATH);
            auto r = test_support::run_with_broken_output(argv, how, test_support::current_environment());
            const std::string why = how == test_support::BrokenOutput::Full ? full : closed;
            EXPECT_EQ(r.exit_status, c.exit) << ::testing::PrintToString(c.args) << ": " << r.err;
            // Only the end is compared, since a command that failed already has its own line
            // before this one.
            EXPECT_TRUE(r.err.ends_with("vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: " + why + c.line_after + "\n"))
                << ::testing::PrintToString(c.args) << ": " << r.err;
        }
    }
    // Not ready, and its view lost: the not-ready status stands, both lines say so.
    json::Value not_ready = parsed(kStatus);
    not_ready.as_object().insert_or_assign("readiness", "NOT_READY");
    FakeService not_ready_service({{"operator.status", FakeService::ok(not_ready)}});
    auto r = test_support::run_with_broken_output({VANDRCTL_PATH, "--socket", not_ready_service.socket(), "status"},
                                                  test_support::BrokenOutput::Full, test_support::current_environment());
    EXPECT_EQ(r.exit_status, 1) << r.err;
    // Both lines are expected whole and in this order. The status stays 1: losing the view does
    // not hide that the service was reached and is not ready.
    EXPECT_EQ(r.err, "vandrctl: not ready: the control plane is NOT_READY; exit status 1\nvandrctl: "
                     "VANDR_OPERATOR_STATUS_UNAVAILABLE: " + full + "\n");
}

// Another user's service is refused as a security matter from either side,
// with the same exit status and words that say whose it is and lead to this
// user's own: as this user (nobody) on a socket in root's private folder,
// with a home of its own (whose default socket it is offered) and with
// root's home (whose socket is no way on), and as root on a socket nobody
// owns.
TEST(VandrctlProgram, AnotherUsersServiceIsRefusedAlikeFromEitherSide) {
    // Changing owners and switching to another user both need root, so the test is skipped
    // elsewhere and not failed.
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run vandrctl as another user";
    // The payload does not matter, as the client must refuse the socket before it asks for
    // anything.
    FakeService service({{"operator.health", FakeService::ok(parsed(kStatus))}});
    const std::string folder = std::filesystem::path(service.socket()).parent_path().string();
    TempDir nobody_home;
    // 65534 is the user nobody, who must own this home for it to count as a home of its own.
    ASSERT_EQ(::chown(nobody_home.path().c_str(), 65534, 65534), 0);
    const std::string own_socket = (nobody_home.path() / ".vandr" / "run" / "control-plane.sock").string();
    // Each pair is a home folder and the words the message then adds. With its own home the user
    // is told the default socket under it; with /root as home that default is no use to nobody, so
    // nothing is added.
    for (const auto& [home, offered] : {std::pair<std::string, std::string>{nobody_home.path().string(), " (by default " + own_socket + ")"},
                                        {"/root", ""}}) {
        SCOPED_TRACE(home);
        // The order of the chain matters: env sets HOME while still root, setpriv then drops the
        // user, the group and the additional groups, and only then is vandrctl started, so it sees
        // the given home with nobody's rights.
        auto as_nobody = test_support::run_program(
            "/usr/bin/env", {"HOME=" + home, "/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                             test_support::others_may_run(VANDRCTL_PATH).string(), "--socket", service.socket(), "health"});
        EXPECT_EQ(as_nobody.exit_code, 4) << as_nobody.err;
        // nobody cannot enter the folder, so the client has no way to look at the socket itself.
        // The message must therefore name the folder's owner, and ends with the system's refusal,
        // error 13.
        EXPECT_EQ(as_nobody.err, "vandrctl: VANDR_OPERATOR_AUTHORIZATION_DENIED: the control-plane socket at " +
                                     service.socket() + " lies in " + folder + ", a folder of user root (uid 0) that "
                                     "this user may not enter, so it is not this user's service; start "
                                     "vandr-control-plane as yourself, on a socket of your own" + offered +
                                     ", and name that socket with --socket (runtime failure: CONTROL_PLANE_UNAVAILABLE at " +
                                     service.socket() + ": Permission denied (os error 13))\n");
    }

    // Now the other side: root may enter any folder, so here it is the owner of the socket itself
    // that has to give the refusal.
    ASSERT_EQ(::chown(service.socket().c_str(), 65534, 65534), 0);
    auto as_root = run_binary({"--socket", service.socket(), "health"});
    EXPECT_EQ(as_root.exit, 4) << as_root.err;
    EXPECT_TRUE(as_root.err.starts_with("vandrctl: VANDR_OPERATOR_AUTHORIZATION_DENIED: the control-plane socket at " +
                                        service.socket() + " belongs to another user, user nobody (uid 65534), so it is "
                                        "not this user's service; start vandr-control-plane as yourself, on a socket of "
                                        "your own"))
        << as_root.err;
    // Beginning and end are checked apart, because the words between depend on the home of the
    // root user who runs the test.
    EXPECT_TRUE(as_root.err.ends_with(", and name that socket with --socket (security failure: control-plane socket owner "
                                      "mismatch)\n"))
        << as_root.err;
}

// A service that trickles its answer a byte at a time cannot stretch the
// exchange: --timeout-seconds bounds the whole answer, not each read.
TEST(VandrctlProgram, TimeOutBoundsTheWholeAnswer) {
    // The answer is a valid one that merely comes slowly, so the exchange can fail only by running
    // out of time.
    ScriptedControlPlane server([](const std::string& line) {
        Reply r{answer_line(line, "OK", parsed(kStatus))};
        // Spaces before a JSON value are allowed, so they delay the answer without spoiling it.
        r.bytes.insert(0, std::string(120, ' '));  // whitespace first: the line would take two minutes
        // A piece every 500 ms is well within the 2 seconds the client is given, so a limit that
        // began anew with each read would never run out.
        r.trickle = std::chrono::milliseconds(500);
        return r;
    });
    // A steady clock, so that setting the system time during the test cannot change the measured
    // span.
    const auto start = std::chrono::steady_clock::now();
    auto r = run_binary({"--socket", server.socket_path().string(), "--timeout-seconds", "2", "status"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_TRUE(r.err.starts_with("vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: timed out after 2 s waiting for "))
        << r.err;
    // Two seconds and the start of a program; far less than the trickle's two minutes.
    EXPECT_LT(took, std::chrono::seconds(30));
}

// What the service says goes to a terminal with its control characters
// escaped: an answer cannot move the cursor, retitle the window or hide lines.
TEST(VandrctlProgram, ServiceTextsReachTheTerminalEscaped) {
    // Mixes a window title sequence, a clear-screen sequence, a line break, DEL and U+009B, which
    // is two bytes in UTF-8 and can begin a terminal sequence without ESC. The literal is split
    // before 31m because the hex escape would otherwise take in the digits that follow it.
    const std::string hostile = "no\x1b]0;owned\x07\x1b[2J\r\nfake line\x7f\xc2\x9b" "31m";
    FakeService service({{"operator.health", FakeService::refuse(ProtocolError{"VANDR_X\x1b[1m", hostile, false})},
                         {"local.session.open", FakeService::refuse(ProtocolError{"VANDR_Y", hostile, false})}});
    auto health = run_binary({"--socket", service.socket(), "health"});
    EXPECT_EQ(health.exit, 3);
    EXPECT_EQ(health.err, "vandrctl: VANDR_X\\u001b[1m: no\\u001b]0;owned\\u0007\\u001b[2J\\u000d\\u000afake line"
                          "\\u007f\\u009b31m\n");
    // The same text by the other path, where a refused session becomes a client failure with more
    // words around it. The checks are therefore that no raw ESC is left and that the escaped form
    // is there.
    auto local = run_binary({"--socket", service.socket(), "work", "list"});
    EXPECT_NE(local.exit, 0);
    EXPECT_EQ(local.err.find('\x1b'), std::string::npos) << local.err;
    EXPECT_NE(local.err.find("\\u001b]0;owned\\u0007"), std::string::npos) << local.err;
}

}  // namespace
