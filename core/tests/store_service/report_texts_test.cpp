// The real service and the texts a work's final report prints on lines of
// their own: one its PDF cannot print is refused before anything is
// recorded, and a store that already holds a work whose report could not be
// made opens, lists, shows and runs new works.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "headless/ipc/client.hpp"
#include "headless/ipc/protocol.hpp"
#include "headless/service/invocation/requests.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "platform/contract/private_files.hpp"
#include "service_process.hpp"
#include "source_review_steps.hpp"

namespace store_service {
namespace {

using headless::ipc::ControlPlaneClient;
using headless::ipc::ControlPlaneResponse;
using store_test::slurp;
using store_test::TempDir;
using test_support::text_at;

const std::string kNul("Record a\0b", 10);

ControlPlaneClient client_of(const ServiceProcess& s) { return ControlPlaneClient(s.socket(), 30s); }

ControlPlaneResponse sent(const ControlPlaneClient& client, std::string command, json::Value payload) {
    auto r = client.send({std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), "req-report-texts",
                          std::move(command), std::move(payload)});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : ControlPlaneResponse{};
}

// What `work run` sends to prepare, under a session opened as it opens one.
ControlPlaneResponse prepare_run(const ControlPlaneClient& client, const std::string& intent,
                                 const std::string& key = "report-texts") {
    auto invocation = client.local_context("SCRIPT", "CREATE_AUDIT_ARTIFACT", key);
    EXPECT_TRUE(invocation.has_value()) << (invocation ? "" : invocation.error().to_string());
    if (!invocation) return {};
    headless::service::invocation::LocalPlanRequest request;
    request.invocation = std::move(*invocation);
    request.raw_intent = intent;
    request.requested_capabilities = {headless::domain::RequestedCapability::InspectRuntime};
    return sent(client, "local.work.prepare", *json::to_value(request));
}

// A run prepared as `work run` prepares it (its session recorded with its plan).
headless::service::invocation::HeadlessInvocation prepared_run(const ControlPlaneClient& client) {
    auto prepared = client.prepare_local_operation("SCRIPT", "CREATE_AUDIT_ARTIFACT", "Record an audit artifact",
                                                   {headless::domain::RequestedCapability::InspectRuntime},
                                                   "report-texts-prepared");
    EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().to_string());
    return prepared ? std::move(prepared->second) : headless::service::invocation::HeadlessInvocation{};
}

// What the desktop sends with "intent.submit", the one member given.
json::Value submission(std::string_view member, const std::string& text) {
    json::Object o;
    o.insert_or_assign("actor_id", "local-user:" + std::to_string(::geteuid()));
    o.insert_or_assign("raw_request", "Record an audit artifact");
    o.insert_or_assign("requested_capabilities", json::Array{json::Value("INSPECT_RUNTIME")});
    o.insert_or_assign("runtime_id", "vandr.local.deterministic");
    o.insert_or_assign(std::string(member), text);
    return json::Value(std::move(o));
}

std::string refusal(const ControlPlaneResponse& r) {
    return r.error ? r.error->code + " " + r.error->message : "<ok>";
}

// A work's query answer as `work show` prints it.
json::Value shown(const ServiceProcess& s, const std::string& work_id) {
    auto r = s.ctl({"work", "show", work_id, "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return parsed(r.out);
}

// Every request text that reaches a line of a report, with a NUL: refused
// with its code, and the ledger and snapshot are as they were. Texts of
// other control and separator characters, which the report prints, still
// make works whose reports are there.
TEST(StoreServiceReportTexts, ATextTheReportCannotPrintIsRefusedBeforeTheCommit) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    ASSERT_EQ(work_run(service, "Record an audit artifact", "before-1").exit_code, 0);
    const ControlPlaneClient client = client_of(service);

    // A source review's staged files are recorded before its plan.
    test_support::ReviewSteps review(service.socket(), "report-texts-review");
    const json::Value staged = review.ok(review.stage({test_support::review_file("notes", "line one\n")}));

    // An identity one byte over the bound; the bound itself is taken.
    const std::string long_identity(257, 'a');
    ASSERT_EQ(sent(client, "intent.submit", submission("actor_id", std::string(256, 'a'))).status, "OK");

    // The execution of a prepared run, under the correlation id it names.
    const auto invocation = prepared_run(client);
    const auto execute = [&](std::string correlation_id) {
        auto changed = invocation;
        changed.correlation_id = std::move(correlation_id);
        return sent(client, "local.work.execute", *json::to_value(changed));
    };

    struct Case {
        const char* what;
        std::function<ControlPlaneResponse()> send;
        const char* code;
        const char* says;
    };
    const char* const nul = "holds a NUL character (U+0000), which the final report of its work cannot print";
    const Case cases[] = {
        {"a NUL in the intent of a work run", [&] { return prepare_run(client, kNul); }, "LOCAL_INTENT_NUL_DENIED: ",
         nul},
        {"a NUL in the intent of a source review",
         [&] { return review.send("local.work.prepare", review.plan_request(review.receipts(staged), "ollama.local", kNul)); },
         "LOCAL_INTENT_NUL_DENIED: ", nul},
        {"a NUL in the request of a submitted intent",
         [&] { return sent(client, "intent.submit", submission("raw_request", kNul)); }, "INTENT_NUL_DENIED: ", nul},
        {"a NUL in the actor of a submitted intent",
         [&] { return sent(client, "intent.submit", submission("actor_id", kNul)); }, "INTENT_ACTOR_NUL_DENIED: ", nul},
        {"a NUL in the request of an intent that needs a product asset",
         [&] { return sent(client, "intent.submit.product_asset_required", submission("raw_request", kNul)); },
         "INTENT_NUL_DENIED: ", nul},
        {"a NUL in the actor of an intent that needs a product asset",
         [&] { return sent(client, "intent.submit.product_asset_required", submission("actor_id", kNul)); },
         "INTENT_ACTOR_NUL_DENIED: ", nul},
        {"a long actor of a submitted intent",
         [&] { return sent(client, "intent.submit", submission("actor_id", long_identity)); }, "INTENT_ACTOR_TOO_LONG: ",
         "takes at most 256 bytes"},
        {"a long runtime of a submitted intent",
         [&] { return sent(client, "intent.submit", submission("runtime_id", long_identity)); },
         "INTENT_RUNTIME_TOO_LONG: ", "takes at most 256 bytes"},
        {"a long correlation of a run's execution", [&] { return execute(long_identity); },
         "LOCAL_INVOCATION_INVALID: ", "(1 to 256 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ledger = slurp(service.ledger());
        const std::string snapshot = slurp(service.snapshot());
        const ControlPlaneResponse r = c.send();
        EXPECT_EQ(r.status, "ERROR");
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, "VANDR_IPC_MALFORMED_REQUEST");
        EXPECT_TRUE(r.error->message.starts_with(c.code)) << refusal(r);
        EXPECT_NE(r.error->message.find(c.says), std::string::npos) << refusal(r);
        EXPECT_EQ(slurp(service.ledger()), ledger);
        EXPECT_EQ(slurp(service.snapshot()), snapshot);
    }

    // The prepared run goes through under an identity of the bound's length.
    auto executed = execute(std::string(256, 'c'));
    EXPECT_EQ(executed.status, "OK") << refusal(executed);

    int printable = 0;
    for (const std::string intent : {"Record a\x01 b", "Record a \x1b[0m b", "Record a \u0085 b", "Record a \u2028 b",
                                     "Record a \uFFFE b"}) {
        SCOPED_TRACE(intent);
        auto run = work_run(service, intent, "printable-" + std::to_string(++printable));
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        const json::Value work = shown(service, text_at(parsed(run.out), {"result", "work_id"}));
        EXPECT_FALSE(text_at(work, {"selected_report", "pdf_path"}).empty()) << work.to_compact();
    }

    auto after = work_run(service, "Record another audit artifact", "after-1");
    EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
    service.stop();
    ASSERT_TRUE(service.start()) << service.log_text();
    EXPECT_EQ(service.log_text().find("VANDR_FINAL_REPORT_NOT_MADE"), std::string::npos) << service.log_text();
    EXPECT_EQ(work_run(service, "Record a last audit artifact", "after-2").exit_code, 0);
}

// The store the service left before it refused such texts: a work run, then
// the three requests of a run whose intent holds a NUL, which was committed
// while its report could not be made. Every later run failed after its
// commit and the service no longer started on it.
const fs::path kStoreWithUnprintableIntent =
    fs::path(VANDR_SOURCE_DIR) / "core/tests/fixtures/store-with-unprintable-intent";

void copy_private(const fs::path& from, const fs::path& to) {
    ASSERT_TRUE(platform::contract::create_private_directory_all(to.parent_path()).has_value());
    ASSERT_TRUE(platform::contract::atomic_replace_private_file(to, slurp(from)).has_value());
}

TEST(StoreServiceReportTexts, AStoreWithAWorkWhoseReportCouldNotBeMadeOpensAndServes) {
    TempDir dir;
    const fs::path root = dir.path() / "state root";
    copy_private(kStoreWithUnprintableIntent / "ledger/events.jsonl", root / "ledger/events.jsonl");
    copy_private(kStoreWithUnprintableIntent / "canonical-state.json", root / "canonical-state.json");
    ServiceProcess service(root);
    ASSERT_TRUE(service.start()) << service.log_text();
    EXPECT_NE(service.log_text().find("VANDR_FINAL_REPORT_NOT_MADE: work "), std::string::npos) << service.log_text();

    auto listed = service.ctl({"work", "list", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    const json::Value list = parsed(listed.out);
    const json::Value* works = list.get("works");
    ASSERT_TRUE(works != nullptr && works->is_array() && works->as_array().size() == 2u) << listed.out;
    std::string poisoned, healthy;
    for (const auto& item : list.get("reports")->as_array()) {
        const std::string status = text_at(item, {"projection_status"});
        (status == "FAILED" ? poisoned : healthy) = text_at(item, {"work_id"});
        if (status == "FAILED")
            EXPECT_EQ(text_at(item, {"projection_failure"}), "invalid request: REPORT_TEXT_NUL_DENIED");
        else
            EXPECT_EQ(status, "AVAILABLE");
    }
    ASSERT_FALSE(poisoned.empty()) << listed.out;
    ASSERT_FALSE(healthy.empty()) << listed.out;

    // The work whose report is missing says why; the other's is there.
    const json::Value without = shown(service, poisoned);
    ASSERT_EQ(without.get("works")->as_array().size(), 1u);
    EXPECT_EQ(text_at(without.get("works")->as_array()[0], {"state"}), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_TRUE(without.get("selected_report") != nullptr && without.get("selected_report")->is_null());
    ASSERT_EQ(without.get("reports")->as_array().size(), 1u);
    EXPECT_EQ(text_at(without.get("reports")->as_array()[0], {"projection_failure"}),
              "invalid request: REPORT_TEXT_NUL_DENIED");
    EXPECT_TRUE(fs::is_regular_file(text_at(shown(service, healthy), {"selected_report", "pdf_path"})));

    // The hostile key is refused as any new text with a NUL; new works run.
    EXPECT_TRUE(refusal(prepare_run(client_of(service), kNul)).starts_with("VANDR_IPC_MALFORMED_REQUEST LOCAL_INTENT_NUL_DENIED"));
    auto run = work_run(service, "Record an audit artifact after the mend", "after-1");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(text_at(parsed(run.out), {"result", "work_state"}), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(service.ctl({"status"}).exit_code, 0);

    service.stop();
    ASSERT_TRUE(service.start()) << service.log_text();
    auto again = service.ctl({"work", "list", "--json"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(parsed(again.out).get("works")->as_array().size(), 3u);
    EXPECT_EQ(work_run(service, "Record one more", "after-2").exit_code, 0);
}

}  // namespace
}  // namespace store_service
