// The real program over its standard input and output: malformed and hostile
// frames, a server killed mid-call, two servers racing for one reference, and
// the snapshot tools over real git repositories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "another_user.hpp"
#include "child_process.hpp"
#include "hostile_repository.hpp"
#include "mcp_support.hpp"
#include "vede/tests/vede_fixture.hpp"
#include "waiting.hpp"

namespace {

using mcp_test::call_args;
using mcp_test::call_line;
using mcp_test::error_of;
using mcp_test::kHandshake;
using mcp_test::Workspace;

TEST(StdioSession, EveryRefusedFrameIsAnsweredAndServingGoesOn) {
    Workspace ws(mcp_test::program_digest());
    ws.write_registration();
    const std::string id300(300, 'i');
    std::string input;
    input += "\n";                                                                   // empty line
    input += R"({"jsonrpc":"2.0","id":1,"method":"ping","id":2})" "\n";              // duplicate key
    input += R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"a":{"b":1,"b":1}}})" "\n";  // nested duplicate
    input += R"({"jsonrpc":"2.0","id":")" + id300 + R"(","method":"ping"})" "\n";
    input += R"({"jsonrpc":"2.0","id":2.5,"method":"ping"})" "\n";
    input += R"({"jsonrpc":"2.0","id":-4,"method":"resources/list"})" "\n";
    input += R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})" "\n";              // before initialize
    input += R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";     // before initialize
    input += "{\"id\":6, not json\n";
    input += R"({"jsonrpc":"2.0","id":7,"method":"ping"})" "\r\n";
    input += kHandshake;
    input += R"({"jsonrpc":"2.0","id":8,"method":"ping"})" "\n";
    auto s = mcp_test::serve(ws, input);
    EXPECT_EQ(s.run.exit_code, 0) << s.run.err;
    ASSERT_EQ(s.responses.size(), 12u) << s.run.out;
    struct Expect {
        const char* code;
        json::Value id;
    };
    const Expect expect[] = {{"JSON_PARSE_DENY", nullptr},   {"JSON_PARSE_DENY", nullptr},
                             {"JSON_PARSE_DENY", nullptr},   {"RPC_ID_DENY", json::Value(id300)},
                             {"RPC_ID_DENY", nullptr},       {"RPC_METHOD_DENY", json::Value(-4)},
                             {"TOOLS_LIST_STATE_OR_PARAMS_DENY", json::Value(5)},
                             {"INITIALIZED_NOTIFICATION_DENY", nullptr},
                             {"JSON_PARSE_DENY", nullptr},   {"", json::Value(7)},
                             {"", json::Value(1)},           {"", json::Value(8)}};
    // Each refusal also writes its line to the host's log, in turn.
    std::vector<std::string> logged;
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(error_of(s.responses[i]), expect[i].code) << i;
        EXPECT_EQ(*s.responses[i].get("id"), expect[i].id) << i;
        if (*expect[i].code) {
            EXPECT_EQ(*s.responses[i].get("error")->get("code"), json::Value(-32602));
            logged.push_back(expect[i].code);
        }
    }
    const auto lines = mcp_test::lines_of(s.run.err);
    ASSERT_EQ(lines.size(), logged.size()) << s.run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("vandr-agent-mcp: ")) << lines[i];
        EXPECT_NE(lines[i].find(": " + logged[i] + ": "), std::string::npos) << lines[i];
    }
}

// Every refusal the agent gets as its code alone writes its line to the
// host's log: the code, then the member, input, digest or folder at fault
// and the way on. What the agent sent is named, never written whole: a long
// method or tool name is said by its length.
TEST(Denials, EveryRefusalWritesItsLineToTheHostsLog) {
    Workspace ws(mcp_test::program_digest());
    ws.add_input("snap", "snap.json", "{}", "VEDE_SNAPSHOT_R1");
    ws.write_registration();
    const std::string& d = ws.catalog_digest;
    const std::string reg = ws.registration_path.string();
    const auto call = [](const std::string& tool, const std::string& args) { return call_line(9, tool, args); };
    const auto op_dir = [&](const std::string& op) { return (ws.root / *agent_mcp::operation_directory_name(op)).string(); };
    const std::string long_name(5000, 'n');
    const std::string new_ref = "; the tool is not run under this reference: send the call with a new operation_ref";
    struct Case {
        std::string frame;
        const char* code;  // "" for a frame that is answered
        std::string line;  // after "vandr-agent-mcp: "
    };
    const Case cases[] = {
        {"[1]\n", "SINGLE_OBJECT_REQUIRED",
         "message: SINGLE_OBJECT_REQUIRED: the message is an array (a batch), not one JSON-RPC object; send each "
         "request or notification as an object on a line of its own"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})" "\n", "RPC_PARAMS_DENY",
         "message: RPC_PARAMS_DENY: the message's params is an array; params is an object, or left out"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":1})" "\n", "RPC_SCHEMA_DENY",
         "message: RPC_SCHEMA_DENY: the message is not a JSON-RPC request or notification: unknown field `x`, "
         "expected one of `jsonrpc`, `method`, `id`, `params`; it takes jsonrpc, method and, as its method needs, id "
         "and params"},
        {R"({"jsonrpc":"2.0","id":1,"method":7})" "\n", "RPC_SCHEMA_DENY",
         "message: RPC_SCHEMA_DENY: the message is not a JSON-RPC request or notification: invalid type: integer "
         "`7`, expected a string, in `method`; it takes jsonrpc, method and, as its method needs, id and params"},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})" "\n", "RPC_VERSION_DENY",
         "message: RPC_VERSION_DENY: the message's jsonrpc is \"1.0\", not \"2.0\""},
        {R"({"jsonrpc":"2.0","method":"ping"})" "\n", "RPC_ID_REQUIRED_OR_FORBIDDEN",
         "message: RPC_ID_REQUIRED_OR_FORBIDDEN: the request ping has no id, and a request carries one (an integer "
         "or a text) for its answer to name"},
        {R"({"jsonrpc":"2.0","id":1,"method":")" + long_name + R"("})" "\n", "RPC_METHOD_DENY",
         "message: RPC_METHOD_DENY: the method of 5000 bytes is not one this server serves: it serves initialize, "
         "notifications/initialized, ping, tools/list, tools/call and notifications/cancelled"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":1}})" "\n", "PING_PARAMS_DENY",
         "ping: PING_PARAMS_DENY: ping takes no params, and its params hold \"a\": send {} or leave params out"},
        {call_line(1, "quenvale.setup.status", call_args("o", d, "{}")), "MCP_NOT_INITIALIZED",
         "tools/call: MCP_NOT_INITIALIZED: tools/call came before initialize: send initialize, then "
         "notifications/initialized"},
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})"
         "\n",
         "INITIALIZE_PARAMS_DENY",
         "initialize: INITIALIZE_PARAMS_DENY: initialize's params are not its own: missing field `clientInfo`; they "
         "take protocolVersion, capabilities and clientInfo"},
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":null,"clientInfo":{}}})"
         "\n",
         "INITIALIZE_VERSION_OR_CLIENT_DENY",
         "initialize: INITIALIZE_VERSION_OR_CLIENT_DENY: initialize's capabilities is null, and it takes an object ({} "
         "for none)"},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1.5}})" "\n",
         "CANCEL_NOTIFICATION_DENY",
         "notifications/cancelled: CANCEL_NOTIFICATION_DENY: notifications/cancelled's requestId is a number with a "
         "fraction or exponent (1.5); it takes the id of the request to cancel, an integer or a text"},
        {mcp_test::kHandshake, "", ""},
        {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{}}})"
         "\n",
         "ALREADY_INITIALIZED",
         "initialize: ALREADY_INITIALIZED: this session was initialized already, and a session takes one initialize: "
         "go on with it, or start a new session"},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"c"}})" "\n",
         "TOOLS_LIST_STATE_OR_PARAMS_DENY",
         "tools/list: TOOLS_LIST_STATE_OR_PARAMS_DENY: tools/list takes no params, and its params hold \"cursor\": "
         "send {} or leave params out (the whole list comes in one answer)"},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quenvale.setup.status"}})" "\n",
         "TOOL_CALL_PARAMS_DENY",
         "tools/call: TOOL_CALL_PARAMS_DENY: tools/call's params are not a call of a tool: missing field `arguments`; "
         "they take name and arguments"},
        {call("quenvale.setup.status", call_args("o", d, "{}").insert(1, R"("workspace_id":7,)")), "CALL_SCHEMA_DENY",
         "quenvale.setup.status: CALL_SCHEMA_DENY: the call's arguments are not a vandr.agent-mcp.call.v1 call: "
         "invalid type: integer `7`, expected a string, in `workspace_id`; a call takes schema_version, "
         "operation_ref, expected_release_catalog_digest and request, and may take workspace_id and "
         "original_product_reference"},
        {call(long_name, call_args("o", d, "{}")), "TOOL_NOT_REGISTERED",
         "tools/call: TOOL_NOT_REGISTERED: the tool of 5000 bytes is not one of the 13 this server serves (tools/list "
         "names them)"},
        {call("quenvale.headless.work_list", call_args("o", d, "[5]")), "TOOL_REQUEST_DENY",
         "quenvale.headless.work_list: TOOL_REQUEST_DENY: the call's request is an array, and "
         "quenvale.headless.work_list takes an object of limit"},
        {call("quenvale.headless.work_show", call_args("o", d, R"({"work_id":"w"})")), "TOOL_REQUEST_FIELDS_DENY",
         "quenvale.headless.work_show: TOOL_REQUEST_FIELDS_DENY: the request holds \"work_id\", which "
         "quenvale.headless.work_show does not take, and it lacks work_reference; quenvale.headless.work_show takes "
         "exactly work_reference"},
        {call("quenvale.setup.status", call_args("o", d, R"({"limit":1})")), "TOOL_REQUEST_FIELDS_DENY",
         "quenvale.setup.status: TOOL_REQUEST_FIELDS_DENY: the request holds \"limit\", which quenvale.setup.status "
         "does not take; quenvale.setup.status takes exactly no member ({})"},
        {call("quenvale.headless.work_list", call_args("o", d, R"({"limit":0})")), "TOOL_INTEGER_DENY",
         "quenvale.headless.work_list: TOOL_INTEGER_DENY: the request's limit is the integer 0; it takes an integer "
         "from 1 to 100"},
        {call("quenvale.headless.work_list", call_args("o", d, R"({"limit":5.0})")), "TOOL_INTEGER_DENY",
         "quenvale.headless.work_list: TOOL_INTEGER_DENY: the request's limit is a number with a fraction or "
         "exponent (5.0); it takes an integer from 1 to 100"},
        {call("quenvale.setup.status", call_args("o", std::string(64, '0'), "{}")), "CALL_BINDING_DENY",
         "quenvale.setup.status: CALL_BINDING_DENY: the call's expected_release_catalog_digest " +
             std::string(64, '0') + " is not the digest of the catalog this server runs under (" + d +
             ", the expected_release_catalog_digest of the registration " + reg + "): send that one"},
        {call("quenvale.setup.status", call_args("o", d, "{}").insert(1, R"("workspace_id":"ws-2",)")),
         "CALL_BINDING_DENY",
         "quenvale.setup.status: CALL_BINDING_DENY: the call's workspace_id \"ws-2\" is not the registration's "
         "(\"ws-1\"): send that one, or leave workspace_id out"},
        {call("quenvale.headless.health", call_args("health-1", d, "{}")), "CONTROL_PLANE_NOT_CONFIGURED",
         "quenvale.headless.health: CONTROL_PLANE_NOT_CONFIGURED: the registration names no control_plane_socket, so "
         "quenvale.headless.health has no service to ask: register again with control_plane_socket naming the "
         "socket vandr-control-plane listens on"},
        {call("quenvale.vede.validate_snapshot", call_args("snap-1", d, R"({"input_id":"snap"})")),
         "SNAPSHOT_INPUT_SCHEMA_DENY",
         "quenvale.vede.validate_snapshot: SNAPSHOT_INPUT_SCHEMA_DENY: the input the request's input_id names, "
         "\"snap\" (" + (ws.root / "snap.json").string() +
             ") is not an architecture snapshot: missing field `schema_version` at line 1 column 2; declare one vandr-vede "
             "snapshot wrote (its vede-architecture-snapshot.json) and register again"},
        {call("quenvale.setup.status", call_args("setup-1", d, "{}")), "", ""},
        {call("quenvale.setup.status", call_args("setup-1", d, "{}").insert(1, R"("original_product_reference":"p",)")),
         "OPERATION_IDENTITY_CONFLICT",
         "quenvale.setup.status: OPERATION_IDENTITY_CONFLICT: the folder " + op_dir("setup-1") +
             " of this operation holds the reservation of another call under this operation_ref (another tool, other "
             "arguments, or a registration or declared input that changed since)" + new_ref},
    };
    std::string input;
    for (const Case& c : cases) input += c.frame;
    auto s = mcp_test::serve(ws, input);
    EXPECT_EQ(s.run.exit_code, 0) << s.run.err;
    std::vector<std::string> codes, lines;
    for (const Case& c : cases)
        if (*c.code) {
            codes.push_back(c.code);
            lines.push_back("vandr-agent-mcp: " + c.line);
        }
    std::vector<std::string> answered;
    for (const auto& r : s.responses)
        if (r.get("error")) answered.push_back(error_of(r));
    EXPECT_EQ(answered, codes);
    const auto logged = mcp_test::lines_of(s.run.err);
    ASSERT_EQ(logged.size(), lines.size()) << s.run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(logged[i], lines[i]) << i;

    // A recorded result changed since: said with its folder, what it holds
    // and the way on, as any repeat of the call meets it.
    const auto result = std::filesystem::path(op_dir("setup-1")) / "result.json";
    const struct {
        std::string bytes;
        const char* code;
        std::string holds;
    } changed[] = {
        {R"({"a":1})", "RECORDED_RESULT_SHAPE_DENY", "has no reconciliation object"},
        {"[1]", "RECORDED_RESULT_SHAPE_DENY", "is an array, not a result object"},
        {R"({"a":1} x)", "TRAILING_DATA_DENY", "holds more after its JSON text, from byte 9; keep one document in it"},
    };
    for (const auto& c : changed) {
        SCOPED_TRACE(c.bytes);
        mcp_test::write_file(result, c.bytes);
        auto again = mcp_test::serve(ws, kHandshake + call("quenvale.setup.status", call_args("setup-1", d, "{}")));
        ASSERT_EQ(again.responses.size(), 2u) << again.run.err;
        EXPECT_EQ(error_of(again.responses[1]), c.code);
        EXPECT_EQ(again.run.err, "vandr-agent-mcp: quenvale.setup.status: " + std::string(c.code) + ": the folder " +
                                     op_dir("setup-1") + " of this operation holds a result.json that is no result a "
                                     "server recorded (" + c.holds + "): it was changed since" + new_ref + "\n");
        EXPECT_EQ(mcp_test::read_file(result), c.bytes);
    }
}

// A refused frame whose own id would make its answer too long to send is
// answered with id null, and reading goes on.
TEST(StdioSession, AnOverLongIdIsAnsweredWithinTheFrameLimit) {
    Workspace ws(mcp_test::program_digest());
    ws.write_registration();
    const std::string head = R"({"jsonrpc":"2.0","id":")", tail = R"(","method":"ping"})";
    const std::string frame = head + std::string(1048576 - head.size() - tail.size() - 1, 'i') + tail + "\n";
    ASSERT_EQ(frame.size(), 1048576u);
    auto s = mcp_test::serve(ws, frame + R"({"jsonrpc":"2.0","id":9,"method":"ping"})" "\n");
    EXPECT_EQ(s.run.exit_code, 0) << s.run.err;
    ASSERT_EQ(s.responses.size(), 2u);
    EXPECT_EQ(s.responses[0].to_compact(), R"({"error":{"code":-32602,"message":"RPC_ID_DENY"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(s.responses[1].to_compact(), R"({"id":9,"jsonrpc":"2.0","result":{}})");
}

TEST(StdioSession, FrameBoundaries) {
    Workspace ws(mcp_test::program_digest());
    ws.write_registration();
    EXPECT_EQ(mcp_test::serve(ws, "").run.exit_code, 0);

    // Exactly 1,048,576 bytes with the line feed is a frame; one more is not.
    std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    std::string exact = ping + std::string(1048575 - ping.size(), ' ') + "\n";
    ASSERT_EQ(exact.size(), 1048576u);
    auto ok = mcp_test::serve(ws, exact);
    EXPECT_EQ(ok.run.exit_code, 0);
    ASSERT_EQ(ok.responses.size(), 1u);
    EXPECT_EQ(ok.responses[0].to_compact(), R"({"id":1,"jsonrpc":"2.0","result":{}})");

    auto over = mcp_test::serve(ws, ping + "\n" + ping + std::string(1048576 - ping.size(), ' ') + "\n" + ping + "\n");
    EXPECT_EQ(over.run.exit_code, 1);
    EXPECT_EQ(over.run.err, "FRAME_BOUNDARY_DENY: a line of more than 1048576 bytes with its line feed came in; nothing "
                            "after it was read, so send every message in a line of its own within that bound\n");
    EXPECT_EQ(over.responses.size(), 1u);

    auto torn = mcp_test::serve(ws, ping + "\n" + ping);
    EXPECT_EQ(torn.run.exit_code, 1);
    EXPECT_EQ(torn.run.err, "FRAME_BOUNDARY_DENY: the input ended inside a message that had no line feed yet; end every "
                            "message with one\n");
    EXPECT_EQ(torn.responses.size(), 1u);
}

TEST(StdioSession, ServeRefusesBeforeReadingWhenThePinIsWrong) {
    Workspace ws(mcp_test::program_digest());
    ws.write_registration();
    std::string upper = ws.pin;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    auto r = mcp_test::run_program({"serve", ws.registration_path.string(), upper}, kHandshake);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "REGISTRATION_PIN_DENY: \"" + upper + "\" is not a SHA-256: the word after the registration " +
                         ws.registration_path.string() +
                         " is its SHA-256, 64 lower-case hexadecimal characters; start serve with the registration "
                         "and the SHA-256 that register wrote together into mcp-server.json beside it, or run "
                         "register again for a registration that changed\n");
    EXPECT_EQ(r.out, "");
    // A catalog made for another executable is refused at load.
    Workspace other(std::string(64, 'b'));
    other.write_registration();
    EXPECT_EQ(mcp_test::run_program({"serve", other.registration_path.string(), other.pin}).err,
              "CATALOG_IDENTITY_OR_ALLOWLIST_DENY: the catalog " + other.catalog_path.string() +
                  " was written for another vandr-agent-mcp program (its adapter_sha256 is " + std::string(64, 'b') +
                  ", this program's is " + mcp_test::program_digest() +
                  "), as after an upgrade; write a new one with this program (vandr-agent-mcp catalog RELEASE_ID "
                  "NEW_FILE) and register again with it\n");
}

// `program serve` on the workspace, reading what the test writes to
// input[1], its output and errors in files; stopped when it goes.
struct Serving {
    Serving(const Workspace& ws, const std::string& program,
            std::vector<std::string> environment = platform::process::fixed_environment()) {
        if (::pipe2(input, O_CLOEXEC) != 0) return;
        options.environment = std::move(environment);
        options.stdin_fd = input[0];
        options.stdout_file = ws.dir.path() / "out";
        options.stderr_file = ws.dir.path() / "err";
        pid = test_support::spawn({program, "serve", ws.registration_path.string(), ws.pin}, options);
        ::close(input[0]);
    }
    ~Serving() {
        end_input();
        test_support::stop(pid);
    }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
    void end_input() {
        if (input[1] >= 0) ::close(input[1]);
        input[1] = -1;
    }
    // Lets the stopped server go on, waits for its answers to the handshake
    // and one call, and ends it: its exit status, and its output's lines.
    std::optional<int> go_on_until_answered() {
        if (::kill(pid, SIGCONT) != 0) return std::nullopt;
        EXPECT_TRUE(test_support::eventually(
            [&] { return mcp_test::lines_of(mcp_test::read_file(options.stdout_file)).size() == 2; }));
        end_input();
        auto status = test_support::wait_exit(pid, std::chrono::minutes(2));
        pid = -1;
        return status;
    }
    int input[2] = {-1, -1};
    test_support::SpawnOptions options;
    pid_t pid = -1;
};

// The executable is hashed again for every message, a ping included: once
// its file is replaced, as an upgrade replaces it, the running server answers
// every further message with a refusal.
TEST(StdioSession, AReplacedExecutableIsRefusedFromTheNextMessageOn) {
    Workspace ws(mcp_test::program_digest());
    ws.write_registration();
    // A copy of our own, so that replacing it disturbs no other test.
    const auto program = ws.dir.path() / "vandr-agent-mcp";
    std::filesystem::copy_file(mcp_test::kProgram, program);
    Serving serving(ws, program);
    ASSERT_GT(serving.pid, 0);
    pid_t& pid = serving.pid;
    int* input = serving.input;
    const auto& options = serving.options;
    auto responses = [&] { return mcp_test::lines_of(mcp_test::read_file(options.stdout_file)); };
    auto ping = [&](int id) {
        const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" "\n";
        EXPECT_EQ(::write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        EXPECT_TRUE(test_support::eventually([&] { return responses().size() == static_cast<std::size_t>(id); }))
            << mcp_test::read_file(options.stderr_file);
    };

    ping(1);
    const std::string bytes = mcp_test::read_file(program);
    mcp_test::write_file(ws.dir.path() / "upgrade", bytes + "\n", 0755);
    std::filesystem::rename(ws.dir.path() / "upgrade", program);
    ping(2);
    ping(3);
    serving.end_input();
    EXPECT_EQ(test_support::wait_exit(pid, std::chrono::minutes(2)), 0);
    pid = -1;

    auto lines = responses();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
    // The file the program was started from is gone, so there is no file to read.
    EXPECT_EQ(lines[1], R"({"error":{"code":-32602,"message":"ADAPTER_READ_DENY"},"id":2,"jsonrpc":"2.0"})");
    EXPECT_EQ(lines[2], R"({"error":{"code":-32602,"message":"ADAPTER_READ_DENY"},"id":3,"jsonrpc":"2.0"})");
}

// A control plane that holds its answer to `slow_ref` (every reference when
// empty) for `delay`; it serves one connection at a time.
test_support::ScriptedControlPlane slow_control_plane(std::chrono::milliseconds delay, std::string slow_ref = "") {
    return test_support::ScriptedControlPlane([delay, slow_ref](const std::string& line) {
        auto req = headless::ipc::read_control_plane_request(line);
        bool slow = slow_ref.empty() || (req && req->request_id == slow_ref);
        return test_support::Reply{test_support::answer_line(line, "OK", mcp_test::parse(R"({"up":true})")),
                                   slow ? delay : std::chrono::milliseconds(0)};
    });
}

TEST(Reliability, KilledMidCallTheReferenceIsNeverRunAgain) {
    auto cp = slow_control_plane(std::chrono::milliseconds(3000), "op-kill");
    Workspace ws(mcp_test::program_digest());
    ws.registration.control_plane_socket = cp.socket_path().string();
    ws.write_registration();
    const std::string call = call_line(2, "quenvale.headless.health", call_args("op-kill", ws.catalog_digest, "{}"));

    // The runner's deadline kills the whole server while the tool waits.
    auto killed = mcp_test::serve(ws, kHandshake + call, std::chrono::milliseconds(1500));
    EXPECT_TRUE(killed.run.timed_out);
    EXPECT_EQ(killed.responses.size(), 1u);  // initialize only
    auto dir = ws.root / *agent_mcp::operation_directory_name("op-kill");
    EXPECT_TRUE(std::filesystem::exists(dir / "reservation.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "result.json"));

    auto restarted = mcp_test::serve(
        ws, kHandshake + call + call_line(3, "quenvale.headless.health", call_args("op-new", ws.catalog_digest, "{}")));
    EXPECT_EQ(restarted.run.exit_code, 0) << restarted.run.err;
    ASSERT_EQ(restarted.responses.size(), 3u);
    EXPECT_EQ(error_of(restarted.responses[1]), "RECONCILIATION_REQUIRED_NO_REINVOKE");
    EXPECT_EQ(mcp_test::envelope_of(restarted.responses[2]).get("product_result")->get("status")->as_string(), "OK");
    // The control plane saw the killed call once and the new one once.
    EXPECT_EQ(cp.requests(2).size(), 2u);
}

// A control plane that trickles its answer cannot hold the session: the
// call is bounded as a whole, answered, and the next ping is served.
TEST(Reliability, ATricklingControlPlaneDoesNotHoldTheSession) {
    test_support::ScriptedControlPlane cp([](const std::string& line) {
        test_support::Reply r{std::string(240, ' ') + test_support::answer_line(line, "OK", mcp_test::parse(R"({"up":true})"))};
        r.trickle = std::chrono::milliseconds(500);  // two minutes for the whole line
        return r;
    });
    Workspace ws(mcp_test::program_digest());
    ws.registration.control_plane_socket = cp.socket_path().string();
    ws.write_registration();
    const auto start = std::chrono::steady_clock::now();
    auto s = mcp_test::serve(ws,
                             kHandshake + call_line(2, "quenvale.headless.health", call_args("op-t", ws.catalog_digest, "{}")) +
                                 R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n",
                             std::chrono::seconds(90));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(s.run.timed_out);
    EXPECT_EQ(s.run.exit_code, 0) << s.run.err;
    ASSERT_EQ(s.responses.size(), 3u) << s.run.out;
    EXPECT_EQ(error_of(s.responses[1]), "CONTROL_PLANE_READ_NOT_OBSERVED") << s.responses[1].to_compact();
    EXPECT_EQ(s.responses[2].to_compact(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
    EXPECT_LT(took, std::chrono::seconds(45));  // the client's five seconds, not the trickle's two minutes
}

// A control-plane read that failed is denied with its code alone; why goes
// to the host's log on one line with the way on: no service at the socket,
// a socket whose mode someone changed, or a socket path too long for any
// service to listen on, with the limit.
TEST(Reliability, AControlPlaneReadThatFailedSaysWhyInTheHostsLog) {
    Workspace probe(mcp_test::program_digest());
    const std::filesystem::path absent = probe.dir.path() / "absent.sock";
    const std::filesystem::path too_long = probe.dir.path() / std::string(110, 'd') / "control-plane.sock";
    test_support::ScriptedControlPlane opened([](const std::string& line) {
        return test_support::Reply{test_support::answer_line(line, "OK", mcp_test::parse(R"({"up":true})"))};
    });
    ASSERT_EQ(::chmod(opened.socket_path().c_str(), 0644), 0);
    const std::string open_socket = opened.socket_path().string();
    struct Case {
        std::string name;
        std::filesystem::path socket;
        std::string why;
    };
    const Case cases[] = {
        {"no service there", absent,
         "the control-plane service is not running: nothing answers at " + absent.string() +
             "; start vandr-control-plane (runtime failure: CONTROL_PLANE_UNAVAILABLE at " + absent.string() +
             ": No such file or directory (os error 2))"},
        {"a socket of mode 0644", opened.socket_path(),
         "security failure: control-plane socket permission mismatch: " + open_socket +
             " has mode 0644, and a control-plane socket must be 0600 (vandr-control-plane makes it so; something "
             "changed it since): if it is your own service's socket, chmod 600 " + open_socket +
             ", or restart vandr-control-plane, which makes it anew"},
        {"a socket path too long for an address", too_long,
         "runtime failure: CONTROL_PLANE_UNAVAILABLE at " + too_long.string() + ": the path is " +
             std::to_string(too_long.native().size()) +
             " bytes, longer than the 107 a Unix socket address holds; start vandr-control-plane with --socket on "
             "a shorter path and name that socket instead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws(mcp_test::program_digest());
        ws.registration.control_plane_socket = c.socket.string();
        ws.write_registration();
        auto s = mcp_test::serve(
            ws, kHandshake + call_line(2, "quenvale.headless.status", call_args("op-s", ws.catalog_digest, "{}")));
        EXPECT_EQ(s.run.exit_code, 0) << s.run.err;
        ASSERT_EQ(s.responses.size(), 2u) << s.run.out;
        EXPECT_EQ(error_of(s.responses[1]), "CONTROL_PLANE_READ_NOT_OBSERVED");
        EXPECT_EQ(s.run.err, "vandr-agent-mcp: quenvale.headless.status: CONTROL_PLANE_READ_NOT_OBSERVED: " + c.why + "\n");
    }
}

// TERM, INT and HUP (a terminal closing) end serving only once the call in
// hand is answered and its result recorded; USR1 and USR2 change nothing.
TEST(Reliability, AStopSignalEndsServingOnceTheCallInHandIsAnswered) {
    for (const auto& c : test_support::kSignalsSent) {
        SCOPED_TRACE(c.name);
        auto cp = slow_control_plane(std::chrono::milliseconds(1500));
        Workspace ws(mcp_test::program_digest());
        ws.registration.control_plane_socket = cp.socket_path().string();
        ws.write_registration();
        Serving serving(ws, mcp_test::kProgram);
        ASSERT_GT(serving.pid, 0);
        pid_t& pid = serving.pid;
        int* input = serving.input;
        const auto& options = serving.options;
        const std::string call =
            kHandshake + call_line(2, "quenvale.headless.health", call_args("op-stop", ws.catalog_digest, "{}"));
        ASSERT_EQ(::write(input[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
        // The call is with the control plane when the signal comes.
        ASSERT_EQ(cp.requests(1).size(), 1u);
        ASSERT_EQ(::kill(pid, c.sig), 0);
        if (!c.stops) {
            const std::string ping = R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n";
            ASSERT_EQ(::write(input[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
        }
        if (c.stops) {
            EXPECT_EQ(test_support::wait_exit(pid, std::chrono::minutes(2)), 0)
                << mcp_test::read_file(options.stderr_file);
        } else {
            EXPECT_TRUE(test_support::eventually(
                [&] { return mcp_test::lines_of(mcp_test::read_file(options.stdout_file)).size() == 3; }));
            serving.end_input();
            EXPECT_EQ(test_support::wait_exit(pid, std::chrono::minutes(2)), 0);
        }
        pid = -1;
        auto lines = mcp_test::lines_of(mcp_test::read_file(options.stdout_file));
        ASSERT_EQ(lines.size(), c.stops ? 2u : 3u) << mcp_test::read_file(options.stdout_file);
        EXPECT_EQ(mcp_test::envelope_of(mcp_test::parse(lines[1])).get("product_result")->get("status")->as_string(),
                  "OK");
        EXPECT_TRUE(std::filesystem::exists(ws.root / *agent_mcp::operation_directory_name("op-stop") / "result.json"));
        EXPECT_EQ(mcp_test::read_file(options.stderr_file), "");
    }
}

// Two servers on one registration send the same call at one instant, each on
// the test's disk (a slow one shows the claim's whole window): one runs it,
// the other is told it is under way, or answered its record once it is done;
// never a missing file, never a call that left no record.
TEST(Reliability, TwoServersRacingForOneReferenceRunTheToolOnce) {
    auto cp = slow_control_plane(std::chrono::milliseconds(700));
    Workspace ws(mcp_test::program_digest());
    ws.registration.control_plane_socket = cp.socket_path().string();
    ws.write_registration();
    const std::string input =
        kHandshake + call_line(2, "quenvale.headless.health", call_args("op-race", ws.catalog_digest, "{}"));
    mcp_test::Session a, b;
    std::thread ta([&] { a = mcp_test::serve(ws, input, std::chrono::seconds(120), true); });
    std::thread tb([&] { b = mcp_test::serve(ws, input, std::chrono::seconds(120), true); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.responses.size(), 2u) << a.run.err;
    ASSERT_EQ(b.responses.size(), 2u) << b.run.err;
    int ran = 0;
    for (const auto* s : {&a, &b}) {
        const json::Value& r = s->responses[1];
        if (r.get("result")) {
            std::string state = mcp_test::envelope_of(r).get("reconciliation")->get("state")->as_string();
            if (state == "NATIVE_RETURN_RECORDED_IN_ADAPTER_JOURNAL") ++ran;
            else EXPECT_EQ(state, "ADAPTER_LOCAL_CACHED_RESULT_NOT_NEW_PRODUCT_EXECUTION");
        } else {
            EXPECT_EQ(error_of(r), "OPERATION_IN_PROGRESS") << s->run.err;
            EXPECT_NE(s->run.err.find("OPERATION_IN_PROGRESS: another vandr-agent-mcp server on this workspace is "
                                      "running the call of this operation reference"),
                      std::string::npos)
                << s->run.err;
        }
    }
    EXPECT_EQ(ran, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(cp.requests(1).size(), 1u);
}

// While one server runs a call, the same call from a second server is under
// way, not a call that left no record: a host that follows the answer sends
// it again later and gets the one result, never a second run.
TEST(Reliability, ACallAnotherServerRunsIsAnsweredAsUnderWay) {
    std::atomic<bool> asked{false}, answer{false};
    test_support::ScriptedControlPlane cp([&](const std::string& line) {
        asked = true;
        test_support::eventually([&] { return answer.load(); });
        return test_support::Reply{test_support::answer_line(line, "OK", mcp_test::parse(R"({"up":true})"))};
    });
    // However the test ends, the control plane's thread is let go.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release{answer};
    Workspace ws(mcp_test::program_digest());
    ws.registration.control_plane_socket = cp.socket_path().string();
    ws.write_registration();
    const std::string call = call_line(2, "quenvale.headless.health", call_args("op-held", ws.catalog_digest, "{}"));
    Serving first(ws, mcp_test::kProgram);
    ASSERT_GT(first.pid, 0);
    const std::string input = kHandshake + call;
    ASSERT_EQ(::write(first.input[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // The first server is in its tool, holding the call; stopped there, it
    // holds it for as long as the second one takes.
    ASSERT_TRUE(test_support::eventually([&] { return asked.load(); }));
    ASSERT_EQ(::kill(first.pid, SIGSTOP), 0);
    auto second = mcp_test::serve(ws, kHandshake + call);
    ASSERT_EQ(second.responses.size(), 2u) << second.run.err;
    EXPECT_EQ(error_of(second.responses[1]), "OPERATION_IN_PROGRESS");
    EXPECT_EQ(second.run.err,
              "vandr-agent-mcp: quenvale.headless.health: OPERATION_IN_PROGRESS: another vandr-agent-mcp server on "
              "this workspace is running the call of this operation reference (its folder " +
                  (ws.root / *agent_mcp::operation_directory_name("op-held")).string() +
                  "); the tool is not run a second time: send the same call again once that server has answered, "
                  "and it answers the recorded result\n");

    answer = true;
    EXPECT_EQ(first.go_on_until_answered(), 0);
    // Its answer, whatever its control-plane read made of the pause, and the
    // same call again: the record of that one run, or, where the run ended
    // without one, the reference used up.
    const json::Value ran = mcp_test::parse(mcp_test::lines_of(mcp_test::read_file(first.options.stdout_file))[1]);
    auto again = mcp_test::serve(ws, kHandshake + call);
    ASSERT_EQ(again.responses.size(), 2u) << again.run.err;
    if (ran.get("result")) {
        EXPECT_EQ(mcp_test::envelope_of(again.responses[1]).get("reconciliation")->get("state")->as_string(),
                  "ADAPTER_LOCAL_CACHED_RESULT_NOT_NEW_PRODUCT_EXECUTION");
    } else {
        EXPECT_EQ(error_of(ran), "CONTROL_PLANE_READ_NOT_OBSERVED");
        EXPECT_EQ(error_of(again.responses[1]), "RECONCILIATION_REQUIRED_NO_REINVOKE");
    }
    EXPECT_EQ(cp.requests(1).size(), 1u);
}

// The temporary files of replacements in `dir`.
std::vector<std::string> temporaries_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().native().find(".tmp-") != std::string::npos) names.push_back(e.path().filename());
    return names;
}

// A workspace whose control plane, once asked, has the asking server's disk
// stop it at its next flush (the slow-fsync preload's `stop`): the flush of
// its result, written in full beside its name.
struct StopsAtItsResult {
    StopsAtItsResult() {
        ws.registration.control_plane_socket = cp.socket_path().string();
        ws.write_registration();
    }
    // `base` for a server that stops so.
    std::vector<std::string> environment(std::vector<std::string> base = platform::process::fixed_environment()) const {
        auto environment = test_support::with_preload(std::move(base), VANDR_SLOW_FSYNC_PRELOAD);
        environment.push_back("SLOW_FSYNC_MS_FILE=" + disk.string());
        return environment;
    }
    // Whether `server`, sent `call`, stopped there; the disk is quick again.
    bool stopped(const Serving& server, const std::string& call) {
        const std::string input = kHandshake + call;
        const bool stopped =
            server.pid > 0 &&
            ::write(server.input[1], input.data(), input.size()) == static_cast<ssize_t>(input.size()) &&
            test_support::eventually([&] { return test_support::is_stopped(server.pid); });
        mcp_test::write_file(disk, "0");
        return stopped;
    }
    // `server` let go on answers `call` as run, with its result put in place
    // and nothing beside it in `dir`, and the call again answers that record.
    void answers_as_run_once(Serving& server, const std::string& call, const std::filesystem::path& dir) {
        EXPECT_EQ(server.go_on_until_answered(), 0);
        const auto lines = mcp_test::lines_of(mcp_test::read_file(server.options.stdout_file));
        ASSERT_EQ(lines.size(), 2u);
        const json::Value answer = mcp_test::parse(lines[1]);
        ASSERT_TRUE(answer.get("result")) << mcp_test::read_file(server.options.stderr_file);
        EXPECT_EQ(mcp_test::envelope_of(answer).get("reconciliation")->get("state")->as_string(),
                  "NATIVE_RETURN_RECORDED_IN_ADAPTER_JOURNAL");
        EXPECT_EQ(mcp_test::read_file(server.options.stderr_file), "");
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "result.json"));
        EXPECT_TRUE(temporaries_in(dir).empty());
        auto again = mcp_test::serve(ws, kHandshake + call);
        ASSERT_EQ(again.responses.size(), 2u) << again.run.err;
        EXPECT_EQ(mcp_test::envelope_of(again.responses[1]).get("reconciliation")->get("state")->as_string(),
                  "ADAPTER_LOCAL_CACHED_RESULT_NOT_NEW_PRODUCT_EXECUTION");
    }
    Workspace ws{mcp_test::program_digest()};
    std::filesystem::path disk = ws.dir.path() / "disk";
    test_support::ScriptedControlPlane cp{[this](const std::string& line) {
        mcp_test::write_file(disk, "stop");
        return test_support::Reply{test_support::answer_line(line, "OK", mcp_test::parse(R"({"up":true})"))};
    }};
};

// A second server in another process namespace (a sandboxed or
// containerised agent host), where the first one's id names no process or
// another one, sends the call the first is writing the result of, the first
// of this build or of an earlier one, which held no lock on its result file
// (the program with the unheld preload stands in for one): it is told the
// call is under way, and the first server's result file, half written, stays
// and is put in place; the call answers as run once.
TEST(Reliability, AServerInAnotherProcessNamespaceLeavesAResultBeingWritten) {
    if (auto why = test_support::no_other_pid_namespace()) GTEST_SKIP() << *why;
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "a first server of an earlier build" : "a first server of this build");
        StopsAtItsResult s;
        const std::string call =
            call_line(2, "quenvale.headless.health", call_args("op-ns", s.ws.catalog_digest, "{}"));
        const auto dir = s.ws.root / *agent_mcp::operation_directory_name("op-ns");
        auto base = platform::process::fixed_environment();
        if (earlier) base = test_support::with_preload(std::move(base), VANDR_UNHELD_PRELOAD);
        Serving first(s.ws, mcp_test::kProgram, s.environment(std::move(base)));
        ASSERT_TRUE(s.stopped(first, call)) << mcp_test::read_file(first.options.stderr_file);
        const auto writing = temporaries_in(dir);
        ASSERT_EQ(writing.size(), 1u);
        EXPECT_TRUE(writing[0].starts_with(".result.json.tmp-")) << writing[0];

        auto line = test_support::in_another_pid_namespace(
            {mcp_test::kProgram, "serve", s.ws.registration_path.string(), s.ws.pin});
        ASSERT_TRUE(line);
        platform::process::RunRequest second;
        second.program = line->front();
        second.args.assign(line->begin() + 1, line->end());
        second.input = kHandshake + call;
        second.timeout = std::chrono::seconds(60);
        second.environment = platform::process::fixed_environment();
        auto ran = platform::process::run(second);
        ASSERT_TRUE(ran);
        const auto answers = mcp_test::lines_of(ran->out);
        ASSERT_EQ(answers.size(), 2u) << ran->err;
        EXPECT_EQ(error_of(mcp_test::parse(answers[1])), "OPERATION_IN_PROGRESS") << ran->err;
        EXPECT_EQ(temporaries_in(dir), writing);

        s.answers_as_run_once(first, call, dir);
        EXPECT_EQ(s.cp.requests(1).size(), 1u);
    }
}

// A server of an earlier build held no lock on the files it wrote, named
// with its process id: the program with the unheld preload stands in for
// one. Stopped at the flush of its result, a server of this build sent
// the same call is told the call is under way and leaves the file half
// written as it is; let go on, the earlier server puts its result in place
// and the call answers as run once. Killed there instead, its file stays
// while nothing tells it is gone and goes with the next call once it has
// ended, which answers that the reference's result was lost.
TEST(Reliability, AServerOfAnEarlierBuildKeepsTheResultItWrites) {
    StopsAtItsResult s;
    const auto earlier =
        s.environment(test_support::with_preload(platform::process::fixed_environment(), VANDR_UNHELD_PRELOAD));
    const std::string call = call_line(2, "quenvale.headless.health", call_args("op-old", s.ws.catalog_digest, "{}"));
    const auto dir = s.ws.root / *agent_mcp::operation_directory_name("op-old");
    {
        Serving first(s.ws, mcp_test::kProgram, earlier);
        ASSERT_TRUE(s.stopped(first, call)) << mcp_test::read_file(first.options.stderr_file);
        const auto writing = temporaries_in(dir);
        ASSERT_EQ(writing.size(), 1u);
        EXPECT_TRUE(writing[0].starts_with(".result.json.tmp-" + std::to_string(first.pid) + "-")) << writing[0];

        auto second = mcp_test::serve(s.ws, kHandshake + call);
        ASSERT_EQ(second.responses.size(), 2u) << second.run.err;
        EXPECT_EQ(error_of(second.responses[1]), "OPERATION_IN_PROGRESS") << second.run.err;
        EXPECT_EQ(temporaries_in(dir), writing);
        s.answers_as_run_once(first, call, dir);
    }

    const std::string lost = call_line(2, "quenvale.headless.health", call_args("op-lost", s.ws.catalog_digest, "{}"));
    const auto lost_dir = s.ws.root / *agent_mcp::operation_directory_name("op-lost");
    Serving killed(s.ws, mcp_test::kProgram, earlier);
    ASSERT_TRUE(s.stopped(killed, lost)) << mcp_test::read_file(killed.options.stderr_file);
    ASSERT_EQ(temporaries_in(lost_dir).size(), 1u);
    ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
    ASSERT_TRUE(test_support::wait_exit(killed.pid, std::chrono::minutes(2)));
    killed.pid = -1;
    auto after = mcp_test::serve(s.ws, kHandshake + lost);
    ASSERT_EQ(after.responses.size(), 2u) << after.run.err;
    EXPECT_EQ(error_of(after.responses[1]), "RECONCILIATION_REQUIRED_NO_REINVOKE") << after.run.err;
    EXPECT_TRUE(temporaries_in(lost_dir).empty());
    EXPECT_EQ(s.cp.requests(2).size(), 2u);
}

// A server killed while it claims a reference, on the test's disk (a slow
// one holds it there for the length of a flush): the next server on the
// reference runs the call where the claim was never made, or answers that
// the reference is used up where it was; never a missing file, and never a
// claim that strands the reference. The tool runs once at most.
TEST(Reliability, AServerKilledWhileClaimingStrandsNoReference) {
    test_support::ScriptedControlPlane cp([](const std::string& line) {
        return test_support::Reply{test_support::answer_line(line, "OK", mcp_test::parse(R"({"up":true})"))};
    });
    Workspace ws(mcp_test::program_digest());
    ws.registration.control_plane_socket = cp.socket_path().string();
    ws.write_registration();
    const std::string name = *agent_mcp::operation_directory_name("op-cut");
    const std::string call = call_line(2, "quenvale.headless.health", call_args("op-cut", ws.catalog_digest, "{}"));
    const auto claims = ws.root / ".operation-claims";
    auto claim_begun = [&] {
        std::error_code ec;
        if (std::filesystem::exists(ws.root / name, ec)) return true;
        for (const auto& e : std::filesystem::directory_iterator(claims, ec))
            if (e.path().filename().string().starts_with(name)) return true;
        return false;
    };
    Serving killed(ws, mcp_test::kProgram);
    ASSERT_GT(killed.pid, 0);
    const std::string input = kHandshake + call;
    ASSERT_EQ(::write(killed.input[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ASSERT_TRUE(test_support::eventually(claim_begun, std::chrono::minutes(2), std::chrono::milliseconds(1)));
    test_support::stop(killed.pid, SIGKILL);
    killed.pid = -1;
    const std::size_t reached = cp.requests().size();

    auto next = mcp_test::serve(ws, kHandshake + call, std::chrono::seconds(120), true);
    ASSERT_EQ(next.responses.size(), 2u) << next.run.err;
    const json::Value& r = next.responses[1];
    if (r.get("result")) {
        EXPECT_EQ(mcp_test::envelope_of(r).get("reconciliation")->get("state")->as_string(),
                  "NATIVE_RETURN_RECORDED_IN_ADAPTER_JOURNAL");
        EXPECT_EQ(reached, 0u);
        EXPECT_EQ(cp.requests(1).size(), 1u);
    } else {
        EXPECT_EQ(error_of(r), "RECONCILIATION_REQUIRED_NO_REINVOKE") << next.run.err;
        EXPECT_LE(cp.requests().size(), 1u);
    }
    // What is left: the operation's folder with its reservation, nothing of
    // a claim beside it.
    EXPECT_TRUE(std::filesystem::is_regular_file(ws.root / name / "reservation.json"));
    EXPECT_TRUE(std::filesystem::is_empty(claims));
}

// What a server of an earlier build left of a call it was stopped in: it
// made the operation folder its claim and wrote the reservation, then the
// result, each into its file in place, so a kill left either missing, empty
// or cut part way. Whether the tool ran cannot be told, so the reference is
// used up: the same call is answered RECONCILIATION_REQUIRED_NO_REINVOKE,
// never a malformed input of the agent's (FRAME_SIZE_DENY, JSON_PARSE_DENY),
// the host's log says what the folder holds and the way on, the tool does
// not run again, and the call with a new reference runs it.
TEST(Reservations, ACallAnEarlierBuildLeftUnrecordedIsAnsweredAsUsedUpWithTheWayOn) {
    namespace fs = std::filesystem;
    test_support::ScriptedControlPlane cp([](const std::string& line) {
        return test_support::Reply{test_support::answer_line(line, "OK", mcp_test::parse(R"({"up":true})"))};
    });
    const auto cut = [](const fs::path& file, std::size_t keep) {
        const std::string bytes = mcp_test::read_file(file);
        fs::remove(file);
        mcp_test::write_file(file, bytes.substr(0, keep));
    };
    const auto size_of = [](const fs::path& file) { return std::to_string(fs::file_size(file)); };
    const std::string lost = ": a server was stopped while it claimed the operation";
    struct Row {
        const char* what;
        // Leaves the folder of a call that recorded its result as the earlier
        // build's kill did; answers what the folder then holds.
        std::function<std::string(const fs::path&)> leave;
    };
    const Row rows[] = {
        {"no reservation",
         [&](const fs::path& dir) {
             fs::remove(dir / "result.json");
             fs::remove(dir / "reservation.json");
             return "holds no reservation" + lost;
         }},
        {"an empty reservation",
         [&](const fs::path& dir) {
             fs::remove(dir / "result.json");
             cut(dir / "reservation.json", 0);
             return std::string("holds a reservation.json cut short (0 bytes): a server was stopped while it wrote "
                                "the reservation");
         }},
        {"half a reservation",
         [&](const fs::path& dir) {
             fs::remove(dir / "result.json");
             cut(dir / "reservation.json", fs::file_size(dir / "reservation.json") / 2);
             return "holds a reservation.json cut short (" + size_of(dir / "reservation.json") +
                    " bytes): a server was stopped while it wrote the reservation";
         }},
        {"no result",
         [&](const fs::path& dir) {
             fs::remove(dir / "result.json");
             return std::string("holds no result.json: its call was claimed and left no record of its result "
                                "(refused, or its server stopped, after the claim)");
         }},
        {"an empty result",
         [&](const fs::path& dir) {
             cut(dir / "result.json", 0);
             return std::string("holds a result.json cut short (0 bytes): a server was stopped while it recorded "
                                "the result");
         }},
        {"half a result",
         [&](const fs::path& dir) {
             cut(dir / "result.json", fs::file_size(dir / "result.json") / 2);
             return "holds a result.json cut short (" + size_of(dir / "result.json") +
                    " bytes): a server was stopped while it recorded the result";
         }},
    };
    std::size_t asked = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Workspace ws(mcp_test::program_digest());
        ws.registration.control_plane_socket = cp.socket_path().string();
        ws.write_registration();
        const std::string call = call_line(2, "quenvale.headless.health", call_args("op-1", ws.catalog_digest, "{}"));
        auto first = mcp_test::serve(ws, kHandshake + call);
        ASSERT_EQ(first.responses.size(), 2u) << first.run.err;
        ASSERT_TRUE(first.responses[1].get("result")) << first.run.out;
        ++asked;
        const fs::path dir = ws.root / *agent_mcp::operation_directory_name("op-1");
        const std::string holds = row.leave(dir);

        auto again = mcp_test::serve(
            ws, kHandshake + call + call_line(3, "quenvale.headless.health", call_args("op-2", ws.catalog_digest, "{}")));
        EXPECT_EQ(again.run.exit_code, 0) << again.run.err;
        ASSERT_EQ(again.responses.size(), 3u) << again.run.out;
        EXPECT_EQ(error_of(again.responses[1]), "RECONCILIATION_REQUIRED_NO_REINVOKE");
        EXPECT_EQ(again.run.err, "vandr-agent-mcp: quenvale.headless.health: RECONCILIATION_REQUIRED_NO_REINVOKE: the "
                                 "folder " + dir.string() + " of this operation " + holds +
                                     "; the tool is not run under this reference: send the call with a new "
                                     "operation_ref\n");
        EXPECT_EQ(mcp_test::envelope_of(again.responses[2]).get("product_result")->get("status")->as_string(), "OK");
        ++asked;
        // The control plane heard the first call and the new one, never the repeat.
        EXPECT_EQ(cp.requests(asked).size(), asked);
    }
}

// A .operation-claims that is not the server's private folder of claims (a
// file, a link, a folder others may use, another user's) is refused with what
// stands there and the way on, as the workspace root is: left as it is, and
// no tool runs. Once the way on is taken, the same call runs.
TEST(Reservations, AClaimsFolderThatIsNotTheServersSaysWhatStandsThereAndTheWayOn) {
    namespace fs = std::filesystem;
    test_support::ScriptedControlPlane cp([](const std::string& line) {
        return test_support::Reply{test_support::answer_line(line, "OK", mcp_test::parse(R"({"up":true})"))};
    });
    const auto other = test_support::throwaway_user();
    const std::string anew = "; a server makes it anew where nothing stands, and nothing of a call is lost with it";
    struct Row {
        std::string name;
        bool needs_root;
        // Puts what stands at `claims`; `aside` is a folder outside the workspace.
        std::function<void(const fs::path& claims, const fs::path& aside)> put;
        std::function<std::string(const fs::path& claims)> said;
        std::function<void(const fs::path& claims, const fs::path& aside)> way_on;
    };
    const Row rows[] = {
        {"a file", false,
         [](const fs::path& claims, const fs::path&) { mcp_test::write_file(claims, "my notes\n"); },
         [&](const fs::path& claims) {
             return claims.string() +
                    " is a regular file where a server keeps the claims of calls under way, a private folder of its "
                    "own: move it out of the workspace" + anew;
         },
         [](const fs::path& claims, const fs::path& aside) { fs::rename(claims, aside / "notes"); }},
        {"a link to a private folder", false,
         [](const fs::path& claims, const fs::path& aside) {
             ASSERT_EQ(::mkdir((aside / "elsewhere").c_str(), 0700), 0);
             fs::create_directory_symlink(aside / "elsewhere", claims);
         },
         [&](const fs::path& claims) {
             return claims.string() +
                    " is a symbolic link to " + (claims.parent_path().parent_path() / "aside" / "elsewhere").string() +
                    ", a folder, and a server follows no link where it keeps the claims of calls under way, a private "
                    "folder of its own: move it out of the workspace" + anew;
         },
         [](const fs::path& claims, const fs::path&) { fs::remove(claims); }},
        {"a folder its group and others may use", false,
         [](const fs::path& claims, const fs::path&) {
             ASSERT_EQ(::mkdir(claims.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(claims.c_str(), 0755), 0);
         },
         [](const fs::path& claims) {
             return claims.string() + " may be used by its group or others (mode 0755); a private folder has mode "
                                      "0700: chmod 700 " + claims.string();
         },
         [](const fs::path& claims, const fs::path&) { ASSERT_EQ(::chmod(claims.c_str(), 0700), 0); }},
        {"another user's folder", true,
         [&](const fs::path& claims, const fs::path&) {
             ASSERT_EQ(::mkdir(claims.c_str(), 0700), 0);
             ASSERT_TRUE(test_support::give_to(claims, *other));
         },
         [&](const fs::path& claims) {
             return claims.string() + " belongs to uid " + std::to_string(other.value_or(0)) +
                    ", which has no account here, not to you (user " + std::to_string(::geteuid()) +
                    "), and a server keeps the claims of calls under way only in a folder of your own: have it moved "
                    "out of the workspace" + anew;
         },
         [](const fs::path& claims, const fs::path&) { fs::remove_all(claims); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && !other) {
            test_support::row_needs_root(row.name);
            continue;
        }
        Workspace ws(mcp_test::program_digest());
        ws.registration.control_plane_socket = cp.socket_path().string();
        ws.write_registration();
        const fs::path claims = ws.root / ".operation-claims";
        const fs::path aside = ws.dir.path() / "aside";
        ASSERT_EQ(::mkdir(aside.c_str(), 0700), 0);
        row.put(claims, aside);
        struct stat before {};
        ASSERT_EQ(::lstat(claims.c_str(), &before), 0);
        const std::size_t asked = cp.requests().size();
        const std::string call = call_line(2, "quenvale.headless.health", call_args("op-c", ws.catalog_digest, "{}"));

        auto refused = mcp_test::serve(ws, kHandshake + call);
        ASSERT_EQ(refused.responses.size(), 2u) << refused.run.err;
        EXPECT_EQ(error_of(refused.responses[1]), "OPERATION_RESERVATION_DENY");
        EXPECT_EQ(refused.run.err,
                  "vandr-agent-mcp: quenvale.headless.health: OPERATION_RESERVATION_DENY: " + row.said(claims) + "\n");
        struct stat after {};
        ASSERT_EQ(::lstat(claims.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_FALSE(fs::exists(ws.root / *agent_mcp::operation_directory_name("op-c")));
        EXPECT_EQ(cp.requests().size(), asked) << "no tool ran";

        row.way_on(claims, aside);
        auto ran = mcp_test::serve(ws, kHandshake + call);
        ASSERT_EQ(ran.responses.size(), 2u) << ran.run.err;
        EXPECT_TRUE(ran.responses[1].get("result")) << ran.run.err;
        EXPECT_EQ(cp.requests().size(), asked + 1);
    }
}

TEST(SnapshotTools, ValidateWithinApprovedRepositoriesAndCompare) {
    vede_test::TempDir tmp;
    vede_test::GitRepo repo(tmp.path() / "app");
    vede_test::write_sample_app(repo);
    repo.commit("first");
    vede_test::write_text(tmp.path() / "m1.json", vede_test::manifest_json(repo, "app", "team-a"));
    ASSERT_EQ(vede_test::run_vede({"snapshot", (tmp.path() / "m1.json").string(), (tmp.path() / "s1").string()},
                                  tmp.path())
                  .exit_code,
              0);
    repo.write("src/extra.rs", "pub fn extra() {}\n");
    repo.write("src/main.rs", vede_test::read_text(repo.root() / "src/main.rs") + "\nmod extra;\n");
    repo.commit("second");
    vede_test::write_text(tmp.path() / "m2.json", vede_test::manifest_json(repo, "app", "team-b"));
    ASSERT_EQ(vede_test::run_vede({"snapshot", (tmp.path() / "m2.json").string(), (tmp.path() / "s2").string()},
                                  tmp.path())
                  .exit_code,
              0);
    const std::string before = vede_test::read_text(tmp.path() / "s1/vede-architecture-snapshot.json");
    const std::string after = vede_test::read_text(tmp.path() / "s2/vede-architecture-snapshot.json");

    Workspace ws(mcp_test::program_digest());
    ws.add_input("before", "snaps/before.json", before, "VEDE_SNAPSHOT_R1");
    ws.add_input("after", "snaps/after.json", after, "VEDE_SNAPSHOT_R1");
    ws.write_registration();
    const std::string d = ws.catalog_digest;
    auto unapproved = mcp_test::serve(
        ws, kHandshake + call_line(2, "quenvale.vede.validate_snapshot", call_args("v0", d, R"({"input_id":"before"})")) +
                call_line(3, "quenvale.vede.compare",
                          call_args("c1", d, R"({"after_input_id":"after","before_input_id":"before"})")));
    ASSERT_EQ(unapproved.responses.size(), 3u);
    EXPECT_EQ(error_of(unapproved.responses[1]), "VEDE_SOURCE_SCOPE_NOT_REGISTERED");
    // The agent gets the code alone; the host's log names the root and the way on.
    const std::string approve = "; approve it: add it to approved_vede_repositories in the setup request, run "
                                "register again and have the host start the server the new mcp-server.json names\n";
    EXPECT_EQ(unapproved.run.err, "vandr-agent-mcp: quenvale.vede.validate_snapshot: VEDE_SOURCE_SCOPE_NOT_REGISTERED: "
                                  "the snapshot's repository root " + repo.root().string() +
                                      " (input_manifest.repositories[0]) is not approved: the registration's "
                                      "approved_vede_repositories is empty" + approve);
    // Approved roots that do not hold it are named.
    ws.registration.approved_vede_repositories = {tmp.path() / "other", repo.root() / "src"};
    ws.write_registration();
    auto elsewhere = mcp_test::serve(
        ws, kHandshake + call_line(2, "quenvale.vede.validate_snapshot", call_args("v2", d, R"({"input_id":"before"})")));
    ASSERT_EQ(elsewhere.responses.size(), 2u) << elsewhere.run.err;
    EXPECT_EQ(error_of(elsewhere.responses[1]), "VEDE_SOURCE_SCOPE_NOT_REGISTERED");
    EXPECT_EQ(elsewhere.run.err, "vandr-agent-mcp: quenvale.vede.validate_snapshot: VEDE_SOURCE_SCOPE_NOT_REGISTERED: "
                                 "the snapshot's repository root " + repo.root().string() +
                                     " (input_manifest.repositories[0]) is not approved: the registration's "
                                     "approved_vede_repositories holds " + (tmp.path() / "other").string() + " and " +
                                     (repo.root() / "src").string() + approve);
    json::Value cmp = *mcp_test::envelope_of(unapproved.responses[2]).get("product_result");
    EXPECT_EQ(cmp.get("payload")->get("native_return")->as_string(), "Ok") << cmp.to_compact();
    EXPECT_TRUE(cmp.get("payload")->get("comparison")->is_object());
    EXPECT_TRUE(cmp.get("reason")->is_null());

    ws.registration.approved_vede_repositories = {repo.root().string() + "/"};
    ws.write_registration();
    auto approved = mcp_test::serve(
        ws, kHandshake + call_line(2, "quenvale.vede.validate_snapshot", call_args("v1", d, R"({"input_id":"before"})")));
    ASSERT_EQ(approved.responses.size(), 2u) << approved.run.err;
    json::Value v = *mcp_test::envelope_of(approved.responses[1]).get("product_result");
    EXPECT_EQ(v.get("payload")->get("native_return")->as_string(), "Ok") << v.to_compact();
    EXPECT_EQ(v.get("payload")->get("validation")->as_string(), "COMMITTED_SOURCE_RECONSTRUCTION_RETURNED_OK");
    EXPECT_EQ(v.get("payload")->get("snapshot_id")->as_string(), mcp_test::parse(before).get("snapshot_id")->as_string());
}

// A snapshot of the sample app, `change` made to its repository once it is
// taken, then validated by the server with the repository approved: the
// server's session and the tool's product result.
std::pair<mcp_test::Session, json::Value> validated_after(
    const std::function<void(vede_test::GitRepo&, const std::string&)>& change) {
    vede_test::TempDir tmp;
    vede_test::GitRepo repo(tmp.path() / "app");
    vede_test::write_sample_app(repo);
    repo.commit("first");
    vede_test::write_text(tmp.path() / "m.json", vede_test::manifest_json(repo, "app", "team"));
    EXPECT_EQ(vede_test::run_vede({"snapshot", "m.json", "s"}, tmp.path()).exit_code, 0);
    const std::string snapshot = vede_test::read_text(tmp.path() / "s/vede-architecture-snapshot.json");
    change(repo, snapshot);

    Workspace ws(mcp_test::program_digest());
    ws.add_input("snap", "snap.json", snapshot, "VEDE_SNAPSHOT_R1");
    ws.registration.approved_vede_repositories = {repo.root().string()};
    ws.write_registration();
    auto s = mcp_test::serve(ws, kHandshake + call_line(2, "quenvale.vede.validate_snapshot",
                                                        call_args("v", ws.catalog_digest, R"({"input_id":"snap"})")));
    EXPECT_EQ(s.responses.size(), 2u) << s.run.err;
    json::Value v = s.responses.size() == 2 ? *mcp_test::envelope_of(s.responses[1]).get("product_result") : json::Value();
    return {std::move(s), std::move(v)};
}

// The repository maps the committed blob of its socket client to a harmless
// one after the snapshot was taken: validation still reads the committed
// source, so the snapshot is still its faithful reconstruction.
// An input of another format than the tool takes: the agent gets the code
// alone, the host's log names the input, its declared format and the one the
// tool takes; nothing is reserved, so the mended call may keep its reference.
TEST(SnapshotTools, AnInputOfAnotherFormatIsNamedInTheLog) {
    Workspace ws(mcp_test::program_digest());
    ws.add_input("request", "in/request.json", "{}", "HELPER_REQUEST_V2");
    ws.add_input("snap", "in/snap.json", "{}", "VEDE_SNAPSHOT_R1");
    ws.write_registration();
    struct Case {
        std::string tool, request, key, id, declared, takes;
    };
    const Case cases[] = {
        {"quenvale.vede.compare", R"({"after_input_id":"snap","before_input_id":"request"})", "before_input_id",
         "request", "HELPER_REQUEST_V2", "VEDE_SNAPSHOT_R1"},
        {"quenvale.vede.validate_snapshot", R"({"input_id":"request"})", "input_id", "request", "HELPER_REQUEST_V2",
         "VEDE_SNAPSHOT_R1"},
        {"quenvale.sdk.analyze", R"({"input_id":"snap"})", "input_id", "snap", "VEDE_SNAPSHOT_R1", "HELPER_REQUEST_V2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        auto s = mcp_test::serve(ws, kHandshake + call_line(2, c.tool, call_args("format-1", ws.catalog_digest, c.request)));
        ASSERT_EQ(s.responses.size(), 2u) << s.run.err;
        EXPECT_EQ(error_of(s.responses[1]), "INPUT_FORMAT_DENY");
        EXPECT_EQ(s.run.err, "vandr-agent-mcp: " + c.tool + ": INPUT_FORMAT_DENY: the request's " + c.key + " \"" + c.id +
                                 "\" names an input the registration " + ws.registration_path.string() +
                                 " declares of the format \"" + c.declared + "\", and " + c.tool + " takes " + c.takes +
                                 " inputs only: name one of that format, or declare one (register)\n");
    }
    for (const auto& e : std::filesystem::directory_iterator(ws.root))
        EXPECT_EQ(e.path().filename(), "in") << "a refused call reserved its reference";
}

TEST(SnapshotTools, ValidationReadsTheCommittedBlobsNotTheirReplacements) {
    auto [s, v] = validated_after([](vede_test::GitRepo& repo, const std::string& snapshot) {
        ASSERT_NE(snapshot.find("std::net::TcpStream::connect"), std::string::npos);
        test_support::replace_object(repo.root(), repo.blob("src/net/client.rs"),
                                     test_support::write_blob(repo.root(), "pub fn connect(_: &str) {}\n"));
    });
    ASSERT_TRUE(v.is_object()) << s.run.err;
    EXPECT_EQ(v.get("payload")->get("native_return")->as_string(), "Ok") << v.to_compact();
    EXPECT_EQ(v.get("payload")->get("validation")->as_string(), "COMMITTED_SOURCE_RECONSTRUCTION_RETURNED_OK");
}

// Validation of a snapshot whose repository belongs to another user: the
// result carries the native code as ever, and the host's log gets one line
// that says whose the repository is and what to do.
TEST(SnapshotTools, AnotherUsersRepositoryIsNamedInTheLog) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the repository to another user";
    std::string root;
    auto [s, v] = validated_after([&](vede_test::GitRepo& repo, const std::string&) {
        root = repo.root().string();
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    });
    ASSERT_TRUE(v.is_object()) << s.run.err;
    EXPECT_EQ(v.get("payload")->to_compact(), R"({"native_return":"Err"})");
    EXPECT_EQ(v.get("reason")->as_string(), "INVALID_PROVENANCE");
    const std::string words = "another user's repository: the repository at " + root + " belongs to nobody, not to root";
    EXPECT_NE(s.run.err.find("vandr-agent-mcp: quenvale.vede.validate_snapshot: INVALID_PROVENANCE: bounded git "
                             "read failed: " + words),
              std::string::npos)
        << s.run.err;
    EXPECT_NE(s.run.err.find("clone it as yourself (git clone " + root + " NEW_FOLDER)"),
              std::string::npos)
        << s.run.err;
}

}  // namespace

namespace {

// Validation re-reads the snapshot's repositories: one whose source nests far
// deeper than a call stack, and a partial clone whose missing blobs would be
// fetched through a planted program. The server answers both and serves on.
TEST(SnapshotTools, ValidationOfHostileRepositoriesNeitherCrashesNorFetches) {
    vede_test::TempDir tmp;
    vede_test::GitRepo repo(tmp.path() / "deep");
    const std::size_t n = 100000;
    repo.write("src/util.rs", "pub fn helper() {}\n");
    repo.write("src/main.rs", "mod util;\nfn main() { let _x = " + std::string(n, '(') + "util::helper()" +
                                  std::string(n, ')') + "; }\n");
    repo.commit("deep");
    vede_test::write_text(tmp.path() / "m1.json", vede_test::manifest_json(repo, "app", "team"));
    ASSERT_EQ(vede_test::run_vede({"snapshot", "m1.json", "s1"}, tmp.path()).exit_code, 0);

    test_support::PartialClone pc(tmp.path(), {{"src/main.rs", "fn main() {}\n"}},
                                  test_support::PlantedTransport::UploadPack, false);
    vede_test::GitRepo clone(pc.clone());
    vede_test::write_text(tmp.path() / "m2.json", vede_test::manifest_json(clone, "app", "team"));
    pc.fetch_blobs();
    ASSERT_EQ(vede_test::run_vede({"snapshot", "m2.json", "s2"}, tmp.path()).exit_code, 0);
    pc.forget_fetched();
    const auto packs = pc.packs();

    Workspace ws(mcp_test::program_digest());
    ws.add_input("deep", "deep.json", vede_test::read_text(tmp.path() / "s1/vede-architecture-snapshot.json"),
                 "VEDE_SNAPSHOT_R1");
    ws.add_input("partial", "partial.json", vede_test::read_text(tmp.path() / "s2/vede-architecture-snapshot.json"),
                 "VEDE_SNAPSHOT_R1");
    ws.registration.approved_vede_repositories = {repo.root().string(), pc.clone().string()};
    ws.write_registration();
    const std::string d = ws.catalog_digest;
    auto s = mcp_test::serve(
        ws, kHandshake +
                call_line(2, "quenvale.vede.validate_snapshot", call_args("v-deep", d, R"({"input_id":"deep"})")) +
                call_line(3, "quenvale.vede.validate_snapshot", call_args("v-partial", d, R"({"input_id":"partial"})")) +
                R"({"jsonrpc":"2.0","id":4,"method":"ping"})" "\n");
    ASSERT_EQ(s.responses.size(), 4u) << s.run.err;
    EXPECT_EQ(s.run.exit_code, 0);
    json::Value deep = *mcp_test::envelope_of(s.responses[1]).get("product_result");
    EXPECT_EQ(deep.get("payload")->get("native_return")->as_string(), "Ok") << deep.to_compact();
    json::Value partial = *mcp_test::envelope_of(s.responses[2]).get("product_result");
    EXPECT_EQ(partial.get("payload")->get("native_return")->as_string(), "Err") << partial.to_compact();
    EXPECT_EQ(partial.get("reason")->as_string(), "INVALID_PROVENANCE");
    EXPECT_FALSE(std::filesystem::exists(pc.marker()));
    EXPECT_EQ(pc.packs(), packs);
}

}  // namespace
