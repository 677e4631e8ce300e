/*
 * Parses a TrueType font into lookup tables and builds a smaller font from it. Parsing checks the
 * table directory first, then the header numbers, advances, glyph offsets and character map,
 * because each stage relies on bounds proved by the one before. Character lookup and subsetting
 * then index those vectors with few checks of their own. The subset is assembled from the original
 * bytes, which the font refers to but does not own. The compiled-in font goes through the same
 * parsing, once per process.
 */
#include "headless/final_report/truetype.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace headless::final_report::truetype {

namespace {

constexpr std::uint32_t tag_of(std::string_view t) {
    // Reads four characters whatever the length, so shorter tags must be padded with spaces, as in
    // "cvt ". "head" becomes 0x68656164.
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// Big-endian reads that remember whether any of them ran past the end.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> b) : b_(b) {}
    std::uint8_t u8(std::size_t at) {
        // A read past the end gives 0 and clears ok_ for good. Callers can therefore make a batch
        // of reads and test ok() once, but must do so before relying on the values.
        if (at >= b_.size()) { ok_ = false; return 0; }
        return b_[at];
    }
    std::uint16_t u16(std::size_t at) {
        // The second test catches an offset so large that adding 2 wraps round to a small number.
        if (at + 2 > b_.size() || at + 2 < at) { ok_ = false; return 0; }
        return std::uint16_t((b_[at] << 8) | b_[at + 1]);
    }
    std::int16_t i16(std::size_t at) { return static_cast<std::int16_t>(u16(at)); }
    std::uint32_t u32(std::size_t at) {
        if (at + 4 > b_.size() || at + 4 < at) { ok_ = false; return 0; }
        return (std::uint32_t(b_[at]) << 24) | (std::uint32_t(b_[at + 1]) << 16) | (std::uint32_t(b_[at + 2]) << 8) |
               std::uint32_t(b_[at + 3]);
    }
    bool ok() const { return ok_; }
    std::size_t size() const { return b_.size(); }

private:
    std::span<const std::uint8_t> b_;
    bool ok_ = true;
};

void put16(std::string& out, std::uint16_t v) {
    out.push_back(char(v >> 8));
    out.push_back(char(v & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, std::uint16_t(v >> 16));
    put16(out, std::uint16_t(v & 0xffff));
}
void set32(std::string& out, std::size_t at, std::uint32_t v) {
    out[at] = char(v >> 24);
    out[at + 1] = char((v >> 16) & 0xff);
    out[at + 2] = char((v >> 8) & 0xff);
    out[at + 3] = char(v & 0xff);
}

std::uint32_t checksum(std::string_view data) {
    std::uint32_t sum = 0;
    // Sums big-endian 32-bit words modulo 2^32, filling a short last word with zero bytes: 01 02
    // 03 04 05 gives 0x01020304 + 0x05000000 = 0x06020304.
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            word <<= 8;
            if (i + k < data.size()) word |= std::uint8_t(data[i + k]);
        }
        sum += word;
    }
    return sum;
}

}  // namespace

const Font::Table* Font::table(std::string_view tag) const {
    const std::uint32_t t = tag_of(tag);
    for (const auto& e : tables_)
        if (e.tag == t) return &e;
    return nullptr;
}

// The range needs no check here because parse refuses a font with a directory entry that reaches
// past the end of the bytes.
std::span<const std::uint8_t> Font::table_bytes(const Table& t) const { return bytes_.subspan(t.offset, t.length); }

std::expected<Font, std::string> Font::parse(std::span<const std::uint8_t> bytes) {
    Font f;
    f.bytes_ = bytes;
    Cursor c(bytes);
    const std::uint32_t version = c.u32(0);
    if (!c.ok() || (version != 0x00010000 && version != tag_of("true"))) return std::unexpected("not a TrueType font");
    const std::uint16_t count = c.u16(4);
    for (std::uint16_t i = 0; i < count; ++i) {
        // Directory records are 16 bytes each after a 12-byte header. The table's checksum, at
        // byte 4 of the record, is skipped and not verified.
        const std::size_t rec = 12 + std::size_t(i) * 16;
        Table t{c.u32(rec), c.u32(rec + 8), c.u32(rec + 12)};
        // The sum is taken in 64 bits, since two 32-bit values could wrap and pass as a small end
        // position.
        if (!c.ok() || std::uint64_t(t.offset) + t.length > bytes.size()) return std::unexpected("table out of bounds");
        f.tables_.push_back(t);
    }
    // These lookups are dereferenced without a null test from here on, in subset too, so this
    // check has to come first.
    for (auto tag : {"head", "hhea", "maxp", "hmtx", "cmap", "loca", "glyf"})
        if (!f.table(tag)) return std::unexpected(std::string("missing table ") + tag);

    Cursor head(f.table_bytes(*f.table("head")));
    f.units_per_em_ = head.u16(18);
    f.x_min_ = head.i16(36);
    f.y_min_ = head.i16(38);
    f.x_max_ = head.i16(40);
    f.y_max_ = head.i16(42);
    const std::int16_t loca_format = head.i16(50);
    Cursor hhea(f.table_bytes(*f.table("hhea")));
    f.ascender_ = hhea.i16(4);
    f.descender_ = hhea.i16(6);
    const std::uint16_t metric_count = hhea.u16(34);
    Cursor maxp(f.table_bytes(*f.table("maxp")));
    f.glyph_count_ = maxp.u16(4);
    // At least one metric and no more metrics than glyphs also means that glyph 0 exists, which
    // advance and subset depend on.
    if (!head.ok() || !hhea.ok() || !maxp.ok() || f.units_per_em_ == 0 || metric_count == 0 ||
        metric_count > f.glyph_count_)
        return std::unexpected("malformed head, hhea or maxp");
    // The ascender stands in for the cap height unless an OS/2 table of version 2 or later is long
    // enough to hold that field at byte 88.
    f.cap_height_ = f.ascender_;
    if (const Table* os2 = f.table("OS/2")) {
        Cursor o(f.table_bytes(*os2));
        if (o.u16(0) >= 2 && o.size() >= 90) f.cap_height_ = o.i16(88);
    }

    Cursor hmtx(f.table_bytes(*f.table("hmtx")));
    f.advances_.resize(f.glyph_count_);
    // Glyphs past the last metric record share its advance, as in monospaced fonts. With 3
    // records, glyph 5 reads record 2, at byte 8.
    for (std::uint16_t g = 0; g < f.glyph_count_; ++g)
        f.advances_[g] = hmtx.u16(4 * std::size_t(std::min<std::uint16_t>(g, metric_count - 1)));
    if (!hmtx.ok()) return std::unexpected("malformed hmtx");

    Cursor loca(f.table_bytes(*f.table("loca")));
    const std::uint32_t glyf_length = f.table("glyf")->length;
    f.glyph_offsets_.resize(std::size_t(f.glyph_count_) + 1);
    for (std::size_t g = 0; g <= f.glyph_count_; ++g) {
        // The short format stores half the offset, so a stored 50 means byte 100; the long format
        // stores the offset itself.
        std::uint32_t off = loca_format == 0 ? std::uint32_t(loca.u16(2 * g)) * 2 : loca.u32(4 * g);
        // Offsets that never decrease and stay within glyf let subset compute end - begin and
        // slice the table without further checks.
        if (off > glyf_length || (g > 0 && off < f.glyph_offsets_[g - 1])) return std::unexpected("malformed loca");
        f.glyph_offsets_[g] = off;
    }
    if (!loca.ok()) return std::unexpected("malformed loca");

    // Character map: the full Unicode subtable (format 12) when there is one,
    // else the BMP subtable (format 4).
    Cursor cmap(f.table_bytes(*f.table("cmap")));
    // Zero means that no subtable of that format was found; the first match of each format wins.
    std::size_t fmt12 = 0, fmt4 = 0;
    const std::uint16_t subtables = cmap.u16(2);
    for (std::uint16_t i = 0; i < subtables; ++i) {
        const std::uint16_t platform = cmap.u16(4 + 8 * std::size_t(i));
        const std::uint16_t encoding = cmap.u16(6 + 8 * std::size_t(i));
        const std::uint32_t off = cmap.u32(8 + 8 * std::size_t(i));
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!unicode) continue;
        const std::uint16_t format = cmap.u16(off);
        if (format == 12 && fmt12 == 0) fmt12 = off;
        if (format == 4 && fmt4 == 0) fmt4 = off;
    }
    f.bmp_.assign(0x10000, 0);
    if (fmt12 != 0) {
        const std::uint32_t groups = cmap.u32(fmt12 + 12);
        // The group count comes from the font, so the loop also stops at the first read past the
        // end instead of running through a huge false count.
        for (std::uint32_t i = 0; i < groups && cmap.ok(); ++i) {
            const std::size_t at = fmt12 + 16 + std::size_t(i) * 12;
            Group g{cmap.u32(at), cmap.u32(at + 4), cmap.u32(at + 8)};
            // Capping last at 0x10FFFF also keeps the character counter below from wrapping.
            if (g.last < g.first || g.last > 0x10FFFF) return std::unexpected("malformed cmap");
            for (char32_t ch = g.first; ch <= g.last && ch <= 0xFFFF; ++ch) {
                const std::uint32_t glyph = g.glyph + (ch - g.first);
                f.bmp_[ch] = glyph < f.glyph_count_ ? std::uint16_t(glyph) : 0;
            }
            if (g.last > 0xFFFF) {
                // A group that straddles the BMP is split. For 0xFFF0 to 0x1000F starting at glyph
                // 100, the first 16 characters go to bmp_, and the rest becomes a group from
                // 0x10000 starting at glyph 116.
                if (g.first <= 0xFFFF) {
                    g.glyph += 0x10000 - g.first;
                    g.first = 0x10000;
                }
                f.supplementary_.push_back(g);
            }
        }
        // glyph_for does a binary search on this vector, so it must be ordered by first character.
        std::sort(f.supplementary_.begin(), f.supplementary_.end(),
                  [](const Group& a, const Group& b) { return a.first < b.first; });
    } else if (fmt4 != 0) {
        const std::size_t seg_count = cmap.u16(fmt4 + 6) / 2;
        // The extra 2 bytes skip a padding word that lies between the end codes and the start
        // codes.
        const std::size_t ends = fmt4 + 14, starts = ends + 2 * seg_count + 2;
        const std::size_t deltas = starts + 2 * seg_count, ranges = deltas + 2 * seg_count;
        for (std::size_t s = 0; s < seg_count && cmap.ok(); ++s) {
            const std::uint32_t first = cmap.u16(starts + 2 * s), last = cmap.u16(ends + 2 * s);
            const std::uint16_t delta = cmap.u16(deltas + 2 * s), range = cmap.u16(ranges + 2 * s);
            // 0xFFFF is left out because the format uses it to mark the closing segment; its entry
            // stays 0.
            for (std::uint32_t ch = first; ch <= last && ch < 0xFFFF; ++ch) {
                std::uint16_t glyph;
                if (range == 0) {
                    // The sum is cut to 16 bits, so a large delta acts as a negative one: 0x41 +
                    // 0xFFE3 = 0x10024, which gives glyph 0x24.
                    glyph = std::uint16_t(ch + delta);
                } else {
                    // A non-zero range is a byte distance counted from its own entry in the ranges
                    // array, hence the position of that entry in the sum. A glyph of 0 found there
                    // means missing and must not have the delta added.
                    glyph = cmap.u16(ranges + 2 * s + range + 2 * (ch - first));
                    if (glyph != 0) glyph = std::uint16_t(glyph + delta);
                }
                f.bmp_[ch] = glyph < f.glyph_count_ ? glyph : 0;
            }
        }
    } else {
        return std::unexpected("no Unicode character map");
    }
    if (!cmap.ok()) return std::unexpected("malformed cmap");
    return f;
}

std::uint16_t Font::glyph_for(char32_t c) const {
    if (c <= 0xFFFF) return bmp_[c];
    // Finds the first group starting after c, then steps back to the one candidate that may hold
    // it. In a group from 0x1F600 at glyph 200, character 0x1F610 gives glyph 216.
    auto it = std::upper_bound(supplementary_.begin(), supplementary_.end(), c,
                               [](char32_t v, const Group& g) { return v < g.first; });
    if (it == supplementary_.begin()) return 0;
    --it;
    if (c > it->last) return 0;
    const std::uint32_t glyph = it->glyph + (c - it->first);
    return glyph < glyph_count_ ? std::uint16_t(glyph) : 0;
}

// An id out of range gets the advance of glyph 0, the missing glyph.
std::uint16_t Font::advance(std::uint16_t glyph) const { return glyph < glyph_count_ ? advances_[glyph] : advances_[0]; }

std::expected<std::string, std::string> Font::subset(std::span<const std::uint16_t> glyphs) const {
    const auto glyf = table_bytes(*table("glyf"));
    std::vector<bool> keep(glyph_count_, false);
    std::vector<std::uint16_t> pending{0};
    for (auto g : glyphs)
        if (g < glyph_count_) pending.push_back(g);
    // Composite glyphs draw other glyphs: keep those too.
    while (!pending.empty()) {
        const std::uint16_t g = pending.back();
        pending.pop_back();
        // Skipping glyphs already kept makes the loop end even when composites refer to each
        // other, and handles duplicates in the input.
        if (keep[g]) continue;
        keep[g] = true;
        const std::uint32_t begin = glyph_offsets_[g], end = glyph_offsets_[g + 1];
        // Anything shorter than the 10-byte glyph header has no outline to follow, such as a
        // space.
        if (end - begin < 10) continue;
        Cursor c(glyf.subspan(begin, end - begin));
        // A negative contour count marks a composite; zero or more means a simple glyph, which
        // refers to no others.
        if (c.i16(0) >= 0) continue;
        std::size_t at = 10;
        for (;;) {
            const std::uint16_t flags = c.u16(at);
            const std::uint16_t component = c.u16(at + 2);
            if (!c.ok()) return std::unexpected("malformed composite glyph");
            if (component < glyph_count_ && !keep[component]) pending.push_back(component);
            // The record's length depends on its flags: 0x0001 makes the two arguments words
            // instead of bytes, and 0x0008, 0x0040 and 0x0080 add one, two or four 2-byte scale
            // values. Flags of 0x0023 give a step of 8 bytes.
            at += 4 + ((flags & 0x0001) ? 4 : 2);
            if (flags & 0x0008) at += 2;
            else if (flags & 0x0040) at += 4;
            else if (flags & 0x0080) at += 8;
            // Flag 0x0020 says that another component follows.
            if (!(flags & 0x0020)) break;
        }
    }

    std::string new_glyf, new_loca;
    for (std::uint16_t g = 0; g < glyph_count_; ++g) {
        // Every glyph gets an offset, kept or not. A dropped one has the same offset as the next,
        // which reads as an empty outline, so ids do not shift and the copied hmtx still fits.
        put32(new_loca, std::uint32_t(new_glyf.size()));
        if (!keep[g]) continue;
        const std::uint32_t begin = glyph_offsets_[g], end = glyph_offsets_[g + 1];
        new_glyf.append(reinterpret_cast<const char*>(glyf.data()) + begin, end - begin);
        while (new_glyf.size() % 4) new_glyf.push_back('\0');
    }
    // The closing entry marks the end of the last glyph and brings the count to glyph_count_ + 1.
    put32(new_loca, std::uint32_t(new_glyf.size()));

    const auto copy = [this](std::string_view tag) {
        const Table* t = table(tag);
        if (!t) return std::string();
        auto b = table_bytes(*t);
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    };
    std::string head = copy("head");
    // The field must be zero while the checksums of the table and the whole file are taken.
    // Parsing has read head up to byte 51, so these writes are within bounds.
    set32(head, 8, 0);               // checksum adjustment, set below
    head[50] = 0, head[51] = 1;      // long loca offsets

    // Sorted by tag, as the table directory must be.
    struct Out {
        std::string_view tag;
        std::string data;
    };
    std::vector<Out> out;
    // cvt, fpgm and prep are included where the source font has them. There is no cmap, so parse
    // would refuse the result: text must address it by glyph id.
    for (std::string_view tag : {"cvt ", "fpgm", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "prep"}) {
        if (tag == "glyf") out.push_back({tag, std::move(new_glyf)});
        else if (tag == "loca") out.push_back({tag, std::move(new_loca)});
        else if (tag == "head") out.push_back({tag, std::move(head)});
        else if (table(tag)) out.push_back({tag, copy(tag)});
    }

    const std::uint16_t n = std::uint16_t(out.size());
    // Finds the largest power of two not above n, for the directory's search fields. With 9 tables
    // the selector is 3, the search range 128 and the remainder 16.
    std::uint16_t entry_selector = 0;
    while ((2u << entry_selector) <= n) ++entry_selector;
    const std::uint16_t search_range = std::uint16_t(16u << entry_selector);
    std::string file;
    put32(file, 0x00010000);
    put16(file, n);
    put16(file, search_range);
    put16(file, entry_selector);
    put16(file, std::uint16_t(n * 16 - search_range));
    std::uint32_t offset = 12 + 16u * n;
    std::size_t head_at = 0;
    for (const auto& t : out) {
        put32(file, tag_of(t.tag));
        put32(file, checksum(t.data));
        put32(file, offset);
        put32(file, std::uint32_t(t.data.size()));
        if (t.tag == "head") head_at = offset;
        // Offsets advance by the padded size, 10 bytes counting as 12, and must agree with the
        // padding added when the data is appended below; the directory itself records the unpadded
        // length.
        offset += std::uint32_t((t.data.size() + 3) / 4 * 4);
    }
    for (const auto& t : out) {
        file += t.data;
        while (file.size() % 4) file.push_back('\0');
    }
    // With this value in place, the words of the whole file add up to 0xB1B0AFBA, as the TrueType
    // format expects.
    set32(file, head_at + 8, 0xB1B0AFBAu - checksum(file));
    return file;
}

const Font* embedded_mono() {
    // Initialised on the first call, which the language makes safe across threads. A failure is
    // remembered too, so the message is printed once and later calls return nullptr.
    static const std::optional<Font> font = []() -> std::optional<Font> {
        auto f = Font::parse({font_data::dejavu_sans_mono, font_data::dejavu_sans_mono_size});
        if (!f) {
            std::fprintf(stderr, "embedded report font unreadable: %s\n", f.error().c_str());
            return std::nullopt;
        }
        return std::move(*f);
    }();
    return font ? &*font : nullptr;
}

}  // namespace headless::final_report::truetype
