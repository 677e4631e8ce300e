// Opening a work's final report in the person's document viewer: both desktop
// programs read the report's files from the service's `local.work.query`
// answer and hand one of them to the person's `xdg-open`.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace desktop_native {

// The `selected_report` member naming the file of `format` ("pdf" or
// "json"), or "REPORT_FORMAT_UNSUPPORTED".
std::expected<std::string_view, std::string> report_file_member(std::string_view format);

// How long an opening waits for the opener to exit.
inline constexpr std::chrono::seconds REPORT_OPENER_WAIT{30};

// Hands the file that `query_answer`'s `selected_report` names under `member`
// to the person's `xdg-open` (desktop_opener.hpp), which never ends the
// viewer it starts. Answers {canonical_mutation: false,
// report_projection, viewer_launch_requested: true}, or
// "CANONICAL_REPORT_NOT_AVAILABLE" when the service named no such file; an
// opener that failed is "REPORT_VIEWER_LAUNCH_FAILED", its status said on
// stderr.
std::expected<json::Value, std::string> open_selected_report(const json::Value& query_answer, std::string_view member);

}  // namespace desktop_native
