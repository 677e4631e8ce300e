// Fuzz target for what the service reads of a local model runtime's answer
// (libcurl does the HTTP framing): the answer's JSON as the runtime's API
// gives it, read as a success and as a failure, and the model's text, read
// as the review report it must be and grounded against two staged files.
// Any bytes give a text or a failure code, never a crash; whatever is kept
// is valid UTF-8, and no finding stands in a report unless its file has its line.
// Built by fuzz/run.sh with the shared driver in fuzz_target.cpp.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"

#include "headless/local_model/review_call.hpp"
#include "headless/local_model/review_report.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"

namespace lm = headless::local_model;
using fuzz::check;

namespace {

const lm::ReviewContext& context() {
    static const lm::ReviewContext ctx = [] {
        const std::string notes = "line one\nline two\n" + std::string(300, 'x') + "\n";
        std::string plan = "# Plan\r\nkeep \xE2\x82\xAC";
        for (int i = 0; i < 90; ++i) plan += "\xE2\x82\xAC";
        plan += "\n\nlast";
        return lm::ReviewContext{"work-1", "execution-1", "ollama.local", "model", "Check the limit.",
                                 {{"input-1", "notes.txt", "text/plain", headless::util::sha256_prefixed(notes), notes},
                                  {"input-2", "plan.md", "text/markdown", headless::util::sha256_prefixed(plan), plan}}};
    }();
    return ctx;
}

void check_report(std::string_view content) {
    const lm::ReviewReport r = lm::review_report(context(), content);
    check(r.passed == r.reasons.empty(), "passed exactly when no reason is given");
    check(r.digest == headless::util::sha256_prefixed(r.text), "digest of the report's text");
    auto doc = json::parse_strict(r.text);
    check(doc.has_value() && doc->is_object(), "the report reads back strictly");
    for (const auto& reason : r.reasons) check(json::utf8::valid(reason), "reason is UTF-8");
    const json::Value* findings = doc->get("findings");
    check(findings != nullptr && findings->is_array(), "findings list");
    for (const auto& f : findings->as_array()) {
        const std::string file = f.get("file")->as_string();
        const std::uint64_t line = f.get("line")->as_uint();
        const std::string quoted = f.get("line_text")->as_string();
        bool grounded = false;
        for (const auto& s : context().sources) {
            if (s.display_name != file) continue;
            const auto lines = lm::source_lines(s.text);
            check(line >= 1 && line <= lines.size(), "a finding's line is in its file");
            const std::string_view real = lines[line - 1];
            grounded = quoted == real || (quoted.ends_with("\u2026") &&
                                          real.starts_with(std::string_view(quoted).substr(0, quoted.size() - 3)));
        }
        check(grounded, "a finding quotes its file's line");
    }
}

}  // namespace

void fuzz::one(const char* data, std::size_t size) {
    const std::string_view bytes(data, size);
    for (int status : {200, 404, 500}) {
        auto content = lm::read_chat_answer({status, std::string(bytes)});
        if (!content) {
            check(json::utf8::valid(content.error().message), "failure message is UTF-8");
            check(content.error().message.size() <= 1024, "failure message is bounded");
            continue;
        }
        check(status == 200, "only a success answers a text");
        check(json::utf8::valid(*content), "the model's text is UTF-8");
        check_report(*content);
    }
    check_report(bytes);
}
