// The code assistant's records: page-command inputs, the compiled-in
// governance documents, proposals, patches and the results the commands give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace code_assistant {

// ---- page-command inputs ------------------------------------------------------

struct CodeAssistantRequest {
    // A replay goes ahead only if this id equals both the id in the replay input and the one in
    // the resolved context.
    std::string request_id;
    std::string session_id;
    std::string workspace_id;
    std::string project_id;
    // Matched by exact text against the capability registry, the binding's list and, for a replay,
    // the entry's list.
    std::string capability;
    std::string user_instruction;
    std::string language_id;
    std::string file_path;
    std::string file_identity;
    // A replay compares this with the hash of the bytes on disk and fails as STALE_PROPOSAL when
    // they differ. It then becomes the base hash of the patch.
    std::string file_sha256;
    json::Usize selection_start;
    json::Usize selection_end;
    // Empty means no selection. For a replay it must also contain the entry's selection_anchor.
    std::string selected_text;
    std::string selection_sha256;
    json::Usize cursor_position;
    // Kept as raw JSON values, so this struct fixes no form for them; check_authority asks only
    // whether there are any.
    std::vector<json::Value> diagnostics;
    std::vector<std::string> related_context_refs;
    std::string repository_state;
    // check_authority accepts "L0" or "L1" here, depending on the profile's ceiling, and no other
    // text.
    std::string authority_level;
    std::string requested_output_format;
    std::string created_at;
    std::string buffer_content;
};
JSON_RECORD(CodeAssistantRequest);

struct ExecuteInput { std::string request_id; };
JSON_RECORD(ExecuteInput);
struct ProposalInput { std::string proposal_id; };
JSON_RECORD(ProposalInput);
struct ReplayProposalInput { std::string request_id; std::string replay_id; };
JSON_RECORD(ReplayProposalInput);
// An optional id keeps a query that names no request apart from one that names an empty id.
struct StateInput { std::optional<std::string> request_id; };
JSON_RECORD(StateInput);
struct UndoInput { std::string undo_id; };
JSON_RECORD(UndoInput);
struct RejectInput { std::string proposal_id; std::string reason; };
JSON_RECORD(RejectInput);
struct SourceInspectionInput { std::string file_path; };
JSON_RECORD(SourceInspectionInput);
struct ValidationInput { std::string patch_id; std::string file_path; std::string language_id; };
JSON_RECORD(ValidationInput);

struct ApplyInput {
    std::string apply_id;
    std::string proposal_id;
    std::string patch_id;
    std::string file_path;
    std::string base_file_sha256;
    // Starts at false, so an input built in code without setting it does not count as approved.
    bool user_approval = false;
    std::string authority_level;
    std::string requested_at;
    // Optional rather than empty by default, so that an override with empty text can be told from
    // no override.
    std::optional<std::string> patch_text_override;
};
JSON_RECORD(ApplyInput);

// ---- governance documents --------------------------------------------------------

struct CapabilityProfile {
    std::string capability_id;
    // check_authority singles out only "L0"; any other ceiling makes it expect a request at "L1".
    std::string authority_ceiling;
    // Only SELECTION_REQUIRED has an effect in check_authority. Two capabilities have selection
    // rules of their own there, whatever this says.
    std::string selection_policy;
    // NO_PATCH holds requests to level L0.
    std::string patch_policy;
};
JSON_RECORD(CapabilityProfile);

struct CapabilityRegistry {
    // Must equal the binding_id of the provider binding document, or the gate refuses every
    // capability.
    std::string active_provider_binding_id;
    // Searched in order by capability_id, so with duplicates the first profile applies.
    std::vector<CapabilityProfile> capabilities;
};
JSON_RECORD(CapabilityRegistry);

// The policy gate checks every member: capabilities is searched for the requested one, and the
// others are compared with values fixed in policy.cpp. A new member has no effect on the gate
// until a comparison is added there.
struct ProviderBinding {
    std::string binding_id;
    std::string provider_registry_ref;
    std::string provider_id;
    std::string project_id;
    std::string location;
    std::string model_id;
    std::string credential_class;
    std::vector<std::string> capabilities;
    // Both limits start at 0 while the gate demands exactly 1, so a binding that was never filled
    // in cannot pass.
    std::uint32_t maximum_provider_calls_per_session = 0;
    std::uint32_t maximum_attempts_per_request = 0;
    std::string silent_fallback;
    std::string work_order_sha256;
    bool projection_only = false;
    std::string canonical_owner;
    std::string authority_id;
    std::string shared_budget_id;
};
JSON_RECORD(ProviderBinding);

struct ContextResolverProfile {
    json::Usize max_selected_bytes;
    json::Usize max_surrounding_bytes;
    // Must be at least as large as each of the two limits above taken alone; it may be smaller
    // than their sum.
    json::Usize max_total_bytes;
    std::string whole_repository_collection;
    std::string secret_handling;
};
JSON_RECORD(ContextResolverProfile);

// One approved replacement, tied to a language, a file and a set of capabilities. A replay
// requires all three to fit the request before it looks at the file.
struct ReplayProposalEntry {
    std::string replay_id;
    std::string language_id;
    std::vector<std::string> capabilities;
    std::string file_path;
    // Searched for in the request's selected text, whereas old_text is searched for in the whole
    // file. This ties the replay to what the user selected.
    std::string selection_anchor;
    // Must be non-empty, start at the beginning of a line and be found once in the source;
    // otherwise no diff is built.
    std::string old_text;
    // Must differ from old_text, since an entry that changes nothing is refused.
    std::string new_text;
    std::string summary;
    std::vector<std::string> validation_recommendations;
};
JSON_RECORD(ReplayProposalEntry);

struct ReplayProposalRegistry {
    // Any value but "FORBIDDEN" makes find_replay_entry refuse the registry before it looks at the
    // entries.
    std::string provider_call_policy;
    std::vector<ReplayProposalEntry> entries;
};
JSON_RECORD(ReplayProposalRegistry);

struct ProviderCallBudget {
    std::string schema;
    bool projection_only = false;
    std::string canonical_owner;
    std::string authority_id;
    std::string budget_id;
    std::string provider_binding_id;
    // The counts start at zero, so a budget that was never filled in shows no authorized calls.
    std::uint32_t authorized_calls = 0;
    std::uint32_t native_projection_calls = 0;
    std::uint32_t code_assistant_projection_calls = 0;
    bool shared_across_projections = false;
    std::string evidence_root_change_policy;
    std::string budget_rollover;
    std::string consumption_source;
    std::string haa;
    std::string production_proof;
    std::string final_receipt;
};
JSON_RECORD(ProviderCallBudget);

struct CommandProfile {
    std::string command_id;
    std::string language_id;
    std::string executable;
    // Held as a list apart from the executable, so an argument that contains a space stays one
    // element.
    std::vector<std::string> arguments;
    std::vector<std::string> file_name_patterns;
    std::uint64_t timeout_ms = 0;
    bool network = false;
    std::optional<std::string> project_config;
    std::optional<std::string> project_marker;
    std::optional<std::string> working_directory_policy;
};
JSON_RECORD(CommandProfile);

struct CommandAllowlist { std::vector<CommandProfile> commands; };
JSON_RECORD(CommandAllowlist);

struct LanguageProfile {
    std::string language_id;
    std::vector<std::string> file_extensions;
    std::vector<std::string> validation_command_ids;
};
JSON_RECORD(LanguageProfile);

struct LanguageProfileRegistry { std::vector<LanguageProfile> profiles; };
JSON_RECORD(LanguageProfileRegistry);

// ---- responses, proposals and patches -----------------------------------------------

struct PatchRecord {
    std::string patch_id;
    std::string file_path;
    // In a replay this is the request's hash, set only after the bytes on disk were found to have
    // the same one.
    std::string base_file_sha256;
    std::string patch_format;
    // For a replay this is the whole unified diff, with both file header lines and one hunk. The
    // patch_id is derived from the same text.
    std::string patch_text;
    std::vector<json::Value> target_ranges;
    std::string change_summary;
    std::string risk_level;
    bool requires_user_approval = false;
};
JSON_RECORD(PatchRecord);

struct AssistantResponse {
    std::string response_id;
    std::string request_id;
    std::string capability;
    std::string summary;
    std::vector<std::string> analysis_notes;
    std::string risk_level;
    std::vector<std::string> affected_files;
    // A replay puts one patch here and summarizes only the first, so a second patch would not show
    // in the proposal's diff.
    std::vector<PatchRecord> patches;
    std::vector<std::string> validation_recommendations;
    std::vector<std::string> assumptions;
    std::vector<std::string> limitations;
    // Free-form JSON. A replay passes an empty object through the response check and fills in its
    // own details afterwards.
    json::Value provider_metadata;
};
JSON_RECORD(AssistantResponse);

struct DiffSummary {
    std::string file_path;
    std::string base_file_sha256;
    std::string patch_format;
    std::uint64_t added_line_count = 0;
    std::uint64_t removed_line_count = 0;
    std::uint64_t hunk_count = 0;
};
JSON_RECORD(DiffSummary);

struct AssistantProposal {
    std::string proposal_id;
    std::string request_id;
    std::string execution_id;
    // Stays unset for a replay, since no provider was asked.
    std::optional<std::string> provider_request_id;
    AssistantResponse response;
    // Unset when the response holds no patches, which differs from a summary whose counts are
    // zero.
    std::optional<DiffSummary> diff;
    std::string state;
    std::string created_at;
};
JSON_RECORD(AssistantProposal);

struct ResolvedContext {
    std::string context_id;
    std::string request_id;
    std::string file_path;
    std::string language_id;
    // Compared with the file on disk during a replay, separately from the request's own hash, so
    // that context, request and file must all agree.
    std::string file_sha256;
    std::string selected_text;
    std::string surrounding_context;
    std::vector<json::Value> diagnostics;
    std::uint64_t redaction_count = 0;
    bool truncated = false;
    std::string resolved_at;
};
JSON_RECORD(ResolvedContext);
// The name the page's answer goes by.
using ResolvedCodeContext = ResolvedContext;

struct ReplayProposalResult {
    std::string status;
    std::string request_id;
    std::string execution_id;
    std::string replay_id;
    // The replay sets this to false explicitly, and repeats the same fact in the response metadata
    // and in the event it appends.
    bool provider_call_performed = false;
    AssistantProposal proposal;
};
JSON_RECORD(ReplayProposalResult);

struct ApplyResult {
    std::string status;
    std::string apply_id;
    std::string proposal_id;
    std::string patch_id;
    std::string file_path;
    std::string before_sha256;
    std::string after_sha256;
    std::string after_content;
    std::string undo_id;
    std::string validation_state;
};
JSON_RECORD(ApplyResult);

// Holds the path of a backup and both hashes but no file content; the restored text travels in
// UndoResult instead.
struct UndoRecord {
    std::string undo_id;
    std::string patch_id;
    std::string file_path;
    std::string before_sha256;
    std::string after_sha256;
    std::string backup_path;
    std::string created_at;
    std::string status;
};
JSON_RECORD(UndoRecord);

struct UndoResult {
    std::string status;
    std::string undo_id;
    std::string file_path;
    std::string restored_sha256;
    std::string restored_content;
};
JSON_RECORD(UndoResult);

// The names the desktop's answers go by.
using CodeAssistantProposal = AssistantProposal;

// The answer of an execution against a model provider. Direct provider
// execution is disabled (the command refuses before any call), so nothing
// builds this yet; its form is fixed for the page all the same.
struct CodeAssistantExecuteResult {
    std::string status;
    std::string request_id;
    std::string execution_id;
    std::string provider_id;
    std::string project_id;
    std::string location;
    std::string model_id;
    std::string credential_class;
    std::optional<std::string> provider_request_id;
    std::string provider_response_sha256;
    AssistantProposal proposal;
};
JSON_RECORD(CodeAssistantExecuteResult);
using PatchApplyResult = ApplyResult;
using UndoPatchResult = UndoResult;

// ---- validation -----------------------------------------------------------------

struct ValidationCommandResult {
    std::string validation_id;
    std::string patch_id;
    std::string command_id;
    std::string command;
    std::string working_directory;
    std::string started_at;
    std::string completed_at;
    // Starts at 0, which is also the usual code for success, so read it together with status and
    // timed_out.
    std::int32_t exit_code = 0;
    std::string stdout_digest;
    std::string stderr_digest;
    std::string status;
    std::uint64_t diagnostic_count = 0;
    std::uint64_t related_test_count = 0;
    std::vector<std::string> artifact_refs;
    bool timed_out = false;
    std::optional<std::string> failure_reason;
    std::string stdout_excerpt;
    std::string stderr_excerpt;
    std::string toolchain_state;
    std::string toolchain_source;
    std::string toolchain_path;
    std::string toolchain_version;
    std::optional<std::string> project_config_path;
};
JSON_RECORD(ValidationCommandResult);

struct ValidationRunResult {
    std::string status;
    std::string patch_id;
    std::string file_path;
    std::uint64_t command_count = 0;
    std::vector<ValidationCommandResult> results;
};
JSON_RECORD(ValidationRunResult);

// The ids are optional because an execution gains them step by step: a context can exist before
// there is a proposal, patch or undo.
struct ExecutionStateProjection {
    std::string state;
    std::optional<std::string> request_id;
    std::optional<std::string> context_id;
    std::optional<std::string> proposal_id;
    std::optional<std::string> patch_id;
    std::optional<std::string> undo_id;
    std::optional<std::string> validation_status;
    std::optional<std::string> last_error;
    std::uint64_t provider_call_count = 0;
    std::string authority_ceiling;
};
JSON_RECORD(ExecutionStateProjection);
// The name the page's answer goes by.
using CodeAssistantExecutionState = ExecutionStateProjection;

// ---- repository views -------------------------------------------------------------

struct ChangedFileEntry {
    std::string status;
    std::string path;
    friend bool operator==(const ChangedFileEntry&, const ChangedFileEntry&) = default;
};
JSON_RECORD(ChangedFileEntry);

struct RepositoryContextProjection {
    std::string schema_version;
    std::string availability;
    std::string repository_identity;
    std::string branch;
    std::string revision;
    std::string working_tree_state;
    std::vector<ChangedFileEntry> changed_files;
    // Kept apart from the list because changed_files_truncated allows the list to be cut; do not
    // take the list's size for the total.
    std::uint64_t changed_file_count = 0;
    bool changed_files_truncated = false;
    std::vector<std::string> dependency_context;
    std::string build_target;
    bool source_content_exported = false;
    std::string command_policy;
};
JSON_RECORD(RepositoryContextProjection);

struct SourceInspectionProjection {
    std::string schema_version;
    std::string availability;
    std::string file_path;
    std::string file_status;
    std::string revision;
    std::string source_state;
    std::optional<std::string> source_sha256;
    // An optional keeps an empty file apart from a source whose text is not given.
    std::optional<std::string> source_text;
    std::string diff_state;
    std::string diff_sha256;
    std::string unified_diff;
    bool read_only = true;
    std::string command_policy;
};
JSON_RECORD(SourceInspectionProjection);

}  // namespace code_assistant
