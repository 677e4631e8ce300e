// The remote audit from the real main window: vandr-desktop on a private X
// server against the scripted customer-access service, driven with the mouse
// and keyboard. The window is killed while the service holds the execution;
// a new vandr-desktop finds the pending marker, offers only reconciliation,
// and ends the outcome with the verified receipt. The service's request log
// tells each step has arrived, and the page as a screen reader reads it
// (pack-builder/tests/window_reader.py) that it has taken each answer;
// screenshots stay beside the test binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/startup.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "control_plane_program.hpp"
#include "remote_audit_fixture.hpp"
#include "x_display.hpp"
#include "waiting.hpp"

namespace desktop::app {
namespace {

using namespace remote_audit_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Where the Business navigation's Home and the panel's two fields sit in the
// 1400x900 display (the window opens at its origin, below the menu bar). The
// panel's buttons lie below the fold: they are reached from the request field
// with Tab, disabled buttons being skipped.
constexpr int HOME_X = 300, HOME_Y = 48;
constexpr int PROFILE_X = 653, PROFILE_Y = 703;
constexpr int INTENT_X = 653, INTENT_Y = 770;
// The filled "New Work" button: Business Home is showing.
constexpr std::string_view HOME_COLOUR = "#2F6FE0";
constexpr const char* PYTHON = "/usr/bin/python3";

std::vector<std::string> click(int x, int y) { return {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}; }

class RemoteAuditWindow : public RemoteAudit {
protected:
    void TearDown() override {
        test_support::stop(desktop_);
        test_support::stop(bus_);
        test_support::stop(xserver_);
        service_.reset();
        RemoteAudit::TearDown();
    }
    // The display, and a session bus the window publishes what it shows on.
    bool start_display() {
        for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "dbus-daemon"})
            if (!platform::process::find_program(tool)) return false;
        // The screen reader is the system's Python, which has the accessibility bindings.
        if (!fs::exists(PYTHON)) return false;
        display_ = desktop::testing::start_xvfb(xserver_);
        bus_address_ = test_support::spawn_reporting_line(
            {platform::process::find_program("dbus-daemon")->string(), "--session", "--nofork", "--print-address=@"},
            {.environment = {"HOME=" + dir_.string()}, .stdout_file = dir_ / "bus.log", .stderr_file = dir_ / "bus.log"},
            bus_);
        return !display_.empty() && !bus_address_.empty();
    }
    // The window beside a local service holding no work, so Business Home
    // lays out as for a new person (without one, the window says under its
    // header that Vandr Engine is not answering, and the fields sit lower).
    void start_desktop() {
        if (!service_) {
            service_.emplace(test_support::ControlPlaneProgram::Options{
                .state_root = dir_ / "control-plane", .socket = dir_ / "cp.sock", .inherit_environment = true,
                .log = dir_ / "control-plane.log"});
            ASSERT_TRUE(service_->start()) << "the local service did not start";
        }
        desktop_ = test_support::spawn(
            {VANDR_DESKTOP_BIN_DIR "/vandr-desktop", "--control-plane-socket", (dir_ / "cp.sock").string()},
            {.environment = {"DISPLAY=" + display_, "HOME=" + dir_.string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
                             "XDG_RUNTIME_DIR=" + dir_.string(), "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
                             "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1"},
             .stderr_file = dir_ / "desktop.err"});
    }
    // Killed outright, with the rest of its group.
    void kill_desktop() { test_support::stop(desktop_, SIGKILL); }
    bool xdotool(std::vector<std::string> args) { return desktop::testing::xdotool(display_, std::move(args)); }
    // `text` entered whole into the field at (x, y), replacing what it held,
    // and read back.
    bool type(int x, int y, const std::string& text) {
        return desktop::testing::enter_text(display_, x, y, text, dir_);
    }
    // From Business Home, both fields hold their text: each entered, then the
    // first read again (a click that missed the second field, the surface
    // having switched, would have replaced the first's).
    bool fill(const std::string& shot_name, const std::string& profile, const std::string& intent) {
        return test_support::eventually([&] {
            return open_business_home(shot_name) && type(PROFILE_X, PROFILE_Y, profile) &&
                   type(INTENT_X, INTENT_Y, intent) &&
                   desktop::testing::field_text(display_, PROFILE_X, PROFILE_Y, dir_) == profile;
        }, 4min, 0ms);
    }
    // One screenshot; true when it holds a pixel of `colour`.
    bool shot(const std::string& name, std::string_view colour = {}) {
        const fs::path file = fs::path(VANDR_DESKTOP_BIN_DIR) / name;
        return desktop::testing::screenshot(display_, file) && !colour.empty() &&
               desktop::testing::shows_colour(file, colour);
    }
    // Clicks Home until Business Home shows (the page may still be loading),
    // up to a generous deadline.
    bool open_business_home(const std::string& name) {
        return test_support::eventually([&] {
            xdotool(click(HOME_X, HOME_Y));
            return test_support::eventually([&] { return shot(name, HOME_COLOUR); }, 5s, 250ms);
        }, 4min, 0ms);
    }
    // Waits until the service has logged `count` requests of `type`.
    bool logged(std::string_view type, std::size_t count = 1, std::chrono::seconds wait = 4min) {
        for (auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until;) {
            std::size_t n = 0;
            for (const auto& line : log()) n += line.starts_with(type) ? 1 : 0;
            if (n >= count) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Whether a screen reader finds the element (by its role and spoken
    // name) as `holds` wants it, within `wait`.
    bool page_shows(std::vector<std::string> which, const std::function<bool(const json::Value&)>& holds,
                    std::chrono::milliseconds wait = 4min) {
        which.insert(which.begin(), {VANDR_SOURCE_DIR "/pack-builder/tests/window_reader.py", "vandr-desktop", "find"});
        return test_support::eventually([&] {
            platform::process::RunRequest r;
            r.program = PYTHON;
            r.args = which;
            r.environment = {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "HOME=" + dir_.string()};
            r.timeout = 2min;
            auto ran = platform::process::run(r);
            if (!ran || !ran->succeeded()) return false;
            auto seen = json::parse(ran->out);
            return seen && seen->is_object() && holds(*seen);
        }, wait, 250ms);
    }
    static bool flag(const json::Value& v, const char* key) {
        const json::Value* m = v.get(key);
        return m && m->is_bool() && m->as_bool();
    }
    // The page has started: it opens on Request (its Home shows before then,
    // and a click on Home does nothing yet), and the header says it has read
    // the local service.
    bool started() {
        return page_shows({"--role", "push button", "--name", "Open Request"}, [](const auto& v) { return flag(v, "current"); }) &&
               page_shows({"--role", "push button", "--name", "Vandr Engine: Available"}, [](const auto& v) { return flag(v, "showing"); });
    }
    // The button is on the page (not hidden) and may be pressed, scrolled
    // into view or not.
    bool enabled(const std::string& name) {
        return page_shows({"--role", "push button", "--name", name}, [](const auto& v) { return flag(v, "enabled"); });
    }

    fs::path app_marker() const {
        return dir_ / "data" / std::string(DESKTOP_APPLICATION_ID) / rt::PRIVATE_DIRECTORY / rt::MARKER_FILE;
    }

    std::string display_, bus_address_;
    pid_t xserver_ = -1, bus_ = -1, desktop_ = -1;
    std::optional<test_support::ControlPlaneProgram> service_;
};

TEST_F(RemoteAuditWindow, KilledDuringExecuteThenReconciledInANewWindow) {
    if (!start_display()) GTEST_SKIP() << "no X server (Xvfb), xdotool, ImageMagick, session bus or python3 to drive the window";
    // A short profile path to type: a private copy of the configuration.
    const fs::path profile = fs::temp_directory_path() / ("ra" + std::to_string(::getpid()) + ".json");
    spit(profile, slurp(config_));
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove(p); }
    } remove{profile};
    const std::string intent = "Audit the runtime";
    script(R"({"execute":"hold","resolve":"completed"})");
    start_desktop();
    ASSERT_TRUE(started()) << "the window's page never started";
    ASSERT_TRUE(fill("remote-audit-window-start.png", profile.string(), intent));
    // Tab: Connect.
    ASSERT_TRUE(xdotool(click(INTENT_X, INTENT_Y)) && xdotool({"key", "Tab", "Return"}));
    const bool connected = logged("OPEN_GENERAL_USER_SESSION");
    shot("remote-audit-window-connected.png");
    ASSERT_TRUE(connected) << "see remote-audit-window-connected.png";
    // The focus stays on Connect: Tab reaches Prepare, once the session's answer has enabled it.
    ASSERT_TRUE(enabled("Prepare")) << "Prepare stayed disabled";
    ASSERT_TRUE(xdotool({"key", "Tab", "Return"}));
    ASSERT_TRUE(logged("GENERAL_USER_PREPARE_AUDIT")) << "the window never prepared";
    // A prepared plan takes the focus to its review box; Execute follows it.
    ASSERT_TRUE(page_shows({"--role", "check box", "--name", "I have reviewed this plan and want to submit this audit Work request."},
                           [](const auto& v) { return flag(v, "focused"); }))
        << "the plan's review box never took the focus";
    ASSERT_TRUE(xdotool({"key", "space", "Tab", "Return"}));
    ASSERT_TRUE(logged("GENERAL_USER_EXECUTE_AUDIT"));
    shot("remote-audit-window-executing.png");
    ASSERT_TRUE(fs::exists(app_marker()));
    kill_desktop();

    start_desktop();
    ASSERT_TRUE(started()) << "the new window's page never started";
    ASSERT_TRUE(open_business_home("remote-audit-window-restarted.png")) << "see remote-audit-window-restarted.png";
    // With Work pending, Connect and Prepare are disabled: Tab reaches
    // Reconcile once the panel has read its pending marker.
    ASSERT_TRUE(enabled("Reconcile pending Work")) << "the new window offers no reconciliation";
    // A click that misses the field is retried from Business Home. Connect
    // stays disabled throughout, so no retry can start new Work.
    bool reconciled = false;
    for (int attempt = 0; attempt < 3 && !reconciled; ++attempt) {
        ASSERT_TRUE(open_business_home("remote-audit-window-restarted.png"));
        ASSERT_TRUE(type(PROFILE_X, PROFILE_Y, profile.string()));
        ASSERT_TRUE(xdotool(click(INTENT_X, INTENT_Y)) && xdotool({"key", "Tab", "Return"}));
        reconciled = logged("GENERAL_USER_RESOLVE_AUDIT", 1, 60s);
    }
    shot("remote-audit-window-reconciling.png");
    ASSERT_TRUE(reconciled) << "see remote-audit-window-reconciling.png";
    EXPECT_TRUE(test_support::eventually([&] { return !fs::exists(app_marker()); }));
    // The outcome shows with its receipt.
    EXPECT_TRUE(enabled("Copy receipt JSON")) << "see remote-audit-window-reconciled.png";
    shot("remote-audit-window-reconciled.png");
    // One execution request ever reached the service.
    std::size_t executions = 0;
    for (const auto& line : log()) executions += line.starts_with("GENERAL_USER_EXECUTE_AUDIT") ? 1 : 0;
    EXPECT_EQ(executions, 1u);
}

}  // namespace
}  // namespace desktop::app
