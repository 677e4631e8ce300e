// Readers of the runtime records a page sends: detection observations,
// candidates, selections and bindings, and the portable and network runtime
// records, whose first missing key and array elements follow their own key
// order.
#include <gtest/gtest.h>

#include <string>

#include "ai_detect_v2/commands.hpp"
#include "ai_settings/portable_results.hpp"
#include "network_runtime_discovery/records.hpp"
#include "portable_runtime/contracts.hpp"

namespace {

namespace ad = ai_detect_v2;
namespace pr = portable_runtime;

// Runs small JSON texts through the readers of detection, portable and network runtime records and
// compares the outcome with an exact message or "<ok>". The detection tests glue their inputs
// together from shared fragments, so a row shows only the keys it is about. The portable table
// mixes record types by keeping a pointer to an instantiation of this helper in the row. Where
// field values matter, the tests parse directly and assert success before touching the record. The
// binding test instead starts from a default record written out as JSON and alters it step by
// step.
template <class T>
std::string read_error(const std::string& text) {
    auto r = json::from_text<T>(text);
    return r ? std::string("<ok>") : r.error().message;
}

// Used where a whole table goes to one reader, so the record type is named once in the loop and
// not in the row.
struct InputCase {
    std::string input;
    std::string error;
};

using Reader = std::string (*)(const std::string&);

// Carries its own reader, for a table whose rows are about different record types.
struct ReaderCase {
    Reader read;
    std::string input;
    std::string error;
};

// A fragment, not valid JSON by itself: it has no braces and no comma at either end, so the user
// adds both. Together with `observation_id` it makes a complete observation; optional keys such as
// `protocol` are left out on purpose.
const std::string OBSERVATION_REST =
    R"("region_observations":[],"security_observations":[],"capability_observations":[],"catalog_entries":[],)"
    R"("source_references":[],"observed_at_epoch_seconds":1,"read_only":true,"provider_calls_performed":false,)"
    R"("credentials_accessed":false,"managed_state_materialized":false,"installation_observed":false)";
// The same kind of fragment for a candidate. It lacks the four flags on reading, provider calls,
// credentials and managed state, which a candidate is accepted without.
const std::string CANDIDATE_REST =
    R"("region_observations":[],"security_observations":[],"capability_observations":[],"catalog_entries":[],)"
    R"("source_references":[],"observed_at_epoch_seconds":1,"installation_observed":false)";
// Unlike the two fragments above, this is a whole object with its braces, ready to be put after a
// key.
const std::string REFERENCE = R"({"reference_id":"r","reference_kind":"RUNTIME","source_uri":"ref://r",)"
                              R"("digest_sha256":null,"secret_material_included":false,"managed_state_materialized":false})";

// Covers null, sign, type and nested errors for one record, along with keys that may be null or
// unknown.
TEST(DetectionReaders, ObservationTable) {
    // A negative number is an "invalid value", since it is an integer out of range, while text or
    // a fraction is an "invalid type". Most failing rows leave out the remaining keys, which works
    // because a bad value is reported before the missing ones are looked at. In `["a",1]` the
    // first element passes and the second is the one named.
    const InputCase cases[] = {
        {"{\"observation_id\":\"\"," + OBSERVATION_REST + "}", "<ok>"},
        {"{\"observation_id\":\"o\",\"protocol\":null,\"serving_mode\":null,\"note\":[1,{}]," + OBSERVATION_REST + "}",
         "<ok>"},
        {"{\"observation_id\":null," + OBSERVATION_REST + "}", "invalid type: null, expected a string"},
        {R"({"observation_id":"o","observed_at_epoch_seconds":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"observation_id":"o","observed_at_epoch_seconds":"1"})", "invalid type: string \"1\", expected u64"},
        {R"({"observation_id":"o","observed_at_epoch_seconds":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"observation_id":"o","region_observations":null})", "invalid type: null, expected a sequence"},
        {R"({"observation_id":"o","region_observations":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"observation_id":"o","read_only":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"observation_id":"o","capability_observations":["x"]})",
         "invalid type: string \"x\", expected struct CapabilityObservationV2"},
        {"{" + OBSERVATION_REST + "}", "missing field `observation_id`"},
    };
    // The messages are compared whole, so a change in wording fails here as well as a change in
    // behaviour.
    for (const InputCase& c : cases) EXPECT_EQ(read_error<ad::RuntimeDiscoveryObservationV2>(c.input), c.error) << c.input;

    // The fragment already holds a time of 1, so it is cut in two around that key: the part before
    // `observed_at_epoch_seconds` and the part from `read_only` on. The key then appears once,
    // with the new value. The cut relies on `read_only` coming directly after the time in the
    // fragment.
    auto full = json::from_text<ad::RuntimeDiscoveryObservationV2>(
        "{\"observation_id\":\"o\",\"identity_fingerprint\":null,\"observed_at_epoch_seconds\":18446744073709551615," +
        OBSERVATION_REST.substr(0, OBSERVATION_REST.find("\"observed_at_epoch_seconds\"")) +
        OBSERVATION_REST.substr(OBSERVATION_REST.find("\"read_only\"")) + "}");
    ASSERT_TRUE(full) << full.error().message;
    // 18446744073709551615 is the largest u64. It has to arrive exactly, which a detour through a
    // double would not allow.
    EXPECT_EQ(full->observed_at_epoch_seconds, 18446744073709551615u);
    // A null fingerprint is accepted and leaves the field empty.
    EXPECT_FALSE(full->identity_fingerprint);
}

// Candidates, selections and bindings differ in which keys may be null or absent, and the three
// parts of this test pin down those differences.
TEST(DetectionReaders, CandidateSelectionAndBindingTables) {
    // The closing brace is left off so that a row can add `diagnostics` or further keys before
    // ending the object.
    const std::string candidate = R"({"candidate_id":"c","state":"BOUND",)" + CANDIDATE_REST;
    // State names are case-sensitive: "BOUND" is read, "bound" is an unknown variant. Unknown keys
    // such as `extra` are skipped, but `diagnostics` must be present even when its list is empty.
    const InputCase candidates[] = {
        {candidate + R"(,"diagnostics":[]})", "<ok>"},
        {candidate + R"(,"diagnostics":[],"protocol":null,"runtime_class":null,"extra":{"k":[1]}})", "<ok>"},
        {candidate + "}", "missing field `diagnostics`"},
        {R"({"candidate_id":"c","state":"bound","diagnostics":[]})", "unknown variant `bound`"},
        {"{" + CANDIDATE_REST + R"(,"diagnostics":[]})", "missing field `candidate_id`"},
        {"7", "invalid type: integer `7`, expected struct AiDetectV2Candidate"},
    };
    // Only the start of the message is compared, which lets the `bound` row stop after the
    // rejected name. If the message is shorter than the expected text, the cut returns all of it
    // and the comparison still fails.
    for (const InputCase& c : candidates) {
        const std::string got = read_error<ad::AiDetectV2Candidate>(c.input);
        EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.input;
    }

    // Inside the reference set `model` may be null or absent, while `runtime` may be neither. A
    // confirmation of false is read without complaint, so reading alone doesn't mean the person
    // agreed. 1.0 is refused as a u64 although it is a whole number. The last two rows hold the
    // same four values, and only the one with the flag in front is accepted.
    const InputCase selections[] = {
        {R"({"approval_reference":"a","references":{"runtime":)" + REFERENCE +
             R"(},"selected_at_epoch_seconds":1,"confirmed_by_user":false})",
         "<ok>"},
        {R"({"approval_reference":"a","references":{"runtime":)" + REFERENCE +
             R"(,"model":null},"selected_at_epoch_seconds":1,"confirmed_by_user":null})",
         "invalid type: null, expected a boolean"},
        {R"({"approval_reference":"a","references":null})", "invalid type: null, expected struct BindingReferenceSetV2"},
        {R"({"approval_reference":"a","references":{"model":)" + REFERENCE + "}}", "missing field `runtime`"},
        {R"({"approval_reference":"a","references":{"runtime":null}})",
         "invalid type: null, expected struct ExternalReferenceV2"},
        {R"({"approval_reference":"a","selected_at_epoch_seconds":-5})", "invalid value: integer `-5`, expected u64"},
        {R"({"approval_reference":"a","selected_at_epoch_seconds":1.0})",
         "invalid type: floating point `1.0`, expected u64"},
        // The person's confirmation comes first, in both forms.
        {"{}", "missing field `confirmed_by_user`"},
        {R"([true,"a",{"runtime":)" + REFERENCE + "},1]", "<ok>"},
        {R"(["a",{"runtime":)" + REFERENCE + "},1,true]", "invalid type: string \"a\", expected a boolean"},
    };
    // These rows are compared in full, unlike the candidates above.
    for (const InputCase& c : selections) EXPECT_EQ(read_error<ad::ExplicitBindingSelectionV2>(c.input), c.error) << c.input;

    // The binding record holds what the person approved: no null where a candidate may have one.
    auto binding = json::to_value(ad::AiDetectV2BindingRecord{}).value();
    // A default record must survive being written and read back. This is the baseline: the later
    // failures can then be put down to the single key that was changed.
    EXPECT_EQ(read_error<ad::AiDetectV2BindingRecord>(binding.to_compact()), "<ok>");
    // Setting the digest explicitly makes sure the key is there as a string before the null and
    // erase steps.
    binding.as_object().insert_or_assign("binding_digest_sha256", json::Value(std::string()));
    EXPECT_EQ(read_error<ad::AiDetectV2BindingRecord>(binding.to_compact()), "<ok>");
    // All four keys must hold a string here, although the detection tables above accept null for
    // some of them.
    for (const char* key : {"identity_fingerprint", "protocol", "runtime_class", "serving_mode"}) {
        // A fresh copy per key keeps the nulls from piling up; otherwise later passes would still
        // fail on an earlier key.
        auto with_null = binding;
        with_null.as_object().insert_or_assign(key, json::Value());
        EXPECT_EQ(read_error<ad::AiDetectV2BindingRecord>(with_null.to_compact()), "invalid type: null, expected a string")
            << key;
    }
    // Erasing comes last because it changes the shared value, and the copies made above need the
    // digest in place.
    binding.as_object().erase("binding_digest_sha256");
    EXPECT_EQ(read_error<ad::AiDetectV2BindingRecord>(binding.to_compact()), "missing field `binding_digest_sha256`");
}

// Checks both the choice of the key to report and the number type the message names.
TEST(PortableReaders, MissingKeysInTheRecordsOwnOrder) {
    // The order of keys in the record decides, not the order in the text: a result envelope that
    // stops at `latency_ms` lacks several keys, and `usage` is named because it comes first among
    // them. An approval given as "x" is reported by its expected record even though `authority` is
    // missing too. In the probe rows the other keys are valid, so the message can only come from
    // the number under test; the largest 64-bit value is still accepted as a response bound.
    const ReaderCase cases[] = {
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
        // The probe's response bound is a size in memory, its time-out a plain u64.
        {read_error<network_runtime_discovery::NetworkProbeRequest>,
         R"({"endpoint_id":"e","observed_at_epoch_seconds":1,"timeout_ms":1,"maximum_response_bytes":-1})",
         "invalid value: integer `-1`, expected usize"},
        {read_error<network_runtime_discovery::NetworkProbeRequest>,
         R"({"endpoint_id":"e","observed_at_epoch_seconds":1,"timeout_ms":-1,"maximum_response_bytes":1})",
         "invalid value: integer `-1`, expected u64"},
        {read_error<network_runtime_discovery::NetworkProbeRequest>,
         R"({"endpoint_id":"e","observed_at_epoch_seconds":1,"timeout_ms":1,"maximum_response_bytes":1.5})",
         "invalid type: floating point `1.5`, expected usize"},
        {read_error<network_runtime_discovery::NetworkProbeRequest>,
         R"({"endpoint_id":"e","observed_at_epoch_seconds":1,"timeout_ms":1,"maximum_response_bytes":18446744073709551615})",
         "<ok>"},
    };
    // The row calls its own reader, so the loop needs no knowledge of the record types.
    for (const ReaderCase& c : cases) EXPECT_EQ(c.read(c.input), c.error) << c.input;
}

// Array elements carry no names, so moving a field in a record's key order silently changes what
// these texts mean. The checks below would show it.
TEST(PortableReaders, ArrayFormsTakeTheKeyOrder) {
    auto freshness = json::from_text<network_runtime_discovery::NetworkFreshnessInput>("[100,30]");
    ASSERT_TRUE(freshness) << freshness.error().message;
    EXPECT_EQ(freshness->evaluated_at_epoch_seconds, 100u);
    EXPECT_EQ(freshness->maximum_age_seconds, 30u);

    // The flag is last of eight elements and is set to true, so a field left at false would be
    // noticed.
    auto approval = json::from_text<pr::ApprovalContract>(R"(["a","s","r","b",["x"],"p","2026-01-01",true])");
    ASSERT_TRUE(approval) << approval.error().message;
    EXPECT_EQ(approval->expires_at, "2026-01-01");
    EXPECT_TRUE(approval->consumed);

    // Four strings come before the two numbers. The checks look at the neighbours
    // `runtime_definition_id` and `binding_id`, which a wrong order could exchange without a parse
    // error.
    auto budget = json::from_text<pr::BudgetReservation>(R"(["id","runtime","binding","calls",3,9])");
    ASSERT_TRUE(budget) << budget.error().message;
    EXPECT_EQ(budget->runtime_definition_id, "runtime");
    EXPECT_EQ(budget->binding_id, "binding");

    // Checking the second and the last element ties down both ends of the long record, with the
    // optional places between them filled by null.
    auto selection = json::from_text<pr::BindingSelection>(
        R"(["c",false,null,null,null,null,null,null,null,null,null,null,null,"approval"])");
    ASSERT_TRUE(selection) << selection.error().message;
    EXPECT_FALSE(selection->confirmed_by_user);
    EXPECT_EQ(selection->approval_reference, "approval");

    // A three-element array fills the whole error record; leaving one out of the object form is an
    // error in the table above.
    auto error = json::from_text<pr::PortableErrorContract>(R"(["CODE","message",true])");
    ASSERT_TRUE(error) << error.error().message;
    EXPECT_EQ(error->message, "message");
    EXPECT_TRUE(error->retryable);
}

}  // namespace
