/*
 * Checks the rules for moving a work between states, and the lock by which a running service and a
 * rebind exclude each other. The state tests move a work along the built-in registry, then pass
 * hand-built registries to the validator to see each kind of defect named. The presence tests pass
 * the path of a state file; the lock itself is taken on a file beside it, and lasts as long as the
 * returned holder. Shared holders coexist, and an exclusive one is refused while they live, and
 * the reverse. The last test needs a mounted file system that refuses locks, and is skipped where
 * none can be had.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "domain_fixtures.hpp"
#include "headless/appliance_bootstrap/presence_lock.hpp"
#include "headless/work_state/transitions.hpp"
#include "plain_fuse.hpp"
#include "store_test_support.hpp"

namespace {

using namespace store_test;
using headless::domain::WorkState;
using namespace headless::work_state;
namespace ab = headless::appliance_bootstrap;

// A move is looked up by source, target and event together, so the same event can be accepted from
// one state and refused from another.
TEST(WorkStateTransitions, RegisteredMovesOnly) {
    struct Case {
        WorkState from;
        WorkState to;
        const char* event;
        std::string want;  // empty: moved
    };
    // ExecutionInterrupted is accepted from running and starting but not from reserved.
    // ClosureEvaluated leads from ReceiptIssued to six targets, yet not straight to Closed. The
    // last case shows that event names are matched with their case.
    const Case cases[] = {
        {WorkState::ExecutionRunning, WorkState::ExecutionInterrupted, "ExecutionInterrupted", ""},
        {WorkState::ExecutionStarting, WorkState::ExecutionInterrupted, "ExecutionInterrupted", ""},
        {WorkState::ExecutionReserved, WorkState::ExecutionInterrupted, "ExecutionInterrupted",
         "invalid transition: WORK_STATE_TRANSITION_NOT_REGISTERED:ExecutionReserved->ExecutionInterrupted:"
         "ExecutionInterrupted"},
        {WorkState::ReceiptIssued, WorkState::AwaitingHumanAcceptance, "ClosureEvaluated", ""},
        {WorkState::ReceiptIssued, WorkState::Rejected, "ClosureEvaluated", ""},
        {WorkState::ReceiptIssued, WorkState::ValidationBlocked, "ClosureEvaluated", ""},
        {WorkState::ReceiptIssued, WorkState::Escalated, "ClosureEvaluated", ""},
        {WorkState::ReceiptIssued, WorkState::RolledBack, "ClosureEvaluated", ""},
        {WorkState::ReceiptIssued, WorkState::Unknown, "ClosureEvaluated", ""},
        {WorkState::ReceiptIssued, WorkState::Closed, "ClosureEvaluated",
         "invalid transition: WORK_STATE_TRANSITION_NOT_REGISTERED:ReceiptIssued->Closed:ClosureEvaluated"},
        {WorkState::IntentReceived, WorkState::AdmissionPending, "workcreated",
         "invalid transition: WORK_STATE_TRANSITION_NOT_REGISTERED:IntentReceived->AdmissionPending:workcreated"},
    };
    for (const auto& c : cases) {
        // A fresh work for each case, because an accepted move changes it in place.
        auto work = fixtures::work();
        work.state = c.from;
        auto r = apply_work_state_transition(work, c.to, c.event);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.event << ": " << r.error().to_string();
            EXPECT_EQ(work.state, c.to);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.want);
            // A refused move must leave the work in its old state, so a caller may go on using it
            // after the error.
            EXPECT_EQ(work.state, c.from);
        }
    }
}

TEST(WorkStateTransitions, DefectiveRegistriesAreRefused) {
    using W = WorkState;
    std::vector<WorkStateRegistration> states;
    // Walks the enum by number to list each state once. This relies on the enumerators being
    // consecutive from zero with Unknown last; one added after Unknown would be left out of the
    // list.
    for (int i = 0; i <= static_cast<int>(W::Unknown); ++i) {
        const auto s = static_cast<W>(i);
        // Reserved states are registered but may not take part in a transition; the case that
        // moves to ReviewAccepted below is refused for this.
        const bool reserved = s == W::RuntimeBindingPending || s == W::ExecutionExited ||
                              s == W::ReconciliationPending || s == W::ValidationRunning || s == W::EvidencePending ||
                              s == W::ReviewAccepted || s == W::ReceiptPending || s == W::ClosurePending;
        states.push_back({s, reserved});
    }
    // The built-in registry must pass first, so that the refusals below are not simply what the
    // validator says to everything.
    ASSERT_TRUE(validate_work_state_registry());
    const std::vector<WorkStateTransition> base = {{"WorkCreated", W::IntentReceived, W::AdmissionPending}};
    struct Case {
        std::vector<WorkStateRegistration> states;
        std::vector<WorkStateTransition> transitions;
        std::string want;
    };
    // Closed is already in the list, so this copy differs from the good one by a single repeated
    // state.
    auto dup_states = states;
    dup_states.push_back({W::Closed, false});
    // An event of blanks only and a move from a state to itself give the same code. Each registry
    // here also leaves states that nothing leads to, yet only the last reports it: reachability is
    // judged after the other checks, and a new case for another defect need not connect the whole
    // graph.
    const Case cases[] = {
        {dup_states, base, "WORK_STATE_DUPLICATE_REGISTRATION:Closed"},
        {states, {{"X", W::AdmissionPending, W::ReviewAccepted}}, "WORK_STATE_RESERVED_TRANSITION:AdmissionPending->ReviewAccepted"},
        {states, {{" \t", W::IntentReceived, W::AdmissionPending}}, "WORK_STATE_INVALID_TRANSITION:IntentReceived->AdmissionPending"},
        {states, {{"X", W::IntentReceived, W::IntentReceived}}, "WORK_STATE_INVALID_TRANSITION:IntentReceived->IntentReceived"},
        {states, {{"X", W::Closed, W::Rejected}}, "WORK_STATE_TERMINAL_HAS_OUTGOING:Closed"},
        {states, {base[0], base[0]}, "WORK_STATE_DUPLICATE_TRANSITION:IntentReceived->AdmissionPending:WorkCreated"},
        {states, base, "WORK_STATE_UNREACHABLE:AdmissionAllowed"},
    };
    for (const auto& c : cases) {
        auto r = validate_registry(c.states, c.transitions);
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().to_string(), "integrity failure: " + c.want);
    }
}

TEST(RuntimeServicePresence, PathChecksLinksAndModes) {
    TempDir tmp;
    // A relative path, a file name in the wrong case and a path with a `..` step are refused with
    // one code that does not say which rule was broken.
    for (const fs::path& bad : {fs::path("relative/appliance-bootstrap.json"), tmp.path() / "x/Appliance-Bootstrap.json",
                               tmp.path() / "x/../y/appliance-bootstrap.json"}) {
        auto r = ab::hold_runtime_service_presence(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "integrity failure: RUNTIME_BINDING_STATE_PATH_INVALID") << bad;
    }
    fs::create_directories(tmp.path() / "real");
    // The link leads to a real directory, so the refusal is for the link itself. The message names
    // the link and not its target.
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
    auto link_dir = ab::hold_runtime_service_presence(tmp.path() / "link/appliance-bootstrap.json");
    ASSERT_FALSE(link_dir);
    EXPECT_EQ(link_dir.error().to_string(),
              "security failure: APPLIANCE_BOOTSTRAP_SYMLINK_DENIED: " + (tmp.path() / "link").string());
    fs::create_directories(tmp.path() / "d");
    // Here the directory is real and the lock file is the link. Its target was never created, so a
    // dangling link is refused as well.
    fs::create_symlink(tmp.path() / "real/target", tmp.path() / "d/.runtime-rebind.service.lock");
    auto link_file = ab::hold_runtime_service_presence(tmp.path() / "d/appliance-bootstrap.json");
    ASSERT_FALSE(link_file);
    EXPECT_EQ(link_file.error().to_string(), "security failure: APPLIANCE_BOOTSTRAP_SYMLINK_DENIED: " +
                                                 (tmp.path() / "d/.runtime-rebind.service.lock").string());
}

TEST(RuntimeServicePresence, SharedHoldersCoexistExclusiveExcludes) {
    TempDir tmp;
    // Neither directory exists yet; the first call has to create them along with the lock file,
    // and the modes checked below leave access to the owner alone.
    const fs::path state = tmp.path() / "state/nested/appliance-bootstrap.json";
    auto first = ab::hold_runtime_service_presence(state);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(mode_of(state.parent_path()), 0700u);
    EXPECT_EQ(mode_of(state.parent_path() / ".runtime-rebind.service.lock"), 0600u);
    auto second = ab::hold_runtime_service_presence(state);
    EXPECT_TRUE(second);
    // With two shared holders alive the exclusive request comes back with an error at once instead
    // of waiting for them.
    auto exclusive = ab::acquire_runtime_service_presence(state, ab::PresenceLockMode::Exclusive);
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error().to_string(), "security failure: RUNTIME_BINDING_SERVICE_ACTIVE");
    {
        // Moving the holders into this block ends them at its closing brace. The moved-from
        // objects live on to the end of the test and must no longer hold the lock, or the
        // exclusive request below would fail.
        auto drop1 = std::move(*first);
        auto drop2 = std::move(*second);
    }
    auto rebind = ab::acquire_runtime_service_presence(state, ab::PresenceLockMode::Exclusive);
    ASSERT_TRUE(rebind);
    // The reverse direction, refused with the same code; rebind must still be alive here for the
    // refusal to happen.
    auto shared = ab::hold_runtime_service_presence(state);
    ASSERT_FALSE(shared);
    // The detail is the bare code, without the "security failure: " that to_string puts before it.
    EXPECT_EQ(shared.error().detail, "RUNTIME_BINDING_SERVICE_ACTIVE");
}

}  // namespace

// A file system that gives no locks is said as that, with the way on: no
// other side holds anything there, so it is never said to be active.
TEST(RuntimeServicePresence, AFileSystemWithoutLocksIsSaidSoAndNeverAsTheOtherSideActive) {
    if (const auto why = test_support::no_plain_fuse()) GTEST_SKIP() << *why;
    TempDir tmp;
    // Declared after tmp, so it is destroyed before the directory that contains its mount point.
    const test_support::PlainFuse lockless(tmp.path() / "lockless fs", tmp.path() / "lockless.err",
                                           test_support::PlainFuse::Locks::Refused);
    // Without this check a failed mount would leave an ordinary directory, where the locks would
    // be granted.
    ASSERT_EQ(lockless.said(), "mounted");
    const fs::path dir = lockless.at() / "appliance";
    // Both modes must give the same text, since the failure says nothing about another holder.
    for (auto mode : {ab::PresenceLockMode::Shared, ab::PresenceLockMode::Exclusive}) {
        auto held = ab::acquire_runtime_service_presence(dir / "appliance-bootstrap.json", mode);
        ASSERT_FALSE(held);
        // 37 is the number Linux gives ENOLCK, so the expected text is tied to that platform. The
        // path of the lock file is part of it, with the space in the mount's name kept as it is.
        EXPECT_EQ(held.error().to_string(),
                  "I/O failure: locking the file " + (dir / ".runtime-rebind.service.lock").string() +
                      ": No locks available (os error 37); the file system holding it gives no locks (as an NFS "
                      "mount does while its lock service is not running); keep it on a local file system (ext4, "
                      "xfs, btrfs, tmpfs)");
    }
}
