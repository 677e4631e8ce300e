#include "headless/final_report/pdf.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "headless/final_report/fonts.hpp"
#include "headless/final_report/shaping.hpp"
#include "headless/final_report/truetype.hpp"
#include "headless/util/util.hpp"

namespace headless::final_report::native_pdf {

namespace {

constexpr std::string_view FONT_TAG = "VANDRA+";  // subset fonts carry a six-letter tag
constexpr std::string_view DATE_1970 = "D:19700101000000+00'00'";
constexpr std::string_view TEXT_COLOUR = "0.12 0.16 0.22 rg";
constexpr char HEX[] = "0123456789ABCDEF";

Error nul_denied() { return Error{ErrorKind::InvalidRequest, "REPORT_TEXT_NUL_DENIED"}; }

// Next Unicode scalar value of UTF-8 text; a malformed sequence gives U+FFFD
// for its first byte, so no input can stop the walk.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) { ++i; return b0; }
    std::size_t n = 0;
    char32_t c = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) n = 1, c = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 2, c = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 3, c = b0 & 0x07, min = 0x10000;
    else { ++i; return 0xFFFD; }
    if (i + n >= s.size()) { ++i; return 0xFFFD; }
    for (std::size_t k = 1; k <= n; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += n + 1;
    return c;
}

void append_hex16(std::string& out, std::uint16_t v) {
    const char digits[4] = {HEX[v >> 12], HEX[(v >> 8) & 15], HEX[(v >> 4) & 15], HEX[v & 15]};
    out.append(digits, 4);
}

// Font units to thousandths of text space, with up to three decimals, by
// integer arithmetic so no float formatting enters the bytes.
std::string glyph_space(std::int64_t units, std::int64_t per_em) {
    const bool negative = units < 0;
    const std::int64_t scaled = (negative ? -units : units) * 1000000 / per_em;  // 1/1000 of a unit
    std::string out = (negative ? "-" : "") + std::to_string(scaled / 1000);
    std::int64_t frac = scaled % 1000;
    if (frac != 0) {
        std::string digits = std::to_string(1000 + frac).substr(1);
        while (digits.back() == '0') digits.pop_back();
        out += "." + digits;
    }
    return out;
}

std::string whole_space(std::int64_t units, std::int64_t per_em) { return std::to_string(units * 1000 / per_em); }

// A piece of a report line as it stands on its baseline: the glyphs from
// left to right and the characters they stand for.
struct Drawn {
    int y = 0;
    std::u32string text;  // glyph begin and end count from its start
    std::vector<shaping::Glyph> glyphs;
};

// Places the lines on pages.
class Layout {
public:
    explicit Layout(shaping::Breaks breaks) : breaks_(breaks) {}

    // False for a text the document cannot hold; an error text when a line
    // cannot be shaped.
    std::expected<bool, std::string> add_line(std::string_view text) {
        if (!printable(text)) return false;
        if (text.empty()) {
            next_baseline();
            return true;
        }
        std::u32string chars;
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = next_scalar(text, i);
            if (c < 32 || (c >= 127 && c <= 159)) continue;
            chars.push_back(c);
        }
        if (chars.empty()) return true;
        auto line = shaping::Line::make(std::move(chars), FONT_SIZE);
        if (!line) return std::unexpected(line.error());
        for (const auto& [begin, end] : line->wrap(WRAP_WIDTH, breaks_)) {
            const int y = next_baseline();
            if (begin == end) continue;
            auto glyphs = line->glyphs(begin, end);
            if (!glyphs) return std::unexpected(glyphs.error());
            Drawn d{y, std::u32string(line->text(begin, end)), std::move(*glyphs)};
            for (auto& g : d.glyphs) g.begin -= std::uint32_t(begin), g.end -= std::uint32_t(begin);
            pages_.back().push_back(std::move(d));
        }
        return true;
    }

    std::vector<std::vector<Drawn>>& pages() { return pages_; }

private:
    // The baseline of the next line, opening a page when it would fall too low.
    int next_baseline() {
        if (y_ < LOWEST_BASELINE) {
            pages_.emplace_back();
            y_ = FIRST_BASELINE;
        }
        const int y = y_;
        y_ -= LINE_STEP;
        return y;
    }

    shaping::Breaks breaks_;
    std::vector<std::vector<Drawn>> pages_;
    int y_ = 0;
};

// Whether the glyphs [i, j) of a line, all of one unit, are one glyph for
// one character on its own advance: such a glyph names its character in the
// font's text map; any other unit names its characters by a span around it.
bool plain_unit(const std::vector<shaping::Glyph>& glyphs, std::size_t i, std::size_t j) {
    const shaping::Glyph& g = glyphs[i];
    return j == i + 1 && g.end == g.begin + 1 && g.x_offset == 0 && g.y_offset == 0;
}

// The end of the unit of glyphs starting at i.
std::size_t unit_end(const std::vector<shaping::Glyph>& glyphs, std::size_t i, std::size_t limit) {
    std::size_t j = i + 1;
    while (j < limit && glyphs[j].begin == glyphs[i].begin && glyphs[j].face == glyphs[i].face) ++j;
    return j;
}

// A font as this document uses it: the glyphs drawn, the character each
// stands for, and, once its program is cut, the code each has in it.
struct DocumentFont {
    struct Use {
        bool drawn = false;
        bool uniform = true;            // the same advance wherever it is drawn
        std::int32_t advance = 0;       // as shaped where it was first drawn
        std::optional<char32_t> alone;  // the lowest character it stands for alone
        std::uint16_t code = 0;         // in the embedded program
    };
    const fonts::Face* face = nullptr;
    std::vector<Use> glyphs;  // by glyph id, up to the highest drawn
    std::string program;
    std::string base_font;  // subset tag and PostScript name

    void note(const shaping::Glyph& g, std::optional<char32_t> alone) {
        if (g.id >= glyphs.size()) glyphs.resize(std::size_t(g.id) + 1);
        Use& use = glyphs[g.id];
        if (!use.drawn) {
            use.drawn = true;
            use.advance = g.advance;
            use.alone = alone;
            return;
        }
        if (alone && (!use.alone || *alone < *use.alone)) use.alone = alone;
        use.uniform = use.uniform && use.advance == g.advance;
    }
    std::vector<std::uint32_t> drawn() const {
        std::vector<std::uint32_t> ids;
        for (std::size_t g = 0; g < glyphs.size(); ++g)
            if (glyphs[g].drawn) ids.push_back(std::uint32_t(g));
        return ids;
    }
    // The width a reader gives the glyph: its advance as shaped when that is
    // the same everywhere (a mark's is 0), else the font's own, with the
    // difference made up where it is drawn.
    std::int32_t width(std::uint32_t glyph) const {
        const Use& use = glyphs[glyph];
        return use.uniform ? use.advance : fonts::advance(*face, glyph);
    }
};

void append_utf16(std::string& out, char32_t c) {
    if (c > 0xFFFF) {
        append_hex16(out, std::uint16_t(0xD800 + ((c - 0x10000) >> 10)));
        append_hex16(out, std::uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
        append_hex16(out, std::uint16_t(c));
    }
}

// Writes the content of the pages, the glyphs by the codes of their fonts.
class PageWriter {
public:
    PageWriter(const std::vector<DocumentFont>& fonts, const std::map<const fonts::Face*, std::size_t>& index)
        : fonts_(fonts), index_(index) {}

    std::string page(const std::vector<Drawn>& lines) {
        std::string out(TEXT_COLOUR);
        out += "\nBT\n/F1 " + std::to_string(FONT_SIZE) + " Tf\n";
        font_ = 0;
        rise_ = "0";
        for (const Drawn& d : lines) line(out, d);
        return out + "ET\n";
    }

private:
    void line(std::string& out, const Drawn& d) {
        out += "1 0 0 1 " + std::to_string(TEXT_X) + " " + std::to_string(d.y) + " Tm\n";
        named_.clear();
        for (std::size_t i = 0; i < d.glyphs.size();) {
            std::size_t j = i + 1;
            while (j < d.glyphs.size() && d.glyphs[j].face == d.glyphs[i].face) ++j;
            const std::size_t f = index_.at(d.glyphs[i].face);
            if (f != font_) {
                out += "/F" + std::to_string(f + 1) + " " + std::to_string(FONT_SIZE) + " Tf\n";
                font_ = f;
            }
            same_font(out, d, i, j);
            i = j;
        }
        if (rise_ != "0") {
            out += "0 Ts\n";
            rise_ = "0";
        }
    }

    void same_font(std::string& out, const Drawn& d, std::size_t i, std::size_t j) {
        while (i < j) {
            std::size_t k = unit_end(d.glyphs, i, j);
            if (plain_unit(d.glyphs, i, k)) {
                while (k < j) {
                    const std::size_t next = unit_end(d.glyphs, k, j);
                    if (!plain_unit(d.glyphs, k, next)) break;
                    k = next;
                }
                risen(out, d, i, k);
            } else {
                // Readers (poppler, pdf.js) take a page's characters in the
                // order their glyphs stand and turn right-to-left runs round
                // themselves: a unit on such a run names its characters in that
                // order too, so they come back in the order they were written.
                // A unit drawn from two fonts is named once.
                std::u32string text;
                if (named_.insert(d.glyphs[i].begin).second)
                    text = d.text.substr(d.glyphs[i].begin, d.glyphs[i].end - d.glyphs[i].begin);
                if (d.glyphs[i].right_to_left) std::reverse(text.begin(), text.end());
                out += "/Span <</ActualText <FEFF";
                for (char32_t c : text) append_utf16(out, c);
                out += ">>> BDC\n";
                risen(out, d, i, k);
                out += "EMC\n";
            }
            i = k;
        }
    }

    // Glyphs raised or lowered by the same amount share a text rise.
    void risen(std::string& out, const Drawn& d, std::size_t i, std::size_t j) {
        while (i < j) {
            std::size_t k = i + 1;
            while (k < j && d.glyphs[k].y_offset == d.glyphs[i].y_offset) ++k;
            const std::string rise = d.glyphs[i].y_offset == 0
                                         ? std::string("0")
                                         : glyph_space(std::int64_t(d.glyphs[i].y_offset) * FONT_SIZE,
                                                       std::int64_t(d.glyphs[i].face->units_per_em) * 1000);
            if (rise != rise_) {
                rise_ = rise;
                out += rise + " Ts\n";
            }
            show(out, d, i, k);
            i = k;
        }
    }

    // One show operator: the codes alone when every glyph moves the pen by
    // its own width, else with the shifts between them.
    void show(std::string& out, const Drawn& d, std::size_t i, std::size_t j) {
        const DocumentFont& font = fonts_[font_];
        bool even = true;
        for (std::size_t k = i; k < j && even; ++k)
            even = d.glyphs[k].x_offset == 0 && d.glyphs[k].advance == font.width(d.glyphs[k].id);
        if (even) {
            out += "<";
            for (std::size_t k = i; k < j; ++k) append_hex16(out, font.glyphs[d.glyphs[k].id].code);
            out += "> Tj\n";
            return;
        }
        const std::int64_t em = font.face->units_per_em;
        std::string items;
        bool shifted = false;
        std::int64_t pending = 0;  // font units to move right before the next glyph
        bool open = false;
        for (std::size_t k = i; k < j; ++k) {
            const shaping::Glyph& g = d.glyphs[k];
            pending += g.x_offset;
            if (pending != 0) {
                if (open) items += ">";
                items += (items.empty() ? "" : " ") + glyph_space(-pending, em);
                open = false;
                shifted = true;
            }
            if (!open) items += (items.empty() ? "<" : " <");
            open = true;
            append_hex16(items, font.glyphs[g.id].code);
            pending = std::int64_t(g.advance) - font.width(g.id) - g.x_offset;
        }
        if (open) items += ">";
        if (pending != 0) {
            items += " " + glyph_space(-pending, em);
            shifted = true;
        }
        out += shifted ? "[" + items + "] TJ\n" : items + " Tj\n";
    }

    const std::vector<DocumentFont>& fonts_;
    const std::map<const fonts::Face*, std::size_t>& index_;
    std::size_t font_ = 0;
    std::string rise_ = "0";         // the text rise in force, as written
    std::set<std::uint32_t> named_;  // units of the line whose characters a span gave
};

// Text as a PDF literal string.
std::string literal(std::string_view s) {
    std::string out = "(";
    for (char ch : s) {
        if (ch == '(' || ch == ')' || ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    return out + ")";
}

// The text each code stands for, in ascending code order.
std::string to_unicode_cmap(const std::vector<std::pair<std::uint16_t, char32_t>>& entries) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    for (std::size_t i = 0; i < entries.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
        out += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k) {
            out += "<";
            append_hex16(out, entries[k].first);
            out += "> <";
            append_utf16(out, entries[k].second);
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

// Numbered objects written in a fixed order, then the cross-reference table.
class Writer {
public:
    explicit Writer(std::size_t objects) : offsets_(objects + 1, 0) {
        out_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    }
    void object(std::size_t num, std::string_view body) {
        offsets_[num] = out_.size();
        out_ += std::to_string(num) + " 0 obj\n";
        out_ += body;
        out_ += "\nendobj\n";
    }
    void stream(std::size_t num, std::string_view extra, std::string_view data) {
        offsets_[num] = out_.size();
        out_ += std::to_string(num) + " 0 obj\n<< /Length " + std::to_string(data.size()) + std::string(extra) +
                " >>\nstream\n";
        out_ += data;
        out_ += "\nendstream\nendobj\n";
    }
    std::string finish(std::string_view trailer_extra) {
        const std::size_t xref = out_.size();
        out_ += "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
        for (std::size_t i = 1; i < offsets_.size(); ++i) {
            std::string off = std::to_string(offsets_[i]);
            out_ += std::string(10 - off.size(), '0') + off + " 00000 n \n";
        }
        out_ += "trailer\n<< /Size " + std::to_string(offsets_.size()) + std::string(trailer_extra) +
                " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return std::move(out_);
    }

private:
    std::string out_;
    std::vector<std::size_t> offsets_;
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Six capital letters before a subset's name: the compiled-in font's stays
// what it always was; the others follow in the order the document first uses them.
std::string subset_tag(std::size_t font) {
    if (font == 0) return std::string(FONT_TAG);
    std::string tag = "VANDR";
    tag.push_back(char('A' + font % 26));
    if (font >= 26) tag[4] = char('A' + (font / 26) % 26);
    return tag + "+";
}

std::string descriptor(const std::string& base_font, int flags, const fonts::Face& f, std::string_view program) {
    const std::int64_t em = f.units_per_em;
    return "<< /Type /FontDescriptor /FontName " + base_font + " /Flags " + std::to_string(flags) + " /FontBBox [" +
           whole_space(f.x_min, em) + " " + whole_space(f.y_min, em) + " " + whole_space(f.x_max, em) + " " +
           whole_space(f.y_max, em) + "] /ItalicAngle 0 /Ascent " + whole_space(f.ascender, em) + " /Descent " +
           whole_space(f.descender, em) + " /CapHeight " + whole_space(f.cap_height, em) + " /StemV 80 " +
           std::string(program) + " >>";
}

std::expected<std::string, Error> render_unchecked(std::span<const std::string> lines, std::string_view identity,
                                                   shaping::Breaks breaks) {
    for (std::string_view fixed : {truetype::EMBEDDED_MONO_NAME, DOCUMENT_TITLE, RENDERER_IDENTITY})
        if (!printable(fixed)) return std::unexpected(nul_denied());
    const auto failed = [](const std::string& why) {
        std::fprintf(stderr, "report PDF: %s\n", why.c_str());
        return std::unexpected(Error{ErrorKind::RuntimeFailure, "NATIVE_PDF_ALLOCATION_FAILED"});
    };

    const truetype::Font* loaded = truetype::embedded_mono();
    const fonts::Face* primary = fonts::primary();
    if (!loaded || !primary) return std::unexpected(Error{ErrorKind::RuntimeFailure, "NATIVE_PDF_ALLOCATION_FAILED"});
    const truetype::Font& font = *loaded;
    Layout layout(breaks);
    for (const auto& line : lines) {
        auto added = layout.add_line(line);
        if (!added) return failed(added.error());
        if (!*added) return std::unexpected(nul_denied());
    }

    // The fonts in the order of first use, the compiled-in one always first.
    std::vector<DocumentFont> used(1);
    used[0].face = primary;
    std::map<const fonts::Face*, std::size_t> index{{primary, 0}};
    const fonts::Face* last = primary;
    std::size_t current = 0;
    for (const auto& page : layout.pages())
        for (const Drawn& d : page)
            for (std::size_t i = 0; i < d.glyphs.size();) {
                const std::size_t j = unit_end(d.glyphs, i, d.glyphs.size());
                const bool plain = plain_unit(d.glyphs, i, j);
                if (d.glyphs[i].face != last) {
                    last = d.glyphs[i].face;
                    auto [at, added] = index.emplace(last, used.size());
                    if (added) used.push_back(DocumentFont{last, {}, {}, {}});
                    current = at->second;
                }
                for (; i < j; ++i)
                    used[current].note(d.glyphs[i], plain ? std::optional<char32_t>(d.text[d.glyphs[i].begin])
                                                       : std::nullopt);
            }

    for (std::size_t f = 0; f < used.size(); ++f) {
        DocumentFont& doc = used[f];
        const std::vector<std::uint32_t> glyphs = doc.drawn();
        doc.base_font = "/" + subset_tag(f) + (f == 0 ? std::string(truetype::EMBEDDED_MONO_NAME) : doc.face->postscript_name);
        if (f == 0) {
            std::vector<std::uint16_t> ids(glyphs.begin(), glyphs.end());
            auto program = font.subset(ids);
            if (!program) return failed(program.error());
            doc.program = std::move(*program);
            for (auto g : glyphs) doc.glyphs[g].code = std::uint16_t(g);
            continue;
        }
        auto program = fonts::subset(*doc.face, glyphs);
        if (!program) return failed(program.error());
        doc.program = std::move(program->bytes);
        for (std::size_t k = 0; k < glyphs.size(); ++k) doc.glyphs[glyphs[k]].code = program->codes[k];
    }

    PageWriter writer(used, index);
    std::vector<std::string> pages;
    for (const auto& page : layout.pages()) pages.push_back(writer.page(page));

    // 1 catalog, 2 page tree, 3 information, five objects for each font (the
    // compiled-in one at 4 to 8), then page and content pairs.
    const std::size_t first_page = 4 + 5 * used.size();
    Writer w(first_page - 1 + 2 * pages.size());
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t p = 0; p < pages.size(); ++p)
        kids += (p ? " " : "") + std::to_string(first_page + 2 * p) + " 0 R";
    w.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    w.object(3, "<< /Title " + literal(DOCUMENT_TITLE) + " /Creator " + literal(RENDERER_IDENTITY) +
                    " /CreationDate " + literal(DATE_1970) + " /ModDate " + literal(DATE_1970) + " >>");
    std::string resources;
    for (std::size_t f = 0; f < used.size(); ++f) {
        const DocumentFont& doc = used[f];
        const fonts::Face& face = *doc.face;
        const std::size_t num = 4 + 5 * f;
        const auto ref = [&](std::size_t k) { return std::to_string(num + k) + " 0 R"; };
        resources += (f ? " /F" : "/F") + std::to_string(f + 1) + " " + ref(0);
        const bool cff = face.outlines == fonts::Outlines::Cff;
        const std::int64_t em = face.units_per_em;
        std::string widths = "[";
        std::vector<std::pair<std::uint16_t, char32_t>> texts;
        for (const std::uint32_t g : doc.drawn()) {
            const DocumentFont::Use& use = doc.glyphs[g];
            const std::uint16_t code = use.code;
            widths += (widths.size() > 1 ? " " : "") + std::to_string(code) + " [" + glyph_space(doc.width(g), em) + "]";
            // The missing glyph stands for whatever no font has.
            if (g == 0) texts.emplace_back(code, U'\uFFFD');
            else if (use.alone) texts.emplace_back(code, *use.alone);
        }
        widths += "]";
        std::sort(texts.begin(), texts.end());
        w.object(num, "<< /Type /Font /Subtype /Type0 /BaseFont " + doc.base_font +
                          " /Encoding /Identity-H /DescendantFonts [" + ref(1) + "] /ToUnicode " + ref(4) + " >>");
        w.object(num + 1, "<< /Type /Font /Subtype " + std::string(cff ? "/CIDFontType0" : "/CIDFontType2") +
                              " /BaseFont " + doc.base_font +
                              " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                              " /FontDescriptor " + ref(2) + (cff ? "" : " /CIDToGIDMap /Identity") + " /W " + widths +
                              " >>");
        if (f == 0) {
            w.object(num + 2, "<< /Type /FontDescriptor /FontName " + doc.base_font + " /Flags 5 /FontBBox [" +
                                  whole_space(font.x_min(), em) + " " + whole_space(font.y_min(), em) + " " +
                                  whole_space(font.x_max(), em) + " " + whole_space(font.y_max(), em) +
                                  "] /ItalicAngle 0 /Ascent " + whole_space(font.ascender(), em) + " /Descent " +
                                  whole_space(font.descender(), em) + " /CapHeight " +
                                  whole_space(font.cap_height(), em) + " /StemV 80 /FontFile2 " + ref(3) + " >>");
        } else {
            w.object(num + 2, descriptor(doc.base_font, 4, face, (cff ? "/FontFile3 " : "/FontFile2 ") + ref(3)));
        }
        w.stream(num + 3, cff ? " /Subtype /CIDFontType0C" : " /Length1 " + std::to_string(doc.program.size()), doc.program);
        w.stream(num + 4, "", to_unicode_cmap(texts));
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::size_t num = first_page + 2 * p;
        w.object(num, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(PAGE_WIDTH) + " " +
                          std::to_string(PAGE_HEIGHT) + "] /Resources << /Font << " + resources + " >> >> /Contents " +
                          std::to_string(num + 1) + " 0 R >>");
        w.stream(num + 1, "", pages[p]);
    }
    // The identifier's digits are filled in from the digest text below.
    const std::string zeros(32, '0');
    std::string pdf = w.finish(" /Root 1 0 R /Info 3 0 R /ID [<" + zeros + "> <" + zeros + ">]");
    if (auto n = normalize(pdf, identity); !n) return std::unexpected(n.error());
    return pdf;
}

}  // namespace

std::expected<void, Error> normalize(std::string& pdf, std::string_view identity) {
    for (std::string_view pattern : {std::string_view("/CreationDate ("), std::string_view("/ModDate (")}) {
        std::size_t from = 0;
        while ((from = pdf.find(pattern, from)) != std::string::npos) {
            const std::size_t start = from + pattern.size();
            const std::size_t close = pdf.find(')', start);
            if (close == std::string::npos)
                return std::unexpected(Error{ErrorKind::IntegrityFailure, "NATIVE_PDF_METADATA_INVALID"});
            const std::size_t len = close - start;
            bool valid = len > 15 && pdf.compare(start, 2, "D:") == 0;
            for (std::size_t k = 0; valid && k < 14; ++k) valid = is_digit(pdf[start + 2 + k]);
            if (!valid) return std::unexpected(Error{ErrorKind::IntegrityFailure, "NATIVE_PDF_METADATA_DATE_INVALID"});
            pdf.replace(start + 2, 14, "19700101000000");
            if (len == 23) pdf.replace(start + 16, 7, "+00'00'");
            from = close + 1;
        }
    }
    const std::size_t id = pdf.rfind("/ID [");
    if (id == std::string::npos) return {};
    const std::size_t close = pdf.find(']', id + 5);
    if (close == std::string::npos)
        return std::unexpected(Error{ErrorKind::IntegrityFailure, "NATIVE_PDF_ID_DELIMITER_INVALID"});
    const std::string digits = util::sha256_hex(identity);
    std::size_t next = 0;
    for (std::size_t i = id + 5; i < close; ++i) {
        if (!is_hex_digit(pdf[i])) continue;
        pdf[i] = digits[next];
        next = (next + 1) % digits.size();
    }
    return {};
}

bool printable(std::string_view text) { return text.find('\0') == std::string_view::npos; }

std::expected<std::string, Error> render(std::span<const std::string> lines, std::string_view identity,
                                         shaping::Breaks breaks) {
    try {
        return render_unchecked(lines, identity, breaks);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error{ErrorKind::RuntimeFailure, "NATIVE_PDF_ALLOCATION_FAILED"});
    }
}

}  // namespace headless::final_report::native_pdf
