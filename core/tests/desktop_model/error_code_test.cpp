// The planner's failure codes as the desktop shows them: each code's JSON form
// and the rejection text of a failed dispatch.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "error/vandr_error.hpp"
#include "ziz/ipc/dispatcher.hpp"

namespace {

using error::CoreError;
using error::ErrorCode;

// write_code_json appends to the string it is given, so starting from an empty one leaves the
// code's JSON text alone in the result.
std::string code_json(ErrorCode code) {
    std::string out;
    error::write_code_json(code, out);
    return out;
}

TEST(CoreErrorCodes, JsonFormIsTheQuotedName) {
    // The numbers are the underlying values of the enumerators. Inserting or moving an enumerator
    // shifts the ones after it and breaks these rows even if no name changed.
    const std::pair<int, std::string_view> cases[] = {
        {0, "\"VANDR_STATE_INVALID_TRANSITION\""},
        {2, "\"VANDR_IPC_UNKNOWN_COMMAND\""},
        {9, "\"VANDR_CREDENTIAL_RAW_VALUE_FORBIDDEN\""},
        {18, "\"VANDR_SYNC_WORK_RECORD_IDENTITY_MISMATCH\""},
        {21, "\"VANDR_INTERNAL_FAILURE\""},
    };
    for (auto [index, expected] : cases) {
        EXPECT_EQ(code_json(static_cast<ErrorCode>(index)), expected) << index;
    }
    // Counts the bare name: 40 characters, without the two quotes that the JSON form adds around
    // it.
    EXPECT_EQ(json::enum_name(ErrorCode::SyncWorkRecordIdentityMismatch).size(), 40u);
    // The engine's writer and the named writer agree.
    EXPECT_EQ(*json::to_compact(ErrorCode::SyncUnsupportedChange), code_json(ErrorCode::SyncUnsupportedChange));
    // Text already in the output must survive, since the writer adds at the end and does not
    // clear.
    std::string appended = "x";
    error::write_code_json(ErrorCode::StateUnknown, appended);
    EXPECT_EQ(appended, "x\"VANDR_STATE_UNKNOWN\"");
}

TEST(CoreErrorCodes, RejectionTextKeepsTheQuotes) {
    // One slot serves all three calls, and nothing here prepares a route in it. The last call
    // depends on that.
    ziz::ipc::RouteSlot slot;
    // The command is a known one and just the schema version differs, so the refusal comes from
    // the version check.
    auto wrong = ziz::ipc::ZizIpcRequest{"ziz.ipc.v2", ziz::ipc::ZizIpcCommand::TargetsDiscover, {}};
    auto refused = ziz::ipc::ZizIpcDispatcher::dispatch(slot, wrong);
    ASSERT_FALSE(refused);
    const CoreError& e = refused.error();
    EXPECT_EQ(e.to_string(), "\"VANDR_IPC_SCHEMA_VERSION_MISMATCH\": ZIZ IPC schema version mismatch");

    // Now the version is right and the payload names a plan, so the refusal is about the command
    // itself.
    auto start = ziz::ipc::ZizIpcDispatcher::dispatch(
        slot, {"ziz.ipc.v1", ziz::ipc::ZizIpcCommand::ExecutionStart, *json::parse(R"({"plan_id":"p"})")});
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().to_string(), "\"VANDR_IPC_UNKNOWN_COMMAND\": execution start is not materialized in Wave C");

    // Inspecting a plan needs a route in the slot. As the earlier calls were refused and left
    // none, this one is answered with the internal failure code.
    auto inspect = ziz::ipc::ZizIpcDispatcher::dispatch(slot, {"ziz.ipc.v1", ziz::ipc::ZizIpcCommand::PlanInspect, {}});
    ASSERT_FALSE(inspect);
    EXPECT_EQ(inspect.error().to_string(), "\"VANDR_INTERNAL_FAILURE\": canonical ZIZ route has not been prepared");

    // Made with a code and a message in one step; the message is sanitised.
    EXPECT_EQ(CoreError::make(ErrorCode::InternalFailure, 0, "Password=abc").to_string(),
              "\"VANDR_INTERNAL_FAILURE\": redacted sensitive diagnostic");
}

}  // namespace
