// The real builder window against a service on a disk that other writers keep
// busy: every durable write of the service waits 800 or 1500 ms (the slow-disk
// preload in it), so each step's answer comes after the window has given up
// on it. The way on the window offers after each such step carries the review
// to its candidate, each step recorded once: Check connection takes up the
// preparation with the requests it sent, says of a submission it reads before
// the service recorded it that the service may still be recording it, and
// the grant the service holds runs its one call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "builder_window.hpp"
#include "child_process.hpp"
#include "json_members.hpp"

using namespace builder_test;

namespace {

// How many events of `type` the ledger holds; of a phase `phase` of a local
// operation when it is given.
long recorded(const fs::path& ledger, const std::string& type, const std::string& phase = "") {
    const auto events = ledger_records(ledger);
    return std::count_if(events.begin(), events.end(), [&](const json::Value& e) {
        return test_support::text_at(e, {"event_type"}) == type &&
               (phase.empty() || test_support::text_at(e, {"payload", "local_phase", "phase"}) == phase);
    });
}

// Presses Check connection until the pill shows `state`, never a new review
// (MATERIALS_SELECTED) in between: the step it takes up is recorded once.
::testing::AssertionResult checked_until(BuilderWindowScene& scene, const std::string& state) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < until) {
        if (!scene.press("connect", 120)) return ::testing::AssertionFailure() << "Check connection was not offered";
        std::string seen;
        const bool settled = scene.desktop.wait_until([&] {
            seen = scene.text("state-pill");
            return seen == state || seen == "OUTCOME UNKNOWN" || seen == "MATERIALS_SELECTED" || seen == "BLOCKED";
        }, 180);
        if (!settled) return ::testing::AssertionFailure() << "no answer to Check connection: " << seen;
        if (seen == state) return ::testing::AssertionSuccess();
        if (seen != "OUTCOME UNKNOWN")
            return ::testing::AssertionFailure() << "Check connection led to " << seen << ": " << scene.text("error-text");
    }
    return ::testing::AssertionFailure() << "still not " << state << ": " << scene.text("error-text");
}

void review_on_a_slow_disk(int fsync_ms) {
    const std::string ms = std::to_string(fsync_ms);
    BuilderWindowScene scene({.shots = "slow-disk-" + ms,
                              .service_environment = test_support::with_preload({"SLOW_FSYNC_MS=" + ms},
                                                                                VANDR_SLOW_FSYNC_PRELOAD)});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    const fs::path ledger = scene.dir.path() / "state" / "ledger" / "events.jsonl";
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 60)) << scene.text("error-text");
    ASSERT_TRUE(scene.materials("Check that the retry limit stays at three."));
    ASSERT_TRUE(scene.choose_runtime("Ollama"));

    // Staging the file takes the service longer than the window waits: the
    // outcome is unknown, and Check connection takes the preparation up.
    ASSERT_TRUE(scene.press("prepare"));
    ASSERT_TRUE(scene.pill_is("OUTCOME UNKNOWN", 120)) << scene.text("error-text") << " " << scene.where("1-prepare-unanswered");
    EXPECT_NE(scene.text("error-detail").find("check the connection again, which takes up this same preparation"),
              std::string::npos)
        << scene.text("error-detail");
    EXPECT_EQ(scene.text("error-help"), "Nothing is sent again on its own. Check connection takes up this preparation where it stopped.");
    scene.photograph("1-prepare-unanswered", DesktopSession::by_id("error-panel"));
    ASSERT_TRUE(checked_until(scene, "PLAN_PREPARED")) << scene.where("2-prepared");
    EXPECT_FALSE(scene.shown(DesktopSession::by_id("error-panel"))) << scene.text("error-text");
    EXPECT_TRUE(scene.enabled("submit"));
    EXPECT_EQ(recorded(ledger, "LocalPlanPrepared"), 1) << "one plan";
    EXPECT_EQ(recorded(ledger, "LocalPhaseCommitted", "STAGE_INPUTS"), 1) << "one staging";
    scene.photograph("2-prepared", DesktopSession::by_id("plan-card"));

    // The submission's writes outlast the wait too; read at once, the
    // service holds no work of it yet, and may still be recording it.
    ASSERT_TRUE(scene.press("submit"));
    ASSERT_TRUE(scene.pill_is("OUTCOME UNKNOWN", 120)) << scene.text("error-text");
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("PLAN_PREPARED", 120)) << scene.text("error-text") << " " << scene.where("3-submission-recording");
    const std::string note = scene.text("plan-note");
    EXPECT_TRUE(std::regex_match(note, std::regex("Vandr Engine holds no record of work-[^ ]+ yet \\(read at [^)]+\\): it may "
                                                  "still be recording this submission\\. Check connection again in a moment "
                                                  "to see it; Submit for approval takes up this same submission, which "
                                                  "Vandr Engine records once\\.")))
        << note;
    EXPECT_EQ(note.find("no work of this submission was recorded"), std::string::npos) << note;
    EXPECT_TRUE(scene.enabled("connect")) << "it is read again from here";
    EXPECT_FALSE(scene.shown(DesktopSession::by_id("plan-expiry"))) << "a submission that went out counts no plan time: " << scene.text("plan-expiry");
    scene.photograph("3-submission-recording", DesktopSession::by_id("plan-note"));
    ASSERT_TRUE(service_holds_step(scene, "DECIDE_APPROVAL")) << "the service never recorded the submission";
    ASSERT_TRUE(checked_until(scene, "AWAITING_APPROVAL"));
    EXPECT_TRUE(scene.text("approval-note").starts_with("The service recorded this submission: its approval is PENDING."))
        << scene.text("approval-note");
    EXPECT_EQ(recorded(ledger, "WorkCreated"), 1) << "one work";

    // The grant's writes outlast the wait. Read while the service is still
    // writing it, the approval is said as held PENDING with the grant maybe
    // still being recorded, and Approve takes up that same grant; read once
    // it is recorded, the grant is held with its call reserved, and Approve
    // runs that call.
    ASSERT_TRUE(scene.press("approve"));
    ASSERT_TRUE(scene.pill_is("OUTCOME UNKNOWN", 120)) << scene.text("error-text");
    EXPECT_EQ(scene.runtime->model_requests().size(), 0u);
    const bool read_while_writing = fsync_ms >= 1500;
    if (!read_while_writing) {
        ASSERT_TRUE(service_holds_step(scene, "EXECUTE")) << "the service never recorded the grant";
    }
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("AWAITING_APPROVAL", 120)) << scene.text("error-text") << " " << scene.where("4-grant");
    const std::string held = scene.text("approval-note");
    if (read_while_writing) {
        EXPECT_TRUE(std::regex_match(held, std::regex("Vandr Engine holds this approval as PENDING \\(read at [^)]+\\): it may "
                                                      "still be recording the grant that went unanswered\\. .*")))
            << held;
    } else {
        EXPECT_TRUE(held.starts_with("The service recorded the grant; its one call has not run.")) << held;
        EXPECT_FALSE(scene.shown(DesktopSession::by_id("reject"))) << "a grant the service holds is run, not rejected";
    }
    scene.photograph("4-grant", DesktopSession::by_id("approval-note"));
    ASSERT_TRUE(scene.press("approve"));
    ASSERT_TRUE(scene.answered("RETURNED", 600)) << scene.text("error-text") << " " << scene.where("5-returned");
    EXPECT_EQ(scene.desktop.fields(DesktopSession::by_id("result-fields"))["Server validation"], "PASSED");
    EXPECT_EQ(scene.runtime->model_requests().size(), 1u) << "the one call, once";
    scene.photograph("5-returned", DesktopSession::by_id("result-fields"));

    ASSERT_TRUE(scene.press("form"));
    ASSERT_TRUE(scene.answered("CANDIDATE_FORMED", 600)) << scene.text("error-text") << " " << scene.where("6-candidate");
    EXPECT_EQ(scene.desktop.fields(DesktopSession::by_id("candidate-fields"))["Server Pack state"], "CANDIDATE");
    scene.photograph("6-candidate", DesktopSession::by_id("candidate-card"));

    // Each step once, though each went unanswered.
    EXPECT_EQ(recorded(ledger, "LocalSessionRecorded"), 1) << "one session";
    EXPECT_EQ(recorded(ledger, "LocalPlanPrepared"), 1) << "one plan";
    EXPECT_EQ(recorded(ledger, "LocalPhaseCommitted", "STAGE_INPUTS"), 1) << "one staging";
    EXPECT_EQ(recorded(ledger, "WorkCreated"), 1) << "one work";
    EXPECT_EQ(recorded(ledger, "ApprovalGranted"), 1) << "one grant";
    EXPECT_EQ(recorded(ledger, "LocalPhaseCommitted", "APPROVAL_DECISION"), 1) << "one decision";
    EXPECT_EQ(recorded(ledger, "UserPackFormed"), 1) << "one candidate";
    EXPECT_EQ(scene.runtime->model_requests().size(), 1u) << "the one call, once";
}

}  // namespace

TEST(BuilderWindow, AReviewOnADiskOf800MsAFsyncGoesOnToItsCandidateFromEveryStepItGaveUpOn) { review_on_a_slow_disk(800); }

TEST(BuilderWindow, AReviewOnADiskOf1500MsAFsyncGoesOnToItsCandidateFromEveryStepItGaveUpOn) { review_on_a_slow_disk(1500); }
