// The canonical snapshot document: required members, defaulted collections,
// collections written only when non-empty, and a golden file of every collection.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "domain_fixtures.hpp"
#include "headless/storage/canonical_snapshot.hpp"
#include "record_test_support.hpp"

namespace {

using headless::storage::CanonicalSnapshot;
using test_support::compact;
using test_support::written_keys;

const std::string kFixture = std::string(VANDR_SOURCE_DIR) + "/core/tests/fixtures/canonical-state.json";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* const kRequiredOnly =
    R"({"schema_version":"vandr.canonical-snapshot.v1","storage_version":1,"projection_cursor":0,)"
    R"("last_event_digest":"0000000000000000000000000000000000000000000000000000000000000000","intents":{},"works":{},)"
    R"("admissions":{},"approvals":{},"executions":{},"receipts":{},"closures":{},"product_assets":{}})";

std::string with(std::string_view key, std::string_view value) {
    json::Value v = test_support::parse_or_die(kRequiredOnly);
    v.as_object().insert_or_assign(std::string(key), test_support::parse_or_die(value));
    return v.to_compact();
}

TEST(CanonicalSnapshotDocument, EmptySnapshotWritesNineteenMembers) {
    const CanonicalSnapshot empty{};
    const std::string text = compact(empty);
    auto keys = written_keys(text);
    ASSERT_EQ(keys.size(), 19u);
    EXPECT_EQ(keys.front(), "schema_version");
    EXPECT_EQ(keys.back(), "runtime_pins");
    EXPECT_TRUE(text.starts_with(
              R"({"schema_version":"vandr.canonical-snapshot.v1","storage_version":1,"projection_cursor":0,)"
              R"("last_event_digest":"0000000000000000000000000000000000000000000000000000000000000000",)"));
    EXPECT_EQ(json::to_value(empty).value().as_object().size(), 19u);
    EXPECT_EQ(compact(json::from_text<CanonicalSnapshot>(text).value()), text);
    EXPECT_EQ(compact(json::from_text<CanonicalSnapshot>(kRequiredOnly).value()), text);

    CanonicalSnapshot staged;
    staged.staged_inputs["s"] = headless::input_staging::StagedInputMaterialReceipt{};
    keys = written_keys(compact(staged));
    ASSERT_EQ(keys.size(), 20u);
    EXPECT_EQ(keys.back(), "staged_inputs");
}

TEST(CanonicalSnapshotDocument, ReadingRules) {
    struct Case { std::string input; std::string expected; };
    json::Value eleven = test_support::parse_or_die(kRequiredOnly);
    eleven.as_object().erase("product_assets");
    const Case cases[] = {
        {"{}", "missing field `schema_version`"},
        {eleven.to_compact(), "missing field `product_assets`"},
        {with("evidence", "null"), "invalid type: null, expected a map"},
        {with("local_sessions", "[]"), "invalid type: sequence, expected a map"},
        {with("intents", "\"x\""), "invalid type: string \"x\", expected a map"},
        {with("storage_version", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {with("storage_version", "-1"), "invalid value: integer `-1`, expected u32"},
        {with("storage_version", "1.0"), "invalid type: floating point `1.0`, expected u32"},
        {with("projection_cursor", "-1"), "invalid value: integer `-1`, expected u64"},
        {with("schema_version", "1"), "invalid type: integer `1`, expected a string"},
        {with("closures", R"({"c":{"closure_id":"c"}})"), "missing field `work_id`"},
        {with("storage_version", "4294967295"), "<ok>"},
        {with("projection_cursor", "18446744073709551615"), "<ok>"},
        {with("evidence", "{}"), "<ok>"},
        {with("unknown_member", "[null,{}]"), "<ok>"},
        {with("last_event_digest", "\"\""), "<ok>"},
    };
    for (const auto& c : cases) EXPECT_EQ(test_support::value_error<CanonicalSnapshot>(c.input), c.expected) << c.input;

    // Keys are taken as they stand and written back in ascending order.
    const std::string closure_b = compact(fixtures::closure());
    auto s = json::from_text<CanonicalSnapshot>(
                 with("closures", std::string(R"({"b":)") + closure_b + R"(,"a":)" + closure_b + "}"))
                 .value();
    ASSERT_EQ(s.closures.size(), 2u);
    EXPECT_EQ(s.closures.begin()->first, "a");
    // A member record in array form reads like its object form.
    auto from_array = json::from_value<CanonicalSnapshot>(test_support::parse_or_die(with(
        "closures", std::string(R"({"b":)") +
                        test_support::array_form<headless::domain::ClosureRecord>(test_support::parse_or_die(closure_b))
                            .to_compact() +
                        "}")));
    ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
    EXPECT_EQ(compact(from_array->closures.at("b")), closure_b);
}

TEST(CanonicalSnapshotDocument, GoldenFileOfEveryCollection) {
    const std::string golden = read_file(kFixture);
    ASSERT_FALSE(golden.empty()) << kFixture;
    const CanonicalSnapshot built = fixtures::snapshot();
    EXPECT_EQ(json::to_pretty(built).value() + "\n", golden);

    auto from_text = json::from_text<CanonicalSnapshot>(golden);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
    EXPECT_EQ(json::to_pretty(*from_text).value() + "\n", golden);
    EXPECT_EQ(compact(*from_text), compact(built));
    auto from_bytes = json::from_bytes<CanonicalSnapshot>(golden);
    ASSERT_TRUE(from_bytes.has_value());
    EXPECT_EQ(compact(*from_bytes), compact(built));

    json::Value tree = test_support::parse_or_die(golden);
    auto from_value = json::from_value<CanonicalSnapshot>(tree);
    ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
    EXPECT_EQ(json::to_pretty(*from_value).value() + "\n", golden);
    EXPECT_EQ(json::to_value(*from_value).value(), tree);
    EXPECT_EQ(written_keys(compact(built)).size(), 27u);

    // Every collection holds at least one record.
    for (const auto& member : tree.as_object()) {
        if (member.value.is_object()) {
            EXPECT_FALSE(member.value.as_object().empty()) << member.key;
        }
    }
    // The whole document also reads in its array form.
    auto from_array = json::from_value<CanonicalSnapshot>(test_support::array_form<CanonicalSnapshot>(tree));
    ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
    EXPECT_EQ(compact(*from_array), compact(built));
}

}  // namespace
