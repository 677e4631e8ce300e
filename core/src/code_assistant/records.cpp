/*
 * Gives each record struct its JSON form by listing, member by member, the names used when it is
 * read or written. The policy gate and the replay rely on these lists when they call
 * json::from_text on the governance documents and json::to_compact on a response. A record nested
 * in another, such as a patch inside a response, uses its own list, so a change there reaches
 * every record that holds it. Members marked json::defaulted are those the input may leave out,
 * and unknown keys follow the Skip policy throughout. A member added to a struct in the header
 * needs an entry here as well.
 */
#include "code_assistant/records.hpp"

namespace code_assistant {

// Only the instruction, the diagnostics and the context references may be left out. The selected
// text is not among them, so a request without a selection carries empty text, which is what
// check_authority tests for.
JSON_RECORD_DEF(CodeAssistantRequest, json::Unknown::Skip,
    JSON_F(request_id),
    JSON_F(session_id),
    JSON_F(workspace_id),
    JSON_F(project_id),
    JSON_F(capability),
    JSON_F(user_instruction, json::defaulted),
    JSON_F(language_id),
    JSON_F(file_path),
    JSON_F(file_identity),
    JSON_F(file_sha256),
    JSON_F(selection_start),
    JSON_F(selection_end),
    JSON_F(selected_text),
    JSON_F(selection_sha256),
    JSON_F(cursor_position),
    JSON_F(diagnostics, json::defaulted),
    JSON_F(related_context_refs, json::defaulted),
    JSON_F(repository_state),
    JSON_F(authority_level),
    JSON_F(requested_output_format),
    JSON_F(created_at),
    JSON_F(buffer_content));

JSON_RECORD_DEF(ExecuteInput, json::Unknown::Skip,
    JSON_F(request_id));

JSON_RECORD_DEF(ProposalInput, json::Unknown::Skip,
    JSON_F(proposal_id));

// Both ids are needed: the request id is checked against the resolved context, and the replay id
// picks the registry entry.
JSON_RECORD_DEF(ReplayProposalInput, json::Unknown::Skip,
    JSON_F(request_id),
    JSON_F(replay_id));

// The id is both optional and defaulted, so the input is valid without naming a request.
JSON_RECORD_DEF(StateInput, json::Unknown::Skip,
    JSON_F(request_id, json::defaulted));

JSON_RECORD_DEF(UndoInput, json::Unknown::Skip,
    JSON_F(undo_id));

// The reason is a plain string, so one left out and one sent empty look the same to the code that
// reads it.
JSON_RECORD_DEF(RejectInput, json::Unknown::Skip,
    JSON_F(proposal_id),
    JSON_F(reason, json::defaulted));

JSON_RECORD_DEF(SourceInspectionInput, json::Unknown::Skip,
    JSON_F(file_path));

JSON_RECORD_DEF(ValidationInput, json::Unknown::Skip,
    JSON_F(patch_id),
    JSON_F(file_path),
    JSON_F(language_id));

// The approval flag is not defaulted, so it has to be stated in the input even though the struct
// starts it at false. Only the override text may be absent.
JSON_RECORD_DEF(ApplyInput, json::Unknown::Skip,
    JSON_F(apply_id),
    JSON_F(proposal_id),
    JSON_F(patch_id),
    JSON_F(file_path),
    JSON_F(base_file_sha256),
    JSON_F(user_approval),
    JSON_F(authority_level),
    JSON_F(requested_at),
    JSON_F(patch_text_override, json::defaulted));

// Nothing here is defaulted, because check_authority compares these texts and an empty policy
// would simply match none of its conditions.
JSON_RECORD_DEF(CapabilityProfile, json::Unknown::Skip,
    JSON_F(capability_id),
    JSON_F(authority_ceiling),
    JSON_F(selection_policy),
    JSON_F(patch_policy));

// The gate reads the whole registry before it looks for one capability, so a single profile that
// cannot be read refuses requests for the others too.
JSON_RECORD_DEF(CapabilityRegistry, json::Unknown::Skip,
    JSON_F(active_provider_binding_id),
    JSON_F(capabilities));

// With no defaulted member, a binding that lacks a value fails as
// CODE_ASSISTANT_PROVIDER_BINDING_INVALID, while one that has the wrong value gets as far as the
// comparison and fails as CODE_ASSISTANT_PROVIDER_BINDING_MISMATCH.
JSON_RECORD_DEF(ProviderBinding, json::Unknown::Skip,
    JSON_F(binding_id),
    JSON_F(provider_registry_ref),
    JSON_F(provider_id),
    JSON_F(project_id),
    JSON_F(location),
    JSON_F(model_id),
    JSON_F(credential_class),
    JSON_F(capabilities),
    JSON_F(maximum_provider_calls_per_session),
    JSON_F(maximum_attempts_per_request),
    JSON_F(silent_fallback),
    JSON_F(work_order_sha256),
    JSON_F(projection_only),
    JSON_F(canonical_owner),
    JSON_F(authority_id),
    JSON_F(shared_budget_id));

// A limit that is missing or unreadable gives CODE_ASSISTANT_CONTEXT_REGISTRY_INVALID; limits that
// read well but contradict each other give CODE_ASSISTANT_CONTEXT_POLICY_INVALID.
JSON_RECORD_DEF(ContextResolverProfile, json::Unknown::Skip,
    JSON_F(max_selected_bytes),
    JSON_F(max_surrounding_bytes),
    JSON_F(max_total_bytes),
    JSON_F(whole_repository_collection),
    JSON_F(secret_handling));

// One entry that cannot be read makes find_replay_entry reject the whole registry, even when
// another entry was asked for.
JSON_RECORD_DEF(ReplayProposalEntry, json::Unknown::Skip,
    JSON_F(replay_id),
    JSON_F(language_id),
    JSON_F(capabilities),
    JSON_F(file_path),
    JSON_F(selection_anchor),
    JSON_F(old_text),
    JSON_F(new_text),
    JSON_F(summary),
    JSON_F(validation_recommendations));

JSON_RECORD_DEF(ReplayProposalRegistry, json::Unknown::Skip,
    JSON_F(provider_call_policy),
    JSON_F(entries));

// No member is defaulted, so the zero counts and false flags the struct starts with do not stand
// in for values the document forgot.
JSON_RECORD_DEF(ProviderCallBudget, json::Unknown::Skip,
    JSON_F(schema),
    JSON_F(projection_only),
    JSON_F(canonical_owner),
    JSON_F(authority_id),
    JSON_F(budget_id),
    JSON_F(provider_binding_id),
    JSON_F(authorized_calls),
    JSON_F(native_projection_calls),
    JSON_F(code_assistant_projection_calls),
    JSON_F(shared_across_projections),
    JSON_F(evidence_root_change_policy),
    JSON_F(budget_rollover),
    JSON_F(consumption_source),
    JSON_F(haa),
    JSON_F(production_proof),
    JSON_F(final_receipt));

// The file patterns and the three project settings may be absent. The timeout and the network flag
// may not, so each command has to state them.
JSON_RECORD_DEF(CommandProfile, json::Unknown::Skip,
    JSON_F(command_id),
    JSON_F(language_id),
    JSON_F(executable),
    JSON_F(arguments),
    JSON_F(file_name_patterns, json::defaulted),
    JSON_F(timeout_ms),
    JSON_F(network),
    JSON_F(project_config, json::defaulted),
    JSON_F(project_marker, json::defaulted),
    JSON_F(working_directory_policy, json::defaulted));

JSON_RECORD_DEF(CommandAllowlist, json::Unknown::Skip,
    JSON_F(commands));

JSON_RECORD_DEF(LanguageProfile, json::Unknown::Skip,
    JSON_F(language_id),
    JSON_F(file_extensions),
    JSON_F(validation_command_ids));

JSON_RECORD_DEF(LanguageProfileRegistry, json::Unknown::Skip,
    JSON_F(profiles));

// Target ranges may be left out; the patch a replay builds leaves them empty and relies on the
// diff's own hunk header for the position.
JSON_RECORD_DEF(PatchRecord, json::Unknown::Skip,
    JSON_F(patch_id),
    JSON_F(file_path),
    JSON_F(base_file_sha256),
    JSON_F(patch_format),
    JSON_F(patch_text),
    JSON_F(target_ranges, json::defaulted),
    JSON_F(change_summary),
    JSON_F(risk_level),
    JSON_F(requires_user_approval));

// This list serves both directions in a replay: the response is written with it and the text is
// then checked again as an AssistantResponse. The lists and the metadata are defaulted, but the
// ids, the capability, the summary and the risk level must be there.
JSON_RECORD_DEF(AssistantResponse, json::Unknown::Skip,
    JSON_F(response_id),
    JSON_F(request_id),
    JSON_F(capability),
    JSON_F(summary),
    JSON_F(analysis_notes, json::defaulted),
    JSON_F(risk_level),
    JSON_F(affected_files, json::defaulted),
    JSON_F(patches, json::defaulted),
    JSON_F(validation_recommendations, json::defaulted),
    JSON_F(assumptions, json::defaulted),
    JSON_F(limitations, json::defaulted),
    JSON_F(provider_metadata, json::defaulted));

JSON_RECORD_DEF(DiffSummary, json::Unknown::Skip,
    JSON_F(file_path),
    JSON_F(base_file_sha256),
    JSON_F(patch_format),
    JSON_F(added_line_count),
    JSON_F(removed_line_count),
    JSON_F(hunk_count));

// The provider request id and the diff are optional in the struct yet not marked defaulted, unlike
// the optional id of StateInput. Keep that difference in mind before reading stored proposals with
// this list.
JSON_RECORD_DEF(AssistantProposal, json::Unknown::Skip,
    JSON_F(proposal_id),
    JSON_F(request_id),
    JSON_F(execution_id),
    JSON_F(provider_request_id),
    JSON_F(response),
    JSON_F(diff),
    JSON_F(state),
    JSON_F(created_at));

JSON_RECORD_DEF(ResolvedContext, json::Unknown::Skip,
    JSON_F(context_id),
    JSON_F(request_id),
    JSON_F(file_path),
    JSON_F(language_id),
    JSON_F(file_sha256),
    JSON_F(selected_text),
    JSON_F(surrounding_context),
    JSON_F(diagnostics),
    JSON_F(redaction_count),
    JSON_F(truncated),
    JSON_F(resolved_at));

// Carries the full proposal, so the nested response, patch and diff summary lists all shape this
// answer.
JSON_RECORD_DEF(ReplayProposalResult, json::Unknown::Skip,
    JSON_F(status),
    JSON_F(request_id),
    JSON_F(execution_id),
    JSON_F(replay_id),
    JSON_F(provider_call_performed),
    JSON_F(proposal));

JSON_RECORD_DEF(CodeAssistantExecuteResult, json::Unknown::Skip,
    JSON_F(status),
    JSON_F(request_id),
    JSON_F(execution_id),
    JSON_F(provider_id),
    JSON_F(project_id),
    JSON_F(location),
    JSON_F(model_id),
    JSON_F(credential_class),
    JSON_F(provider_request_id),
    JSON_F(provider_response_sha256),
    JSON_F(proposal));

JSON_RECORD_DEF(ApplyResult, json::Unknown::Skip,
    JSON_F(status),
    JSON_F(apply_id),
    JSON_F(proposal_id),
    JSON_F(patch_id),
    JSON_F(file_path),
    JSON_F(before_sha256),
    JSON_F(after_sha256),
    JSON_F(after_content),
    JSON_F(undo_id),
    JSON_F(validation_state));

JSON_RECORD_DEF(UndoRecord, json::Unknown::Skip,
    JSON_F(undo_id),
    JSON_F(patch_id),
    JSON_F(file_path),
    JSON_F(before_sha256),
    JSON_F(after_sha256),
    JSON_F(backup_path),
    JSON_F(created_at),
    JSON_F(status));

JSON_RECORD_DEF(UndoResult, json::Unknown::Skip,
    JSON_F(status),
    JSON_F(undo_id),
    JSON_F(file_path),
    JSON_F(restored_sha256),
    JSON_F(restored_content));

// The failure reason and the project configuration path are optional members without the defaulted
// mark; the rest are plain values that start empty, zero or false.
JSON_RECORD_DEF(ValidationCommandResult, json::Unknown::Skip,
    JSON_F(validation_id),
    JSON_F(patch_id),
    JSON_F(command_id),
    JSON_F(command),
    JSON_F(working_directory),
    JSON_F(started_at),
    JSON_F(completed_at),
    JSON_F(exit_code),
    JSON_F(stdout_digest),
    JSON_F(stderr_digest),
    JSON_F(status),
    JSON_F(diagnostic_count),
    JSON_F(related_test_count),
    JSON_F(artifact_refs),
    JSON_F(timed_out),
    JSON_F(failure_reason),
    JSON_F(stdout_excerpt),
    JSON_F(stderr_excerpt),
    JSON_F(toolchain_state),
    JSON_F(toolchain_source),
    JSON_F(toolchain_path),
    JSON_F(toolchain_version),
    JSON_F(project_config_path));

JSON_RECORD_DEF(ValidationRunResult, json::Unknown::Skip,
    JSON_F(status),
    JSON_F(patch_id),
    JSON_F(file_path),
    JSON_F(command_count),
    JSON_F(results));

// Most members are optional ids and texts, none of them defaulted, so this list treats them alike
// whichever step the execution has reached.
JSON_RECORD_DEF(ExecutionStateProjection, json::Unknown::Skip,
    JSON_F(state),
    JSON_F(request_id),
    JSON_F(context_id),
    JSON_F(proposal_id),
    JSON_F(patch_id),
    JSON_F(undo_id),
    JSON_F(validation_status),
    JSON_F(last_error),
    JSON_F(provider_call_count),
    JSON_F(authority_ceiling));

JSON_RECORD_DEF(ChangedFileEntry, json::Unknown::Skip,
    JSON_F(status),
    JSON_F(path));

JSON_RECORD_DEF(RepositoryContextProjection, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(availability),
    JSON_F(repository_identity),
    JSON_F(branch),
    JSON_F(revision),
    JSON_F(working_tree_state),
    JSON_F(changed_files),
    JSON_F(changed_file_count),
    JSON_F(changed_files_truncated),
    JSON_F(dependency_context),
    JSON_F(build_target),
    JSON_F(source_content_exported),
    JSON_F(command_policy));

// The source hash and text are optional, whereas the diff and its hash are plain strings, with
// diff_state beside them to qualify an empty diff.
JSON_RECORD_DEF(SourceInspectionProjection, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(availability),
    JSON_F(file_path),
    JSON_F(file_status),
    JSON_F(revision),
    JSON_F(source_state),
    JSON_F(source_sha256),
    JSON_F(source_text),
    JSON_F(diff_state),
    JSON_F(diff_sha256),
    JSON_F(unified_diff),
    JSON_F(read_only),
    JSON_F(command_policy));

}  // namespace code_assistant
