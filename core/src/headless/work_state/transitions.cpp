/*
 * Holds the table of permitted work-state moves and applies a move to a work projection when its
 * exact row exists. Each apply call first runs the whole consistency check over the compiled-in
 * registrations and transitions, then looks the move up, and only then writes the new state. The
 * check builds its own sets from the two lists it is given and keeps nothing between calls, so it
 * can judge other registries too. The enum's numeric values tie everything together: they index
 * the names and drive the loops over all states.
 */
#include "headless/work_state/transitions.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace headless::work_state {

using domain::ControlPlaneError;
using W = domain::WorkState;

namespace {

#define WS_RECORD_NAME_(id, name) #id,
// Indexed by the numeric value of the state, so the enumerators must run from 0 without gaps, in
// the order of the variant list.
constexpr std::string_view kRecordNames[] = {HEADLESS_DOMAIN_WORK_STATE_VARIANTS(WS_RECORD_NAME_)};
#undef WS_RECORD_NAME_
constexpr std::size_t kStateCount = std::size(kRecordNames);

// The states no transition may use, by their own fixed classification.
bool classified_reserved(W s) {
    // A state not listed here falls to the default and may be used by transitions. The
    // registrations take their reserved flag from this switch, so giving one of these states a row
    // in kTransitions means removing it here first, or every apply call fails.
    switch (s) {
        case W::RuntimeBindingPending: case W::ExecutionExited: case W::ReconciliationPending:
        case W::ValidationRunning: case W::EvidencePending: case W::ReviewAccepted: case W::ReceiptPending:
        case W::ClosurePending:
            return true;
        default:
            return false;
    }
}

// States that end the work: validate_registry refuses any row that starts from one.
// ValidationFailed and ValidationBlocked are deliberately absent, since both still lead to
// ReceiptIssued.
bool terminal(W s) {
    switch (s) {
        case W::IntentIncomplete: case W::AdmissionDenied: case W::ExecutionInterrupted: case W::ReviewRejected:
        case W::Closed: case W::Rejected: case W::Deferred: case W::Escalated: case W::RolledBack: case W::Unknown:
            return true;
        default:
            return false;
    }
}

// Seeds of the reachability walk. IntentIncomplete must be among them because no row leads to it;
// without the seed it would be reported as unreachable.
constexpr std::array<W, 3> kEntryStates = {W::IntentReceived, W::IntentIncomplete, W::Deferred};

const std::array<WorkStateRegistration, kStateCount>& registrations() {
    // Built once, on first use; the language makes this initialisation thread-safe.
    static const auto list = [] {
        std::array<WorkStateRegistration, kStateCount> out{};
        for (std::size_t i = 0; i < kStateCount; ++i) {
            const auto s = static_cast<W>(i);
            out[i] = {s, classified_reserved(s)};
        }
        return out;
    }();
    return list;
}

// One event may lead to several targets, as ValidationCompleted does from ValidationPending, and
// two events may join the same pair of states, as the two PackConsumed events do. Only the full
// triple identifies a row, which is why callers name the target as well as the event.
constexpr WorkStateTransition kTransitions[] = {
    {"WorkCreated", W::IntentReceived, W::AdmissionPending},
    {"AdmissionAllowed", W::AdmissionPending, W::AdmissionAllowed},
    {"AdmissionRequiresApproval", W::AdmissionPending, W::ApprovalRequired},
    {"AdmissionDenied", W::AdmissionPending, W::AdmissionDenied},
    {"ApprovalPending", W::ApprovalRequired, W::ApprovalPending},
    {"ApprovalGranted", W::ApprovalPending, W::AdmissionAllowed},
    {"ApprovalRejected", W::ApprovalPending, W::Rejected},
    {"ExecutionReserved", W::AdmissionAllowed, W::ExecutionReserved},
    {"RuntimeStarted", W::ExecutionReserved, W::ExecutionRunning},
    {"ExecutorCallReserved", W::ExecutionReserved, W::ExecutionStarting},
    {"ExecutablePackConsumed", W::ExecutionReserved, W::ValidationPending},
    {"UserPackConsumed", W::ExecutionReserved, W::ValidationPending},
    {"RuntimeExited", W::ExecutionRunning, W::ValidationPending},
    {"ExecutionInterrupted", W::ExecutionRunning, W::ExecutionInterrupted},
    {"ExecutorCallSucceeded", W::ExecutionStarting, W::ValidationPending},
    {"ExecutorCallFailed", W::ExecutionStarting, W::ValidationBlocked},
    {"ExecutionInterrupted", W::ExecutionStarting, W::ExecutionInterrupted},
    {"ValidationCompleted", W::ValidationPending, W::ValidationPassed},
    {"ValidationCompleted", W::ValidationPending, W::ValidationFailed},
    {"ValidationCompleted", W::ValidationPending, W::ValidationBlocked},
    {"ExecutorValidationCommitted", W::ValidationPending, W::ReviewPending},
    {"ExecutorValidationCommitted", W::ValidationPending, W::ValidationFailed},
    {"ExecutorValidationCommitted", W::ValidationPending, W::ValidationBlocked},
    {"EvidenceBound", W::ValidationPassed, W::EvidenceBound},
    {"ReceiptIssued", W::ValidationPassed, W::ReceiptIssued},
    {"ProductAssetRegistrationPending", W::ValidationPassed, W::AssetRegistrationPending},
    {"ReceiptIssued", W::ValidationFailed, W::ReceiptIssued},
    {"ReceiptIssued", W::ValidationBlocked, W::ReceiptIssued},
    {"ReceiptIssued", W::EvidenceBound, W::ReceiptIssued},
    {"ProductAssetRegistrationPending", W::EvidenceBound, W::AssetRegistrationPending},
    {"ExecutorReviewRejected", W::ReviewPending, W::ReviewRejected},
    {"ProductAssetRegistrationPending", W::ReviewPending, W::AssetRegistrationPending},
    {"ExecutorReviewAccepted", W::ReviewPending, W::AwaitingHumanAcceptance},
    {"ReceiptIssued", W::AssetRegistrationPending, W::ReceiptIssued},
    {"ClosureEvaluated", W::ReceiptIssued, W::AwaitingHumanAcceptance},
    {"ClosureEvaluated", W::ReceiptIssued, W::Rejected},
    {"ClosureEvaluated", W::ReceiptIssued, W::ValidationBlocked},
    {"ClosureEvaluated", W::ReceiptIssued, W::Escalated},
    {"ClosureEvaluated", W::ReceiptIssued, W::RolledBack},
    {"ClosureEvaluated", W::ReceiptIssued, W::Unknown},
    {"HumanAcceptanceRecorded", W::AwaitingHumanAcceptance, W::Closed},
    {"HumanAcceptanceRecorded", W::AwaitingHumanAcceptance, W::Rejected},
    {"HumanAcceptanceRecorded", W::AwaitingHumanAcceptance, W::Deferred},
};

std::string name(W s) { return std::string(work_state_record_name(s)); }

// An empty string counts as blank, because all_of holds on an empty range. The range from '\t' to
// '\r' also takes in newline, vertical tab and form feed.
bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

std::string_view work_state_record_name(W s) { return kRecordNames[static_cast<std::size_t>(s)]; }

std::expected<void, ControlPlaneError> validate_registry(std::span<const WorkStateRegistration> states,
                                                         std::span<const WorkStateTransition> transitions) {
    auto fail = [](std::string d) { return std::unexpected(ControlPlaneError::integrity(std::move(d))); };
    // A state missing from `states` is not reported as such; it merely counts as not reserved in
    // the checks below.
    std::set<W> seen, reserved;
    for (const auto& r : states) {
        if (!seen.insert(r.state).second) return fail("WORK_STATE_DUPLICATE_REGISTRATION:" + name(r.state));
        if (r.reserved) reserved.insert(r.state);
    }
    std::set<std::tuple<W, W, std::string_view>> triples;
    for (const auto& t : transitions) {
        const std::string arrow = name(t.from) + "->" + name(t.to);
        // The order of these tests decides which code is reported: a reserved state that points to
        // itself yields the reserved code, not the invalid one.
        if (reserved.contains(t.from) || reserved.contains(t.to)) return fail("WORK_STATE_RESERVED_TRANSITION:" + arrow);
        if (t.from == t.to || blank(t.event_type)) return fail("WORK_STATE_INVALID_TRANSITION:" + arrow);
        if (terminal(t.from)) return fail("WORK_STATE_TERMINAL_HAS_OUTGOING:" + name(t.from));
        if (!triples.insert({t.from, t.to, t.event_type}).second)
            return fail("WORK_STATE_DUPLICATE_TRANSITION:" + arrow + ":" + std::string(t.event_type));
    }
    std::set<W> reached(kEntryStates.begin(), kEntryStates.end());
    // Repeats until a full pass adds nothing, so the order of the rows does not matter. Rows B->C,
    // A->B with A as the seed need one pass to reach B and a second to reach C. The loop ends
    // because the set can only grow up to the number of states.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& t : transitions)
            if (reached.contains(t.from) && reached.insert(t.to).second) grew = true;
    }
    for (std::size_t i = 0; i < kStateCount; ++i) {
        const auto s = static_cast<W>(i);
        if (reserved.contains(s)) continue;
        if (!reached.contains(s)) return fail("WORK_STATE_UNREACHABLE:" + name(s));
        // Gets here when a state from classified_reserved was not registered as reserved and some
        // row leads to it; if no row did, the line above would already have failed.
        if (classified_reserved(s)) return fail("WORK_STATE_TERMINAL_CONTRADICTION:" + name(s));
    }
    return {};
}

std::expected<void, ControlPlaneError> validate_work_state_registry() {
    return validate_registry(registrations(), kTransitions);
}

std::expected<void, ControlPlaneError> apply_work_state_transition(domain::WorkProjection& work, W target,
                                                                   std::string_view event_type) {
    if (auto r = validate_work_state_registry(); !r) return r;
    for (const auto& t : kTransitions) {
        // Event names are compared exactly, with no trimming or case folding. From ReceiptIssued,
        // "ClosureEvaluated" with target Closed matches no row, so the work keeps its state and
        // the error ends in "ReceiptIssued->Closed:ClosureEvaluated".
        if (t.from == work.state && t.to == target && t.event_type == event_type) {
            work.state = target;
            return {};
        }
    }
    return std::unexpected(ControlPlaneError(ControlPlaneError::Kind::InvalidTransition,
                                             "WORK_STATE_TRANSITION_NOT_REGISTERED:" + name(work.state) + "->" +
                                                 name(target) + ":" + std::string(event_type)));
}

}  // namespace headless::work_state
