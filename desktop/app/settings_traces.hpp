// The Settings window's validation traces: environment-gated lines on
// standard error saying how far the window got and what the person did, and
// the one-shot records of a portable-runtime discovery and the binding
// decision after it. Observation only: nothing here changes settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/commands.hpp"
#include "shell/windows.hpp"

namespace desktop::app {

// VUZEDUDU_SETTINGS_LIFECYCLE_TRACE holds "LOCAL_GUI08_V1".
bool settings_lifecycle_trace_on();
// VUZEDUDU_NATIVE_SETTINGS_TRACE holds "LOCAL_SOURCE_REVIEW_METADATA_V1".
bool native_settings_trace_on();

// One lifecycle line when the lifecycle trace is on; never fails.
void emit_settings_lifecycle_trace(std::string_view stage, std::string_view detail);
// The Settings window's events while the lifecycle trace is on.
void on_settings_window_event(shell::WindowEvent event, std::string_view detail);

// RFC 3339 UTC: "YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z", a real date, 20 to 30 characters.
bool valid_trace_timestamp(std::string_view text);

// What accepts each trace at most once per process; tests make their own.
struct SettingsTraceFlags {
    std::atomic<std::uint8_t> lifecycle_stages{0};
    std::atomic<bool> trace_received{false};
    std::atomic<bool> trace_accepted{false};
    std::atomic<bool> decision_received{false};
};
SettingsTraceFlags& process_settings_trace_flags();

struct LifecycleReport {
    std::string stage, ready, pathname;
    bool root_present = false;
    std::uint32_t body_children = 0, body_text_len = 0;
};

std::expected<void, std::string> observe_settings_lifecycle(SettingsTraceFlags& flags, const shell::CallingWindow& caller,
                                                            const LifecycleReport& report);
std::expected<void, std::string> observe_settings_portable_trace(SettingsTraceFlags& flags,
                                                                 const shell::CallingWindow& caller,
                                                                 std::string_view trace);
// A refused or declined decision closes the calling window through `windows`.
std::expected<void, std::string> observe_settings_bind_decision(SettingsTraceFlags& flags,
                                                                const shell::CallingWindow& caller,
                                                                std::string_view decision, shell::Windows& windows);

}  // namespace desktop::app
