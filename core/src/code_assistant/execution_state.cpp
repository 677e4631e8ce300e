// Projects the state; changes nothing and journals nothing.
#include "code_assistant/execution_state.hpp"

#include <expected>
#include <string_view>

#include "code_assistant/state.hpp"
#include "json/record.hpp"

namespace code_assistant {

// The order of checks decides which code is answered: the budget document must parse, then the
// authority must have loaded, then the two must agree, and only then are the consumption count and
// the shared state read. A failed authority load therefore stays hidden behind an invalid budget
// document.
Outcome<ExecutionStateProjection> get_execution_state(const StateInput& input,
                                                      const Outcome<SuccessorAuthorityBudget>& authority,
                                                      const std::function<Outcome<std::uint64_t>()>& consumed_calls,
                                                      std::string_view budget_document) {
    auto budget = json::from_text<ProviderCallBudget>(budget_document);
    if (!budget) return fail("PROVIDER_CALL_BUDGET_REGISTRY_INVALID");
    if (!authority) return std::unexpected(authority.error());
    const auto& a = *authority;
    const auto& b = *budget;
    // Ownership, identifiers, sharing flag and call counts are compared with the authority; the
    // remaining fields must equal fixed texts. One difference refuses the whole projection, so
    // changing a call count on one side alone stops this command from answering.
    const bool agrees = b.schema == "zelk.vertex_successor.code_assistant_budget_projection.v1" && b.projection_only &&
                        b.canonical_owner == a.canonical_owner && b.authority_id == a.authority_id &&
                        b.budget_id == a.budget_id && b.provider_binding_id == "vertex-code-assistant-primary" &&
                        b.shared_across_projections == a.shared_across_projections &&
                        b.authorized_calls == a.authorized_calls &&
                        b.native_projection_calls == a.native_projection_calls &&
                        b.code_assistant_projection_calls == a.code_assistant_projection_calls &&
                        b.evidence_root_change_policy == "DOES_NOT_RESET_BUDGET" && b.budget_rollover == "FORBIDDEN" &&
                        b.consumption_source == "VANDR_ENGINE_RUST_ATOMIC_STATE" && b.haa == "NOT_CLAIMED" &&
                        b.production_proof == "NOT_CLAIMED" && b.final_receipt == "NOT_CLAIMED";
    if (!agrees) return fail("PROVIDER_CALL_BUDGET_AUTHORITY_MISMATCH");
    auto consumed = consumed_calls();
    if (!consumed) return std::unexpected(consumed.error());

    ExecutionStateProjection p;
    // The callback returns nothing, so a refusal inside it travels out through this text; empty
    // means the fields were filled.
    std::string code;
    if (auto r = with_state([&](CodeAssistantState& s) {
            // Identities are compared when both sides have one. Without a request in the state,
            // the caller's identifier is ignored and no request identifier is reported.
            if (input.request_id && s.request && *input.request_id != s.request->request_id) {
                code = "REQUEST_STATE_IDENTITY_MISMATCH";
                return;
            }
            p.state = s.status;
            if (s.request) p.request_id = s.request->request_id;
            if (s.context) p.context_id = s.context->context_id;
            if (s.proposal) {
                p.proposal_id = s.proposal->proposal_id;
                // Just the first patch of the proposal is reported; a proposal without patches
                // leaves the field at its default.
                if (!s.proposal->response.patches.empty()) p.patch_id = s.proposal->response.patches[0].patch_id;
            }
            if (s.undo_record) p.undo_id = s.undo_record->undo_id;
            if (s.validation_result) p.validation_status = s.validation_result->status;
            p.last_error = s.last_error;
        });
        !r)
        return std::unexpected(r.error());
    if (!code.empty()) return std::unexpected(code);
    p.provider_call_count = *consumed;
    p.authority_ceiling = "L1_AUTOMATIC_L2_EXPLICIT_USER_APPROVAL";
    return p;
}

}  // namespace code_assistant
