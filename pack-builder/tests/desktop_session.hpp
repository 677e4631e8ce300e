// A private desktop for the builder's window tests: an X server, a session
// bus, and the xdotool/ImageMagick hands and eyes that drive and photograph
// the real window. Coordinates are those of the builder's window made tall
// enough (1180 x 2250) that no card needs scrolling.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support.hpp"
#include "waiting.hpp"

namespace builder_test {

class DesktopSession {
public:
    explicit DesktopSession(const fs::path& dir) : dir_(dir) {}
    ~DesktopSession() {
        stop(clipboard_owner_);
        for (auto it = apps_.rbegin(); it != apps_.rend(); ++it) stop(*it);
        stop(bus_);
        stop(xserver_);
    }

    // False when no X server, session bus, xdotool or xclip is installed.
    bool start() {
        auto xvfb = platform::process::find_program("Xvfb");
        auto dbus = platform::process::find_program("dbus-daemon");
        if (!xvfb || !dbus || !platform::process::find_program("xdotool") || !platform::process::find_program("import") ||
            !platform::process::find_program("xclip"))
            return false;
        display_ = ":" + read_fd_line({xvfb->string(), "-displayfd", "@", "-screen", "0", "1400x2300x24", "-r", "-nolisten", "tcp"},
                                      xserver_);
        bus_address_ = read_fd_line({dbus->string(), "--session", "--nofork", "--print-address=@"}, bus_);
        return display_.size() > 1 && !bus_address_.empty();
    }

    std::vector<std::string> environment() const {
        const char* path = std::getenv("PATH");
        return {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "HOME=" + dir_.string(),
                "XDG_RUNTIME_DIR=" + dir_.string(), "PATH=" + extra_path_ + (path ? path : "/usr/bin:/bin"),
                "NO_AT_BRIDGE=1", "GTK_IM_MODULE=gtk-im-context-simple", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1"};
    }
    // A folder put first on the applications' PATH (stand-in programs).
    void prepend_path(const fs::path& dir) { extra_path_ = dir.string() + ":"; }

    pid_t launch(std::vector<std::string> argv, const fs::path& log) {
        pid_t pid = spawn(argv, {.environment = environment(), .stdout_file = log, .stderr_file = log});
        apps_.push_back(pid);
        return pid;
    }
    // Runs a program on this desktop to its end.
    platform::process::RunResult run(const std::string& program, std::vector<std::string> args, int seconds = 120) {
        platform::process::RunRequest r;
        auto found = program.front() == '/' ? std::optional<fs::path>(program) : platform::process::find_program(program);
        r.program = found.value_or(fs::path("/nonexistent"));
        r.args = std::move(args);
        r.environment = environment();
        r.timeout = std::chrono::seconds(seconds);
        auto out = platform::process::run(r);
        return out ? *out : platform::process::RunResult{};
    }

    // The id of the first window with exactly this title; empty when none
    // shows in time (generous: a loaded machine starts a window slowly).
    std::string wait_window(const std::string& title, std::chrono::milliseconds wait = std::chrono::minutes(4)) {
        std::string id;
        test_support::eventually([&] {
            auto r = run("xdotool", {"search", "--name", "^" + title + "$"});
            if (r.exit_code == 0 && !r.out.empty()) id = r.out.substr(0, r.out.find('\n'));
            return !id.empty();
        }, wait, std::chrono::milliseconds(100));
        return id;
    }
    int count_windows(const std::string& title) {
        auto r = run("xdotool", {"search", "--name", "^" + title + "$"});
        int n = 0;
        for (char c : r.out) n += c == '\n';
        return n;
    }
    void click(int x, int y, int settle_ms = 800) {
        run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "mousedown", "1", "sleep",
                        "0.1", "mouseup", "1"});
        pause(settle_ms);
    }
    // Clicks until `done` holds: a click that lands before the page has
    // caught up is lost, and the page ignores a repeated one. Clicked again
    // every `seconds`, up to a generous deadline.
    bool click_until(int x, int y, const std::function<bool()>& done, int seconds = 30,
                     std::chrono::milliseconds deadline = std::chrono::minutes(4)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            click(x, y, 300);
            if (test_support::eventually(done, std::chrono::seconds(seconds), std::chrono::milliseconds(250)))
                return true;
        }
        return false;
    }
    void key(const std::string& name) {
        run("xdotool", {"key", name});
        pause(250);
    }
    // Puts the text on the clipboard and pastes it with one keystroke: long
    // runs of synthetic keys lose some on a busy machine, a paste does not.
    // The clipboard's owner stays until the next paste (or the session's
    // end): the application may ask for the text well after the keystroke.
    bool paste(const std::string& text) {
        auto xclip = platform::process::find_program("xclip");
        if (!xclip) return false;
        stop(clipboard_owner_);
        const fs::path file = dir_ / "clipboard.txt";
        customer_access::testing::spit(file, text);
        clipboard_owner_ = spawn({xclip->string(), "-selection", "clipboard", "-quiet", "-i", file.string()},
                                 {.environment = environment(), .stdout_file = dir_ / "xclip.log",
                                  .stderr_file = dir_ / "xclip.log"});
        // Pasted once the clipboard answers with the text.
        if (!test_support::eventually([&] { return run("xclip", {"-o", "-selection", "clipboard"}).out == text; }))
            return false;
        key("ctrl+v");
        return true;
    }
    // Picks a file in the toolkit's file chooser by typing its path.
    bool choose_file(const fs::path& file) {
        std::string chooser = wait_window("Select Files");
        if (chooser.empty()) return false;
        run("xdotool", {"windowfocus", chooser});
        pause(300);
        key("ctrl+l");
        if (!paste(file.string())) return false;
        key("Return");
        // Chosen once the chooser has closed.
        return test_support::eventually([&] { return count_windows("Select Files") == 0; });
    }
    // The window's top-left part as a PNG (the page repaints lazily: wait first).
    void shot(const fs::path& png, int height = 1700, int settle_ms = 1500) {
        pause(settle_ms);
        run("import", {"-window", "root", "-crop", "1180x" + std::to_string(height) + "+0+0", png.string()});
    }
    // True when a pixel of `colour` ("#RRGGBB") shows in the window now.
    bool shows_colour(std::string_view colour) {
        const fs::path png = dir_ / "probe.png";
        run("import", {"-window", "root", "-crop", "1180x300+0+0", png.string()});
        auto counted = run("convert", {png.string(), "-format", "%c", "histogram:info:-"});
        return counted.out.find(colour) != std::string::npos;
    }
    static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    // Starts a program that writes one line to the descriptor given in place of "@".
    std::string read_fd_line(std::vector<std::string> argv, pid_t& pid) {
        const fs::path log = dir_ / ("session-" + fs::path(argv.front()).filename().string() + ".log");
        return test_support::spawn_reporting_line(
            std::move(argv), {.environment = {"HOME=" + dir_.string()}, .stdout_file = log, .stderr_file = log}, pid);
    }

    fs::path dir_;
    std::string display_, bus_address_, extra_path_;
    pid_t xserver_ = -1, bus_ = -1;
    std::vector<pid_t> apps_;
    pid_t clipboard_owner_ = -1;
};

}  // namespace builder_test
