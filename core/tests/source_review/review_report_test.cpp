// The validation profile of a source review's result: what a model's answer
// must be to pass, and what the normalized report keeps of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless/local_model/review_report.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace lm = headless::local_model;

namespace {

lm::ReviewContext context() {
    const std::string notes = "line one\nline two\n" + std::string(1000, 'x') + "\n";
    return {"work-1", "execution-1", "ollama.local", "llama3.2:latest", "Check the limit.",
            {{"input-1", "notes.txt", "text/plain", headless::util::sha256_prefixed(notes), notes},
             {"input-2", "plan.md", "text/markdown", headless::util::sha256_prefixed("# Plan\n"), "# Plan\n"}}};
}

// `line` and `extra` go in as raw JSON, so a case can name line -1 or add a member by starting
// `extra` with a comma. `file` is quoted here but not escaped.
std::string finding(const std::string& file, const std::string& line, const std::string& extra = "") {
    return R"({"file":")" + file + R"(","line":)" + line + R"(,"message":"m")" + extra + "}";
}

// `summary` is raw JSON and brings its own quotes. The comma goes in only once the list holds
// something, so an empty vector gives "findings":[].
std::string answer(const std::vector<std::string>& findings, const std::string& summary = R"("s")") {
    std::string list;
    for (const auto& f : findings) list += (list.empty() ? "" : ",") + f;
    return R"({"summary":)" + summary + R"(,"findings":[)" + list + "]}";
}

}  // namespace

TEST(ReviewReport, AFindingPassesOnlyWhenANamedFileHasTheNamedLine) {
    struct Case {
        const char* name;
        std::string content;
        const char* reason;  // empty: passes
    } cases[] = {
        {"grounded", answer({finding("notes.txt", "2"), finding("plan.md", "1", R"(,"severity":"error")")}), ""},
        {"no findings", answer({}), ""},
        {"line zero", answer({finding("notes.txt", "0")}), "REPORT_FINDING_UNGROUNDED"},
        {"past the end", answer({finding("plan.md", "2")}), "REPORT_FINDING_UNGROUNDED"},
        {"unknown file", answer({finding("other.txt", "1")}), "REPORT_FINDING_UNGROUNDED"},
        {"negative line", answer({finding("notes.txt", "-1")}), "REPORT_FINDING_INVALID"},
        {"other severity", answer({finding("notes.txt", "1", R"(,"severity":"fatal")")}), "REPORT_FINDING_INVALID"},
        {"long message", answer({R"({"file":"notes.txt","line":1,"message":")" + std::string(1001, 'm') + "\"}"}),
         "REPORT_FINDING_INVALID"},
        {"too many", answer(std::vector<std::string>(51, finding("notes.txt", "1"))), "REPORT_FINDINGS_TOO_MANY"},
        {"no summary", R"({"findings":[]})", "REPORT_SUMMARY_MISSING"},
        {"no findings list", R"({"summary":"s"})", "REPORT_FINDINGS_MISSING"},
        {"prose", "The code looks fine.", "REPORT_NOT_JSON_OBJECT"},
        // A member named twice leaves which value counts to the reader.
        {"summary twice", R"({"summary":"a","summary":"b","findings":[]})", "REPORT_NOT_JSON_OBJECT"},
        {"finding file twice", answer({R"({"file":"other.txt","file":"notes.txt","line":1,"message":"m"})"}),
         "REPORT_NOT_JSON_OBJECT"},
        {"escaped twice", R"({"summary":"a","summ\u0061ry":"b","findings":[]})", "REPORT_NOT_JSON_OBJECT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const lm::ReviewReport r = lm::review_report(context(), c.content);
        EXPECT_EQ(r.passed, std::string(c.reason).empty());
        // Passing cases carry an empty reason, which any text starts with, so reasons are compared
        // for failures only. The ASSERT must come before front(), which is undefined on an empty
        // vector.
        if (!r.passed) {
            ASSERT_FALSE(r.reasons.empty());
            EXPECT_TRUE(r.reasons.front().starts_with(c.reason)) << r.reasons.front();
        }
        // Whatever the verdict, the report is the digest of its own text and says it.
        EXPECT_EQ(r.digest, headless::util::sha256_prefixed(r.text));
        auto doc = json::parse(r.text);
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(doc->get("validation")->get("disposition")->as_string(), r.passed ? "PASSED" : "FAILED");
        // The output digest covers the model's raw answer, so it is expected even where that
        // answer is no JSON at all, as in the "prose" case.
        EXPECT_EQ(doc->get("output_digest")->as_string(), headless::util::sha256_prefixed(c.content));
        EXPECT_EQ(doc->get("source_trust")->as_string(), "UNTRUSTED_DATA_ONLY");
    }
}

TEST(ReviewReport, AGroundedFindingQuotesItsLineShortened) {
    const lm::ReviewReport r = lm::review_report(context(), answer({finding("notes.txt", "3")}));
    ASSERT_TRUE(r.passed);
    auto doc = json::parse(r.text);
    const std::string quoted = doc->get("findings")->as_array().at(0).get("line_text")->as_string();
    EXPECT_EQ(quoted, std::string(240, 'x') + "\u2026");
    EXPECT_EQ(doc->get("findings")->as_array().at(0).get("input_id")->as_string(), "input-1");
    // Both sources are listed, though the one finding names notes.txt alone.
    EXPECT_EQ(doc->get("input_digests")->as_array().size(), 2u);
}

TEST(ReviewReport, AShortenedLineEndsOnACharacterBoundary) {
    // 1 + 3k bytes: the 240-byte mark falls inside a three-byte character.
    std::string line = "x";
    for (int i = 0; i < 100; ++i) line += "\u20ac";
    lm::ReviewContext ctx = context();
    // Only the text changes. The digest beside it is still that of "# Plan\n", and the report is
    // expected to pass all the same.
    ctx.sources[1].text = line + "\n";
    const lm::ReviewReport r = lm::review_report(ctx, answer({finding("plan.md", "1")}));
    ASSERT_TRUE(r.passed);
    auto doc = json::parse_strict(r.text);
    ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
    const std::string quoted = doc->get("findings")->as_array().at(0).get("line_text")->as_string();
    // One x and 79 three-byte characters make 1 + 237 = 238 bytes. An 80th character would end at
    // byte 241, past the mark, so the cut falls back to 238 instead of splitting it.
    EXPECT_EQ(quoted, line.substr(0, 238) + "\u2026");
}
