// Turns a registered, approved replay into the proposal awaiting the user's
// approval. No provider is ever called: the registry is the only source.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code_assistant/commands.hpp"
#include "code_assistant/documents.hpp"
#include "code_assistant/evidence.hpp"
#include "code_assistant/patch/diff.hpp"
#include "code_assistant/state.hpp"
#include "code_assistant/workspace.hpp"
#include "json/record.hpp"

namespace code_assistant {
namespace {

// Splits at newlines and keeps empty pieces: "a\nb" gives two, "a\n" gives "a" and an empty one,
// and an empty text gives a single empty piece. The views point into s, so the text must outlive
// the result.
std::vector<std::string_view> pieces(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    for (;;) {
        auto nl = s.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back(s.substr(pos));
            return out;
        }
        out.push_back(s.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

// Works from copies of the request and context, proves that they, the registry entry and the file
// on disk still belong together, and only then builds the diff, the response and the proposal. The
// workspace file itself is only read; the change is left as a patch to be approved.
Outcome<ReplayProposalResult> replay_proposal(const ReplayProposalInput& input) {
    std::optional<CodeAssistantRequest> request;
    std::optional<ResolvedContext> context;
    // Both are copied out in one visit to the state, so they form a matching pair and the file
    // work below does not touch the state.
    if (auto r = with_state([&](CodeAssistantState& s) {
            request = s.request;
            context = s.context;
        });
        !r)
        return std::unexpected(r.error());
    if (!request || !context) return fail("CONTEXT_NOT_RESOLVED");
    // The context may have been resolved for a different request than the caller means, so all
    // three ids have to agree.
    if (input.request_id != request->request_id || input.request_id != context->request_id)
        return fail("CONTEXT_REQUEST_IDENTITY_MISMATCH");

    auto entry = find_replay_entry(input.replay_id);
    if (!entry) return std::unexpected(entry.error());
    bool capable = false;
    for (const auto& c : entry->capabilities) capable = capable || c == request->capability;
    if (entry->language_id != request->language_id || entry->file_path != request->file_path || !capable)
        return fail("REPLAY_REQUEST_CONTRACT_MISMATCH");
    if (request->selected_text.find(entry->selection_anchor) == std::string::npos)
        return fail("REPLAY_SELECTION_ANCHOR_MISSING");

    auto root = resolve_workspace_root();
    if (!root) return std::unexpected(root.error());
    auto path = resolve_workspace_file(*root, request->file_path);
    if (!path) return std::unexpected(path.error());
    // A file past the read's bound cannot be the buffer the context was
    // resolved from: it changed under the request.
    auto bytes = read_bounded_file(*path);
    // The error value tells the two cases apart: a true one is the file that outgrew the bound and
    // counts as stale, while other failures, and bytes that are not workspace text, are reported
    // as read failures below.
    if (!bytes && bytes.error()) return fail("STALE_PROPOSAL");
    if (!bytes || !workspace_text(*bytes)) return fail("CODE_ASSISTANT_FILE_READ_FAILED");
    const std::string disk_sha = sha256_hex(*bytes);
    // The hash is taken over the same bytes that go into the diff. Testing both stored hashes also
    // catches a request and a context that saw different contents.
    if (disk_sha != request->file_sha256 || disk_sha != context->file_sha256) return fail("STALE_PROPOSAL");

    auto diff = build_replay_diff(request->file_path, *bytes, entry->old_text, entry->new_text);
    if (!diff) return std::unexpected(diff.error());

    const std::string execution_id = derive_evidence_id("replay-execution", request->request_id);
    AssistantResponse response;
    response.response_id = derive_evidence_id("replay-response", request->request_id);
    response.request_id = request->request_id;
    response.capability = request->capability;
    response.summary = entry->summary;
    response.analysis_notes = {"Approved deterministic proposal replayed against the exact current source identity."};
    response.risk_level = "LOW";
    response.affected_files = {request->file_path};
    PatchRecord patch;
    // Derived from the diff text, while the response and execution ids come from the request id;
    // the patch id thus follows the content of the change.
    patch.patch_id = derive_evidence_id("replay-patch", *diff);
    patch.file_path = request->file_path;
    patch.base_file_sha256 = request->file_sha256;
    patch.patch_format = "UNIFIED_DIFF";
    patch.patch_text = *diff;
    patch.change_summary = entry->summary;
    patch.risk_level = "LOW";
    patch.requires_user_approval = true;
    response.patches = {patch};
    response.validation_recommendations = entry->validation_recommendations;
    response.limitations = {"No provider request was performed; this is a registry-approved deterministic replay."};
    response.provider_metadata = json::Value(json::Object());

    // The response is turned into text and sent through check_assistant_response, so a locally
    // built answer has to pass that check too. From here on the checked result is used, not the
    // local one.
    auto text = json::to_compact(response);
    if (!text) return fail("REPLAY_RESPONSE_SERIALIZE_FAILED");
    auto checked = check_assistant_response(*text, *request);
    if (!checked) return std::unexpected(checked.error());
    // Added after the check, which therefore sees only the empty object set above.
    json::Object metadata;
    metadata.insert_or_assign("execution_class", json::Value("APPROVED_LOCAL_PROPOSAL_REPLAY"));
    metadata.insert_or_assign("replay_id", json::Value(input.replay_id));
    metadata.insert_or_assign("provider_call_performed", json::Value(false));
    metadata.insert_or_assign("provider_request_id", json::Value());
    checked->provider_metadata = json::Value(std::move(metadata));

    std::optional<DiffSummary> summary;
    if (!checked->patches.empty()) {
        auto s = summarize_patch(checked->patches[0]);
        if (!s) return std::unexpected(s.error());
        summary = std::move(*s);
    }

    AssistantProposal proposal;
    proposal.proposal_id = derive_evidence_id("replay-proposal", checked->response_id);
    proposal.request_id = request->request_id;
    proposal.execution_id = execution_id;
    proposal.response = std::move(*checked);
    proposal.diff = std::move(summary);
    proposal.state = "AWAITING_USER_APPROVAL";
    proposal.created_at = epoch_ms_text();

    // Stores the proposal and clears the validation result and error of earlier work, which would
    // otherwise appear to belong to this patch.
    if (auto r = with_state([&](CodeAssistantState& s) {
            s.status = "AWAITING_USER_APPROVAL";
            s.proposal = proposal;
            s.validation_result.reset();
            s.last_error.reset();
        });
        !r)
        return std::unexpected(r.error());

    json::Object details;
    details.insert_or_assign("execution_id", json::Value(execution_id));
    details.insert_or_assign("proposal_id", json::Value(proposal.proposal_id));
    details.insert_or_assign("replay_id", json::Value(input.replay_id));
    details.insert_or_assign("provider_call_performed", json::Value(false));
    details.insert_or_assign("provider_request_id", json::Value());
    details.insert_or_assign("file_path", json::Value(request->file_path));
    details.insert_or_assign("base_file_sha256", json::Value(request->file_sha256));
    details.insert_or_assign("source_mutation", json::Value(false));
    // An event that cannot be appended fails the command, so a successful answer implies that the
    // replay was recorded.
    auto appended = append_code_assistant_event("code_assistant.proposal_replayed", request->request_id,
                                                "AWAITING_USER_APPROVAL", std::move(details));
    if (!appended) return std::unexpected(appended.error());

    ReplayProposalResult result;
    result.status = "AWAITING_USER_APPROVAL";
    result.request_id = request->request_id;
    result.execution_id = execution_id;
    result.replay_id = input.replay_id;
    result.provider_call_performed = false;
    result.proposal = std::move(proposal);
    return result;
}

}  // namespace

// An empty registry text selects the compiled-in registry, which is what the replay uses; another
// text can be passed in its place. The policy is tested before the lookup, so a known id is
// refused as well when the policy is wrong.
Outcome<ReplayProposalEntry> find_replay_entry(std::string_view replay_id, std::string_view registry_text) {
    if (registry_text.empty()) registry_text = documents::approved_replay_proposal_registry();
    auto registry = json::from_text<ReplayProposalRegistry>(registry_text);
    if (!registry) return fail("REPLAY_PROPOSAL_REGISTRY_INVALID");
    if (registry->provider_call_policy != "FORBIDDEN") return fail("REPLAY_PROVIDER_CALL_POLICY_INVALID");
    // The registry is local, so the match is moved out instead of copied. With duplicate ids the
    // first entry is taken.
    for (auto& e : registry->entries)
        if (e.replay_id == replay_id) return std::move(e);
    return fail("REPLAY_PROPOSAL_NOT_REGISTERED");
}

// Builds a diff of one hunk without context lines. For source "a\nb\nc\n", old text "b" and new
// text "x\ny", the match is at offset 2 with one newline before it, so the hunk header is "@@ -2,1
// +2,2 @@", followed by "-b", "+x" and "+y".
Outcome<std::string> build_replay_diff(std::string_view file_path, std::string_view source, std::string_view old_text,
                                       std::string_view new_text) {
    // An empty old text would be found at offset 0 of any source, so it has to be refused before
    // the search.
    if (old_text.empty() || old_text == new_text) return fail("REPLAY_SOURCE_CONTRACT_MISMATCH");
    const std::size_t at = source.find(old_text);
    // A second match after the first would leave it open which place was approved, so it is
    // refused like a missing one.
    if (at == std::string_view::npos || source.find(old_text, at + old_text.size()) != std::string_view::npos)
        return fail("REPLAY_SOURCE_CONTRACT_MISMATCH");
    // The hunk replaces lines from their start: old text "b" in source "ab" is found at offset 1
    // after an "a" and is refused.
    if (at != 0 && source[at - 1] != '\n') return fail("REPLAY_SOURCE_CONTRACT_MISMATCH");
    std::size_t start = 1;
    for (std::size_t i = 0; i < at; ++i) start += source[i] == '\n';
    const auto old_pieces = pieces(old_text), new_pieces = pieces(new_text);
    const std::string line = std::to_string(start);
    std::string diff = "--- a/" + std::string(file_path) + "\n+++ b/" + std::string(file_path) + "\n@@ -" + line + "," +
                       std::to_string(old_pieces.size()) + " +" + line + "," + std::to_string(new_pieces.size()) +
                       " @@\n";
    for (auto p : old_pieces) diff.append("-").append(p).append("\n");
    for (auto p : new_pieces) diff.append("+").append(p).append("\n");
    return diff;
}

// Wraps the replay so that each of its many early returns is recorded in one place. The failure is
// filed under the id from the input, because the stored request may be absent or a different one.
Outcome<ReplayProposalResult> replay_proposal_command(const ReplayProposalInput& input) {
    auto r = replay_proposal(input);
    if (!r) record_failure(input.request_id, r.error());
    return r;
}

}  // namespace code_assistant
