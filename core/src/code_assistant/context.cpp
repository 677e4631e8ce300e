// Proves a request against the policies, the editor buffer and the file on
// disk, cuts a bounded, redacted window and stores it as the current run.
// Reads exactly one file; never collects the rest of the repository.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "code_assistant/commands.hpp"
#include "code_assistant/evidence.hpp"
#include "code_assistant/patch/diff.hpp"
#include "code_assistant/policy.hpp"
#include "code_assistant/state.hpp"
#include "code_assistant/workspace.hpp"

namespace code_assistant {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so an index is a boundary unless its byte
// matches that. In "é" (C3 A9), index 1 gives A9 & C0 = 80 and is refused. Index 0 and anything at
// or past the end count as boundaries, so s[i] is never read out of range.
bool char_boundary(std::string_view s, std::size_t i) {
    return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

Outcome<ResolvedContext> resolve_context(const CodeAssistantRequest& req) {
    // The gate runs before the request's other fields or the disk are looked at, and the profile
    // it returns is what check_authority measures the request against.
    auto decision = run_policy_gate(req.capability);
    if (!decision) return std::unexpected(decision.error());

    const std::uint64_t buffer_len = req.buffer_content.size();
    // Offsets are bytes into buffer_content. Start <= end <= length is settled here, and the
    // substr and subtraction further down rely on it. An empty selection (start equal to end)
    // passes.
    if (is_blank(req.request_id) || is_blank(req.session_id) || is_blank(req.workspace_id) ||
        is_blank(req.project_id) || is_blank(req.file_identity) || is_blank(req.created_at) ||
        req.selection_start.value > req.selection_end.value || req.selection_end.value > buffer_len ||
        req.cursor_position.value > buffer_len || req.related_context_refs.size() > 20 || req.diagnostics.size() > 50 ||
        req.requested_output_format != "STRUCTURED_JSON")
        return fail("CODE_ASSISTANT_REQUEST_CONTRACT_INVALID");

    if (auto r = check_authority(decision->profile, req); !r) return std::unexpected(r.error());
    auto limits = load_context_resolver_profile();
    if (!limits) return std::unexpected(limits.error());
    if (req.selected_text.size() > limits->max_selected_bytes.value || buffer_len > 4 * limits->max_total_bytes.value)
        return fail("CODE_ASSISTANT_CONTEXT_LIMIT_EXCEEDED");

    auto root = resolve_workspace_root();
    if (!root) return std::unexpected(root.error());
    auto path = resolve_workspace_file(*root, req.file_path);
    if (!path) return std::unexpected(path.error());
    // A file past the read's bound is far larger than any buffer a request
    // may carry, so it cannot be the buffer: it has diverged, not failed.
    auto bytes = read_bounded_file(*path);
    if (!bytes && bytes.error()) return fail("EDITOR_BUFFER_DIVERGED_FROM_DISK");
    if (!bytes || !workspace_text(*bytes)) return fail("CODE_ASSISTANT_FILE_READ_FAILED");

    const std::string disk_sha = sha256_hex(*bytes);
    // Disk and buffer must both hash to the request's file_sha256, so unsaved edits are refused
    // and a window cut from the buffer is also what the file holds.
    if (disk_sha != req.file_sha256 || sha256_hex(req.buffer_content) != req.file_sha256)
        return fail("EDITOR_BUFFER_DIVERGED_FROM_DISK");

    const std::string_view buffer = req.buffer_content;
    const std::size_t sel_start = req.selection_start.value, sel_end = req.selection_end.value;
    if (!char_boundary(buffer, sel_start) || !char_boundary(buffer, sel_end)) return fail("SELECTION_RANGE_INVALID");
    const std::string_view slice = buffer.substr(sel_start, sel_end - sel_start);
    // Ties the text to its range, so the size limit checked on selected_text holds for the slice
    // too.
    if (slice != req.selected_text || sha256_hex(slice) != req.selection_sha256)
        return fail("SELECTION_IDENTITY_MISMATCH");
    // The selection goes into the context verbatim, so one marker anywhere in it refuses the
    // request; only the surrounding window is redacted line by line.
    if (is_sensitive_line(req.selected_text)) return fail("SECRET_CONTEXT_BLOCKED");

    const std::size_t half = limits->max_surrounding_bytes.value / 2;
    std::size_t start = 0;
    // The test keeps the unsigned subtraction from wrapping. With half 100, a selection at 250
    // starts the window at 150, and one at 80 starts it at 0. A start inside a character moves
    // forward, shrinking the window.
    if (half < sel_start) {
        start = sel_start - half;
        while (start < sel_start && !char_boundary(buffer, start)) ++start;
    }
    // Moves back to a boundary but never before sel_end, so the selection always lies inside the
    // window.
    std::size_t end = std::min<std::size_t>(buffer.size(), sel_end + half);
    while (end > sel_end && !char_boundary(buffer, end)) --end;
    if (start > end) return fail("CONTEXT_RANGE_INVALID");
    // Redaction can change the length, so buffer offsets don't apply to the window it returns.
    auto [window, redactions] = redact_sensitive_lines(buffer.substr(start, end - start));

    ResolvedContext ctx;
    ctx.context_id = derive_evidence_id("context", req.request_id);
    ctx.request_id = req.request_id;
    ctx.file_path = req.file_path;
    ctx.language_id = req.language_id;
    ctx.file_sha256 = disk_sha;
    ctx.selected_text = req.selected_text;
    ctx.surrounding_context = std::move(window);
    ctx.diagnostics = req.diagnostics;
    ctx.redaction_count = redactions;
    // Tells of bytes cut at either side, not of redaction. When half equals sel_start the window
    // begins at 0 and nothing was cut there.
    ctx.truncated = half < sel_start || end < buffer.size();
    ctx.resolved_at = epoch_ms_text();

    // The proposal, validation result and error belong to the previous context, so they are
    // cleared in the same step that replaces it.
    if (auto r = with_state([&](CodeAssistantState& s) {
            s.status = "CONTEXT_RESOLVED";
            s.request = req;
            s.context = ctx;
            s.proposal.reset();
            s.validation_result.reset();
            s.last_error.reset();
        });
        !r)
        return std::unexpected(r.error());

    // The event carries hashes, counts and the path, not the selected text or the window.
    json::Object details;
    details.insert_or_assign("context_id", json::Value(ctx.context_id));
    details.insert_or_assign("file_path", json::Value(ctx.file_path));
    details.insert_or_assign("file_sha256", json::Value(ctx.file_sha256));
    details.insert_or_assign("selection_sha256", json::Value(req.selection_sha256));
    details.insert_or_assign("redaction_count", json::Value(ctx.redaction_count));
    details.insert_or_assign("truncated", json::Value(ctx.truncated));
    // Always 0: related_context_refs are only counted against their limit, and none is read.
    details.insert_or_assign("related_context_count", json::Value(0));
    details.insert_or_assign("entire_repository_collected", json::Value(false));
    auto appended = append_code_assistant_event("code_assistant.context_resolved", req.request_id, "CONTEXT_RESOLVED",
                                                std::move(details));
    if (!appended) return std::unexpected(appended.error());
    return ctx;
}

}  // namespace

// The start is recorded first, and if that fails nothing is resolved. A later failure is recorded
// too, and the caller still gets the original error.
Outcome<ResolvedContext> resolve_context_command(const CodeAssistantRequest& request) {
    json::Object details;
    details.insert_or_assign("file_path", json::Value(request.file_path));
    details.insert_or_assign("capability", json::Value(request.capability));
    if (auto r = record_transition("CONTEXT_RESOLVING", request.request_id,
                                   "code_assistant.context_resolution_started", std::move(details));
        !r)
        return std::unexpected(r.error());
    auto resolved = resolve_context(request);
    if (!resolved) record_failure(request.request_id, resolved.error());
    return resolved;
}

}  // namespace code_assistant
