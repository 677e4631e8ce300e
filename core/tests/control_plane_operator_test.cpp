#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "control_plane_test_server.hpp"
#include "service_test_support.hpp"
#include "headless/ipc/client.hpp"
#include "headless/operator/records.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/operator_answers.hpp"
#include "headless/service/server.hpp"
#include "json/record.hpp"

using headless::domain::ControlPlaneConfig;
using headless::domain::WorkState;
using headless::service::ControlPlane;
using headless::service::ControlPlaneService;
using test_support::RunningService;
using test_support::TempDir;

namespace {

struct Seed {
    std::string id;
    WorkState state;
    std::string summary;
    std::string updated_at;
    bool with_receipt;
};

// Works appended through the store, as the pipeline records them.
void seed(const ControlPlaneConfig& config, const std::vector<Seed>& works) {
    auto cp = ControlPlane::open(config);
    ASSERT_TRUE(cp) << cp.error().to_string();
    auto guard = cp->lock_store();
    ASSERT_TRUE(guard) << guard.error().to_string();
    for (const auto& s : works) {
        headless::domain::IntentRecord intent;
        intent.intent_id.value = "intent-" + s.id;
        intent.normalized_summary = s.summary;
        intent.runtime_id = "runtime-a";
        headless::domain::WorkProjection work;
        work.work_id.value = s.id;
        work.intent_id = intent.intent_id;
        work.runtime_id = "runtime-a";
        work.state = s.state;
        work.created_at = work.updated_at = s.updated_at;
        json::Object payload;
        if (s.with_receipt) {
            headless::domain::ReceiptRecord receipt;
            receipt.receipt_id.value = "receipt-" + s.id;
            receipt.work_id = work.work_id;
            receipt.issued_at = s.updated_at;
            work.receipt_id = receipt.receipt_id;
            payload.insert_or_assign("receipt", *json::to_value(receipt));
        }
        payload.insert_or_assign("intent", *json::to_value(intent));
        payload.insert_or_assign("work", *json::to_value(work));
        auto r = guard->store().append("WorkCreated", {intent.intent_id.value, s.id, std::nullopt, std::nullopt},
                                       json::Value(std::move(payload)));
        ASSERT_TRUE(r) << r.error().to_string();
    }
}

struct Run {
    int exit = -1;
    std::string out;
    std::string err;
};

// The built vandrctl against the service's socket.
Run vandrctl(const std::filesystem::path& socket, std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", socket.string()});
    auto r = test_support::run_program(VANDRCTL_PATH, std::move(args));
    return {r.exit_code, r.out, r.err};
}

std::string row(std::string label, const std::string& value) {
    label.resize(22, ' ');
    return label + value + "\n";
}

const std::vector<Seed> kWorks = {
    {"work-a", WorkState::AdmissionPending, "list the logs", "2026-03-01T10:00:00Z", false},
    {"work-b", WorkState::ApprovalPending, "rotate keys", "2026-03-01T12:00:00Z", false},
    {"work-c", WorkState::ReceiptIssued, "archive reports", "2026-03-01T11:00:00Z", true},
    {"work-d", WorkState::ExecutionInterrupted, "rebuild index", "2026-03-01T09:00:00Z", false},
    {"work-e", WorkState::Rejected, "drop tables", "2026-03-01T08:00:00Z", false},
};

}  // namespace

TEST(ControlPlaneOperator, VandrctlReadsTheServicesAnswers) {
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    seed(config, kWorks);
    RunningService running(config);
    const auto sock = running.service().socket_path();
    const std::string revision =
        std::to_string(running.service().control_plane().read_store([](const auto& s) { return s.snapshot().projection_cursor; }));
    ASSERT_EQ(revision, "5");

    const std::string health = "Quenvale Health\n\n" + row("Liveness", "READY") + row("Core Readiness", "READY") +
                               row("Authority", "READY") + row("ETS", "NOT_APPLICABLE") +
                               row("Tresmill", "NOT_APPLICABLE") + row("Runtime", "READY") +
                               row("General Work", "READY") + row("Product Asset Work", "NOT_APPLICABLE") +
                               row("Snapshot Revision", revision);
    const std::string status = "Quenvale Headless\n\n" + row("Service", "RUNNING") + row("Readiness", "READY") +
                               row("Authority", "READY") + row("ETS", "NOT_APPLICABLE") +
                               row("Tresmill", "NOT_APPLICABLE") + row("Runtime", "READY") + "\n" +
                               row("Active Work", "2") + row("Blocked Work", "2") + row("Total Work", "5") +
                               row("Last Receipt", "receipt-work-c") + row("Snapshot Revision", revision);
    const std::string ets = "Quenvale ETS\n\n" + row("Readiness", "NOT_APPLICABLE") + row("Reason", "NONE") +
                            row("Binding Configured", "false") + row("Recorded Correlations", "UNKNOWN") +
                            row("Snapshot Revision", revision);

    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"health"}, 0, health, ""},
        {{"status"}, 0, status, ""},
        // Not ready: the tool prints, says why on the error stream and exits 1.
        {{"ets", "status"}, 1, ets, "vandrctl: not ready: ETS is NOT_APPLICABLE; exit status 1\n"},
    };
    for (const auto& c : cases) {
        const std::string named = ::testing::PrintToString(c.args);
        auto r = vandrctl(sock, c.args);
        EXPECT_EQ(r.exit, c.exit) << named << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << named;
        EXPECT_EQ(r.err, c.err) << named;
    }
}

// With --json the tool prints the payload itself; each must read as its
// typed record, with counts and rows that match the store.
TEST(ControlPlaneOperator, JsonAnswersMatchTheStore) {
    using namespace headless::operator_;
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    seed(config, kWorks);
    RunningService running(config);
    // A session opened through the service is held, not recorded.
    auto session = headless::ipc::ControlPlaneClient(running.service().socket_path(), std::chrono::seconds(5))
                       .local_context("SCRIPT", "CREATE_AUDIT_ARTIFACT", "key-1");
    ASSERT_TRUE(session) << session.error().to_string();
    const auto sock = running.service().socket_path();

    auto json_of = [&](std::vector<std::string> args) {
        const std::string named = ::testing::PrintToString(args);
        args.insert(args.begin(), "--json");
        auto r = vandrctl(sock, std::move(args));
        EXPECT_EQ(r.exit, 0) << named << ": " << r.out << r.err;
        auto v = json::parse(r.out);
        EXPECT_TRUE(v) << named << ": " << r.out;
        return v ? *v : json::Value();
    };

    auto health = json::from_value<OperatorHealth>(json_of({"health"}));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->schema_version, OPERATOR_SCHEMA);
    EXPECT_EQ(health->snapshot_revision, 5u);
    EXPECT_EQ(health->default_operating_posture, "HEADLESS_DISTILLATION");
    EXPECT_EQ(health->vuzedudu_role, "ON_DEMAND_HUMAN_CONTROL_SURFACE");

    auto status = json::from_value<OperatorStatus>(json_of({"status"}));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->interface, "HEADLESS");
    EXPECT_EQ(status->total_work.value, 5u);
    EXPECT_EQ(status->active_work.value, 2u);
    EXPECT_EQ(status->blocked_work.value, 2u);
    EXPECT_EQ(status->last_receipt_ref, "receipt-work-c");
    EXPECT_EQ(status->snapshot_revision, 5u);

    struct ListCase {
        std::string payload;
        std::vector<std::string> ids;
    };
    const ListCase lists[] = {
        {"{}", {"work-b", "work-c", "work-a", "work-d", "work-e"}},
        {R"({"limit":2})", {"work-b", "work-c"}},
    };
    for (const auto& c : lists) {
        auto list = json::from_value<OperatorWorkList>(
            json_of({"--command", "operator.work.list", "--payload-json", c.payload}));
        ASSERT_TRUE(list) << c.payload;
        std::vector<std::string> ids;
        for (const auto& item : list->items) ids.push_back(item.work_id);
        EXPECT_EQ(ids, c.ids) << c.payload;
        EXPECT_EQ(list->returned_count, c.ids.size());
        EXPECT_EQ(list->total_count.value, 5u);
        EXPECT_EQ(list->items.front().request_summary, "rotate keys");
        EXPECT_EQ(list->items.front().state, "APPROVAL_PENDING");
        EXPECT_EQ(list->items.front().requested_runtime, "runtime-a");
    }

    auto detail = json::from_value<OperatorWorkDetail>(
        json_of({"--command", "operator.work.show", "--payload-json", R"({"work_id":"work-c"})"}));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->state, "RECEIPT_ISSUED");
    EXPECT_EQ(detail->request_summary, "archive reports");
    EXPECT_EQ(detail->receipt_ref, "receipt-work-c");
    EXPECT_EQ(detail->updated_at, "2026-03-01T11:00:00Z");
    EXPECT_EQ(detail->execution_ref, std::nullopt);

    auto tresmill = json::from_value<OperatorTresmillStatus>(json_of({"--command", "operator.tresmill.status"}));
    ASSERT_TRUE(tresmill);
    EXPECT_EQ(tresmill->recorded_asset_count.state, CountState::Unknown);
}

TEST(ControlPlaneOperator, RefusesBadWorkQueries) {
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    seed(config, kWorks);
    RunningService running(config);
    const auto sock = running.service().socket_path();
    struct Case {
        std::string command;
        std::string payload;
        std::string err_part;
    };
    const Case cases[] = {
        {"operator.work.show", R"({"work_id":"nope"})", "unknown work nope"},
        {"operator.work.show", R"({})", "needs a non-empty work_id"},
        {"operator.work.list", R"({"limit":0})", "limit must lie between 1 and 100"},
        {"operator.work.list", R"({"limit":101})", "limit must lie between 1 and 100"},
    };
    for (const auto& c : cases) {
        auto r = vandrctl(sock, {"--command", c.command, "--payload-json", c.payload});
        EXPECT_NE(r.exit, 0) << c.command << " " << c.payload;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.command << " " << c.payload << ": " << r.err;
    }
}
