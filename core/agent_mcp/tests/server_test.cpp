/*
 * Exercises the server inside the test process, without a child program: registrations and
 * catalogs are written to a temporary workspace, loaded under a pinned digest, and JSON-RPC lines
 * are handed straight to the handler. A shared fixture owns both the files on disk and the loaded
 * server, so a test edits the registration first, then loads, then sends the handshake, then calls
 * tools. Refusals come back as code strings, which the tests compare exactly. Tool tests also read
 * the journal folder the server keeps in the workspace root, or stand up a scripted control plane
 * on a socket and inspect what it was sent.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_mcp/server.hpp"
#include "agent_mcp/tools.hpp"
#include "headless/util/util.hpp"
#include "integration_helper/tests/onboarding_draft.hpp"
#include "mcp_support.hpp"
#include "vede/r1/records.hpp"

namespace {

using agent_mcp::server::Server;
using mcp_test::Workspace;
using mcp_test::code;

// The server runs inside this test binary, so the catalog has to carry this binary's own digest;
// one made for another executable is refused at load. The result is dereferenced unchecked, so
// hashing has to succeed.
std::string self_digest() { return *agent_mcp::server::executable_digest(); }

// The workspace exists from construction while the server starts empty, which leaves room to
// change the registration or add inputs before load(). Members are destroyed in reverse order, so
// the server goes before the workspace whose files it uses.
struct Loaded {
    Workspace ws{self_digest()};
    std::optional<Server> server;

    // Writes the registration anew, then loads it under the pin that belongs to it. A second call
    // replaces the server, and with it the session state, but leaves the workspace root and its
    // journal as they were. A failed ASSERT returns from this helper only, not from the calling
    // test.
    void load() {
        ws.write_registration();
        auto s = Server::load(ws.registration_path, ws.pin);
        ASSERT_TRUE(s) << s.error();
        server.emplace(std::move(*s));
    }
    // The handled frame's result, its error code, or "NONE" for an accepted notification.
    json::Value result(std::string_view frame) {
        // Two layers come back: the outer one fails with a refusal code, the inner one is empty
        // when a notification was accepted and there is nothing to send.
        auto r = server->handle(frame);
        EXPECT_TRUE(r) << frame << " -> " << (r ? "" : r.error());
        if (!r || !*r) return json::Value();
        const json::Value* res = (*r)->get("result");
        return res ? *res : json::Value();
    }
    // Folds the three possible ends of a frame into one string: the refusal code, "RESPONSE" or
    // "NONE". A table row can then compare against a single value, but the content of a response
    // is lost; use result() for that.
    std::string outcome(std::string_view frame) {
        auto r = server->handle(frame);
        if (!r) return r.error();
        return *r ? "RESPONSE" : "NONE";
    }
    // Feeds the handshake line by line, after which tools/call is accepted. The server is
    // dereferenced, so load() has to come first, and again after each reload, since a new server
    // starts uninitialized.
    void ready() {
        for (auto line : mcp_test::lines_of(mcp_test::kHandshake)) ASSERT_NE(outcome(line).size(), 0u);
    }
    // The result envelope of a tools/call, or its deny code as a string value.
    json::Value call(const std::string& tool, const std::string& op, const std::string& request,
                     const std::string& extra = "") {
        std::string args = mcp_test::call_args(op, ws.catalog_digest, request);
        // Drops the closing brace and splices the extra text in before a new one: {"a":1} with
        // "b":2 becomes {"a":1,"b":2}. The extra is therefore bare member text, with no braces and
        // no leading comma.
        if (!extra.empty()) args = args.substr(0, args.size() - 1) + "," + extra + "}";
        auto r = server->handle(mcp_test::call_line(9, tool, args));
        // A refusal becomes a JSON string and a success an object, so callers tell them apart with
        // is_object() or compare directly with json::Value("CODE").
        if (!r) return json::Value(r.error());
        const json::Value& res = *(*r)->get("result");
        EXPECT_EQ(*res.get("isError"), json::Value(false));
        EXPECT_EQ(res.get("content")->as_array().size(), 1u);
        // The envelope travels as JSON text inside the single content item, so it has to be parsed
        // a second time.
        return mcp_test::parse(res.get("content")->as_array()[0].get("text")->as_string());
    }
};

TEST(ServerLoad, PinAndRegistrationRules) {
    Loaded l;
    l.ws.write_registration();
    // Varies the pin only; the registration on disk stays the same valid one, so a refusal here
    // can only come from the pin.
    auto load = [&](std::string pin) { return code(Server::load(l.ws.registration_path, pin)); };
    std::string upper = l.ws.pin;
    // Upper-casing keeps the same hash value but not the same text: the pin is accepted in
    // lower-case hexadecimal only. Dropping the first character below leaves 63 of 64, and the
    // digest of "other" is well formed but belongs to different bytes.
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(load(upper), "REGISTRATION_PIN_DENY");
    EXPECT_EQ(load(l.ws.pin.substr(1)), "REGISTRATION_PIN_DENY");
    EXPECT_EQ(load(agent_mcp::workspace::digest("other")), "REGISTRATION_PIN_DENY");
    EXPECT_EQ(code(Server::load(l.ws.dir.path() / "missing.json", l.ws.pin)), "PRIVATE_FILE_MISSING");
    // The control for the refusals above: the untouched pin loads the same file.
    EXPECT_EQ(load(l.ws.pin), "OK");

    // The edit is made before the registration is written, so the pin matches the edited bytes and
    // the code comes from the content, not from the pin check.
    struct Case {
        std::function<void(agent_mcp::server::Registration&)> edit;
        const char* code;
    };
    // The numbers sit just outside what is accepted: an id of 129 characters, an input size of 0,
    // and 1048577, one more than 1048576 (2 to the 20th). An input id with a slash fails as a
    // reference, while one that is merely too long fails as an input. The format name is
    // case-sensitive.
    const Case cases[] = {
        {[](auto& r) { r.schema_version = "vandr.agent-mcp.setup-request.v1"; }, "REGISTRATION_IDENTITY_DENY"},
        {[](auto& r) { r.workspace_id = ""; }, "REGISTRATION_IDENTITY_DENY"},
        {[](auto& r) { r.workspace_id = std::string(129, 'w'); }, "REGISTRATION_IDENTITY_DENY"},
        {[](auto& r) { r.catalog_path = "catalog.json"; }, "REGISTRATION_IDENTITY_DENY"},
        {[](auto& r) { r.inputs["a/b"] = {"x.json", std::string(64, 'a'), 10, "HELPER_REQUEST_V2"}; },
         "OPERATION_REFERENCE_DENY"},
        {[](auto& r) { r.inputs[std::string(129, 'i')] = {"x.json", std::string(64, 'a'), 10, "HELPER_REQUEST_V2"}; },
         "REGISTERED_INPUT_DENY"},
        {[](auto& r) { r.inputs["i"] = {"x.json", std::string(64, 'a'), 0, "HELPER_REQUEST_V2"}; },
         "REGISTERED_INPUT_DENY"},
        {[](auto& r) { r.inputs["i"] = {"x.json", std::string(64, 'a'), 1048577, "HELPER_REQUEST_V2"}; },
         "REGISTERED_INPUT_DENY"},
        {[](auto& r) { r.inputs["i"] = {"x.json", std::string(64, 'a'), 10, "helper_request_v2"}; },
         "REGISTERED_INPUT_DENY"},
        // A declared input whose file does not exist yet does not stop loading.
        {[](auto& r) { r.inputs["i"] = {"later.json", std::string(64, 'a'), 10, "VEDE_SNAPSHOT_R1"}; }, "OK"},
    };
    for (const auto& c : cases) {
        // A fresh workspace for each row keeps one row's edit out of the next.
        Loaded m;
        c.edit(m.ws.registration);
        m.ws.write_registration();
        EXPECT_EQ(code(Server::load(m.ws.registration_path, m.ws.pin)), c.code);
    }

    // An extra member, and the array form.
    Loaded x;
    auto v = *json::to_value(x.ws.registration);
    v.as_object().insert_or_assign("zz", json::Value(1));
    mcp_test::write_file(x.ws.registration_path, v.to_compact());
    // The pin is taken over the exact text just written, so the pin check passes and the extra
    // member is what gets refused.
    EXPECT_EQ(code(Server::load(x.ws.registration_path, agent_mcp::workspace::digest(v.to_compact()))),
              "REGISTRATION_SCHEMA_DENY");
    v.as_object().erase("zz");
    json::Array arr;
    // In the array form position stands for the name, so this order has to match the order in
    // which the loader reads the eight fields.
    for (const char* k : {"schema_version", "catalog_path", "expected_release_catalog_digest", "workspace_id",
                          "workspace_root", "inputs", "control_plane_socket", "approved_vede_repositories"})
        arr.push_back(*v.get(k));
    std::string text = json::Value(arr).to_compact();
    std::filesystem::remove(x.ws.registration_path);
    mcp_test::write_file(x.ws.registration_path, text);
    EXPECT_EQ(code(Server::load(x.ws.registration_path, agent_mcp::workspace::digest(text))), "OK");
    // Drops the last of the eight elements, approved_vede_repositories. Seven elements are a
    // schema refusal; the missing one is not filled in with a default.
    arr.pop_back();
    text = json::Value(arr).to_compact();
    std::filesystem::remove(x.ws.registration_path);
    mcp_test::write_file(x.ws.registration_path, text);
    EXPECT_EQ(code(Server::load(x.ws.registration_path, agent_mcp::workspace::digest(text))),
              "REGISTRATION_SCHEMA_DENY");
}

TEST(ServerLoad, CatalogFileRules) {
    Loaded l;
    auto real = l.ws.dir.path() / "real.json";
    std::filesystem::rename(l.ws.catalog_path, real);
    // The link leads to the very same bytes, so the digest would still match; the refusal is about
    // what stands at the path, not about its content.
    std::filesystem::create_symlink(real, l.ws.catalog_path);
    l.ws.write_registration();
    EXPECT_EQ(code(Server::load(l.ws.registration_path, l.ws.pin)), "CATALOG_TYPE_DENY");
    std::filesystem::remove(l.ws.catalog_path);
    std::filesystem::rename(real, l.ws.catalog_path);
    // The catalog is a regular file again, but now has a second name, so its link count is 2. That
    // alone is enough to refuse it, under another code than the symbolic link.
    ASSERT_EQ(::link(l.ws.catalog_path.c_str(), real.c_str()), 0);
    EXPECT_EQ(code(Server::load(l.ws.registration_path, l.ws.pin)), "CATALOG_FILE_IDENTITY_DENY");
}

// The frames are order-dependent: each group probes one stage of a single session (before
// initialize, between initialize and the initialized notification, and after both). Moving a line
// across a stage changes the code it should get.
TEST(ServerMethods, StateMachine) {
    Loaded l;
    l.load();
    const std::string init =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c"}}})";
    // Ping is answered at every stage, even before initialize, with an empty object.
    EXPECT_EQ(l.result(R"({"jsonrpc":"2.0","id":0,"method":"ping"})"), json::Value(json::Object{}));
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","id":0,"method":"ping","params":{"a":1}})"), "PING_PARAMS_DENY");
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "INITIALIZED_NOTIFICATION_DENY");
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"), "TOOLS_LIST_STATE_OR_PARAMS_DENY");
    // Cancelling is accepted before initialize and for an id that was never sent; as a
    // notification it gets no answer.
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})"), "NONE");
    // Here all three members are present and one has the wrong type, which is the
    // version-or-client code. A missing or an additional member, as in the next two frames, is
    // refused as malformed params instead.
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":null,"clientInfo":{}}})"),
              "INITIALIZE_VERSION_OR_CLIENT_DENY");
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})"),
              "INITIALIZE_PARAMS_DENY");
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{},"x":1}})"),
              "INITIALIZE_PARAMS_DENY");

    // The refused attempts above must not have moved the session on, or this one would be told it
    // is already initialized.
    json::Value r = l.result(init);
    EXPECT_EQ(r.get("protocolVersion")->as_string(), "2025-06-18");
    // Pins the length of the instructions text, so editing that text in the server means changing
    // this number as well.
    EXPECT_EQ(r.get("instructions")->as_string().size(), 131u);
    EXPECT_EQ(r.get("serverInfo")->get("name")->as_string(), "quenvale-local-agent");
    EXPECT_EQ(r.get("capabilities")->to_compact(), R"({"tools":{"listChanged":false}})");
    EXPECT_EQ(l.outcome(init), "ALREADY_INITIALIZED");
    // Initialize alone does not open the tools: listing and calling stay refused until the
    // notification arrives, each with its own code.
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"), "TOOLS_LIST_STATE_OR_PARAMS_DENY");
    EXPECT_EQ(l.outcome(mcp_test::call_line(3, "quenvale.setup.status", "{}")), "MCP_NOT_INITIALIZED");
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "NONE");
    // Repeating the notification is accepted and changes nothing, unlike repeating initialize.
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "NONE");
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})"),
              "TOOLS_LIST_STATE_OR_PARAMS_DENY");
    // The count of tools offered; adding or removing one changes it.
    EXPECT_EQ(l.result(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})").get("tools")->as_array().size(), 13u);
    // The stray member is refused before the tool name is looked up; otherwise the unknown name
    // "x" would decide the code.
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"x","arguments":{},"z":1}})"),
              "TOOL_CALL_PARAMS_DENY");
    for (const char* bad : {R"({"requestId":1.5})", R"({"requestId":true})"})
        EXPECT_EQ(l.outcome(std::string(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":)") + bad + "}"),
                  "CANCEL_NOTIFICATION_DENY");
    // The raw string stops inside the open reason value; 257 characters and the closing quote and
    // braces follow. A reason of that length is refused.
    EXPECT_EQ(l.outcome(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":")" +
                        std::string(257, 'r') + "\"}}"),
              "CANCEL_NOTIFICATION_DENY");
}

TEST(ServerMethods, UnknownProtocolVersionIsOfferedTheNewest) {
    Loaded l;
    l.load();
    json::Value r = l.result(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{},"clientInfo":{}}})");
    EXPECT_EQ(r.get("protocolVersion")->as_string(), "2025-06-18");
}

TEST(ServerMethods, PinnedFilesAreRecheckedForEveryMessage) {
    Loaded l;
    l.load();
    const char* ping = R"({"jsonrpc":"2.0","id":0,"method":"ping"})";
    std::string reg = mcp_test::read_file(l.ws.registration_path);
    std::filesystem::remove(l.ws.registration_path);
    // One trailing space leaves the JSON meaning the same but changes the digest, which is enough
    // to count as drift.
    mcp_test::write_file(l.ws.registration_path, reg + " ");
    EXPECT_EQ(l.outcome(ping), "REGISTRATION_DRIFT_DENY");
    std::filesystem::remove(l.ws.registration_path);
    mcp_test::write_file(l.ws.registration_path, reg);
    // Putting the original bytes back restores service on the same server object: a refusal is not
    // remembered, since the files are checked again with each message.
    EXPECT_EQ(l.outcome(ping), "RESPONSE");

    auto real = l.ws.dir.path() / "real.json";
    std::filesystem::rename(l.ws.catalog_path, real);
    std::filesystem::create_symlink(real, l.ws.catalog_path);
    EXPECT_EQ(l.outcome(ping), "CATALOG_TYPE_DENY");
    std::filesystem::remove(l.ws.catalog_path);
    std::filesystem::rename(real, l.ws.catalog_path);
    EXPECT_EQ(l.outcome(ping), "RESPONSE");

    ::chmod(l.ws.root.c_str(), 0755);
    // Mode 0755 lets group and others into the workspace root, and even a ping is refused while
    // that lasts.
    EXPECT_EQ(l.outcome(ping), "WORKSPACE_PRIVATE_DIRECTORY_DENY");
    ::chmod(l.ws.root.c_str(), 0700);
    EXPECT_EQ(l.outcome(ping), "RESPONSE");
}

// The comparison reads "before" whole before it looks for "after": a broken
// first snapshot is named as such even when the second is missing.
TEST(ToolDispatch, CompareReadsBeforeThenAfter) {
    const std::string snapshot = *json::to_compact(vede::r1::ArchitectureSnapshot{});
    // Establishes that the default snapshot is readable, so that in the table only the "{}" and
    // "not json" inputs can cause a schema refusal.
    ASSERT_TRUE(vede::r1::read_snapshot(snapshot));
    struct Case {
        std::map<std::string, std::string> inputs;
        std::string code;
    } cases[] = {
        {{}, "DECLARED_INPUT_MISSING"},
        {{{"after_input_id", snapshot}}, "DECLARED_INPUT_MISSING"},
        {{{"before_input_id", "{}"}}, "SNAPSHOT_INPUT_SCHEMA_DENY"},
        {{{"before_input_id", "not json"}}, "SNAPSHOT_INPUT_SCHEMA_DENY"},
        {{{"before_input_id", snapshot}}, "DECLARED_INPUT_MISSING"},
        {{{"before_input_id", "{}"}, {"after_input_id", snapshot}}, "SNAPSHOT_INPUT_SCHEMA_DENY"},
        {{{"before_input_id", snapshot}, {"after_input_id", "{}"}}, "SNAPSHOT_INPUT_SCHEMA_DENY"},
    };
    const agent_mcp::server::CallArguments call{"vandr.agent-mcp.call.v1", "op", "", json::Value(), {}, {}};
    for (const auto& c : cases) {
        // Calls the tool directly, past the server's binding and input checks, with inputs already
        // resolved to text. That is how a missing or broken input can reach the tool at all.
        auto r = agent_mcp::tools::execute("quenvale.vede.compare", call, c.inputs, agent_mcp::server::Registration{});
        ASSERT_FALSE(r) << c.code;
        EXPECT_EQ(code(r), c.code) << c.inputs.size();
    }
    // Comparing a snapshot with itself succeeds under a default registration, so the comparison
    // does not depend on approved repositories.
    auto compared = agent_mcp::tools::execute("quenvale.vede.compare", call,
                                              {{"before_input_id", snapshot}, {"after_input_id", snapshot}},
                                              agent_mcp::server::Registration{});
    ASSERT_TRUE(compared) << compared.error();
}

TEST(CallBinding, ValidationCodes) {
    Loaded l;
    // Declared as a helper request on purpose: the row that passes it to the compare tool then
    // fails on the format rather than on an unknown id.
    l.ws.add_input("snap", "in/snap.json", "{}", "HELPER_REQUEST_V2");
    l.load();
    l.ready();
    const std::string& d = l.ws.catalog_digest;
    auto raw = [&](const std::string& tool, const std::string& args) {
        return l.outcome(mcp_test::call_line(5, tool, args));
    };
    std::string upper = d;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    struct Case {
        std::string tool, args;
        const char* code;
    };
    const std::string wl = "quenvale.headless.work_list", ws = "quenvale.headless.work_show";
    // Inserting at position 1 puts a member right after the opening brace. Several rows are wrong
    // in more than one way, which fixes the order of checks: an unregistered tool with a null
    // request is reported as the tool, not the request. The work_list limit runs from 1 to 100 and
    // has to be written as an integer, so 5.0 is refused too.
    const Case cases[] = {
        {wl, R"({"schema_version":"vandr.agent-mcp.call.v1"})", "CALL_SCHEMA_DENY"},
        {wl, mcp_test::call_args("o", d, "{}").insert(1, R"("x":null,)"), "CALL_SCHEMA_DENY"},
        {wl, mcp_test::call_args("o", upper, R"({"limit":1})"), "CALL_IDENTITY_DENY"},
        {wl, mcp_test::call_args("o", d, R"({"limit":1})").insert(1, R"("workspace_id":"",)"), "CALL_IDENTITY_DENY"},
        {wl, mcp_test::call_args("o", d, R"({"limit":1})").insert(1, R"("workspace_id":7,)"), "CALL_SCHEMA_DENY"},
        {wl, mcp_test::call_args("o p", d, R"({"limit":1})"), "OPERATION_REFERENCE_DENY"},
        {"quenvale.nothing", mcp_test::call_args("o", d, "null"), "TOOL_NOT_REGISTERED"},
        {wl, mcp_test::call_args("o", d, "null"), "TOOL_REQUEST_DENY"},
        {wl, mcp_test::call_args("o", d, "{}"), "TOOL_REQUEST_FIELDS_DENY"},
        {wl, mcp_test::call_args("o", d, R"({"limit":1,"x":1})"), "TOOL_REQUEST_FIELDS_DENY"},
        {wl, mcp_test::call_args("o", d, R"({"limit":0})"), "TOOL_INTEGER_DENY"},
        {wl, mcp_test::call_args("o", d, R"({"limit":101})"), "TOOL_INTEGER_DENY"},
        {wl, mcp_test::call_args("o", d, R"({"limit":-1})"), "TOOL_INTEGER_DENY"},
        {wl, mcp_test::call_args("o", d, R"({"limit":5.0})"), "TOOL_INTEGER_DENY"},
        {ws, mcp_test::call_args("o", d, R"({"work_reference":""})"), "TOOL_STRING_DENY"},
        {ws, mcp_test::call_args("o", d, R"({"work_reference":7})"), "TOOL_STRING_DENY"},
        {ws, mcp_test::call_args("o", d, R"({"work_reference":"a b"})"), "OPERATION_REFERENCE_DENY"},
        {wl, mcp_test::call_args("o", std::string(64, '0'), R"({"limit":1})"), "CALL_BINDING_DENY"},
        {wl, mcp_test::call_args("o", d, R"({"limit":1})").insert(1, R"("workspace_id":"other",)"), "CALL_BINDING_DENY"},
        {"quenvale.vede.compare", mcp_test::call_args("o", d, R"({"after_input_id":"snap","before_input_id":"snap"})"),
         "INPUT_FORMAT_DENY"},
        {"quenvale.sdk.analyze", mcp_test::call_args("o", d, R"({"input_id":"nope"})"), "INPUT_NOT_REGISTERED"},
    };
    for (const auto& c : cases) EXPECT_EQ(raw(c.tool, c.args), c.code) << c.args;
    // Nothing was reserved by any of them.
    std::size_t entries = 0;
    // Adds 1 for each entry other than "in", the folder that holds the declared input. A refusal
    // at this stage must leave no operation folder, or the reference "o" would be used up by a
    // call that never ran.
    for (auto& e : std::filesystem::directory_iterator(l.ws.root)) entries += e.path().filename() != "in";
    EXPECT_EQ(entries, 0u);

    // Positional call arguments: four, five or six elements.
    EXPECT_EQ(raw(wl, R"(["vandr.agent-mcp.call.v1","o","0",{"limit":1}])"), "CALL_IDENTITY_DENY");
    // Three elements are too few and seven, below, too many; both fail on shape before any value
    // is looked at.
    EXPECT_EQ(raw(wl, R"(["vandr.agent-mcp.call.v1","o",")" + d + R"("])"), "CALL_SCHEMA_DENY");
    EXPECT_EQ(raw(wl, R"(["vandr.agent-mcp.call.v1","o",")" + d + R"(",{"limit":1},null,null,null])"),
              "CALL_SCHEMA_DENY");
}

TEST(CallBinding, OnceAndOnlyOncePerOperationReference) {
    Loaded l;
    l.load();
    l.ready();
    json::Value first = l.call("quenvale.setup.status", "op-1", "{}");
    ASSERT_TRUE(first.is_object()) << first.to_compact();
    EXPECT_EQ(first.get("schema_version")->as_string(), "vandr.agent-mcp.result.v1");
    EXPECT_EQ(first.get("reconciliation")->get("state")->as_string(), "NATIVE_RETURN_RECORDED_IN_ADAPTER_JOURNAL");
    EXPECT_EQ(first.get("transport_status")->get("catalog_digest")->as_string(), l.ws.catalog_digest);
    const json::Value& payload = *first.get("product_result")->get("payload");
    EXPECT_EQ(payload.to_compact(),
              R"({"control_plane_configured":false,"execution_authority":"NONE","native_return":"REGISTRATION_AND_RELEASE_CATALOG_VERIFIED","product_binding_verified":false,"runtime_skill_loading_verified":false,"workspace_id":"ws-1"})");

    // The identical call again is answered from the journal, and the state says so; the caller can
    // tell a replay from a run by this field alone.
    json::Value second = l.call("quenvale.setup.status", "op-1", "{}");
    EXPECT_EQ(second.get("reconciliation")->get("state")->as_string(),
              "ADAPTER_LOCAL_CACHED_RESULT_NOT_NEW_PRODUCT_EXECUTION");
    auto dir = l.ws.root / *agent_mcp::operation_directory_name("op-1");
    // The journal holds the first envelope byte for byte. The folder name is derived from the
    // operation reference, so use the helper to find it.
    EXPECT_EQ(mcp_test::read_file(dir / "result.json"), first.to_compact());

    // The optional member is part of the call's identity, so adding it under a used reference is a
    // conflict and not a replay.
    EXPECT_EQ(l.call("quenvale.setup.status", "op-1", "{}", R"("original_product_reference":"p")"),
              json::Value("OPERATION_IDENTITY_CONFLICT"));

    // A tool that fails after the claim leaves the reference claimed for ever.
    EXPECT_EQ(l.call("quenvale.headless.health", "op-2", "{}"), json::Value("CONTROL_PLANE_NOT_CONFIGURED"));
    // The first failure was the tool's own and left a claim without a result. The repeat therefore
    // gets the reconciliation code instead of the original reason, while a new reference, op-3,
    // reaches the tool again.
    EXPECT_EQ(l.call("quenvale.headless.health", "op-2", "{}"), json::Value("RECONCILIATION_REQUIRED_NO_REINVOKE"));
    EXPECT_EQ(l.call("quenvale.headless.health", "op-3", "{}"), json::Value("CONTROL_PLANE_NOT_CONFIGURED"));
}

TEST(CallBinding, ChangedInputIsAnotherIdentity) {
    Loaded l;
    l.ws.add_input("req", "req.json", R"({"a":1})");
    l.load();
    l.ready();
    // The helper's refusal of this request is still a completed tool run: DENIED stands inside a
    // normal envelope, and the reference now has a recorded result.
    EXPECT_EQ(*l.call("quenvale.integration_helper.discover", "op-h", R"({"input_id":"req"})")
                   .get("product_result")
                   ->get("status"),
              json::Value("DENIED"));
    // New bytes under a new registration: same reference, other identity.
    l.ws.add_input("req", "req2.json", R"({"a":2})");
    // The new server finds the earlier reservation because the journal lives in the workspace
    // root, which the reload leaves alone.
    l.load();
    l.ready();
    EXPECT_EQ(l.call("quenvale.integration_helper.discover", "op-h", R"({"input_id":"req"})"),
              json::Value("OPERATION_IDENTITY_CONFLICT"));
}

TEST(Dispatcher, ControlPlaneQueries) {
    std::vector<std::string> seen;
    // Runs for each request line the control plane receives and picks the answer by command;
    // anything not listed, such as the health query, gets the healthy payload.
    test_support::ScriptedControlPlane cp([&](const std::string& line) {
        auto req = headless::ipc::read_control_plane_request(line);
        json::Value payload;
        std::optional<headless::ipc::ProtocolError> err;
        std::string status = "OK";
        if (req->command == "operator.work.list") {
            payload = mcp_test::parse(
                R"({"items":[{"a":1,"request_summary":"s"},{"request_summary":"s"},{"b":2,"request_summary":"s"},"plain"],"request_summary":"top"})");
        } else if (req->command == "operator.work.show") {
            payload = mcp_test::parse(R"({"work_id":"w-1","receipt_ref":{"r":1},"request_summary":"s","k":true})");
        } else if (req->command == "operator.status") {
            status = "ERROR";
            err = headless::ipc::ProtocolError{"VANDR_OPERATOR_STATUS_UNAVAILABLE", "down", true};
        } else {
            payload = mcp_test::parse(R"({"healthy":true})");
        }
        return test_support::Reply{test_support::answer_line(line, status, payload, err)};
    });
    Loaded l;
    // Has to be set before load(), which writes the registration and reads it back.
    l.ws.registration.control_plane_socket = cp.socket_path().string();
    l.load();
    l.ready();
    auto product = [&](const std::string& tool, const std::string& op, const std::string& req) {
        json::Value e = l.call(tool, op, req);
        EXPECT_TRUE(e.is_object()) << e.to_compact();
        return e.is_object() ? *e.get("product_result") : json::Value();
    };
    EXPECT_EQ(product("quenvale.headless.health", "h1", "{}").to_compact(),
              R"({"candidate_reference":null,"payload":{"healthy":true},"reason":null,"receipt_reference":null,"status":"OK","work_reference":null})");
    json::Value st = product("quenvale.headless.status", "s1", "{}");
    // An error the control plane itself reports is a product result with status ERROR and its code
    // as the reason. The call is not denied.
    EXPECT_EQ(*st.get("status"), json::Value("ERROR"));
    EXPECT_EQ(*st.get("reason"), json::Value("VANDR_OPERATOR_STATUS_UNAVAILABLE"));
    // request_summary is removed at the top level and from each item: {"request_summary":"s"}
    // becomes {} and stays in the list, and an item that is not an object passes through
    // unchanged.
    EXPECT_EQ(product("quenvale.headless.work_list", "l1", R"({"limit":5})").get("payload")->to_compact(),
              R"({"items":[{"a":1},{},{"b":2},"plain"]})");
    json::Value show = product("quenvale.headless.work_show", "w1", R"({"work_reference":"w-1"})");
    EXPECT_EQ(*show.get("work_reference"), json::Value("w-1"));
    // The receipt is copied up into the envelope and also stays in the payload.
    EXPECT_EQ(show.get("receipt_reference")->to_compact(), R"({"r":1})");
    EXPECT_EQ(show.get("payload")->to_compact(), R"({"k":true,"receipt_ref":{"r":1},"work_id":"w-1"})");

    // Requests are kept in arrival order: health, status, list, show. Index 3 is therefore the
    // work_show call and index 2 the work_list call.
    auto lines = cp.requests(4);
    ASSERT_EQ(lines.size(), 4u);
    auto shown = headless::ipc::read_control_plane_request(lines[3]);
    // The operation reference doubles as the control plane's request id, so both sides can be
    // matched up.
    EXPECT_EQ(shown->request_id, "w1");
    // The tool's work_reference argument is sent under the name work_id, with nothing else beside
    // it.
    EXPECT_EQ(shown->payload.to_compact(), R"({"work_id":"w-1"})");
    EXPECT_EQ(headless::ipc::read_control_plane_request(lines[2])->payload.to_compact(), R"({"limit":5})");
}

// The onboarding tools answer with the helper's envelope, a refusal included.
TEST(Dispatcher, OnboardingToolsCarryTheHelpersEnvelope) {
    const std::string good = ih_test::good_onboarding_request_text();
    Loaded l;
    l.ws.add_input("good", "good.json", good);
    l.ws.add_input("bad", "bad.json", R"({"integration_id":"x"})");
    l.load();
    l.ready();
    struct Case {
        const char* tool;
        const char* input;
        const char* status;
        const char* stage;  // null: none
        bool candidate;
    } cases[] = {
        {"discover", "good", "PASSED", "DISCOVERED", false},
        {"validate", "good", "PASSED", "VALIDATED", false},
        {"prepare", "good", "PASSED", "REGISTRATION_CANDIDATE", true},
        {"status", "good", "PASSED", "REGISTRATION_CANDIDATE", true},
        {"normalize", "bad", "DENIED", nullptr, false},
    };
    // Gives each row its own reference, op-ih-0 to op-ih-4. Sharing one would turn the second row
    // into an identity conflict, since the tool differs.
    int n = 0;
    for (const auto& c : cases) {
        const json::Value r = l.call(std::string("quenvale.integration_helper.") + c.tool, "op-ih-" + std::to_string(n++),
                                     std::string(R"({"input_id":")") + c.input + R"("})");
        ASSERT_TRUE(r.is_object()) << c.tool << ": " << r.to_compact();
        const json::Value& result = *r.get("product_result");
        EXPECT_EQ(*result.get("status"), json::Value(c.status)) << c.tool;
        const json::Value& payload = *result.get("payload");
        // A refusal carries the same 11 members as a success; what does not apply is null rather
        // than left out.
        EXPECT_EQ(payload.as_object().size(), 11u) << c.tool;
        EXPECT_EQ(*payload.get("schema_version"), json::Value("vandr.integration-onboarding.r2.v1"));
        EXPECT_EQ(*payload.get("lifecycle_stage"), c.stage ? json::Value(c.stage) : json::Value()) << c.tool;
        // The reference mirrors the digest in the payload in all rows, including those where no
        // candidate exists and both are null.
        EXPECT_EQ(*result.get("candidate_reference"), *payload.get("candidate_digest_sha256")) << c.tool;
        EXPECT_EQ(result.get("candidate_reference")->is_string(), c.candidate) << c.tool;
        EXPECT_TRUE(result.get("work_reference")->is_null());
        // Wrapping one side in std::string compares the text; two const char pointers would
        // compare addresses.
        if (c.status == std::string("PASSED")) {
            EXPECT_EQ(*result.get("reason"), json::Value("NONE")) << c.tool;
        }
    }
}

TEST(Dispatcher, UnreachableControlPlaneIsNotObserved) {
    Loaded l;
    // No socket is ever created at this path. When nothing answers there is no product result to
    // wrap, so the call ends as a denial, unlike an ERROR the control plane reports itself.
    l.ws.registration.control_plane_socket = (l.ws.dir.path() / "no.sock").string();
    l.load();
    l.ready();
    EXPECT_EQ(l.call("quenvale.headless.health", "h", "{}"), json::Value("CONTROL_PLANE_READ_NOT_OBSERVED"));
}

}  // namespace
