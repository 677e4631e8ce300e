/*
 * Checks the TrueType reader and subsetter against the embedded monospaced font: its metrics and
 * character map, a three-glyph subset, and damaged copies that parsing must refuse. The tests take
 * the font either parsed, from embedded_mono(), or as raw bytes through font_bytes(), and share no
 * state that they change.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "headless/final_report/truetype.hpp"

namespace headless::final_report::font_data {
extern const unsigned char dejavu_sans_mono[];
extern const std::size_t dejavu_sans_mono_size;
}  // namespace headless::final_report::font_data

using headless::final_report::truetype::Font;
namespace fd = headless::final_report::font_data;

namespace {

std::span<const std::uint8_t> font_bytes() { return {fd::dejavu_sans_mono, fd::dejavu_sans_mono_size}; }

// Sums the data as big-endian 32-bit words, wrapping on overflow and taking the bytes missing from
// a last short word as zero: "abcde" gives 0x61626364 + 0x65000000 = 0xC6626364.
std::uint32_t whole_checksum(std::string_view data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < data.size() ? std::uint8_t(data[i + k]) : 0);
        sum += word;
    }
    return sum;
}

}  // namespace

TEST(TrueType, EmbeddedMonoMetrics) {
    const Font* f = headless::final_report::truetype::embedded_mono();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->units_per_em(), 2048);
    // Monospaced: every printable ASCII character has the same advance.
    const auto a = f->advance(f->glyph_for(U'a'));
    EXPECT_EQ(a, 1233);
    for (char32_t c = 0x20; c < 0x7F; ++c) EXPECT_EQ(f->advance(f->glyph_for(c)), a) << std::uint32_t(c);
    EXPECT_NE(f->glyph_for(U'\u2260'), 0);  // the notice's not-equal sign
    EXPECT_NE(f->glyph_for(U'\u00e9'), 0);
    EXPECT_EQ(f->glyph_for(U'\u4e2d'), 0);      // no CJK in this font
    EXPECT_EQ(f->glyph_for(U'\U0001F600'), 0);  // nor emoji
    EXPECT_EQ(f->glyph_for(char32_t(0x10FFFF)), 0);
}

TEST(TrueType, SubsetIsAValidFontWithTheSameGlyphIds) {
    const Font* f = headless::final_report::truetype::embedded_mono();
    ASSERT_NE(f, nullptr);
    const std::vector<std::uint16_t> glyphs = {f->glyph_for(U'A'), f->glyph_for(U'\u00e9'), f->glyph_for(U'\u2260')};
    auto sub = f->subset(glyphs);
    ASSERT_TRUE(sub.has_value()) << sub.error();
    EXPECT_LT(sub->size(), fd::dejavu_sans_mono_size / 4);
    // A TrueType file's head table holds an adjustment chosen so that the whole file sums to this
    // constant, so the subset must have computed its own.
    EXPECT_EQ(whole_checksum(*sub), 0xB1B0AFBAu);
    // A second subset from the same glyph list must be the same byte for byte.
    EXPECT_EQ(*sub, *f->subset(glyphs));

    auto reread = Font::parse({reinterpret_cast<const std::uint8_t*>(sub->data()), sub->size()});
    // The subset keeps no character map: a PDF addresses its glyphs by id.
    ASSERT_FALSE(reread.has_value());
    EXPECT_EQ(reread.error(), "missing table cmap");
}

TEST(TrueType, MalformedFontsAreRefusedNotRead) {
    const auto bytes = font_bytes();
    // The damaged copies are named vectors because the cases below only view them through spans.
    std::vector<std::uint8_t> bad_version(bytes.begin(), bytes.end());
    bad_version[0] = 0x4F;  // "OTTO"-like: not TrueType outlines
    std::vector<std::uint8_t> bad_table(bytes.begin(), bytes.end());
    // The table directory follows a 12-byte header, and a record's offset comes after its 4-byte
    // tag and 4-byte checksum. Byte 20 is thus the offset's high byte, which makes it at least
    // 0x7F000000.
    bad_table[12 + 8] = 0x7F;  // first table's offset far past the end
    struct Case {
        const char* name;
        std::span<const std::uint8_t> data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"header only", bytes.first(12)},
        {"cut in the table directory", bytes.first(40)},
        {"cut in the middle", bytes.first(bytes.size() / 2)},
        {"other version", bad_version},
        {"table out of bounds", bad_table},
    };
    for (const auto& c : cases) EXPECT_FALSE(Font::parse(c.data).has_value()) << c.name;
}
