// Hands a document or a URL to the person's desktop through their `xdg-open`,
// for both desktop programs and everything they open there (help, reports,
// passkey pages): the opener is found on the person's PATH, gets only what
// it needs of their session, runs in a session of its own and is waited for
// alone, so the viewer or browser it starts is never ended with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace desktop_native {

// Why the desktop did not take the target.
struct OpenerRefusal {
    enum class Kind : std::uint8_t {
        NotFound,    // no xdg-open on the person's PATH or in the system's folders
        NotStarted,  // it could not be started: `reason`
        Failed,      // it ended unsuccessfully (a browser refusing to run as root: status 4)
    };
    Kind kind;
    std::string reason;  // NotStarted: the system's reason
    int exit_code = -1;  // Failed: the status, or -1 when a signal ended it
    int signal = 0;      // Failed: the signal
    // "xdg-open could not be found", "xdg-open could not be started: REASON",
    // "xdg-open failed with exit status N" or "xdg-open failed with signal N".
    std::string text() const;
};

// Runs "xdg-open TARGET" and waits up to `wait` for the opener to exit. An
// opener still running then is ended (never what it started) and counts as
// having opened the target: without a desktop environment xdg-open keeps
// the viewer or browser in the foreground.
std::expected<void, OpenerRefusal> open_on_desktop(std::string_view target, std::chrono::milliseconds wait);

}  // namespace desktop_native
