// Hands a document or a URL to the person's desktop through their `xdg-open`,
// for both desktop programs: the opener is found on the person's PATH, gets
// only what it needs of their session, runs in a session of its own and is
// waited for alone, so the viewer or browser it starts is never ended with it.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/process/runner.hpp"

namespace desktop_native {

// Why the opener never ran.
struct OpenerNotRun {
    bool not_found = false;  // no xdg-open on the person's PATH or in the system's folders
    std::string text;        // otherwise why it could not be started
};

// Runs "xdg-open TARGET" and waits up to `timeout` for the opener to exit.
// An opener still running then is ended (never what it started) and the
// result says `timed_out`: without a desktop environment xdg-open keeps the
// viewer in the foreground, so such an opener has usually done its work.
std::expected<platform::process::RunResult, OpenerNotRun> hand_to_desktop(std::string_view target,
                                                                          std::chrono::milliseconds timeout);

}  // namespace desktop_native
