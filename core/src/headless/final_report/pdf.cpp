#include "headless/final_report/pdf.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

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
    out.push_back(HEX[v >> 12]);
    out.push_back(HEX[(v >> 8) & 15]);
    out.push_back(HEX[(v >> 4) & 15]);
    out.push_back(HEX[v & 15]);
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

// Places the lines on pages and collects the glyphs they use.
class Layout {
public:
    explicit Layout(const truetype::Font& font)
        : font_(font), first_char_(font.glyph_count(), 0), used_(font.glyph_count(), false) {}

    bool add_line(std::string_view text) {
        if (text.empty()) {
            draw();
            return true;
        }
        buffer_.clear();
        std::uint64_t width = 0;  // font units
        const std::uint64_t limit = std::uint64_t(WRAP_WIDTH) * font_.units_per_em();
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = next_scalar(text, i);
            if (c == 0) return false;
            if (c < 32 || (c >= 127 && c <= 159)) continue;
            const std::uint16_t g = font_.glyph_for(c);
            note(g, c);
            const std::uint64_t advance = font_.advance(g);
            buffer_.push_back(g);
            width += advance;
            if (width * FONT_SIZE > limit) {
                buffer_.pop_back();
                draw();
                buffer_.assign(1, g);
                width = advance;
            }
        }
        if (!buffer_.empty()) draw();
        return true;
    }

    std::vector<std::string> finish() {
        if (!pages_.empty()) pages_.back() += "ET\n";
        return std::move(pages_);
    }
    const std::vector<char32_t>& first_char() const { return first_char_; }
    const std::vector<bool>& used() const { return used_; }

private:
    void note(std::uint16_t g, char32_t c) {
        if (!used_[g] || c < first_char_[g]) first_char_[g] = c;
        used_[g] = true;
    }
    // Draws the buffer (possibly nothing) on the next baseline.
    void draw() {
        if (y_ < LOWEST_BASELINE) {
            if (!pages_.empty()) pages_.back() += "ET\n";
            pages_.emplace_back(TEXT_COLOUR);
            pages_.back() += "\nBT\n/F1 " + std::to_string(FONT_SIZE) + " Tf\n";
            y_ = FIRST_BASELINE;
        }
        if (!buffer_.empty()) {
            std::string& page = pages_.back();
            page += "1 0 0 1 " + std::to_string(TEXT_X) + " " + std::to_string(y_) + " Tm\n<";
            for (auto g : buffer_) append_hex16(page, g);
            page += "> Tj\n";
        }
        buffer_.clear();
        y_ -= LINE_STEP;
    }

    const truetype::Font& font_;
    std::vector<std::string> pages_;
    std::vector<std::uint16_t> buffer_;
    std::vector<char32_t> first_char_;  // lowest character drawn with each glyph
    std::vector<bool> used_;
    int y_ = 0;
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

std::string to_unicode_cmap(const std::vector<char32_t>& first_char, const std::vector<bool>& used) {
    std::vector<std::pair<std::uint16_t, char32_t>> entries;
    for (std::size_t g = 0; g < used.size(); ++g) {
        if (!used[g]) continue;
        // The missing glyph stands for whatever the font lacks.
        entries.emplace_back(std::uint16_t(g), g == 0 ? char32_t{0xFFFD} : first_char[g]);
    }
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
            const char32_t c = entries[k].second;
            if (c > 0xFFFF) {
                append_hex16(out, std::uint16_t(0xD800 + ((c - 0x10000) >> 10)));
                append_hex16(out, std::uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                append_hex16(out, std::uint16_t(c));
            }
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

std::expected<std::string, Error> render_unchecked(std::span<const std::string> lines, std::string_view identity) {
    for (std::string_view fixed : {truetype::EMBEDDED_MONO_NAME, DOCUMENT_TITLE, RENDERER_IDENTITY})
        if (fixed.find('\0') != std::string_view::npos) return std::unexpected(nul_denied());

    const truetype::Font* loaded = truetype::embedded_mono();
    if (!loaded) return std::unexpected(Error{ErrorKind::RuntimeFailure, "NATIVE_PDF_ALLOCATION_FAILED"});
    const truetype::Font& font = *loaded;
    Layout layout(font);
    for (const auto& line : lines)
        if (!layout.add_line(line)) return std::unexpected(nul_denied());
    const std::vector<std::string> pages = layout.finish();

    std::vector<std::uint16_t> glyphs;
    for (std::size_t g = 0; g < layout.used().size(); ++g)
        if (layout.used()[g]) glyphs.push_back(std::uint16_t(g));
    auto program = font.subset(glyphs);
    if (!program) return std::unexpected(Error{ErrorKind::RuntimeFailure, "NATIVE_PDF_ALLOCATION_FAILED"});

    const std::int64_t em = font.units_per_em();
    const std::string base_font = "/" + std::string(FONT_TAG) + std::string(truetype::EMBEDDED_MONO_NAME);
    std::string widths = "[";
    for (auto g : glyphs) {
        widths += (widths.size() > 1 ? " " : "") + std::to_string(g) + " [" + glyph_space(font.advance(g), em) + "]";
    }
    widths += "]";

    // 1 catalog, 2 page tree, 3 information, 4-8 font, then page and content pairs.
    const std::size_t first_page = 9;
    Writer w(first_page - 1 + 2 * pages.size());
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t p = 0; p < pages.size(); ++p)
        kids += (p ? " " : "") + std::to_string(first_page + 2 * p) + " 0 R";
    w.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    w.object(3, "<< /Title " + literal(DOCUMENT_TITLE) + " /Creator " + literal(RENDERER_IDENTITY) +
                    " /CreationDate " + literal(DATE_1970) + " /ModDate " + literal(DATE_1970) + " >>");
    w.object(4, "<< /Type /Font /Subtype /Type0 /BaseFont " + base_font +
                    " /Encoding /Identity-H /DescendantFonts [5 0 R] /ToUnicode 8 0 R >>");
    w.object(5, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + base_font +
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                    " /FontDescriptor 6 0 R /CIDToGIDMap /Identity /W " + widths + " >>");
    w.object(6, "<< /Type /FontDescriptor /FontName " + base_font + " /Flags 5 /FontBBox [" +
                    whole_space(font.x_min(), em) + " " + whole_space(font.y_min(), em) + " " +
                    whole_space(font.x_max(), em) + " " + whole_space(font.y_max(), em) + "] /ItalicAngle 0 /Ascent " +
                    whole_space(font.ascender(), em) + " /Descent " + whole_space(font.descender(), em) +
                    " /CapHeight " + whole_space(font.cap_height(), em) + " /StemV 80 /FontFile2 7 0 R >>");
    w.stream(7, " /Length1 " + std::to_string(program->size()), *program);
    w.stream(8, "", to_unicode_cmap(layout.first_char(), layout.used()));
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::size_t num = first_page + 2 * p;
        w.object(num, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(PAGE_WIDTH) + " " +
                          std::to_string(PAGE_HEIGHT) + "] /Resources << /Font << /F1 4 0 R >> >> /Contents " +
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

std::expected<std::string, Error> render(std::span<const std::string> lines, std::string_view identity) {
    try {
        return render_unchecked(lines, identity);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error{ErrorKind::RuntimeFailure, "NATIVE_PDF_ALLOCATION_FAILED"});
    }
}

}  // namespace headless::final_report::native_pdf
