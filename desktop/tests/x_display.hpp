// The window tests' display: a private X server on a display nobody else
// uses, and the xdotool and ImageMagick hands and eyes on it. Programs start
// through test_support::spawn, in process groups of their own, so that a test
// can always stop everything it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "platform/process/runner.hpp"

namespace desktop::testing {

// Starts Xvfb on the first free display; the display (":N") and the server's
// pid, or an empty display when there is no server to start.
inline std::string start_xvfb(pid_t& server) {
    auto xvfb = platform::process::find_program("Xvfb");
    if (!xvfb) return "";
    const std::string number = test_support::spawn_reporting_line(
        {xvfb->string(), "-displayfd", "@", "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, {}, server);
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
    r.timeout = 20s;
    auto done = platform::process::run(r);
    return done && done->succeeded();
}

inline bool xdotool(const std::string& display, std::vector<std::string> args) {
    return run_on_display("xdotool", display, std::move(args));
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
    auto counted = platform::process::run(count);
    return counted && counted->succeeded() && counted->out.find(colour) != std::string::npos;
}

// Screenshots the display half a second apart until a pixel of `colour`
// shows or the tries end; the last shot stays at `shot`.
inline bool wait_for_colour(const std::string& display, std::string_view colour, const std::filesystem::path& shot,
                            int tries = 120) {
    using namespace std::chrono_literals;
    for (int i = 0; i < tries; ++i) {
        if (screenshot(display, shot) && shows_colour(shot, colour)) return true;
        std::this_thread::sleep_for(500ms);
    }
    return false;
}

}  // namespace desktop::testing
