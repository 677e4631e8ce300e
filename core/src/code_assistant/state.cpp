// Owns the state lock and the two operations that move the status and write
// the journal; never persists anything of the state.
#include "code_assistant/state.hpp"

#include <expected>
#include <mutex>
#include <utility>

#include "code_assistant/evidence.hpp"

namespace code_assistant {
namespace {

// The flag and the state are touched only with the mutex held.
struct Guarded {
    std::mutex mutex;
    bool poisoned = false;
    CodeAssistantState state;
};

Guarded& guarded() {
    static Guarded g;
    return g;
}

}  // namespace

// The mutex is held for the whole call and is not recursive, so "f" must not call anything that
// takes it again, such as snapshot_state. Changes made before an exception are not rolled back;
// the flag keeps later callers from seeing them.
Outcome<void> with_state(const std::function<void(CodeAssistantState&)>& f) {
    auto& g = guarded();
    std::unique_lock lock(g.mutex);
    if (g.poisoned) return fail(STATE_LOCK_FAILED);
    try {
        f(g.state);
    } catch (...) {
        // A holder that ends abnormally leaves the state unusable until restart.
        g.poisoned = true;
        return fail(STATE_LOCK_FAILED);
    }
    return {};
}

Outcome<CodeAssistantState> snapshot_state() {
    CodeAssistantState copy;
    if (auto r = with_state([&](CodeAssistantState& s) { copy = s; }); !r) return std::unexpected(r.error());
    return copy;
}

// The status moves first and the lock is released before the journal is written, so an append
// error is returned with the new status already set.
Outcome<void> record_transition(std::string_view status, std::string_view request_id, std::string_view event_type,
                                json::Object details) {
    if (auto r = with_state([&](CodeAssistantState& s) {
            s.status = std::string(status);
            s.last_error.reset();
        });
        !r)
        return r;
    auto appended = append_code_assistant_event(event_type, request_id, status, std::move(details));
    if (!appended) return std::unexpected(appended.error());
    return {};
}

// Substring matches come first: the executor text contains REQUIRED and gives BLOCKED, as does
// REQUIRED_PATCH_MISSING, while INVALID_RESPONSE_SCHEMA falls through to FAILED.
std::string_view failure_status(std::string_view code) {
    if (code.find("BLOCKED") != std::string_view::npos || code.find("REQUIRED") != std::string_view::npos)
        return "BLOCKED";
    if (code == "STALE_PROPOSAL") return "STALE_PROPOSAL";
    return "FAILED";
}

// Best effort: a poisoned lock or a failed append is not reported, and the event is attempted even
// if the state was not updated. The state may say BLOCKED where the event says FAILED.
void record_failure(std::string_view request_id, std::string_view failure_code) {
    const std::string status(failure_status(failure_code));
    (void)with_state([&](CodeAssistantState& s) {
        s.status = status;
        s.last_error = std::string(failure_code);
    });
    json::Object details;
    details.insert_or_assign("reason_code", json::Value(failure_code));
    details.insert_or_assign("source_mutation", json::Value(false));
    (void)append_code_assistant_event("code_assistant.failed", request_id, "FAILED", std::move(details));
}

// Copies the proposal out under the lock, so later state changes do not affect the caller. No
// stored proposal and a different id give the same error.
Outcome<AssistantProposal> get_proposal(const ProposalInput& input) {
    std::optional<AssistantProposal> found;
    if (auto r = with_state([&](CodeAssistantState& s) {
            if (s.proposal && s.proposal->proposal_id == input.proposal_id) found = s.proposal;
        });
        !r)
        return std::unexpected(r.error());
    if (!found) return fail("PROPOSAL_NOT_FOUND");
    return std::move(*found);
}

Outcome<void> execute_disabled(const ExecuteInput& input) {
    record_failure(input.request_id, EXECUTOR_REQUIRED);
    return fail(EXECUTOR_REQUIRED);
}

// Takes the mutex directly, since with_state refuses once the flag is set.
void reset_state_for_testing() {
    auto& g = guarded();
    std::lock_guard lock(g.mutex);
    g.state = CodeAssistantState{};
    g.poisoned = false;
}

namespace {
std::function<void()>& path_check_pause() {
    static std::function<void()> pause;
    return pause;
}
}  // namespace

void set_after_path_check_for_testing(std::function<void()> pause) { path_check_pause() = std::move(pause); }

// Does nothing while no hook is set.
void after_path_check() {
    if (path_check_pause()) path_check_pause()();
}

void poison_state_for_testing(bool poisoned) {
    auto& g = guarded();
    std::lock_guard lock(g.mutex);
    g.poisoned = poisoned;
}

}  // namespace code_assistant
