#include "headless/final_report/shaping.hpp"

#include <fribidi.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>

namespace headless::final_report::shaping {

namespace {

hb_unicode_funcs_t* unicode() { return hb_unicode_funcs_get_default(); }

bool is_mark(char32_t c) {
    switch (hb_unicode_general_category(unicode(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
        default: return false;
    }
}

constexpr char32_t ZWJ = 0x200D;

// Characters that belong to the one before them: marks, the joiner,
// variation selectors, emoji skin tones and tags.
bool continues(char32_t c) {
    return is_mark(c) || c == ZWJ || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

// Invisible characters a font need not have; they go with their neighbour's font.
bool ignorable(char32_t c) {
    return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5) ||
           (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
           c == 0xFFA0 || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

// Characters HarfBuzz passes over when it looks for the base of a mark.
bool leans(char32_t c) { return continues(c) || ignorable(c); }

bool neutral_script(hb_script_t s) {
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

struct BufferDeleter {
    void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};

bool plain_uncached(const fonts::Face& primary, char32_t c) {
    if (!fonts::has_glyph(primary, c) || ignorable(c)) return false;
    switch (hb_unicode_script(unicode(), c)) {
        case HB_SCRIPT_COMMON:
        case HB_SCRIPT_LATIN:
        case HB_SCRIPT_GREEK:
        case HB_SCRIPT_CYRILLIC: break;
        default: return false;
    }
    switch (hb_unicode_general_category(unicode(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
        case HB_UNICODE_GENERAL_CATEGORY_CONTROL:
        case HB_UNICODE_GENERAL_CATEGORY_SURROGATE:
        case HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED:
        case HB_UNICODE_GENERAL_CATEGORY_PRIVATE_USE: return false;
        default: break;
    }
    switch (fribidi_get_bidi_type(c)) {
        case FRIBIDI_TYPE_LTR:
        case FRIBIDI_TYPE_EN:
        case FRIBIDI_TYPE_ES:
        case FRIBIDI_TYPE_ET:
        case FRIBIDI_TYPE_CS:
        case FRIBIDI_TYPE_WS:
        case FRIBIDI_TYPE_ON: return true;
        default: return false;
    }
}

// The plain characters of the basic plane with their glyphs, and every
// glyph's advance, looked up once: most of a report is set from these.
struct PlainTable {
    std::vector<std::uint32_t> glyph;    // by character; 0 when not plain
    std::vector<std::int32_t> advance;   // by glyph
};

// Glyphs that a substitution or positioning rule of the font looks at
// around the glyph it changes (i before a combining dot, say): a character
// drawn with one of these needs the shaper. Rules that take marks are left
// out: without a mark in the line they never apply.
std::vector<bool> context_glyphs(hb_face_t* face) {
    std::vector<bool> out(hb_face_get_glyph_count(face), false);
    hb_set_t* before = hb_set_create();
    hb_set_t* input = hb_set_create();
    hb_set_t* after = hb_set_create();
    for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS})
        for (unsigned int i = 0; i < hb_ot_layout_table_get_lookup_count(face, table); ++i) {
            hb_set_clear(before), hb_set_clear(input), hb_set_clear(after);
            hb_ot_layout_lookup_collect_glyphs(face, table, i, before, input, after, nullptr);
            bool marks = false;
            for (hb_codepoint_t g = HB_SET_VALUE_INVALID; !marks && hb_set_next(input, &g);)
                marks = hb_ot_layout_get_glyph_class(face, g) == HB_OT_LAYOUT_GLYPH_CLASS_MARK;
            if (table == HB_OT_TAG_GPOS && marks) continue;
            for (hb_set_t* set : {before, after})
                for (hb_codepoint_t g = HB_SET_VALUE_INVALID; hb_set_next(set, &g);)
                    if (g < out.size()) out[g] = true;
        }
    hb_set_destroy(before), hb_set_destroy(input), hb_set_destroy(after);
    return out;
}

const PlainTable* plain_table() {
    static const std::unique_ptr<PlainTable> table = []() -> std::unique_ptr<PlainTable> {
        const fonts::Face* primary = fonts::primary();
        if (primary == nullptr) return nullptr;
        auto t = std::make_unique<PlainTable>();
        const std::vector<bool> context = context_glyphs(primary->face);
        t->glyph.assign(0x10000, 0);
        for (char32_t c = 0; c < 0x10000; ++c) {
            hb_codepoint_t g = 0;
            if (hb_font_get_nominal_glyph(primary->font, c, &g) && g != 0 && g < context.size() && !context[g] &&
                plain_uncached(*primary, c))
                t->glyph[c] = g;
        }
        t->advance.resize(hb_face_get_glyph_count(primary->face));
        for (std::size_t g = 0; g < t->advance.size(); ++g) t->advance[g] = fonts::advance(*primary, std::uint32_t(g));
        return t;
    }();
    return table.get();
}

}  // namespace

bool plain(char32_t c) {
    const PlainTable* table = plain_table();
    return table != nullptr && c < 0x10000 && table->glyph[c] != 0;
}

std::expected<Line, std::string> Line::make(std::u32string text, int font_size, bool always_shape) {
    if (text.size() > std::size_t(INT_MAX / 4)) return std::unexpected("report line too long to lay out");
    const fonts::Face* primary = fonts::primary();
    if (primary == nullptr) return std::unexpected("report font unreadable");
    Line line;
    line.text_ = std::move(text);
    line.font_size_ = font_size;
    const std::size_t n = line.text_.size();

    // Most report lines: plain text of the compiled-in font, one glyph per character.
    const PlainTable* table = plain_table();
    line.plain_ = !always_shape && table != nullptr && std::all_of(line.text_.begin(), line.text_.end(), plain);
    if (line.plain_) {
        line.glyph_.resize(n);
        line.advance_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const char32_t c = line.text_[i];
            const hb_codepoint_t g = table->glyph[c];
            line.glyph_[i] = g;
            line.advance_[i] = table->advance[g];
        }
        return line;
    }

    // Han characters take the forms of the line's language where it shows:
    // Japanese with kana, Korean with Hangul, else Chinese.
    bool kana = false, hangul = false;
    for (char32_t c : line.text_) {
        const hb_script_t s = hb_unicode_script(unicode(), c);
        kana = kana || s == HB_SCRIPT_HIRAGANA || s == HB_SCRIPT_KATAKANA;
        hangul = hangul || s == HB_SCRIPT_HANGUL;
    }
    const std::string_view cjk = kana ? "ja" : hangul ? "ko" : "zh-cn";

    line.face_.resize(n, primary);
    const fonts::Face* last_other = nullptr;  // the latest font other than the report's own
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = line.text_[i];
        if (i > 0 && (continues(c) || ignorable(c))) {
            const fonts::Face* before = line.face_[i - 1];
            if (ignorable(c) || fonts::draws(*before, c)) {
                line.face_[i] = before;
                continue;
            }
        }
        if (fonts::has_glyph(*primary, c)) continue;
        // Staying with the font already in use keeps a word in one typeface.
        if (last_other != nullptr && fonts::draws(*last_other, c)) {
            line.face_[i] = last_other;
            continue;
        }
        const hb_script_t s = hb_unicode_script(unicode(), c);
        const bool han = s == HB_SCRIPT_HAN || s == HB_SCRIPT_HIRAGANA || s == HB_SCRIPT_KATAKANA ||
                         s == HB_SCRIPT_HANGUL || s == HB_SCRIPT_BOPOMOFO;
        auto other = fonts::fallback_for(c, han ? cjk : "en");
        if (!other) return std::unexpected(other.error());
        if (*other == nullptr) continue;
        line.face_[i] = *other;
        // A font kept for one block is no word's typeface: the same emoji
        // draws alike on every line, whichever came before it.
        if (!(*other)->kept_for_block()) last_other = *other;
    }

    // Common and inherited characters take the script before them (the first
    // one after them at the start of the line).
    line.script_.resize(n, HB_SCRIPT_COMMON);
    hb_script_t current = HB_SCRIPT_COMMON;
    for (std::size_t i = 0; i < n; ++i) {
        const hb_script_t s = hb_unicode_script(unicode(), line.text_[i]);
        if (!neutral_script(s)) {
            if (neutral_script(current)) std::fill(line.script_.begin(), line.script_.begin() + std::ptrdiff_t(i), s);
            current = s;
        }
        line.script_[i] = current;
    }

    // Levels only where there is right-to-left text or an explicit direction:
    // elsewhere every level is 0 and the order is the logical one.
    std::vector<FriBidiCharType> types(n);
    fribidi_get_bidi_types(reinterpret_cast<const FriBidiChar*>(line.text_.data()), FriBidiStrIndex(n), types.data());
    const bool bidi = std::any_of(types.begin(), types.end(), [](FriBidiCharType t) {
        return FRIBIDI_IS_RTL(t) || FRIBIDI_IS_ARABIC(t) || FRIBIDI_IS_EXPLICIT(t) || FRIBIDI_IS_ISOLATE(t);
    });
    if (bidi) {
        std::vector<FriBidiBracketType> brackets(n);
        fribidi_get_bracket_types(reinterpret_cast<const FriBidiChar*>(line.text_.data()), FriBidiStrIndex(n),
                                  types.data(), brackets.data());
        // FriBidi 1.0.8 takes time in the square of the bracket pairs and of
        // the isolates of a paragraph: past MAX_BIDI_PAIRS of either, a line
        // is ordered without pairing its brackets, or with its isolate
        // controls passed over as the embedding ones are.
        const auto opening = std::count_if(brackets.begin(), brackets.end(), [](FriBidiBracketType b) {
            return FRIBIDI_IS_BRACKET_OPEN(b);
        });
        const auto closing = std::count_if(brackets.begin(), brackets.end(), [](FriBidiBracketType b) {
            return b != FRIBIDI_NO_BRACKET && !FRIBIDI_IS_BRACKET_OPEN(b);
        });
        if (std::min(opening, closing) > std::ptrdiff_t(MAX_BIDI_PAIRS))
            std::fill(brackets.begin(), brackets.end(), FRIBIDI_NO_BRACKET);
        if (std::count_if(types.begin(), types.end(), [](FriBidiCharType t) {
                return FRIBIDI_IS_ISOLATE(t) && t != FRIBIDI_TYPE_PDI;
            }) > std::ptrdiff_t(MAX_BIDI_PAIRS))
            for (FriBidiCharType& t : types)
                if (FRIBIDI_IS_ISOLATE(t)) t = FRIBIDI_TYPE_BN;
        std::vector<FriBidiLevel> levels(n);
        FriBidiParType direction = FRIBIDI_PAR_ON;  // the first strong character's, as the bidi algorithm says
        if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), FriBidiStrIndex(n), &direction,
                                                levels.data()) == 0)
            return std::unexpected("bidi levels could not be found");
        line.type_.assign(types.begin(), types.end());
        line.level_.assign(levels.begin(), levels.end());
        line.direction_ = direction;
    }

    // HarfBuzz takes time in the square of a run of characters that lean on
    // one base (marks, joiners, default ignorables): it looks back across
    // the run for each mark's base and merges each removed character into
    // the cluster. Such a run is shaped in pieces of MAX_LEANING, no text a
    // person writes comes near that, and the character after it starts a
    // piece too, so that no piece after the first holds a base.
    line.cut_before_.assign(n, false);
    for (std::size_t i = 0, run = 0; i < n; ++i) {
        if (!leans(line.text_[i])) {
            line.cut_before_[i] = run > MAX_LEANING;
            run = 0;
            continue;
        }
        line.cut_before_[i] = run > 0 && run % MAX_LEANING == 0;
        ++run;
    }

    // Widths and break opportunities from the line shaped whole, in logical runs.
    line.width_.assign(n, 0);
    line.break_before_.assign(n, false);
    for (std::size_t begin = 0; begin < n;) {
        std::size_t end = begin + 1;
        while (end < n && line.same_run(begin, end - 1, end) &&
               (line.level_.empty() || line.level_[begin] == line.level_[end]))
            ++end;
        Run run{begin, end, line.level_.empty() ? 0 : line.level_[begin]};
        auto glyphs = line.shape(run, 0, n);
        if (!glyphs) return std::unexpected(glyphs.error());
        for (const Glyph& g : *glyphs) {
            line.width_[g.begin] += std::int64_t(g.advance) * font_size * WIDTH_SCALE / g.face->units_per_em;
            line.break_before_[g.begin] = true;
        }
        begin = end;
    }
    line.unit_begin_.resize(n);
    line.unit_end_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (continues(line.text_[i]) || (i > 0 && line.text_[i - 1] == ZWJ) ||
            (line.cut_before_[i] && leans(line.text_[i])))
            line.break_before_[i] = false;
        line.unit_begin_[i] = i == 0 || line.break_before_[i] ? std::uint32_t(i) : line.unit_begin_[i - 1];
    }
    for (std::size_t i = n; i-- > 0;)
        line.unit_end_[i] = i + 1 == n || line.break_before_[i + 1] ? std::uint32_t(i + 1) : line.unit_end_[i + 1];
    return line;
}

bool Line::same_run(std::size_t first, std::size_t prev, std::size_t at) const {
    return face_[first] == face_[at] && script_[first] == script_[at] && !cut_before_[std::max(prev, at)];
}

std::vector<std::pair<std::size_t, std::size_t>> Line::wrap(int width, Breaks breaks) const {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    const std::int64_t limit = std::int64_t(width) * WIDTH_SCALE;
    const std::int64_t em = plain_ ? fonts::primary()->units_per_em : 1;
    const bool words = breaks == Breaks::Words;
    // A reader breaks a line after a space, a dot or an underscore.
    const auto break_after = [](char32_t c) { return c == U' ' || c == U'.' || c == U'_'; };
    std::size_t start = 0;
    std::int64_t used = 0;
    // The last place after `start` a piece may end by words, and the width up to it.
    std::size_t opening = 0;
    std::int64_t before_opening = 0;
    for (std::size_t i = 0; i < text_.size();) {
        // A unit: a character with whatever cannot be parted from it.
        std::size_t next = i + 1;
        std::int64_t w = plain_ ? std::int64_t(advance_[i]) * font_size_ * WIDTH_SCALE / em : width_[i];
        while (!plain_ && next < text_.size() && !break_before_[next]) w += width_[next++];
        used += w;
        if (used > limit && !(words && text_[i] == U' ')) {
            if (words && opening > start) {
                pieces.emplace_back(start, opening);
                start = opening;
                used -= before_opening;
            }
            // A word longer than a whole line (or any line, by characters) is cut where it crosses it.
            if (used > limit && start < i) {
                pieces.emplace_back(start, i);
                start = i;
                used = w;
            } else if (used > limit && pieces.empty()) {
                pieces.emplace_back(start, i);
            }
            opening = start;
            before_opening = 0;
        }
        if (words && break_after(text_[next - 1])) {
            opening = next;
            before_opening = used;
        }
        i = next;
    }
    if (start < text_.size()) pieces.emplace_back(start, text_.size());
    return pieces;
}

std::expected<std::vector<Glyph>, std::string> Line::shape(const Run& run, std::size_t context_begin,
                                                           std::size_t context_end) const {
    std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
    hb_buffer_t* b = buffer.get();
    hb_buffer_set_cluster_level(b, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_set_flags(b, hb_buffer_flags_t(HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES |
                                             HB_BUFFER_FLAG_DO_NOT_INSERT_DOTTED_CIRCLE));
    hb_buffer_add_utf32(b, reinterpret_cast<const std::uint32_t*>(text_.data() + context_begin),
                        int(context_end - context_begin), unsigned(run.begin - context_begin),
                        int(run.end - run.begin));
    hb_buffer_set_direction(b, run.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(b, hb_script_t(script_[run.begin]));
    // Fixed, so that the process locale does not choose language forms.
    hb_buffer_set_language(b, hb_language_from_string("und", -1));
    const fonts::Face* face = face_[run.begin];
    hb_shape(face->font, b, nullptr, 0);
    if (!hb_buffer_allocation_successful(b)) return std::unexpected("no memory to shape a report line");

    unsigned int count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, &count);
    std::vector<Glyph> out;
    out.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        Glyph g;
        g.face = face;
        g.id = info[i].codepoint;
        g.advance = pos[i].x_advance;
        g.x_offset = pos[i].x_offset;
        g.y_offset = pos[i].y_offset;
        g.begin = info[i].cluster + std::uint32_t(context_begin);
        g.right_to_left = run.level % 2 != 0;
        out.push_back(g);
    }
    return out;
}

std::expected<std::vector<Glyph>, std::string> Line::glyphs(std::size_t begin, std::size_t end) const {
    std::vector<Glyph> out;
    if (begin >= end) return out;
    if (plain_) {
        out.resize(end - begin);
        const fonts::Face* primary = fonts::primary();
        for (std::size_t i = begin; i < end; ++i) {
            Glyph& g = out[i - begin];
            g.face = primary;
            g.id = glyph_[i];
            g.advance = advance_[i];
            g.begin = std::uint32_t(i);
            g.end = std::uint32_t(i + 1);
        }
        return out;
    }
    const std::size_t n = end - begin;
    // Visual order of the piece: the identity without right-to-left text.
    std::vector<FriBidiStrIndex> order(n);
    for (std::size_t v = 0; v < n; ++v) order[v] = FriBidiStrIndex(v);
    std::vector<FriBidiLevel> levels;
    if (!level_.empty()) {
        levels.assign(level_.begin() + std::ptrdiff_t(begin), level_.begin() + std::ptrdiff_t(end));
        // No mark reordering and no shaping here: HarfBuzz shapes each run itself.
        if (fribidi_reorder_line(0, type_.data() + begin, FriBidiStrIndex(n), 0, direction_, levels.data(), nullptr,
                                 order.data()) == 0)
            return std::unexpected("bidi order could not be found");
    }
    const auto level_at = [&](std::size_t logical) { return levels.empty() ? 0 : int(levels[logical - begin]); };
    for (std::size_t v = 0; v < n;) {
        const std::size_t first = begin + std::size_t(order[v]);
        const int level = level_at(first);
        const int step = level % 2 ? -1 : 1;
        std::size_t w = v + 1;
        while (w < n) {
            const std::size_t at = begin + std::size_t(order[w]);
            const std::size_t prev = begin + std::size_t(order[w - 1]);
            if (std::ptrdiff_t(at) - std::ptrdiff_t(prev) != step || level_at(at) != level ||
                !same_run(first, prev, at))
                break;
            ++w;
        }
        const std::size_t last = begin + std::size_t(order[w - 1]);
        Run run{std::min(first, last), std::max(first, last) + 1, level};
        auto shaped = shape(run, begin, end);
        if (!shaped) return std::unexpected(shaped.error());
        for (Glyph& g : *shaped) {
            g.end = std::min<std::uint32_t>(unit_end_[g.begin], std::uint32_t(end));
            g.begin = std::max<std::uint32_t>(unit_begin_[g.begin], std::uint32_t(begin));
        }
        out.insert(out.end(), shaped->begin(), shaped->end());
        v = w;
    }
    return out;
}

}  // namespace headless::final_report::shaping
