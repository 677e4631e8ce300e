// One report line set in type: which font draws each character (fonts.hpp),
// the glyphs HarfBuzz shapes from them (Arabic joining, marks, ligatures),
// and the order FriBidi gives right-to-left text on the page. It measures and
// shapes only; the PDF writer places the glyphs.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/final_report/fonts.hpp"

namespace headless::final_report::shaping {

// Where a line may be cut once it is wider than its width: where a reader
// breaks it (after a space, a dot or an underscore, as the windows' pages
// break an identifier or a name: AWAITING_HUMAN_ / ACCEPTANCE, Dana /
// Müller), a word longer than a whole line at the character that crosses
// it; or, as the reports of earlier builds were printed, at whatever
// character crosses it.
enum class Breaks { Words, Characters };

// A drawn glyph, in font units of its face.
struct Glyph {
    const fonts::Face* face = nullptr;
    std::uint32_t id = 0;
    std::int32_t advance = 0;  // how far the pen moves after it
    std::int32_t x_offset = 0, y_offset = 0;
    // The characters it stands for together with the glyphs next to it: one
    // character with its marks, or a ligature's characters.
    std::uint32_t begin = 0, end = 0;
    bool right_to_left = false;
};

class Line {
public:
    // `text`: the line's characters in logical order, control characters
    // already taken out; `font_size` in points. A line of plain characters
    // (see `plain`) is set from the font's own character map and widths,
    // which is what HarfBuzz gives for it; `always_shape` shapes it all the same.
    static std::expected<Line, std::string> make(std::u32string text, int font_size, bool always_shape = false);

    std::size_t size() const { return text_.size(); }
    std::u32string_view text(std::size_t begin, std::size_t end) const {
        return std::u32string_view(text_).substr(begin, end - begin);
    }

    // The pieces [begin, end) of the line to print one under the other: a
    // piece ends before the character that would take it past `width`
    // points, never inside a character's marks or a joined sequence; by
    // words (`breaks`), at the last place a reader breaks the line before
    // it, a space at a piece's end hanging past the width. A first character
    // wider than `width` leaves an empty piece before it.
    std::vector<std::pair<std::size_t, std::size_t>> wrap(int width, Breaks breaks = Breaks::Words) const;

    // The glyphs of the piece [begin, end) from left to right, as they stand
    // on the page.
    std::expected<std::vector<Glyph>, std::string> glyphs(std::size_t begin, std::size_t end) const;

private:
    struct Run {
        std::size_t begin = 0, end = 0;  // characters, logical order
        int level = 0;                   // bidi embedding level: odd is right-to-left
    };
    // Shapes text_[run] with the piece [context_begin, context_end) around it;
    // a glyph's begin is its cluster's first character.
    std::expected<std::vector<Glyph>, std::string> shape(const Run& run, std::size_t context_begin,
                                                         std::size_t context_end) const;
    // Whether `at` can be shaped with the run from `first` that `prev`, its
    // neighbour, ends: same font and script, and no piece of an over-long
    // leaning run starts between the two.
    bool same_run(std::size_t first, std::size_t prev, std::size_t at) const;

    std::u32string text_;
    int font_size_ = 0;
    // Every character plain: one glyph each from the compiled-in font, and
    // only these two are kept.
    bool plain_ = false;
    std::vector<std::uint32_t> glyph_;   // of each character
    std::vector<std::int32_t> advance_;  // of each character's glyph

    // Otherwise:
    std::vector<const fonts::Face*> face_;
    std::vector<std::uint32_t> script_;  // hb_script_t of each character, neutrals resolved
    std::vector<std::uint32_t> type_;    // FriBidiCharType, when the line has right-to-left text
    std::vector<std::int8_t> level_;     // embedding levels, when the line has right-to-left text
    std::uint32_t direction_ = 0;        // resolved FriBidiParType
    std::vector<std::int64_t> width_;    // of each character, in 1/WIDTH_SCALE points
    std::vector<bool> cut_before_;       // where a piece of an over-long leaning run starts (MAX_LEANING)
    std::vector<bool> break_before_;     // where a unit of characters that stay together starts
    std::vector<std::uint32_t> unit_begin_, unit_end_;
};

// Bounds on what costs the shaper or the bidi algorithm time in the square
// of its length, each above what an intent (8 KiB) can hold, so that no
// stored report of one renders to other bytes.
//
// The most characters leaning on one base (marks, joiners, default
// ignorables) that are shaped together: the rest of such a run is shaped
// apart, in pieces as long (a mark of a later piece has no base to sit on).
// The run stays one unit to wrap and to read.
inline constexpr std::size_t MAX_LEANING = 4096;
// The most bracket pairs that order a line's right-to-left text (rule N0 of
// the bidi algorithm; counted as the fewer of its opening and closing
// brackets), and the most isolates (LRI, RLI, FSI) that a line keeps apart:
// past that, no bracket or isolate of the line counts.
inline constexpr std::size_t MAX_BIDI_PAIRS = 4096;

// Widths are kept exact for fonts of 1000 or 2^n units to the em.
inline constexpr std::int64_t WIDTH_SCALE = 16384000;

// Whether the compiled-in font draws the character with its own glyph at its
// own width whatever stands around it: a left-to-right letter, digit, space
// or symbol of the basic plane in a script without shaping rules (Latin,
// Greek, Cyrillic or common), no mark, no format character, and no glyph a
// rule of the font looks at beside the one it changes.
bool plain(char32_t c);

}  // namespace headless::final_report::shaping
