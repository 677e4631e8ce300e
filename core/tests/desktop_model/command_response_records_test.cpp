// The records that exist only as page answers: every member present, in the
// listed order, absent texts as null, nested JSON values in key order.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "code_assistant/audit_history.hpp"
#include "code_assistant/records.hpp"
#include "json/value.hpp"
#include "tresmill_admin_runtime/records.hpp"

namespace {

namespace ca = code_assistant;

// Serialises a record with json::to_compact and hands back the bytes. A failed write is recorded
// through EXPECT_TRUE, which does not stop the test, and an empty string comes back instead of a
// dereferenced error. The comparison that follows then fails as well, with the writer's own
// message already in the log.
template <class T>
std::string text(const T& record) {
    auto t = json::to_compact(record);
    EXPECT_TRUE(t) << (t ? "" : t.error().to_string());
    return t ? *t : std::string();
}

TEST(CommandResponseRecords, WrittenForms) {
    // The nested value is given as z, b, a with y before x inside, so a writer that kept input
    // order would be caught at both levels. The array [2,1] must stay unsorted, since ordering
    // applies to object keys and not to elements.
    tresmill_admin_runtime::TresmillNativeResponse native{"vandr.tresmill-third-lifecycle-native.v1", "PROJECTED",
                                                          "VANDR_ENGINE_RUST", "CONTRIBUTION_CORRELATION",
                                                          *json::parse(R"({"z":1,"b":[2,1],"a":{"y":0,"x":0}})"),
                                                          std::nullopt};
    // Just two members are set here. The expected row therefore also pins the defaults: null for
    // the ids and texts nobody filled in, and 0 for the call count.
    ca::CodeAssistantExecutionState idle;
    idle.state = "IDLE";
    idle.authority_ceiling = "L2";
    ca::ResolvedCodeContext context;
    context.context_id = "c";
    ca::SourceInspectionProjection inspection;
    inspection.schema_version = "zelk.vuzedudu.source-inspection-projection.v1";
    ca::CodeAssistantExecuteResult executed;
    executed.provider_response_sha256 = "ab";
    ca::audit_history::AuditHistoryRecordResult history{"PERSISTED", "REFERENCE", "r", "/p", "00", "LOCAL"};

    struct Row {
        std::string written;
        std::string expected;
    };
    // The text calls run while this array is being built, so a failed write is reported before the
    // loop makes its first comparison.
    const Row rows[] = {
        // `data` comes out in ascending key order; no error code is written as null, not left out.
        {text(native), R"({"schema_version":"vandr.tresmill-third-lifecycle-native.v1","status":"PROJECTED",)"
                       R"("canonical_owner":"VANDR_ENGINE_RUST","operation":"CONTRIBUTION_CORRELATION",)"
                       R"("data":{"a":{"x":0,"y":0},"b":[2,1],"z":1},"error_code":null})"},
        {text(idle), R"({"state":"IDLE","request_id":null,"context_id":null,"proposal_id":null,"patch_id":null,)"
                     R"("undo_id":null,"validation_status":null,"last_error":null,"provider_call_count":0,)"
                     R"("authority_ceiling":"L2"})"},
        {text(context), R"({"context_id":"c","request_id":"","file_path":"","language_id":"","file_sha256":"",)"
                        R"("selected_text":"","surrounding_context":"","diagnostics":[],"redaction_count":0,)"
                        R"("truncated":false,"resolved_at":""})"},
        {text(history), R"({"status":"PERSISTED","record_type":"REFERENCE","record_id":"r","persisted_path":"/p",)"
                        R"("sha256":"00","authority_boundary":"LOCAL"})"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.written, row.expected);

    // Matches a fragment and stops right after the diff_state key, so the value of that member is
    // left open. Within the fragment an unset state is an empty string, while the unset hash and
    // source text are null.
    const std::string inspected = text(inspection);
    EXPECT_NE(inspected.find(R"("source_state":"","source_sha256":null,"source_text":null,"diff_state":)"),
              std::string::npos)
        << inspected;
    // A prefix check that ends at the opening brace of the proposal, whose content is not
    // compared. The request id left unset and the hash set to "ab" stand side by side, showing the
    // null form and the written form in one answer.
    const std::string execute = text(executed);
    EXPECT_TRUE(execute.starts_with(R"({"status":"","request_id":"","execution_id":"","provider_id":"",)"
                                    R"("project_id":"","location":"","model_id":"","credential_class":"",)"
                                    R"("provider_request_id":null,"provider_response_sha256":"ab","proposal":{)"))
        << execute;
}

}  // namespace
