// The code assistant's page commands: each takes its input record and answers
// its result record or a code text, moving the one state and writing evidence.
#pragma once

#include <string>
#include <string_view>

#include "code_assistant/records.hpp"
#include "code_assistant/support.hpp"

namespace code_assistant {

// code_assistant_resolve_context
Outcome<ResolvedContext> resolve_context_command(const CodeAssistantRequest& request);
// code_assistant_replay_proposal
Outcome<ReplayProposalResult> replay_proposal_command(const ReplayProposalInput& input);
// code_assistant_apply_patch, code_assistant_reject_patch, code_assistant_undo_patch
Outcome<ApplyResult> apply_patch_command(const ApplyInput& input);
Outcome<AssistantProposal> reject_patch_command(const RejectInput& input);
Outcome<UndoResult> undo_patch_command(const UndoInput& input);
// code_assistant_run_validation
Outcome<ValidationRunResult> run_validation_command(const ValidationInput& input);

// The gate between a producer's answer text and a stored proposal.
Outcome<AssistantResponse> check_assistant_response(std::string_view response_text,
                                                    const CodeAssistantRequest& request);
// The registered replay of that id.
Outcome<ReplayProposalEntry> find_replay_entry(std::string_view replay_id,
                                               std::string_view registry_text = {});
// A unified diff replacing the one line-start occurrence of old_text.
Outcome<std::string> build_replay_diff(std::string_view file_path, std::string_view source,
                                       std::string_view old_text, std::string_view new_text);

}  // namespace code_assistant
