// What the shell itself puts into its pages, as text: the guard before the
// page's bridge, the notice of a page loaded again after its web process
// ended, and the page shown when that fails. No GTK or WebKit here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace desktop::shell {

// Put before every page's own scripts, in each of its frames: a message the
// shell would refuse for its size (MAX_CALL_CHARS) or kind is refused in the
// page itself with the shell's own refusal, so a huge one never crosses over
// to stall the window thread in the engine's copying. The page cannot undo
// it, and the shell still checks every message it gets.
std::string bridge_guard_script();

// Shown in a page loaded again after its web process ended. Built through
// the DOM, so the page's policy on inline styles does not apply; the bar has
// the id "vandr-reloaded-notice" and the role "alert".
extern const std::string_view RELOADED_NOTICE_SCRIPT;

// What a window shows when its page stopped again before it had loaded.
extern const std::string_view STOPPED_PAGE_HTML;

// The UTF-16 code units the UTF-8 `text` stands for, as a page counts a
// string's length: one per character, two past U+FFFF.
std::size_t utf16_units(std::string_view text);

}  // namespace desktop::shell
