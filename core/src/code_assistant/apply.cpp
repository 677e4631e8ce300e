// The only place the assistant writes to the workspace: an approved patch is
// applied with a byte-exact backup first, undone only while the file is still
// exactly as the apply left it; a rejection touches no file. The file is
// reached from the workspace folder without following links and never with a
// blocking open, and no state lock is held while files are read or written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code_assistant/commands.hpp"
#include "code_assistant/evidence.hpp"
#include "code_assistant/patch/diff.hpp"
#include "code_assistant/state.hpp"
#include "code_assistant/workspace.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/stages.hpp"
#include "platform/fd_io.hpp"
#include "platform/unique_fd.hpp"

namespace code_assistant {
namespace {

struct Applied {
    ApplyResult result;
    UndoRecord undo;
};

using platform::UniqueFd;

// The file an apply or undo works on, reached from the workspace folder
// opened once: each folder on the way is opened without following a link,
// so a name swapped for a link after the path check leads nowhere else, and
// every later read, temporary write and rename is made relative to `folder`.
struct Target {
    UniqueFd folder;
    std::string name;
    struct stat st {};
    std::string bytes;
};

// A link met where the checked path had a folder or the file is a traversal;
// anything else that cannot be opened is a failed read.
std::string open_failure(int err) { return err == ELOOP || err == ENOTDIR ? "PATH_TRAVERSAL_REJECTED" : "TARGET_FILE_READ_FAILED"; }

// Reads the whole of `name` in `dir`: a regular file only, opened without
// following a link and without blocking (a FIFO in its place is refused,
// not waited on). A file past `limit` bytes is refused with `too_large`
// once that much is read, never held whole.
Outcome<std::string> read_regular_file(int dir, const std::string& name, struct stat& st, std::string_view code,
                                       std::size_t limit = std::numeric_limits<std::size_t>::max() - 1,
                                       std::string_view too_large = {}) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fail(errno == ELOOP ? "PATH_TRAVERSAL_REJECTED" : std::string(code));
    std::string bytes;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !platform::read_at_most(fd.get(), limit + 1, bytes))
        return fail(code);
    if (bytes.size() > limit) return fail(too_large.empty() ? code : too_large);
    return bytes;
}

// `limit` and `too_large` as for reading the file above.
Outcome<Target> open_target(const std::string& root, const std::string& resolved,
                            std::size_t limit = std::numeric_limits<std::size_t>::max() - 1,
                            std::string_view too_large = {}) {
    const auto relative = std::filesystem::path(resolved).lexically_relative(root);
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.empty() || parts.front() == "..") return fail("PATH_TRAVERSAL_REJECTED");
    Target t;
    t.folder.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!t.folder.valid()) return fail(open_failure(errno));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(t.folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return fail(open_failure(errno));
        t.folder = std::move(next);
    }
    t.name = parts.back();
    auto bytes = read_regular_file(t.folder.get(), t.name, t.st, "TARGET_FILE_READ_FAILED", limit, too_large);
    if (!bytes) return std::unexpected(bytes.error());
    t.bytes = std::move(*bytes);
    return t;
}

// Replaces the target through a fresh temporary file beside it, in the
// folder held open, that takes the target's permission bits; the temporary
// is removed when a step fails.
Outcome<void> write_file_atomically(const Target& target, std::string_view bytes, std::string_view token) {
    if (target.name.empty() || !is_utf8(target.name)) return fail("TARGET_FILE_NAME_INVALID");
    if (!plain_component(token)) return fail("ATOMIC_TEMP_CREATE_FAILED");
    const std::string temp = "." + target.name + ".vandr-assistant-" + std::string(token) + ".tmp";
    const int dir = target.folder.get();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(dir, temp.c_str(), flags, 0600));
    // The name is this apply's or undo's alone: a file standing there that
    // no writer holds is what a try of it that was killed left, which no
    // later try could pass otherwise; one a try under way holds stays. Only
    // a regular file is taken away, never a link. The name carries no
    // process id: earlier builds took away whatever file stood there.
    if (!fd.valid() && errno == EEXIST) {
        auto left = platform::contract::take_leftover(dir, temp.c_str(), false, std::nullopt);
        if (left.valid() && ::unlinkat(dir, temp.c_str(), 0) == 0) fd.reset(::openat(dir, temp.c_str(), flags, 0600));
    }
    // Held from here until it is in place or gone.
    if (!fd.valid() || !platform::contract::hold_as_writer(dir, temp.c_str(), fd.get()))
        return fail("ATOMIC_TEMP_CREATE_FAILED");
    auto drop = [&](std::string_view code) {
        ::unlinkat(dir, temp.c_str(), 0);
        return fail(code);
    };
    if (!platform::write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) return drop("ATOMIC_TEMP_WRITE_FAILED");
    (void)::fchmod(fd.get(), target.st.st_mode & 07777);
    if (::renameat(dir, temp.c_str(), dir, target.name.c_str()) != 0) return drop("ATOMIC_RENAME_FAILED");
    fd.reset();
    (void)::fsync(dir);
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
    after_path_check();
    // The patch was made against a buffer far smaller than the bound every
    // workspace read keeps: a file past it has changed since.
    auto target = open_target(root, *path, platform::contract::MAX_STORE_DOCUMENT_BYTES, "STALE_PROPOSAL");
    if (!target) return std::unexpected(target.error());
    const std::string* old_text = &target->bytes;
    if (!workspace_text(*old_text)) return fail("TARGET_FILE_READ_FAILED");
    if (auto r = reject_generated_file(input.file_path, *old_text); !r) return std::unexpected(r.error());
    const std::string before = sha256_hex(*old_text);
    if (before != patch.base_file_sha256) return fail("STALE_PROPOSAL");

    // An override text is applied under the same rules as the proposal's own
    // diff (one approved file, exact context) and is what the evidence digests.
    const std::string& patch_text = input.patch_text_override ? *input.patch_text_override : patch.patch_text;
    auto new_text = apply_unified_diff(*old_text, patch_text, input.file_path);
    if (!new_text) return std::unexpected(new_text.error());
    // Added lines that are no text (a NUL, bytes that are not UTF-8) would
    // leave a file the assistant cannot read again: refused before anything
    // is written, as a diff of a form it does not take.
    if (!workspace_text(*new_text)) return fail("MALFORMED_DIFF");
    const std::string after = sha256_hex(*new_text);
    if (after == before) return fail("PATCH_PRODUCED_NO_CHANGE");

    const std::string undo_id = "undo-" + input.patch_id + "-" + std::to_string(current_epoch_millis());
    const auto undo_dir = evidence_root / "undo";
    if (!platform::contract::create_directory_all(undo_dir)) return fail("UNDO_DIRECTORY_CREATE_FAILED");
    if (!plain_component(undo_id + ".before")) return fail("UNDO_BACKUP_CREATE_FAILED");
    const auto backup = undo_dir / (undo_id + ".before");
    // Put at its name only once whole: a backup the write, the flush or a
    // kill broke off leaves nothing there, and the workspace file is not
    // touched.
    auto file = platform::contract::NewPrivateFile::create(backup);
    if (!file) return fail("UNDO_BACKUP_CREATE_FAILED");
    if (!file->write_all(*old_text) || !file->sync()) return fail("UNDO_BACKUP_WRITE_FAILED");
    if (auto put = file->publish(); !put)
        return fail(file->published() ? "UNDO_BACKUP_WRITE_FAILED" : "UNDO_BACKUP_CREATE_FAILED");

    if (auto r = write_file_atomically(*target, *new_text, input.apply_id); !r) return std::unexpected(r.error());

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
    after_path_check();
    auto target = open_target(root, *path);
    if (!target) return std::unexpected(target.error());
    if (sha256_hex(target->bytes) != record.after_sha256) return fail("UNDO_TARGET_CHANGED");
    struct stat backup_st {};
    auto backup = read_regular_file(AT_FDCWD, record.backup_path, backup_st, "UNDO_BACKUP_READ_FAILED");
    if (!backup) return fail("UNDO_BACKUP_READ_FAILED");
    if (sha256_hex(*backup) != record.before_sha256) return fail("UNDO_BACKUP_IDENTITY_MISMATCH");
    if (auto r = write_file_atomically(*target, *backup, record.undo_id); !r) return std::unexpected(r.error());
    record.status = "COMPLETED";
    if (!workspace_text(*backup)) return fail("UNDO_BACKUP_NOT_TEXT");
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
    std::optional<UndoRecord> record;
    // The record is claimed under the lock and the file work runs without
    // it: reading and writing may take any time, and every other command
    // needs the state meanwhile. A claimed record is not available to a
    // second undo.
    auto claimed = with_state([&](CodeAssistantState& s) {
        if (!s.request) { code = "REQUEST_NOT_FOUND"; return; }
        request_id = s.request->request_id;
        if (!s.undo_record || s.undo_record->undo_id != input.undo_id || s.undo_in_progress) {
            code = "UNDO_NOT_AVAILABLE";
            return;
        }
        record = s.undo_record;
        s.undo_in_progress = true;
    });
    if (!claimed) return std::unexpected(claimed.error());
    if (!record) return std::unexpected(code);

    auto root = resolve_workspace_root();
    Outcome<UndoResult> undone = root ? undo_from_backup(*root, *record) : std::unexpected(root.error());
    auto settled = with_state([&](CodeAssistantState& s) {
        s.undo_in_progress = false;
        if (s.undo_record && s.undo_record->undo_id == record->undo_id) s.undo_record->status = record->status;
        if (!undone) return;
        s.status = "COMPLETED";
        s.validation_result.reset();
    });
    if (!settled) return std::unexpected(settled.error());
    if (!undone) return std::unexpected(undone.error());
    json::Object payload;
    payload.insert_or_assign("file_path", json::Value(undone->file_path));
    payload.insert_or_assign("restored_sha256", json::Value(undone->restored_sha256));
    payload.insert_or_assign("undo_id", json::Value(undone->undo_id));
    if (auto r = append_code_assistant_event("code_assistant.undo_completed", request_id, "COMPLETED", std::move(payload));
        !r)
        return std::unexpected(r.error());
    return std::move(*undone);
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
