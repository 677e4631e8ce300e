// Whole pieces of work from the real main window: vandr-desktop on a private
// X server against a real vandr-control-plane, driven with the keyboard and
// the mouse as a person would: a typed request until the Final Report shows
// the recorded closure, and a source review of a chosen file through its one
// approval to the receipt the service records. Screenshots stay beside the
// test binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "headless/ipc/client.hpp"
#include "json/value.hpp"
#include "platform/process/runner.hpp"
#include "control_plane_program.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"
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
    bool wait_for_colour(std::string_view colour, const fs::path& shot) {
        return desktop::testing::wait_for_colour(display_, colour, shot);
    }
    // Screenshots until the pixel at (x, y) is `colour`, or (`is` false) no longer is.
    bool wait_for_pixel(int x, int y, std::string_view colour, bool is, const fs::path& shot) {
        return desktop::testing::wait_for_pixel(display_, x, y, colour, is, shot);
    }
    // Screenshots until a pixel of `colour` shows, pressing the notice's
    // Refresh whenever it says Vandr Engine did not answer: the service
    // answers a step only after its durable writes, which a slow disk can
    // hold past the window's wait, and Refresh is the way on the notice names.
    bool wait_for_colour_refreshing(std::string_view colour, const fs::path& shot) {
        return test_support::eventually([&] {
            if (!desktop::testing::screenshot(display_, shot)) return false;
            if (desktop::testing::shows_colour(shot, colour)) return true;
            if (desktop::testing::colour_at(shot, NOTICE_EDGE_X, NOTICE_EDGE_Y) == NOTICE_COLOUR) {
                ++refreshed_;
                xdotool({"mousemove", std::to_string(REFRESH_X), std::to_string(REFRESH_Y), "click", "1"});
            }
            return false;
        }, std::chrono::minutes(4), std::chrono::milliseconds(250));
    }
    // How often the notice's Refresh was pressed.
    int refreshed() const { return refreshed_; }
    // `text` entered whole into the request field (and read back), and
    // Prepare Work enabled by it.
    bool enter_request(const std::string& text, const fs::path& shot);
    fs::path socket() const { return dir_ / "cp.sock"; }
    const std::string& display() const { return display_; }
    // The desktop's home: its file chooser's "Home" place.
    const fs::path& home() const { return dir_; }

private:
    test_support::TempDir tmp_{"vandr-desktop-flow"};
    fs::path dir_ = tmp_.path();
    test_support::ControlPlaneProgram service_{
        {.state_root = dir_ / "state", .socket = socket(), .environment = {"HOME=" + dir_.string()}}};
    std::string display_;
    pid_t xserver_ = -1, desktop_ = -1;
    int refreshed_ = 0;
    // The notice under the header that Vandr Engine did not answer: its
    // warning edge, and its Refresh button.
    static constexpr int NOTICE_EDGE_X = 12, NOTICE_EDGE_Y = 180;
    static constexpr std::string_view NOTICE_COLOUR = "#9A6B1C";
    static constexpr int REFRESH_X = 1299, REFRESH_Y = 195;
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
// The file chooser's "Home" place, a point on its row (light blue once
// chosen) and one in its white file list.
constexpr int CHOOSER_HOME_X = 189, CHOOSER_HOME_Y = 59;
constexpr int CHOOSER_HOME_ROW_X = 160;
constexpr std::string_view CHOOSER_SELECTED_COLOUR = "#C2D8F2";
constexpr int CHOOSER_BODY_X = 700, CHOOSER_BODY_Y = 400;
// A point on the chosen file's Review button (gone once reviewed), on
// Approve, and inside the open lists of the mode and candidate selects.
constexpr int REVIEW_FACE_X = 571;
constexpr int APPROVE_FACE_X = 298, APPROVE_FACE_Y = 520;
// A point on "Mark reviewed" in the file's read-only view.
constexpr int MARK_REVIEWED_X = 1060, MARK_REVIEWED_Y = 520;
constexpr int MODE_LIST_X = 255, MODE_LIST_Y = 216;
constexpr int CANDIDATE_LIST_X = 571, CANDIDATE_LIST_Y = 189;
constexpr std::string_view BUTTON_COLOUR = "#1C2330";
// The filled badge of a blocked Final Report.
constexpr std::string_view REPORT_BLOCKED_COLOUR = "#3B1618";
// A point on Prepare Work while it is disabled (no request yet) and on Submit
// once a prepared request shows it.
// (disabled again once the service took it).
constexpr int PREPARE_FACE_X = 290, PREPARE_FACE_Y = 371;
constexpr int SUBMIT_FACE_X = 300, SUBMIT_FACE_Y = 442;
// A disabled button has no fill of its own: the panel behind it shows.
constexpr std::string_view DISABLED_COLOUR = "#161B22";
constexpr std::string_view SUBMIT_COLOUR = "#2F6FE0";

std::vector<std::string> click(int x, int y) { return {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}; }

bool Desk::enter_request(const std::string& text, const fs::path& shot) {
    return desktop::testing::enter_text(display_, REQUEST_X, REQUEST_Y, text, dir_) &&
           wait_for_pixel(PREPARE_FACE_X, PREPARE_FACE_Y, DISABLED_COLOUR, false, shot);
}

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

    // The request goes in whole (pasted into the focused field); each click
    // then waits for its control to be there.
    ASSERT_TRUE(d.enter_request("Audit the runtime registry", dir / "desktop-flow-typed.png"))
        << "see desktop-flow-typed.png";
    ASSERT_TRUE(d.xdotool(click(PREPARE_X, PREPARE_Y)));
    ASSERT_TRUE(d.wait_for_pixel(SUBMIT_FACE_X, SUBMIT_FACE_Y, SUBMIT_COLOUR, true, dir / "desktop-flow-prepared.png"))
        << "see desktop-flow-prepared.png";
    ASSERT_TRUE(d.xdotool(click(SUBMIT_X, SUBMIT_Y)));
    ASSERT_TRUE(d.wait_for_pixel(SUBMIT_FACE_X, SUBMIT_FACE_Y, DISABLED_COLOUR, true, dir / "desktop-flow-submitted.png"))
        << "see desktop-flow-submitted.png";
    // What the service recorded, read by the test's own client.
    headless::ipc::ControlPlaneClient client(d.socket(), std::chrono::minutes(1));
    EXPECT_TRUE(test_support::eventually([&] {
        auto now = client.inspect_local_operation("VANDR_GUI", "VALIDATE_CHANGE", std::nullopt, std::nullopt);
        return now && count(*now, "works") == 1 && count(*now, "receipts") == 1;
    })) << "the submission did not run to its receipt";
    ASSERT_TRUE(d.xdotool(click(RESULTS_X, RESULTS_Y)));
    EXPECT_TRUE(d.wait_for_colour_refreshing(REPORT_AVAILABLE_COLOUR, dir / "desktop-flow-final-report.png"))
        << "see desktop-flow-final-report.png";
    std::cerr << "notice's Refresh pressed " << d.refreshed() << " times\n";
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

    // Choose the file in the desktop's own file chooser, from its home. Each
    // step waits for what the last one shows: the chooser, its home folder,
    // the chosen file's row, the row reviewed.
    ASSERT_TRUE(d.xdotool(click(ADD_FILES_X, ADD_FILES_Y)));
    ASSERT_TRUE(d.wait_for_pixel(CHOOSER_BODY_X, CHOOSER_BODY_Y, "#FFFFFF", true, dir / "desktop-review-chooser.png"))
        << "see desktop-review-chooser.png";
    ASSERT_TRUE(d.xdotool(click(CHOOSER_HOME_X, CHOOSER_HOME_Y)));
    ASSERT_TRUE(d.wait_for_pixel(CHOOSER_HOME_ROW_X, CHOOSER_HOME_Y, CHOOSER_SELECTED_COLOUR, true,
                                 dir / "desktop-review-chooser.png"))
        << "see desktop-review-chooser.png";
    // The name goes into the chooser's location entry (typed into its list,
    // it would start a search whose results come in late).
    ASSERT_TRUE(d.xdotool({"key", "ctrl+l"}));
    ASSERT_TRUE(d.xdotool({"type", "--delay", "60", "notes.txt"}));
    ASSERT_TRUE(d.xdotool({"key", "Return"}));
    ASSERT_TRUE(d.wait_for_pixel(REVIEW_FACE_X, REVIEW_FILE_Y, BUTTON_COLOUR, true, dir / "desktop-review-chosen.png"))
        << "see desktop-review-chosen.png";
    // "Review" shows the file read-only with its text in focus; the next
    // control is "Mark reviewed", and the row's Review button goes once it is used.
    ASSERT_TRUE(d.xdotool(click(REVIEW_FILE_X, REVIEW_FILE_Y)));
    ASSERT_TRUE(d.wait_for_pixel(MARK_REVIEWED_X, MARK_REVIEWED_Y, SUBMIT_COLOUR, true,
                                 dir / "desktop-review-file-shown.png"))
        << "see desktop-review-file-shown.png";
    ASSERT_TRUE(d.xdotool({"key", "--delay", "300", "Tab", "Return"}));
    ASSERT_TRUE(d.wait_for_pixel(REVIEW_FACE_X, REVIEW_FILE_Y, BUTTON_COLOUR, false, dir / "desktop-review-chosen.png"))
        << "see desktop-review-chosen.png";

    // The review's runtime is pinned: PIN, then the local Ollama candidate
    // (the second governed candidate the public projection lists). The keys
    // go to each select's list once it is open.
    const auto select = [&](int x, int y, int list_x, int list_y, int downs) {
        return d.xdotool(click(x, y)) &&
               d.wait_for_pixel(list_x, list_y, "#FFFFFF", true, dir / "desktop-review-select.png") &&
               d.xdotool(choose(downs)) &&
               d.wait_for_pixel(list_x, list_y, "#FFFFFF", false, dir / "desktop-review-select.png");
    };
    ASSERT_TRUE(select(MODE_X, MODE_Y, MODE_LIST_X, MODE_LIST_Y, 2)) << "see desktop-review-select.png";
    ASSERT_TRUE(select(CANDIDATE_X, CANDIDATE_Y, CANDIDATE_LIST_X, CANDIDATE_LIST_Y, 2))
        << "see desktop-review-select.png";

    ASSERT_TRUE(d.enter_request("Review these notes for mistakes", dir / "desktop-review-typed.png"))
        << "see desktop-review-typed.png";
    ASSERT_TRUE(d.xdotool(click(PREPARE_X, PREPARE_Y)));
    ASSERT_TRUE(d.wait_for_pixel(SUBMIT_FACE_X, SUBMIT_FACE_Y, SUBMIT_COLOUR, true, dir / "desktop-review-prepared.png"))
        << "see desktop-review-prepared.png";
    ASSERT_TRUE(d.xdotool(click(SUBMIT_X, SUBMIT_Y)));
    ASSERT_TRUE(d.wait_for_pixel(APPROVE_FACE_X, APPROVE_FACE_Y, SUBMIT_COLOUR, true, dir / "desktop-review-approval.png"))
        << "see desktop-review-approval.png";

    headless::ipc::ControlPlaneClient client(d.socket(), std::chrono::minutes(1));
    auto pending = client.inspect_local_operation("VANDR_GUI", "VALIDATE_CHANGE", std::nullopt, std::nullopt);
    ASSERT_TRUE(pending.has_value()) << pending.error().to_string();
    ASSERT_EQ(count(*pending, "works"), 1u) << "the submission did not reach the service; see desktop-review-approval.png";
    EXPECT_EQ(text(&member(*pending, "works")->as_array()[0], "state"), "APPROVAL_PENDING");
    EXPECT_EQ(count(*pending, "executions"), 0u) << "nothing runs before the approval";

    ASSERT_TRUE(d.xdotool(click(APPROVE_X, APPROVE_Y)));
    // The one call is made and refused; the work ends blocked.
    std::string state;
    EXPECT_TRUE(test_support::eventually([&] {
        auto now = client.inspect_local_operation("VANDR_GUI", "VALIDATE_CHANGE", std::nullopt, std::nullopt);
        state = now && count(*now, "works") == 1 ? text(&member(*now, "works")->as_array()[0], "state") : "";
        return state == "VALIDATION_BLOCKED";
    })) << "the work stayed " << state;
    desktop::testing::screenshot(d.display(), dir / "desktop-review-returned.png");
    ASSERT_TRUE(d.xdotool(click(RESULTS_X, RESULTS_Y)));
    EXPECT_TRUE(d.wait_for_colour(REPORT_BLOCKED_COLOUR, dir / "desktop-review-final-report.png"))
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
