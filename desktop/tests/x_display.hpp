// The window tests' display: a private X server on a display nobody else
// uses, and the xdotool and ImageMagick hands and eyes on it. Programs start
// through test_support::spawn, in process groups of their own, so that a test
// can always stop everything it started.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "platform/process/runner.hpp"

namespace desktop::testing {

// Starts Xvfb on the first free display; the display (":N") and the server's
// pid, or an empty display when there is no server to start. -noreset: by
// default the server resets when its last client leaves and refuses
// connections meanwhile, so a screenshot taken before the window connects
// could leave the window without a display.
inline std::string start_xvfb(pid_t& server) {
    auto xvfb = platform::process::find_program("Xvfb");
    if (!xvfb) return "";
    const std::string number = test_support::spawn_reporting_line(
        {xvfb->string(), "-displayfd", "@", "-noreset", "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, {}, server);
    return number.empty() ? "" : ":" + number;
}

// One run of `program` (found on PATH) against the display; true when it
// succeeded.
inline bool run_on_display(const char* program, const std::string& display, std::vector<std::string> args) {
    using namespace std::chrono_literals;
    auto found = platform::process::find_program(program);
    if (!found) return false;
    platform::process::RunRequest r;
    r.program = *found;
    r.args = std::move(args);
    r.environment = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    // Only a bound on a hang: a screenshot can take seconds on a loaded machine.
    r.timeout = 2min;
    auto done = platform::process::run(r);
    return done && done->succeeded();
}

inline bool xdotool(const std::string& display, std::vector<std::string> args) {
    return run_on_display("xdotool", display, std::move(args));
}

// Entering text into a page's field in one paste, read back. A run of
// synthetic keys reaches a page on a queue of its own: on a loaded machine a
// later click can overtake it and leave the text split across two fields.
//
// The clipboard is held by a child of the test (xclip, which exits once
// another program takes the clipboard). The field is clicked, its text
// selected and replaced by the paste, then selected and copied: that copy
// takes the clipboard from the child, so once the child has exited the
// clipboard holds what the field holds, read after the paste.
namespace detail {

inline std::optional<std::string> read_clipboard(const std::string& display) {
    auto xclip = platform::process::find_program("xclip");
    if (!xclip) return std::nullopt;
    platform::process::RunRequest read;
    read.program = *xclip;
    read.args = {"-o", "-selection", "clipboard"};
    read.environment = {"DISPLAY=" + display};
    read.timeout = std::chrono::minutes(2);
    auto r = platform::process::run(read);
    if (r && r->succeeded()) return r->out;
    return std::nullopt;
}

// `held` on the clipboard, (x, y) clicked, `keys` pressed (the last a copy);
// what the clipboard holds once the copy took it, nullopt when a step failed
// or did not happen within `wait`.
inline std::optional<std::string> keys_then_copy(const std::string& display, int x, int y, const std::string& held,
                                                 const std::vector<std::string>& keys,
                                                 const std::filesystem::path& scratch,
                                                 std::chrono::milliseconds wait) {
    auto xclip = platform::process::find_program("xclip");
    if (!xclip) return std::nullopt;
    const std::filesystem::path file = scratch / "clipboard.txt";
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) return std::nullopt;
    std::fputs(held.c_str(), f);
    std::fclose(f);
    pid_t owner = test_support::spawn({xclip->string(), "-selection", "clipboard", "-quiet", "-i", file.string()},
                                      {.environment = {"DISPLAY=" + display},
                                       .stdout_file = scratch / "xclip.log",
                                       .stderr_file = scratch / "xclip.log",
                                       .append = true});
    if (owner <= 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + wait;
    bool serving = false;
    while (!serving && std::chrono::steady_clock::now() < until) {
        serving = read_clipboard(display) == held;
        if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> press{"key"};
    press.insert(press.end(), keys.begin(), keys.end());
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    };
    if (!serving ||
        !run_on_display("xdotool", display, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}) ||
        !run_on_display("xdotool", display, std::move(press)) || !test_support::wait_exit(owner, left())) {
        test_support::stop(owner);
        return std::nullopt;
    }
    return read_clipboard(display);
}

}  // namespace detail

// What the field at (x, y) holds (it is clicked, its text selected and
// copied); nullopt when it could not be read (an empty field copies nothing).
inline std::optional<std::string> field_text(const std::string& display, int x, int y,
                                             const std::filesystem::path& scratch,
                                             std::chrono::milliseconds wait = std::chrono::minutes(1)) {
    return detail::keys_then_copy(display, x, y, "\x01not the field's text", {"ctrl+a", "ctrl+c"}, scratch, wait);
}

// Enters `text` into the field at (x, y), replacing what it held, and reads it
// back; tried again until the field holds exactly `text` or the deadline.
inline bool enter_text(const std::string& display, int x, int y, const std::string& text,
                       const std::filesystem::path& scratch,
                       std::chrono::milliseconds deadline = std::chrono::minutes(4)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    do {
        if (detail::keys_then_copy(display, x, y, text, {"ctrl+a", "ctrl+v", "ctrl+a", "ctrl+c"}, scratch,
                                   std::chrono::minutes(1)) == text)
            return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// One screenshot of the whole display, written to `shot`.
inline bool screenshot(const std::string& display, const std::filesystem::path& shot) {
    return run_on_display("import", display, {"-display", display, "-window", "root", shot.string()});
}

// Whether the picture at `shot` holds a pixel of `colour` ("#RRGGBB").
inline bool shows_colour(const std::filesystem::path& shot, std::string_view colour) {
    auto convert = platform::process::find_program("convert");
    if (!convert) return false;
    platform::process::RunRequest count;
    count.program = *convert;
    count.args = {shot.string(), "-format", "%c", "histogram:info:-"};
    count.environment = {"PATH=/usr/bin:/bin"};
    count.timeout = std::chrono::minutes(2);
    auto counted = platform::process::run(count);
    return counted && counted->succeeded() && counted->out.find(colour) != std::string::npos;
}

// The colour ("#RRGGBB") of the pixel at (x, y) in the picture at `shot`;
// empty when it cannot be read.
inline std::string colour_at(const std::filesystem::path& shot, int x, int y) {
    auto convert = platform::process::find_program("convert");
    if (!convert) return "";
    platform::process::RunRequest read;
    read.program = *convert;
    read.args = {shot.string(), "-alpha", "off", "-format",
                 "#%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:-"};
    read.environment = {"PATH=/usr/bin:/bin"};
    read.timeout = std::chrono::minutes(2);
    auto r = platform::process::run(read);
    return r && r->succeeded() ? r->out.substr(0, 7) : "";
}

// Screenshots the display until the pixel at (x, y) is `colour` (with `is`
// false: until it no longer is) or the deadline passes: the sign that a
// control appeared, was enabled or went. The last shot stays at `shot`.
inline bool wait_for_pixel(const std::string& display, int x, int y, std::string_view colour, bool is,
                           const std::filesystem::path& shot,
                           std::chrono::milliseconds deadline = std::chrono::minutes(4)) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (screenshot(display, shot)) {
            const std::string seen = colour_at(shot, x, y);
            if (!seen.empty() && (seen == colour) == is) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(250ms);
    }
}

// Screenshots the display until a pixel of `colour` shows or the deadline
// passes (generous: a loaded machine renders many times slower); the last
// shot stays at `shot`.
inline bool wait_for_colour(const std::string& display, std::string_view colour, const std::filesystem::path& shot,
                            std::chrono::milliseconds deadline = std::chrono::minutes(4)) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (screenshot(display, shot) && shows_colour(shot, colour)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(250ms);
    }
}

}  // namespace desktop::testing
