/*
 * Checks what the Settings page and window report and writes accepted reports as single lines on
 * standard error, gated by two environment variables. Lifecycle events and page-load reports go
 * out through the lifecycle trace. The discovery trace and the bind decision share a stricter gate
 * and must come in that order, because a decision counts only after a trace has been accepted.
 * Atomic flags in a SettingsTraceFlags carry that order and make each report one-shot.
 */
#include "app/settings_traces.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <variant>

#include "app/windows.hpp"
#include "settings_trace/events.hpp"
#include "settings_trace/lifecycle.hpp"

namespace desktop::app {
namespace {

constexpr std::string_view NATIVE_TRACE_PROFILE = "LOCAL_SOURCE_REVIEW_METADATA_V1";
constexpr std::string_view SETTINGS_PATH = "/settings.html";
constexpr std::string_view RUNTIME_ID = "ollama.local";
constexpr std::string_view OBSERVATION_ONLY = "OBSERVATION_ONLY";

// The value must match exactly, including case; an unset variable counts as no match. It is looked
// up again on every call, nothing is cached.
bool env_is(const char* name, std::string_view value) {
    const char* v = std::getenv(name);
    return v && value == v;
}

// One write, then a flush: lines of concurrent callers never interleave.
void line(std::string text) {
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Accepts ASCII digits only and refuses an empty string, so a passed part can go straight to
// number().
bool digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// Needs input that digits() has passed. The timestamp parts have at most four digits, so the
// result stays within 9999 and cannot overflow.
int number(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

// 2024 and 2000 are leap years, 1900 is not: it divides by 100 but not by 400.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Both the portable trace command's and the bind decision's window gate.
bool native_gate(const shell::CallingWindow& caller) {
    return native_settings_trace_on() && caller.label == SETTINGS_WINDOW_LABEL && caller.path() == SETTINGS_PATH;
}

// Exactly two events, the request first and its result second. get_if gives null when an event
// holds another alternative, so both pointers are tested before any member is read. The pair must
// also report no user-chosen installation, provider call, credential access or environment change.
bool valid_pair(const settings_trace::SettingsTraceEnvelope& envelope) {
    if (envelope.authority != OBSERVATION_ONLY || envelope.events.size() != 2) return false;
    const auto* request = std::get_if<settings_trace::DiscoverRequest>(&envelope.events[0].event);
    const auto* result = std::get_if<settings_trace::DiscoverResult>(&envelope.events[1].event);
    return request && result && !request->user_selected_installation_provided && !result->provider_calls_performed &&
           !result->credentials_accessed && !result->environment_mutations_performed &&
           request->runtime_definition_id == RUNTIME_ID && result->runtime_definition_id == RUNTIME_ID &&
           valid_trace_timestamp(request->observed_at) && valid_trace_timestamp(result->observed_at);
}

}  // namespace

bool settings_lifecycle_trace_on() {
    return env_is("VUZEDUDU_SETTINGS_LIFECYCLE_TRACE", settings_trace::TRACE_MODE_LABEL);
}
bool native_settings_trace_on() { return env_is("VUZEDUDU_NATIVE_SETTINGS_TRACE", NATIVE_TRACE_PROFILE); }

void emit_settings_lifecycle_trace(std::string_view stage, std::string_view detail) {
    settings_trace::trace_settings_lifecycle(stage, detail);
}

// Close and destroy events write a fixed detail and ignore the one passed in; ClosedUnanswered
// writes no line.
void on_settings_window_event(shell::WindowEvent event, std::string_view detail) {
    switch (event) {
        case shell::WindowEvent::Navigation: emit_settings_lifecycle_trace("NAVIGATION", detail); break;
        case shell::WindowEvent::LoadStarted: emit_settings_lifecycle_trace("PAGE_LOAD_STARTED", detail); break;
        case shell::WindowEvent::LoadFinished: emit_settings_lifecycle_trace("PAGE_LOAD_FINISHED", detail); break;
        case shell::WindowEvent::CloseRequested:
            emit_settings_lifecycle_trace("WINDOW_CLOSE_REQUESTED", "default_close_preserved");
            break;
        case shell::WindowEvent::Destroyed: emit_settings_lifecycle_trace("WINDOW_DESTROYED", "settings"); break;
        case shell::WindowEvent::ClosedUnanswered: break;
    }
}

bool valid_trace_timestamp(std::string_view t) {
    // This length check has to come first: back() needs a non-empty text and the fixed positions
    // below reach index 18. 20 characters is the form without a fraction; a dot and nine digits
    // make 30.
    if (t.size() < 20 || t.size() > 30 || t.back() != 'Z') return false;
    if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
    std::string_view year = t.substr(0, 4), month = t.substr(5, 2), day = t.substr(8, 2), hour = t.substr(11, 2),
                     minute = t.substr(14, 2), second = t.substr(17, 2);
    for (std::string_view part : {year, month, day, hour, minute, second})
        if (!digits(part)) return false;
    // For "2024-02-29T08:30:00.5Z", 22 characters long, this takes two characters from index 19,
    // ".5". Without a fraction it is empty.
    std::string_view rest = t.substr(19, t.size() - 20);  // between the seconds and the "Z"
    // A lone "." is refused, since the size must be at least 2; the upper bound of 10 is the dot
    // plus nine digits.
    if (!rest.empty() && (rest.front() != '.' || rest.size() < 2 || rest.size() > 10 || !digits(rest.substr(1))))
        return false;
    const int y = number(year), m = number(month), d = number(day);
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    // Relies on the month check above to keep the index within 0 to 11. February 2024 gives 29,
    // February 2023 gives 28.
    const int last = m == 2 && leap(y) ? 29 : DAYS[m - 1];
    // A seconds value of 60 is refused, so a leap second does not pass.
    return d <= last && number(hour) <= 23 && number(minute) <= 59 && number(second) <= 59;
}

// One set for the whole process, made on the first call and never reset here, so reopening the
// window does not allow a second report.
SettingsTraceFlags& process_settings_trace_flags() {
    static SettingsTraceFlags flags;
    return flags;
}

std::expected<void, std::string> observe_settings_lifecycle(SettingsTraceFlags& flags, const shell::CallingWindow& caller,
                                                            const LifecycleReport& r) {
    // Everything is checked before the flags are touched, so a report refused here does not use up
    // its stage.
    const bool known_stage = r.stage == "DOCUMENT_LOAD" || r.stage == "DOM_CONTENT_LOADED";
    if (!settings_lifecycle_trace_on() || caller.label != SETTINGS_WINDOW_LABEL || !known_stage ||
        (r.ready != "complete" && r.ready != "interactive") || r.pathname != SETTINGS_PATH ||
        r.body_text_len > 65536 || r.body_children > 16384)
        return std::unexpected(std::string("SETTINGS_LIFECYCLE_PROBE_UNAVAILABLE"));
    const std::uint8_t bit = r.stage == "DOM_CONTENT_LOADED" ? 1 : 2;
    // fetch_or sets the bit and returns the old value in one step, so of two simultaneous reports
    // of a stage just one passes. Starting from 0, DOM_CONTENT_LOADED leaves 1, DOCUMENT_LOAD then
    // finds 1 & 2 = 0 and leaves 3, and a repeat of either finds its bit set.
    if (flags.lifecycle_stages.fetch_or(bit) & bit)
        return std::unexpected(std::string("SETTINGS_LIFECYCLE_PROBE_DUPLICATE"));
    emit_settings_lifecycle_trace(r.stage, "ready=" + r.ready + " pathname=" + r.pathname +
                                               " root_present=" + (r.root_present ? "true" : "false") +
                                               " body_children=" + std::to_string(r.body_children) +
                                               " body_text_len=" + std::to_string(r.body_text_len));
    return {};
}

std::expected<void, std::string> observe_settings_portable_trace(SettingsTraceFlags& flags,
                                                                 const shell::CallingWindow& caller,
                                                                 std::string_view trace) {
    if (!native_gate(caller)) return std::unexpected(std::string("SETTINGS_TRACE_OBSERVATION_UNAVAILABLE"));
    // Taken before the content is looked at, so an invalid trace also uses up the single attempt,
    // and a later valid one is a duplicate.
    if (flags.trace_received.exchange(true)) {
        line("VANDR_SETTINGS_PORTABLE_TRACE_REJECTED duplicate");
        return std::unexpected(std::string("SETTINGS_TRACE_DUPLICATE"));
    }
    auto refuse = [](const char* code) -> std::expected<void, std::string> {
        line("VANDR_SETTINGS_PORTABLE_TRACE_REJECTED invalid");
        return std::unexpected(std::string(code));
    };
    if (trace.size() > 8192) return refuse("SETTINGS_TRACE_SIZE_INVALID");
    auto envelope = json::from_text<settings_trace::SettingsTraceEnvelope>(trace);
    if (!envelope) return refuse("SETTINGS_TRACE_ENVELOPE_INVALID");
    if (!valid_pair(*envelope)) return refuse("SETTINGS_TRACE_PAIR_INVALID");
    // The line carries the parsed record written out again, not the text the page sent.
    auto text = json::to_compact(*envelope);
    if (!text) return std::unexpected(std::string("SETTINGS_TRACE_SERIALIZATION_FAILED"));
    line("VANDR_SETTINGS_PORTABLE_TRACE_V1 " + *text);
    // Set only once the line is written. The release pairs with the acquire load in
    // observe_settings_bind_decision; any earlier return leaves it false, and a decision is then
    // refused.
    flags.trace_accepted.store(true, std::memory_order_release);
    return {};
}

std::expected<void, std::string> observe_settings_bind_decision(SettingsTraceFlags& flags,
                                                                const shell::CallingWindow& caller,
                                                                std::string_view decision, shell::Windows& windows) {
    // A caller refused by this gate neither uses up the decision nor has its window closed, unlike
    // the refusals further down.
    if (!native_gate(caller)) return std::unexpected(std::string("SETTINGS_BIND_DECISION_UNAVAILABLE"));
    const bool seen_before = flags.decision_received.exchange(true);
    auto close_caller = [&] { return windows.close_window(caller.label).has_value(); };

    std::optional<settings_trace::SettingsBindDecision> read;
    // A first decision that comes before an accepted trace, or is over 1024 bytes, is not parsed,
    // yet it has already used up the attempt.
    if (!seen_before && decision.size() <= 1024 && flags.trace_accepted.load(std::memory_order_acquire)) {
        if (auto d = json::from_text<settings_trace::SettingsBindDecision>(decision)) read = std::move(*d);
    }
    const bool valid = read && read->authority == OBSERVATION_ONLY && read->event.action == "binding_confirmation" &&
                       read->event.runtime_definition_id == RUNTIME_ID && valid_trace_timestamp(read->event.observed_at);
    std::optional<std::string> text;
    if (valid) {
        if (auto t = json::to_compact(*read)) text = std::move(*t);
    }
    // Each refusal past the gate ends here with no text: duplicate, too early, too long,
    // unreadable, wrong fields or not serializable. The returned code tells whether closing the
    // window worked.
    if (!text) {
        line("VANDR_SETTINGS_BIND_DECISION_REJECTED invalid_or_duplicate");
        return std::unexpected(std::string(close_caller() ? "SETTINGS_BIND_DECISION_INVALID"
                                                          : "SETTINGS_DECLINE_CLOSE_FAILED"));
    }
    line("VANDR_SETTINGS_BIND_DECISION_V1 " + *text);
    // A confirmed decision leaves the window open. A declined one is still a valid record, already
    // written above, and succeeds only if the window closes.
    if (read->event.confirmed) return {};
    if (!close_caller()) return std::unexpected(std::string("SETTINGS_DECLINE_CLOSE_FAILED"));
    return {};
}

}  // namespace desktop::app
