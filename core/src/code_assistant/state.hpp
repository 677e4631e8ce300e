// The one process-wide code-assistant state: the current request, its context,
// its proposal and what happened to it since. Kept in memory only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "code_assistant/records.hpp"
#include "code_assistant/support.hpp"
#include "json/value.hpp"

namespace code_assistant {

inline constexpr std::string_view STATE_LOCK_FAILED = "CODE_ASSISTANT_STATE_LOCK_FAILED";
inline constexpr std::string_view EXECUTOR_REQUIRED =
    "VANDR_CANONICAL_HEADLESS_EXECUTOR_REQUIRED: direct provider execution is disabled";

struct CodeAssistantState {
    std::string status = "IDLE";
    std::optional<CodeAssistantRequest> request;
    std::optional<ResolvedContext> context;
    std::optional<AssistantProposal> proposal;
    std::optional<UndoRecord> undo_record;
    std::optional<ValidationRunResult> validation_result;
    std::optional<std::string> last_error;
    // An undo of the stored record is reading or writing files (without the lock).
    bool undo_in_progress = false;
};

// Runs `f` on the state under its lock; CODE_ASSISTANT_STATE_LOCK_FAILED when
// an earlier holder ended abnormally while holding it.
Outcome<void> with_state(const std::function<void(CodeAssistantState&)>& f);
// A copy of the whole state.
Outcome<CodeAssistantState> snapshot_state();

Outcome<void> record_transition(std::string_view status, std::string_view request_id, std::string_view event_type,
                                json::Object details);
void record_failure(std::string_view request_id, std::string_view failure_code);
// The status a failure code gives.
std::string_view failure_status(std::string_view failure_code);

Outcome<AssistantProposal> get_proposal(const ProposalInput& input);
// Direct provider execution is switched off: always refuses.
Outcome<void> execute_disabled(const ExecuteInput& input);

// Tests only: start again from "IDLE", or mark the lock as abandoned.
void reset_state_for_testing();
void poison_state_for_testing(bool poisoned);
// Tests only: called by apply and undo once the workspace path has been
// checked and before the file is opened, so a test can change the folder at
// that moment; empty to stop.
void set_after_path_check_for_testing(std::function<void()> pause);
void after_path_check();

}  // namespace code_assistant
