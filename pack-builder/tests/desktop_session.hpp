// A private desktop for the builder's window tests: an X server, a session
// bus, and the xdotool/ImageMagick hands and eyes that drive and photograph
// the real window. Coordinates are those of the builder's window made tall
// enough (1180 x 2250) that no card needs scrolling.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support.hpp"

namespace builder_test {

class DesktopSession {
public:
    explicit DesktopSession(const fs::path& dir) : dir_(dir) {}
    ~DesktopSession() {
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
    platform::process::RunResult run(const std::string& program, std::vector<std::string> args, int seconds = 30) {
        platform::process::RunRequest r;
        auto found = program.front() == '/' ? std::optional<fs::path>(program) : platform::process::find_program(program);
        r.program = found.value_or(fs::path("/nonexistent"));
        r.args = std::move(args);
        r.environment = environment();
        r.timeout = std::chrono::seconds(seconds);
        auto out = platform::process::run(r);
        return out ? *out : platform::process::RunResult{};
    }

    // The id of the first window with exactly this title; empty when none shows in time.
    std::string wait_window(const std::string& title, int tenths = 150) {
        for (int i = 0; i < tenths; ++i) {
            auto r = run("xdotool", {"search", "--name", "^" + title + "$"});
            if (r.exit_code == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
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
    // caught up is lost, and the page ignores a repeated one.
    bool click_until(int x, int y, const std::function<bool()>& done, int seconds = 30, int tries = 3) {
        for (int t = 0; t < tries; ++t) {
            click(x, y, 300);
            for (int i = 0; i < seconds * 4; ++i) {
                if (done()) return true;
                pause(250);
            }
        }
        return false;
    }
    void key(const std::string& name) {
        run("xdotool", {"key", name});
        pause(250);
    }
    // Puts the text on the clipboard and pastes it with one keystroke: long
    // runs of synthetic keys lose some on a busy machine, a paste does not.
    bool paste(const std::string& text) {
        auto xclip = platform::process::find_program("xclip");
        if (!xclip) return false;
        const fs::path file = dir_ / "clipboard.txt";
        customer_access::testing::spit(file, text);
        pid_t owner = spawn({xclip->string(), "-selection", "clipboard", "-quiet", "-i", file.string()},
                            {.environment = environment(), .stdout_file = dir_ / "xclip.log", .stderr_file = dir_ / "xclip.log"});
        pause(500);
        key("ctrl+v");
        pause(800);
        stop(owner);
        return true;
    }
    // Picks a file in the toolkit's file chooser by typing its path.
    bool choose_file(const fs::path& file) {
        std::string chooser = wait_window("Select Files", 50);
        if (chooser.empty()) return false;
        run("xdotool", {"windowfocus", chooser});
        pause(300);
        key("ctrl+l");
        if (!paste(file.string())) return false;
        key("Return");
        pause(1500);
        return true;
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
};

}  // namespace builder_test
