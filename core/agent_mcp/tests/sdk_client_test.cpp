// A whole session driven by the official MCP TypeScript SDK client against the
// real program: handshake, tool listing, one call of every tool family, the
// server's refusals with the lines its log (the host's) holds of them, and
// what the client makes of a notification the server refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "mcp_support.hpp"
#include "sdk_engine/engine.hpp"
#include "vede/tests/vede_fixture.hpp"

namespace {

TEST(SdkClient, WholeSessionAgainstTheRealProgram) {
    auto node = platform::process::find_program("node");
    if (!node) GTEST_SKIP() << "node is not installed: the MCP SDK client session cannot run";
    const std::filesystem::path dir = std::filesystem::path(VANDR_SOURCE_DIR) / "core/agent_mcp/tests/node";
    if (!std::filesystem::exists(dir / "node_modules/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "the MCP SDK is not installed: run scripts/setup.sh";

    test_support::ScriptedControlPlane cp([](const std::string& line) {
        auto req = headless::ipc::read_control_plane_request(line);
        // A work whose answer is more than a result may record.
        json::Value payload = req->command == "operator.work.list"
                                  ? mcp_test::parse(R"({"items":[{"work_id":"w","request_summary":"hidden"}]})")
                              : req->command == "operator.work.show"
                                  ? mcp_test::parse(R"({"notes":")" + std::string(600000, 'n') + R"("})")
                                  : mcp_test::parse(R"({"up":true})");
        return test_support::Reply{test_support::answer_line(line, "OK", payload)};
    });

    vede_test::TempDir tmp;
    vede_test::GitRepo repo(tmp.path() / "app");
    vede_test::write_sample_app(repo);
    repo.commit("first");
    vede_test::write_text(tmp.path() / "m.json", vede_test::manifest_json(repo, "app", "team"));
    ASSERT_EQ(
        vede_test::run_vede({"snapshot", (tmp.path() / "m.json").string(), (tmp.path() / "s").string()}, tmp.path())
            .exit_code,
        0);

    mcp_test::Workspace ws(mcp_test::program_digest());
    ws.registration.control_plane_socket = cp.socket_path().string();
    ws.add_input("snap", "snap.json", vede_test::read_text(tmp.path() / "s/vede-architecture-snapshot.json"),
                 "VEDE_SNAPSHOT_R1");
    ws.add_input("req", "req.json", R"({"integration_id":"x"})");
    const auto quality = std::filesystem::path(VANDR_SOURCE_DIR) / "core/sdk_engine/tests/fixtures/quality_request.json";
    ws.add_input("quality", "quality.json", vede_test::read_text(quality));
    ws.add_input("not_snap", "not-snap.json", R"({"snapshot":"no"})", "VEDE_SNAPSHOT_R1");
    ws.write_registration();
    const auto op_dir = [&](const char* op) { return ws.root / *agent_mcp::operation_directory_name(op); };

    platform::process::RunRequest req;
    req.program = *node;
    req.args = {(dir / "session.mjs").string(), mcp_test::kProgram, ws.registration_path.string(), ws.pin,
                ws.catalog_digest, (op_dir("sdk-recorded") / "result.json").string()};
    req.working_directory = dir;
    req.environment = platform::process::fixed_environment();
    req.timeout = std::chrono::seconds(60);
    auto run = platform::process::run(req);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->exit_code, 0) << run->err;
    json::Value out = mcp_test::parse(run->out);
    const json::Value& steps = *out.get("steps");

    EXPECT_EQ(out.get("server")->get("name")->as_string(), "quenvale-local-agent");
    EXPECT_EQ(out.get("instructions")->as_string().size(), 131u);
    EXPECT_TRUE(steps.get("ping")->get("ok"));
    EXPECT_EQ(steps.get("tools")->get("ok")->as_array().size(), 13u);

    auto envelope = [&](const char* step) {
        const json::Value* ok = steps.get(step)->get("ok");
        EXPECT_TRUE(ok) << step << ": " << steps.get(step)->to_compact();
        if (!ok) return json::Value();
        EXPECT_EQ(*ok->get("isError"), json::Value(false));
        return mcp_test::parse(ok->get("content")->as_array()[0].get("text")->as_string());
    };
    auto error = [&](const char* step) {
        const json::Value* e = steps.get(step)->get("error");
        EXPECT_TRUE(e) << step << ": " << steps.get(step)->to_compact();
        return e ? e->to_compact() : std::string();
    };

    json::Value setup = envelope("setup");
    EXPECT_EQ(setup.get("product_result")->get("payload")->get("control_plane_configured")->as_bool(), true);
    EXPECT_EQ(envelope("setup_again").get("reconciliation")->get("state")->as_string(),
              "ADAPTER_LOCAL_CACHED_RESULT_NOT_NEW_PRODUCT_EXECUTION");
    EXPECT_EQ(envelope("health").get("product_result")->get("payload")->to_compact(), R"({"up":true})");
    EXPECT_EQ(envelope("work_list").get("product_result")->get("payload")->to_compact(), R"({"items":[{"work_id":"w"}]})");
    json::Value cmp = envelope("compare");
    EXPECT_EQ(cmp.get("product_result")->get("payload")->get("native_return")->as_string(), "Ok");
    // The engine's analysis answers inline; its refusal is a result carrying the engine's code.
    json::Value analyze = envelope("analyze");
    const json::Value& analysis = *analyze.get("product_result")->get("payload")->get("analysis");
    EXPECT_EQ(analyze.get("product_result")->get("payload")->get("native_return")->as_string(), "Ok");
    auto expected = sdk_engine::analyze_bytes(vede_test::read_text(quality));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(analysis.to_compact(), json::to_value(*expected)->to_compact());
    EXPECT_EQ(analysis.get("authority_granted")->as_bool(), false);
    EXPECT_TRUE(analyze.get("product_result")->get("reason")->is_null());
    json::Value refused = envelope("analyze_refused");
    EXPECT_EQ(refused.get("product_result")->get("payload")->to_compact(), R"({"native_return":"Err"})");
    EXPECT_EQ(refused.get("product_result")->get("reason")->as_string(), "INVALID_INPUT");
    // The onboarding helper refuses a request that is no draft with an envelope, not an error.
    EXPECT_EQ(envelope("helper").get("product_result")->get("status")->as_string(), "DENIED");
    EXPECT_EQ(error("bad_limit"), R"({"code":-32602,"message":"MCP error -32602: TOOL_INTEGER_DENY"})");
    EXPECT_EQ(envelope("recorded").get("operation_ref")->as_string(), "sdk-recorded");
    // Each refusal reaches the client as its code; the server's log holds
    // its line, naming the member, input, digest or folder and the way on.
    const std::string& log = out.get("log")->as_string();
    const std::string new_ref = "send the call with a new operation_ref";
    const struct {
        const char* step;
        const char* code;
        std::string line;  // the start of its line in the log, after "vandr-agent-mcp: "
        std::string way;   // what the line also says
    } refusals[] = {
        {"bad_limit", "TOOL_INTEGER_DENY",
         "quenvale.headless.work_list: TOOL_INTEGER_DENY: the request's limit is the integer 0; it takes an integer "
         "from 1 to 100",
         ""},
        {"call_schema", "CALL_SCHEMA_DENY",
         "quenvale.setup.status: CALL_SCHEMA_DENY: the call's arguments are not a vandr.agent-mcp.call.v1 call: "
         "invalid type: integer `7`, expected a string, in `workspace_id`",
         ""},
        {"call_binding", "CALL_BINDING_DENY",
         "quenvale.setup.status: CALL_BINDING_DENY: the call's expected_release_catalog_digest " +
             std::string(64, '0') + " is not the digest of the catalog this server runs under (" + ws.catalog_digest,
         "): send that one"},
        {"request_fields", "TOOL_REQUEST_FIELDS_DENY",
         "quenvale.headless.work_show: TOOL_REQUEST_FIELDS_DENY: the request holds \"work_id\", which "
         "quenvale.headless.work_show does not take, and it lacks work_reference",
         ""},
        {"snapshot_schema", "SNAPSHOT_INPUT_SCHEMA_DENY",
         "quenvale.vede.validate_snapshot: SNAPSHOT_INPUT_SCHEMA_DENY: the input the request's input_id names, "
         "\"not_snap\" (" + (ws.root / "not-snap.json").string() + ") is not an architecture snapshot: ",
         "declare one vandr-vede snapshot wrote"},
        {"output_size", "OUTPUT_FRAME_SIZE_DENY",
         "quenvale.headless.work_show: OUTPUT_FRAME_SIZE_DENY: quenvale.headless.work_show answered ",
         "nothing was recorded in the folder " + op_dir("sdk-large").string() + " of this operation and the tool is "
             "not run under this reference again: " + new_ref},
        {"recorded_changed", "RECORDED_RESULT_SHAPE_DENY",
         "quenvale.setup.status: RECORDED_RESULT_SHAPE_DENY: the folder " + op_dir("sdk-recorded").string() +
             " of this operation holds a result.json that is no result a server recorded (has no reconciliation "
             "object): it was changed since",
         new_ref},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.step);
        EXPECT_EQ(error(r.step), std::string(R"({"code":-32602,"message":"MCP error -32602: )") + r.code + R"("})");
        const std::size_t at = log.find("vandr-agent-mcp: " + r.line);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(r.way), std::string::npos) << line;
    }
    EXPECT_TRUE(steps.get("ping_after")->get("ok"));
    // The server answers a refused notification with `id` null, as the
    // protocol has it for an error it cannot tie to a request; the SDK client
    // takes no such message: it reports a schema failure on `id` through its
    // onerror, drops the message with the server's code, and goes on.
    const json::Value* reported = steps.get("refused_notification")->get("ok");
    ASSERT_TRUE(reported) << steps.get("refused_notification")->to_compact();
    ASSERT_EQ(reported->as_array().size(), 1u) << reported->to_compact();
    const json::Value& report = reported->as_array()[0];
    EXPECT_EQ(report.get("name")->as_string(), "ZodError");
    const std::string& issues = report.get("message")->as_string();
    EXPECT_NE(issues.find("\"path\": [\n            \"id\"\n          ]"), std::string::npos) << issues;
    EXPECT_NE(issues.find("Invalid input: expected string, received null"), std::string::npos) << issues;
    EXPECT_EQ(issues.find("CANCEL_NOTIFICATION_DENY"), std::string::npos) << issues;
    EXPECT_TRUE(steps.get("ping_after_refusal")->get("ok"));
}

}  // namespace
