// The real vandr-desktop on a private X server, its Help menu driven from the
// keyboard with xdotool: each entry must hand the right page of the built
// help to the stand-in xdg-open first on the program's PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/browser_help.hpp"
#include "child_process.hpp"
#include "platform/process/runner.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::spawn;
using test_support::stop;

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HelpMenuScene {
public:
    HelpMenuScene() { fs::create_directory(dir_ / "bin"); }
    ~HelpMenuScene() {
        stop(desktop_);
        stop(xserver_);
    }

    void stand_in_opener(const std::string& script) {
        const fs::path p = dir_ / "bin/xdg-open";
        std::ofstream(p) << script;
        ::chmod(p.c_str(), 0755);
    }

    // An X server on a display nobody else uses; false when there is none.
    bool start_display() {
        if (!platform::process::find_program("xdotool")) return false;
        display_ = desktop::testing::start_xvfb(xserver_);
        return !display_.empty();
    }

    // Starts the program and waits for its main window to be mapped.
    bool start_desktop() {
        desktop_ = spawn({VANDR_DESKTOP_BIN_DIR "/vandr-desktop", "--control-plane-socket", (dir_ / "cp.sock").string()},
                         {.environment = {"DISPLAY=" + display_, "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                                          "PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin", "OPENER_LOG=" + log().string(),
                                          "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1"},
                          .stderr_file = dir_ / "desktop.err"});
        return test_support::eventually([&] {
            auto found = xdotool({"search", "--onlyvisible", "--name", "^Vandr$"});
            if (found && found->succeeded()) main_window_ = found->out.substr(0, found->out.find('\n'));
            return !main_window_.empty();
        }, 4min);
    }

    // F10 opens the first menu; Help is the last of three (File, Vandr, Help).
    // Each key waits until the menu it opens shows: a key pressed before the
    // menu has taken the keyboard reaches the window instead.
    void choose_help_item(int downs, const fs::path& shot = {}) {
        ASSERT_TRUE(test_support::eventually([&] { return !menu_shown(); })) << "the last menu stayed open";
        xdotool({"mousemove", "600", "400"});
        xdotool({"key", "F10"});
        std::optional<int> left;
        ASSERT_TRUE(test_support::eventually([&] { return (left = menu_shown()).has_value(); })) << "F10 opened no menu";
        // Right opens the next menu along the bar, to the right of this one.
        for (int i = 0; i < 2; ++i) {
            xdotool({"key", "Right"});
            const int before = *left;
            ASSERT_TRUE(test_support::eventually([&] { return (left = menu_shown()).value_or(before) > before; }))
                << "Right opened no further menu";
        }
        for (int i = 0; i < downs; ++i) xdotool({"key", "Down"});
        if (!shot.empty()) screenshot(shot);
        xdotool({"key", "Return"});
    }
    // The left edge of the program's menu that shows now, if one does: a
    // window of the program's beside its main one.
    std::optional<int> menu_shown() {
        auto found = xdotool({"search", "--onlyvisible", "--class", "vandr-desktop"});
        if (!found || !found->succeeded()) return std::nullopt;
        std::istringstream ids(found->out);
        for (std::string id; std::getline(ids, id);) {
            if (id.empty() || id == main_window_) continue;
            auto box = xdotool({"getwindowgeometry", "--shell", id});
            if (!box || !box->succeeded()) continue;
            const auto at = box->out.find("\nX=");
            if (at != std::string::npos) return std::atoi(box->out.c_str() + at + 3);
        }
        return std::nullopt;
    }

    std::string opened(std::chrono::milliseconds wait = 4min) const {
        return test_support::eventually([&] { return fs::exists(log()); }, wait) ? read_all(log()) : "";
    }
    void forget_opened() const { fs::remove(log()); }
    std::string desktop_stderr() const { return read_all(dir_ / "desktop.err"); }
    bool desktop_said(std::string_view line) const { return test_support::wait_for_output(dir_ / "desktop.err", line); }

private:
    fs::path log() const { return dir_ / "opened.txt"; }

    std::expected<platform::process::RunResult, std::string> xdotool(const std::vector<std::string>& args) {
        platform::process::RunRequest req;
        req.program = *platform::process::find_program("xdotool");
        req.args = args;
        req.environment = {"DISPLAY=" + display_};
        req.timeout = 2min;
        return platform::process::run(req);
    }

    void screenshot(const fs::path& shot) { desktop::testing::screenshot(display_, shot); }

    test_support::TempDir tmp_{"vandr-help-menu"};
    fs::path dir_ = tmp_.path();
    std::string display_, main_window_;
    pid_t xserver_ = -1, desktop_ = -1;
};

const char* RECORDING_OPENER =
    "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$OPENER_LOG.tmp\"\nmv \"$OPENER_LOG.tmp\" \"$OPENER_LOG\"\n";

std::string url_of(const std::string& relative) {
    const fs::path bundle = fs::path(VANDR_DESKTOP_BIN_DIR) / "share/vandr/browser-help";
    return *desktop::app::file_url_for(fs::canonical(bundle) / relative);
}

}  // namespace

TEST(HelpMenuInTheRealProgram, EntriesOpenTheirPagesInTheBrowser) {
    HelpMenuScene s;
    s.stand_in_opener(RECORDING_OPENER);
    if (!s.start_display()) GTEST_SKIP() << "no X server (Xvfb) or xdotool to drive the menu";
    ASSERT_TRUE(s.start_desktop()) << s.desktop_stderr();

    // Open Help, then (past the separator) the overview and Getting Started.
    s.choose_help_item(1);
    EXPECT_EQ(s.opened(), "1\n" + url_of("index.html") + "\n");
    s.forget_opened();
    s.choose_help_item(3, fs::path(VANDR_DESKTOP_BIN_DIR) / "desktop-help-menu.png");
    EXPECT_EQ(s.opened(), "1\n" + url_of("help/getting-started/index.html") + "\n");
    s.forget_opened();
    s.choose_help_item(5);
    EXPECT_EQ(s.opened(), "1\n" + url_of("help/glossary/index.html") + "\n");
    EXPECT_EQ(s.desktop_stderr().find("failed to open"), std::string::npos) << s.desktop_stderr();
}

TEST(HelpMenuInTheRealProgram, AnOpenerThatCannotStartIsReportedOnStderr) {
    HelpMenuScene s;
    s.stand_in_opener("#!/nonexistent/interpreter\n");
    if (!s.start_display()) GTEST_SKIP() << "no X server (Xvfb) or xdotool to drive the menu";
    ASSERT_TRUE(s.start_desktop()) << s.desktop_stderr();
    s.choose_help_item(1);
    s.choose_help_item(4);
    EXPECT_TRUE(s.desktop_said("failed to open Vandr Help from menu: failed to open Vandr Browser Help: "))
        << s.desktop_stderr();
    EXPECT_TRUE(s.desktop_said("failed to open Vandr Help section from menu: failed to open Vandr Browser Help: "))
        << s.desktop_stderr();
}
