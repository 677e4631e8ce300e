// The settings window's optional diagnostic trace: one line on standard
// error per lifecycle event when VUZEDUDU_SETTINGS_LIFECYCLE_TRACE holds the
// trace-mode label, nothing otherwise. It never fails.
#pragma once

#include <string_view>

namespace settings_trace {

inline constexpr std::string_view TRACE_MODE_LABEL = "LOCAL_GUI08_V1";

void trace_settings_lifecycle(std::string_view event, std::string_view detail);
// The settings window's navigation hook: traces the target and lets it proceed.
bool trace_settings_navigation(std::string_view url);

}  // namespace settings_trace
