// The real builder window taken through a whole review from the keyboard
// alone, against the real service and the stand-in local model runtime:
// each control is reached with Tab and pressed with Enter, and where the
// focus goes is read as a screen reader is told it (the accessibility
// bus). A control its step draws off never leaves the focus on the page
// itself: it comes back to the control once the step has answered, or goes
// on to what the step offers next, and wears the focus ring there. Every
// screen is photographed at 1600 x 1000 and 1000 x 700.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder_window.hpp"

using namespace builder_test;

TEST(BuilderWindow, EveryStepPressedWithEnterLeavesTheFocusOnWhatComesNext) {
    BuilderWindowScene scene({.shots = "keyboard"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    DesktopSession& d = scene.desktop;
    ASSERT_TRUE(d.focus(scene.window));

    // Enter on `control` (the focus on it), then the pill shows `state`;
    // the focus is then on `then`, with its ring.
    const auto step = [&](const std::string& control, const std::string& state, const std::string& then,
                          const std::string& shot) {
        auto pressed = d.focused();
        if (!pressed || pressed->id != control)
            return ::testing::AssertionFailure() << "the focus is on " << d.focus_said() << ", not #" << control;
        d.key("Return");
        if (!scene.pill_is(state, 120))
            return ::testing::AssertionFailure() << "#" << control << " did not reach " << state << ": " << scene.text("state-pill")
                                                 << " " << scene.text("error-text") << " " << scene.window_said();
        // Where the step leaves it once the window has drawn its answer.
        std::optional<DesktopSession::Element> at;
        if (!d.wait_until([&] { return (at = d.focused()) && at->id == then; }, 30))
            return ::testing::AssertionFailure() << "after Enter on #" << control << " the focus is on " << d.focus_said()
                                                 << ", not #" << then << "; " << scene.where(shot);
        scene.photograph(shot, DesktopSession::by_id(then));
        at = d.focused();
        if (!at || d.ring_around(*at) == 0)
            return ::testing::AssertionFailure() << "#" << then << " holds the focus without its ring; " << scene.where(shot);
        return ::testing::AssertionSuccess();
    };

    // Check connection comes back to itself once the service answered.
    ASSERT_TRUE(d.tab_to(DesktopSession::by_id("connect"))) << d.focus_said();
    ASSERT_TRUE(step("connect", "READY", "connect", "1-connected"));

    // The request and a file, reviewed, all from the keyboard.
    ASSERT_TRUE(d.tab_to(DesktopSession::by_id("problem"))) << d.focus_said();
    ASSERT_TRUE(d.paste("Check that the retry limit stays at three."));
    ASSERT_TRUE(d.tab_to(DesktopSession::by_id("add-materials"))) << d.focus_said();
    d.key("Return");
    ASSERT_TRUE(d.choose_file(scene.dir.path() / "notes.txt"));
    ASSERT_TRUE(d.focus(scene.window));
    ASSERT_TRUE(d.wait_until([&] { return scene.shown(DesktopSession::button("Review notes.txt")); }, 30)) << scene.text("error-text");
    ASSERT_TRUE(d.tab_to(DesktopSession::button("Review notes.txt"))) << d.focus_said();
    d.key("Return");
    ASSERT_TRUE(d.wait_text(DesktopSession::by_id("preview-title"), "notes.txt", 30));
    ASSERT_TRUE(d.tab_to(DesktopSession::by_id("preview-mark"))) << d.focus_said();
    d.key("Return");
    // Marked, the focus goes on to the runtime, the one choice left.
    ASSERT_TRUE(d.wait_until([&] { auto e = d.focused(); return e && e->id == "runtime"; }, 30)) << d.focus_said();
    ASSERT_TRUE(d.choose_by_keys("Ollama")) << "the runtimes offered: " << [&] {
        std::string all;
        for (const auto& o : d.offered()) all += o + "; ";
        return all;
    }();
    ASSERT_TRUE(d.wait_until([&] { return scene.enabled("prepare"); }, 30)) << "Prepare work is not offered";

    // Prepare work goes on to Submit, Submit to Approve and run once, and
    // that to forming the candidate; formed, to the candidate the service
    // made, as nothing is left to press.
    ASSERT_TRUE(d.tab_to(DesktopSession::by_id("prepare"))) << d.focus_said();
    ASSERT_TRUE(step("prepare", "PLAN_PREPARED", "submit", "2-prepared"));
    ASSERT_TRUE(step("submit", "AWAITING_APPROVAL", "approve", "3-submitted"));
    ASSERT_TRUE(step("approve", "RETURNED", "form", "4-returned"));
    ASSERT_TRUE(step("form", "CANDIDATE_FORMED", "candidate-card", "5-formed"));
    EXPECT_EQ(scene.text("state-pill"), "CANDIDATE_FORMED");
}
