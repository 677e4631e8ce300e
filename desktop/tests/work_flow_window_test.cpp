// Whole pieces of work from the real main window: vandr-desktop on a private
// X server against a real vandr-control-plane, driven with the keyboard and
// the mouse as a person would: a typed request until the Final Report shows
// the recorded closure, and a source review of a chosen file through its one
// approval to the receipt the service records. Screenshots stay beside the
// test binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "headless/ipc/client.hpp"
#include "json/value.hpp"
#include "platform/process/runner.hpp"
#include "control_plane_program.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::spawn;

namespace {

class Desk {
public:
    ~Desk() {
        test_support::stop(desktop_);
        service_.stop();
        test_support::stop(xserver_);
    }
    bool start_display() {
        if (!platform::process::find_program("xdotool") || !platform::process::find_program("import")) return false;
        display_ = desktop::testing::start_xvfb(xserver_);
        return !display_.empty();
    }
    void start_service() { service_.start(); }
    void start_desktop() {
        desktop_ = spawn({VANDR_DESKTOP_BIN_DIR "/vandr-desktop", "--control-plane-socket", socket().string()},
                         {.environment = {"DISPLAY=" + display_, "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                                          "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1",
                                          "NO_AT_BRIDGE=1"}});
    }
    // One xdotool run on the private display.
    bool xdotool(std::vector<std::string> args) { return desktop::testing::xdotool(display_, std::move(args)); }
    // Screenshots the display until a pixel of `colour` shows or the wait ends.
    bool wait_for_colour(std::string_view colour, const fs::path& shot, int tries = 120) {
        return desktop::testing::wait_for_colour(display_, colour, shot, tries);
    }
    fs::path socket() const { return dir_ / "cp.sock"; }
    // The desktop's home: its file chooser's "Home" place.
    const fs::path& home() const { return dir_; }

private:
    test_support::TempDir tmp_{"vandr-desktop-flow"};
    fs::path dir_ = tmp_.path();
    test_support::ControlPlaneProgram service_{
        {.state_root = dir_ / "state", .socket = socket(), .environment = {"HOME=" + dir_.string()}}};
    std::string display_;
    pid_t xserver_ = -1, desktop_ = -1;
};

// The control-plane indicator's "Available" and the filled badge of an
// available Final Report.
constexpr std::string_view AVAILABLE_COLOUR = "#116329";
constexpr std::string_view REPORT_AVAILABLE_COLOUR = "#0E6B4A";
// Where the controls sit in the window (the window opens at the display's
// origin; the page starts below the window's menu bar).
constexpr int REQUEST_X = 796, REQUEST_Y = 298;
constexpr int PREPARE_X = 333, PREPARE_Y = 371;
constexpr int ADD_FILES_X = 461, ADD_FILES_Y = 371;
constexpr int REVIEW_FILE_X = 542, REVIEW_FILE_Y = 441;
constexpr int SUBMIT_X = 312, SUBMIT_Y = 448;
constexpr int APPROVE_X = 373, APPROVE_Y = 527;
constexpr int RESULTS_X = 645, RESULTS_Y = 48;
constexpr int MODE_X = 256, MODE_Y = 141;
constexpr int CANDIDATE_X = 449, CANDIDATE_Y = 141;
constexpr int EMPTY_X = 700, EMPTY_Y = 760;
// The file chooser's "Home" place.
constexpr int CHOOSER_HOME_X = 189, CHOOSER_HOME_Y = 59;
// The filled badge of a blocked Final Report.
constexpr std::string_view REPORT_BLOCKED_COLOUR = "#3B1618";

std::vector<std::string> click(int x, int y) { return {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}; }

// Picks the entry `downs` rows below the current one of a select's popup.
std::vector<std::string> choose(int downs) {
    std::vector<std::string> keys{"key", "--delay", "300"};
    for (int i = 0; i < downs; ++i) keys.push_back("Down");
    keys.push_back("Return");
    return keys;
}

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.get(key) : nullptr; }

std::string text(const json::Value* v, std::string_view key) {
    const json::Value* m = v != nullptr ? member(*v, key) : nullptr;
    return m != nullptr && m->is_string() ? m->as_string() : std::string("<missing>");
}

std::size_t count(const json::Value& v, std::string_view key) {
    const json::Value* m = member(v, key);
    return m != nullptr && m->is_array() ? m->as_array().size() : 0;
}

}  // namespace

TEST(DesktopWorkFlow, ARequestTypedIntoTheWindowEndsInItsFinalReport) {
    Desk d;
    if (!d.start_display()) GTEST_SKIP() << "no X server (Xvfb) or xdotool to drive the window";
    d.start_service();
    ASSERT_TRUE(fs::exists(d.socket()));
    d.start_desktop();
    const fs::path dir = fs::path(VANDR_DESKTOP_BIN_DIR);
    ASSERT_TRUE(d.wait_for_colour(AVAILABLE_COLOUR, dir / "desktop-flow-start.png")) << "see desktop-flow-start.png";

    // Type the request, then move the focus off the field before preparing:
    // on a loaded machine keys arrive late, and text that reached the stage
    // field would (rightly) block the submission.
    ASSERT_TRUE(d.xdotool(click(REQUEST_X, REQUEST_Y)));
    ASSERT_TRUE(d.xdotool({"type", "--delay", "40", "Audit the runtime registry"}));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(d.xdotool(click(EMPTY_X, EMPTY_Y)));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(d.xdotool(click(PREPARE_X, PREPARE_Y)));
    std::this_thread::sleep_for(3s);
    d.wait_for_colour("#FFFFFF", dir / "desktop-flow-prepared.png", 1);
    ASSERT_TRUE(d.xdotool(click(SUBMIT_X, SUBMIT_Y)));
    std::this_thread::sleep_for(3s);
    d.wait_for_colour("#FFFFFF", dir / "desktop-flow-submitted.png", 1);
    ASSERT_TRUE(d.xdotool(click(RESULTS_X, RESULTS_Y)));
    EXPECT_TRUE(d.wait_for_colour(REPORT_AVAILABLE_COLOUR, dir / "desktop-flow-final-report.png", 40))
        << "see desktop-flow-final-report.png";
}

TEST(DesktopWorkFlow, ASourceReviewOfAChosenFileRunsOnceAfterItsApproval) {
    Desk d;
    if (!d.start_display()) GTEST_SKIP() << "no X server (Xvfb) or xdotool to drive the window";
    {
        std::FILE* f = std::fopen((d.home() / "notes.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("The registry lists four runtimes.\nTwo of them are local.\n", f);
        std::fclose(f);
    }
    d.start_service();
    ASSERT_TRUE(fs::exists(d.socket()));
    d.start_desktop();
    const fs::path dir = fs::path(VANDR_DESKTOP_BIN_DIR);
    ASSERT_TRUE(d.wait_for_colour(AVAILABLE_COLOUR, dir / "desktop-review-start.png")) << "see desktop-review-start.png";

    // Choose the file in the desktop's own file chooser, from its home.
    ASSERT_TRUE(d.xdotool(click(ADD_FILES_X, ADD_FILES_Y)));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(d.xdotool(click(CHOOSER_HOME_X, CHOOSER_HOME_Y)));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(d.xdotool({"type", "--delay", "60", "notes.txt"}));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(d.xdotool({"key", "Return"}));
    std::this_thread::sleep_for(2s);
    // "Review" shows the file read-only with its text in focus; the next
    // control is "Mark reviewed".
    ASSERT_TRUE(d.xdotool(click(REVIEW_FILE_X, REVIEW_FILE_Y)));
    std::this_thread::sleep_for(2s);
    d.wait_for_colour("#FFFFFF", dir / "desktop-review-file-shown.png", 1);
    ASSERT_TRUE(d.xdotool({"key", "--delay", "300", "Tab", "Return"}));
    std::this_thread::sleep_for(1s);

    // The review's runtime is pinned: PIN, then the local Ollama candidate
    // (the second governed candidate the public projection lists).
    ASSERT_TRUE(d.xdotool(click(MODE_X, MODE_Y)));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(d.xdotool(choose(2)));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(d.xdotool(click(CANDIDATE_X, CANDIDATE_Y)));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(d.xdotool(choose(2)));
    std::this_thread::sleep_for(1s);

    ASSERT_TRUE(d.xdotool(click(REQUEST_X, REQUEST_Y)));
    // Keys arrive late on a loaded machine: type slowly, then let them land
    // before the click that prepares the request.
    ASSERT_TRUE(d.xdotool({"type", "--delay", "80", "Review these notes for mistakes"}));
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(d.xdotool(click(EMPTY_X, EMPTY_Y)));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(d.xdotool(click(PREPARE_X, PREPARE_Y)));
    std::this_thread::sleep_for(3s);
    d.wait_for_colour("#FFFFFF", dir / "desktop-review-prepared.png", 1);
    ASSERT_TRUE(d.xdotool(click(SUBMIT_X, SUBMIT_Y)));
    std::this_thread::sleep_for(3s);
    d.wait_for_colour("#FFFFFF", dir / "desktop-review-approval.png", 1);

    headless::ipc::ControlPlaneClient client(d.socket(), std::chrono::seconds(10));
    auto pending = client.inspect_local_operation("VANDR_GUI", "VALIDATE_CHANGE", std::nullopt, std::nullopt);
    ASSERT_TRUE(pending.has_value()) << pending.error().to_string();
    ASSERT_EQ(count(*pending, "works"), 1u) << "the submission did not reach the service; see desktop-review-approval.png";
    EXPECT_EQ(text(&member(*pending, "works")->as_array()[0], "state"), "APPROVAL_PENDING");
    EXPECT_EQ(count(*pending, "executions"), 0u) << "nothing runs before the approval";

    ASSERT_TRUE(d.xdotool(click(APPROVE_X, APPROVE_Y)));
    std::this_thread::sleep_for(4s);
    d.wait_for_colour("#FFFFFF", dir / "desktop-review-returned.png", 1);
    ASSERT_TRUE(d.xdotool(click(RESULTS_X, RESULTS_Y)));
    EXPECT_TRUE(d.wait_for_colour(REPORT_BLOCKED_COLOUR, dir / "desktop-review-final-report.png", 40))
        << "see desktop-review-final-report.png";

    // What the service recorded: one approval granted, one execution whose
    // call was refused before anything left the machine (no model binding is
    // recorded here), an honest blocked receipt, and so no user pack.
    auto done = client.inspect_local_operation("VANDR_GUI", "VALIDATE_CHANGE", std::nullopt, std::nullopt);
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    ASSERT_EQ(count(*done, "works"), 1u);
    EXPECT_EQ(text(&member(*done, "works")->as_array()[0], "state"), "VALIDATION_BLOCKED");
    ASSERT_EQ(count(*done, "approvals"), 1u);
    EXPECT_EQ(text(&member(*done, "approvals")->as_array()[0], "state"), "GRANTED");
    ASSERT_EQ(count(*done, "executions"), 1u);
    const json::Value& execution = member(*done, "executions")->as_array()[0];
    EXPECT_EQ(text(&execution, "validation"), "BLOCKED");
    EXPECT_EQ(text(member(execution, "executor_call"), "failure_code"), "UNBOUND_MODEL");
    ASSERT_EQ(count(*done, "receipts"), 1u);
    EXPECT_EQ(text(&member(*done, "receipts")->as_array()[0], "validation_disposition"), "BLOCKED");
    EXPECT_EQ(count(*done, "user_packs"), 0u);
}
