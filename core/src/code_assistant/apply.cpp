// The only place the assistant writes to the workspace: an approved patch is
// applied with a byte-exact backup first, undone only while the file is still
// exactly as the apply left it; a rejection touches no file.
#include <sys/stat.h>
#include <unistd.h>

#include "code_assistant/commands.hpp"
#include "code_assistant/evidence.hpp"
#include "code_assistant/patch/diff.hpp"
#include "code_assistant/state.hpp"
#include "code_assistant/workspace.hpp"
#include "platform/contract/private_files.hpp"

namespace code_assistant {
namespace {

struct Applied {
    ApplyResult result;
    UndoRecord undo;
};

// Replaces the target through a fresh temporary file beside it that takes the
// target's permission bits; the temporary is removed when a step fails.
Outcome<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                    std::string_view token) {
    const std::string name = target.filename().string();
    if (name.empty() || !is_utf8(name)) return fail("TARGET_FILE_NAME_INVALID");
    if (!plain_component(token)) return fail("ATOMIC_TEMP_CREATE_FAILED");
    const auto temp = target.parent_path() / ("." + name + ".vandr-assistant-" + std::string(token) + ".tmp");
    auto file = platform::contract::create_new_private_file(temp);
    if (!file) return fail("ATOMIC_TEMP_CREATE_FAILED");
    auto drop = [&](std::string_view code) {
        ::unlink(temp.c_str());
        return fail(code);
    };
    if (!file->write_all(bytes) || !file->sync() || !file->close()) return drop("ATOMIC_TEMP_WRITE_FAILED");
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) (void)::chmod(temp.c_str(), st.st_mode & 07777);
    if (::rename(temp.c_str(), target.c_str()) != 0) return drop("ATOMIC_RENAME_FAILED");
    (void)platform::contract::sync_directory_metadata(target.parent_path());
    return {};
}

Outcome<Applied> apply_patch_to_workspace(const std::string& root, const std::filesystem::path& evidence_root,
                                          const PatchRecord& patch, const ApplyInput& input) {
    if (!input.user_approval || input.authority_level != "L2") return fail("USER_APPROVAL_REQUIRED");
    if (input.patch_id != patch.patch_id || input.file_path != patch.file_path ||
        input.base_file_sha256 != patch.base_file_sha256)
        return fail("APPLY_PROPOSAL_IDENTITY_MISMATCH");
    auto path = resolve_workspace_file(root, input.file_path);
    if (!path) return std::unexpected(path.error());
    auto old_text = read_file_bytes(*path);
    if (!old_text || !is_utf8(*old_text)) return fail("TARGET_FILE_READ_FAILED");
    if (auto r = reject_generated_file(input.file_path, *old_text); !r) return std::unexpected(r.error());
    const std::string before = sha256_hex(*old_text);
    if (before != patch.base_file_sha256) return fail("STALE_PROPOSAL");

    // An override text is applied under the same rules as the proposal's own
    // diff (one approved file, exact context) and is what the evidence digests.
    const std::string& patch_text = input.patch_text_override ? *input.patch_text_override : patch.patch_text;
    auto new_text = apply_unified_diff(*old_text, patch_text, input.file_path);
    if (!new_text) return std::unexpected(new_text.error());
    const std::string after = sha256_hex(*new_text);
    if (after == before) return fail("PATCH_PRODUCED_NO_CHANGE");

    const std::string undo_id = "undo-" + input.patch_id + "-" + std::to_string(current_epoch_millis());
    const auto undo_dir = evidence_root / "undo";
    if (!platform::contract::create_private_directory_all(undo_dir)) return fail("UNDO_DIRECTORY_CREATE_FAILED");
    if (!plain_component(undo_id + ".before")) return fail("UNDO_BACKUP_CREATE_FAILED");
    const auto backup = undo_dir / (undo_id + ".before");
    auto file = platform::contract::create_new_private_file(backup);
    if (!file) return fail("UNDO_BACKUP_CREATE_FAILED");
    if (!file->write_all(*old_text) || !file->sync() || !file->close()) return fail("UNDO_BACKUP_WRITE_FAILED");

    if (auto r = write_file_atomically(*path, *new_text, input.apply_id); !r) return std::unexpected(r.error());

    Applied out;
    out.result = ApplyResult{"APPLIED", input.apply_id, input.proposal_id, input.patch_id, input.file_path,
                             before, after, std::move(*new_text), undo_id, "NOT_RUN"};
    out.undo = UndoRecord{undo_id, input.patch_id, input.file_path, before, after, backup.string(),
                          input.requested_at, "AVAILABLE"};
    return out;
}

Outcome<UndoResult> undo_from_backup(const std::string& root, UndoRecord& record) {
    if (record.status != "AVAILABLE") return fail("UNDO_NOT_AVAILABLE");
    auto path = resolve_workspace_file(root, record.file_path);
    if (!path) return std::unexpected(path.error());
    auto current = read_file_bytes(*path);
    if (!current) return fail("TARGET_FILE_READ_FAILED");
    if (sha256_hex(*current) != record.after_sha256) return fail("UNDO_TARGET_CHANGED");
    auto backup = read_file_bytes(record.backup_path);
    if (!backup) return fail("UNDO_BACKUP_READ_FAILED");
    if (sha256_hex(*backup) != record.before_sha256) return fail("UNDO_BACKUP_IDENTITY_MISMATCH");
    if (auto r = write_file_atomically(*path, *backup, record.undo_id); !r) return std::unexpected(r.error());
    record.status = "COMPLETED";
    if (!is_utf8(*backup)) return fail("UNDO_BACKUP_NOT_TEXT");
    return UndoResult{"UNDO_COMPLETED", record.undo_id, record.file_path, record.before_sha256, std::move(*backup)};
}

}  // namespace

Outcome<ApplyResult> apply_patch_command(const ApplyInput& input) {
    std::string request_id;
    bool found = false;
    if (auto r = with_state([&](CodeAssistantState& s) {
            if (s.proposal && s.proposal->proposal_id == input.proposal_id) {
                found = true;
                request_id = s.proposal->request_id;
            }
        });
        !r)
        return std::unexpected(r.error());
    if (!found) return fail("PROPOSAL_NOT_FOUND");

    auto failed = [&](std::string code) -> Outcome<ApplyResult> {
        record_failure(request_id, code);
        json::Object payload;
        payload.insert_or_assign("reason_code", json::Value(code));
        payload.insert_or_assign("source_mutation", json::Value(false));
        (void)append_code_assistant_event("code_assistant.patch_apply_failed", request_id,
                                          code == "STALE_PROPOSAL" ? "STALE_PROPOSAL" : "FAILED", std::move(payload));
        return std::unexpected(std::move(code));
    };

    json::Object requested;
    requested.insert_or_assign("patch_id", json::Value(input.patch_id));
    requested.insert_or_assign("proposal_id", json::Value(input.proposal_id));
    requested.insert_or_assign("user_approval", json::Value(input.user_approval));
    if (auto r = record_transition("APPLYING", request_id, "code_assistant.patch_apply_requested", std::move(requested));
        !r)
        return failed(r.error());

    std::optional<PatchRecord> patch;
    if (auto r = with_state([&](CodeAssistantState& s) {
            if (s.proposal && !s.proposal->response.patches.empty() &&
                s.proposal->response.patches[0].patch_id == input.patch_id)
                patch = s.proposal->response.patches[0];
        });
        !r)
        return failed(r.error());
    if (!patch) return failed("PATCH_NOT_FOUND");
    if (patch->risk_level == "BLOCKING" || patch->risk_level == "HIGH")
        return failed("PATCH_RISK_EXCEEDS_PHASE_1_AUTHORITY");
    auto root = resolve_workspace_root();
    if (!root) return failed(root.error());
    auto evidence_root = resolve_evidence_root();
    if (!evidence_root) return failed(evidence_root.error());
    auto applied = apply_patch_to_workspace(*root, *evidence_root, *patch, input);
    if (!applied) return failed(applied.error());

    if (auto r = with_state([&](CodeAssistantState& s) {
            s.status = "APPLIED";
            s.undo_record = applied->undo;
            if (s.proposal) s.proposal->state = "APPLIED";
        });
        !r)
        return failed(r.error());

    const ApplyResult& a = applied->result;
    json::Object payload;
    payload.insert_or_assign("after_sha256", json::Value(a.after_sha256));
    payload.insert_or_assign("apply_id", json::Value(a.apply_id));
    payload.insert_or_assign("authority_level", json::Value("L2"));
    payload.insert_or_assign("before_sha256", json::Value(a.before_sha256));
    payload.insert_or_assign("file_path", json::Value(a.file_path));
    payload.insert_or_assign("patch_id", json::Value(a.patch_id));
    payload.insert_or_assign("undo_id", json::Value(a.undo_id));
    payload.insert_or_assign("user_approval", json::Value(true));
    // The approval is bound to the text actually applied, override or not.
    payload.insert_or_assign("applied_patch_sha256",
                             json::Value(sha256_hex(input.patch_text_override ? *input.patch_text_override
                                                                              : patch->patch_text)));
    if (auto r = append_code_assistant_event("code_assistant.patch_applied", request_id, "APPLIED", std::move(payload));
        !r)
        return failed(r.error());
    return applied->result;
}

Outcome<UndoResult> undo_patch_command(const UndoInput& input) {
    std::string code;
    std::string request_id;
    std::optional<UndoResult> result;
    auto locked = with_state([&](CodeAssistantState& s) {
        if (!s.request) { code = "REQUEST_NOT_FOUND"; return; }
        request_id = s.request->request_id;
        if (!s.undo_record || s.undo_record->undo_id != input.undo_id) { code = "UNDO_NOT_AVAILABLE"; return; }
        auto root = resolve_workspace_root();
        if (!root) { code = root.error(); return; }
        auto undone = undo_from_backup(*root, *s.undo_record);
        if (!undone) { code = undone.error(); return; }
        s.status = "COMPLETED";
        s.validation_result.reset();
        result = std::move(*undone);
    });
    if (!locked) return std::unexpected(locked.error());
    if (!result) return std::unexpected(code);
    json::Object payload;
    payload.insert_or_assign("file_path", json::Value(result->file_path));
    payload.insert_or_assign("restored_sha256", json::Value(result->restored_sha256));
    payload.insert_or_assign("undo_id", json::Value(result->undo_id));
    if (auto r = append_code_assistant_event("code_assistant.undo_completed", request_id, "COMPLETED", std::move(payload));
        !r)
        return std::unexpected(r.error());
    return std::move(*result);
}

Outcome<AssistantProposal> reject_patch_command(const RejectInput& input) {
    std::optional<AssistantProposal> copy;
    if (auto r = with_state([&](CodeAssistantState& s) {
            if (!s.proposal || s.proposal->proposal_id != input.proposal_id) return;
            s.proposal->state = "REJECTED";
            copy = s.proposal;
            s.status = "COMPLETED";
        });
        !r)
        return std::unexpected(r.error());
    if (!copy) return fail("PROPOSAL_NOT_FOUND");
    json::Object payload;
    payload.insert_or_assign("proposal_id", json::Value(copy->proposal_id));
    payload.insert_or_assign("reason", json::Value(input.reason));
    payload.insert_or_assign("source_mutation", json::Value(false));
    if (auto r = append_code_assistant_event("code_assistant.proposal_rejected", copy->request_id, "COMPLETED",
                                             std::move(payload));
        !r)
        return std::unexpected(r.error());
    return std::move(*copy);
}

}  // namespace code_assistant
