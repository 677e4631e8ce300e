// Readers of the portable and network runtime records a page sends: the
// first missing key named is the first in the record's own key order, and
// the array form takes its elements in that order.
#include <gtest/gtest.h>

#include "ai_detect_v2/commands.hpp"
#include "ai_settings/portable_results.hpp"
#include "network_runtime_discovery/records.hpp"
#include "portable_runtime/contracts.hpp"

namespace {

namespace pr = portable_runtime;

// Checks which error the portable and network runtime readers give for faulty objects, and where
// array elements end up in the record. The helper reads JSON text in the default dialect and turns
// the result into one string, "<ok>" or the error message. Being a template with a single
// signature, it can be stored as a plain function pointer, so one table covers several record
// types. The array test calls the parser directly, because it needs the fields and not only the
// outcome.
template <class T>
std::string read_error(const std::string& text) {
    auto r = json::from_text<T>(text);
    return r ? std::string("<ok>") : r.error().message;
}

using Reader = std::string (*)(const std::string&);

// Holds a reader for one record type, the JSON text it gets and the exact message due, or "<ok>"
// when the text must be accepted.
struct Case {
    Reader read;
    std::string input;
    std::string error;
};

TEST(PortableReaders, MissingKeysInTheRecordsOwnOrder) {
    // A bad value is reported ahead of a missing key: 4294967296 is one more than a u32 can hold,
    // and that is named although the reservation's other keys are absent. With two bad values, as
    // in `approval_id` 1 and `consumed` "yes", the first one in the text is named. Null is not the
    // same as absent: the envelope takes `usage` as null but complains when the key is left out.
    const Case cases[] = {
        {read_error<pr::BindingSelection>, R"({"selected_candidate_id":"c"})", "missing field `confirmed_by_user`"},
        {read_error<pr::BindingSelection>,
         R"({"selected_candidate_id":"c","confirmed_by_user":false,"approval_reference":"a"})", "<ok>"},
        {read_error<pr::ApprovalContract>,
         R"({"approval_id":"a","approval_state":"s","runtime_definition_id":"r","binding_id":"b",)"
         R"("capability_scope":[],"approved_by":"p","expires_at":"2000-01-01T00:00:00Z"})",
         "missing field `consumed`"},
        {read_error<pr::ApprovalContract>, R"({"approval_id":1,"consumed":"yes"})",
         "invalid type: integer `1`, expected a string"},
        {read_error<pr::BudgetReservation>, R"({"budget_reservation_id":"b"})", "missing field `runtime_definition_id`"},
        {read_error<pr::BudgetReservation>, R"({"authorized_units":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {read_error<pr::PortableErrorContract>, R"({"code":"c","message":"m"})", "missing field `retryable`"},
        {read_error<pr::PortableErrorContract>, R"({"code":"c"})", "missing field `message`"},
        {read_error<pr::PortableResultEnvelope>,
         R"({"execution_id":"e","runtime_definition_id":"r","binding_id":"b","adapter_id":"a","correlation_id":"c",)"
         R"("status":"s","normalized_result":null,"provider_metadata":{},"usage":null,"latency_ms":1,)"
         R"("evidence_refs":[],"completed_at":"t","credential_values_recorded":false})",
         "missing field `result_digest`"},
        {read_error<pr::PortableResultEnvelope>,
         R"({"execution_id":"e","runtime_definition_id":"r","binding_id":"b","adapter_id":"a","correlation_id":"c",)"
         R"("status":"s","normalized_result":null,"provider_metadata":{},"latency_ms":1})",
         "missing field `usage`"},
        {read_error<ai_settings::PortableRuntimeAdmissionRequest>,
         R"({"runtime_definition_id":"r","binding_id":"b"})", "missing field `authority`"},
        {read_error<ai_settings::PortableRuntimeAdmissionRequest>,
         R"({"runtime_definition_id":"r","binding_id":"b","approval":"x"})",
         "invalid type: string \"x\", expected struct ApprovalContract"},
        {read_error<network_runtime_discovery::NetworkFreshnessInput>, "{}", "missing field `evaluated_at_epoch_seconds`"},
        {read_error<network_runtime_discovery::NetworkFreshnessInput>, R"({"evaluated_at_epoch_seconds":5})",
         "missing field `maximum_age_seconds`"},
        {read_error<ai_detect_v2::FreshnessInputV2>, "{}", "missing field `evaluated_at_epoch_seconds`"},
    };
    // Rows differ only in their data, so the input is printed on failure to show which one broke.
    for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.error) << c.input;
}

TEST(PortableReaders, ArrayFormsTakeTheKeyOrder) {
    // 100 goes to the evaluation time and 30 to the maximum age. The two values differ so that
    // swapped fields would be caught.
    auto freshness = json::from_text<network_runtime_discovery::NetworkFreshnessInput>("[100,30]");
    ASSERT_TRUE(freshness) << freshness.error().message;
    EXPECT_EQ(freshness->evaluated_at_epoch_seconds, 100u);
    EXPECT_EQ(freshness->maximum_age_seconds, 30u);

    // `expires_at` is the seventh element. A date without a time is accepted and kept letter for
    // letter, so reading doesn't check the timestamp's form.
    auto approval = json::from_text<pr::ApprovalContract>(R"(["a","s","r","b",["x"],"p","2026-01-01",true])");
    ASSERT_TRUE(approval) << approval.error().message;
    EXPECT_EQ(approval->expires_at, "2026-01-01");
    EXPECT_TRUE(approval->consumed);

    // The second and third elements are both strings, so a swap would still parse; comparing the
    // two values is what reveals it.
    auto budget = json::from_text<pr::BudgetReservation>(R"(["id","runtime","binding","calls",3,9])");
    ASSERT_TRUE(budget) << budget.error().message;
    EXPECT_EQ(budget->runtime_definition_id, "runtime");
    EXPECT_EQ(budget->binding_id, "binding");

    // The nulls hold the places of keys that the object form may leave out. Without them
    // "approval" would land in an earlier field.
    auto selection = json::from_text<pr::BindingSelection>(
        R"(["c",false,null,null,null,null,null,null,null,null,null,null,null,"approval"])");
    ASSERT_TRUE(selection) << selection.error().message;
    EXPECT_FALSE(selection->confirmed_by_user);
    EXPECT_EQ(selection->approval_reference, "approval");

    // Order here is code, message, retryable, the same order in which the object form names its
    // missing keys.
    auto error = json::from_text<pr::PortableErrorContract>(R"(["CODE","message",true])");
    ASSERT_TRUE(error) << error.error().message;
    EXPECT_EQ(error->message, "message");
    EXPECT_TRUE(error->retryable);
}

}  // namespace
