// Local work through the real service: plan, run on the built-in runtime,
// idempotent retries, the work query and the machine inspection.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "control_plane_test_server.hpp"
#include "headless/domain/digests.hpp"
#include "headless/ipc/client.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/local_work.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "service_test_support.hpp"
#include "source_review_steps.hpp"
#include "waiting.hpp"

using headless::domain::ControlPlaneConfig;
using headless::domain::ControlPlaneErrorKind;
using headless::domain::RequestedCapability;
using headless::domain::WorkState;
using headless::service::ControlPlane;
using headless::service::invocation::HeadlessInvocation;
using headless::service::invocation::LocalOperationSession;
using test_support::RunningService;
using test_support::TempDir;

namespace {

constexpr const char* kOp = "CREATE_AUDIT_ARTIFACT";
const std::vector<RequestedCapability> kInspect = {RequestedCapability::InspectRuntime};

struct Fixture {
    TempDir dir;
    ControlPlaneConfig config = ControlPlaneConfig::isolated(dir.path() / "root");
};

template <class F>
auto with_snapshot(const RunningService& running, F&& f) {
    return running.service().control_plane().read_store(
        [&](const headless::storage::CanonicalStore& store) { return f(store.snapshot()); });
}

// Event types of the ledger, in order.
std::vector<std::string> event_types(const std::filesystem::path& root) {
    std::ifstream in(root / "ledger" / "events.jsonl");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (auto v = json::parse(line)) out.push_back(v->get("event_type")->as_string());
    return out;
}

std::string error_text(const headless::domain::ControlPlaneError& e) { return e.to_string(); }

}  // namespace

TEST(LocalWorkService, RunsARegisteredOperationToAwaitingAcceptance) {
    Fixture f;
    RunningService running(f.config);
    auto client = running.client();
    auto prepared = client.prepare_local_operation("SCRIPT", kOp, "Summarize the audit trail", kInspect, "key-1");
    ASSERT_TRUE(prepared) << error_text(prepared.error());
    const auto& [plan, invocation] = *prepared;
    EXPECT_EQ(plan.schema_version, "vandr.local-work-plan.v1");
    EXPECT_EQ(plan.runtime_id, "vandr.local.deterministic");
    EXPECT_EQ(plan.predicted_admission, "ALLOW");
    EXPECT_FALSE(plan.authority_granted);
    EXPECT_EQ(invocation.plan_ref, plan.plan_id);
    EXPECT_EQ(plan.semantic_intent.raw_intent_digest, headless::util::sha256_prefixed("Summarize the audit trail"));

    const auto before = event_types(f.config.state_root).size();
    auto result = client.execute_prepared_local_operation(invocation);
    ASSERT_TRUE(result) << error_text(result.error());
    const json::Value& r = *result;
    EXPECT_EQ(r.get("schema_version")->as_string(), "vandr.local-work-result.v1");
    EXPECT_EQ(r.get("work_state")->as_string(), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(r.get("validation_disposition")->as_string(), "PASSED");
    EXPECT_TRUE(r.get("human_acceptance_required")->as_bool());
    EXPECT_FALSE(r.get("authority_granted")->as_bool());
    EXPECT_FALSE(r.get("replayed")->as_bool());

    const std::vector<std::string> expected = {
        "LocalInvocationReserved", "IntentReceived",  "WorkCreated",     "AdmissionAllowed",
        "ExecutionReserved",       "RuntimeStarted",  "RuntimeExited",   "EvidenceRecorded",
        "ValidationCompleted",     "ValidationReceiptCommitted",          "LocalInvocationFinished"};
    auto types = event_types(f.config.state_root);
    ASSERT_EQ(types.size(), before + expected.size());
    EXPECT_EQ(std::vector<std::string>(types.begin() + static_cast<long>(before), types.end()), expected);
    // The work is committed at its receipt's event.
    EXPECT_EQ(r.get("work_revision")->as_uint(), types.size() - 1);

    with_snapshot(running, [&](const headless::storage::CanonicalSnapshot& s) {
        const std::string work_id = r.get("work_id")->as_string();
        ASSERT_EQ(s.works.count(work_id), 1u);
        const auto& work = s.works.at(work_id);
        EXPECT_EQ(work.state, WorkState::AwaitingHumanAcceptance);
        const auto& receipt = s.receipts.at(work.receipt_id->value);
        EXPECT_EQ(*headless::domain::receipt_digest(receipt), receipt.receipt_digest);
        EXPECT_EQ(receipt.receipt_digest, r.get("receipt_digest")->as_string());
        const auto& closure = s.closures.at(work.closure_id->value);
        EXPECT_EQ(*headless::domain::closure_self_digest(closure), closure.closure_digest);
        EXPECT_TRUE(closure.human_acceptance_required);
        EXPECT_EQ(closure.human_acceptance, std::nullopt);
        const auto& exec = s.executions.at(work.current_execution_id->value);
        EXPECT_EQ(exec.state, headless::domain::ExecutionState::Exited);
        EXPECT_EQ(exec.exit_code, 0);
        ASSERT_TRUE(exec.normalized_result);
        EXPECT_EQ(headless::util::sha256_prefixed(*exec.normalized_result), r.get("artifact_digest")->as_string());
        ASSERT_EQ(exec.evidence_references.size(), 1u);
        EXPECT_EQ(s.evidence.count(exec.evidence_references[0]), 1u);
        const auto& inv = s.local_invocations.begin()->second;
        EXPECT_EQ(inv.state, "COMMITTED");
        EXPECT_EQ(inv.work_id, work_id);
    });

    // The report projection followed the work to its closure.
    ASSERT_TRUE(std::filesystem::exists(f.config.state_root / "reports" / "index.json"));
}

// A retry under the same key gives the committed answer, even from a new
// session; another request under that key is a conflict.
TEST(LocalWorkService, IdempotencyKeyReplaysOrConflicts) {
    Fixture f;
    RunningService running(f.config);
    auto client = running.client();
    auto first = client.prepare_local_operation("SCRIPT", kOp, "Audit the ledger", kInspect, "key-1");
    ASSERT_TRUE(first);
    auto done = client.execute_prepared_local_operation(first->second);
    ASSERT_TRUE(done);
    const auto events = event_types(f.config.state_root).size();

    auto again = client.prepare_local_operation("SCRIPT", kOp, "Audit the ledger", kInspect, "key-1");
    ASSERT_TRUE(again) << error_text(again.error());
    EXPECT_NE(again->second.session, first->second.session);
    auto replay = client.execute_prepared_local_operation(again->second);
    ASSERT_TRUE(replay) << error_text(replay.error());
    EXPECT_TRUE(replay->get("replayed")->as_bool());
    for (const char* k : {"work_id", "receipt_digest", "closure_digest", "artifact_digest", "work_revision"})
        EXPECT_EQ(*replay->get(k), *done->get(k)) << k;
    // Only the new session and plan were recorded.
    EXPECT_EQ(event_types(f.config.state_root).size(), events + 2);

    // The same invocation sent twice is the same replay.
    auto twice = client.execute_prepared_local_operation(first->second);
    ASSERT_TRUE(twice);
    EXPECT_EQ(*twice->get("work_id"), *done->get("work_id"));

    auto other = client.prepare_local_operation("SCRIPT", kOp, "Audit something else", kInspect, "key-1");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, ControlPlaneErrorKind::Protocol);
    EXPECT_TRUE(other.error().detail.starts_with("VANDR_LOCAL_IDEMPOTENCY_CONFLICT: ")) << other.error().detail;
}

// A plan that expired before it ran is refused with "prepare the work
// again"; preparing again in the same session gives a live plan under the
// same id, which runs. A plan something ran under is answered as it was.
// A prepare that waits for the store behind another command (held here for
// two seconds, as a slow disk holds it behind others' commits): its plan's
// lifetime starts once it holds the store, on either road that prepares one.
TEST(LocalWorkService, APlansLifetimeStartsOnceTheStoreIsHeld) {
    struct Road {
        const char* name;
        // Everything up to the prepare, done before the store is held; the
        // prepare itself, answering the plan's `expires_at`.
        std::function<std::function<std::uint64_t()>(RunningService&)> ready;
    };
    const Road roads[] = {
        {"local work",
         [](RunningService& running) -> std::function<std::uint64_t()> {
             auto client = running.client();
             auto inv = client.local_context("SCRIPT", kOp, "key-0");
             EXPECT_TRUE(inv) << error_text(inv.error());
             headless::service::invocation::LocalPlanRequest req;
             if (inv) req.invocation = *inv;
             req.raw_intent = "Audit the ledger";
             req.requested_capabilities = kInspect;
             // A first plan records the session, so the prepare below waits
             // for the store only once it is its own.
             EXPECT_TRUE(client.local_request("local.work.prepare", *json::to_value(req)));
             req.invocation.idempotency_key = "key-1";
             return [client, req] {
                 auto r = client.local_request("local.work.prepare", *json::to_value(req));
                 EXPECT_TRUE(r) << error_text(r.error());
                 const json::Value* at = r ? r->get("expires_at") : nullptr;
                 return at && at->kind() == json::Value::Kind::UInt ? at->as_uint() : 0;
             };
         }},
        {"source review",
         [](RunningService& running) -> std::function<std::uint64_t()> {
             auto review = std::make_shared<test_support::ReviewSteps>(running.socket());
             auto staged = review->ok(review->stage({test_support::review_file("notes", "line one\n")}));
             const json::Value request = review->plan_request(test_support::ReviewSteps::receipts(staged));
             return [review, request] {
                 auto answer = review->ok(review->send("local.work.prepare", json::Value(request)));
                 const json::Value* at = test_support::at(answer, {"plan", "expires_at"});
                 return at && at->kind() == json::Value::Kind::UInt ? at->as_uint() : 0;
             };
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Fixture f;
        RunningService running(f.config);
        auto prepare = road.ready(running);
        const ControlPlane& cp = running.service().control_plane();
        std::uint64_t expires_at = 0, released_at = 0;
        std::thread preparing;
        {
            auto guard = cp.lock_store();
            ASSERT_TRUE(guard);
            preparing = std::thread([&] { expires_at = prepare(); });
            // The prepare waits for the store, then the store stays held a while.
            EXPECT_TRUE(test_support::eventually([&] { return cp.commits_under_way() >= 2; }));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            released_at = headless::util::epoch_seconds();
        }
        preparing.join();
        // The policy's 60 seconds, all ahead of the moment the store was free.
        EXPECT_GE(expires_at, released_at + 60);
    }
}

TEST(LocalWorkService, PreparingAgainAfterThePlanExpiredGivesALivePlan) {
    Fixture f;
    RunningService running(f.config);
    auto client = running.client();
    auto inv = client.local_context("SCRIPT", kOp, "key-1");
    ASSERT_TRUE(inv) << error_text(inv.error());
    headless::service::invocation::LocalPlanRequest req;
    req.invocation = *inv;
    req.raw_intent = "Audit the ledger";
    req.requested_capabilities = kInspect;
    auto prepare = [&] {
        auto r = client.local_request("local.work.prepare", *json::to_value(req));
        EXPECT_TRUE(r) << error_text(r.error());
        auto plan = json::from_value<headless::service::invocation::LocalWorkPlan>(r ? *r : json::Value());
        EXPECT_TRUE(plan);
        return plan ? *plan : headless::service::invocation::LocalWorkPlan{};
    };
    auto plan = prepare();
    ASSERT_FALSE(plan.plan_id.empty());
    // The plan's time runs out (as a minute's wait would make it).
    plan.expires_at = headless::util::epoch_seconds() - 1;
    {
        auto guard = running.service().control_plane().lock_store();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(headless::service::record_prepared_plan(guard->store(), plan, inv->correlation_id));
    }
    HeadlessInvocation run = *inv;
    run.plan_ref = plan.plan_id;
    auto expired = client.execute_prepared_local_operation(run);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().detail, "VANDR_LOCAL_PLAN_EXPIRED: LOCAL_PLAN_EXPIRED: prepare the work again");

    auto again = prepare();
    EXPECT_EQ(again.plan_id, plan.plan_id);
    EXPECT_GT(again.expires_at, headless::util::epoch_seconds());
    EXPECT_EQ(again.session, inv->session);
    auto done = client.execute_prepared_local_operation(run);
    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_EQ(done->get("work_state")->as_string(), "AWAITING_HUMAN_ACCEPTANCE");

    // Once run, the plan stays the one it ran under, and so does the answer.
    auto after = prepare();
    EXPECT_EQ(after.plan_digest, again.plan_digest);
    auto replay = client.execute_prepared_local_operation(run);
    ASSERT_TRUE(replay) << error_text(replay.error());
    EXPECT_TRUE(replay->get("replayed")->as_bool());
}

TEST(LocalWorkService, PrepareRefusals) {
    Fixture f;
    RunningService running(f.config);
    auto client = running.client();
    struct Case {
        const char* name;
        std::string operation;
        std::string intent;
        std::vector<RequestedCapability> capabilities;
        ControlPlaneErrorKind kind;
        std::string detail_prefix;
    };
    const Case cases[] = {
        {"not registered", "DROP_TABLES", "x", kInspect, ControlPlaneErrorKind::Security,
         "VANDR_OPERATOR_AUTHORIZATION_DENIED: LOCAL_OPERATION_NOT_REGISTERED: DROP_TABLES"},
        {"inspection, not work", "VEDE_SNAPSHOT_MAP", "x", kInspect, ControlPlaneErrorKind::Security,
         "VANDR_OPERATOR_AUTHORIZATION_DENIED: LOCAL_OPERATION_NOT_PLANNABLE: VEDE_SNAPSHOT_MAP"},
        {"blank intent", kOp, " \n\t", kInspect, ControlPlaneErrorKind::Protocol,
         "VANDR_IPC_MALFORMED_REQUEST: LOCAL_INTENT_EMPTY"},
        {"intent too large", kOp, std::string(8193, 'a'), kInspect, ControlPlaneErrorKind::Protocol,
         "VANDR_IPC_MALFORMED_REQUEST: LOCAL_INTENT_TOO_LARGE"},
        {"capability not offered", kOp, "x", {RequestedCapability::GenerateText}, ControlPlaneErrorKind::Security,
         "VANDR_OPERATOR_AUTHORIZATION_DENIED: LOCAL_CAPABILITY_NOT_OFFERED"},
        {"no capability", kOp, "x", {}, ControlPlaneErrorKind::Protocol,
         "VANDR_IPC_MALFORMED_REQUEST: LOCAL_CAPABILITIES_EMPTY"},
        {"repeated capability", kOp, "x", {RequestedCapability::InspectRuntime, RequestedCapability::InspectRuntime},
         ControlPlaneErrorKind::Protocol, "VANDR_IPC_MALFORMED_REQUEST: LOCAL_CAPABILITY_DUPLICATE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = client.prepare_local_operation("SCRIPT", c.operation, c.intent, c.capabilities, "k");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_TRUE(r.error().detail.starts_with(c.detail_prefix)) << r.error().detail;
    }
    // The exact limit is accepted.
    EXPECT_TRUE(client.prepare_local_operation("SCRIPT", kOp, std::string(8192, 'a'), kInspect, "k"));
    with_snapshot(running, [](const auto& s) { EXPECT_TRUE(s.works.empty()); });
}

// Invocations whose session does not bind them are refused before anything
// is recorded: unknown, expired, revoked, another user's, or bent.
TEST(LocalWorkService, SessionBindingRefusals) {
    Fixture f;
    const std::string uid = std::to_string(::geteuid());
    auto record_session = [&](const std::string& id, std::uint64_t expires_at, bool revoked, const std::string& os) {
        auto cp = ControlPlane::open(f.config);
        ASSERT_TRUE(cp);
        auto guard = cp->lock_store();
        ASSERT_TRUE(guard);
        LocalOperationSession s;
        s.schema_version = "vandr.local-operation-session.v1";
        s.session_id = id;
        s.principal = "local-user:" + uid;
        s.origin = "SCRIPT";
        s.allowed_operations = {kOp};
        s.expires_at = expires_at;
        s.revoked = revoked;
        s.authority_ceiling = "LOCAL_OPERATOR";
        s.appliance_digest = "NONE";
        s.os_identity = os;
        json::Object p;
        p.insert_or_assign("local_session", *json::to_value(s));
        ASSERT_TRUE(guard->store().append("LocalSessionRecorded", {}, json::Value(std::move(p))));
    };
    const std::uint64_t later = headless::util::epoch_seconds() + 200;
    record_session("s-expired", 1, false, "uid:" + uid);
    record_session("s-revoked", later, true, "uid:" + uid);
    record_session("s-foreign", later, false, "uid:" + std::to_string(::geteuid() + 1));
    RunningService running(f.config);
    auto client = running.client();
    auto live = client.local_context("SCRIPT", kOp, "key-live");
    ASSERT_TRUE(live);

    auto with_session = [&](const std::string& id) {
        HeadlessInvocation inv = *live;
        inv.session = id;
        inv.authority_ref = headless::service::local_session_authority_ref(id);
        return inv;
    };
    struct Case {
        const char* name;
        HeadlessInvocation invocation;
        std::string detail_prefix;
    };
    std::vector<Case> cases = {
        {"unknown", with_session("s-none"), "VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_UNKNOWN"},
        {"expired", with_session("s-expired"), "VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_EXPIRED"},
        {"revoked", with_session("s-revoked"), "VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_REVOKED"},
        {"another user", with_session("s-foreign"), "VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_PEER_MISMATCH"},
    };
    HeadlessInvocation bent = *live;
    bent.principal = "local-user:someone-else";
    cases.push_back({"principal", bent, "VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_BINDING_MISMATCH"});
    bent = *live;
    bent.authority_ref = "forged";
    cases.push_back({"authority", bent, "VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_AUTHORITY_MISMATCH"});
    bent = *live;
    bent.operation_id = "VEDE_SNAPSHOT_MAP";
    cases.push_back({"operation", bent, "VANDR_OPERATOR_AUTHORIZATION_DENIED: LOCAL_OPERATION_NOT_"});
    bent = *live;
    bent.expected_revision = 1'000'000;
    cases.push_back({"revision ahead", bent, "VANDR_IPC_MALFORMED_REQUEST: LOCAL_REVISION_AHEAD"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        headless::service::invocation::LocalPlanRequest req;
        req.invocation = c.invocation;
        req.raw_intent = "x";
        req.requested_capabilities = kInspect;
        auto r = client.local_request("local.work.prepare", *json::to_value(req));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().detail.starts_with(c.detail_prefix)) << r.error().detail;
        json::Object query;
        query.insert_or_assign("invocation", *json::to_value(c.invocation));
        query.insert_or_assign("work_id", json::Value());
        query.insert_or_assign("report_revision", json::Value());
        auto q = client.local_request("local.work.query", json::Value(std::move(query)));
        ASSERT_FALSE(q);
        EXPECT_TRUE(q.error().detail.starts_with(c.detail_prefix)) << q.error().detail;
    }
    with_snapshot(running, [](const auto& s) { EXPECT_TRUE(s.local_plans.empty()); });
}

TEST(LocalWorkService, ExecuteRefusals) {
    Fixture f;
    RunningService running(f.config);
    auto client = running.client();
    auto prepared = client.prepare_local_operation("SCRIPT", kOp, "Audit", kInspect, "key-1");
    ASSERT_TRUE(prepared);
    HeadlessInvocation inv = prepared->second;

    auto refused = [&](HeadlessInvocation i, const std::string& prefix) {
        auto r = client.execute_prepared_local_operation(std::move(i));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().detail.starts_with(prefix)) << r.error().detail;
    };
    HeadlessInvocation no_plan = inv;
    no_plan.plan_ref.reset();
    refused(no_plan, "VANDR_IPC_MALFORMED_REQUEST: LOCAL_PLAN_REFERENCE_MISSING");
    HeadlessInvocation unknown_plan = inv;
    unknown_plan.plan_ref = "local-plan:none";
    refused(unknown_plan, "VANDR_IPC_MALFORMED_REQUEST: LOCAL_PLAN_UNKNOWN");
    // A plan prepared in one session cannot be run from another.
    auto other = client.local_context("SCRIPT", kOp, "key-1");
    ASSERT_TRUE(other);
    other->plan_ref = inv.plan_ref;
    refused(*other, "VANDR_IPC_SECURITY_REJECTED: LOCAL_PLAN_BINDING_MISMATCH");
    // The wrapped change-validation form is not how prepared work runs here.
    json::Object wrapped;
    wrapped.insert_or_assign("invocation", *json::to_value(inv));
    auto w = client.local_request("local.work.execute", json::Value(std::move(wrapped)));
    ASSERT_FALSE(w);
    with_snapshot(running, [](const auto& s) { EXPECT_TRUE(s.works.empty()); });
}

// A run that stopped after its reservation: one whose work was recorded is
// never executed again (the caller learns to reconcile it), one that stopped
// before its work's first record ran nothing, and its retry runs it once,
// under the work id it reserved.
TEST(LocalWorkService, UnfinishedRunIsNotExecutedAgain) {
    for (const bool work_recorded : {true, false}) {
        SCOPED_TRACE(work_recorded ? "its work recorded" : "nothing after its reservation");
        Fixture f;
        std::optional<RunningService> running(std::in_place, f.config);
        auto client = running->client();
        auto earlier = client.prepare_local_operation("SCRIPT", kOp, "Audit before", kInspect, "key-0");
        ASSERT_TRUE(earlier);
        auto done = client.execute_prepared_local_operation(earlier->second);
        ASSERT_TRUE(done) << error_text(done.error());
        auto prepared = client.prepare_local_operation("SCRIPT", kOp, "Audit", kInspect, "key-1");
        ASSERT_TRUE(prepared);
        auto plan = with_snapshot(*running, [&](const auto& s) { return s.local_plans.at(prepared->first.plan_id); });
        auto work = with_snapshot(*running, [&](const auto& s) { return s.works.at(done->get("work_id")->as_string()); });
        running.reset();
        {
            auto cp = ControlPlane::open(f.config);
            ASSERT_TRUE(cp);
            auto guard = cp->lock_store();
            ASSERT_TRUE(guard);
            headless::service::invocation::LocalInvocationRecord rec;
            const auto& inv = prepared->second;
            rec.key = "local-invocation:" +
                      headless::util::sha256_hex(inv.principal + "\n" + inv.operation_id + "\n" + inv.idempotency_key)
                          .substr(0, 32);
            rec.material_digest = plan.scope.get("request_digest")->as_string();
            rec.work_id = "work-stopped";
            rec.intent_id = "intent-stopped";
            rec.state = "RESERVED";
            json::Object p;
            p.insert_or_assign("local_invocation", *json::to_value(rec));
            ASSERT_TRUE(guard->store().append("LocalInvocationReserved", {}, json::Value(std::move(p))));
            if (work_recorded) {
                work.work_id.value = "work-stopped";
                work.intent_id.value = "intent-stopped";
                work.state = WorkState::AdmissionAllowed;
                work.current_execution_id.reset();
                work.receipt_id.reset();
                work.closure_id.reset();
                json::Object w;
                w.insert_or_assign("work", *json::to_value(work));
                ASSERT_TRUE(guard->store().append("WorkCreated", {}, json::Value(std::move(w))));
            }
        }
        running.emplace(f.config);
        const auto before = event_types(f.config.state_root);
        auto r = running->client().execute_prepared_local_operation(prepared->second);
        if (work_recorded) {
            ASSERT_FALSE(r);
            // A refusal of its own, not a report projection retained after its commit.
            EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::Protocol);
            EXPECT_TRUE(r.error().detail.starts_with("VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED: LOCAL_WORK_INCOMPLETE: "
                                                     "work work-stopped "))
                << r.error().detail;
            EXPECT_EQ(event_types(f.config.state_root), before);
            continue;
        }
        ASSERT_TRUE(r) << error_text(r.error());
        EXPECT_EQ(r->get("work_id")->as_string(), "work-stopped");
        EXPECT_EQ(r->get("intent_id")->as_string(), "intent-stopped");
        EXPECT_EQ(r->get("work_state")->as_string(), "AWAITING_HUMAN_ACCEPTANCE");
        EXPECT_FALSE(r->get("replayed")->as_bool());
        const auto after = event_types(f.config.state_root);
        EXPECT_EQ(std::count(after.begin() + static_cast<long>(before.size()), after.end(), "RuntimeStarted"), 1);
        auto again = running->client().execute_prepared_local_operation(prepared->second);
        ASSERT_TRUE(again) << error_text(again.error());
        EXPECT_EQ(again->get("work_id")->as_string(), "work-stopped");
        EXPECT_TRUE(again->get("replayed")->as_bool());
        EXPECT_EQ(event_types(f.config.state_root).size(), after.size());
    }
}

TEST(LocalWorkService, QueryListsWorksWithTheirRecords) {
    Fixture f;
    RunningService running(f.config);
    auto client = running.client();
    std::vector<std::string> works;
    for (int i = 0; i < 3; ++i) {
        auto p = client.prepare_local_operation("SCRIPT", kOp, "Audit " + std::to_string(i), kInspect,
                                                "key-" + std::to_string(i));
        ASSERT_TRUE(p);
        auto r = client.execute_prepared_local_operation(p->second);
        ASSERT_TRUE(r);
        works.push_back(r->get("work_id")->as_string());
    }
    auto all = client.inspect_local_operation("SCRIPT", kOp, std::nullopt, std::nullopt);
    ASSERT_TRUE(all) << error_text(all.error());
    EXPECT_EQ(all->get("schema_version")->as_string(), "vandr.local-work-query.v1");
    for (const char* k : {"works", "admissions", "executions", "receipts", "closures", "reports"})
        EXPECT_EQ(all->get(k)->as_array().size(), 3u) << k;
    for (const char* k : {"approvals", "product_assets", "user_packs", "user_pack_index"})
        EXPECT_TRUE(all->get(k)->as_array().empty()) << k;

    auto one = client.inspect_local_operation("SCRIPT", kOp, works[1], std::nullopt);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->get("works")->as_array().size(), 1u);
    EXPECT_EQ(one->get("works")->as_array()[0].get("work_id")->as_string(), works[1]);
    const json::Value& report = one->get("reports")->as_array().at(0);
    EXPECT_EQ(report.get("work_id")->as_string(), works[1]);
    EXPECT_EQ(report.get("final_result")->as_string(), "AUTOMATION_COMPLETED_HUMAN_ACCEPTANCE_PENDING");

    const std::uint64_t revision = report.get("work_revision")->as_uint();
    auto at = client.inspect_local_operation("SCRIPT", kOp, works[1], revision);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->get("reports")->as_array().size(), 1u);

    struct Miss {
        std::optional<std::string> work;
        std::optional<std::uint64_t> revision;
    };
    for (const auto& m : {Miss{"work-none", std::nullopt}, Miss{works[1], revision + 1000}}) {
        auto r = client.inspect_local_operation("SCRIPT", kOp, m.work, m.revision);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::Protocol);
        EXPECT_TRUE(r.error().detail.starts_with("VANDR_OPERATOR_WORK_NOT_FOUND: ")) << r.error().detail;
    }
}

TEST(LocalWorkService, MachineInspectionVerifiesItsDocuments) {
    Fixture f;
    RunningService running(f.config);
    auto client = running.client();
    auto inspection = json::from_text<headless::machine::MachineInspection>(
        R"({"operation":"VEDE_SNAPSHOT_COMPARE","before_json":"{\"schema_version\":\"vandr.vede.v1\",\"nodes\":[]}","after_json":"[1,2]"})");
    ASSERT_TRUE(inspection);
    auto r = client.inspect_predecessor_input("SCRIPT", *inspection);
    ASSERT_TRUE(r) << error_text(r.error());
    EXPECT_EQ(r->get("operation")->as_string(), "VEDE_SNAPSHOT_COMPARE");
    EXPECT_FALSE(r->get("projection_performed")->as_bool());
    const auto& inputs = r->get("inputs")->as_array();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].get("field")->as_string(), "before_json");
    EXPECT_EQ(inputs[0].get("schema_version")->as_string(), "vandr.vede.v1");
    EXPECT_EQ(inputs[0].get("member_count")->as_uint(), 2u);
    EXPECT_EQ(inputs[1].get("json_kind")->as_string(), "array");
    EXPECT_EQ(inputs[1].get("sha256")->as_string(), headless::util::sha256_prefixed("[1,2]"));

    struct Case {
        const char* name;
        std::string text;
        std::string detail_prefix;
    };
    const Case cases[] = {
        {"not JSON", R"({"operation":"VEDE_SNAPSHOT_STRUCTURE","snapshot_json":"{nope"})",
         "VANDR_IPC_MALFORMED_REQUEST: MACHINE_INSPECTION_INPUT_INVALID: snapshot_json: "},
        {"trailing text", R"({"operation":"INTEGRATION_DISCOVER","request_json":"{} x"})",
         "VANDR_IPC_MALFORMED_REQUEST: MACHINE_INSPECTION_INPUT_INVALID: request_json: "},
        {"too large", R"({"operation":"VEDE_SNAPSHOT_STRUCTURE","snapshot_json":")" + std::string(786433, ' ') + R"("})",
         "VANDR_IPC_MALFORMED_REQUEST: MACHINE_INSPECTION_TOO_LARGE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = json::from_text<headless::machine::MachineInspection>(c.text);
        ASSERT_TRUE(in);
        auto res = client.inspect_predecessor_input("SCRIPT", *in);
        ASSERT_FALSE(res);
        EXPECT_TRUE(res.error().detail.starts_with(c.detail_prefix)) << res.error().detail;
    }
}

// The operator tool against the real service: a whole session.
TEST(LocalWorkService, VandrctlOperatorSession) {
    Fixture f;
    RunningService running(f.config);
    const std::string socket = running.service().socket_path().string();
    // Its exit code, and its output with the error stream after it.
    auto run = [&](std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--socket", socket});
        auto r = test_support::run_program(VANDRCTL_PATH, std::move(args), input);
        return std::pair<int, std::string>(r.exit_code, r.out + r.err);
    };
    auto [rc, out] = run({"work", "run", "CREATE_AUDIT_ARTIFACT", "Audit the release", "key-1"});
    ASSERT_EQ(rc, 0) << out;
    auto doc = json::parse(out);
    ASSERT_TRUE(doc) << out;
    const std::string work_id = doc->get("result")->get("work_id")->as_string();
    EXPECT_EQ(doc->get("prepared_plan")->get("operation_id")->as_string(), "CREATE_AUDIT_ARTIFACT");

    std::tie(rc, out) = run({"work", "run", "CREATE_AUDIT_ARTIFACT", "Audit the release, again", "key-2"});
    ASSERT_EQ(rc, 0) << out;
    std::tie(rc, out) = run({"work", "list", "--limit", "1"});
    ASSERT_EQ(rc, 0) << out;
    auto list = json::parse(out);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->get("works")->as_array().size(), 1u);
    EXPECT_NE(list->get("works")->as_array()[0].get("work_id")->as_string(), work_id);
    EXPECT_EQ(list->get("receipts")->as_array().size(), 1u);

    std::tie(rc, out) = run({"work", "show", work_id});
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(json::parse(out)->get("works")->as_array()[0].get("state")->as_string(), "AWAITING_HUMAN_ACCEPTANCE");

    const std::vector<std::pair<std::vector<std::string>, int>> exits = {
        {{"work", "show", "work-none"}, 3},
        {{"work", "run", "DROP_TABLES", "x", "key-3"}, 4},
        {{"work", "run", "CREATE_AUDIT_ARTIFACT", "Something else", "key-1"}, 3},
    };
    for (const auto& [args, code] : exits) {
        std::tie(rc, out) = run(args);
        EXPECT_EQ(rc, code) << ::testing::PrintToString(args) << ": " << out;
    }

    std::tie(rc, out) = run({"machine", "inspect"}, R"({"operation":"INTEGRATION_VALIDATE","request_json":"{}"})");
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(json::parse(out)->get("operation")->as_string(), "INTEGRATION_VALIDATE");
    std::tie(rc, out) = run({"status"});
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Total Work            2"), std::string::npos) << out;
}
