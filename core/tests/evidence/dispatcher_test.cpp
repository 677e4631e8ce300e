// The typed planner protocol: envelope checks, the credential scan, the ten
// commands and the canonical route slot.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "planner_support.hpp"
#include "ziz/ipc/dispatcher.hpp"

namespace {

using namespace planner_test;
using ziz::ipc::RouteSlot;
using ziz::ipc::ZizIpcCommand;
using ziz::ipc::ZizIpcDispatcher;
using ziz::ipc::ZizIpcRequest;

template <class T>
json::Value value(const T& record) {
    return *json::to_value(record);
}

ZizIpcRequest request(ZizIpcCommand command, json::Value payload = {}) {
    return {"ziz.ipc.v1", command, std::move(payload)};
}

TEST(ZizIpc, EnvelopeAndCredentialChecks) {
    RouteSlot slot;
    auto wrong = request(ZizIpcCommand::TargetsDiscover);
    wrong.schema_version = "ZIZ.IPC.V1";
    EXPECT_EQ(ZizIpcDispatcher::dispatch(slot, wrong).error().message, "ZIZ IPC schema version mismatch");

    auto nested = [](const char* key) {
        return *json::parse(std::string(R"({"outer":[{"inner":{")") + key + R"(":"x"}}]})");
    };
    for (const char* key : {"Password", "TOKEN", "vendor_api_key", "oauth_Access_Token"}) {
        auto refused = ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::TargetsDiscover, nested(key)));
        ASSERT_FALSE(refused) << key;
        EXPECT_EQ(refused.error().message, "raw credential material is forbidden in ZIZ IPC") << key;
        EXPECT_EQ(refused.error().origin, "Native OS/runtime boundary");
    }
    for (const char* key : {"password_ref", "api_token", "credential_reference"}) {
        auto ok = ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::TargetsDiscover, nested(key)));
        ASSERT_TRUE(ok) << key;
        EXPECT_EQ(ok->status, "DISCOVERY_NOT_IMPLEMENTED");
    }
    // Values are never inspected as text.
    EXPECT_TRUE(ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::ExecutionStatus, json::Value("password"))));
}

TEST(ZizIpc, RouteSlotLifecycle) {
    RouteSlot slot;
    for (auto c : {ZizIpcCommand::PlanInspect, ZizIpcCommand::RoutingEvidence, ZizIpcCommand::EnvelopeInspect}) {
        EXPECT_EQ(ZizIpcDispatcher::dispatch(slot, request(c)).error().message,
                  "canonical ZIZ route has not been prepared");
    }
    auto created = ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::PlanCreate, value(planner_inputs())));
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->status, "CANDIDATE_PLAN_CREATED");
    EXPECT_TRUE(created->payload.get("plan") && created->payload.get("routing_evidence"));
    EXPECT_FALSE(ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::PlanInspect)));

    auto prepared = ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::IntegratedPrepare, value(integrated_input())));
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->status, "CANONICAL_INTEGRATED_ROUTE_PREPARED");
    EXPECT_EQ(*prepared->payload.get("planning_status"), json::Value("PreparedForPersistence"));
    EXPECT_TRUE(prepared->payload.get("envelope")->is_null());
    auto text = json::to_compact(*prepared);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(
        R"({"schema_version":"ziz.ipc.v1","command":"ziz.integrated.prepare","status":"CANONICAL_INTEGRATED_ROUTE_PREPARED","payload":{"envelope":null,"plan":)"))
        << *text;

    auto plan = ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::PlanInspect));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->payload, *prepared->payload.get("plan"));
    auto envelope = ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::EnvelopeInspect));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->status, "CANONICAL_ENVELOPE_AVAILABLE");
    EXPECT_TRUE(envelope->payload.is_null());

    // A failing prepare keeps the earlier route.
    auto failing = integrated_input();
    failing.weights = {1, 0, 0, 0, 0, 0};
    EXPECT_EQ(ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::IntegratedPrepare, value(failing))).error().message,
              "scoring weights must total 100");
    EXPECT_EQ(ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::PlanInspect))->payload, plan->payload);

    EXPECT_EQ(ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::ExecutionStart)).error().message,
              "execution start is not materialized in Wave C");
    EXPECT_EQ(ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::PlanCreate, json::Value("x"))).error().message,
              "malformed typed ZIZ IPC request");
}

TEST(ZizIpc, CallerCannotHandInAuthority) {
    RouteSlot slot;
    auto in = integrated_input();
    in.authority_state = ziz::plan::PlannerAuthorityState::AuthorizedCandidate;
    auto prepared = ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::IntegratedPrepare, value(in)));
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(prepared->payload.get("envelope")->is_null());
    EXPECT_EQ(*prepared->payload.get("plan")->get("authority_state"), json::Value("APPROVAL_REQUIRED"));
    EXPECT_TRUE(ZizIpcDispatcher::dispatch(slot, request(ZizIpcCommand::EnvelopeInspect))->payload.is_null());
}

TEST(ZizIpc, RequestReaderRefusesUnknownCommand) {
    auto r = json::from_text<ZizIpcRequest>(R"({"schema_version":"ziz.ipc.v1","command":"ziz.plan.delete","payload":null})");
    ASSERT_FALSE(r);
    auto ok = json::from_text<ZizIpcRequest>(R"({"schema_version":"ziz.ipc.v1","command":"ziz.plan.create","payload":{}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->command, ZizIpcCommand::PlanCreate);
}

}  // namespace
