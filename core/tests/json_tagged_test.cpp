// Tagged enumerations: the settings trace event (tag among the members, read
// through buffered content) and the fact predicate (tag and content side by
// side, content possibly first).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "json/record.hpp"
#include "settings_trace/events.hpp"
#include "vede/model/predicate.hpp"

using settings_trace::DiscoverRequest;
using settings_trace::DiscoverResult;
using settings_trace::SettingsTraceEvent;
using vede::model::Predicate;
using vede::model::RelationKind;

namespace {

// Reads the text straight into T and gives back "OK" or the error's full text, so that a table of
// inputs can be compared as plain strings. An error met at a known place in the text ends in its
// line and column; one met later, in content held back until the tag was known, has none.
template <class T>
std::string tagged_text_verdict(const std::string& text) {
    auto r = json::from_text<T>(text);
    return r ? "OK" : r.error().to_string();
}

// The same verdict by the longer way: the text becomes a value tree first, and T is read from the
// tree. A tree has no lines or columns, so these verdicts end without a position.
template <class T>
std::string tagged_value_verdict(const std::string& text) {
    auto v = json::parse(text);
    // The prefix keeps a failure to parse the text from passing for a refusal by T's reader.
    if (!v) return "PARSE " + v.error().to_string();
    auto r = json::from_value<T>(std::move(*v));
    return r ? "OK" : r.error().to_string();
}

}  // namespace

// The tag stands last in the input, so the members before it must be held until it names the
// variant. Writing puts the tag first whatever order was read, and a trip through the value tree
// must give back an equal event.
TEST(InternallyTagged, TagAnywhereWrittenFirst) {
    const std::string last =
        R"({"observed_at":"t","runtime_definition_id":"r","user_selected_installation_provided":true,"action":"portable_runtime_discover"})";
    auto e = json::from_text<SettingsTraceEvent>(last);
    ASSERT_TRUE(e.has_value()) << e.error().to_string();
    ASSERT_TRUE(std::holds_alternative<DiscoverRequest>(e->event));
    EXPECT_TRUE(std::get<DiscoverRequest>(e->event).user_selected_installation_provided);
    EXPECT_EQ(json::to_compact(*e).value(),
              R"({"action":"portable_runtime_discover","observed_at":"t","runtime_definition_id":"r","user_selected_installation_provided":true})");
    auto v = json::from_value<SettingsTraceEvent>(json::to_value(*e).value());
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
    EXPECT_EQ(*v, *e);
    // In the array form the tag is the first element and the variant's members follow in order.
    // Only the second of the three booleans is true, so a reader that slipped by one place would
    // leave credentials_accessed false.
    auto arr = json::from_text<SettingsTraceEvent>(R"(["discover_result","t","r",false,true,false])");
    ASSERT_TRUE(arr.has_value()) << arr.error().to_string();
    EXPECT_TRUE(std::get<DiscoverResult>(arr->event).credentials_accessed);
}

// Positions show when an error is found. Trouble with the tag itself is reported while the text is
// read: in `{"action":5}` the 5 ends at column 11. Once the variant is known its members come from
// held content, so a missing, unknown or mistyped member has no position even when read from text.
TEST(InternallyTagged, Errors) {
    // `text` is the verdict expected when reading from text, `value` the one expected by way of
    // the tree.
    struct Case { std::string input; std::string text; std::string value; };
    // Lengths in the array cases leave out the tag: `["discover_result","t","r",false]` has four
    // elements but is reported as length 3, against the 5 the variant needs.
    const Case cases[] = {
        {R"({"observed_at":"t"})", "missing field `action` at line 1 column 19", "missing field `action`"},
        {R"({"action":"discover_result","action":"discover_result"})", "duplicate field `action` at line 1 column 36",
         "PARSE-SKIP"},
        {R"({"action":"binding_confirmation"})",
         "unknown variant `binding_confirmation`, expected `portable_runtime_discover` or `discover_result` at line 1 "
         "column 32",
         "unknown variant `binding_confirmation`, expected `portable_runtime_discover` or `discover_result`"},
        {R"({"action":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 11",
         "invalid type: integer `5`, expected variant identifier"},
        {R"({"action":"discover_result","observed_at":"t","runtime_definition_id":"r"})",
         "missing field `provider_calls_performed`", "missing field `provider_calls_performed`"},
        {R"({"action":"portable_runtime_discover","observed_at":"t","runtime_definition_id":"r","user_selected_installation_provided":true,"confirmed":1})",
         "unknown field `confirmed`, expected one of `observed_at`, `runtime_definition_id`, "
         "`user_selected_installation_provided`",
         "unknown field `confirmed`, expected one of `observed_at`, `runtime_definition_id`, "
         "`user_selected_installation_provided`"},
        {R"({"action":"portable_runtime_discover","observed_at":"t","runtime_definition_id":"r","user_selected_installation_provided":"false"})",
         "invalid type: string \"false\", expected a boolean", "invalid type: string \"false\", expected a boolean"},
        {R"(["discover_result","t","r",false])",
         "invalid length 3, expected struct variant SettingsTraceEvent::Result with 5 elements",
         "invalid length 3, expected struct variant SettingsTraceEvent::Result with 5 elements"},
        {R"(["discover_result","t","r",false,false,false,true])", "invalid length 6, expected 5 elements in sequence",
         "invalid length 6, expected 5 elements in sequence"},
        {"[]", "missing field `action` at line 1 column 2", "missing field `action`"},
        {R"("discover_result")",
         "invalid type: string \"discover_result\", expected internally tagged enum SettingsTraceEvent at line 1 column 17",
         "invalid type: string \"discover_result\", expected internally tagged enum SettingsTraceEvent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tagged_text_verdict<SettingsTraceEvent>(c.input), c.text) << c.input;
        // The tree keeps one entry for a repeated key, so the duplicate tag is gone before the
        // reader could refuse it, and that case is checked from text only.
        if (c.value != "PARSE-SKIP") {
            EXPECT_EQ(tagged_value_verdict<SettingsTraceEvent>(c.input), c.value) << c.input;
        }
    }
}

// With the content first, the reader must hold it until `kind` says how to read it; with the tag
// first it can read the content directly. Both ways, the array form and the tree must give the
// same predicate.
TEST(AdjacentlyTagged, ReadsInEveryOrderAndForm) {
    struct Case { std::string input; Predicate expected; };
    // A unit variant may leave `value` out or give null, and an unknown key such as `extra` is
    // passed over. A variant's name may also be the single key of an object. `{"RUNS_ON":{}}` is
    // accepted here because it comes before the tag and is read from held content.
    const Case cases[] = {
        {R"({"kind":"IDENTITY"})", Predicate{std::monostate{}}},
        {R"({"kind":"IDENTITY","value":null})", Predicate{std::monostate{}}},
        {R"({"value":"x","kind":"ATTRIBUTE"})", Predicate{std::string("x")}},
        {R"({"kind":"RELATION","value":"DEPENDS_ON","extra":{"a":[1]}})", Predicate{RelationKind::DependsOn}},
        {R"(["RELATION","DEPENDS_ON"])", Predicate{RelationKind::DependsOn}},
        {R"({"kind":{"IDENTITY":null}})", Predicate{std::monostate{}}},
        {R"({"value":{"RUNS_ON":{}},"kind":"RELATION"})", Predicate{RelationKind::RunsOn}},
    };
    for (const auto& c : cases) {
        auto t = json::from_text<Predicate>(c.input);
        ASSERT_TRUE(t.has_value()) << c.input << ": " << t.error().to_string();
        EXPECT_EQ(*t, c.expected) << c.input;
    }
    // A variant without content is written with no `value` key at all, not with a null.
    EXPECT_EQ(json::to_compact(Predicate{std::monostate{}}).value(), R"({"kind":"IDENTITY"})");
    EXPECT_EQ(json::to_compact(Predicate{RelationKind::BoundTo}).value(), R"({"kind":"RELATION","value":"BOUND_TO"})");
    EXPECT_EQ(json::to_value(Predicate{std::string("name")}).value().to_compact(), R"({"kind":"ATTRIBUTE","value":"name"})");
    auto v = json::from_value<Predicate>(json::parse(R"({"value":"CONSUMES","kind":"RELATION"})").value());
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, Predicate{RelationKind::Consumes});
}

// Here the position tells which path was taken. With the tag first, the wrong content `"x"` is
// refused where it ends, at column 30. With the content first, the 5 can be judged only after the
// tag, so the error stands at the closing brace, column 29.
TEST(AdjacentlyTagged, Errors) {
    struct Case { std::string input; std::string expected; };
    // Two shapes differ from their accepted relatives by place alone. `{"DEPENDS_ON":{}}` after
    // the tag is read directly and needs a null where the empty object stands, and
    // `{"IDENTITY":null}` is refused as a tag when it is an array's first element.
    const Case cases[] = {
        {R"({"kind":"RELATION"})", "missing field `value` at line 1 column 19"},
        {R"({"value":"x"})", "missing field `kind` at line 1 column 13"},
        {"{}", "missing field `kind` at line 1 column 2"},
        {R"({"kind":"IDENTITY","kind":"IDENTITY"})", "duplicate field `kind` at line 1 column 25"},
        {R"({"kind":"ATTRIBUTE","value":"a","value":"b"})", "duplicate field `value` at line 1 column 39"},
        {R"(["IDENTITY"])", "invalid length 1, expected adjacently tagged enum Predicate at line 1 column 12"},
        {"[]", "invalid length 0, expected adjacently tagged enum Predicate at line 1 column 2"},
        {R"(["IDENTITY",null,1])", "trailing characters at line 1 column 18"},
        {R"({"kind":"Identity"})",
         "unknown variant `Identity`, expected one of `IDENTITY`, `ATTRIBUTE`, `RELATION` at line 1 column 18"},
        {R"({"kind":"IDENTITY","value":"x"})",
         "invalid type: string \"x\", expected unit variant Predicate::Identity at line 1 column 30"},
        {R"({"value":5,"kind":"IDENTITY"})",
         "invalid type: integer `5`, expected unit variant Predicate::Identity at line 1 column 29"},
        {R"([{"IDENTITY":null},null])", "invalid type: map, expected variant identifier at line 1 column 1"},
        {R"({"kind":"RELATION","value":{"DEPENDS_ON":{}}})", "invalid type: map, expected unit at line 1 column 41"},
        {"5", "invalid type: integer `5`, expected adjacently tagged enum Predicate at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(tagged_text_verdict<Predicate>(c.input), c.expected) << c.input;
    // From the tree the same kinds of error carry the same words with the position left off.
    EXPECT_EQ(tagged_value_verdict<Predicate>(R"({"kind":"ATTRIBUTE"})"), "missing field `value`");
    EXPECT_EQ(tagged_value_verdict<Predicate>(R"(["IDENTITY"])"), "invalid length 1, expected adjacently tagged enum Predicate");
    EXPECT_EQ(tagged_value_verdict<Predicate>("true"), "invalid type: boolean `true`, expected adjacently tagged enum Predicate");
}

namespace {

// The record reader among the held members. Unknown keys are skipped, so a repeated key it doesn't
// know does not count as a duplicate, while a repeated `x` or `c` does.
struct HeldInner {
    std::uint8_t x = 0;
    std::string c;
    friend bool operator==(const HeldInner&, const HeldInner&) = default;
};
JSON_RECORD(HeldInner);
JSON_RECORD_DEF_NAMED(HeldInner, "Inner", json::Unknown::Skip, JSON_F(x), JSON_F(c));

// Gathers one member for each kind of reader that can take held content: a record, a plain value,
// a map, an adjacently tagged and an internally tagged enumeration. The two options may be missing
// from the input, which the reads without `p` and `event` rely on.
struct HeldVariant {
    HeldInner inner;
    json::Value any;
    std::map<std::string, std::uint8_t> m;
    std::optional<Predicate> p;
    std::optional<SettingsTraceEvent> event;
};
JSON_RECORD(HeldVariant);
JSON_RECORD_DEF_NAMED(HeldVariant, "Held", json::Unknown::Refuse, JSON_F(inner), JSON_F(any), JSON_F(m), JSON_F(p),
                      JSON_F(event));

struct Held {
    std::variant<HeldVariant> v;
};
JSON_TAGGED(Held);
// `"t":"H"` selects HeldVariant, whose members stand beside the tag in the same object.
JSON_TAGGED_DEF(Held, v, json::Tagging::Internal, "t", "", JSON_VARIANT("H", "Held"))

}  // namespace

// Everything after the tag's siblings is held as a value until the variant is
// known. A key repeated inside that held content is judged by the reader that
// takes it, as it would be from text: a record refuses it, a map or a plain
// value keeps the last one.
TEST(InternallyTagged, HeldContentKeepsRepeatsForItsReaders) {
    // Valid members for everything except the two options. A case that appends `p` or `event` to
    // it can therefore fail only through what it appended.
    const std::string plain = R"("inner":{"x":1,"c":"a"},"any":{"k":[1]},"m":{"k":1})";
    struct Case { std::string members; std::string failure; };
    const Case cases[] = {
        {R"("inner":{"x":1,"c":"a","x":2},"any":null,"m":{})", "duplicate field `x`"},
        {R"("inner":{"x":1,"c":"a","c":"b"},"any":null,"m":{})", "duplicate field `c`"},
        {plain + R"(,"p":{"kind":"ATTRIBUTE","value":"v","kind":"ATTRIBUTE"})", "duplicate field `kind`"},
        {plain + R"(,"p":{"kind":"ATTRIBUTE","value":"v","value":"w"})", "duplicate field `value`"},
        {plain + R"(,"event":{"action":"discover_result","action":"discover_result"})", "duplicate field `action`"},
        {plain + R"(,"event":{"action":"portable_runtime_discover","observed_at":"t","observed_at":"u",)"
                 R"("runtime_definition_id":"r","user_selected_installation_provided":true})",
         "duplicate field `observed_at`"},
    };
    for (const auto& c : cases) {
        // Each case is read with the tag first and with the tag last, and the place of the tag
        // must not change the outcome.
        for (const std::string& text : {R"({"t":"H",)" + c.members + "}", "{" + c.members + R"(,"t":"H"})"}) {
            auto read = json::from_text<Held>(text);
            ASSERT_FALSE(read) << text;
            // Only the message is compared, without any position, since the two texts differ in
            // layout.
            EXPECT_EQ(read.error().message, c.failure) << text;
        }
    }
    // Three kinds of repeat pass here: `note` is unknown to the inner record and skipped twice,
    // the map's `k` goes from 1 to 3, and the plain value's `k` from 1 to `[2]`, with the nested
    // `a` ending as 2.
    auto kept = json::from_text<Held>(
        R"({"t":"H","inner":{"x":1,"c":"a","note":0,"note":1},"any":{"k":1,"j":{"a":1,"a":2},"k":[2]},"m":{"k":1,"k":3}})");
    ASSERT_TRUE(kept) << kept.error().to_string();
    const auto& h = std::get<HeldVariant>(kept->v);
    // The extra parentheses are needed because the comma inside the braces would otherwise split
    // the macro's arguments.
    EXPECT_EQ(h.inner, (HeldInner{1, "a"}));
    EXPECT_EQ(h.m.at("k"), 3);
    EXPECT_EQ(h.any.to_compact(), R"({"j":{"a":2},"k":[2]})");
    // A tree read whole has no repeats left to judge.
    auto tree = json::from_value<Held>(json::parse(R"({"t":"H","inner":{"x":1,"c":"a","x":2},"any":null,"m":{}})").value());
    ASSERT_TRUE(tree) << tree.error().to_string();
    // The repeated `x` that was refused from text above is already settled as 2 when the record
    // reader gets the tree.
    EXPECT_EQ(std::get<HeldVariant>(tree->v).inner.x, 2);
}
