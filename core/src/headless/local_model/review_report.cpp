/*
 * Checks a model's answer against the reviewed sources and writes the report, whether or not the
 * answer passes. Faults are gathered as reasons and do not end the work, so one report can name
 * several of them, and any single reason fails it. Findings that hold up are kept even in a failed
 * report. The finished text is digested last, and the caller gets text, digest, verdict and
 * reasons together.
 */
#include "headless/local_model/review_report.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "json/value.hpp"

namespace headless::local_model {

namespace {

// The report travels whole in the execution's answer, one message of at
// most 1 MiB: these bounds keep it well inside, escaping included.
constexpr std::size_t kMaxFindings = 50;
// In bytes, while the system message sets its limits in characters: 500 characters of two bytes
// each just fit in 1000. The summary limit has the same room, 2000 characters against 4000 bytes.
constexpr std::size_t kMaxMessageBytes = 1000;
constexpr std::size_t kMaxSummaryBytes = 4000;
// The mark for a cut line comes on top of this limit.
constexpr std::size_t kQuotedLineBytes = 240;

// The start of a line, cut at a character boundary, marked when cut.
std::string quoted(std::string_view line) {
    const std::string_view start = json::utf8::prefix(line, kQuotedLineBytes);
    return std::string(start) + (start.size() < line.size() ? "\u2026" : "");
}

// A missing member and one that is not a string give the same empty result. Callers make sure
// first that v is an object.
std::optional<std::string> text_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.get(key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->as_string();
}

}  // namespace

ReviewReport review_report(const ReviewContext& ctx, std::string_view content) {
    ReviewReport out;
    auto reason = [&](std::string r) { out.reasons.push_back(std::move(r)); };
    // Taken from the raw answer before parsing, so an answer that is not JSON can still be
    // identified by it.
    const std::string output_digest = util::sha256_prefixed(content);

    json::Array inputs;
    json::Array input_digests;
    // Runs parallel to ctx.sources: the same index means the same source in both, which the
    // grounding below relies on. The views point into the texts held by ctx and own nothing.
    std::vector<std::vector<std::string_view>> lines_by_source;
    for (const auto& s : ctx.sources) {
        lines_by_source.push_back(source_lines(s.text));
        json::Object i;
        i.insert_or_assign("display_name", s.display_name);
        i.insert_or_assign("input_id", s.input_id);
        i.insert_or_assign("line_count", static_cast<std::uint64_t>(lines_by_source.back().size()));
        i.insert_or_assign("sha256", s.sha256);
        inputs.push_back(json::Value(std::move(i)));
        input_digests.push_back(json::Value(s.sha256));
    }

    // Keeps its default value when the answer gives no usable summary, so the report has the
    // member either way.
    json::Value summary;
    json::Array findings;
    // Read as strictly as any other untrusted JSON: a member named twice
    // would leave which of its values counts to the reader.
    auto answer = json::parse_strict(content);
    if (!answer) {
        reason("REPORT_NOT_JSON_OBJECT: the model did not answer with the JSON object it was asked for (" +
               answer.error().to_string() + ")");
    } else if (!answer->is_object()) {
        reason("REPORT_NOT_JSON_OBJECT: the model did not answer with the JSON object it was asked for");
    } else {
        auto s = text_of(*answer, "summary");
        if (!s) reason("REPORT_SUMMARY_MISSING: the answer has no summary text");
        else if (s->size() > kMaxSummaryBytes) reason("REPORT_SUMMARY_TOO_LONG: over " + std::to_string(kMaxSummaryBytes) + " bytes");
        else summary = json::Value(*s);
        const json::Value* list = answer->get("findings");
        if (list == nullptr || !list->is_array()) {
            reason("REPORT_FINDINGS_MISSING: the answer has no findings list");
        } else if (list->as_array().size() > kMaxFindings) {
            // A list over the limit is refused whole and not shortened: 51 findings give this one
            // reason and an empty findings list.
            reason("REPORT_FINDINGS_TOO_MANY: over " + std::to_string(kMaxFindings));
        } else {
            std::size_t n = 0;
            for (const auto& f : list->as_array()) {
                // Counted from 1 and raised before any check, so the number in a reason is the
                // finding's place in the model's own list, skipped ones included.
                const std::string at = "finding " + std::to_string(++n);
                if (!f.is_object()) {
                    reason("REPORT_FINDING_INVALID: " + at + " is not an object");
                    continue;
                }
                auto file = text_of(f, "file");
                auto message = text_of(f, "message");
                const json::Value* line = f.get("line");
                // A severity that is missing or not a string counts as "info"; another word, such
                // as "critical", is refused below.
                const std::string severity = text_of(f, "severity").value_or("info");
                // The tests for a missing message and a missing line have to stand before the uses
                // of them. The kind check turns away a negative number, a fraction and a number
                // written as a string.
                if (!file || !message || message->size() > kMaxMessageBytes || line == nullptr ||
                    line->kind() != json::Value::Kind::UInt ||
                    (severity != "info" && severity != "warning" && severity != "error")) {
                    reason("REPORT_FINDING_INVALID: " + at + " needs a file, a line number, a message and a "
                                                            "severity of info, warning or error");
                    continue;
                }
                // Grounding: the named source has the named line.
                const std::uint64_t number = line->as_uint();
                std::optional<std::size_t> source;
                for (std::size_t i = 0; i < ctx.sources.size() && !source; ++i)
                    if (ctx.sources[i].display_name == *file && number >= 1 && number <= lines_by_source[i].size())
                        source = i;
                if (!source) {
                    reason("REPORT_FINDING_UNGROUNDED: " + at + " names " + *file + " line " +
                           std::to_string(number) + ", which no reviewed source has");
                    continue;
                }
                json::Object g;
                g.insert_or_assign("file", *file);
                g.insert_or_assign("input_id", ctx.sources[*source].input_id);
                g.insert_or_assign("line", number);
                // Quoted from the source itself, so the reader sees the real line beside the
                // model's claim about it.
                g.insert_or_assign("line_text", quoted(lines_by_source[*source][number - 1]));
                g.insert_or_assign("message", *message);
                g.insert_or_assign("severity", severity);
                findings.push_back(json::Value(std::move(g)));
            }
        }
    }
    // Has to follow all the checks, as a reason added later would not change the verdict. One
    // ungrounded finding is enough to fail the report.
    out.passed = out.reasons.empty();

    json::Object validation;
    validation.insert_or_assign("disposition", out.passed ? "PASSED" : "FAILED");
    validation.insert_or_assign("profile", std::string(REVIEW_VALIDATION_PROFILE));
    json::Array reasons;
    for (const auto& r : out.reasons) reasons.push_back(json::Value(r));
    validation.insert_or_assign("reasons", std::move(reasons));

    json::Object r;
    r.insert_or_assign("execution_id", ctx.execution_id);
    r.insert_or_assign("findings", std::move(findings));
    r.insert_or_assign("input_digests", std::move(input_digests));
    r.insert_or_assign("inputs", std::move(inputs));
    r.insert_or_assign("model_id", ctx.model_id);
    r.insert_or_assign("output_digest", output_digest);
    // Derived from the execution and the answer, so building the report again for the same pair
    // gives the same id. It keeps 32 of the hash's 64 hex digits.
    r.insert_or_assign("report_id", "local-source-review-report:" +
                                        util::sha256_hex(ctx.execution_id + "\n" + output_digest).substr(0, 32));
    r.insert_or_assign("request", ctx.request_text);
    r.insert_or_assign("runtime_id", ctx.runtime_id);
    r.insert_or_assign("schema_version", std::string(REVIEW_REPORT_SCHEMA));
    r.insert_or_assign("source_trust", "UNTRUSTED_DATA_ONLY");
    r.insert_or_assign("summary", std::move(summary));
    r.insert_or_assign("validation", std::move(validation));
    r.insert_or_assign("work_id", ctx.work_id);
    out.text = json::Value(std::move(r)).to_pretty("  ");
    // Covers the exact pretty-printed bytes, so any change of layout or indent changes it. It is
    // returned beside the report because a text cannot hold its own digest.
    out.digest = util::sha256_prefixed(out.text);
    return out;
}

// "a\r\nb\n" gives "a" and "b", a lone "\n" gives one empty line and empty text gives none. The
// split has to stay in step with numbered() in review_call.cpp, or findings would point at the
// wrong lines.
std::vector<std::string_view> source_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        // Steps past the end when the last line has no feed, which ends the loop.
        at = end + 1;
    }
    return out;
}

}  // namespace headless::local_model
