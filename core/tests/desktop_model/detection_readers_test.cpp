// Readers of the detection records a page sends: the observation, the
// candidate made from it, the person's selection and the binding record.
#include <gtest/gtest.h>

#include "ai_detect_v2/records.hpp"

namespace {

namespace ad = ai_detect_v2;

// Reads the text as T, throws the value away and returns either the marker <ok> or the reader's
// message. Accepted and refused inputs can therefore share one table and one string comparison.
template <class T>
std::string read_error(const std::string& text) {
    auto r = json::from_text<T>(text);
    return r ? std::string("<ok>") : r.error().message;
}

// The members are std::string and not views because many inputs are joined at run time and the row
// must own the result.
struct Case {
    std::string input;
    std::string error;
};

// A run of members without braces or a trailing comma, to be completed by the caller. It leaves
// out observation_id and already carries observed_at_epoch_seconds, so a row that wants its own
// time value must not append it as it stands.
const std::string OBSERVATION_REST =
    R"("region_observations":[],"security_observations":[],"capability_observations":[],"catalog_entries":[],)"
    R"("source_references":[],"observed_at_epoch_seconds":1,"read_only":true,"provider_calls_performed":false,)"
    R"("credentials_accessed":false,"managed_state_materialized":false,"installation_observed":false)";
// Leaves out candidate_id, state and diagnostics, so that rows can drop or change them one at a
// time.
const std::string CANDIDATE_REST =
    R"("region_observations":[],"security_observations":[],"capability_observations":[],"catalog_entries":[],)"
    R"("source_references":[],"observed_at_epoch_seconds":1,"installation_observed":false)";
// Unlike the two fragments above, this is a complete object with its braces and can be used
// directly as a member's value.
const std::string REFERENCE = R"({"reference_id":"r","reference_kind":"RUNTIME","source_uri":"ref://r",)"
                              R"("digest_sha256":null,"secret_material_included":false,"managed_state_materialized":false})";

TEST(DetectionReaders, ObservationTable) {
    // The second row shows that null is accepted for protocol and serving_mode and that an unknown
    // member is skipped, whatever its shape. The short rows lack most members and still expect a
    // complaint about a value: a bad value is reported when it is met, before the check for
    // missing members at the end of the object.
    const Case cases[] = {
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
    for (const Case& c : cases) EXPECT_EQ(read_error<ad::RuntimeDiscoveryObservationV2>(c.input), c.error) << c.input;

    // Cuts the time member out of the shared fragment so that it appears once, with the value
    // given here. The first piece runs from the start up to the key observed_at_epoch_seconds and
    // keeps its comma; the second starts at read_only and runs to the end.
    auto full = json::from_text<ad::RuntimeDiscoveryObservationV2>(
        "{\"observation_id\":\"o\",\"identity_fingerprint\":null,\"observed_at_epoch_seconds\":18446744073709551615," +
        OBSERVATION_REST.substr(0, OBSERVATION_REST.find("\"observed_at_epoch_seconds\"")) +
        OBSERVATION_REST.substr(OBSERVATION_REST.find("\"read_only\"")) + "}");
    ASSERT_TRUE(full) << full.error().message;
    // This is 2^64 - 1, the largest value a u64 can hold. A reader that went through a double or a
    // signed integer could not return it exactly.
    EXPECT_EQ(full->observed_at_epoch_seconds, 18446744073709551615u);
    EXPECT_FALSE(full->identity_fingerprint);
}

TEST(DetectionReaders, CandidateSelectionAndBindingTables) {
    // The object is left open on purpose: each row that uses it adds its last members and the
    // closing brace.
    const std::string candidate = R"({"candidate_id":"c","state":"BOUND",)" + CANDIDATE_REST;
    // Variant names are matched by exact case, so "bound" is refused although "BOUND" is accepted
    // in the first row.
    const Case candidates[] = {
        {candidate + R"(,"diagnostics":[]})", "<ok>"},
        {candidate + R"(,"diagnostics":[],"protocol":null,"runtime_class":null,"extra":{"k":[1]}})", "<ok>"},
        {candidate + "}", "missing field `diagnostics`"},
        {R"({"candidate_id":"c","state":"bound","diagnostics":[]})", "unknown variant `bound`"},
        {"{" + CANDIDATE_REST + R"(,"diagnostics":[]})", "missing field `candidate_id`"},
        {"7", "invalid type: integer `7`, expected struct AiDetectV2Candidate"},
    };
    // Just the beginning of the message is compared, because the text for an unknown variant may
    // go on after the name. When the message is shorter than expected, substr returns all of it
    // and the comparison still fails properly.
    for (const Case& c : candidates) {
        const std::string got = read_error<ad::AiDetectV2Candidate>(c.input);
        EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.input;
    }

    // In the second row the model reference is null and the complaint is about the boolean after
    // it, so a null model passes while a null runtime, in the fifth row, does not. The fourth row
    // has no selection time either, yet the missing runtime is named, because the inner object is
    // finished first.
    const Case selections[] = {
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
    };
    for (const Case& c : selections) EXPECT_EQ(read_error<ad::ExplicitBindingSelectionV2>(c.input), c.error) << c.input;

    // The binding record holds what the person approved: no null where a candidate may have one.
    auto binding = json::to_value(ad::AiDetectV2BindingRecord{}).value();
    // A default record goes through writer and reader unchanged in shape, which gives the steps
    // below a valid starting point to alter.
    EXPECT_EQ(read_error<ad::AiDetectV2BindingRecord>(binding.to_compact()), "<ok>");
    // An empty digest is accepted by the reader: it asks for a string to be present and does not
    // judge its content.
    binding.as_object().insert_or_assign("binding_digest_sha256", json::Value(std::string()));
    EXPECT_EQ(read_error<ad::AiDetectV2BindingRecord>(binding.to_compact()), "<ok>");
    // Each round starts from a fresh copy, so exactly one member is null and the message can be
    // blamed on the key printed with it.
    for (const char* key : {"identity_fingerprint", "protocol", "runtime_class", "serving_mode"}) {
        auto with_null = binding;
        with_null.as_object().insert_or_assign(key, json::Value());
        EXPECT_EQ(read_error<ad::AiDetectV2BindingRecord>(with_null.to_compact()), "invalid type: null, expected a string")
            << key;
    }
    // Comes last because it alters the shared value, which the loop above needs complete.
    binding.as_object().erase("binding_digest_sha256");
    EXPECT_EQ(read_error<ad::AiDetectV2BindingRecord>(binding.to_compact()), "missing field `binding_digest_sha256`");
}

}  // namespace
