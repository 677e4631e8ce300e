// Reading and writing rules beyond plain records: flattened members, the
// 128-bit unsigned kind, enumeration-keyed maps, members left out when empty,
// the null text of the desktop readers, and the strict reader of the agent
// MCP server.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent_mcp/strict_json.hpp"
#include "ai_settings/object_metadata.hpp"
#include "json/record.hpp"

namespace rulestest {

#define METRIC(X) X(Zeta, "ZETA") X(Alpha, "ALPHA")
JSON_ENUM(Metric, METRIC)
JSON_ENUM_DEF(Metric, METRIC)

struct Weights {
    std::map<Metric, std::int64_t> weights;
};
JSON_RECORD(Weights);
JSON_RECORD_DEF(Weights, json::Unknown::Skip, JSON_F(weights));

struct Cursor {
    std::string name;
    unsigned __int128 consumed_at_epoch_ms = 0;
};
JSON_RECORD(Cursor);
JSON_RECORD_DEF(Cursor, json::Unknown::Skip, JSON_F(name), JSON_F(consumed_at_epoch_ms));

struct Trailing {
    std::string id;
    std::map<std::string, std::string> extras;
    std::vector<std::string> notes;
};
JSON_RECORD(Trailing);
JSON_RECORD_DEF(Trailing, json::Unknown::Skip, JSON_F(id), JSON_F(extras, json::defaulted | json::skip_if_empty),
                JSON_F(notes, json::defaulted | json::skip_if_empty));

struct Holder {
    Metric metric = Metric::Zeta;
};
JSON_RECORD(Holder);
JSON_RECORD_DEF(Holder, json::Unknown::Skip, JSON_F(metric));

}  // namespace rulestest

using namespace rulestest;

namespace {

const char* kMetadata =
    R"("id":"identity-1","schema_version":"1.0.0","created_at":"1","updated_at":"2","source":"USER",)"
    R"("status":"REGISTERED","display_name":"Local","canonical_type":"identity","enabled":true,)"
    R"("provenance":"MANUAL","last_observed_at":null,"validation_state":"VALIDATED")";

template <class T>
std::string text_verdict(const std::string& text) {
    auto r = json::from_text<T>(text);
    return r ? "OK" : r.error().to_string();
}

template <class T>
std::string value_verdict(const std::string& text, json::Dialect d = json::Dialect::Core) {
    auto v = json::parse(text);
    if (!v) return "PARSE " + v.error().to_string();
    auto r = json::from_value<T>(std::move(*v), d);
    return r ? "OK" : r.error().to_string();
}

}  // namespace

TEST(Flatten, ReadsOwnMembersThenMetadataFromTheRest) {
    std::string full = std::string("{") + kMetadata + R"(,"identity_type":"AGENT","zz":[1,{"a":2}]})";
    auto r = json::from_text<ai_settings::AIIdentityRecord>(full);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->identity_type, "AGENT");
    EXPECT_EQ(r->metadata.id, "identity-1");
    EXPECT_TRUE(r->metadata.enabled);
    auto v = json::from_value<ai_settings::AIIdentityRecord>(json::parse(full).value());
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
    EXPECT_EQ(json::to_compact(*v).value(), json::to_compact(*r).value());

    // Written: metadata members in place, then the own members; a value tree sorts them.
    std::string compact = json::to_compact(*r).value();
    EXPECT_EQ(compact, std::string("{") + kMetadata + R"(,"identity_type":"AGENT"})");
    auto tree = json::to_value(*r).value();
    EXPECT_EQ(tree.as_object().members().front().key, "canonical_type");
    EXPECT_EQ(tree.as_object().members().back().key, "validation_state");
    EXPECT_EQ(tree.as_object().size(), 13u);
}

TEST(Flatten, ErrorsInTheirOrder) {
    struct Case { std::string input; std::string from_text; std::string from_value; };
    std::string m = kMetadata;
    const Case cases[] = {
        {"{}", "missing field `family` at line 1 column 2", "missing field `family`"},
        {R"({"family":"f","local_or_remote":"LOCAL"})", "missing field `id` at line 1 column 40", "missing field `id`"},
        // An own member of the wrong kind is met first; a metadata one only after the own checks.
        {"{" + m + R"(,"family":5,"local_or_remote":"LOCAL"})",
         "invalid type: integer `5`, expected a string at line 1 column 269",
         "invalid type: integer `5`, expected a string"},
        {R"({"enabled":1,"local_or_remote":"LOCAL"})", "missing field `family` at line 1 column 39",
         "missing field `family`"},
        {R"({"id":"a","id":"b","family":"f","local_or_remote":"LOCAL"})",
         "duplicate field `id` at line 1 column 58", "missing field `schema_version`"},
        {"[]", "invalid type: sequence, expected struct AIModelRecord at line 1 column 0",
         "invalid type: sequence, expected struct AIModelRecord"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_verdict<ai_settings::AIModelRecord>(c.input), c.from_text) << c.input;
        EXPECT_EQ(value_verdict<ai_settings::AIModelRecord>(c.input), c.from_value) << c.input;
    }
    // The metadata's wrong kind is reported after the own members are complete.
    std::string bad_enabled = "{" + m + R"(,"family":"f","local_or_remote":"LOCAL"})";
    bad_enabled.replace(bad_enabled.find("\"enabled\":true"), 14, "\"enabled\":1");
    EXPECT_EQ(value_verdict<ai_settings::AIModelRecord>(bad_enabled), "invalid type: integer `1`, expected a boolean");
}

TEST(U128, TextAndValueRules) {
    struct Case { std::string input; std::string expected; };
    const Case text_cases[] = {
        {R"({"name":"n","consumed_at_epoch_ms":340282366920938463463374607431768211455})", "OK"},
        {R"({"name":"n","consumed_at_epoch_ms":340282366920938463463374607431768211456})",
         "number out of range at line 1 column 74"},
        {R"({"name":"n","consumed_at_epoch_ms":-1})", "number out of range at line 1 column 36"},
        {R"({"name":"n","consumed_at_epoch_ms":01})", "invalid number at line 1 column 37"},
        {R"({"name":"n","consumed_at_epoch_ms":null})", "invalid number at line 1 column 36"},
        {R"({"name":"n","consumed_at_epoch_ms":1.5})", "expected `,` or `}` at line 1 column 37"},
    };
    for (const auto& c : text_cases) EXPECT_EQ(text_verdict<Cursor>(c.input), c.expected) << c.input;
    auto big = json::from_text<Cursor>(R"({"name":"n","consumed_at_epoch_ms":340282366920938463463374607431768211455})");
    EXPECT_EQ(json::to_compact(*big).value(), R"({"name":"n","consumed_at_epoch_ms":340282366920938463463374607431768211455})");
    // A value tree holds 64 bits at most.
    EXPECT_EQ(json::to_value(*big).error().message, "number out of range");
    big->consumed_at_epoch_ms = 7;
    EXPECT_EQ(json::to_value(*big).value().to_compact(), R"({"consumed_at_epoch_ms":7,"name":"n"})");
    const Case value_cases[] = {
        {R"({"name":"n","consumed_at_epoch_ms":18446744073709551615})", "OK"},
        {R"({"name":"n","consumed_at_epoch_ms":-5})", "invalid value: integer `-5`, expected u128"},
        {R"({"name":"n","consumed_at_epoch_ms":1.5})", "invalid type: floating point `1.5`, expected u128"},
        {R"({"name":"n","consumed_at_epoch_ms":"5"})", "invalid type: string \"5\", expected u128"},
    };
    for (const auto& c : value_cases) EXPECT_EQ(value_verdict<Cursor>(c.input), c.expected) << c.input;
}

TEST(EnumKeyedMaps, DeclarationOrderInTextNameOrderInValues) {
    Weights w;
    w.weights = {{Metric::Alpha, 2}, {Metric::Zeta, -5}};
    EXPECT_EQ(json::to_compact(w).value(), R"({"weights":{"ZETA":-5,"ALPHA":2}})");
    EXPECT_EQ(json::to_value(w).value().to_compact(), R"({"weights":{"ALPHA":2,"ZETA":-5}})");
    auto back = json::from_text<Weights>(R"({"weights":{"ALPHA":2,"ZETA":-5}})");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->weights, w.weights);
    EXPECT_EQ(text_verdict<Weights>(R"({"weights":{"BETA":1}})"),
              "unknown variant `BETA`, expected `ZETA` or `ALPHA` at line 1 column 18");
    EXPECT_EQ(value_verdict<Weights>(R"({"weights":{"BETA":1}})"), "unknown variant `BETA`, expected `ZETA` or `ALPHA`");
}

TEST(SkipIfEmpty, EmptyCollectionsLeftOutOthersWritten) {
    Trailing t{"x", {}, {}};
    EXPECT_EQ(json::to_compact(t).value(), R"({"id":"x"})");
    EXPECT_EQ(json::to_pretty(t).value(), "{\n  \"id\": \"x\"\n}");
    t.notes = {"n"};
    EXPECT_EQ(json::to_compact(t).value(), R"({"id":"x","notes":["n"]})");
    EXPECT_EQ(json::to_value(t).value().to_compact(), R"({"id":"x","notes":["n"]})");
}

TEST(Dialect, NullEnumerationText) {
    EXPECT_EQ(value_verdict<Holder>(R"({"metric":null})"), "invalid type: unit value, expected string or map");
    EXPECT_EQ(value_verdict<Holder>(R"({"metric":null})", json::Dialect::Desktop),
              "invalid type: null, expected string or map");
    // The scope ends with the read.
    EXPECT_EQ(json::current_dialect(), json::Dialect::Core);
}

TEST(StrictJson, DenyCodes) {
    struct Case { std::string input; std::string code; };
    const Case cases[] = {
        {"", "FRAME_SIZE_DENY"},
        {std::string(1048577, ' '), "FRAME_SIZE_DENY"},
        {" ", "JSON_PARSE_DENY"},
        {"\xef\xbb\xbf{}", "JSON_PARSE_DENY"},
        {R"({"a":1,"a":2})", "JSON_PARSE_DENY"},
        {R"({"x":{"a":1,"\u0061":2}})", "JSON_PARSE_DENY"},
        {R"({"a":1,"a":2} x)", "JSON_PARSE_DENY"},
        {"{} {}", "TRAILING_DATA_DENY"},
        {"1x", "TRAILING_DATA_DENY"},
        {"01", "JSON_PARSE_DENY"},
        {"1e400", "JSON_PARSE_DENY"},
        {std::string(128, '[') + std::string(128, ']'), "JSON_PARSE_DENY"},
        {"\"\xff\"", "JSON_PARSE_DENY"},
        {R"({"a":1,"b":{"a":2}})", "OK"},
        {"{}\r\n", "OK"},
        {std::string(127, '[') + std::string(127, ']'), "OK"},
    };
    for (const auto& c : cases) {
        auto r = agent_mcp::strict_json(c.input);
        EXPECT_EQ(r ? std::string("OK") : r.error(), c.code) << c.input.substr(0, 40);
    }
    std::string exact = "\"" + std::string(1048574, 'a') + "\"";
    EXPECT_TRUE(agent_mcp::strict_json(exact).has_value());
    EXPECT_EQ(agent_mcp::strict_json(R"({"b":1,"a":[18446744073709551615,-9223372036854775808,1.0]})")->to_compact(),
              R"({"a":[18446744073709551615,-9223372036854775808,1.0],"b":1})");
}
