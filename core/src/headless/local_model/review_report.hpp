// The normalized result of a source review ("vandr.local-source-review-report.v1")
// and its validation profile LOCAL_SOURCE_REVIEW_REPORT_V1: the model's answer
// must be the JSON object it was asked for, and every finding must name a
// reviewed source and a line that exists in it. The sources stay untrusted:
// the report quotes the grounded line, it never acts on it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "headless/local_model/review_call.hpp"

namespace headless::local_model {

inline constexpr std::string_view REVIEW_REPORT_SCHEMA = "vandr.local-source-review-report.v1";
inline constexpr std::string_view REVIEW_VALIDATION_PROFILE = "LOCAL_SOURCE_REVIEW_REPORT_V1";

struct ReviewContext {
    std::string work_id;
    std::string execution_id;
    std::string runtime_id;
    std::string model_id;
    std::string request_text;
    std::vector<ReviewSource> sources;
};

struct ReviewReport {
    // The report, pretty-printed: what the person reads and what is digested.
    std::string text;
    std::string digest;
    bool passed = false;
    // Why it failed validation, one code and detail each.
    std::vector<std::string> reasons;
};

ReviewReport review_report(const ReviewContext& context, std::string_view model_content);

// A source's lines as findings number them from 1: split at line feeds, a
// carriage return before one dropped, no empty line after the last feed.
std::vector<std::string_view> source_lines(std::string_view text);

}  // namespace headless::local_model
