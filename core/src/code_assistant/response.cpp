// The single gate between a producer's answer and a stored proposal: one
// object, bound to its request, one file, one patch that needs approval.
#include <string_view>
#include <utility>

#include "code_assistant/commands.hpp"
#include "json/record.hpp"

namespace code_assistant {
namespace {

bool is_risk_level(std::string_view r) { return r == "LOW" || r == "MEDIUM" || r == "HIGH" || r == "BLOCKING"; }

}  // namespace

// The text is cut down to one object, parsed, then checked from identity to content, so the first
// broken rule decides the error.
Outcome<AssistantResponse> check_assistant_response(std::string_view text, const CodeAssistantRequest& request) {
    std::string_view trimmed = trim_unicode(text);
    std::string_view object;
    if (!trimmed.empty() && trimmed.front() == '{' && trimmed.back() == '}') {
        object = trimmed;
    } else {
        // Text around the object is dropped by taking the span from the first opening brace to the
        // last closing one: 'Here: {"a":1} done' leaves '{"a":1}'. Two separate objects stay in
        // one span, for the parser to judge.
        auto open = trimmed.find('{');
        auto close = trimmed.rfind('}');
        if (open == std::string_view::npos || close == std::string_view::npos || close <= open)
            return fail("INVALID_RESPONSE_SCHEMA");
        object = trimmed.substr(open, close - open + 1);
    }
    auto response = json::from_text<AssistantResponse>(object);
    if (!response) return fail("INVALID_RESPONSE_SCHEMA");
    if (response->request_id != request.request_id || response->capability != request.capability)
        return fail("PROVIDER_RESPONSE_IDENTITY_MISMATCH");
    if (is_blank(response->summary) || !is_risk_level(response->risk_level) || response->affected_files.size() > 1 ||
        response->patches.size() > 1)
        return fail("INVALID_RESPONSE_SCHEMA");
    // An empty list is accepted; a listed file must be the requested one.
    if (response->affected_files.size() == 1 && response->affected_files[0] != request.file_path)
        return fail("UNAPPROVED_ADDITIONAL_FILE");
    const bool has_patch = !response->patches.empty();
    // A fix or refactor must carry a patch and an explanation must not; for other capabilities it
    // is optional.
    if ((request.capability == "CODE_FIX" || request.capability == "CODE_REFACTOR") && !has_patch)
        return fail("REQUIRED_PATCH_MISSING");
    if (request.capability == "CODE_EXPLAIN" && has_patch) return fail("EXPLAIN_PATCH_FORBIDDEN");
    if (has_patch) {
        // The base hash must equal the request's file hash, which ties the patch to the exact
        // content the request was made for.
        const PatchRecord& p = response->patches[0];
        if (p.file_path != request.file_path || p.base_file_sha256 != request.file_sha256 ||
            p.patch_format != "UNIFIED_DIFF" || !p.requires_user_approval || is_blank(p.patch_text) ||
            !is_risk_level(p.risk_level))
            return fail("INVALID_PATCH_CONTRACT");
    }
    // Overwrites whatever the answer held here, so producer-supplied metadata does not reach the
    // caller.
    response->provider_metadata = json::Value(json::Object());
    return std::move(*response);
}

}  // namespace code_assistant
