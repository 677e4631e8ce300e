// The fonts a report page draws with: the monospaced font compiled into the
// library first and, for a character it lacks, the first of a fixed list of
// font families that the machine has and that has the character, found
// through the system's fontconfig. Only monochrome outline fonts qualify,
// since a PDF embeds their programs. Neither the person's own fontconfig
// files, the process locale nor the other fonts installed take part, so every
// process on the machine makes the same choice for the same text, before and
// after a font is installed.
#pragma once

#include <hb.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace headless::final_report::fonts {

enum class Outlines { TrueType, Cff };

// A font loaded once for the life of the process, shared by every rendering
// (HarfBuzz fonts are safe to shape with from many threads). It owns its
// HarfBuzz objects and destroys them with itself.
struct Face {
    Face() = default;
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    ~Face();

    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;  // scaled to font units
    std::string postscript_name;
    Outlines outlines = Outlines::TrueType;
    std::uint32_t units_per_em = 0;
    std::int32_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    std::int32_t ascender = 0, descender = 0, cap_height = 0;
    bool compiled_in = false;
    // The characters the report takes from it: a font kept for one block of
    // characters draws no other, even where it has them, and is taken only
    // where no family before it has the character.
    char32_t serves_first = 0, serves_last = 0x10FFFF;
    bool kept_for_block() const { return serves_first != 0 || serves_last != 0x10FFFF; }
};

// The compiled-in monospaced font; nullptr (after one line on stderr) when it
// cannot be read.
const Face* primary();

// The font for a character the compiled-in font lacks, from the fallback
// families of `language` ("en", "ja", "ko", "zh-cn") in their order; nullptr
// when none of them has it (the character then prints as the missing glyph),
// an error when a font fontconfig names cannot be read.
std::expected<const Face*, std::string> fallback_for(char32_t c, std::string_view language);

bool has_glyph(const Face& face, char32_t c);
// Whether the report draws the character with this font: it has the glyph,
// and the character lies in the range the font is kept for.
bool draws(const Face& face, char32_t c);
// Horizontal advance of a glyph in font units.
std::int32_t advance(const Face& face, std::uint32_t glyph);

// A system font's program cut down to the listed glyphs, and the code each
// of them has in it: the glyph id for TrueType outlines, the CID for a
// CID-keyed CFF font.
struct Program {
    std::string bytes;
    std::vector<std::uint16_t> codes;  // parallel to the glyphs asked for
};
std::expected<Program, std::string> subset(const Face& face, std::span<const std::uint32_t> glyphs);

// The CID of each glyph of a CFF table (its charset), or the glyph id itself
// when the font is not CID-keyed; an error for a table that cannot be read.
std::expected<std::vector<std::uint16_t>, std::string> cff_glyph_codes(std::span<const std::uint8_t> cff);

}  // namespace headless::final_report::fonts
