// A whole session driven by the official MCP TypeScript SDK client against the
// real program: handshake, tool listing, one call of every tool family, and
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
        json::Value payload = req->command == "operator.work.list"
                                  ? mcp_test::parse(R"({"items":[{"work_id":"w","request_summary":"hidden"}]})")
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
    ws.write_registration();

    platform::process::RunRequest req;
    req.program = *node;
    req.args = {(dir / "session.mjs").string(), mcp_test::kProgram, ws.registration_path.string(), ws.pin,
                ws.catalog_digest};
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
