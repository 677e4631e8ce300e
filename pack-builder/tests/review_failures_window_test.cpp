// The real builder window where a review goes wrong, as a person meets it:
// the service stopping during the approved call, a plan left too long, no
// model bound, a runtime the service refuses, and files it does not take.
// Each failure is read where the person is looking, and every screen is
// photographed at 1600 x 1000 and 1000 x 700.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder_window.hpp"
#include "child_process.hpp"
#include "control_plane_program.hpp"
#include "fault_campaign/inject/injector.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "source_review_steps.hpp"
#include "waiting.hpp"

using namespace builder_test;

namespace {

const auto by_id = DesktopSession::by_id;

// The step the side column marks as the one the person is at.
std::string active_step(BuilderWindowScene& scene) {
    for (const char* step : {"materials", "plan", "approval", "result", "candidate"}) {
        auto e = scene.desktop.see(by_id(std::string("step-") + step));
        if (e && e->current) return step;
    }
    return "none";
}

// The service's environment with its next rename once `signal` exists
// refused once, as a full disk refuses a snapshot's.
std::vector<std::string> refusing_the_rename_after(const fs::path& signal) {
    return test_support::with_preload({"VANDR_FAULT_CALL=rename", "VANDR_FAULT_NTH=1", "VANDR_FAULT_TIMES=1",
                                       "VANDR_FAULT_ERRNO=ENOSPC", "VANDR_FAULT_AFTER=" + signal.string()},
                                      VANDR_FAULT_INJECT_LIBRARY);
}

}  // namespace

// The service stops while the runtime holds the one approved call, by its
// ordinary stop and by a kill: the window says the service went away, and
// once it is back, "Check connection" shows what the service recorded for
// that work before the next review starts. The call is never sent again.
TEST(BuilderWindow, TheServiceStoppingDuringTheApprovedCallShowsWhatItRecorded) {
    BuilderWindowScene scene({.shots = "service-stops", .runtime_mode = "held"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));

    const struct {
        int signal;
        std::string name;
    } stops[] = {{SIGTERM, "stopped"}, {SIGKILL, "killed"}};
    std::size_t calls = 0;
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        ASSERT_EQ(scene.review("approve"), "");
        ASSERT_TRUE(scene.runtime->wait_for_model_requests(++calls)) << "the call never reached the runtime";
        scene.service->program.stop(stop.signal);
        // Gone with the call: whether it recorded the call's end is not known.
        ASSERT_TRUE(scene.pill_is("OUTCOME UNKNOWN")) << scene.where("1-" + stop.name);
        EXPECT_EQ(scene.text("error-title"), "Outcome unknown");
        const std::string why = scene.text("error-text") + " " + scene.text("error-detail");
        EXPECT_NE(why.find("CONTROL_PLANE_UNAVAILABLE"), std::string::npos) << why;
        EXPECT_EQ(why.find("EOF while parsing"), std::string::npos) << why;
        EXPECT_EQ(scene.text("connection-line"), "Not connected. Check the configured connection to begin.")
            << "no server state from before the stop";
        EXPECT_TRUE(scene.in_view("error-panel")) << scene.where("1-" + stop.name);
        EXPECT_EQ(active_step(scene), "approval") << "the steps stay where the person is";
        scene.photograph("1-" + stop.name, by_id("error-panel"));

        // Back on the same state root: first what it recorded for that work.
        ASSERT_TRUE(scene.service->program.start()) << read_file(scene.dir.path() / "control-plane.log");
        ASSERT_TRUE(scene.press("connect"));
        ASSERT_TRUE(scene.pill_is("RETURNED", 30)) << scene.text("error-text");
        auto recorded = scene.desktop.fields(by_id("result-fields"));
        EXPECT_EQ(recorded["Server Work state"], "EXECUTION_INTERRUPTED");
        // The call was out when the service stopped: it may have reached the runtime.
        EXPECT_EQ(recorded["Request and files"],
                  "The model runtime may have received the request and its files: how the call ended is not known.");
        EXPECT_EQ(scene.text("outcome-pill"), "EXECUTION_INTERRUPTED");
        EXPECT_EQ(scene.colour_of(PILL, "#DCF5E3"), 0) << "an interrupted work is never green";
        EXPECT_GT(scene.colour_of(by_id("outcome-pill"), "#FDECEA"), 0) << scene.where("2-recorded-" + stop.name);
        EXPECT_FALSE(scene.enabled("form"));
        EXPECT_TRUE(scene.text("result-note").starts_with("What the service recorded for this work")) << scene.text("result-note");
        EXPECT_NE(scene.text("connection-line"), "Not connected. Check the configured connection to begin.");
        // The check read the service: the failure it answered no longer shows.
        EXPECT_FALSE(scene.shown(by_id("error-panel"))) << scene.text("error-text");
        EXPECT_EQ(scene.runtime->model_requests().size(), calls) << "the call is never sent again";
        scene.photograph("2-recorded-" + stop.name, by_id("result-fields"));

        // Then the next review, with the materials and the request kept.
        ASSERT_TRUE(scene.press("connect"));
        ASSERT_TRUE(scene.pill_is("MATERIALS_SELECTED", 30)) << scene.text("error-text");
        EXPECT_TRUE(scene.shown(DesktopSession::button("View notes.txt")));
    }

    // A review that goes through; the service stops before its candidate is
    // formed: the failure shows beside the button, the steps stay at the result.
    scene.runtime->set("good", GROUNDED_ANSWER);
    ASSERT_EQ(scene.review(), "");
    EXPECT_EQ(scene.desktop.fields(by_id("result-fields"))["Server validation"], "PASSED");
    EXPECT_EQ(scene.runtime->model_requests().size(), calls + 1);
    scene.service->program.stop();
    ASSERT_TRUE(scene.press("form"));
    ASSERT_TRUE(scene.pill_is("BLOCKED", 30));
    EXPECT_NE(scene.text("error-text").find("CONTROL_PLANE_UNAVAILABLE"), std::string::npos) << scene.text("error-text");
    EXPECT_TRUE(scene.in_view("form")) << scene.where("3-form-failed");
    EXPECT_TRUE(scene.in_view("error-panel")) << "the failure beside its control; " << scene.where("3-form-failed");
    EXPECT_EQ(active_step(scene), "result");
    scene.photograph("3-form-failed", by_id("error-panel"));
}

// The service halted (SIGSTOP: it takes the connection and answers nothing)
// while a step goes out: the submission, then the approval of another
// review. The window says the step's outcome is unknown and that the service
// is not answering, never that the step was blocked; once the service goes
// on (SIGCONT), "Check connection" shows what it recorded, an approval it
// still holds, and offers its way on here: the approval decided, or the
// grant it holds run, its one call sent once.
TEST(BuilderWindow, AStepGoneUnansweredLeadsOnFromTheApprovalTheServiceHolds) {
    BuilderWindowScene scene({.shots = "service-halted"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));

    const struct {
        std::string step, note;
        bool reject;
        // The step the service holds once it recorded this one.
        std::string next;
    } cases[] = {
        {"submit", "The service recorded this submission: its approval is PENDING.", true, "DECIDE_APPROVAL"},
        {"approve", "The service recorded the grant; its one call has not run.", false, "EXECUTE"},
    };
    std::size_t calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        ASSERT_EQ(scene.review("", c.step), "");
        const pid_t service = scene.service->program.pid();
        ASSERT_EQ(::kill(service, SIGSTOP), 0);
        // It goes on whatever this step came to, so nothing after it meets it halted.
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{service};
        ASSERT_TRUE(scene.press(c.step));
        ASSERT_TRUE(scene.pill_is("OUTCOME UNKNOWN", 60)) << scene.text("error-text") << " " << scene.where("1-" + c.step + "-halted");
        EXPECT_EQ(scene.text("error-title"), "Outcome unknown");
        const std::string said = scene.text("error-text") + " " + scene.text("error-detail");
        EXPECT_NE(said.find("did not answer in time"), std::string::npos) << said;
        EXPECT_NE(said.find("Whether it was recorded is not known"), std::string::npos) << said;
        for (const char* machine : {"I/O failure", "os error", "Resource temporarily unavailable"})
            EXPECT_EQ(said.find(machine), std::string::npos) << said;
        EXPECT_EQ(scene.text("connection-line"), "Not connected. Check the configured connection to begin.")
            << "no server state from before the halt";
        EXPECT_EQ(scene.colour_of(PILL, "#FDECEA"), 0) << "an unknown outcome is not drawn as a refusal";
        scene.photograph("1-" + c.step + "-halted", by_id("error-panel"));

        ASSERT_EQ(::kill(service, SIGCONT), 0);
        // What it took while halted is recorded once its durable writes are
        // done: the read below is of that record, not of a moment before it.
        ASSERT_TRUE(service_holds_step(scene, c.next)) << "the service never recorded the " << c.step;
        ASSERT_TRUE(scene.press("connect"));
        ASSERT_TRUE(scene.pill_is("AWAITING_APPROVAL", 60)) << scene.text("error-text") << " " << scene.where("2-" + c.step + "-recorded");
        EXPECT_TRUE(scene.text("approval-note").starts_with(c.note)) << scene.text("approval-note");
        EXPECT_FALSE(scene.shown(by_id("error-panel"))) << scene.text("error-text");
        EXPECT_EQ(active_step(scene), "approval");
        EXPECT_TRUE(scene.enabled("approve"));
        EXPECT_EQ(scene.shown(by_id("reject")), c.reject) << "a grant the service holds is run, not rejected";
        EXPECT_EQ(scene.runtime->model_requests().size(), calls) << "nothing was sent meanwhile";
        scene.photograph("2-" + c.step + "-recorded", by_id("approval-card"));

        ASSERT_TRUE(scene.press("approve"));
        ASSERT_TRUE(scene.answered("RETURNED")) << scene.text("error-text");
        EXPECT_EQ(scene.desktop.fields(by_id("result-fields"))["Server validation"], "PASSED");
        EXPECT_EQ(scene.runtime->model_requests().size(), ++calls) << "the one call, once";
        EXPECT_TRUE(scene.enabled("form")) << "the result came back here: a candidate can be formed";
        scene.photograph("3-" + c.step + "-returned", by_id("result-fields"));

        // The next review, with the materials and the request kept.
        ASSERT_TRUE(scene.press("connect"));
        ASSERT_TRUE(scene.pill_is("MATERIALS_SELECTED", 30)) << scene.text("error-text");
    }
}

// What "Check connection" read back of a review whose submission went
// unanswered gives way once the next step goes out from it: the approval it
// showed is sent, and goes unanswered too. The window no longer says that
// the call is never sent again, nor shows that read as how the work stands
// now: the result is said as of that read, before the step, and the next
// check says what the service holds then, with its way on.
TEST(BuilderWindow, WhatAReadFoundGivesWayToTheNextStepGoneUnanswered) {
    BuilderWindowScene scene({.shots = "read-superseded"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    ASSERT_EQ(scene.review("", "submit"), "");
    const pid_t service = scene.service->program.pid();
    // It goes on whatever the test came to, so nothing after it meets it halted.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{service};
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    ASSERT_TRUE(scene.press("submit"));
    ASSERT_TRUE(scene.pill_is("OUTCOME UNKNOWN", 120)) << scene.text("error-text");
    ASSERT_EQ(::kill(service, SIGCONT), 0);
    // Read once the service has done the durable writes of what it took while halted.
    ASSERT_TRUE(service_holds_step(scene, "DECIDE_APPROVAL")) << "the service never recorded the submission";
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("AWAITING_APPROVAL", 120)) << scene.text("error-text");
    EXPECT_TRUE(scene.text("approval-note").starts_with("The service recorded this submission: its approval is PENDING."))
        << scene.text("approval-note");
    scene.photograph("1-read-back", by_id("approval-card"));

    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    ASSERT_TRUE(scene.press("approve"));
    ASSERT_TRUE(scene.pill_is("OUTCOME UNKNOWN", 120)) << scene.text("error-text") << " " << scene.where("2-approve-halted");
    const std::string note = scene.text("result-note");
    EXPECT_TRUE(note.starts_with("What the service recorded for this work as of ")) << note;
    EXPECT_NE(note.find(", before the step taken since; Check connection shows what it holds now."), std::string::npos) << note;
    EXPECT_EQ(note.find("never sent again"), std::string::npos) << note;
    EXPECT_FALSE(scene.shown(by_id("approval-note"))) << scene.text("approval-note");
    EXPECT_EQ(scene.runtime->model_requests().size(), 0u);
    scene.photograph("2-approve-halted", by_id("result-card"));

    // Read again: the grant the service took meanwhile, and its one call to run here.
    ASSERT_EQ(::kill(service, SIGCONT), 0);
    ASSERT_TRUE(service_holds_step(scene, "EXECUTE")) << "the service never recorded the grant";
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("AWAITING_APPROVAL", 120)) << scene.text("error-text") << " " << scene.where("3-read-again");
    EXPECT_TRUE(scene.text("approval-note").starts_with("The service recorded the grant; its one call has not run."))
        << scene.text("approval-note");
    EXPECT_FALSE(scene.shown(by_id("result-note"))) << scene.text("result-note");
    scene.photograph("3-read-again", by_id("approval-card"));
    ASSERT_TRUE(scene.press("approve"));
    ASSERT_TRUE(scene.pill_is("RETURNED", 120)) << scene.text("error-text");
    EXPECT_EQ(scene.runtime->model_requests().size(), 1u) << "the one call, once";
    EXPECT_FALSE(scene.shown(by_id("result-note"))) << scene.text("result-note");
}

namespace {

// What the service holds of `work`, as its operator's command line shows it
// on the same socket: the work's, its approval's and its call's states and
// the pack formed from it ("" for none); nullopt where it holds no such work.
struct Held {
    std::string work, approval, call, pack;
    bool operator==(const Held&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Held& h) {
    return out << "{" << h.work << ", " << h.approval << ", " << h.call << ", " << h.pack << "}";
}
std::optional<Held> held_by_service(BuilderWindowScene& scene, const std::string& work) {
    platform::process::RunRequest run;
    run.program = VANDRCTL_PATH;
    run.args = {"--socket", scene.service->socket.string(), "work", "show", work};
    run.timeout = std::chrono::seconds(60);
    auto ran = platform::process::run(run);
    if (!ran) return std::nullopt;
    if (ran->exit_code != 0) {
        EXPECT_NE(ran->err.find("NOT_FOUND"), std::string::npos) << ran->err;
        return std::nullopt;
    }
    auto shown = json::parse(ran->out);
    if (!shown) return std::nullopt;
    const auto first = [&](const char* list, std::initializer_list<std::string_view> path) {
        const json::Value* items = shown->get(list);
        if (items == nullptr || !items->is_array() || items->as_array().empty()) return std::string();
        return test_support::text_at(items->as_array().front(), path);
    };
    return Held{first("works", {"state"}), first("approvals", {"state"}), first("executions", {"executor_call", "call_state"}),
                first("source_reviews", {"user_pack_id"})};
}

std::size_t count_of(const std::vector<std::string>& events, const std::string& type) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), type));
}

}  // namespace

// A step goes out while the service is halted (SIGSTOP), and the service is
// then killed and started again on the same state root: the one answering
// is another instance, which holds the review short of that step and will
// never record it. Check connection says so, with both instances, what the
// service holds (as vandrctl work show says it on the same socket) and that
// the same control takes the step once, which it then does: one work, one
// grant and one call, one rejection, one candidate. While the service is
// halted, the way on named is one the window offers.
TEST(BuilderWindow, AStepGoneUnansweredBeforeTheServiceStartedAgainIsTakenOnceAsTheWindowSays) {
    BuilderWindowScene scene({.shots = "started-again"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    const fs::path ledger = scene.dir.path() / "state" / "ledger" / "events.jsonl";

    const std::string read_at = R"( \(read at [^)]+\))";
    const struct {
        std::string step;
        // Where the review is brought before the step: the step the review stops before ("" for the whole review).
        std::string before;
        // Where the window says it once read again, what the pill shows then, and the sentence.
        std::string note, read_back, said;
        Held held;
        // The pill once the step is taken again.
        std::string again;
    } cases[] = {
        {"submit", "submit", "plan-note", "PLAN_PREPARED",
         "it holds no record of (work-\\S+)" + read_at + ", so no work of this submission was recorded\\. Submit for approval submits it once\\.",
         {}, "AWAITING_APPROVAL"},
        {"approve", "approve", "approval-note", "AWAITING_APPROVAL",
         "it holds this approval as PENDING" + read_at + ", so nothing was granted\\. Approve and run once here grants it once and runs "
         "its one call once\\.",
         {"APPROVAL_PENDING", "PENDING", "", ""}, "RETURNED"},
        {"reject", "approve", "approval-note", "AWAITING_APPROVAL",
         "it holds this approval as PENDING" + read_at + ", so nothing was rejected\\. Reject here rejects it once\\.",
         {"APPROVAL_PENDING", "PENDING", "", ""}, "RETURNED"},
        {"form", "", "result-note", "RETURNED",
         "it holds no candidate formed from this result" + read_at + ", so nothing was formed\\. Form Candidate User Pack forms it once\\.",
         {"AWAITING_HUMAN_ACCEPTANCE", "GRANTED", "SUCCEEDED", ""}, "CANDIDATE_FORMED"},
    };
    const std::map<std::string, std::string> steps = {{"submit", "this submission"}, {"approve", "the grant"},
                                                      {"reject", "the rejection"}, {"form", "the formation"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        ASSERT_EQ(scene.review("", c.before), "");
        const std::string work_shown = scene.desktop.fields(by_id("result-fields"))["Work"];
        const std::size_t calls = scene.runtime->model_requests().size();
        const auto events = ledger_events(ledger);
        const std::string from = "control-plane-" + std::to_string(scene.service->program.pid());

        ASSERT_EQ(::kill(scene.service->program.pid(), SIGSTOP), 0);
        ASSERT_TRUE(scene.press(c.step));
        ASSERT_TRUE(scene.pill_is("OUTCOME UNKNOWN", 120)) << scene.text("error-text") << " " << scene.where(c.step + "-1-halted");
        // The way on it names is Check connection, which is offered.
        const std::string said = scene.text("error-text") + " " + scene.text("error-detail") + " " + scene.text("error-help");
        EXPECT_NE(said.find("heck the connection again"), std::string::npos) << said;
        EXPECT_TRUE(scene.enabled("connect")) << said;
        scene.photograph(c.step + "-1-halted", by_id("error-panel"));
        // Killed where it stands, and started again on the same state root.
        scene.service->program.stop(SIGKILL);
        ASSERT_TRUE(scene.service->program.start()) << read_file(scene.dir.path() / "control-plane.log");
        const std::string to = "control-plane-" + std::to_string(scene.service->program.pid());
        ASSERT_NE(from, to);

        ASSERT_TRUE(scene.press("connect"));
        ASSERT_TRUE(scene.pill_is(c.read_back, 60)) << scene.text("error-text") << " " << scene.where(c.step + "-2-started-again");
        const std::string note = scene.text(c.note);
        std::smatch m;
        // (The result's note says first what the service recorded of it.)
        EXPECT_TRUE(std::regex_search(note, m, std::regex(std::string(c.note == "result-note" ? "\\. " : "^") +
                                                          "Vandr Engine started again after " + steps.at(c.step) +
                                                          " went unanswered \\(instance " + to +
                                                          " answers now, where this window had read " + from + "\\): " + c.said + "$")))
            << note;
        const std::string work = c.step == "submit" ? (m.size() > 1 ? m[1].str() : "") : work_shown;
        ASSERT_TRUE(work.starts_with("work-")) << note;
        if (c.step == "submit") EXPECT_EQ(held_by_service(scene, work), std::nullopt);
        else EXPECT_EQ(held_by_service(scene, work), c.held);
        for (const char* stale : {"may still be recording", "in a moment", "is not known"})
            EXPECT_EQ(note.find(stale), std::string::npos) << note;
        EXPECT_FALSE(scene.shown(by_id("error-panel"))) << scene.text("error-text");
        EXPECT_TRUE(scene.enabled(c.step)) << "the control the note names is offered";
        scene.photograph(c.step + "-2-started-again", by_id(c.note));

        // As it says: the same control, and the step is recorded once.
        ASSERT_TRUE(scene.press(c.step));
        ASSERT_TRUE(scene.answered(c.again)) << scene.text("error-text");
        const auto now = ledger_events(ledger);
        if (c.step == "submit") {
            EXPECT_EQ(count_of(now, "WorkCreated"), count_of(events, "WorkCreated") + 1);
            EXPECT_EQ(held_by_service(scene, work), (Held{"APPROVAL_PENDING", "PENDING", "", ""}));
            // Its review goes on to its result, so that the next one can start.
            ASSERT_TRUE(scene.press("approve"));
            ASSERT_TRUE(scene.answered("RETURNED")) << scene.text("error-text");
        } else if (c.step == "approve") {
            EXPECT_EQ(count_of(now, "ApprovalGranted"), count_of(events, "ApprovalGranted") + 1);
            EXPECT_EQ(scene.runtime->model_requests().size(), calls + 1) << "the one call, once";
        } else if (c.step == "reject") {
            EXPECT_EQ(held_by_service(scene, work), (Held{"REJECTED", "REJECTED", "", ""}));
            EXPECT_EQ(scene.runtime->model_requests().size(), calls);
        } else {
            EXPECT_EQ(count_of(now, "UserPackFormed"), count_of(events, "UserPackFormed") + 1);
            EXPECT_TRUE(held_by_service(scene, work).value_or(Held{}).pack.starts_with("pack:user-"));
        }
        scene.photograph(c.step + "-3-taken-once", PILL);
        // The next review, with the materials and the request kept.
        ASSERT_TRUE(scene.press("connect"));
        ASSERT_TRUE(scene.pill_is("MATERIALS_SELECTED", 30)) << scene.text("error-text");
    }
}

// Connected, with notes.txt reviewed and the runtime chosen: the plan prepared.
void prepare_plan(BuilderWindowScene& scene) {
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    ASSERT_TRUE(scene.choose_runtime("Ollama"));
    ASSERT_TRUE(scene.press("prepare"));
    ASSERT_TRUE(scene.answered("PLAN_PREPARED")) << scene.text("error-text");
}

// A plan refused at its submission, prepared again: on to the approval.
void prepare_again_to_approval(BuilderWindowScene& scene) {
    ASSERT_TRUE(scene.press("prepare"));
    ASSERT_TRUE(scene.answered("PLAN_PREPARED")) << scene.text("error-text");
    EXPECT_FALSE(scene.shown(by_id("error-panel")));
    ASSERT_TRUE(scene.press("submit"));
    ASSERT_TRUE(scene.answered("AWAITING_APPROVAL")) << scene.text("error-text");
}

// The service's wall clock moved between Prepare and Submit (it runs under
// libfaketime, its offset in a file the test writes): by a minute and a half,
// past the plan's minute though the window's own clock has not reached it,
// the service refuses the plan as expired, which the window heads with its
// code, never the transport's words; by two hours, the session the plan was
// prepared under has ended. Each is said beside the button with the way on,
// nothing recorded, and preparing again goes on.
TEST(BuilderWindow, APlanWhoseSessionEndedIsPreparedAgain) {
    const fs::path faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!fs::exists(faketime)) GTEST_SKIP() << "no libfaketime to move the service's clock with";
    TempDir clock_dir;
    const fs::path clock = clock_dir.path() / "offset";
    customer_access::testing::spit(clock, "+0\n");
    BuilderWindowScene scene({.shots = "session-ended",
                              .service_environment = test_support::with_preload(
                                  {"FAKETIME_TIMESTAMP_FILE=" + clock.string(), "FAKETIME_NO_CACHE=1",
                                   "FAKETIME_DONT_FAKE_MONOTONIC=1"},
                                  faketime)});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(prepare_plan(scene));

    customer_access::testing::spit(clock, "+90\n");
    ASSERT_TRUE(scene.press("submit"));
    ASSERT_TRUE(scene.pill_is("BLOCKED", 30));
    EXPECT_EQ(scene.text("error-text"), "Not submitted · VANDR_LOCAL_PLAN_EXPIRED");
    EXPECT_EQ(scene.text("error-help"),
              "The plan expired before it was submitted; nothing was recorded. Prepare the work again: the materials and "
              "the request are kept.");
    EXPECT_FALSE(scene.enabled("submit")) << "the refused plan is not offered again";
    EXPECT_TRUE(scene.enabled("prepare"));
    scene.photograph("0-plan-expired", DesktopSession::by_id("error-panel"));
    ASSERT_TRUE(scene.press("prepare"));
    ASSERT_TRUE(scene.answered("PLAN_PREPARED")) << scene.text("error-text");

    customer_access::testing::spit(clock, "+2h\n");
    ASSERT_TRUE(scene.press("submit"));
    ASSERT_TRUE(scene.pill_is("BLOCKED", 30));
    EXPECT_NE(scene.text("error-text").find("LOCAL_SESSION_EXPIRED"), std::string::npos) << scene.text("error-text");
    EXPECT_EQ(scene.text("error-help"),
              "The session this was prepared under has ended: its time ran out by Vandr Engine's clock, which may have moved on "
              "since it was prepared. Nothing was recorded. Prepare the work again: the materials and the request are kept.");
    EXPECT_EQ(scene.text("plan-expiry"),
              "This plan can no longer be submitted: the session it was prepared under has ended. Prepare the work again: the "
              "materials and the request are kept.");
    EXPECT_EQ(active_step(scene), "plan");
    EXPECT_TRUE(scene.enabled("prepare")) << "preparing again is offered";
    scene.photograph("1-session-ended", by_id("error-panel"));

    ASSERT_NO_FATAL_FAILURE(prepare_again_to_approval(scene));
    scene.photograph("2-prepared-again", by_id("submit"));
}

// A plan left longer than its minute: the window counts down the time the
// service gave it and says when it has expired, offering "Prepare work"
// again and no longer "Submit for approval", and preparing again goes on to
// the approval.
TEST(BuilderWindow, APlanLeftTooLongIsPreparedAgain) {
    BuilderWindowScene scene({.shots = "plan-expiry"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(prepare_plan(scene));
    EXPECT_TRUE(scene.in_view("submit")) << "the plan is brought into view; " << scene.where("1-time-left");
    const std::string left = scene.text("plan-expiry");
    // The time beside records in UTC carries its zone.
    EXPECT_TRUE(std::regex_match(
        left, std::regex("Submit within [1-6]?[0-9] s: the service refuses this plan after [0-9]{2}:[0-9]{2}:[0-9]{2} "
                         "(UTC|GMT([+-][0-9]{1,2}(:[0-9]{2})?)?|[A-Z]{3,5})\\.")))
        << left;
    EXPECT_FALSE(scene.enabled("prepare")) << "a live plan is not prepared over";
    scene.photograph("1-time-left", by_id("submit"));

    const std::string expired = "This plan has expired. Prepare the work again: the materials and the request are kept.";
    ASSERT_TRUE(scene.desktop.wait_text(by_id("plan-expiry"), expired, 180)) << scene.text("plan-expiry");
    EXPECT_TRUE(scene.enabled("prepare"));
    EXPECT_FALSE(scene.enabled("submit")) << "an expired plan is not offered for submission";
    EXPECT_TRUE(scene.in_view("submit") && scene.in_view("plan-expiry")) << scene.where("2-expired");
    EXPECT_EQ(active_step(scene), "plan");
    scene.photograph("2-expired", by_id("submit"));

    ASSERT_NO_FATAL_FAILURE(prepare_again_to_approval(scene));
    EXPECT_TRUE(scene.runtime->model_requests().empty());
}

// A plan prepared before the service started again on the same state root,
// after its ordinary stop or a kill, is submitted to the one serving now: its
// session and plan are records of the store, not of the process. The review
// goes on to its one call.
TEST(BuilderWindow, APlanPreparedBeforeTheServiceStartedAgainIsSubmitted) {
    BuilderWindowScene scene({.shots = "restart-before-submit"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    std::size_t calls = 0;
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "stopped" : "killed");
        if (calls == 0) {
            ASSERT_NO_FATAL_FAILURE(prepare_plan(scene));
        } else {
            // The next review, with the materials and the request kept.
            ASSERT_TRUE(scene.press("connect"));
            ASSERT_TRUE(scene.pill_is("MATERIALS_SELECTED", 30)) << scene.text("error-text");
            ASSERT_EQ(scene.review("", "submit"), "");
        }
        scene.service->program.stop(signal);
        ASSERT_TRUE(scene.service->program.start()) << read_file(scene.dir.path() / "control-plane.log");
        ASSERT_TRUE(scene.press("submit"));
        ASSERT_TRUE(scene.answered("AWAITING_APPROVAL")) << scene.text("error-text");
        EXPECT_FALSE(scene.shown(by_id("error-panel"))) << scene.text("error-text");
        scene.photograph(std::string("1-submitted-after-") + (signal == SIGTERM ? "a-stop" : "a-kill"), by_id("approve"));
        ASSERT_TRUE(scene.press("approve"));
        ASSERT_TRUE(scene.answered("RETURNED")) << scene.text("error-text");
        EXPECT_EQ(scene.desktop.fields(by_id("result-fields"))["Server validation"], "PASSED");
        EXPECT_EQ(scene.runtime->model_requests().size(), ++calls);
    }
}

// Another service on the builder's socket, with a state root of its own,
// where the one the plan was prepared with served: the submission is refused
// for a session the one answering never held, said as another service
// answering (never as the service started again, which keeps the session),
// and preparing again goes on to the approval there. That service put back
// in its place, its own session is unknown to the first: the approval is
// refused the same way, and the way on names the one it was prepared with.
TEST(BuilderWindow, APlanPreparedWithAnotherServiceSaysAnotherOneAnswers) {
    BuilderWindowScene scene({.shots = "another-service"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    const fs::path home = scene.dir.path();
    test_support::ControlPlaneProgram other({.state_root = home / "state-other",
                                             .socket = scene.service->socket,
                                             .environment = {"HOME=" + home.string()},
                                             .log = home / "control-plane-other.log",
                                             .arguments = {"--local-model-endpoint", scene.runtime->endpoint()}});
    ASSERT_NO_FATAL_FAILURE(prepare_plan(scene));
    scene.service->program.stop(SIGTERM);
    ASSERT_TRUE(other.start()) << read_file(home / "control-plane-other.log");

    ASSERT_TRUE(scene.press("submit"));
    ASSERT_TRUE(scene.pill_is("BLOCKED", 30));
    EXPECT_EQ(scene.text("error-text"), "Not submitted · LOCAL_SESSION_UNKNOWN");
    const std::string elsewhere =
        "Vandr Engine holds no record of the session this was prepared under, though its preparation recorded it: another "
        "Vandr Engine answers now than the one it was prepared with (one on another state root, or one whose records were "
        "replaced). Nothing was recorded.";
    EXPECT_EQ(scene.text("error-help"), elsewhere + " Prepare the work again to submit it to the one answering now: the "
                                                    "materials and the request are kept.");
    EXPECT_EQ(scene.text("plan-expiry"),
              "This plan can no longer be submitted here: the Vandr Engine answering now is not the one it was prepared with. "
              "Prepare the work again to submit it to the one answering now: the materials and the request are kept.");
    EXPECT_TRUE(scene.enabled("prepare"));
    EXPECT_FALSE(scene.enabled("submit"));
    scene.photograph("1-submitted-to-another", by_id("error-panel"));
    ASSERT_NO_FATAL_FAILURE(prepare_again_to_approval(scene));

    other.stop(SIGTERM);
    ASSERT_TRUE(scene.service->program.start()) << read_file(home / "control-plane.log");
    ASSERT_TRUE(scene.press("approve"));
    ASSERT_TRUE(scene.pill_is("BLOCKED", 30));
    const std::string detail = scene.text("error-detail");
    EXPECT_EQ(detail.find("VANDR_IPC_SECURITY_REJECTED · " + elsewhere +
                          " Only the Vandr Engine it was prepared with goes on with this review."),
              0u)
        << detail;
    EXPECT_EQ(detail.find("started again"), std::string::npos) << detail;
    EXPECT_TRUE(scene.runtime->model_requests().empty()) << "no call went out";
    scene.photograph("2-approved-with-another", by_id("error-panel"));
}

// What stands in the way is said before anything is sent: with no model
// bound, where to bind one, as soon as the connection is checked; files the
// review does not take, named beside the chooser, which offers only the kinds
// it takes, the review standing as it was; and a runtime the service does not
// pin reviews to, refused at preparation with the service's reason beside its
// code.
TEST(BuilderWindow, WhatStandsInTheWayIsSaidBeforeAnythingIsSent) {
    BuilderWindowScene scene({.shots = "before-sending", .model_bound = false});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    const fs::path home = scene.dir.path();
    customer_access::testing::spit(home / "notes.pdf", "%PDF-1.4\n");
    customer_access::testing::spit(home / "big.log", std::string(70000, 'a'));

    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    const std::string note = scene.text("runtime-note");
    EXPECT_TRUE(note.starts_with("No model is bound to ollama.local: ")) << note;
    EXPECT_NE(note.find("Settings, Runtime Configuration, the ollama.local card"), std::string::npos) << note;
    scene.photograph("1-no-model", by_id("runtime-note"));

    // The chooser offers the kinds of file the review takes.
    std::vector<std::string> chooser;
    ASSERT_TRUE(scene.press("add-materials"));
    ASSERT_TRUE(scene.desktop.choose_file(home / "notes.pdf", [&] {
        scene.desktop.wait_until([&] {
            chooser = scene.desktop.window_texts("Select Files");
            return std::find(chooser.begin(), chooser.end(), "Text and Markdown (.txt, .log, .md, .markdown)") != chooser.end();
        }, 30);
        // The chooser as it opened, over the window: its filter at its foot.
        scene.desktop.run("import", {"-window", "root", "-crop", "1600x1200+0+0",
                                     (fs::path(VANDR_BUILDER_BIN_DIR) / "builder-before-sending-2-chooser.png").string()});
    }));
    EXPECT_NE(std::find(chooser.begin(), chooser.end(), "Text and Markdown (.txt, .log, .md, .markdown)"), chooser.end())
        << testing::PrintToString(chooser);

    // A file it does not take is named beside the chooser; nothing turns red.
    const struct {
        std::string file, text, detail, help;
    } refused[] = {
        {"notes.pdf", "Supported files: .txt, .log, .md, .markdown.", "Not taken: notes.pdf. Nothing of this choice was added.",
         "Correct the selected materials or request before preparing."},
        {"big.log", "Select 1–8 files, at most 65,536 bytes each and 98,304 bytes combined.",
         "Too large: big.log (70,000 bytes).", "The selected files were not read."},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.file);
        if (r.file != "notes.pdf") {
            ASSERT_TRUE(scene.press("add-materials"));
            ASSERT_TRUE(scene.desktop.choose_file(home / r.file));
        }
        ASSERT_TRUE(scene.desktop.wait_text(by_id("error-text"), r.text, 30)) << scene.text("error-text");
        EXPECT_EQ(scene.text("error-detail"), r.detail);
        EXPECT_EQ(scene.text("error-help"), r.help);
        EXPECT_TRUE(scene.in_view("error-panel") && scene.in_view("add-materials")) << scene.where("2-not-taken-" + r.file);
        EXPECT_EQ(scene.text("state-pill"), "READY") << "nothing was sent: the review stands";
        EXPECT_EQ(scene.colour_of(PILL, "#FDECEA"), 0);
        scene.photograph("2-not-taken-" + r.file, by_id("error-panel"));
    }

    // The runtime the service pins reviews to is another: its reason beside its code.
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    EXPECT_FALSE(scene.shown(by_id("error-panel"))) << "a file taken ends the refusal";
    ASSERT_TRUE(scene.choose_runtime("Google Vertex AI"));
    ASSERT_TRUE(scene.press("prepare"));
    ASSERT_TRUE(scene.pill_is("BLOCKED", 60));
    const std::string why = scene.text("error-text");
    EXPECT_NE(why.find("VANDR_OPERATOR_AUTHORIZATION_DENIED: SOURCE_REVIEW_RUNTIME_NOT_PINNED"), std::string::npos) << why;
    EXPECT_TRUE(scene.in_view("error-panel") && scene.in_view("prepare")) << scene.where("3-not-pinned");
    EXPECT_EQ(active_step(scene), "materials");
    scene.photograph("3-not-pinned", by_id("error-panel"));
}

// The review's approval is rejected elsewhere (another window on the same
// service) while the builder still offers it: approving then is no failure
// of this review. The builder reads the service at once and shows what it
// recorded, saying the decision was taken elsewhere; nothing more is sent.
TEST(BuilderWindow, AnApprovalDecidedElsewhereIsShownAsTheServiceRecordedIt) {
    BuilderWindowScene scene({.shots = "decided-elsewhere"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    ASSERT_EQ(scene.review("", "approve"), "");

    // Another client of the same service rejects it, with the plan the service lists.
    test_support::ReviewSteps elsewhere(scene.service->socket, "elsewhere-1");
    auto listed = elsewhere.query();
    ASSERT_EQ(listed.status, "OK") << test_support::refusal(listed);
    const json::Value* steps = listed.payload.get("source_reviews");
    ASSERT_TRUE(steps && steps->is_array() && steps->as_array().size() == 1);
    const json::Value& step = steps->as_array().front();
    json::Object plan;
    plan.insert_or_assign("plan_id", test_support::text_at(step, {"plan_id"}));
    plan.insert_or_assign("plan_digest", test_support::text_at(step, {"plan_digest"}));
    elsewhere.plan = json::Value(std::move(plan));
    json::Object work, approval, pending;
    work.insert_or_assign("work_id", test_support::text_at(step, {"work_id"}));
    approval.insert_or_assign("approval_id", test_support::text_at(step, {"approval_id"}));
    pending.insert_or_assign("work", json::Value(std::move(work)));
    pending.insert_or_assign("approval", json::Value(std::move(approval)));
    auto rejected = elsewhere.decide(json::Value(std::move(pending)), "REJECT");
    ASSERT_EQ(rejected.status, "OK") << test_support::refusal(rejected);
    scene.photograph("1-still-offered", by_id("approve"));

    ASSERT_TRUE(scene.press("approve"));
    ASSERT_TRUE(scene.pill_is("RETURNED", 60)) << scene.text("error-text") << " " << scene.where("2-recorded");
    EXPECT_FALSE(scene.shown(by_id("error-panel"))) << scene.text("error-text");
    const std::string note = scene.text("result-note");
    EXPECT_TRUE(note.starts_with("VANDR_WORK_STATE_CONFLICT · This was already decided elsewhere")) << note;
    auto recorded = scene.desktop.fields(by_id("result-fields"));
    EXPECT_EQ(recorded["Server Work state"], "REJECTED");
    EXPECT_EQ(scene.text("outcome-pill"), "APPROVAL REJECTED");
    EXPECT_TRUE(scene.runtime->model_requests().empty()) << "a model call was sent";
    scene.photograph("2-recorded", by_id("result-fields"));
}

// A model call the service records as failed keeps, in the result card, the
// code the service recorded, with what it means beside it: a code of one
// word as much as one of several. The runtime holding the call past the
// service's wait is recorded TIMEOUT.
TEST(BuilderWindow, AFailedModelCallShowsTheCodeTheServiceRecorded) {
    BuilderWindowScene scene({.shots = "call-timed-out", .runtime_mode = "timeout"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    ASSERT_EQ(scene.review("approve"), "");
    // The service waits 60 s for the runtime and then writes what the call
    // came to; the window waits 65 s, and reads it back when that was not enough.
    ASSERT_TRUE(scene.answered("RETURNED")) << scene.text("error-text") << " " << scene.where("1-timed-out");
    if (scene.ways_on() > 0) {
        EXPECT_TRUE(scene.text("result-note").starts_with("What the service recorded for this work")) << scene.text("result-note");
    }
    auto recorded = scene.desktop.fields(by_id("result-fields"));
    EXPECT_TRUE(recorded["Model call"].starts_with("TIMEOUT · The model runtime gave no whole answer within the call's time"))
        << recorded["Model call"] << " " << scene.where("1-timed-out");
    EXPECT_EQ(recorded["Request and files"], "The model runtime received the request and its files.");
    EXPECT_EQ(recorded["Server Work state"], "VALIDATION_BLOCKED");
    EXPECT_EQ(scene.runtime->model_requests().size(), 1u) << "one call, never sent again";
    scene.photograph("1-timed-out", by_id("result-fields"));
}

// A step the service refused because a write of its own failed, as a
// person's setup refuses it: its ledger line past the file-size limit the
// service runs under (ulimit -f; set here with prlimit), or its snapshot,
// written after the step's first line, on a disk that filled then (the
// snapshot's rename refused once, as a full disk refuses it). The error
// panel says the cause, what of the step is kept, what to mend and that
// Check connection leads on. For a submission, Check connection reads back
// that no work of it was recorded and offers Submit again, which submits it
// once, on to its approval and its one call; for a candidate, it reads back
// the result, which forms it then.
TEST(BuilderWindow, AStepTheServicesOwnWriteRefusedIsTakenAgainFromWhatCheckConnectionReadsBack) {
    TempDir signal_dir;
    const fs::path signal = signal_dir.path() / "refuse-the-next-rename";
    BuilderWindowScene scene({.shots = "write-refused",
                              .service_environment = refusing_the_rename_after(signal)});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    const fs::path state = scene.dir.path() / "state";
    const fs::path ledger = state / "ledger" / "events.jsonl";
    const pid_t service = scene.service->program.pid();
    rlimit original{};
    ASSERT_EQ(::prlimit(service, RLIMIT_FSIZE, nullptr, &original), 0);
    const auto limit_files = [&](rlim_t bytes) {
        const rlimit limit{bytes, original.rlim_max};
        return ::prlimit(service, RLIMIT_FSIZE, &limit, nullptr) == 0;
    };
    const std::string again = "then check the connection again, which shows what Vandr Engine recorded of this review and the "
                              "step it leads to.";

    const struct {
        std::string name;
        std::function<bool()> refuse, lift;
        // What the panel says after the code, and the lines of the step the ledger keeps.
        std::string said;
        std::vector<std::string> kept;
    } cases[] = {
        {"ledger", [&] { return limit_files(fs::file_size(ledger)); }, [&] { return limit_files(original.rlim_cur); },
         "Vandr Engine could not write its ledger " + ledger.string() + " (File too large): it would grow past the largest "
         "file Vandr Engine may write, the file-size limit it was started under (ulimit -f). The step stopped there, and that "
         "line was not recorded. Start vandr-control-plane again without that limit (ulimit -f unlimited in the shell that "
         "starts it), " + again,
         {}},
        {"snapshot", [&] { test_support::start_counting(signal); return true; }, [&] { return fs::remove(signal); },
         "Vandr Engine could not write its snapshot " + (state / "canonical-state.json").string() + " (No space left on "
         "device): the disk it is on is full. The step stopped after the line it had just written to its ledger, which is "
         "kept: the step may be recorded only in part, perhaps no further than its reservation. Free space on the disk that "
         "holds its state root " + state.string() + ", " + again,
         {"LocalPhaseReserved"}},
    };
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    std::size_t calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(scene.review("", "submit"), "");
        const auto before = ledger_events(ledger);
        ASSERT_TRUE(c.refuse());
        ASSERT_TRUE(scene.press("submit"));
        const bool refused = scene.pill_is("BLOCKED", 60);
        ASSERT_TRUE(c.lift());
        ASSERT_TRUE(refused) << scene.text("error-text") << " " << scene.where("1-" + c.name + "-refused");
        // What happened heads the panel; the code and the way on are beside it.
        const std::string code = "VANDR_CONTROL_PLANE_REQUEST_FAILED · ";
        const std::string detail = scene.text("error-detail");
        ASSERT_TRUE(detail.starts_with(code)) << detail;
        EXPECT_EQ(scene.text("error-text") + " " + detail.substr(code.size()), c.said) << scene.text("error-text");
        EXPECT_TRUE(c.said.starts_with(scene.text("error-text"))) << scene.text("error-text");
        EXPECT_TRUE(scene.in_view("error-panel")) << scene.where("1-" + c.name + "-refused");
        EXPECT_EQ(active_step(scene), "plan") << "the steps stay where the person is";
        auto after = ledger_events(ledger);
        ASSERT_GE(after.size(), before.size());
        EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()), c.kept);
        scene.photograph("1-" + c.name + "-refused", by_id("error-panel"));

        // As the panel says: Check connection reads back what was recorded,
        // which is no work, and the same plan is submitted again.
        ASSERT_TRUE(scene.press("connect"));
        ASSERT_TRUE(scene.pill_is("PLAN_PREPARED", 30)) << scene.text("error-text") << " " << scene.where("2-" + c.name + "-read");
        const std::string read = scene.text("plan-note");
        std::smatch named;
        EXPECT_TRUE(std::regex_match(read, named, std::regex("Vandr Engine holds no record of (work-[^ ]+) \\(read at [^)]+\\): no "
                                                             "work of this submission was recorded, and Submit for approval "
                                                             "submits it once\\.")))
            << read;
        const std::string work = named.size() > 1 ? named[1].str() : "";
        EXPECT_FALSE(scene.shown(by_id("error-panel"))) << scene.text("error-text");
        EXPECT_EQ(active_step(scene), "plan");
        EXPECT_TRUE(scene.in_view("plan-note") && scene.in_view("submit")) << scene.where("2-" + c.name + "-read");
        EXPECT_TRUE(scene.enabled("submit"));
        scene.photograph("2-" + c.name + "-read", by_id("plan-note"));

        ASSERT_TRUE(scene.press("submit"));
        ASSERT_TRUE(scene.answered("AWAITING_APPROVAL")) << scene.text("error-text") << " " << scene.where("3-" + c.name + "-submitted");
        ASSERT_TRUE(scene.press("approve"));
        ASSERT_TRUE(scene.answered("RETURNED")) << scene.text("error-text");
        auto result = scene.desktop.fields(by_id("result-fields"));
        EXPECT_EQ(result["Server validation"], "PASSED");
        EXPECT_EQ(result["Work"], work) << "the work the plan named, submitted as it stood";
        EXPECT_EQ(scene.runtime->model_requests().size(), ++calls) << "the one call, once";
        const auto submitted = ledger_events(ledger);
        EXPECT_EQ(std::count(submitted.begin(), submitted.end(), "WorkCreated") -
                      std::count(before.begin(), before.end(), "WorkCreated"),
                  1)
            << "one work of the submission";
        scene.photograph("3-" + c.name + "-submitted", by_id("result-fields"));

        // The next review, with the materials and the request kept.
        ASSERT_TRUE(scene.press("connect"));
        ASSERT_TRUE(scene.pill_is("MATERIALS_SELECTED", 30)) << scene.text("error-text");
    }

    // The candidate of a result, its ledger line past the limit: Check
    // connection reads back the result, and it is formed from there.
    ASSERT_EQ(scene.review(), "");
    ASSERT_TRUE(limit_files(fs::file_size(ledger)));
    ASSERT_TRUE(scene.press("form"));
    const bool refused = scene.pill_is("BLOCKED", 60);
    ASSERT_TRUE(limit_files(original.rlim_cur));
    ASSERT_TRUE(refused) << scene.text("error-text");
    EXPECT_TRUE(scene.text("error-detail").ends_with("(ulimit -f unlimited in the shell that starts it), " + again))
        << scene.text("error-detail");
    EXPECT_EQ(active_step(scene), "result");
    scene.photograph("4-form-refused", by_id("error-panel"));
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("RETURNED", 30)) << scene.text("error-text") << " " << scene.where("5-form-read");
    EXPECT_TRUE(scene.text("result-note").starts_with("What the service recorded for this work")) << scene.text("result-note");
    EXPECT_FALSE(scene.shown(by_id("error-panel"))) << scene.text("error-text");
    EXPECT_TRUE(scene.enabled("form")) << "no candidate was formed: it is offered again";
    scene.photograph("5-form-read", by_id("form"));
    ASSERT_TRUE(scene.press("form"));
    ASSERT_TRUE(scene.answered("CANDIDATE_FORMED")) << scene.text("error-text");
    const auto formed = ledger_events(ledger);
    EXPECT_EQ(std::count(formed.begin(), formed.end(), "UserPackFormed"), 1) << "one candidate";
    EXPECT_EQ(scene.runtime->model_requests().size(), calls + 1) << "no call is sent again";
    scene.photograph("6-formed", by_id("candidate-card"));
}

// A grant whose snapshot the service's full disk refused once its ledger
// took the grant's line (the snapshot's rename refused, as a full disk
// refuses it): the work is left with its grant and no call. The error panel
// heads the refusal with what happened, the code and the way on beside it,
// never the transport's raw words; Check connection reads back the grant
// held, never as PENDING, with no Reject; Approve and run once runs its one
// call, once, and no second grant is recorded.
TEST(BuilderWindow, AGrantCutShortByAFullDiskIsRunOnceFromWhatCheckConnectionReadsBack) {
    TempDir signal_dir;
    const fs::path signal = signal_dir.path() / "refuse-the-next-rename";
    BuilderWindowScene scene({.shots = "grant-held",
                              .service_environment = refusing_the_rename_after(signal)});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    const fs::path state = scene.dir.path() / "state";
    const fs::path ledger = state / "ledger" / "events.jsonl";
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    ASSERT_EQ(scene.review("", "approve"), "");
    const auto before = ledger_events(ledger);

    test_support::start_counting(signal);
    ASSERT_TRUE(scene.press("approve"));
    const bool refused = scene.pill_is("BLOCKED", 60);
    fs::remove(signal);
    ASSERT_TRUE(refused) << scene.text("error-text") << " " << scene.where("1-refused");
    auto after = ledger_events(ledger);
    ASSERT_GE(after.size(), before.size());
    const std::vector<std::string> kept(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
    ASSERT_EQ(std::count(kept.begin(), kept.end(), "ApprovalGranted"), 1) << "the grant's line is kept";
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "ExecutionReserved"), 0) << "no call reserved";
    // What happened first, then the code and the way on; no raw transport words.
    const std::string headline = scene.text("error-text");
    EXPECT_TRUE(headline.starts_with("Vandr Engine could not write its snapshot " + (state / "canonical-state.json").string() +
                                     " (No space left on device): the disk it is on is full."))
        << headline;
    for (const char* machine : {"protocol failure", "I/O failure", "os error"})
        EXPECT_EQ(headline.find(machine), std::string::npos) << headline;
    EXPECT_TRUE(scene.text("error-detail").starts_with("VANDR_CONTROL_PLANE_REQUEST_FAILED · Free space on the disk that holds "
                                                       "its state root " + state.string() + ", then check the connection again"))
        << scene.text("error-detail");
    EXPECT_TRUE(scene.in_view("error-panel")) << scene.where("1-refused");
    scene.photograph("1-refused", by_id("error-panel"));
    EXPECT_EQ(scene.runtime->model_requests().size(), 0u);

    // As the panel says: Check connection reads back the grant the service holds.
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("AWAITING_APPROVAL", 30)) << scene.text("error-text") << " " << scene.where("2-held");
    const std::string note = scene.text("approval-note");
    EXPECT_TRUE(note.starts_with("The service recorded the grant; its one call has not run.")) << note;
    EXPECT_EQ(note.find("PENDING"), std::string::npos) << note;
    EXPECT_FALSE(scene.shown(by_id("reject"))) << "a grant the service holds is not rejected";
    EXPECT_TRUE(scene.enabled("approve"));
    scene.photograph("2-held", by_id("approval-card"));

    ASSERT_TRUE(scene.press("approve"));
    ASSERT_TRUE(scene.pill_is("RETURNED", 120)) << scene.text("error-text") << " " << scene.where("3-ran");
    EXPECT_EQ(scene.desktop.fields(by_id("result-fields"))["Server validation"], "PASSED");
    EXPECT_EQ(scene.runtime->model_requests().size(), 1u) << "the one call, once";
    const auto ran = ledger_events(ledger);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "ApprovalGranted"), 1) << "one grant recorded";
    scene.photograph("3-ran", by_id("result-fields"));
}
