// The real builder window where a review ends short of a result, said as
// the main window says it, by the one rule of endings both load: a runtime
// that answered that it does not hold the model, a runtime's error, and,
// after the builder and the service were both killed and started again, the
// last review run from the builder read back at the first check (killed
// with the call out, and killed once the call was reserved, before it went
// out). Every screen is photographed at 1600 x 1000 and 1000 x 700.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "builder_window.hpp"
#include "child_process.hpp"
#include "json_members.hpp"
#include "waiting.hpp"

using namespace builder_test;

namespace {

const std::string ENDED_NEXT_HERE = "The call is never made again. Check connection starts the next review with the same materials and request.";
const std::string ENDED_NEXT_AFTER_RESTART =
    "The call is never made again. Add the reviewed files again (notes.txt) and review them to start the next review.";
const std::string ENDED_MAY_HAVE = "The model runtime may have received the request and its files: how the call ended is not known.";
// The stand-in runtime's 500, with the message the service recorded its failure with.
const std::string PROVIDER_ERROR_SAID =
    "PROVIDER_ERROR · The model runtime answered with an error (it ran out of memory, say). Its answer, as Vandr Engine "
    "recorded it: “LOCAL_RUNTIME_HTTP_500: stand-in runtime failure”. The runtime's own log may say more.";

// Whether the process has stopped itself (SIGSTOP), by its state in /proc.
bool stopped_itself(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// The type of the ledger's last event; empty when it holds none.
std::string last_ledger_event(const fs::path& ledger) {
    const auto events = ledger_events(ledger);
    return events.empty() ? "" : events.back();
}

// The first check of the window started again: the last review run from the
// builder, as the service recorded it, with what that means and the way on.
void expect_the_last_review(BuilderWindowScene& scene, const std::string& shot) {
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("RETURNED", 60)) << scene.text("state-pill") << " " << scene.text("error-text") << " "
                                               << scene.where(shot);
    EXPECT_TRUE(scene.text("result-note").starts_with("The last review run from the builder, as the service recorded it (read at "))
        << scene.text("result-note");
    EXPECT_EQ(scene.text("outcome-pill"), "EXECUTION_INTERRUPTED");
    auto fields = scene.desktop.fields(DesktopSession::by_id("result-fields"));
    EXPECT_EQ(fields["Server Work state"], "EXECUTION_INTERRUPTED");
    EXPECT_EQ(fields["Request and files"], ENDED_MAY_HAVE);
    // What the record holds: the call reserved, and no word of how it ended.
    EXPECT_EQ(fields["Model call"],
              "AMBIGUOUS_PROVIDER_EXECUTION · Vandr Engine stopped, or could not write its records, after it reserved the call "
              "and before it recorded how the call ended: its records do not say whether the call went out.");
    EXPECT_EQ(scene.text("result-ending-line"), ENDED_NEXT_AFTER_RESTART);
    EXPECT_FALSE(scene.enabled("form"));
    EXPECT_TRUE(scene.in_view("result-note")) << scene.where(shot);
    scene.photograph(shot, DesktopSession::by_id("result-card"));

    // The files chosen again start the next review; the next check does not
    // read the last one again.
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    ASSERT_TRUE(scene.pill_is("MATERIALS_SELECTED", 30)) << scene.text("state-pill");
    EXPECT_FALSE(scene.shown(DesktopSession::by_id("result-card")));
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("MATERIALS_SELECTED", 30)) << scene.text("state-pill") << " " << scene.text("error-text");
}

}  // namespace

// A call the runtime answered without a result: a 404 (it does not hold the
// bound model) and an error; and one whose connection it closed having read
// the request, before a byte of an answer. The result says what the call's record holds,
// what it means and what helps beside the code, never that the runtime did
// not take the call, and the way on: Check connection starts the next review.
TEST(BuilderWindow, ACallTheRuntimeAnsweredWithoutAResultSaysWhatItMeansAndTheWayOn) {
    BuilderWindowScene scene({.shots = "runtime-answered", .runtime_mode = "missing"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    const std::string at = scene.runtime->endpoint();
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));

    const struct {
        std::string mode, call;
    } cases[] = {
        {"missing", "MODEL_UNAVAILABLE · The model runtime at " + at + " answered the call: it does not hold the bound model "
                    "llama3.2:latest. Pull the model there (ollama pull llama3.2:latest), or bind one it holds in Vandr "
                    "Settings, Runtime Configuration."},
        {"error", PROVIDER_ERROR_SAID},
        {"drop", "TRANSPORT_INTERRUPTED · The model runtime at " + at + " took the request, and the connection ended "
                 "before any answer came: the runtime closed it, or it broke. The runtime's own log says why it ended "
                 "the connection; check that it runs (ollama serve)."},
    };
    std::size_t calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        scene.runtime->set(c.mode);
        ASSERT_EQ(scene.review(), "");
        EXPECT_EQ(scene.runtime->model_requests().size(), ++calls);
        auto fields = scene.desktop.fields(DesktopSession::by_id("result-fields"));
        EXPECT_EQ(fields["Server Work state"], "VALIDATION_BLOCKED");
        EXPECT_EQ(fields["Model call"], c.call);
        EXPECT_EQ(fields["Request and files"], "The model runtime received the request and its files.");
        EXPECT_EQ(scene.text("result-ending-line"), ENDED_NEXT_HERE);
        EXPECT_EQ(scene.text("result-card").find("did not take the call"), std::string::npos);
        scene.photograph(c.mode, DesktopSession::by_id("result-card"));

        // As it says: the next review, with the materials and the request kept.
        ASSERT_TRUE(scene.press("connect"));
        ASSERT_TRUE(scene.pill_is("MATERIALS_SELECTED", 30)) << scene.text("error-text");
    }
}

// The builder and the service killed at once while the runtime holds the
// approved call, and started again: the window knows nothing of that review,
// and its first check shows it as the service recorded it (interrupted, the
// call ambiguous), that the files may have reached the model, and the way
// on. The call is never sent again.
TEST(BuilderWindow, KilledWithTheCallOutTheFirstCheckAfterwardsShowsTheLastReview) {
    BuilderWindowScene scene({.shots = "killed-call-out", .runtime_mode = "held"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    ASSERT_EQ(scene.review("approve"), "");
    ASSERT_TRUE(scene.runtime->wait_for_model_requests(1)) << "the call never reached the runtime";

    // Both at once, as when the computer loses its power; started again as
    // a person starts them, the service first.
    scene.service->program.stop(SIGKILL);
    ASSERT_TRUE(scene.kill_window());
    scene.runtime->set("good", GROUNDED_ANSWER);
    ASSERT_TRUE(scene.service->program.start()) << read_file(scene.dir.path() / "control-plane.log");
    ASSERT_EQ(scene.open_window(), "");
    expect_the_last_review(scene, "1-read-back");
    EXPECT_EQ(scene.runtime->model_requests().size(), 1u) << "the call is never sent again";
}

// Killed once the service recorded the call's reservation and before the
// call went out (the service held at the durable write of that line, then
// killed with the window): the runtime got nothing. Started again, the first
// check says what the record holds, the call reserved and no word of how it
// ended, never that the call was out.
TEST(BuilderWindow, KilledOnceTheCallWasReservedBeforeItWentOutTheWindowSaysWhatTheRecordHolds) {
    TempDir disk_dir;
    const fs::path disk = disk_dir.path() / "fsync-wait";
    BuilderWindowScene scene({.shots = "killed-call-reserved",
                              .service_environment = test_support::with_preload({"SLOW_FSYNC_MS_FILE=" + disk.string()},
                                                                                VANDR_SLOW_FSYNC_PRELOAD)});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    const fs::path ledger = scene.dir.path() / "state" / "ledger" / "events.jsonl";
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    ASSERT_EQ(scene.review("", "approve"), "");

    // Each durable write of the service stops it first: gone on at once
    // until the line it is about to make durable is the call's reservation.
    const pid_t service = scene.service->program.pid();
    {
        std::ofstream(disk) << "stop";
    }
    ASSERT_TRUE(scene.press("approve"));
    const bool held = test_support::eventually([&] {
        if (!stopped_itself(service)) return false;
        if (last_ledger_event(ledger) == "ExecutorCallReserved") return true;
        ::kill(service, SIGCONT);
        return false;
    }, std::chrono::minutes(2), std::chrono::milliseconds(5));
    fs::remove(disk);
    if (!held) ::kill(service, SIGCONT);
    ASSERT_TRUE(held) << "the service never reached the call's reservation: " << last_ledger_event(ledger);
    scene.service->program.stop(SIGKILL);
    ASSERT_TRUE(scene.kill_window());
    EXPECT_TRUE(scene.runtime->model_requests().empty()) << "the call went out";

    ASSERT_TRUE(scene.service->program.start()) << read_file(scene.dir.path() / "control-plane.log");
    ASSERT_EQ(scene.open_window(), "");
    expect_the_last_review(scene, "1-read-back");
    EXPECT_TRUE(scene.runtime->model_requests().empty()) << "a call was sent";
}

// A review the runtime answered with its error, then more works than one
// list of the service names (run from the command line), and the builder
// started again: its first check finds that review however many works came
// since, and says how its call failed with the runtime's own message, which
// stands in the service's record of the call alone.
TEST(BuilderWindow, TheLastReviewIsFoundAfterMoreWorksThanAListNamesWithTheRuntimesMessage) {
    BuilderWindowScene scene({.shots = "last-review-many-works", .runtime_mode = "error"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    ASSERT_EQ(scene.review(), "");
    const std::string work = scene.desktop.fields(DesktopSession::by_id("result-fields"))["Work"];
    EXPECT_EQ(scene.desktop.fields(DesktopSession::by_id("result-fields"))["Model call"], PROVIDER_ERROR_SAID);
    ASSERT_TRUE(scene.kill_window());

    for (int i = 1; i <= 100; ++i) {
        auto ran = test_support::run_program(VANDRCTL_PATH, {"--socket", scene.service->socket.string(), "--timeout-seconds",
                                                              "120", "work", "run", "CREATE_AUDIT_ARTIFACT",
                                                              "Audit pass " + std::to_string(i), "pass-" + std::to_string(i)});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
    }
    ASSERT_EQ(scene.open_window(), "");
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("RETURNED", 60)) << scene.text("state-pill") << " " << scene.text("error-text");
    EXPECT_TRUE(scene.text("result-note").starts_with("The last review run from the builder, as the service recorded it (read at "))
        << scene.text("result-note");
    auto fields = scene.desktop.fields(DesktopSession::by_id("result-fields"));
    EXPECT_EQ(fields["Work"], work);
    EXPECT_EQ(fields["Server Work state"], "VALIDATION_BLOCKED");
    EXPECT_EQ(fields["Model call"], PROVIDER_ERROR_SAID);
    EXPECT_EQ(fields["Request and files"], "The model runtime received the request and its files.");
    EXPECT_EQ(scene.text("result-ending-line"), ENDED_NEXT_AFTER_RESTART);
    EXPECT_TRUE(scene.in_view("result-note")) << scene.where("1-read-back");
    scene.photograph("1-read-back", DesktopSession::by_id("result-card"));
    EXPECT_EQ(scene.runtime->model_requests().size(), 1u) << "the call is never sent again";
}
