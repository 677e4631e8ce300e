// The real vandr-builder-desktop on a private X server and session bus,
// driven like a person would: a whole local review against a real control
// plane; the source-review journey against the real service and a stand-in
// local model runtime, read and clicked through the window's accessibility
// tree at the largest and the smallest window size; and a later invocation
// with a return URL reaching the running builder. Screenshots of every screen
// are left in the build folder.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "builder_window.hpp"
#include "json_members.hpp"
#include "receipt_checks.hpp"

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
    const auto pill_connected = [&] { return desktop.shows_colour("#E3EBFD"); };
    ASSERT_TRUE(desktop.click_until(1048, 205, pill_connected, 20));  // Check connection
    desktop.shot(SHOTS / "builder-2-ready.png", 1000);
    desktop.click(720, 439);  // the request
    ASSERT_TRUE(desktop.paste("Check that the retry limit stays at three."));
    desktop.click(392, 667);  // Add materials, below the note that no model is bound
    ASSERT_TRUE(desktop.choose_file(dir.path() / "notes.txt"));
    desktop.click(977, 736, 2000);  // Review
    desktop.shot(SHOTS / "builder-3-preview.png", 1400);
    desktop.click(294, 1190);  // Mark reviewed
    desktop.click(720, 535);   // Bound runtime: the second candidate, Ollama
    desktop.key("Down");
    desktop.key("Down");
    desktop.key("Return");
    desktop.shot(SHOTS / "builder-4-materials-selected.png", 1000);
    ASSERT_TRUE(desktop.click_until(1057, 788, reached("Check that the retry limit stays at three.")))  // Prepare work
        << "see " << (SHOTS / "builder-4-materials-selected.png");
    desktop.shot(SHOTS / "builder-5-plan-prepared.png", 1700, 3000);
    ASSERT_TRUE(desktop.click_until(1037, 1102, reached("APPROVAL_PENDING")))  // Submit for approval, below the time left
        << "see " << (SHOTS / "builder-5-plan-prepared.png");
    desktop.shot(SHOTS / "builder-6-awaiting-approval.png", 1700, 3000);
    // No model is bound here: the service's honest answer is a blocked validation.
    EXPECT_TRUE(desktop.click_until(1033, 1275, reached("VALIDATION_BLOCKED"), 60))  // Approve and run once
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
    EXPECT_TRUE(refused.err.starts_with("CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE: rel is not an absolute path"))
        << refused.err;
}

namespace {

// A name with no place to break it but the window's edge.
const std::string LONG_NAME = "retry_policy_and_backoff_notes_for_the_ingest_service_and_its_workers.md";

}  // namespace

// A person's source review from attached files to a validated result, its
// report and a candidate user pack; then a model call that fails and the
// service gone for a moment, each shown by its code, and a new review after
// them, all in one run of the program. Every screen is photographed at
// 1600 x 1000 and at 1000 x 700; the journey itself runs at the small size.
TEST(BuilderWindow, ASourceReviewJourneyAtEveryWindowSize) {
    BuilderWindowScene scene({.shots = "journey"});
    if (auto why = scene.start_peers(); !why.empty()) GTEST_SKIP() << why;
    const TempDir& dir = scene.dir;
    DesktopSession& desktop = scene.desktop;
    test_support::OllamaStandIn& runtime = *scene.runtime;
    ControlPlane& service = *scene.service;

    // The person's document viewer: records each path it is handed.
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    const fs::path opened_list = dir.path() / "opened.txt";
    customer_access::testing::spit(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_list.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms(0700));
    desktop.prepend_path(bin);
    const auto opened = [&] {
        std::vector<std::string> out;
        std::istringstream in(read_file(opened_list));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    customer_access::testing::spit(dir.path() / LONG_NAME, "# Back-off\nthree tries, then the work stops\n");
    if (auto why = scene.open_window(); !why.empty()) FAIL() << why;

    const auto photograph = [&](const std::string& name, const Target& focus) { scene.photograph(name, focus); };
    const auto pill_is = [&](const std::string& state, int seconds = 90) { return scene.pill_is(state, seconds); };
    // How many pixels of a colour the state pill shows.
    const auto pill_colour = [&](std::string_view colour) { return scene.colour_of(PILL, colour); };
    const auto see_text = [&](const std::string& id) { return scene.text(id); };
    const auto where = [&](const std::string& name) { return scene.where(name); };

    photograph("1-disconnected", DesktopSession::by_id("connect"));
    ASSERT_TRUE(desktop.press(DesktopSession::by_id("connect")));
    ASSERT_TRUE(pill_is("READY", 30)) << see_text("error-text");
    photograph("2-ready", DesktopSession::by_id("connect"));
    // The folded credential administration panel, opened and folded again.
    ASSERT_TRUE(desktop.press({{}, "unknown", "Builder passkey credential administrator"}) ||
                desktop.press(DesktopSession::by_id("credential-admin")));
    photograph("3-credential-administrator", DesktopSession::by_id("revoke"));
    desktop.press({{}, "unknown", "Builder passkey credential administrator"});

    // The request, and two files attached through the file chooser.
    ASSERT_TRUE(desktop.press(DesktopSession::by_id("problem")));
    ASSERT_TRUE(desktop.paste("Check that the retry limit stays at three."));
    for (const std::string& name : {std::string("notes.txt"), LONG_NAME}) {
        ASSERT_TRUE(desktop.press(DesktopSession::by_id("add-materials")));
        ASSERT_TRUE(desktop.choose_file(dir.path() / name)) << "no file chooser";
        ASSERT_TRUE(desktop.wait_until([&] { return desktop.see(DesktopSession::button("Review " + name)).has_value(); }, 30))
            << name << " was not attached";
    }
    EXPECT_EQ(desktop.see(DesktopSession::by_id("prepare"))->enabled, false) << "nothing is prepared unreviewed";
    // Each file is shown, whole and read-only, before it can be marked reviewed.
    for (const auto& [name, content] : {std::pair{std::string("notes.txt"), NOTES},
                                        std::pair{LONG_NAME, std::string("# Back-off\nthree tries, then the work stops\n")}}) {
        ASSERT_TRUE(desktop.press(DesktopSession::button("Review " + name)));
        ASSERT_TRUE(desktop.wait_text(DesktopSession::by_id("preview-title"), name, 30));
        EXPECT_EQ(see_text("preview-text"), content);
        if (name == LONG_NAME) photograph("4-file-shown", DesktopSession::by_id("preview-mark"));
        ASSERT_TRUE(desktop.press(DesktopSession::by_id("preview-mark")));
        ASSERT_TRUE(desktop.wait_until([&] { return desktop.see(DesktopSession::button("View " + name)).has_value(); }, 30));
    }
    const Target runtime_list = DesktopSession::by_id("runtime");
    ASSERT_TRUE(desktop.choose(runtime_list, "Ollama")) << "the runtimes offered: " << [&] {
        std::string all;
        for (const auto& o : desktop.offered()) all += o + "; ";
        return all;
    }();
    ASSERT_TRUE(desktop.wait_until([&] { return desktop.see(DesktopSession::by_id("prepare"))->enabled; }, 30))
        << "prepare stays disabled";
    photograph("5-materials", DesktopSession::by_id("prepare"));

    // Prepare, submit, approve: the one model call, its validated result.
    ASSERT_TRUE(desktop.press(DesktopSession::by_id("prepare")));
    ASSERT_TRUE(scene.answered("PLAN_PREPARED")) << see_text("error-text");
    photograph("6-plan", DesktopSession::by_id("submit"));
    ASSERT_TRUE(desktop.press(DesktopSession::by_id("submit")));
    ASSERT_TRUE(scene.answered("AWAITING_APPROVAL")) << see_text("error-text");
    photograph("7-approval", DesktopSession::by_id("approve"));
    EXPECT_TRUE(runtime.model_requests().empty()) << "nothing is sent before the approval";
    ASSERT_TRUE(desktop.press(DesktopSession::by_id("approve")));
    ASSERT_TRUE(scene.answered("RETURNED")) << see_text("error-text");
    EXPECT_EQ(runtime.model_requests().size(), 1u);
    auto result = desktop.fields(DesktopSession::by_id("result-fields"));
    const std::string work_id = result["Work"];
    EXPECT_TRUE(work_id.starts_with("work-")) << work_id;
    EXPECT_EQ(result["Server validation"], "PASSED");
    EXPECT_EQ(result["Server Work state"], "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(result.count("Model call"), 0u);
    // The evidence set the receipt binds, as the service stored it.
    {
        const json::Value state = test_support::stored_state(dir.path() / "state");
        const json::Value receipt = test_support::value_at(
            state, {"receipts", test_support::text_at(state, {"works", work_id, "receipt_id"})});
        EXPECT_TRUE(test_support::text_at(receipt, {"evidence_set_digest"}).starts_with("sha256:"));
        EXPECT_EQ(result["Evidence set"], test_support::text_at(receipt, {"evidence_set_digest"}));
    }
    EXPECT_GT(pill_colour("#DCF5E3"), 0) << "a validated result is green; " << where("8-result");
    // Beside the state, how the work came out.
    EXPECT_EQ(see_text("outcome-pill"), "VALIDATION PASSED");
    EXPECT_GT(scene.colour_of(DesktopSession::by_id("outcome-pill"), "#DCF5E3"), 0);
    photograph("8-result", DesktopSession::by_id("open-pdf"));

    // The work's final report, in both formats, through the person's viewer.
    for (const std::string& format : {std::string("pdf"), std::string("json")}) {
        const std::size_t before = opened().size();
        ASSERT_TRUE(desktop.press(DesktopSession::by_id("open-" + format)));
        ASSERT_TRUE(desktop.wait_until([&] { return opened().size() == before + 1; }, 30))
            << format << ": " << see_text("report-status");
        const fs::path path = opened().back();
        EXPECT_TRUE(path.is_absolute()) << path;
        EXPECT_EQ(path.filename(), "final-report." + format);
        EXPECT_TRUE(path.string().starts_with(fs::canonical(dir.path() / "state" / "reports").string() + "/")) << path;
        auto report = json::parse(read_file(path.parent_path() / "final-report.json"));
        ASSERT_TRUE(report.has_value()) << path;
        EXPECT_EQ(report->get("work_id")->as_string(), work_id) << "the report is that work's";
        if (format == "pdf") {
            EXPECT_EQ(read_file(path).substr(0, 5), "%PDF-");
        }
        EXPECT_TRUE(desktop.wait_text(DesktopSession::by_id("report-status"),
                                      "Opened the " + std::string(format == "pdf" ? "PDF" : "JSON") + " report in the system viewer.", 10));
    }

    // A candidate user pack from the validated result.
    ASSERT_TRUE(desktop.press(DesktopSession::by_id("form")));
    ASSERT_TRUE(scene.answered("CANDIDATE_FORMED")) << see_text("error-text");
    auto pack = desktop.fields(DesktopSession::by_id("candidate-fields"));
    EXPECT_EQ(pack["Server Pack state"], "CANDIDATE");
    EXPECT_EQ(pack["Source Work"], work_id);
    EXPECT_TRUE(state_mentions(dir.path() / "state", pack["Pack ID"])) << pack["Pack ID"];
    photograph("9-candidate", DesktopSession::by_id("candidate-fields"));

    // The next review: the model's runtime answers with an error. The work
    // comes back blocked, in red, with the failure's code, what it means,
    // and the way on.
    runtime.set("error");
    ASSERT_TRUE(desktop.see(DesktopSession::by_id("connect"))->enabled) << "a finished review gives way to the next";
    ASSERT_TRUE(desktop.press(DesktopSession::by_id("connect")));
    ASSERT_TRUE(pill_is("MATERIALS_SELECTED", 30)) << see_text("error-text");
    EXPECT_TRUE(desktop.see(DesktopSession::button("View notes.txt")).has_value()) << "the reviewed materials stay";
    ASSERT_EQ(scene.review(), "");
    EXPECT_EQ(runtime.model_requests().size(), 2u) << "one call, never retried";
    auto blocked = desktop.fields(DesktopSession::by_id("result-fields"));
    EXPECT_EQ(blocked["Server Work state"], "VALIDATION_BLOCKED");
    EXPECT_EQ(blocked["Model call"], "PROVIDER_ERROR · The model runtime answered with an error (it ran out of memory, say). "
                                     "Its answer, as Vandr Engine recorded it: “LOCAL_RUNTIME_HTTP_500: stand-in runtime "
                                     "failure”. The runtime's own log may say more.");
    EXPECT_EQ(see_text("result-ending-line"),
              "The call is never made again. Check connection starts the next review with the same materials and request.");
    EXPECT_EQ(blocked.count("Evidence set"), 0u) << "a stop's receipt binds no evidence";
    EXPECT_EQ(pill_colour("#DCF5E3"), 0) << "a blocked result is never green; " << where("10-result-blocked");
    EXPECT_GT(pill_colour("#FDECEA"), 0);
    EXPECT_EQ(see_text("outcome-pill"), "VALIDATION BLOCKED") << "the same RETURNED reads apart by its outcome";
    EXPECT_GT(scene.colour_of(DesktopSession::by_id("outcome-pill"), "#FDECEA"), 0);
    EXPECT_EQ(scene.colour_of(DesktopSession::by_id("outcome-pill"), "#DCF5E3"), 0);
    EXPECT_EQ(desktop.see(DesktopSession::by_id("form"))->enabled, false);
    photograph("10-result-blocked", DesktopSession::by_id("result-fields"));

    // The service goes away for a moment: checking the connection shows the
    // failure's code, and "Check connection" stays on offer.
    service.program.stop();
    ASSERT_TRUE(desktop.press(DesktopSession::by_id("connect")));
    ASSERT_TRUE(pill_is("BLOCKED", 30));
    const std::string stopped = see_text("error-text");
    // A control-plane error's display text: its label, then the code.
    EXPECT_TRUE(std::regex_search(stopped, std::regex("(^|: )[A-Z][A-Z0-9]*(_[A-Z0-9]+)+"))) << stopped;
    EXPECT_EQ(see_text("error-help"), "The request stopped. No automatic retry will occur. Check the server record before starting new work.");
    // Nothing listens at its socket: not running, never silent.
    EXPECT_EQ(see_text("connection-line"), "Vandr Engine is not running: nothing listens at " + service.socket.string() + ".");
    EXPECT_GT(pill_colour("#FDECEA"), 0);
    photograph("11-service-gone", DesktopSession::by_id("error-panel"));
    ASSERT_TRUE(desktop.see(DesktopSession::by_id("connect"))->enabled) << where("11-service-gone");

    // The service is back: a new review on the same window runs to its result.
    ASSERT_TRUE(service.program.start()) << read_file(dir.path() / "control-plane.log");
    runtime.set("good", GROUNDED_ANSWER);
    ASSERT_TRUE(desktop.press(DesktopSession::by_id("connect")));
    ASSERT_TRUE(pill_is("MATERIALS_SELECTED", 30)) << see_text("error-text");
    EXPECT_TRUE(desktop.see(DesktopSession::by_id("error-panel")) == std::nullopt) << "the stop is over";
    ASSERT_EQ(scene.review(), "");
    auto again = desktop.fields(DesktopSession::by_id("result-fields"));
    EXPECT_EQ(again["Server validation"], "PASSED");
    EXPECT_NE(again["Work"], work_id) << "a new work";
    EXPECT_EQ(runtime.model_requests().size(), 3u);
    photograph("12-new-review-result", DesktopSession::by_id("form"));
}

// The materials of a review chosen and reviewed with the keyboard alone, as a
// person who cannot use a pointer does: the chooser's opener is a button a
// screen reader lists by its name, Tab reaches it, Space opens the chooser,
// the path is typed there, and the file is shown and marked reviewed from
// the keyboard too.
TEST(BuilderWindow, TheMaterialsAreChosenAndReviewedByKeyboardAlone) {
    BuilderWindowScene scene({.shots = "keyboard"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    DesktopSession& desktop = scene.desktop;
    const Target opener = DesktopSession::by_id("add-materials");

    auto listed = desktop.see(DesktopSession::button("Add materials"));
    ASSERT_TRUE(listed.has_value()) << "the screen reader lists no button \"Add materials\"; " << scene.where("1-opener-focused");
    EXPECT_TRUE(listed->enabled);

    // The window takes the keyboard; Tab walks its controls until the opener has the focus.
    desktop.run("xdotool", {"windowactivate", "--sync", scene.window});
    ASSERT_TRUE(desktop.focus(scene.window)) << "the builder never took the keyboard";
    const auto focused = [&](const Target& t) {
        auto e = desktop.see(t);
        return e && e->focused;
    };
    // Presses Tab until `t` has the focus; false after a whole round of the page's stops.
    const auto tab_to = [&](const Target& t) {
        for (int stop = 0; stop < 40; ++stop) {
            desktop.key("Tab");
            if (desktop.wait_until([&] { return focused(t); }, 2)) return true;
        }
        return false;
    };
    ASSERT_TRUE(tab_to(opener)) << "Tab never reaches Add materials; " << scene.where("1-opener-focused");
    scene.photograph("1-opener-focused", opener);
    ASSERT_TRUE(desktop.focus(scene.window)) << "the builder never took the keyboard";
    ASSERT_TRUE(desktop.wait_until([&] { return focused(opener); }, 10));
    desktop.key("space");
    ASSERT_TRUE(desktop.choose_file(scene.dir.path() / "notes.txt")) << "Space opened no file chooser";
    const Target review = DesktopSession::button("Review notes.txt");
    ASSERT_TRUE(desktop.wait_until([&] { return desktop.see(review).has_value(); }, 30))
        << "notes.txt was not attached: " << scene.text("error-text");
    scene.photograph("2-attached", review);

    // Shown and marked reviewed from the keyboard.
    ASSERT_TRUE(desktop.focus(scene.window)) << "the builder never took the keyboard";
    ASSERT_TRUE(focused(review) || tab_to(review)) << "Tab never reaches Review notes.txt";
    desktop.key("Return");
    ASSERT_TRUE(desktop.wait_text(DesktopSession::by_id("preview-title"), "notes.txt", 30));
    const Target mark = DesktopSession::by_id("preview-mark");
    ASSERT_TRUE(focused(mark) || tab_to(mark)) << "Tab never reaches Mark reviewed";
    scene.photograph("3-shown", mark);
    ASSERT_TRUE(desktop.focus(scene.window)) << "the builder never took the keyboard";
    ASSERT_TRUE(desktop.wait_until([&] { return focused(mark); }, 10));
    desktop.key("Return");
    ASSERT_TRUE(desktop.wait_until([&] { return desktop.see(DesktopSession::button("View notes.txt")).has_value(); }, 30))
        << "notes.txt was not marked reviewed; " << scene.where("3-shown");
    scene.photograph("4-reviewed", DesktopSession::by_id("file-list"));
}
