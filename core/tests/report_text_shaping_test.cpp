// The report text engine on its own: which font a character takes, the
// glyphs HarfBuzz shapes, the order right-to-left text stands in, where a
// long line may break, and the CID map of a CFF font program.
#include <gtest/gtest.h>

#include <hb-ot.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "headless/final_report/fonts.hpp"
#include "headless/final_report/shaping.hpp"

namespace fonts = headless::final_report::fonts;
namespace shaping = headless::final_report::shaping;

namespace {

shaping::Line line_of(const std::u32string& text, bool always_shape = false) {
    auto line = shaping::Line::make(text, 10, always_shape);
    EXPECT_TRUE(line.has_value()) << (line ? "" : line.error());
    return line ? std::move(*line) : *shaping::Line::make(U"", 10);
}

std::vector<shaping::Glyph> glyphs_of(const shaping::Line& line) {
    auto g = line.glyphs(0, line.size());
    EXPECT_TRUE(g.has_value()) << (g ? "" : g.error());
    return g ? *g : std::vector<shaping::Glyph>{};
}

std::uint32_t nominal(const fonts::Face& face, char32_t c) {
    hb_codepoint_t g = 0;
    hb_font_get_nominal_glyph(face.font, c, &g);
    return g;
}

}  // namespace

TEST(ReportTextShaping, CharactersTheReportFontLacksComeFromTheMachinesFonts) {
    const fonts::Face* primary = fonts::primary();
    ASSERT_NE(primary, nullptr);
    struct Case {
        char32_t c;
        bool own;  // the compiled-in font has it
    };
    for (const Case& c : {Case{U'a', true}, Case{U'\u0645', true}, Case{U'\u76e3', false}, Case{U'\u68c0', false},
                          Case{U'\ud55c', false}, Case{U'\u05e9', false}, Case{U'\U0001F680', false}}) {
        SCOPED_TRACE(std::to_string(std::uint32_t(c.c)));
        EXPECT_EQ(fonts::has_glyph(*primary, c.c), c.own);
        if (c.own) continue;
        const fonts::Face* other = fonts::fallback_for(c.c, "en").value_or(nullptr);
        ASSERT_NE(other, nullptr) << "scripts/setup.sh installs the fonts";
        EXPECT_FALSE(other->compiled_in);
        EXPECT_TRUE(fonts::has_glyph(*other, c.c));
        EXPECT_EQ(other, fonts::fallback_for(c.c, "en").value_or(nullptr));  // chosen once
        const fonts::Face* drawn = glyphs_of(line_of(std::u32string(1, c.c))).at(0).face;
        EXPECT_FALSE(drawn->compiled_in);
        EXPECT_TRUE(fonts::has_glyph(*drawn, c.c));
    }
    // A noncharacter no font has: the report font's missing glyph.
    EXPECT_EQ(fonts::fallback_for(U'\ufdd0', "en").value_or(primary), nullptr);
    const auto missing = glyphs_of(line_of(U"\ufdd0"));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].face, primary);
    EXPECT_EQ(missing[0].id, 0u);
}

TEST(ReportTextShaping, AWordStaysInOneTypefaceAndHanFollowsTheLinesLanguage) {
    // Kana make the line Japanese: its Han, Hangul and kana all come from one font.
    const auto japanese = glyphs_of(line_of(U"\u76e3\u67fb\u3092\ud55c\u68c0"));
    ASSERT_EQ(japanese.size(), 5u);
    for (const auto& g : japanese) EXPECT_EQ(g.face, japanese[0].face);
    // Without kana the same Han character takes the Chinese font's form.
    const auto chinese = glyphs_of(line_of(U"\u68c0\u67e5"));
    ASSERT_EQ(chinese.size(), 2u);
    EXPECT_NE(chinese[0].face, japanese[0].face);
    EXPECT_EQ(chinese[0].face, fonts::fallback_for(U'\u68c0', "zh-cn").value_or(nullptr));
}

// Emoji print in black and white outlines: up to Unicode 10 from DejaVu Sans
// or Symbola, as before, and the later ones (Unicode 11 to 15) from Unifont
// Upper. That font is kept for the emoji and pictograph blocks alone and
// never holds a line's later characters: an emoji drawn before stays in its
// font, and a letter of another script that only Unifont has stays the box.
TEST(ReportTextShaping, EmojiOfEveryUnicodeVersionDrawInOutline) {
    struct Case {
        const char* name;
        std::u32string text;
        std::vector<std::string> fonts;  // of each glyph; "" for the missing glyph
    };
    const std::string mono = fonts::primary()->postscript_name;
    const Case cases[] = {
        {"grinning face, Unicode 6.1", U"\U0001F600", {"DejaVuSans"}},
        {"rocket, Unicode 6.0", U"\U0001F680", {"Symbola"}},
        {"star-struck, Unicode 10", U"\U0001F929", {"Symbola"}},
        {"three hearts and test tube, Unicode 11", U"\U0001F970\U0001F9EA", {"UnifontUpper", "UnifontUpper"}},
        {"smiling with a tear, Unicode 13", U"\U0001F972", {"UnifontUpper"}},
        {"melting face, Unicode 14", U"\U0001FAE0", {"UnifontUpper"}},
        {"shaking face, Unicode 15", U"\U0001FAE8", {"UnifontUpper"}},
        {"older emoji after a newer one", U"\U0001FAE0\U0001F600\U0001F680", {"UnifontUpper", "DejaVuSans", "Symbola"}},
        {"Gothic after an emoji", U"\U0001FAE0 \U00010330", {"UnifontUpper", mono, ""}},
        {"check mark of the report font", U"\U0001FAE0\u2713", {"UnifontUpper", mono}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const auto& g : glyphs_of(line_of(c.text)))
            got.push_back(g.id == 0 ? std::string() : g.face->postscript_name);
        EXPECT_EQ(got, c.fonts) << "scripts/setup.sh installs fonts-dejavu, fonts-symbola and fonts-unifont";
    }
}

TEST(ReportTextShaping, ArabicJoinsAndRightToLeftTextStandsReversed) {
    const fonts::Face* primary = fonts::primary();
    ASSERT_NE(primary, nullptr);
    // Beh, beh, beh: initial, medial and final forms, none of them the isolated one.
    const auto beh = glyphs_of(line_of(U"\u0628\u0628\u0628"));
    ASSERT_EQ(beh.size(), 3u);
    const std::set<std::uint32_t> forms = {beh[0].id, beh[1].id, beh[2].id};
    EXPECT_EQ(forms.size(), 3u);
    EXPECT_EQ(forms.count(nominal(*primary, U'\u0628')), 0u);
    // Lam and alef make one ligature glyph standing for both.
    const auto lam_alef = glyphs_of(line_of(U"\u0644\u0627"));
    ASSERT_EQ(lam_alef.size(), 1u);
    EXPECT_EQ(lam_alef[0].begin, 0u);
    EXPECT_EQ(lam_alef[0].end, 2u);
    EXPECT_TRUE(lam_alef[0].right_to_left);

    // Left to right on the page: "ab ", then the Hebrew from its last letter, then " cd".
    const auto mixed = glyphs_of(line_of(U"ab \u05d0\u05d1\u05d2 cd"));
    std::vector<std::uint32_t> order;
    for (const auto& g : mixed) order.push_back(g.begin);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 5, 4, 3, 6, 7, 8}));
    EXPECT_FALSE(mixed[0].right_to_left);
    EXPECT_TRUE(mixed[3].right_to_left);
    // A line that starts with Hebrew is a right-to-left paragraph: the Latin word stands left of it.
    std::vector<std::uint32_t> rtl;
    for (const auto& g : glyphs_of(line_of(U"\u05d0\u05d1 xy"))) rtl.push_back(g.begin);
    EXPECT_EQ(rtl, (std::vector<std::uint32_t>{3, 4, 2, 1, 0}));
}

TEST(ReportTextShaping, ALongLineBreaksBetweenUnitsNeverInsideOne) {
    struct Case {
        const char* name;
        std::u32string text;
        std::vector<std::size_t> ends;  // where each piece ends
    };
    const Case cases[] = {
        {"plain", std::u32string(84, U'a'), {83, 84}},
        // e and its acute stay together: the acute would fit, e does not.
        {"mark", std::u32string(83, U'a') + U"e\u0301b", {83, 86}},
        {"joiner", std::u32string(82, U'a') + U"\U0001F469\u200D\U0001F4BB", {82, 85}},
        {"variation selector", std::u32string(83, U'a') + U"\u2764\uFE0F", {83, 85}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = line_of(c.text);
        std::vector<std::size_t> ends;
        std::size_t begin = 0;
        for (const auto& [b, e] : line.wrap(500)) {
            EXPECT_EQ(b, begin);
            ends.push_back(e);
            begin = e;
        }
        EXPECT_EQ(ends, c.ends);
    }
}

// A line wider than the page is cut where a reader breaks it: after the
// space, dot or underscore before the word that crosses the width, a space
// there hanging past it; only a word longer than a whole line is cut inside.
// Earlier builds' reports, printed cut at any character, are read by that
// rule still.
TEST(ReportTextShaping, ALongLineBreaksWhereAReaderBreaksIt) {
    struct Case {
        const char* name;
        std::u32string text;
        std::vector<std::size_t> words, characters;  // where each piece ends
    };
    const std::u32string a76(76, U'a');
    const Case cases[] = {
        {"a person's name", a76 + U" Dana M\u00fcller", {82, 88}, {83, 88}},
        {"a reason code", std::u32string(40, U'x') + U" SOURCE_REVIEW_PROVIDER_CALL_REQUIRES_APPROVAL", {78, 86}, {83, 86}},
        {"a dotted name", std::u32string(71, U'a') + U" vandr.local.deterministic", {78, 97}, {83, 97}},
        {"a Hebrew name", a76 + U" \u05d3\u05e0\u05d4 \u05de\u05d5\u05dc\u05e8\u05d9\u05dd", {81, 87}, {83, 87}},
        {"spaces past the width", std::u32string(83, U'a') + U"  b", {85, 86}, {83, 86}},
        {"a word longer than a line", std::u32string(90, U'a'), {83, 90}, {83, 90}},
        {"a line that fits", U"Dana M\u00fcller", {11}, {11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = line_of(c.text);
        for (const auto breaks : {shaping::Breaks::Words, shaping::Breaks::Characters}) {
            std::vector<std::size_t> ends;
            std::size_t begin = 0;
            for (const auto& [b, e] : line.wrap(500, breaks)) {
                EXPECT_EQ(b, begin);
                ends.push_back(e);
                begin = e;
            }
            EXPECT_EQ(ends, breaks == shaping::Breaks::Words ? c.words : c.characters);
        }
    }
}

// HarfBuzz's time grows with the square of a run leaning on one base: the
// run is shaped in pieces of MAX_LEANING characters, and it stays one unit
// with every glyph. Up to the bound marks sit on their base; past it a mark
// stands as one with no base does.
TEST(ReportTextShaping, ALongLeaningRunIsShapedInPiecesAndStaysOneUnit) {
    const std::size_t bound = shaping::MAX_LEANING;
    const auto repeat = [](std::u32string_view unit, std::size_t k) {
        std::u32string out;
        for (std::size_t i = 0; i < k; ++i) out += unit;
        return out;
    };
    struct Case {
        const char* name;
        std::u32string text;
        std::size_t glyphs;
    };
    const std::size_t k = bound * 2 + 100;
    const Case cases[] = {
        {"acute accents on a letter", U"x" + repeat(U"\u0301", k), k + 1},
        {"points on a Hebrew letter", U"\u05d0" + repeat(U"\u05b0", k), k + 1},
        {"marks on a Han character", U"\u4e00" + repeat(U"\u0301", k), k + 1},
        {"marks between word joiners", U"x" + repeat(U"\u2060\u0301", k / 2), k / 2 + 1},
        {"right-to-left marks", U"x" + repeat(U"\u200f", k), 1},
        {"marks with no base", repeat(U"\u0301", k), k},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto glyphs = glyphs_of(line_of(c.text));
        EXPECT_EQ(glyphs.size(), c.glyphs);
        for (const auto& g : glyphs) {
            EXPECT_EQ(g.begin, 0u);
            EXPECT_EQ(g.end, c.text.size());
        }
    }

    const auto on_base = glyphs_of(line_of(U"x" + repeat(U"\u0301", bound)));
    const auto alone = glyphs_of(line_of(U"\u0301"));
    ASSERT_EQ(on_base.size(), bound + 1);
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_NE(on_base.back().x_offset, alone[0].x_offset) << "the font sets a mark on its base";
    const auto glyphs = glyphs_of(line_of(U"x" + repeat(U"\u0301", k)));
    ASSERT_EQ(glyphs.size(), k + 1);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const auto& want = i <= bound ? on_base[i] : alone[0];
        EXPECT_TRUE(glyphs[i].id == want.id && glyphs[i].advance == want.advance &&
                    glyphs[i].x_offset == want.x_offset && glyphs[i].y_offset == want.y_offset)
            << i;
    }
}

// FriBidi's time grows with the square of a line's bracket pairs and
// isolates: up to their bound they order the line, past it the line is
// ordered as one without them (brackets as other punctuation, isolate
// controls as word joiners).
TEST(ReportTextShaping, BracketsAndIsolatesPastTheirBoundDoNotOrderTheLine) {
    const auto order = [](const std::u32string& text) {
        std::vector<std::uint32_t> out;
        for (const auto& g : glyphs_of(line_of(text))) out.push_back(g.begin);
        return out;
    };
    const auto replaced = [](std::u32string text, std::u32string_view from, std::u32string_view to) {
        for (char32_t& c : text)
            if (const auto at = from.find(c); at != std::u32string_view::npos) c = to[at];
        return text;
    };
    // A right-to-left paragraph: the pair around "b" takes the direction
    // of the "a" before it, so its closing bracket stands with "b".
    const std::u32string paired = U"\u05d0 a(b) \u05d2 ";
    for (const std::size_t pairs : {shaping::MAX_BIDI_PAIRS, shaping::MAX_BIDI_PAIRS + 1}) {
        SCOPED_TRACE(pairs);
        std::u32string text = paired;
        for (std::size_t i = 1; i < pairs; ++i) text += U"[]";
        const bool ordered = pairs <= shaping::MAX_BIDI_PAIRS;
        EXPECT_EQ(order(text) != order(replaced(text, U"()[]", U"<><>")), ordered);
        // Opening brackets alone pair with nothing, however many.
        const std::u32string opened = text + std::u32string(2 * shaping::MAX_BIDI_PAIRS, U'(');
        EXPECT_EQ(order(opened) != order(replaced(opened, U"()[]", U"<><>")), ordered);
    }
    // A number after an isolate follows the letter before the isolate.
    for (const std::size_t isolates : {shaping::MAX_BIDI_PAIRS, shaping::MAX_BIDI_PAIRS + 1}) {
        SCOPED_TRACE(isolates);
        std::u32string text = U"a";
        for (std::size_t i = 0; i < isolates; ++i) text += U"\u2067\u05d0\u2069 1 ";
        const bool ordered = isolates <= shaping::MAX_BIDI_PAIRS;
        EXPECT_EQ(order(text) != order(replaced(text, U"\u2067\u2069", U"\u2060\u2060")), ordered);
    }
}

// The shortcut for plain text must give what HarfBuzz gives: every plain
// character alone, and every plain character that one of the font's
// substitution or positioning rules changes, before and after every plain
// character. Rules on marks need a mark, which no plain line has.
TEST(ReportTextShaping, PlainTextSetFromTheCharacterMapMatchesHarfBuzz) {
    const fonts::Face* primary = fonts::primary();
    ASSERT_NE(primary, nullptr);
    std::map<std::uint32_t, char32_t> plain;  // glyph: its plain character
    for (char32_t c = 0; c < 0x110000; ++c)
        if (!(c >= 0xD800 && c <= 0xDFFF) && shaping::plain(c)) plain.emplace(nominal(*primary, c), c);
    ASSERT_GT(plain.size(), 2000u);
    EXPECT_TRUE(shaping::plain(U'A') && shaping::plain(U'i') && shaping::plain(U'\u00e9') && shaping::plain(U'\u2014'));
    EXPECT_FALSE(shaping::plain(U'\u0645') || shaping::plain(U'\u0301') || shaping::plain(U'\u200d') ||
                 shaping::plain(U'\u0eb3') || shaping::plain(U'\u76e3') || shaping::plain(U'\u0374') ||
                 shaping::plain(U'\U0001F680'));

    const auto same = [](const std::u32string& text) {
        const auto quick = glyphs_of(line_of(text));
        const auto shaped = glyphs_of(line_of(text, true));
        if (quick.size() != shaped.size()) return false;
        for (std::size_t i = 0; i < quick.size(); ++i)
            if (quick[i].id != shaped[i].id || quick[i].advance != shaped[i].advance || shaped[i].x_offset != 0 ||
                shaped[i].y_offset != 0 || quick[i].begin != shaped[i].begin || quick[i].end != shaped[i].end)
                return false;
        return true;
    };
    for (const auto& [g, c] : plain) EXPECT_TRUE(same(std::u32string(1, c))) << std::uint32_t(c);

    std::set<std::pair<char32_t, char32_t>> pairs;
    hb_set_t* before = hb_set_create();
    hb_set_t* input = hb_set_create();
    hb_set_t* after = hb_set_create();
    const auto plain_of = [&](hb_set_t* set) {
        std::vector<char32_t> out;
        for (hb_codepoint_t g = HB_SET_VALUE_INVALID; hb_set_next(set, &g);)
            if (auto it = plain.find(g); it != plain.end()) out.push_back(it->second);
        return out;
    };
    for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS})
        for (unsigned i = 0; i < hb_ot_layout_table_get_lookup_count(primary->face, table); ++i) {
            hb_set_clear(before), hb_set_clear(input), hb_set_clear(after);
            hb_ot_layout_lookup_collect_glyphs(primary->face, table, i, before, input, after, nullptr);
            bool marks = false;
            for (hb_codepoint_t g = HB_SET_VALUE_INVALID; hb_set_next(input, &g);)
                marks = marks || hb_ot_layout_get_glyph_class(primary->face, g) == HB_OT_LAYOUT_GLYPH_CLASS_MARK;
            if (table == HB_OT_TAG_GPOS && marks) continue;
            for (char32_t a : plain_of(input))
                for (const auto& [g, b] : plain) pairs.emplace(a, b), pairs.emplace(b, a);
        }
    hb_set_destroy(before), hb_set_destroy(input), hb_set_destroy(after);
    EXPECT_FALSE(pairs.empty());
    for (const auto& [a, b] : pairs)
        EXPECT_TRUE(same(std::u32string{a, b})) << std::uint32_t(a) << " " << std::uint32_t(b);
}

namespace {

// A minimal CFF table: header, a one-entry name index, a top dictionary
// (CID-keyed or not), empty string and global subroutine indexes, three
// glyphs' char strings and, for a CID-keyed font, the charset given.
std::vector<std::uint8_t> cff(bool cid_keyed, const std::vector<std::uint8_t>& charset) {
    const auto int5 = [](std::vector<std::uint8_t>& d, std::uint32_t v) {
        d.insert(d.end(), {29, std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    std::vector<std::uint8_t> out = {1, 0, 4, 1, /* names */ 0, 1, 1, 1, 2, 'A'};
    // Top dictionary size is fixed: ROS (3 small operands and 2 bytes), charset and CharStrings (6 bytes each).
    const std::size_t dict = (cid_keyed ? 5 : 0) + 12;
    const std::size_t top = out.size(), after_top = top + 5 + dict;
    const std::size_t charstrings = after_top + 2 + 2;  // after the string and subroutine indexes
    const std::size_t charset_at = charstrings + 2 + 1 + 4 + 3;
    out.insert(out.end(), {0, 1, 1, 1, std::uint8_t(1 + dict)});
    if (cid_keyed) out.insert(out.end(), {139, 139, 139, 12, 30});
    int5(out, std::uint32_t(charset_at));
    out.push_back(15);
    int5(out, std::uint32_t(charstrings));
    out.push_back(17);
    out.insert(out.end(), {0, 0, 0, 0});                              // strings, global subroutines
    out.insert(out.end(), {0, 3, 1, 1, 2, 3, 4, 14, 14, 14});         // three char strings: endchar
    out.insert(out.end(), charset.begin(), charset.end());
    return out;
}

}  // namespace

TEST(ReportTextShaping, CffCharsetGivesEachGlyphsCid) {
    struct Case {
        const char* name;
        bool cid_keyed;
        std::vector<std::uint8_t> charset;
        std::vector<std::uint16_t> codes;
    };
    const Case cases[] = {
        {"name-keyed: glyph ids", false, {}, {0, 1, 2}},
        {"format 0", true, {0, 0x12, 0x34, 0x00, 0x07}, {0, 0x1234, 7}},
        {"format 1", true, {1, 0x02, 0x00, 1}, {0, 0x200, 0x201}},
        {"format 2", true, {2, 0x03, 0x00, 0, 5}, {0, 0x300, 0x301}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = cff(c.cid_keyed, c.charset);
        auto codes = fonts::cff_glyph_codes(table);
        ASSERT_TRUE(codes.has_value()) << codes.error();
        EXPECT_EQ(*codes, c.codes);
    }
    // Cut short or not CFF at all: refused, never read past the end.
    auto whole = cff(true, {0, 0x12, 0x34, 0x00, 0x07});
    for (std::size_t cut : {std::size_t(0), std::size_t(3), std::size_t(12), whole.size() - 2}) {
        std::vector<std::uint8_t> part(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
        EXPECT_FALSE(fonts::cff_glyph_codes(part).has_value()) << cut;
    }
    auto reserved = whole;
    reserved[15] = 255;  // inside the top dictionary
    EXPECT_FALSE(fonts::cff_glyph_codes(reserved).has_value());
}
