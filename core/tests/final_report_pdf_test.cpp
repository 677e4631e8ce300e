/*
 * Renders lists of text lines to PDF bytes and checks the bytes themselves: pinned hashes, page
 * and line breaks, kept and dropped characters, exact cross-reference offsets. The layout tests
 * take one path: render_ok makes the document, page_streams cuts out its page contents, and drawn
 * turns a page into baselines and glyph counts. One test sends the document through pdftotext
 * instead and compares the text that comes back. The normalize tests work on short fragments and
 * check how dates and the identifier are rewritten in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "headless/final_report/pdf.hpp"
#include "headless/util/util.hpp"
#include "child_process.hpp"
#include "temp_dir.hpp"

namespace pdf = headless::final_report::native_pdf;
using headless::util::sha256_hex;

namespace {

// As an identity this shows up only in the /ID digits, which are the SHA-256 of the whole text,
// prefix included. GoldenBytes also prints it as a line, so changing it breaks both pinned hashes
// there.
const std::string kDigest = "sha256:4f0c2d5e8a7b6c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d";

// A refusal is recorded as a failure but does not stop the test: the caller gets an empty string,
// in which page_streams finds no page.
std::string render_ok(const std::vector<std::string>& lines, const std::string& identity = kDigest) {
    auto r = pdf::render(lines, identity);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().detail);
    return r ? *r : std::string();
}

// Content streams of the pages, in page order (they are written uncompressed).
std::vector<std::string> page_streams(const std::string& doc) {
    std::vector<std::string> out;
    // The fill colour that opens a page's content tells it from the font program and the text map,
    // which are streams too.
    const std::string open = "stream\n0.12 0.16 0.22 rg\n";
    for (std::size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at + 1)) {
        // Skips the 7 bytes of "stream\n", so the returned text still begins with the colour
        // operator.
        const std::size_t begin = at + 7;
        out.push_back(doc.substr(begin, doc.find("\nendstream", begin) - begin));
    }
    return out;
}

// One visible text line: its baseline in points above the bottom of the page, and its glyphs
// summed over the show operators it took.
struct Drawn {
    int y;
    std::size_t glyphs;
};
// Baselines and glyph counts of the text lines drawn on one page, whatever
// fonts and show operators a line takes.
std::vector<Drawn> drawn(const std::string& page) {
    std::vector<Drawn> out;
    std::istringstream in(page);
    std::string line;
    int y = -1;
    bool fresh = false;
    while (std::getline(in, line)) {
        // The prefix is 11 characters long, so y starts at index 11. Nothing is stored yet: a
        // baseline with no show operator after it leaves no entry, which is how empty lines stay
        // out of the result.
        if (line.starts_with("1 0 0 1 45 ")) {
            y = std::stoi(line.substr(11));
            fresh = true;
        }
        if (!line.ends_with(" Tj") && !line.ends_with(" TJ")) continue;
        std::size_t glyphs = 0;
        // A glyph is four hex digits, and a TJ array may hold several strings with spacing numbers
        // between them, so the strings are summed: <00410042> adds 8 / 4 = 2.
        for (std::size_t open = line.find('<'); open != std::string::npos; open = line.find('<', open + 1))
            glyphs += (line.find('>', open) - open - 1) / 4;
        // The first show operator after a baseline opens the entry, and later ones on the same
        // line add to it.
        if (fresh) out.push_back({y, 0});
        fresh = false;
        out.back().glyphs += glyphs;
    }
    return out;
}

// Turns each run of spaces and tabs into one space and drops it at both ends, so "  a \t b "
// becomes "a b". Layout padding then does not count as a difference.
std::string collapse_spaces(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

struct PdfDir : test_support::TempDir {
    PdfDir() : test_support::TempDir("vandr-pdf") {}
};

std::string slurp_pdf(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// The bytes are pinned: a change here means every stored report would fail
// its byte comparison on the next rebuild. Everything here is drawn with the
// compiled-in font (U+FDD0 is a noncharacter no font has: the missing glyph),
// so the bytes depend on no font of the machine. The bytes of earlier
// builds, which wrapped a long line at any character, stay pinned too: a
// store reads the reports they wrote by them.
TEST(ReportPdf, GoldenBytes) {
    // Two lines are too long for the 83 characters that fit: the digest line has 15 + 71 = 86 and
    // the ledger reference 87. They are what lets the two break modes below give different hashes.
    const std::vector<std::string> lines = {
        "Quenvale | Final Work Report",
        "COMPLETED",
        "",
        "Work: w-1",
        "Original intent: Refactor the ledger reader \u2014 keep \u00e9, \u03bb, \u2260 and \ufdd0 as they are",
        "Report digest: " + kDigest,
        "",
        "Evidence references",
        "[",
        "  \"vandr-ledger:v1|42|" + std::string(64, 'a') + "\"",
        "]",
        "tab\there",
        "This report projects canonical records. Human acceptance is never inferred.",
        "Renderer: vandr.portable-report-pdf.v1 | Template: vandr.final-work-report-human.v1",
    };
    const std::string a = render_ok(lines);
    const std::string b = render_ok(lines);
    ASSERT_EQ(a, b);
    EXPECT_TRUE(a.starts_with("%PDF-"));
    EXPECT_EQ(sha256_hex(a), "601a19792848ce98553972a7676edd8e00b3e33eacce1c18eac4801a0c9029ec");
    auto earlier = pdf::render(lines, kDigest, headless::final_report::shaping::Breaks::Characters);
    ASSERT_TRUE(earlier.has_value());
    EXPECT_EQ(sha256_hex(*earlier), "4fc94353b79225be75c376aeb6e7c5117962a806e30a946eb2e95ec06817b44b");
}

TEST(ReportPdf, DigestTextChangesOnlyTheIdentifierDigits) {
    const std::vector<std::string> lines = {"one", "two"};
    const std::string a = render_ok(lines, "sha256:" + std::string(64, '1'));
    const std::string b = render_ok(lines, "sha256:" + std::string(64, '2'));
    // The byte-by-byte loop needs equal sizes. The identifier has a fixed width, so another
    // identity moves nothing after it.
    ASSERT_EQ(a.size(), b.size());
    const std::size_t id = a.rfind("/ID [");
    const std::size_t end = a.find(']', id);
    ASSERT_NE(id, std::string::npos);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            EXPECT_TRUE(i > id && i < end) << "byte " << i << " differs outside the identifier";
        }
    }
    EXPECT_NE(a, b);
    const std::string hex = sha256_hex("sha256:" + std::string(64, '1'));
    // The 64 hex digits fill two strings of 32, first half then second; end + 1 takes in the
    // closing bracket.
    EXPECT_EQ(a.substr(id, end + 1 - id), "/ID [<" + hex.substr(0, 32) + "> <" + hex.substr(32) + ">]");
    // Both dates are fixed at the epoch, so the time of rendering leaves no trace in the bytes.
    EXPECT_NE(a.find("/CreationDate (D:19700101000000+00'00')"), std::string::npos);
    EXPECT_NE(a.find("/ModDate (D:19700101000000+00'00')"), std::string::npos);
    EXPECT_NE(a.find("/Title (Quenvale Final Work Report) /Creator (vandr.portable-report-pdf.v1)"), std::string::npos);
    EXPECT_NE(a.find("/MediaBox [0 0 595 842]"), std::string::npos);
}

TEST(ReportPdf, PageBreaksAndBaselines) {
    struct Case {
        std::size_t lines;
        std::size_t pages;
        int last_y;
    };
    for (const Case& c : {Case{1, 1, 790}, Case{53, 1, 62}, Case{54, 2, 790}, Case{106, 2, 62}, Case{107, 3, 790}}) {
        std::vector<std::string> lines(c.lines, "x");
        const auto pages = page_streams(render_ok(lines));
        ASSERT_EQ(pages.size(), c.pages) << c.lines;
        const auto last = drawn(pages.back());
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.back().y, c.last_y) << c.lines;
        const auto first = drawn(pages.front());
        for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].y, 790 - 14 * int(i));
    }
}

TEST(ReportPdf, EmptyLinesAdvanceButDroppedOnlyLinesDoNot) {
    // An empty line takes a baseline; a line of control characters takes none.
    auto page = page_streams(render_ok({"a", "", "b", "\t\t", "c"}));
    ASSERT_EQ(page.size(), 1u);
    const auto d = drawn(page[0]);
    // The empty line takes 776 and draws nothing, so b is at 762. The two tabs take no baseline,
    // so c follows directly at 748.
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].y, 790);
    EXPECT_EQ(d[1].y, 762);
    EXPECT_EQ(d[2].y, 748);

    // 53 empty lines fill a page; the next line opens page 2.
    std::vector<std::string> lines(53, "");
    lines.push_back("after");
    page = page_streams(render_ok(lines));
    ASSERT_EQ(page.size(), 2u);
    EXPECT_TRUE(drawn(page[0]).empty());
    EXPECT_EQ(drawn(page[1]).at(0).y, 790);
}

TEST(ReportPdf, WrapsByCharacterAtFiveHundredPoints) {
    // DejaVu Sans Mono advances 1233/2048 em: 83 characters make 499.7 points.
    struct Case {
        std::string line;
        std::vector<std::size_t> glyphs_per_line;
    };
    // One character is about 6.02 points wide, so an 84th would reach 505.7 and moves down. In the
    // last row 82 letters take 493.7 points; the first emoji does not fit in the rest and the
    // second follows it, hence 82 and 2.
    const Case cases[] = {
        {std::string(83, 'a'), {83}},
        {std::string(84, 'a'), {83, 1}},
        {std::string(166, 'w'), {83, 83}},
        {std::string(167, 'w'), {83, 83, 1}},
        {"\t" + std::string(83, 'a') + "\x7f", {83}},               // dropped characters take no width
        {std::string(82, 'a') + "\u00e9\u00e9", {83, 1}},           // two-byte characters count once
        {std::string(82, 'a') + "\ufdd0\ufdd0", {83, 1}},  // uncovered: the missing glyph's width
        // A fallback font's glyph takes its own width: an emoji is wider than the 6.3 points left.
        {std::string(82, 'a') + "\U0001F600\U0001F600", {82, 2}},
    };
    for (const auto& c : cases) {
        const auto page = page_streams(render_ok({c.line}));
        ASSERT_EQ(page.size(), 1u);
        const auto d = drawn(page[0]);
        ASSERT_EQ(d.size(), c.glyphs_per_line.size()) << c.line;
        for (std::size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(d[i].glyphs, c.glyphs_per_line[i]) << c.line;
            EXPECT_EQ(d[i].y, 790 - 14 * int(i));
        }
    }
}

TEST(ReportPdf, ControlCharactersNeverReachThePage) {
    // C0 controls, DEL and C1 controls (U+0080..U+009F) are dropped.
    const std::string noisy = "a\x01\tb\r\x1b\x7f\xc2\x80\xc2\x9f" "c";
    // Comparing whole streams shows that dropped characters leave no gap either, not only that
    // they draw no glyph.
    EXPECT_EQ(page_streams(render_ok({noisy})), page_streams(render_ok({"abc"})));
    // U+00A0 is the first character kept after the C1 block.
    EXPECT_EQ(drawn(page_streams(render_ok({"\xc2\xa0"}))[0]).at(0).glyphs, 1u);
}

TEST(ReportPdf, NulIsRefusedWithoutBytes) {
    // The explicit length 3 keeps the NUL inside the first string. The rows put it mid-line, alone
    // on a second line, and after 200 characters, past the first wraps. Unlike the other control
    // characters it is not dropped: it refuses the whole request.
    for (const std::vector<std::string>& lines : {std::vector<std::string>{std::string("a\0b", 3)},
                                                  std::vector<std::string>{"fine", std::string(1, '\0')},
                                                  std::vector<std::string>{std::string(200, 'x') + '\0'}}) {
        auto r = pdf::render(lines, kDigest);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), (pdf::Error{pdf::ErrorKind::InvalidRequest, "REPORT_TEXT_NUL_DENIED"}));
    }
}

TEST(ReportPdf, MalformedUtf8BecomesReplacementCharacters) {
    // \xff cannot start a character, and \xc3 needs a continuation byte, which b is not. Each
    // gives one U+FFFD, and the b is kept rather than swallowed with the broken sequence.
    const auto a = page_streams(render_ok({"a\xff\xc3" "b"}));
    const auto b = page_streams(render_ok({"a\xef\xbf\xbd\xef\xbf\xbd" "b"}));
    EXPECT_EQ(a, b);
}

// A real PDF reader gets the lines back from a three-page document.
TEST(ReportPdf, PdftotextReadsBackEveryLine) {
    std::vector<std::string> lines = {"Quenvale | Final Work Report", "COMPLETED", ""};
    for (int i = 0; i < 120; ++i) {
        std::string l = "Line " + std::to_string(i) + ": ";
        if (i % 9 == 0) l += "  {\"key\": \"caf\u00e9 \u03bb \u2260 \u2014\"}";
        else l += std::string(std::size_t(i % 4) * 10, 'q');
        lines.push_back(l);
    }
    lines.push_back(std::string(100, 'z'));
    lines.push_back("This report projects canonical records. Human acceptance is never inferred.");

    const std::string doc = render_ok(lines);
    // 3 + 120 + 2 = 125 lines, and one more because the 100 z's wrap, make 126 baselines: 53 + 53
    // + 20.
    ASSERT_EQ(page_streams(doc).size(), 3u);
    PdfDir dir;
    const auto in = dir.path() / "report.pdf";
    const auto out = dir.path() / "report.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // pdftotext opens it.
    std::ofstream(in, std::ios::binary) << doc;
    const auto pdftotext = platform::process::find_program("pdftotext");
    ASSERT_TRUE(pdftotext) << "pdftotext missing (scripts/setup.sh installs poppler-utils)";
    const auto converted = test_support::run_program(*pdftotext, {"-layout", "-enc", "UTF-8", in.string(), out.string()});
    ASSERT_EQ(converted.exit_code, 0) << "pdftotext failed: " << converted.err;

    std::vector<std::string> expected;
    for (const auto& l : lines)
        if (!l.empty()) expected.push_back(collapse_spaces(l));
    // The 100-character line wraps after 83 characters.
    auto z = std::find(expected.begin(), expected.end(), std::string(100, 'z'));
    ASSERT_NE(z, expected.end());
    *z = std::string(83, 'z');
    // The insertion comes after the assignment through z because it can move the elements and
    // leave z invalid.
    expected.insert(z + 1, std::string(17, 'z'));

    std::vector<std::string> got;
    std::istringstream text(slurp_pdf(out));
    std::string l;
    while (std::getline(text, l)) {
        // pdftotext ends a page with a form feed, which would otherwise stick to the first line of
        // the next page.
        std::erase(l, '\f');
        l = collapse_spaces(l);
        if (!l.empty()) got.push_back(l);
    }
    EXPECT_EQ(got, expected);
}

TEST(ReportPdfNormalize, Dates) {
    struct Case {
        std::string value;
        std::string want;  // empty: the error below
        std::string error;
    };
    // The 14 date digits and the digits of a zone offset are replaced, while the form of the
    // suffix stays, so the length never changes. The refused rows have 13 digits, a wrong prefix,
    // and a letter in place of the 14th digit.
    const Case cases[] = {
        {"D:20260823101500+02'00'", "D:19700101000000+00'00'", ""},
        {"D:20260823101500Z", "D:19700101000000Z", ""},
        {"D:20260823101500", "D:19700101000000", ""},
        {"D:2026082310150", "", "NATIVE_PDF_METADATA_DATE_INVALID"},
        {"X:20260823101500Z", "", "NATIVE_PDF_METADATA_DATE_INVALID"},
        {"D:2026082310150xZ", "", "NATIVE_PDF_METADATA_DATE_INVALID"},
    };
    for (const auto& c : cases) {
        for (const std::string key : {"/CreationDate (", "/ModDate ("}) {
            std::string doc = "<< " + key + c.value + ") >>";
            auto r = pdf::normalize(doc, kDigest);
            if (c.error.empty()) {
                ASSERT_TRUE(r.has_value()) << c.value;
                EXPECT_EQ(doc, "<< " + key + c.want + ") >>");
            } else {
                ASSERT_FALSE(r.has_value()) << c.value;
                EXPECT_EQ(r.error(), (pdf::Error{pdf::ErrorKind::IntegrityFailure, c.error}));
            }
        }
    }
    std::string unclosed = "/CreationDate (D:20260823101500Z";
    EXPECT_EQ(pdf::normalize(unclosed, kDigest).error().detail, "NATIVE_PDF_METADATA_INVALID");
    // Every date is rewritten, not just the first, whatever value it held.
    std::string twice = "/ModDate (D:20260823101500Z) /ModDate (D:20990101000000Z)";
    ASSERT_TRUE(pdf::normalize(twice, kDigest));
    EXPECT_EQ(twice, "/ModDate (D:19700101000000Z) /ModDate (D:19700101000000Z)");
}

TEST(ReportPdfNormalize, Identifier) {
    const std::string hex = sha256_hex(kDigest);
    std::string doc = "/ID [<00> <00>] trailer /ID [<ABCDEF0123456789ABCDEF0123456789> <ffffffffffffffffffffffffffffffff>]";
    ASSERT_TRUE(pdf::normalize(doc, kDigest));
    // Only the last identifier is rewritten.
    EXPECT_EQ(doc, "/ID [<00> <00>] trailer /ID [<" + hex.substr(0, 32) + "> <" + hex.substr(32) + ">]");

    // The hash has 64 digits and starts over when the identifier is longer: 70 places take all 64
    // and then the first 6 again.
    std::string long_id = "/ID [<" + std::string(70, '0') + ">]";
    ASSERT_TRUE(pdf::normalize(long_id, kDigest));
    EXPECT_EQ(long_id, "/ID [<" + hex + hex.substr(0, 6) + ">]");

    std::string none = "no identifier here";
    ASSERT_TRUE(pdf::normalize(none, kDigest));
    EXPECT_EQ(none, "no identifier here");

    // A document without an identifier passes unchanged, but one that opens and has no closing
    // bracket is an integrity failure.
    std::string open = "/ID [<0000>";
    EXPECT_EQ(pdf::normalize(open, kDigest).error(),
              (pdf::Error{pdf::ErrorKind::IntegrityFailure, "NATIVE_PDF_ID_DELIMITER_INVALID"}));
}

// Readers repair a broken cross-reference table silently, so check it here:
// every offset names its object and every stream length is exact.
TEST(ReportPdf, CrossReferenceAndStreamLengthsAreExact) {
    std::vector<std::string> lines;
    for (int i = 0; i < 140; ++i) lines.push_back("line " + std::to_string(i) + " \u00e9\u2260");
    const std::string doc = render_ok(lines);
    const std::size_t startxref = doc.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const std::size_t xref = std::stoul(doc.substr(startxref + 10));
    ASSERT_EQ(doc.compare(xref, 7, "xref\n0 "), 0);
    const std::size_t count = std::stoul(doc.substr(xref + 7));
    // Moves past the subsection header to the row of object 0. Rows are exactly 20 bytes, a
    // 10-digit offset and a 10-byte tail, so the loop can step by 20.
    std::size_t row = doc.find('\n', xref + 7) + 1;
    EXPECT_EQ(doc.substr(row, 20), "0000000000 65535 f \n");
    for (std::size_t obj = 1; obj < count; ++obj) {
        row += 20;
        ASSERT_EQ(doc.compare(row + 10, 10, " 00000 n \n"), 0) << obj;
        const std::size_t offset = std::stoul(doc.substr(row, 10));
        EXPECT_EQ(doc.compare(offset, std::to_string(obj).size() + 6, std::to_string(obj) + " 0 obj"), 0) << obj;
    }
    EXPECT_EQ(doc.compare(row + 20, 8, "trailer\n"), 0);
    EXPECT_TRUE(doc.ends_with("%%EOF\n"));

    std::size_t streams = 0;
    for (std::size_t at = doc.find("/Length "); at != std::string::npos; at = doc.find("/Length ", at + 1)) {
        const std::size_t length = std::stoul(doc.substr(at + 8));
        // ">>\nstream\n" is 10 bytes long, so data is the first byte that /Length counts.
        const std::size_t data = doc.find(">>\nstream\n", at) + 10;
        EXPECT_EQ(doc.compare(data + length, 10, "\nendstream"), 0) << "stream at " << at;
        ++streams;
        // The search goes on after the stream's data, so bytes inside it that happen to spell
        // "/Length " are not taken for a dictionary entry.
        at = data + length;
    }
    EXPECT_EQ(page_streams(doc).size(), 3u);
    EXPECT_EQ(streams, 2u + 3u);  // font program, text map, one content stream per page
}
