// The real builder window where the service's answers say that a review
// would not go through before anything is prepared: a bound model the
// runtime no longer lists (or a runtime that does not answer), a store that
// takes no records (its ledger replaced, its state root moved away), and a
// service with as many connections as it takes.
// Every screen is photographed at 1600 x 1000 and 1000 x 700.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "builder_window.hpp"

using namespace builder_test;

namespace {

const auto by_id = DesktopSession::by_id;
constexpr std::string_view kBound = "llama3.2:latest";

}  // namespace

// Check connection compares the bound model with the runtime's list as the
// service read it: a model it no longer lists, a runtime that does not
// answer, each said beside the runtime choice with what to do, before any
// review is prepared and without a model call. Listed again, nothing is said.
TEST(BuilderWindow, ABoundModelTheRuntimeDoesNotListIsSaidAtCheckConnection) {
    BuilderWindowScene scene({.shots = "runtime-list"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    const std::string at = scene.runtime->endpoint();

    const struct {
        std::string name;
        std::vector<std::string> models;
        std::string tags;
        std::string said;  // the note's beginning; empty: no note
    } cases[] = {
        {"other-models", {"qwen2.5:7b", "mistral:latest"}, "listed",
         "The runtime at " + at + " does not list the bound model llama3.2:latest (it lists mistral:latest, qwen2.5:7b): "
         "a review prepared now would end blocked (MODEL_UNAVAILABLE) without an answer. Pull the model there (ollama pull "
         "llama3.2:latest), or bind one it lists in Vandr Settings, Runtime Configuration; then check the connection again."},
        {"not-answering", {std::string(kBound)}, "hang", "The runtime at " + at + " is not answering ("},
        {"listed-again", {std::string(kBound), "qwen2.5:7b"}, "listed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene.runtime->list(c.models, c.tags);
        ASSERT_TRUE(scene.press("connect"));
        ASSERT_TRUE(scene.desktop.wait_until([&] {
            return scene.text("state-pill") == "READY" && (c.said.empty() ? !scene.shown(by_id("runtime-note"))
                                                                          : scene.text("runtime-note").starts_with(c.said));
        }, 60)) << scene.text("runtime-note") << " " << scene.where("1-" + c.name);
        if (!c.said.empty()) {
            EXPECT_NE(scene.text("runtime-note").find("MODEL_UNAVAILABLE"), std::string::npos);
            EXPECT_TRUE(scene.in_view("runtime-note")) << scene.where("1-" + c.name);
        }
        EXPECT_EQ(scene.text("connection-line"), "Server state: RUNNING · Readiness: READY") << "the runtime is not the store";
        scene.photograph("1-" + c.name, by_id("runtime"));
    }
    EXPECT_TRUE(scene.runtime->model_requests().empty()) << "a model call was sent";
}

// The state root is moved away while the window is open (the service's
// socket stays where it was, beside it): Check connection says that the
// store takes no records because its folder moved, where to and the way
// back, never another cause's words (a lock file replaced). With the folder
// put back, the window reads the service ready again.
TEST(BuilderWindow, AStateRootMovedAwayIsSaidAsThatAtCheckConnection) {
    BuilderWindowScene scene({.shots = "state-root-moved"});
    if (auto why = scene.start_peers(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = scene.open_window(); !why.empty()) GTEST_SKIP() << why;
    const fs::path root = scene.dir.path() / "state";
    const fs::path moved = scene.dir.path() / "moved state";
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");

    fs::rename(root, moved);
    ASSERT_TRUE(scene.connection_reads("Server state: DEGRADED · Readiness: NOT_READY")) << scene.text("connection-line");
    const std::string note = scene.text("connection-note");
    EXPECT_TRUE(note.starts_with("CANONICAL_WRITER_LEASE_LOST · Vandr Engine takes no more records: its state root " +
                                 root.string() + " was moved to " + moved.string() + " while it ran"))
        << note;
    EXPECT_NE(note.find("Put the folder back at " + root.string() + ", or stop Vandr Engine and start it on the folder "
                        "where it now is (" + moved.string() + ")"),
              std::string::npos)
        << note;
    EXPECT_EQ(note.find("lock file"), std::string::npos) << note;
    EXPECT_TRUE(scene.in_view("connection-note")) << scene.where("1-moved");
    scene.photograph("1-moved", by_id("connection-note"));

    fs::rename(moved, root);
    ASSERT_TRUE(scene.connection_reads("Server state: RUNNING · Readiness: READY")) << scene.text("connection-line");
    EXPECT_FALSE(scene.shown(by_id("connection-note")));
    scene.photograph("2-put-back", by_id("connection-line"));
}

// The ledger is replaced while the window is open: Check connection says
// that the store takes no records and why, the pill is no ready green, and
// preparing is refused with the same sentence beside its code. With the
// ledger back as the service left it, the review goes on.
TEST(BuilderWindow, AStoreThatTakesNoRecordsIsSaidAtCheckConnectionAndAtPrepare) {
    BuilderWindowScene scene({.shots = "store-refuses"});
    if (auto why = scene.start_peers(); !why.empty()) GTEST_SKIP() << why;
    // A store with a work in it, so that it has a ledger to replace.
    platform::process::RunRequest run;
    run.program = VANDRCTL_PATH;
    run.args = {"--socket", scene.service->socket.string(), "work", "run", "CREATE_AUDIT_ARTIFACT", "Record an audit artifact",
                "key-1"};
    run.timeout = std::chrono::seconds(120);
    auto ran = platform::process::run(run);
    ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : std::string("vandrctl did not run"));
    if (auto why = scene.open_window(); !why.empty()) GTEST_SKIP() << why;
    const fs::path ledger = scene.dir.path() / "state" / "ledger" / "events.jsonl";
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    EXPECT_FALSE(scene.shown(by_id("connection-note")));
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));

    // An older copy renamed over the ledger, the ledger itself kept aside.
    const fs::path kept = ledger.parent_path() / "kept";
    fs::copy_file(ledger, ledger.parent_path() / "older");
    fs::rename(ledger, kept);
    fs::rename(ledger.parent_path() / "older", ledger);

    ASSERT_TRUE(scene.connection_reads("Server state: DEGRADED · Readiness: NOT_READY")) << scene.text("connection-line");
    const std::string note = scene.text("connection-note");
    EXPECT_TRUE(note.starts_with("CANONICAL_LEDGER_REPLACED · Vandr Engine takes no more records: the ledger at " +
                                 ledger.string() + " is no longer the file it was writing"))
        << note;
    EXPECT_NE(note.find("Put that file back as Vandr Engine left it"), std::string::npos) << note;
    EXPECT_EQ(scene.colour_of(PILL, "#E3EBFD"), 0) << "a ready pill; " << scene.where("1-not-ready");
    EXPECT_GT(scene.colour_of(PILL, "#FFF4E0"), 0) << scene.where("1-not-ready");
    EXPECT_TRUE(scene.in_view("connection-note")) << scene.where("1-not-ready");
    scene.photograph("1-not-ready", by_id("connection-note"));

    ASSERT_TRUE(scene.choose_runtime("Ollama"));
    ASSERT_TRUE(scene.press("prepare"));
    ASSERT_TRUE(scene.pill_is("BLOCKED", 60)) << scene.where("2-prepare");
    EXPECT_NE(scene.text("error-text").find("CANONICAL_LEDGER_REPLACED at " + ledger.string()), std::string::npos)
        << scene.text("error-text");
    const std::string detail = scene.text("error-detail");
    EXPECT_NE(detail.find(" · Vandr Engine takes no more records: the ledger at " + ledger.string()), std::string::npos)
        << detail;
    EXPECT_TRUE(scene.in_view("error-panel")) << scene.where("2-prepare");
    // The failure's next step is drawn in the failure's red, never in a hint's grey.
    EXPECT_GT(scene.colour_of(by_id("error-help"), "#B42318"), 0) << scene.where("2-prepare");
    EXPECT_EQ(scene.colour_of(by_id("error-help"), "#5B6578"), 0) << scene.where("2-prepare");
    scene.photograph("2-prepare", by_id("error-panel"));

    // Back as the service left it: it takes records again.
    fs::rename(kept, ledger);
    ASSERT_TRUE(scene.connection_reads("Server state: RUNNING · Readiness: READY")) << scene.text("connection-line");
    EXPECT_FALSE(scene.shown(by_id("connection-note")));
    ASSERT_TRUE(scene.pill_is("MATERIALS_SELECTED", 30));
    ASSERT_TRUE(scene.choose_runtime("Ollama"));
    ASSERT_TRUE(scene.press("prepare"));
    ASSERT_TRUE(scene.answered("PLAN_PREPARED")) << scene.text("error-text");
    scene.photograph("3-taken-again", by_id("submit"));
    EXPECT_TRUE(scene.runtime->model_requests().empty());
}

// With as many connections open as the service takes, Check connection
// hears that it is busy: said as busy, to try again, never as a service that
// is not answering. Once a connection ends, checking again connects.
TEST(BuilderWindow, AServiceAtItsConnectionLimitIsSaidToBeBusy) {
    BuilderWindowScene scene({.shots = "busy"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    constexpr std::size_t kLimit = 768;
    auto connect = scene.desktop.see(by_id("connect"), true);
    ASSERT_TRUE(connect && connect->enabled);
    std::vector<int> held;
    bool busy = false;
    // The service drops a connection that sends nothing for 5 s: a click
    // that came later than that connects, and is made again.
    for (int attempt = 0; attempt < 5 && !busy; ++attempt) {
        test_support::close_all(held);
        held = test_support::fill_connections(scene.service->socket, kLimit, 8);
        ASSERT_EQ(held.size(), kLimit);
        scene.desktop.click(connect->x + connect->w / 2, connect->y + connect->h / 2, 0);
        busy = scene.desktop.wait_until([&] {
            return scene.text("error-text").find("CONTROL_PLANE_BUSY") != std::string::npos;
        }, 30);
    }
    ASSERT_TRUE(busy) << "the service never stayed full long enough; " << scene.text("error-text");
    const std::string detail = scene.text("error-detail");
    EXPECT_TRUE(detail.starts_with("CONTROL_PLANE_BUSY · Vandr Engine is busy: it has as many connections open as it "
                                   "takes, and turned this request away untaken."))
        << detail;
    EXPECT_NE(detail.find("try again"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("not answering"), std::string::npos) << detail;
    EXPECT_TRUE(scene.in_view("error-panel")) << scene.where("1-busy");
    test_support::close_all(held);
    scene.photograph("1-busy", by_id("error-panel"));

    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 60)) << scene.text("error-text");
    EXPECT_FALSE(scene.shown(by_id("error-panel")));
}
