/*
 * Decides whether a vertex program authority contract has the one accepted shape. The public
 * validator hands the record to a single predicate, which checks fixed values, digests,
 * identifiers and the agreement between the parts, and stops at the first mismatch. It works on
 * the record alone: no clock, file or stored state is consulted, so the approval state and call
 * budget are judged as the document declares them. Of the failure codes that can be named here,
 * validation itself returns only ContractInvalid.
 */
#include "vertex_admission/validate.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "headless/domain/text_checks.hpp"

namespace vertex_admission {

namespace {

// Accepts both letter cases, though the digest comparison further down is case-sensitive.
bool is_hex64(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool contains(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The fixed strings are compared exactly, so a change in spelling or case refuses the contract. A
// new rule belongs before the final return, which gives the capability result.
bool contract_holds(const VertexProgramAuthorityContract& c) {
    using headless::domain::is_blank;
    const auto& a = c.approval;
    const auto& b = c.budget;
    const auto& r = c.runtime;
    const auto& s = c.settings_binding;
    if (c.schema != "zelk.vertex_successor_execution_authority.v1") return false;
    if (c.canonical_owner != "VANDR_ENGINE_RUST") return false;
    if (c.authority_class != "QX_APPROVED_GRAND_MASTER_WORK_ORDER") return false;
    if (c.source_grants_authority) return false;
    if (is_blank(c.authority_source_path)) return false;
    if (!is_hex64(c.work_order_sha256)) return false;
    if (!is_hex64(c.allowed_intent_sha256)) return false;
    // One call covers the identifiers of all four parts, so a new required identifier is added to
    // this list.
    if (!headless::domain::identifiers_present({c.authority_id, a.approval_id, b.budget_id, r.provider_id,
                                                r.project_id, r.location, r.model_id, r.credential_class,
                                                s.identity_id, s.model_object_id, s.connection_id,
                                                s.runtime_route_id, s.capability_id, s.usage_policy_id,
                                                s.validation_record_id})) {
        return false;
    }
    if (c.haa != "NOT_CLAIMED" || c.production_proof != "NOT_CLAIMED" || c.final_receipt != "NOT_CLAIMED") return false;
    if (a.approval_state != "ACTIVE_UNCONSUMED") return false;
    if (a.approved_by != "QX") return false;
    if (is_blank(a.approval_recorded_at_utc)) return false;
    // Equality ties the approval to this work order. As work_order_sha256 has already passed
    // is_hex64, an equal value is hex too; "AB..." against "ab..." is refused.
    if (a.source_work_order_sha256.size() != 64 || a.source_work_order_sha256 != c.work_order_sha256) return false;
    if (a.approval_basis != "WORK_ORDER_PHASE_8_EXACTLY_ONE_APPROVED_VERTEX_PROVIDER_CALL") return false;
    if (!contains(a.provider_scope, r.provider_id)) return false;
    if (!a.expires_after_consumption) return false;
    if (a.consumption_policy != "ATOMIC_ONE_SHOT") return false;
    if (is_blank(a.execution_reason)) return false;
    if (b.authorized_calls != 1 || b.native_projection_calls != 1 || b.code_assistant_projection_calls != 1 ||
        !b.shared_across_projections) {
        return false;
    }
    if (b.evidence_root_change_policy != "DOES_NOT_RESET_BUDGET") return false;
    if (b.budget_rollover != "FORBIDDEN") return false;
    // The empty lists are refused first because all_of over no capabilities would return true.
    if (r.capabilities.empty() || a.capability_scope.empty()) return false;
    // The runtime may ask for less than was approved but not more: capabilities {A, B} fail
    // against a scope of {A}, while {A} passes against {A, B}.
    return std::all_of(r.capabilities.begin(), r.capabilities.end(),
                       [&](const std::string& cap) { return contains(a.capability_scope, cap); });
}

}  // namespace

// The enumerator's value is the index, so ContractInvalid (0) gives the first string and
// ExecutionCancelled (8) the last. The array must keep the enum's order and length, and the
// argument must be one of the declared enumerators.
std::string_view vertex_successor_failure_code(VertexSuccessorFailure failure) {
    static constexpr std::array<std::string_view, 9> codes = {
        "VERTEX_SUCCESSOR_CONTRACT_INVALID",         "VERTEX_SUCCESSOR_AUTHORITY_MISMATCH",
        "VERTEX_SUCCESSOR_APPROVAL_UNAVAILABLE",     "VERTEX_SUCCESSOR_BUDGET_EXHAUSTED",
        "VERTEX_SUCCESSOR_SETTINGS_BINDING_MISSING", "VERTEX_SUCCESSOR_AUTHENTICATION_UNAVAILABLE",
        "VERTEX_SUCCESSOR_PROVIDER_DISABLED",        "VERTEX_SUCCESSOR_MODEL_MISSING",
        "VERTEX_SUCCESSOR_EXECUTION_CANCELLED",
    };
    return codes[static_cast<std::size_t>(failure)];
}

std::expected<void, VertexSuccessorFailure> validate_vertex_program_contract(
    const VertexProgramAuthorityContract& contract) {
    if (!contract_holds(contract)) return std::unexpected(VertexSuccessorFailure::ContractInvalid);
    return {};
}

}  // namespace vertex_admission
