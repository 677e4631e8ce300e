// How architecture facts and their enumerations read from request text: the
// two adjacently tagged values in both member orders and both forms, payloads
// held until their kind is known, and enumerations as names or one-member
// objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "vede/model/records.hpp"

namespace {

using vede::model::EntityIdentity;
using vede::model::EntityKind;
using vede::model::FactValue;
using vede::model::Platform;

// Feeds literal JSON texts to the typed reader and compares the result, either the value read or
// the error's wording, with a fixed expectation. Most tests walk a table of cases. Accepted inputs
// are compared as values, while refusals go through one helper that turns a reading into a string,
// so success and failure can share a table. One test goes the other way and pins the written text,
// including member order and nulls. The tests share only the constants and helper at the top, so
// they can run in any order.
const std::string ENTITY = R"({"entity_type":"SERVICE","canonical_id":"api","namespace":"app","scope":"prod","platform":"LINUX"})";
// The same entity as the text above, field for field. Cases splice that text in and expect this
// value, so the two must be changed together.
const EntityIdentity API{EntityKind::Service, "api", "app", "prod", Platform::Linux};

// Reduces a reading to "ok" or the error's full text. T appears in no parameter, so each caller
// has to name it. The read value is dropped, so a case expecting "ok" proves acceptance only, not
// what was read.
template <class T>
std::string verdict(const std::string& text) {
    auto r = json::from_text<T>(text);
    return r ? "ok" : r.error().to_string();
}

TEST(FactValueReading, BothOrdersAndBothFormsGiveTheSameValue) {
    struct Case { std::string input; FactValue expected; };
    // When the value comes first, it has to be kept until the kind says how to read it, so most
    // kinds appear in both orders. The lowest 64-bit integer checks that a held number keeps its
    // full range, and the sets show duplicates collapsing: "b","a","b" equals {"a","b"}. The array
    // form carries the kind first and then the value, and a redacted fact there still needs its
    // null.
    const Case cases[] = {
        {R"({"kind":"REDACTED"})", FactValue::redacted()},
        {R"({"kind":"REDACTED","value":null})", FactValue::redacted()},
        {R"({"value":null,"kind":"REDACTED"})", FactValue::redacted()},
        {R"({"kind":"TEXT","value":"x"})", FactValue{std::string("x")}},
        {R"({"value":"x","between":{"a":[1,{"b":null}]},"kind":"TEXT"})", FactValue{std::string("x")}},
        {R"(["NUMBER",-5])", FactValue{std::int64_t{-5}}},
        {R"(["REDACTED",null])", FactValue::redacted()},
        {R"({"value":-9223372036854775808,"kind":"NUMBER"})", FactValue{std::numeric_limits<std::int64_t>::min()}},
        {R"({"kind":"STRING_SET","value":["b","a","b"]})", FactValue{vede::model::TextSet{"a", "b"}}},
        {R"({"value":["a","a","b"],"kind":"STRING_SET"})", FactValue{vede::model::TextSet{"a", "b"}}},
        {R"({"kind":"BOOLEAN","value":true})", FactValue{true}},
        {R"({"value":false,"kind":"BOOLEAN"})", FactValue{false}},
        {R"({"kind":"ENTITY","value":)" + ENTITY + "}", FactValue{API}},
        {R"({"value":)" + ENTITY + R"(,"kind":"ENTITY"})", FactValue{API}},
        {R"({"value":["SERVICE","api","app","prod",{"LINUX":null}],"kind":"ENTITY"})", FactValue{API}},
        {R"({"value":{"entity_type":{"SERVICE":{}},"canonical_id":"api","namespace":"app","scope":"prod","platform":"LINUX"},"kind":"ENTITY"})",
         FactValue{API}},
    };
    for (const auto& c : cases) {
        auto read = json::from_text<FactValue>(c.input);
        // Stops the test before the dereference below, which needs a value. The comparison after
        // it only records a mismatch, so later cases still run.
        ASSERT_TRUE(read) << c.input << ": " << read.error().to_string();
        EXPECT_EQ(*read, c.expected) << c.input;
    }
}

TEST(FactValueReading, RefusalsNameTheirFault) {
    // Message start; the reader adds the position for text input.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"kind":"REDACTED","value":{}})", "invalid type: map, expected unit variant FactValue::Redacted"},
        {R"({"value":{},"kind":"REDACTED"})", "invalid type: map, expected unit variant FactValue::Redacted"},
        {R"({"kind":"TEXT"})", "missing field `value`"},
        {R"({"value":"x"})", "missing field `kind`"},
        {R"({})", "missing field `kind`"},
        {R"({"kind":"TEXT","value":"x","kind":"TEXT"})", "duplicate field `kind`"},
        {R"({"value":"x","kind":"TEXT","value":"y"})", "duplicate field `value`"},
        {R"({"value":"x","value":"y"})", "duplicate field `value`"},
        {R"(["NUMBER",1.5])", "invalid type: floating point `1.5`, expected i64"},
        {R"({"value":1.5,"kind":"NUMBER"})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"value":9223372036854775808,"kind":"NUMBER"})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"(["REDACTED"])", "invalid length 1, expected adjacently tagged enum FactValue"},
        {R"([{"TEXT":null},"x"])", "invalid type: map, expected variant identifier"},
        {R"(["TEXT","x","y"])", "trailing characters"},
        {R"({"value":"a","kind":"STRING_SET"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"value":{"entity_type":"SERVICE","canonical_id":"api","namespace":"app","scope":"prod"},"kind":"ENTITY"})",
         "missing field `platform`"},
        {R"({"value":{"entity_type":"SERVICE","canonical_id":"api","namespace":"app","scope":"prod","platform":"LINUX","label":"x"},"kind":"ENTITY"})",
         "unknown field `label`, expected one of `entity_type`, `canonical_id`, `namespace`, `scope`, `platform`"},
        {R"({"value":["SERVICE","api","app","prod"],"kind":"ENTITY"})",
         "invalid length 4, expected struct EntityIdentity with 5 elements"},
        {R"({"value":"api","kind":"ENTITY"})", "invalid type: string \"api\", expected struct EntityIdentity"},
        {R"({"value":["SERVICE","api","app","prod",{"MACOS":1}],"kind":"ENTITY"})",
         "invalid type: integer `1`, expected unit"},
        {R"({"value":["SERVICE","api","app","prod",{}],"kind":"ENTITY"})",
         "invalid value: map, expected map with a single key"},
        {R"({"value":{"entity_type":"SERVICE","canonical_id":"api","namespace":"app","scope":"prod","platform":{}},"kind":"ENTITY"})",
         "invalid value: map, expected map with a single key"},
        // A one-key object that names its key twice holds two members.
        {R"({"value":{"entity_type":{"SERVICE":null,"SERVICE":null},"canonical_id":"api","namespace":"app","scope":"prod","platform":"LINUX"},"kind":"ENTITY"})",
         "invalid value: map, expected map with a single key"},
        {R"({"value":{"entity_type":{},"entity_type":"SERVICE","canonical_id":"api","namespace":"app","scope":"prod","platform":"LINUX"},"kind":"ENTITY"})",
         "invalid value: map, expected map with a single key"},
        {R"({"value":["SERVICE","api","app","prod",5],"kind":"ENTITY"})",
         "invalid type: integer `5`, expected string or map"},
    };
    // The integer cases differ in kind of fault: 1.5 is the wrong type, while 9223372036854775808
    // is an integer one above the largest i64 and so an invalid value. Both are refused with the
    // same wording whether the number is read directly or held first.
    for (const auto& [input, expected] : cases) {
        const std::string got = verdict<FactValue>(input);
        // Only the beginning is compared, because the full text may end in a position. A message
        // that merely grows at its end still passes.
        EXPECT_TRUE(got.starts_with(expected)) << input << "\n  got: " << got << "\n  expected: " << expected;
    }
}

// The order of members decides where a doubled name is noticed. Held before its kind, the object
// is judged once the whole text is read, so the error sits on the last brace: column 65 with two
// nulls, 61 with two empty objects, which are four characters shorter in total. With the kind
// first, reading stops at column 46, the comma where the inner closing brace was due.
TEST(PredicateReading, ARelationHeldBeforeItsKindIsOneName) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"value":{"DEPENDS_ON":{}},"kind":"RELATION"})", "ok"},
        {R"({"value":{},"kind":"RELATION"})", "invalid value: map, expected map with a single key at line 1 column 30"},
        {R"({"value":{"DEPENDS_ON":null,"DEPENDS_ON":null},"kind":"RELATION"})",
         "invalid value: map, expected map with a single key at line 1 column 65"},
        {R"({"value":{"DEPENDS_ON":{},"DEPENDS_ON":{}},"kind":"RELATION"})",
         "invalid value: map, expected map with a single key at line 1 column 61"},
        {R"({"kind":"RELATION","value":{"DEPENDS_ON":null,"DEPENDS_ON":null}})", "expected value at line 1 column 46"},
    };
    // Compares the whole message, position included, so respacing or renaming anything in an input
    // shifts the expected column.
    for (const auto& [input, expected] : cases) EXPECT_EQ(verdict<vede::model::Predicate>(input), expected) << input;
}

TEST(EnumerationReading, NameOrOneMemberObjectFromText) {
    EXPECT_EQ(json::from_text<Platform>(R"("MACOS")").value(), Platform::Macos);
    EXPECT_EQ(json::from_text<Platform>(R"({"MACOS":null})").value(), Platform::Macos);
    // Whitespace is allowed around each token of the object form.
    EXPECT_EQ(json::from_text<Platform>(R"( { "MACOS" : null } )").value(), Platform::Macos);
    // Read straight from text, a bare 5 gives "expected value", whereas the same number inside a
    // held value is reported as an invalid type. The two paths word their refusals differently,
    // and both wordings are pinned. Names match by case, so "macos" is unknown.
    const std::pair<std::string, std::string> refused[] = {
        {R"("macos")", "unknown variant `macos`, expected one of `COMMON`, `MACOS`, `LINUX`, `WINDOWS`"},
        {R"({"MACOS":1})", "invalid type: integer `1`, expected unit"},
        // Placed at the byte that is not the closing brace.
        {R"({"MACOS":null,"LINUX":null})", "expected value at line 1 column 14"},
        {"{\"MACOS\":null\n  x}", "expected value at line 2 column 3"},
        {"5", "expected value"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& [input, expected] : refused) {
        const std::string got = verdict<Platform>(input);
        // Some entries spell out line and column and others stop before them; a prefix match
        // serves both.
        EXPECT_TRUE(got.starts_with(expected)) << input << "\n  got: " << got;
    }
}

TEST(RunAnswerWriting, TaggedValuesScopesAndSetsInTheirWrittenForm) {
    using vede::model::ProjectionLayer;
    // The value member is left out entirely, although the reader also accepts an explicit null
    // there.
    EXPECT_EQ(json::to_compact(FactValue::redacted()).value(), R"({"kind":"REDACTED"})");
    EXPECT_EQ(json::to_compact(FactValue{vede::model::TextSet{"b", "a"}}).value(),
              R"({"kind":"STRING_SET","value":["a","b"]})");
    EXPECT_EQ(json::to_compact(FactValue{std::int64_t{-5}}).value(), R"({"kind":"NUMBER","value":-5})");
    // One field is set so that the output shows both cases: unset fields are written as null, not
    // omitted, and the order is fixed.
    vede::model::ProjectionScope scope;
    scope.product = "notes";
    EXPECT_EQ(json::to_compact(scope).value(),
              R"({"repository":null,"product":"notes","workspace":null,"platform":null,"application":null,)"
              R"("runtime":null,"revision":null,"time_range":null})");
    vede::model::GraphProjectionArtifact graph;
    // Layers and ids are given out of order on purpose, since the written order must not depend on
    // how they were filled in.
    graph.layers = {ProjectionLayer::Historical, ProjectionLayer::DeclaredArchitecture};
    graph.fact_ids = {"b", "a"};
    auto written = json::to_value(graph).value();
    EXPECT_EQ(written.get("layers")->to_compact(), R"(["DECLARED_ARCHITECTURE","HISTORICAL"])");
    EXPECT_EQ(written.get("fact_ids")->to_compact(), R"(["a","b"])");
    // An empty run still answers with all ten members, in order, and no state counted.
    auto empty = json::to_value(vede::model::VedeArtifacts{}).value();
    std::vector<std::string> members;
    for (const auto& [key, value] : empty.as_object()) members.push_back(key);
    const std::string text = json::to_compact(vede::model::VedeArtifacts{}).value();
    // Each search starts where the previous member was found, so a member written out of order is
    // not found after that point and fails. The pattern also demands that "header" be the first
    // key of each member's object, and relies on the compact form having no spaces.
    std::size_t at = 0;
    for (const char* member : {"fact_set", "provenance_set", "architecture_projection", "dependency_projection",
                               "runtime_projection", "authority_projection", "evidence_projection", "drift_projection",
                               "historical_projection", "reconciliation_report"}) {
        const std::size_t found = text.find(std::string("\"") + member + "\":{\"header\"", at);
        // Ends the test here, because npos would be useless as the next starting point.
        ASSERT_NE(found, std::string::npos) << member;
        at = found;
    }
    // The search above proves the ten names are present and ordered; the count rules out an
    // eleventh.
    EXPECT_EQ(members.size(), 10u);
    EXPECT_EQ(empty.get("reconciliation_report")->get("state_counts")->to_compact(), "{}");
}

TEST(RunRequestReading, UnknownMembersAreRefusedWithTheNameList) {
    // Capital "Scope" differs from `scope` only in case and is still refused. The unknown name is
    // reported even though required members may be absent too, and the list fixes the accepted
    // names and their order, so adding a request field means extending it here.
    const std::string got = verdict<vede::model::VedeRunRequest>(
        R"({"schema_version":"x","Scope":{}})");
    EXPECT_TRUE(got.starts_with("unknown field `Scope`, expected one of `schema_version`, `engine_version`, "
                                "`generated_at`, `source_revision_set`, `scope`, `projection_profile`, "
                                "`observations`, `provenance`, `evidence_references`, `authority_references`"))
        << got;
}

}  // namespace
