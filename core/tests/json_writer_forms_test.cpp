// The record engine's other ways of writing: members written blank in place
// of what they hold, text handed to a sink piece by piece, and the value
// tree's text written without the tree. Each is held against the plain
// writer of the same value.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "headless/domain/work_records.hpp"
#include "headless/util/record_digest.hpp"
#include "json/record.hpp"
#include "json/u64_map.hpp"
#include "json/writer.hpp"
#include "settings_trace/events.hpp"
#include "vede/model/predicate.hpp"

namespace writerforms {

using headless::domain::ClosureDisposition;

// The members are listed for JSON with `zeta` ahead of `beta`, against the alphabet, so the
// record's own text and the tree's sorted text differ. Brace initialisers follow the struct
// instead: `{"inner", 7}` sets `beta`, then `zeta`.
struct Part {
    std::string beta;
    std::uint64_t zeta = 0;
    friend bool operator==(const Part&, const Part&) = default;
};
JSON_RECORD(Part);
JSON_RECORD_DEF(Part, json::Unknown::Refuse, JSON_F(zeta), JSON_F(beta));

// Its first member shares the record's address.
struct Sealed {
    // Since `sealed` is in turn the first member of Holder, the holder, the record and this text
    // can all begin at one address. Blanking the text must not blank either of the records around
    // it.
    std::string digest;
    std::string name;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    Part part;
    std::map<std::string, Part> parts;
    std::set<std::string> labels;
};
JSON_RECORD(Sealed);
JSON_RECORD_DEF(Sealed, json::Unknown::Refuse, JSON_F(digest), JSON_F(name), JSON_F(note), JSON_F(tags),
                JSON_F(part), JSON_F(parts), JSON_F(labels));

// Holds the same record type both directly and in a list, so a blank has to pick out one object
// and not every member of that name.
struct Holder {
    Sealed sealed;
    std::vector<Sealed> more;
};
JSON_RECORD(Holder);
JSON_RECORD_DEF(Holder, json::Unknown::Refuse, JSON_F(sealed), JSON_F(more));

// A flattened member's fields stand among the outer ones.
struct Outer {
    // The text order is `gamma`, `zeta`, `beta`, `alpha`, while sorting gives `alpha`, `beta`,
    // `gamma`, `zeta`. The flattened fields must therefore be sorted in among the outer ones, not
    // moved as a block.
    std::string gamma;
    Part part;
    std::string alpha;
    std::optional<std::string> omitted;
};
JSON_RECORD(Outer);
JSON_RECORD_DEF(Outer, json::Unknown::Skip, JSON_F(gamma), JSON_F(part, json::flatten), JSON_F(alpha),
                JSON_F(omitted, json::skip_if_none | json::defaulted));

// Brings together the kinds of member whose value form needs care: enumeration keys, both styles
// of tagging, a ready-made tree, a 128-bit number that may be too large for the tree, and
// flattened records.
struct Mixed {
    std::map<ClosureDisposition, std::string> by_disposition;
    std::vector<settings_trace::SettingsTraceEvent> events;
    std::vector<vede::model::Predicate> predicates;
    json::Value any;
    unsigned __int128 big = 0;
    std::int32_t small = 0;
    double ratio = 0;
    std::vector<Outer> outers;
};
JSON_RECORD(Mixed);
JSON_RECORD_DEF(Mixed, json::Unknown::Refuse, JSON_F(by_disposition), JSON_F(events), JSON_F(predicates), JSON_F(any),
                JSON_F(big), JSON_F(small), JSON_F(ratio), JSON_F(outers));

// Every member is filled, so blanking any one of them changes the text. The quotes in the name
// also force escapes.
Sealed sealed_sample() {
    Sealed s;
    s.digest = "sha256:" + std::string(64, 'a');
    s.name = "the \"name\"";
    s.note = "a note";
    s.tags = {"x", "y"};
    s.part = {"inner", 7};
    s.parts = {{"k", {"in k", 1}}, {"l", {"in l", 2}}};
    s.labels = {"b", "a"};
    return s;
}

// A sink that keeps every piece apart.
struct Pieces final : json::TextSink {
    std::vector<std::string> pieces;
    // The piece is copied because a string_view does not own the characters it shows.
    void take(std::string_view piece) override { pieces.emplace_back(piece); }
    std::string joined() const {
        std::string out;
        for (const auto& p : pieces) out += p;
        return out;
    }
};


// Each case pairs a list of blanks with the same change made by hand to a copy. Writing the
// original with the blanks must give the copy's plain text, through the string writer and the sink
// writer alike.
TEST(BlankedMembers, WrittenAsACopyWithThemClearedIsAndTheValueKeepsThem) {
    struct Case {
        const char* name;
        // Takes the holder by reference because a blank refers to a member of the very object
        // being written.
        std::function<std::vector<json::Blank>(const Holder&)> blanks;
        std::function<void(Holder&)> clear;
    };
    const Case cases[] = {
        {"a text that is its record's first member",
         [](const Holder& h) { return std::vector{json::blank(h.sealed.digest)}; },
         [](Holder& h) { h.sealed.digest.clear(); }},
        {"an option", [](const Holder& h) { return std::vector{json::blank(h.sealed.note)}; },
         [](Holder& h) { h.sealed.note.reset(); }},
        {"a list and a set",
         [](const Holder& h) { return std::vector{json::blank(h.sealed.tags), json::blank(h.sealed.labels)}; },
         [](Holder& h) {
             h.sealed.tags.clear();
             h.sealed.labels.clear();
         }},
        {"a whole record", [](const Holder& h) { return std::vector{json::blank(h.sealed.part)}; },
         [](Holder& h) { h.sealed.part = {}; }},
        {"a member of a map's value", [](const Holder& h) { return std::vector{json::blank(h.sealed.parts.at("l").beta)}; },
         [](Holder& h) { h.sealed.parts.at("l").beta.clear(); }},
        {"a member of one list element only",
         [](const Holder& h) { return std::vector{json::blank(h.more[1].name)}; },
         [](Holder& h) { h.more[1].name.clear(); }},
        {"three at once, nested and not",
         [](const Holder& h) {
             // Several blanks work in a single write, and a blanked number is written as 0.
             return std::vector{json::blank(h.sealed.digest), json::blank(h.more[0].digest),
                                json::blank(h.more[0].part.zeta)};
         },
         [](Holder& h) {
             h.sealed.digest.clear();
             h.more[0].digest.clear();
             h.more[0].part.zeta = 0;
         }},
    };
    Holder h;
    h.sealed = sealed_sample();
    h.more = {sealed_sample(), sealed_sample()};
    h.more[1].name = "second";
    const std::string untouched = json::to_compact(h).value();
    for (const auto& c : cases) {
        Holder copy = h;
        c.clear(copy);
        const std::string expected = json::to_compact(copy).value();
        // Without this, a case whose clearing changed nothing would pass even if blanks were
        // ignored.
        ASSERT_NE(expected, untouched) << c.name;
        // Made from `h` and not from `copy`: the writer goes through `h`, and would not meet the
        // members of another object.
        const auto blanks = c.blanks(h);
        std::string written;
        json::Error err;
        ASSERT_TRUE(json::detail::text_write(*json::ops_of<Holder>(), &h, written, false, {}, err, blanks)) << c.name;
        EXPECT_EQ(written, expected) << c.name;
        Pieces sink;
        ASSERT_TRUE(json::write_compact(h, sink, err, blanks)) << c.name;
        EXPECT_EQ(sink.joined(), expected) << c.name;
        // A plain write afterwards gives the full text again, so blanking neither changed the
        // value nor carried over to the next write.
        EXPECT_EQ(json::to_compact(h).value(), untouched) << c.name;
    }
    // The entry point the self-digests use, and the digest over it.
    Sealed s = sealed_sample();
    Sealed cleared = s;
    cleared.digest.clear();
    EXPECT_EQ(json::to_compact(s, {json::blank(s.digest)}).value(), json::to_compact(cleared).value());
    // A record that stores its own digest cannot include it in what is hashed, so the digest is
    // taken over the text with that member blank.
    EXPECT_EQ(headless::util::record_digest_hex(s, {json::blank(s.digest)}).value(),
              headless::util::sha256_hex(json::to_compact(cleared).value()));
}

// Blanking the flattened member as a whole keeps its fields in the text, as `zeta` 0 and an empty
// `beta`; blanking `beta` alone leaves `zeta` at 9.
TEST(BlankedMembers, AFlattenedMemberAndItsFields) {
    Outer o{"g", {"b", 9}, "a", std::nullopt};
    Outer whole = o;
    whole.part = {};
    EXPECT_EQ(json::to_compact(o, {json::blank(o.part)}).value(), json::to_compact(whole).value());
    Outer field = o;
    field.part.beta.clear();
    EXPECT_EQ(json::to_compact(o, {json::blank(o.part.beta)}).value(), json::to_compact(field).value());
    // Blanking an option that is left out when empty leaves it out.
    o.omitted = "here";
    Outer none = o;
    none.omitted.reset();
    EXPECT_EQ(json::to_compact(o, {json::blank(o.omitted)}).value(), json::to_compact(none).value());
}

// Each size is written compact and pretty, once into a single string and once through the sink,
// and the joined pieces must equal the string.
TEST(SinkWriter, HandsOnTheSameTextInBoundedPieces) {
    // Texts around the sizes where the writer's room grows, with escapes
    // and multi-byte characters on either side of every piece boundary.
    for (std::size_t length : {0u, 1u, 4095u, 4096u, 16383u, 16385u, 65535u, 65536u, 65537u, 300000u}) {
        Sealed s = sealed_sample();
        s.name.clear();
        // A step adds four bytes when `i` is a multiple of seven and three otherwise, so the name
        // can pass `length` by up to three bytes: a length of 1 gives 4.
        for (std::size_t i = 0; s.name.size() < length; ++i) s.name += (i % 7 == 0) ? "\"\n\xC3\xA9" : "abc";
        // The number of tags grows with the length, from 1 at 0 to 6001 at 300000, so that large
        // texts also contain many short strings.
        s.tags.assign(length / 50 + 1, "tag \\ " + std::to_string(length));
        for (bool pretty : {false, true}) {
            std::string expected;
            json::Error err;
            ASSERT_TRUE(json::detail::text_write(*json::ops_of<Sealed>(), &s, expected, pretty, "  ", err));
            Pieces sink;
            ASSERT_TRUE(pretty ? json::write_pretty(s, sink, err) : json::write_compact(s, sink, err));
            EXPECT_EQ(sink.joined(), expected) << length << (pretty ? " pretty" : " compact");
            for (const auto& p : sink.pieces) {
                EXPECT_FALSE(p.empty());
                // Only a single string longer than a piece makes a longer one.
                if (p.size() > (std::size_t(64) << 10)) {
                    // The limit is 65536 bytes and is held against the name before escaping. At
                    // length 65535 the name has exactly that many bytes, so no piece may pass the
                    // limit although the escapes make the written name longer.
                    EXPECT_GT(s.name.size(), std::size_t(64) << 10);
                }
            }
            // Only the 300000 case gets beyond 262144 bytes. Its text must arrive in at least
            // three pieces, which a writer that gathered everything first would fail.
            if (expected.size() > (std::size_t(256) << 10)) {
                EXPECT_GT(sink.pieces.size(), 2u);
            }
        }
        EXPECT_EQ(headless::util::record_digest_hex(s).value(), headless::util::sha256_hex(json::to_compact(s).value()));
    }
}

// The value form must equal what building the tree and writing it compactly gives, in the order of
// its sorted keys.
TEST(ValueForm, IsTheTextOfTheValueTree) {
    Mixed m;
    m.by_disposition = {{ClosureDisposition::Closed, "c"}, {ClosureDisposition::Rejected, "r"}};
    auto event = json::from_text<settings_trace::SettingsTraceEvent>(
        R"({"action":"portable_runtime_discover","observed_at":"t","runtime_definition_id":"r","user_selected_installation_provided":true})");
    ASSERT_TRUE(event.has_value()) << event.error().to_string();
    m.events = {*event};
    auto predicate = json::from_text<vede::model::Predicate>(R"({"kind":"RELATION","value":"INVOKES"})");
    ASSERT_TRUE(predicate.has_value()) << predicate.error().to_string();
    m.predicates = {*predicate, vede::model::Predicate{}};
    m.any = json::parse(R"({"z":[1,{"b":null,"a":"\u2028"}],"a":-1.5})").value();
    // 18446744073709551615 is the largest whole number used here that the tree accepts; the end of
    // the test goes one higher.
    m.big = UINT64_MAX;
    m.small = -42;
    m.ratio = 0.25;
    // One element leaves `omitted` out and the other writes it, so both outcomes of the skipped
    // option are sorted.
    m.outers = {Outer{"g", {"b", 3}, "a", std::nullopt}, Outer{"", {}, "", "kept"}};

    // A failed ASSERT_TRUE leaves only this lambda, so the checks after it still run.
    auto check = [](const auto& value, const char* what) {
        const std::string tree = json::to_value(value).value().to_compact();
        Pieces sink;
        json::Error err;
        ASSERT_TRUE(json::write_value_form(value, sink, err)) << what << ": " << err.to_string();
        EXPECT_EQ(sink.joined(), tree) << what;
        // If both orders were the same, a writer that ignored sorting would pass unnoticed.
        EXPECT_NE(tree, json::to_compact(value).value()) << what << ": the orders should differ here";
    };
    check(m, "every kind");
    check(sealed_sample(), "a record of texts, lists, maps and a record");
    check(std::vector<Outer>{Outer{"g", {"b", 3}, "a", "o"}}, "flattened members");
    // Numbered keys come in their numbers' order as text, by their texts' in the tree.
    check(std::map<std::uint64_t, Part>{{2, {"two", 2}}, {10, {"ten", 10}}}, "numbered keys");

    // What the tree cannot hold fails as its making does.
    m.big = static_cast<unsigned __int128>(1) << 64;
    // Nothing but `big` has changed since `m` passed above, so the failure comes from that number
    // alone. The sink writer must refuse it with the same message, and what the sink received
    // before that is not checked.
    ASSERT_FALSE(json::to_value(m).has_value());
    Pieces sink;
    json::Error err;
    EXPECT_FALSE(json::write_value_form(m, sink, err));
    EXPECT_EQ(err.message, json::to_value(m).error().message);
}

}  // namespace writerforms
