// The report PDF as a reader sees it: poppler's pdfinfo, pdffonts and
// pdftoppm open the produced bytes, and the rasterised pages are checked for
// page size, where the ink falls, its colour and that every used glyph (a
// composite accent, Greek, a symbol, the missing-glyph box, and the glyphs of
// the machine's fonts for Japanese, Chinese, Korean, Hebrew, Arabic and
// emoji old and new) still has its outline after subsetting. pdftotext alone would pass
// with empty outlines; pdftotext reads the text back in the order it was
// written, and qpdf checks the file's structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "headless/final_report/pdf.hpp"
#include "headless/final_report/shaping.hpp"
#include "platform/process/runner.hpp"
#include "temp_dir.hpp"

namespace pdf = headless::final_report::native_pdf;
namespace process = platform::process;

namespace {

const std::string kRasterDigest = "sha256:" + std::string(64, '7');

std::string raster_tool(const std::string& name, const std::vector<std::string>& args) {
    const auto program = process::find_program(name);
    if (!program) {
        ADD_FAILURE() << name << " missing (scripts/setup.sh installs poppler-utils)";
        return {};
    }
    process::RunRequest request;
    request.program = *program;
    request.args = args;
    request.environment = process::fixed_environment();
    auto r = process::run(request);
    if (!r || !r->succeeded()) {
        ADD_FAILURE() << name << " failed: " << (r ? r->err : r.error());
        return {};
    }
    EXPECT_EQ(r->err, "") << name << " complained about the document";
    return r->out;
}

// One page rasterised at 72 dpi, so one pixel is one point; row 0 is the top.
struct RasterPage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
    bool ink(int x, int y) const {
        const auto* p = at(x, y);
        return p[0] < 200 || p[1] < 200 || p[2] < 200;
    }
    int ink_in(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x) n += ink(x, y);
        return n;
    }
};

RasterPage read_ppm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    RasterPage page;
    in >> magic >> page.width >> page.height >> maxval;
    in.get();
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxval, 255);
    page.rgb.resize(std::size_t(page.width) * page.height * 3);
    in.read(reinterpret_cast<char*>(page.rgb.data()), std::streamsize(page.rgb.size()));
    EXPECT_TRUE(in) << "short image " << path;
    return page;
}

struct RenderedReport {
    std::string info;
    std::string fonts;
    std::vector<RasterPage> pages;
};

RenderedReport read_back(const std::vector<std::string>& lines) {
    RenderedReport out;
    auto doc = pdf::render(lines, kRasterDigest);
    if (!doc) {
        ADD_FAILURE() << doc.error().detail;
        return out;
    }
    test_support::TempDir dir;
    const auto file = dir.path() / "report.pdf";
    std::ofstream(file, std::ios::binary) << *doc;
    out.info = raster_tool("pdfinfo", {"-isodates", file.string()});
    out.fonts = raster_tool("pdffonts", {file.string()});
    raster_tool("pdftoppm", {"-r", "72", file.string(), (dir.path() / "page").string()});
    std::vector<std::filesystem::path> images;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".ppm") images.push_back(e.path());
    std::sort(images.begin(), images.end());
    for (const auto& p : images) out.pages.push_back(read_ppm(p));
    return out;
}

// Image rows of the text line whose baseline is `baseline` points from the
// page's bottom: from a little above the ascent to a little below the descent.
int raster_top(int baseline) { return 842 - baseline - 11; }
int raster_bottom(int baseline) { return 842 - baseline + 4; }

}  // namespace

TEST(ReportPdfRaster, ReadersSeeTheDocumentInformationAndAnEmbeddedSubset) {
    const auto r = read_back({"Quenvale | Final Work Report", "COMPLETED"});
    EXPECT_NE(r.info.find("Title:           Quenvale Final Work Report\n"), std::string::npos) << r.info;
    EXPECT_NE(r.info.find("Creator:         vandr.portable-report-pdf.v1\n"), std::string::npos) << r.info;
    EXPECT_NE(r.info.find("Pages:           1\n"), std::string::npos) << r.info;
    EXPECT_NE(r.info.find("Page size:       595 x 842 pts (A4)\n"), std::string::npos) << r.info;
    EXPECT_NE(r.info.find("CreationDate:    1970-01-01T00:00:00Z\n"), std::string::npos) << r.info;
    EXPECT_NE(r.info.find("ModDate:         1970-01-01T00:00:00Z\n"), std::string::npos) << r.info;
    // One font: name, type, encoding, embedded, subset, unicode map.
    std::istringstream rows(r.fonts);
    std::string header, rule, row, extra;
    std::getline(rows, header);
    std::getline(rows, rule);
    ASSERT_TRUE(std::getline(rows, row)) << r.fonts;
    EXPECT_FALSE(std::getline(rows, extra)) << r.fonts;
    std::istringstream fields(row);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    ASSERT_GE(f.size(), 7u) << row;
    EXPECT_EQ(f[0], "VANDRA+DejaVuSansMono");
    EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.begin() + 7),
              (std::vector<std::string>{"CID", "TrueType", "Identity-H", "yes", "yes", "yes"}));
}

TEST(ReportPdfRaster, LinesSitOnTheirBaselinesInTheTextColour) {
    std::vector<std::string> lines(53, "HHHH");
    lines.push_back("H");  // the 54th line opens page 2
    const auto r = read_back(lines);
    ASSERT_EQ(r.pages.size(), 2u);
    for (const auto& page : r.pages) {
        EXPECT_EQ(page.width, 595);
        EXPECT_EQ(page.height, 842);
    }
    const RasterPage& first = r.pages[0];
    for (int i = 0; i < 53; ++i) {
        const int baseline = 790 - 14 * i;
        // Four capitals from x 45: about 24 points wide, nothing left of the margin.
        EXPECT_GT(first.ink_in(45, raster_top(baseline), 70, raster_bottom(baseline)), 40) << "line " << i;
        EXPECT_EQ(first.ink_in(0, raster_top(baseline), 45, raster_bottom(baseline)), 0) << "line " << i;
        EXPECT_EQ(first.ink_in(72, raster_top(baseline), 595, raster_bottom(baseline)), 0) << "line " << i;
    }
    // Nothing below the last baseline of the page (62) but its descent.
    EXPECT_EQ(first.ink_in(0, 842 - 62 + 4, 595, 842), 0);
    const RasterPage& second = r.pages[1];
    EXPECT_GT(second.ink_in(45, raster_top(790), 52, raster_bottom(790)), 10);
    EXPECT_EQ(second.ink_in(0, raster_bottom(790), 595, 842), 0);

    // Full blocks cover whole pixels, which then carry the fill colour 0.12 0.16 0.22.
    const auto blocks = read_back({"\u2588\u2588\u2588\u2588"});
    ASSERT_EQ(blocks.pages.size(), 1u);
    const auto* colour = blocks.pages[0].at(55, 842 - 790 - 3);
    EXPECT_NEAR(colour[0], 31, 3);
    EXPECT_NEAR(colour[1], 41, 3);
    EXPECT_NEAR(colour[2], 56, 3);
}

TEST(ReportPdfRaster, EveryUsedGlyphKeepsItsOutline) {
    // One character per line, each alone: a blank line here means the subset
    // lost the outline (or, for the composite, the parts it is built from).
    const std::vector<std::string> chars = {"a",      "\u00e9", "\u00c5", "\u03bb", "\u2260", "\u2014", "\ufdd0",
                                            "\u4e2d", "\u76e3", "\u3092", "\u68c0", "\ud55c", "\u05e9", "\u0645",
                                            "\U0001F680", "\U0001F970"};
    const auto r = read_back(chars);
    ASSERT_EQ(r.pages.size(), 1u);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const int baseline = 790 - 14 * int(i);
        EXPECT_GT(r.pages[0].ink_in(45, raster_top(baseline), 52, raster_bottom(baseline)), 4) << chars[i];
    }
    // The accent of é stands above the x-height, where a bare e has no ink.
    const auto e = read_back({"", "e"});
    const int accent_top = raster_top(776), accent_bottom = 842 - 776 - 6;  // 6 to 11 points above the baseline
    EXPECT_EQ(e.pages.at(0).ink_in(45, accent_top, 52, accent_bottom), 0);
    EXPECT_GT(r.pages[0].ink_in(45, accent_top, 52, accent_bottom), 0);
}

TEST(ReportPdfRaster, ALongLineContinuesAtTheMarginOfTheNextBaseline) {
    const auto r = read_back({std::string(84, 'H')});
    ASSERT_EQ(r.pages.size(), 1u);
    const RasterPage& page = r.pages[0];
    // 83 characters reach about x 545; the 84th starts the next line at 45.
    EXPECT_GT(page.ink_in(540, raster_top(790), 546, raster_bottom(790)), 0);
    EXPECT_EQ(page.ink_in(547, 0, 595, 842), 0);
    EXPECT_GT(page.ink_in(45, raster_top(776), 52, raster_bottom(776)), 10);
    EXPECT_EQ(page.ink_in(52, raster_top(776) + 4, 595, raster_bottom(776)), 0);
}

namespace {

// pdftotext's text of a document, with the direction marks it puts around
// right-to-left runs taken out, line by line (empty lines dropped).
std::vector<std::string> text_lines(const std::string& doc) {
    test_support::TempDir dir;
    const auto file = dir.path() / "report.pdf";
    std::ofstream(file, std::ios::binary) << doc;
    std::string text = raster_tool("pdftotext", {"-enc", "UTF-8", file.string(), "-"});
    for (std::string_view mark : {"\u202a", "\u202b", "\u202c", "\u202d", "\u202e"})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, mark.size());
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        std::erase(l, '\f');
        if (!l.empty()) lines.push_back(l);
    }
    return lines;
}

}  // namespace

// A name or a code that crosses the width of the page goes on whole at the
// margin of the next line, as a reader breaks it, and reads back so: Dana /
// Müller, SOURCE_REVIEW_PROVIDER_CALL_REQUIRES_ / APPROVAL, never a piece of
// a word at the end of one line and the rest at the start of the next.
TEST(ReportPdfRaster, ANameOrACodeCrossingTheWidthGoesOnWholeOnTheNextLine) {
    const std::string a76(76, 'a');
    const std::string x40(40, 'x');
    const std::vector<std::string> lines = {a76 + " Dana M\u00fcller", x40 + " SOURCE_REVIEW_PROVIDER_CALL_REQUIRES_APPROVAL",
                                            "Hebrew: " + std::string(68, 'a') + " \u05d3\u05e0\u05d4 \u05de\u05d5\u05dc\u05e8"};
    auto doc = pdf::render(lines, kRasterDigest);
    ASSERT_TRUE(doc) << doc.error().detail;
    EXPECT_EQ(text_lines(*doc), (std::vector<std::string>{a76 + " Dana", "M\u00fcller", x40 + " SOURCE_REVIEW_PROVIDER_CALL_REQUIRES_",
                                                          "APPROVAL", "Hebrew: " + std::string(68, 'a') + " \u05d3\u05e0\u05d4",
                                                          "\u05de\u05d5\u05dc\u05e8"}));
}

TEST(ReportPdfRaster, EveryScriptPrintsAndReadsBackInTheOrderWritten) {
    const std::vector<std::string> lines = {
        "Original intent: \u76e3\u67fb\u8a18\u9332\u3092\u4f5c\u6210\u3059\u308b \U0001F680 \u2014 \u68c0\u67e5 "
        "\ud55c\uad6d\uc5b4",
        "Chinese: \u68c0\u67e5\u62a5\u544a\uff0c\u7b80\u4f53\u4e2d\u6587",
        "Korean: \ud55c\uad6d\uc5b4 \ubcf4\uace0\uc11c",
        "Hebrew: \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd",
        "Niqqud: \u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd",
        "Arabic: \u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
        "Harakat: \u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627 \u0644\u0627",
        "Combining: Z\u0324 e\u0301 a\u0310",
        "Emoji: \U0001F9EA \U0001F972 \U0001FAE0 \U0001F970 \U0001F600 \U0001F680 \u2705",
    };
    auto doc = pdf::render(lines, kRasterDigest);
    ASSERT_TRUE(doc) << doc.error().detail;
    EXPECT_TRUE(doc->starts_with("%PDF-1.4\n")) << "CFF fonts go in as CIDFontType0C, which PDF 1.3 has";
    EXPECT_EQ(*doc, *pdf::render(lines, kRasterDigest));

    EXPECT_EQ(text_lines(*doc), lines);
    const auto raw = text_lines(*doc);
    for (const auto& l : raw) EXPECT_EQ(l.find("\ufffd"), std::string::npos) << l;

    // Every font embedded as a subset with its text map; the CJK one is a CFF program.
    test_support::TempDir dir;
    const auto file = dir.path() / "report.pdf";
    std::ofstream(file, std::ios::binary) << *doc;
    const std::string fonts = raster_tool("pdffonts", {file.string()});
    std::istringstream rows(fonts);
    std::string row;
    std::getline(rows, row);
    std::getline(rows, row);
    int count = 0;
    bool cff = false;
    while (std::getline(rows, row)) {
        ++count;
        EXPECT_NE(row.find("Identity-H       yes yes yes"), std::string::npos) << row;
        cff = cff || row.find("CID Type 0C") != std::string::npos;
    }
    EXPECT_GE(count, 3) << fonts;
    EXPECT_TRUE(cff) << fonts;
    EXPECT_NE(raster_tool("qpdf", {"--check", file.string()}).find("No syntax or stream encoding errors"),
              std::string::npos);

    // The glyphs have ink where each line's text stands after its label.
    raster_tool("pdftoppm", {"-r", "72", file.string(), (dir.path() / "page").string()});
    const RasterPage page = read_ppm(dir.path() / "page-1.ppm");
    const std::vector<int> label = {17, 9, 8, 8, 8, 8, 9, 11, 7};  // characters before the text
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int baseline = 790 - 14 * int(i);
        const int from = 45 + label[i] * 6;
        EXPECT_GT(page.ink_in(from, raster_top(baseline), from + 30, raster_bottom(baseline)), 20) << lines[i];
    }
}

// A cluster past its bound of marks (shaping.hpp) is shaped in pieces and
// still names all its characters: the line reads back whole.
TEST(ReportPdfRaster, AnOverlongClusterReadsBackWhole) {
    const std::size_t marks = headless::final_report::shaping::MAX_LEANING + 100;
    std::string stacked = "Stacked: a";
    for (std::size_t i = 0; i < marks; ++i) stacked += "\u0301";
    std::string pointed = "Pointed: \u05d0";
    for (std::size_t i = 0; i < marks; ++i) pointed += "\u05b0";
    const std::vector<std::string> lines = {stacked + "b", pointed + "\u05d1"};
    auto doc = pdf::render(lines, kRasterDigest);
    ASSERT_TRUE(doc) << doc.error().detail;
    EXPECT_EQ(text_lines(*doc), lines);
}

// Right-to-left text stands from right to left: the first letter written is
// the rightmost. A line of one Hebrew word drawn in the order written would
// put the wide final mem (U+05DD, last) at the right end.
TEST(ReportPdfRaster, RightToLeftTextStandsRightToLeft) {
    const auto order = read_back({"\u05dd\u05d5\u05d5\u05d5\u05d5", "\u05d5\u05d5\u05d5\u05d5\u05dd"});
    ASSERT_EQ(order.pages.size(), 1u);
    const RasterPage& p = order.pages[0];
    // Row of each line: ink in the left third of the word against the right third.
    const auto left_right = [&](int baseline) {
        int first = 595, last = 0;
        for (int y = raster_top(baseline); y < raster_bottom(baseline); ++y)
            for (int x = 45; x < 200; ++x)
                if (p.ink(x, y)) first = std::min(first, x), last = std::max(last, x);
        const int third = (last - first) / 3;
        return std::pair(p.ink_in(first, raster_top(baseline), first + third, raster_bottom(baseline)),
                         p.ink_in(last - third, raster_top(baseline), last + 1, raster_bottom(baseline)));
    };
    // Final mem written first: at the right; written last: at the left.
    const auto [l1, r1] = left_right(790);
    const auto [l2, r2] = left_right(776);
    EXPECT_GT(r1, l1);
    EXPECT_GT(l2, r2);
}
