// The Engineering IDE in the real vandr-desktop on a private X server: the
// page asks the code assistant's rows through the real bridge for the
// repository of a git workspace made here, and shows its changed file read
// only. The last screenshot stays beside the test binary.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "control_plane_program.hpp"
#include "../../core/tests/code_assistant/fixture.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;

namespace {

// The pill of a loaded read-only inspection, the green of the service
// available that says the page is up, and the lit first module of the IDE's
// rail that says the IDE shows.
constexpr std::string_view READ_ONLY_PILL = "#0F3D2E";
constexpr std::string_view PAGE_UP = "#116329";
constexpr std::string_view IDE_UP = "#1F3458";
// The window opens at the display's origin; its page starts below the menu bar.
constexpr int MENU_BAR = 25;
constexpr int IDE_X = 867, IDE_Y = MENU_BAR + 23;
constexpr int CHANGE_VIEW_X = 56, CHANGE_VIEW_Y = MENU_BAR + 266;
constexpr int INTENT_VIEW_X = 57, INTENT_VIEW_Y = MENU_BAR + 205;

class Window {
public:
    explicit Window(const fs::path& dir) : dir_(dir) {}
    ~Window() {
        test_support::stop(desktop_);
        test_support::stop(xserver_);
        service_.reset();
    }
    bool start(const fs::path& workspace) {
        if (!platform::process::find_program("xdotool") || !platform::process::find_program("import")) return false;
        display_ = desktop::testing::start_xvfb(xserver_);
        if (display_.empty()) return false;
        // A local service holding no work: without one the window says under
        // its header that Vandr Engine is not answering, and what the test
        // clicks sits lower.
        service_.emplace(test_support::ControlPlaneProgram::Options{
            .state_root = dir_ / "control-plane", .socket = dir_ / "cp.sock", .inherit_environment = true,
            .log = dir_ / "control-plane.log"});
        if (!service_->start()) return false;
        desktop_ = test_support::spawn(
            {VANDR_DESKTOP_BIN_DIR "/vandr-desktop", "--control-plane-socket", (dir_ / "cp.sock").string()},
            {.environment = {"DISPLAY=" + display_, "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                             "VANDR_CODE_ASSISTANT_WORKSPACE_ROOT=" + workspace.string(), "PATH=/usr/bin:/bin",
                             "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1"}});
        return true;
    }
    bool click(int x, int y) {
        return desktop::testing::xdotool(display_, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
    // Screenshots the display until a pixel of `colour` shows or the wait ends.
    bool wait_for_colour(std::string_view colour, const fs::path& shot) {
        return desktop::testing::wait_for_colour(display_, colour, shot);
    }
    // Screenshots the display until the pixel at (x, y) is `colour` or the wait ends.
    bool wait_for_pixel(int x, int y, std::string_view colour, const fs::path& shot) {
        return desktop::testing::wait_for_pixel(display_, x, y, colour, true, shot);
    }

private:
    fs::path dir_;
    std::string display_;
    pid_t xserver_ = -1, desktop_ = -1;
    std::optional<test_support::ControlPlaneProgram> service_;
};

}  // namespace

TEST(EngineeringWindow, TheChangedFileOfTheWorkspaceIsShownReadOnly) {
    ca_test::ScratchDir scratch;
    ca_test::Workspace workspace(scratch.path());
    ca_test::write_file(workspace.root() / ca_test::PY_PATH,
                        std::string(ca_test::PYTHON_SOURCE) + "# reviewed in the IDE\n");
    Window w(scratch.path());
    if (!w.start(workspace.root())) GTEST_SKIP() << "no X server (Xvfb) or xdotool to drive the window";
    const fs::path dir = fs::path(VANDR_DESKTOP_BIN_DIR);
    ASSERT_TRUE(w.wait_for_colour(PAGE_UP, dir / "desktop-engineering-start.png"))
        << "see desktop-engineering-start.png";
    ASSERT_TRUE(w.click(IDE_X, IDE_Y));
    ASSERT_TRUE(w.wait_for_pixel(INTENT_VIEW_X, INTENT_VIEW_Y, IDE_UP, dir / "desktop-engineering-ide.png"))
        << "see desktop-engineering-ide.png";
    ASSERT_TRUE(w.click(CHANGE_VIEW_X, CHANGE_VIEW_Y));
    EXPECT_TRUE(w.wait_for_colour(READ_ONLY_PILL, dir / "desktop-engineering-source.png"))
        << "see desktop-engineering-source.png";
}
