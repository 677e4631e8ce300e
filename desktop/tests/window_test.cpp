// The real vandr-desktop on a private X server, talking to a real control
// plane: the main window must show what the service answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process/runner.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using desktop::testing::spawn;
using desktop::testing::stop;

struct Scene {
    Scene() {
        std::string tmpl = (fs::temp_directory_path() / "vandr-desktop-window-XXXXXX").string();
        dir = fs::canonical(::mkdtemp(tmpl.data()));
    }
    ~Scene() {
        stop(desktop);
        stop(service);
        stop(xserver);
        fs::remove_all(dir);
    }

    // Starts an X server on a free display; false when there is none to start.
    bool start_display() {
        display = desktop::testing::start_xvfb(xserver);
        return !display.empty();
    }

    void start_service() {
        service = spawn({VANDR_BIN_DIR "/vandr-control-plane", "--state-root", (dir / "state").string(), "--socket",
                         socket().string()},
                        {"HOME=" + dir.string()});
        for (int i = 0; i < 500 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(10ms);
    }

    void start_desktop() {
        desktop = spawn({VANDR_DESKTOP_BIN_DIR "/vandr-desktop", "--control-plane-socket", socket().string()},
                        {"DISPLAY=" + display, "HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
                         "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1"});
    }

    // Screenshots the whole display until a pixel of `colour` shows (the
    // status line's colour) or the wait ends; the last shot stays at `shot`.
    bool wait_for_colour(std::string_view colour, const fs::path& shot) {
        return desktop::testing::wait_for_colour(display, colour, shot);
    }

    fs::path socket() const { return dir / "cp.sock"; }
    fs::path dir;
    std::string display;
    pid_t xserver = -1, service = -1, desktop = -1;
};

constexpr std::string_view OK_COLOUR = "#116329";
constexpr std::string_view ERROR_COLOUR = "#A40E26";

}  // namespace

TEST(DesktopWindow, MainWindowShowsTheRunningControlPlane) {
    Scene s;
    if (!s.start_display()) GTEST_SKIP() << "no X server (Xvfb) to run the window on";
    s.start_service();
    ASSERT_TRUE(fs::exists(s.socket()));
    s.start_desktop();
    const fs::path shot = fs::path(VANDR_DESKTOP_BIN_DIR) / "desktop-main-window.png";
    EXPECT_TRUE(s.wait_for_colour(OK_COLOUR, shot)) << "see " << shot;
}

TEST(DesktopWindow, MainWindowReportsAnAbsentControlPlane) {
    Scene s;
    if (!s.start_display()) GTEST_SKIP() << "no X server (Xvfb) to run the window on";
    s.start_desktop();
    const fs::path shot = fs::path(VANDR_DESKTOP_BIN_DIR) / "desktop-main-window-unavailable.png";
    EXPECT_TRUE(s.wait_for_colour(ERROR_COLOUR, shot)) << "see " << shot;
}

TEST(DesktopProgram, StartupRefusalsPrintOneLineAndExitTwo) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string line;
    };
    const Case cases[] = {
        {{"--control-plane-socket", "relative.sock"}, {"HOME=/tmp"},
         "Vandr local endpoint: CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE\n"},
        {{"--control-plane-socket"}, {"HOME=/tmp"}, "Vandr local endpoint: CONTROL_PLANE_ENDPOINT_VALUE_REQUIRED\n"},
        {{}, {}, "Vandr local endpoint: invalid request: HOME is unavailable\n"},
        {{}, {"HOME=/tmp", "VUZEDUDU_LOCAL_RC_TASK_APP_DATA_MODE="},
         "Vandr task app data: TASK_APP_DATA_ARGUMENT_PAIR_INVALID\n"},
    };
    for (const Case& c : cases) {
        platform::process::RunRequest req;
        req.program = VANDR_DESKTOP_BIN_DIR "/vandr-desktop";
        req.args = c.args;
        req.environment = c.env;
        auto r = platform::process::run(req);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exit_code, 2) << c.line;
        EXPECT_EQ(r->err, c.line);
        EXPECT_EQ(r->out, "");
    }
}
