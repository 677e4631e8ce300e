// What the shell itself puts into its pages, as text: the guard before the
// page's bridge, the events it dispatches, the notice of a page loaded again
// after its web process ended, and the page shown when that fails. No GTK or
// WebKit here.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "shell/windows.hpp"

namespace desktop::shell {

// Put before every page's own scripts, in each of its frames: a message the
// shell would refuse for its size (MAX_CALL_CHARS) or kind is refused in the
// page itself with the shell's own refusal, so a huge one never crosses over
// to stall the window thread in the engine's copying. The page cannot undo
// it, and the shell still checks every message it gets.
std::string bridge_guard_script();

// The beat of a page whose window asks before it closes: a message on the
// handler "vandrBeat" every BEAT_INTERVAL_MS while the page runs, so the
// shell can tell a page that answers slowly (a person deciding) from one
// that has stopped.
std::string heartbeat_script();

// Dispatches the window event "vandr:event" with detail {event, payload}.
std::string page_event_script(std::string_view event, const json::Value& payload);

// Shown in a page loaded again after its web process ended, with a word on
// the `calls_under_way` that the page sent before it stopped, and on the
// `unanswered` of them that ended without the service's answer. Built through
// the DOM, so the page's policy on inline styles does not apply; the bar has
// the id "vandr-reloaded-notice" and the role "alert".
std::string reloaded_notice_script(std::size_t calls_under_way, std::size_t unanswered = 0,
                                   const ReloadedWords& words = {});

// A bar across the top of the page, with the id `id` and the role "alert",
// saying `text` until dismissed; a bar of that id there already says `text`.
std::string notice_bar_script(std::string_view id, std::string_view text);

// A page loaded again after its web process ended hears, through this event
// (its payload {calls_under_way}), that a call its earlier page had sent has
// ended: its answer went to a page that is gone, and what the service holds
// may have changed since the page read it. Pages that show what they read
// read it again.
inline constexpr std::string_view EARLIER_PAGE_CALL_ENDED_EVENT = "earlier-page-call-ended";

// The event for one ended call, `calls_under_way` of the earlier pages' calls
// still running; the reload notice's word on them follows.
std::string earlier_page_call_ended_script(std::size_t calls_under_way, std::size_t unanswered = 0,
                                           const ReloadedWords& words = {});

// Whether a call's answer is the service's silence past the client's time:
// it took the request, so it may record the step after the answer went.
bool went_unanswered(const std::expected<std::string, std::string>& answer);

// What a window shows when its page stopped again before it had loaded.
extern const std::string_view STOPPED_PAGE_HTML;

// The UTF-16 code units the UTF-8 `text` stands for, as a page counts a
// string's length: one per character, two past U+FFFF.
std::size_t utf16_units(std::string_view text);

}  // namespace desktop::shell
