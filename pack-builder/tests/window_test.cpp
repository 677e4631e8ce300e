// The real vandr-builder-desktop on a private X server and session bus,
// driven like a person would: a whole local review against a real control
// plane, and a later invocation with a return URL reaching the running
// builder. Screenshots of every card state are left in the build folder.
#include <gtest/gtest.h>

#include "desktop_session.hpp"

using namespace builder_test;

namespace {

const fs::path SHOTS = VANDR_BUILDER_BIN_DIR;

bool state_mentions(const fs::path& root, std::string_view needle) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && read_file(it->path()).find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(BuilderWindow, AWholeLocalReviewThroughTheRealWindow) {
    TempDir dir;
    DesktopSession desktop(dir.path());
    if (!desktop.start()) GTEST_SKIP() << "no X server, session bus or xdotool to run the window on";
    ControlPlane service(dir.path());
    ASSERT_TRUE(fs::exists(service.socket));
    customer_access::testing::spit(dir.path() / "notes.txt", "retry limit stays at three\nline two\n");

    desktop.launch({VANDR_BUILDER_BIN_DIR "/vandr-builder-desktop", "--control-plane-socket", service.socket.string()},
                   dir.path() / "builder.log");
    std::string window = desktop.wait_window("Vandr Builder");
    ASSERT_FALSE(window.empty()) << read_file(dir.path() / "builder.log");
    desktop.run("xdotool", {"windowsize", window, "1180", "2250"});
    desktop.shot(SHOTS / "builder-1-disconnected.png", 1000, 3000);

    // The service's state shows how far the review has come.
    const auto reached = [&](std::string_view marker) { return [&, marker] { return state_mentions(dir.path() / "state", marker); }; };
    const auto pill_green = [&] { return desktop.shows_colour("#DCF5E3"); };
    ASSERT_TRUE(desktop.click_until(1048, 205, pill_green, 20));  // Check connection
    desktop.shot(SHOTS / "builder-2-ready.png", 1000);
    desktop.click(720, 439);  // the request
    ASSERT_TRUE(desktop.paste("Check that the retry limit stays at three."));
    desktop.click(392, 602);  // Add materials
    ASSERT_TRUE(desktop.choose_file(dir.path() / "notes.txt"));
    desktop.click(977, 671, 2000);  // Review
    desktop.shot(SHOTS / "builder-3-preview.png", 1400);
    desktop.click(294, 1190);  // Mark reviewed
    desktop.click(720, 535);   // Bound runtime: the second candidate, Ollama
    desktop.key("Down");
    desktop.key("Down");
    desktop.key("Return");
    desktop.shot(SHOTS / "builder-4-materials-selected.png", 1000);
    ASSERT_TRUE(desktop.click_until(1057, 723, reached("Check that the retry limit stays at three.")))  // Prepare work
        << "see " << (SHOTS / "builder-4-materials-selected.png");
    desktop.shot(SHOTS / "builder-5-plan-prepared.png", 1700, 3000);
    ASSERT_TRUE(desktop.click_until(1037, 1005, reached("APPROVAL_PENDING")))  // Submit for approval
        << "see " << (SHOTS / "builder-5-plan-prepared.png");
    desktop.shot(SHOTS / "builder-6-awaiting-approval.png", 1700, 3000);
    // No model is bound here: the service's honest answer is a blocked validation.
    EXPECT_TRUE(desktop.click_until(1033, 1210, reached("VALIDATION_BLOCKED"), 60))  // Approve and run once
        << "see " << (SHOTS / "builder-6-awaiting-approval.png");
    desktop.shot(SHOTS / "builder-7-returned.png", 1700, 3000);
}

TEST(BuilderWindow, ALaterInvocationHandsItsReturnUrlToTheRunningBuilder) {
    TempDir dir;
    DesktopSession desktop(dir.path());
    if (!desktop.start()) GTEST_SKIP() << "no X server, session bus or xdotool to run the window on";
    desktop.launch({VANDR_BUILDER_BIN_DIR "/vandr-builder-desktop", "--control-plane-socket",
                    (dir.path() / "absent.sock").string()},
                   dir.path() / "first.log");
    ASSERT_FALSE(desktop.wait_window("Vandr Builder").empty()) << read_file(dir.path() / "first.log");

    // What the desktop runs for the scheme handler: the program with the URL.
    auto second = desktop.run(VANDR_BUILDER_BIN_DIR "/vandr-builder-desktop",
                              {"vandrbuilder://passkey/return?handoff=x&response=y"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, "");
    DesktopSession::pause(1000);
    EXPECT_EQ(desktop.count_windows("Vandr Builder"), 1) << "no second window";

    // A refused start-up never reaches the running builder.
    auto refused = desktop.run(VANDR_BUILDER_BIN_DIR "/vandr-builder-desktop", {"--control-plane-socket", "rel"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE\n");
}
