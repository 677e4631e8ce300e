// The detection answers that pair one record with the boundary descriptor:
// the bytes a page receives, members in their declared order.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ai_detect_v2/commands.hpp"
#include "json/value.hpp"

namespace {

namespace ad = ai_detect_v2;

// Compared byte for byte, so key order and the absence of spaces count as much as the values. It
// is a string_view, which is why the tests wrap it in std::string before joining it with other
// text.
constexpr std::string_view BOUNDARY =
    "{\"canonical_semantic_owner\":\"VANDR_ENGINE_RUST\",\"renderer_role\":\"TYPED_INPUT_AND_PROJECTION_ONLY\","
    "\"provider_calls_performed\":false,\"credentials_accessed\":false,\"managed_state_materialized\":false,"
    "\"execution_authorized\":false}";

// Gives the compact JSON of a record, or an empty string after a recorded non-fatal failure. An
// empty result cannot equal an expected JSON text, so a failed write also shows up in the caller's
// comparison.
template <class T>
std::string compact_text(const T& record) {
    auto t = json::to_compact(record);
    EXPECT_TRUE(t) << (t ? "" : t.error().to_string());
    return t ? *t : std::string();
}

// The compact compact_text of a default record of the given type.
template <class T>
std::string text_of() {
    // T{} means the type must be constructible without arguments, and the result shows the
    // defaults of each member.
    return compact_text(T{});
}

// Ties the constant to what the writer really produces. The other tests splice the same constant
// into their expected texts, so look at this result first when several of them fail together.
TEST(DetectionAnswers, BoundaryIsTheFixedDescriptor) { EXPECT_EQ(text_of<ad::AiDetectV2Boundary>(), BOUNDARY); }

TEST(DetectionAnswers, EveryEnvelopeListsItsRecordsThenTheBoundary) {
    // The nested records are written on their own first and then spliced into the expected
    // envelopes. The rows below thus check the member names, their order and the closing boundary,
    // and keep passing when a nested record gains a member.
    const std::string readiness = text_of<ad::AiDetectV2Readiness>();
    const std::string binding = text_of<ad::AiDetectV2BindingRecord>();
    const std::string candidate = text_of<ad::AiDetectV2Candidate>();
    const std::string observation = text_of<ad::RuntimeDiscoveryObservationV2>();
    const std::string registry = text_of<ad::AiDetectV2ContractRegistry>();
    const std::string boundary(BOUNDARY);
    struct Row {
        std::string written;
        std::string expected;
    };
    const Row rows[] = {
        // An empty retrieval projection still writes its components as an empty array.
        {text_of<ad::RagProjectionEnvelope>(),
         "{\"projection\":{\"components\":[],\"overall_state\":\"\",\"claim_ceiling\":\"\","
         "\"canonical_semantic_owner\":\"\"},\"boundary\":" + boundary + "}"},
        {text_of<ad::AiDetectV2BindingEnvelope>(), "{\"binding\":" + binding + ",\"boundary\":" + boundary + "}"},
        {text_of<ad::AiDetectV2ReadinessEnvelope>(), "{\"readiness\":" + readiness + ",\"boundary\":" + boundary + "}"},
        {text_of<ad::AiDetectV2CandidateEnvelope>(), "{\"candidate\":" + candidate + ",\"boundary\":" + boundary + "}"},
        {text_of<ad::AiDetectV2RegistryEnvelope>(), "{\"registry\":" + registry + ",\"boundary\":" + boundary + "}"},
        // Without binding and readiness both are null and the boundary still closes the bundle.
        {text_of<ad::AiDetectV2PortableBundle>(), "{\"observation\":" + observation + ",\"candidate\":" + candidate +
                                                      ",\"binding\":null,\"readiness\":null,\"boundary\":" + boundary +
                                                      "}"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.written, row.expected);
    // The spliced texts come from the same writer as the envelopes, so the rows alone would not
    // notice a change inside a nested record. These two prefixes fix at least the first members of
    // the readiness record and of the registry.
    EXPECT_TRUE(readiness.starts_with("{\"binding_id\":\"\",\"state\":")) << readiness;
    EXPECT_TRUE(registry.starts_with("{\"schema\":\"\",\"canonical_semantic_owner\":\"\",\"catalog_contract\":"))
        << registry;
}

TEST(DetectionAnswers, PortableBundleWithBindingAndReadinessWritesThemInPlace) {
    ad::AiDetectV2PortableBundle bundle;
    // emplace puts a default record into the empty optional and returns a reference to it, so the
    // id can be set in the same statement. After both lines the bundle has a present binding and a
    // present readiness, the opposite of the default bundle in the table above.
    bundle.binding.emplace().binding_id = "binding:1";
    bundle.readiness.emplace().binding_id = "binding:1";
    const std::string written = compact_text(bundle);
    // The tail begins at the comma before the binding, so the observation and candidate written
    // ahead of it are not compared here.
    const std::string expected_tail = ",\"binding\":" + compact_text(*bundle.binding) + ",\"readiness\":" +
                                      compact_text(*bundle.readiness) + ",\"boundary\":" + std::string(BOUNDARY) + "}";
    // The sizes are unsigned. If the written text were shorter than the tail, the subtraction
    // below would wrap to a huge offset and substr would throw, so the test has to stop here
    // first.
    ASSERT_GE(written.size(), expected_tail.size());
    EXPECT_EQ(written.substr(written.size() - expected_tail.size()), expected_tail);
}

TEST(DetectionAnswers, ContractAnswerHoldsTheLoadedRegistry) {
    auto answer = ad::ai_detect_v2_contract();
    ASSERT_TRUE(answer) << answer.error();
    const std::string written = compact_text(*answer);
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test. The first 80 characters are enough to show what came instead without printing the
    // whole registry.
    EXPECT_EQ(written.rfind("{\"registry\":{\"schema\":", 0), 0u) << written.substr(0, 80);
    EXPECT_TRUE(written.ends_with(",\"boundary\":" + std::string(BOUNDARY) + "}"));
    auto value = json::parse(written);
    ASSERT_TRUE(value);
    // get yields a pointer, so it is tested for null before is_object is called on it. The two
    // lookups after the assertion rely on that check.
    const json::Value* registry = value->get("registry");
    ASSERT_TRUE(registry && registry->is_object());
    EXPECT_TRUE(registry->get("policy") && registry->get("probe_descriptors"));
}

TEST(DetectionAnswers, BindRefusesAnUnconfirmedSelectionWithItsCode) {
    ad::AiDetectV2BindingRequest request;
    // The flag is set explicitly so that the refusal does not hang on its default value. The rest
    // of the request stays at its defaults.
    request.selection.confirmed_by_user = false;
    auto answer = ad::ai_detect_v2_bind(request);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().empty());
    // The error is expected to be a plain text: not empty, and without an opening brace anywhere,
    // so an error object serialised as JSON would fail here.
    EXPECT_EQ(answer.error().find('{'), std::string::npos) << answer.error();
}

}  // namespace
