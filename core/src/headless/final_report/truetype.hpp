// A small reader of TrueType font files: glyph lookup, advance widths, the
// numbers a PDF font descriptor needs, and a subset that keeps glyph ids but
// drops the outlines of glyphs a document does not use. Everything here is a
// pure function of the font bytes, so PDF output never depends on a library
// version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace headless::final_report::font_data {
// The compiled-in copy of DejaVu Sans Mono.
extern const unsigned char dejavu_sans_mono[];
extern const std::size_t dejavu_sans_mono_size;
}  // namespace headless::final_report::font_data

namespace headless::final_report::truetype {

class Font {
public:
    // Reads the tables of a font held in memory; the bytes must outlive the font.
    static std::expected<Font, std::string> parse(std::span<const std::uint8_t> bytes);

    // Glyph of a Unicode scalar value; 0 (the missing glyph) when the font lacks it.
    std::uint16_t glyph_for(char32_t c) const;
    // Horizontal advance of a glyph in font units.
    std::uint16_t advance(std::uint16_t glyph) const;

    std::uint16_t units_per_em() const { return units_per_em_; }
    std::uint16_t glyph_count() const { return glyph_count_; }
    std::int16_t x_min() const { return x_min_; }
    std::int16_t y_min() const { return y_min_; }
    std::int16_t x_max() const { return x_max_; }
    std::int16_t y_max() const { return y_max_; }
    std::int16_t ascender() const { return ascender_; }
    std::int16_t descender() const { return descender_; }
    std::int16_t cap_height() const { return cap_height_; }

    // A font file with the same glyph ids in which only the listed glyphs (and
    // the glyphs their composites use, and glyph 0) keep their outlines. Only
    // the tables a PDF TrueType font program needs are kept.
    std::expected<std::string, std::string> subset(std::span<const std::uint16_t> glyphs) const;

private:
    struct Table {
        std::uint32_t tag = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Group {  // a run of characters mapped to consecutive glyphs
        char32_t first = 0;
        char32_t last = 0;
        std::uint32_t glyph = 0;
    };

    const Table* table(std::string_view tag) const;
    std::span<const std::uint8_t> table_bytes(const Table& t) const;

    std::span<const std::uint8_t> bytes_;
    std::vector<Table> tables_;
    std::vector<std::uint16_t> bmp_;    // glyph of every BMP character
    std::vector<Group> supplementary_;  // characters above U+FFFF, ascending
    std::vector<std::uint16_t> advances_;
    std::vector<std::uint32_t> glyph_offsets_;  // glyph_count + 1 offsets into glyf
    std::uint16_t units_per_em_ = 0;
    std::uint16_t glyph_count_ = 0;
    std::int16_t x_min_ = 0, y_min_ = 0, x_max_ = 0, y_max_ = 0;
    std::int16_t ascender_ = 0, descender_ = 0, cap_height_ = 0;
};

// The monospaced font compiled into the library (DejaVu Sans Mono), read
// once; nullptr (after one line on stderr) if the compiled-in copy is unreadable.
const Font* embedded_mono();
// Its PostScript name.
inline constexpr std::string_view EMBEDDED_MONO_NAME = "DejaVuSansMono";

}  // namespace headless::final_report::truetype
