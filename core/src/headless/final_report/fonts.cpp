#include "headless/final_report/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "headless/final_report/truetype.hpp"

namespace headless::final_report::fonts {

namespace {

constexpr hb_tag_t tag(std::string_view t) { return HB_TAG(t[0], t[1], t[2], t[3]); }

std::size_t table_length(hb_face_t* face, std::string_view t) {
    hb_blob_t* blob = hb_face_reference_table(face, tag(t));
    const std::size_t n = hb_blob_get_length(blob);
    hb_blob_destroy(blob);
    return n;
}

// A name that is safe inside a PDF name object.
std::string pdf_name(std::string_view raw, std::string_view fallback) {
    std::string out;
    for (char c : raw)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            out.push_back(c);
    return out.empty() ? std::string(fallback) : out;
}

// Fills in the numbers a PDF font descriptor needs; false for a face that has
// no usable outlines or head table.
bool describe(Face& f) {
    f.units_per_em = hb_face_get_upem(f.face);
    if (f.units_per_em == 0 || hb_face_get_glyph_count(f.face) == 0) return false;
    hb_font_set_scale(f.font, int(f.units_per_em), int(f.units_per_em));
    hb_blob_t* head = hb_face_reference_table(f.face, tag("head"));
    unsigned int length = 0;
    const char* h = hb_blob_get_data(head, &length);
    const bool ok = h != nullptr && length >= 54;
    if (ok) {
        const auto i16 = [h](std::size_t at) {
            return std::int32_t(std::int16_t((std::uint8_t(h[at]) << 8) | std::uint8_t(h[at + 1])));
        };
        f.x_min = i16(36), f.y_min = i16(38), f.x_max = i16(40), f.y_max = i16(42);
    }
    hb_blob_destroy(head);
    if (!ok) return false;
    hb_position_t v = 0;
    f.ascender = hb_ot_metrics_get_position(f.font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &v) ? v : f.y_max;
    f.descender = hb_ot_metrics_get_position(f.font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &v) ? v : f.y_min;
    f.cap_height = hb_ot_metrics_get_position(f.font, HB_OT_METRICS_TAG_CAP_HEIGHT, &v) && v > 0 ? v : f.ascender;
    char name[128] = {};
    unsigned int size = sizeof name;
    hb_ot_name_get_utf8(f.face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name);
    f.postscript_name = pdf_name(name, "Font");
    return true;
}

// Owners of the fontconfig and subsetting objects this file makes.
struct Release {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
    void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
    void operator()(hb_subset_input_t* i) const { hb_subset_input_destroy(i); }
    void operator()(hb_subset_plan_t* p) const { hb_subset_plan_destroy(p); }
    void operator()(hb_face_t* f) const { hb_face_destroy(f); }
    void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
template <class T>
using Owned = std::unique_ptr<T, Release>;

// A system font, or nothing when it cannot serve: no outlines a PDF can
// embed (bitmaps only, or variable outlines), or not a font. A file that
// cannot be read now is an error, not a font to pass over: another font in
// its place would give the same report other bytes.
std::expected<std::unique_ptr<Face>, std::string> load(const std::string& file, unsigned int index) {
    auto f = std::make_unique<Face>();
    f->blob = hb_blob_create_from_file_or_fail(file.c_str());
    if (f->blob == nullptr) return std::unexpected("font file " + file + " cannot be read");
    f->face = hb_face_create(f->blob, index);
    f->font = hb_font_create(f->face);
    const bool variable = table_length(f->face, "fvar") > 0 || table_length(f->face, "CFF2") > 0;
    if (!variable && table_length(f->face, "glyf") > 0 && table_length(f->face, "loca") > 0) {
        f->outlines = Outlines::TrueType;
    } else if (!variable && table_length(f->face, "CFF ") > 0) {
        f->outlines = Outlines::Cff;
    } else {
        return nullptr;
    }
    if (!describe(*f)) return nullptr;
    hb_font_make_immutable(f->font);
    return f;
}

// A fallback family and the characters it is taken for.
struct Family {
    std::string_view name;
    char32_t first = 0, last = 0x10FFFF;
};

// The fonts a character the report font lacks is looked for in, by family
// and in this order, whatever else the machine has: a font installed later,
// or a configuration that ranks fonts otherwise, never gives a stored report
// other bytes than the ones it was written with. These are the families the
// set-up installs; Han takes the forms of the line's language. Unifont Upper
// comes last and only for the emoji and pictograph blocks, so it draws only
// what the others lack there (the emoji of Unicode 11 and later), in black
// and white outlines: a report whose text the others drew keeps its bytes.
std::vector<Family> fallback_families(std::string_view language) {
    static constexpr Family shared[] = {{"NanumGothicCoding"},
                                        {"DejaVu Sans"},
                                        {"Noto Sans Mono CJK JP"},
                                        {"Symbola"},
                                        {"Unifont Upper", 0x1F000, 0x1FAFF}};
    std::vector<Family> out;
    if (language == "ja") out = {{"Noto Sans Mono CJK JP"}};
    if (language == "ko") out = {{"NanumGothicCoding"}, {"Noto Sans Mono CJK KR"}};
    if (language == "zh-cn") out = {{"Noto Sans Mono CJK SC"}};
    for (const Family& f : shared)
        if (std::none_of(out.begin(), out.end(), [&](const Family& o) { return o.name == f.name; })) out.push_back(f);
    return out;
}

struct Candidate {
    Face* face = nullptr;  // loaded when first asked for
    std::string file;
    unsigned int index = 0;
    Owned<FcCharSet> charset;
    char32_t first = 0, last = 0x10FFFF;  // its family's
};

// The fallback fonts the machine has for a language, each list read once
// and each font loaded once: as many as the fixed families have faces,
// kept until the process ends. A character is looked up in them each time;
// keeping every character's answer would grow with each new character a
// long-running service prints, and saves no more than the lookup costs.
struct Registry {
    std::mutex mutex;
    bool configured = false;
    Owned<FcConfig> config;
    std::map<std::pair<std::string, unsigned int>, std::unique_ptr<Face>> loaded;  // null: unusable
    std::map<std::string, std::vector<Candidate>, std::less<>> orders;

    void configure() {
        configured = true;
        // The system's configuration alone: a person's own fontconfig files
        // would make their reports differ from the same reports elsewhere.
        FcConfigEnableHome(FcFalse);
        {
#if defined(__SANITIZE_ADDRESS__)
            // Fontconfig loses a few hundred bytes of its own while it reads
            // its configuration files, once per process: not ours to free.
            const __lsan::ScopedDisabler fontconfig_own;
#endif
            config.reset(FcInitLoadConfigAndFonts());
        }
        FcConfigEnableHome(FcTrue);
        if (config == nullptr)
            std::fprintf(stderr, "report fonts: fontconfig has no configuration; only the report font prints\n");
    }

    // The face of a family nearest to regular, upright and normal width, or
    // nothing when the machine lacks the family. The packages' own copy comes
    // before any other (a copy put in /usr/local or another folder later
    // never changes a stored report), and of equal ones the first by path
    // and index.
    std::optional<Candidate> regular_face(std::string_view family) {
        const std::string name(family);
        const Owned<FcPattern> pattern(FcPatternCreate());
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
        const Owned<FcObjectSet> objects(FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                                                          FC_COLOR, FC_VARIABLE, FC_CHARSET, nullptr));
        const Owned<FcFontSet> set(FcFontList(config.get(), pattern.get(), objects.get()));
        std::optional<Candidate> best;
        std::tuple<int, int, int, int> best_distance{};
        for (int i = 0; set != nullptr && i < set->nfont; ++i) {
            FcPattern* font = set->fonts[i];
            FcChar8* file = nullptr;
            int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
            FcBool flag = FcFalse;
            FcCharSet* charset = nullptr;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
            if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            if (index < 0 || (index >> 16) != 0) continue;  // a named instance of a variable font
            if (FcPatternGetBool(font, FC_COLOR, 0, &flag) == FcResultMatch && flag) continue;
            if (FcPatternGetBool(font, FC_VARIABLE, 0, &flag) == FcResultMatch && flag) continue;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
            FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(font, FC_SLANT, 0, &slant);
            FcPatternGetInteger(font, FC_WIDTH, 0, &width);
            const std::string path = reinterpret_cast<const char*>(file);
            // Book is the regular weight of some families.
            const std::tuple<int, int, int, int> distance{
                path.starts_with("/usr/share/fonts/") ? 0 : 1,
                std::abs((weight == FC_WEIGHT_BOOK ? FC_WEIGHT_REGULAR : weight) - FC_WEIGHT_REGULAR),
                slant == FC_SLANT_ROMAN ? 0 : 1, std::abs(width - FC_WIDTH_NORMAL)};
            const auto at = unsigned(index);
            if (best && std::tie(best_distance, best->file, best->index) <= std::tie(distance, path, at)) continue;
            best = Candidate{nullptr, path, at, Owned<FcCharSet>(FcCharSetCopy(charset))};
            best_distance = distance;
        }
        return best;
    }

    std::vector<Candidate> list(std::string_view language) {
        std::vector<Candidate> out;
        if (config == nullptr) return out;
        for (const Family& family : fallback_families(language)) {
            if (auto c = regular_face(family.name)) {
                c->first = family.first, c->last = family.last;
                out.push_back(std::move(*c));
            }
        }
        if (out.empty())
            std::fprintf(stderr, "report fonts: none of the report's fallback fonts is installed for %.*s; only the "
                                 "report font prints\n",
                         int(language.size()), language.data());
        return out;
    }

    std::expected<const Face*, std::string> face(Candidate& c) {
        if (c.face != nullptr) return c.face;
        const auto key = std::make_pair(c.file, c.index);
        if (auto it = loaded.find(key); it != loaded.end()) return c.face = it->second.get();
        auto f = load(c.file, c.index);
        if (!f) return std::unexpected(f.error());
        if (*f != nullptr) (*f)->serves_first = c.first, (*f)->serves_last = c.last;
        return c.face = loaded.emplace(key, std::move(*f)).first->second.get();
    }

    std::expected<const Face*, std::string> find(char32_t c, std::string_view language) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!configured) configure();
        auto order = orders.find(language);
        if (order == orders.end()) order = orders.emplace(std::string(language), list(language)).first;
        for (auto& candidate : order->second) {
            if (c < candidate.first || c > candidate.last) continue;
            if (!FcCharSetHasChar(candidate.charset.get(), FcChar32(c))) continue;
            auto f = face(candidate);
            if (!f) return std::unexpected(f.error());
            if (*f != nullptr && draws(**f, c)) return *f;
        }
        return nullptr;
    }
};

// Never destroyed: a thread still rendering while the process exits (one a
// stopping program gave up waiting for) keeps its fonts. Reachable from here
// to the end, they are no leak.
Registry& registry() {
    static Registry* const r = new Registry();
    return *r;
}

std::string hex_byte(unsigned v) {
    constexpr char digits[] = "0123456789abcdef";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

// Big-endian reads within a CFF table; any read past its end marks it bad.
class CffReader {
public:
    explicit CffReader(std::span<const std::uint8_t> b) : b_(b) {}
    std::uint32_t u(std::size_t at, std::size_t n) {
        if (at > b_.size() || n > b_.size() - at) {
            ok_ = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < n; ++k) v = (v << 8) | b_[at + k];
        return v;
    }
    bool ok() const { return ok_; }

    struct Index {
        std::uint32_t count = 0;
        std::size_t data = 0;  // where the byte before the first element's data is
        std::vector<std::uint32_t> offsets;
        std::size_t end = 0;
    };
    Index index(std::size_t at) {
        Index ix;
        ix.count = u(at, 2);
        if (ix.count == 0) {
            ix.end = at + 2;
            return ix;
        }
        const std::uint32_t size = u(at + 2, 1);
        if (size < 1 || size > 4) ok_ = false;
        if (!ok_) return ix;
        const std::size_t table = at + 3;
        for (std::uint32_t i = 0; i <= ix.count && ok_; ++i) ix.offsets.push_back(u(table + std::size_t(i) * size, size));
        ix.data = table + (std::size_t(ix.count) + 1) * size - 1;
        ix.end = ix.data + (ix.offsets.empty() ? 0 : ix.offsets.back());
        if (ix.end > b_.size()) ok_ = false;
        return ix;
    }

private:
    std::span<const std::uint8_t> b_;
    bool ok_ = true;
};

}  // namespace

Face::~Face() {
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}

const Face* primary() {
    // Never destroyed, as the fallback fonts are.
    static const Face* const face = []() -> Face* {
        auto f = std::make_unique<Face>();
        f->blob = hb_blob_create(reinterpret_cast<const char*>(font_data::dejavu_sans_mono),
                                 unsigned(font_data::dejavu_sans_mono_size), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        f->face = hb_face_create(f->blob, 0);
        f->font = hb_font_create(f->face);
        f->compiled_in = true;
        if (!describe(*f)) {
            std::fprintf(stderr, "embedded report font unreadable by the shaper\n");
            return nullptr;
        }
        hb_font_make_immutable(f->font);
        return f.release();
    }();
    return face;
}

std::expected<const Face*, std::string> fallback_for(char32_t c, std::string_view language) {
    return registry().find(c, language);
}

bool has_glyph(const Face& face, char32_t c) {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(face.font, hb_codepoint_t(c), &g) && g != 0;
}

bool draws(const Face& face, char32_t c) {
    return c >= face.serves_first && c <= face.serves_last && has_glyph(face, c);
}

std::int32_t advance(const Face& face, std::uint32_t glyph) { return hb_font_get_glyph_h_advance(face.font, glyph); }

std::expected<std::vector<std::uint16_t>, std::string> cff_glyph_codes(std::span<const std::uint8_t> cff) {
    CffReader r(cff);
    const std::size_t header = r.u(2, 1);
    const auto names = r.index(header);
    const auto top = r.index(names.end);
    if (!r.ok() || top.count == 0) return std::unexpected("CFF table without a top dictionary");
    const std::size_t begin = top.data + top.offsets[0], end = top.data + top.offsets[1];
    if (begin > end || end > cff.size()) return std::unexpected("CFF top dictionary out of bounds");

    // Only three operators matter here: ROS (CID-keyed), charset, CharStrings.
    bool cid_keyed = false;
    std::int64_t charset = 0, charstrings = -1;
    std::vector<std::int64_t> operands;
    for (std::size_t at = begin; at < end;) {
        const std::uint8_t b0 = cff[at];
        if (b0 <= 21) {
            unsigned op = b0;
            at += 1;
            if (b0 == 12) {
                if (at >= end) return std::unexpected("CFF dictionary cut short");
                op = 1200 + cff[at++];
            }
            const std::int64_t last = operands.empty() ? -1 : operands.back();
            if (op == 1230) cid_keyed = true;
            if (op == 15) charset = last;
            if (op == 17) charstrings = last;
            operands.clear();
        } else if (b0 == 28 || b0 == 29) {
            const std::size_t n = b0 == 28 ? 2 : 4;
            const std::uint32_t v = r.u(at + 1, n);
            operands.push_back(n == 2 ? std::int64_t(std::int16_t(v)) : std::int64_t(std::int32_t(v)));
            at += 1 + n;
        } else if (b0 == 30) {  // a real number: nibbles up to an 0xF
            ++at;
            while (at < end && (cff[at] & 0x0F) != 0x0F && (cff[at] >> 4) != 0x0F) ++at;
            ++at;
            operands.push_back(0);
        } else if (b0 >= 32 && b0 <= 246) {
            operands.push_back(std::int64_t(b0) - 139);
            at += 1;
        } else if (b0 >= 247 && b0 <= 254) {
            const std::int64_t w = (std::int64_t(b0 < 251 ? b0 - 247 : b0 - 251) << 8) + r.u(at + 1, 1) + 108;
            operands.push_back(b0 < 251 ? w : -w);
            at += 2;
        } else {
            return std::unexpected("CFF dictionary holds reserved byte " + hex_byte(b0));
        }
        if (!r.ok()) return std::unexpected("CFF dictionary cut short");
    }
    if (charstrings < 0 || std::size_t(charstrings) >= cff.size()) return std::unexpected("CFF table without glyphs");
    const std::uint32_t glyphs = r.u(std::size_t(charstrings), 2);
    std::vector<std::uint16_t> codes(glyphs, 0);
    for (std::uint32_t g = 0; g < glyphs; ++g) codes[g] = std::uint16_t(g);
    // Only a CID-keyed font names its glyphs by CID; a predefined charset (0..2) is a name-keyed font's.
    if (!cid_keyed || charset <= 2) return codes;
    std::size_t at = std::size_t(charset);
    const std::uint32_t format = r.u(at++, 1);
    std::uint32_t g = 1;
    if (format == 0) {
        for (; g < glyphs; ++g, at += 2) codes[g] = std::uint16_t(r.u(at, 2));
    } else if (format == 1 || format == 2) {
        const std::size_t left_size = format == 1 ? 1 : 2;
        while (g < glyphs && r.ok()) {
            const std::uint32_t first = r.u(at, 2), left = r.u(at + 2, left_size);
            at += 2 + left_size;
            for (std::uint32_t k = 0; k <= left && g < glyphs; ++k) codes[g++] = std::uint16_t(first + k);
        }
    } else {
        return std::unexpected("CFF charset of unknown format " + std::to_string(format));
    }
    if (!r.ok()) return std::unexpected("CFF charset cut short");
    return codes;
}

std::expected<Program, std::string> subset(const Face& face, std::span<const std::uint32_t> glyphs) {
    Owned<hb_face_t> out;
    std::vector<std::uint32_t> ids;
    {
        const Owned<hb_subset_input_t> input(hb_subset_input_create_or_fail());
        if (!input) return std::unexpected("no memory for a font subset");
        hb_set_t* keep = hb_subset_input_glyph_set(input.get());
        for (auto g : glyphs) hb_set_add(keep, g);
        // A PDF reader draws outlines by glyph code: the layout, hinting and
        // vertical tables would only add bytes.
        hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
        hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (std::string_view t : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "vhea", "vmtx", "VORG"})
            hb_set_add(drop, tag(t));
        const Owned<hb_subset_plan_t> plan(hb_subset_plan_create_or_fail(face.face, input.get()));
        if (!plan) return std::unexpected("font subset of " + face.postscript_name + " could not be planned");
        const hb_map_t* new_ids = hb_subset_plan_old_to_new_glyph_mapping(plan.get());
        for (auto g : glyphs) ids.push_back(hb_map_get(new_ids, g));
        out.reset(hb_subset_plan_execute_or_fail(plan.get()));
    }
    if (!out) return std::unexpected("font subset of " + face.postscript_name + " failed");
    // A TrueType font goes into the PDF whole; of a CFF font only its CFF
    // table, which readers map from CID to glyph by its own charset.
    Program program;
    const bool cff = face.outlines == Outlines::Cff;
    {
        const Owned<hb_blob_t> blob(cff ? hb_face_reference_table(out.get(), tag("CFF "))
                                        : hb_face_reference_blob(out.get()));
        unsigned int length = 0;
        const char* data = hb_blob_get_data(blob.get(), &length);
        program.bytes.assign(data != nullptr ? data : "", data != nullptr ? length : 0);
    }
    std::vector<std::uint16_t> by_id;
    if (cff) {
        auto codes = cff_glyph_codes(
            {reinterpret_cast<const std::uint8_t*>(program.bytes.data()), program.bytes.size()});
        if (!codes) return std::unexpected("font subset of " + face.postscript_name + ": " + codes.error());
        by_id = std::move(*codes);
    }
    const unsigned int count = hb_face_get_glyph_count(out.get());
    if (program.bytes.empty()) return std::unexpected("font subset of " + face.postscript_name + " is empty");
    for (auto id : ids) {
        if (id == HB_MAP_VALUE_INVALID || id >= count || id > 0xFFFF || (cff && id >= by_id.size()))
            return std::unexpected("font subset of " + face.postscript_name + " lost a glyph");
        program.codes.push_back(cff ? by_id[id] : std::uint16_t(id));
    }
    return program;
}

}  // namespace headless::final_report::fonts
