/*
 * Carries a bound runtime from an admission decision to a recorded execution. Admission compares
 * the definition, binding, authority, approval and budget and yields a decision; an executable
 * decision supplies the ids for the execution envelope, which can then be wrapped for transfer by
 * a person. Registration is the only step that changes the store, where it marks the approval and
 * budget ids as used. The earlier steps merely read their inputs, so preparing an envelope does
 * not reserve anything until it is registered.
 */
#include "portable_runtime/execution.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>

#include "headless/domain/text_checks.hpp"
#include "headless/util/compact_array.hpp"
#include "headless/util/util.hpp"
#include "portable_runtime/registry.hpp"
#include "portable_runtime/store.hpp"
#include "headless/util/text_lists.hpp"
#include "error/fail.hpp"

namespace portable_runtime {

namespace {

using headless::util::contains;

using headless::domain::is_blank;

using error::fail;

// Fixed wording of one refusal. The four members share a type and are filled by position, so
// swapped texts would still compile. The views point at string literals and are copied into owned
// strings when a denial is built.
struct Gate {
    std::string_view gate, reason, action, retry;
};
constexpr Gate AUTHORITY{"AUTHORITY", "AUTHORITY_OR_BINDING_MISMATCH",
                         "Review the selected binding and issue a matching authority contract.", "AFTER_NEW_AUTHORITY"};
constexpr Gate CANCELLATION{"CANCELLATION", "EXECUTION_CANCELLED",
                            "Start a new explicitly approved execution when ready.", "USER_DECISION"};
constexpr Gate CAPABILITY{"CAPABILITY", "CAPABILITY_NOT_AUTHORIZED",
                          "Select a registered capability and obtain scoped approval.", "AFTER_NEW_APPROVAL"};
constexpr Gate PREREQUISITES{"PREREQUISITES", "PREREQUISITES_INVALID",
                             "Resolve the reported prerequisite and re-run discovery.", "AFTER_RESCAN"};
constexpr Gate AUTHENTICATION{"AUTHENTICATION", "AUTHENTICATION_REQUIRED",
                              "Authenticate through the supported external identity flow.", "AFTER_REAUTHENTICATION"};
// Three refusals share the gate name APPROVAL; a reader of the denial has to use the reason to
// tell them apart.
constexpr Gate APPROVAL_UNAVAILABLE{"APPROVAL", "APPROVAL_UNAVAILABLE",
                                    "Obtain a fresh informed approval for this binding and capability.",
                                    "AFTER_NEW_APPROVAL"};
constexpr Gate APPROVAL_CONSUMED{"APPROVAL", "APPROVAL_ALREADY_CONSUMED",
                                 "Obtain a fresh approval. Historical approval consumption is immutable.",
                                 "AFTER_NEW_APPROVAL"};
constexpr Gate APPROVAL_EXPIRED{"APPROVAL", "APPROVAL_EXPIRED", "Obtain a fresh approval.", "AFTER_NEW_APPROVAL"};
constexpr Gate BUDGET{"BUDGET", "BUDGET_EXHAUSTED",
                      "Issue a new governed budget reservation without resetting prior consumption.",
                      "AFTER_NEW_BUDGET"};
constexpr Gate ADAPTER{"ADAPTER", "ADAPTER_NOT_READY",
                       "Resolve adapter installation, version, session, or transport readiness.", "AFTER_RESCAN"};

}  // namespace

// Gates run in a fixed order and the first failure is the only one reported. A cancelled request
// with an expired approval is therefore denied as EXECUTION_CANCELLED.
PortableAdmissionDecision admit_portable_runtime(const RuntimeDefinition& definition,
                                                 const UserApprovedBindingRecord& binding,
                                                 const AuthorityContract& authority, const ApprovalContract& approval,
                                                 const BudgetReservation& budget, const AdmissionObservation& o) {
    // These fields are filled before the first gate so that a denial also names the definition,
    // binding and capability it concerns.
    PortableAdmissionDecision d;
    d.runtime_definition_id = definition.runtime_definition_id;
    d.binding_id = binding.binding_id;
    d.capability = o.capability;
    d.authority_digest = authority.authority_digest;
    d.runtime_pass_claimed = false;
    // Fills the shared decision and returns a copy. Approval and budget ids are still unset at
    // that point, so a denied decision does not carry them.
    auto deny = [&](const Gate& g) {
        d.state = "DENIED_WITH_CAUSE";
        d.denial = PortableAdmissionDenial{std::string(g.gate), std::string(g.reason), std::string(g.action),
                                           std::string(g.retry), o.evidence_reference};
        return d;
    };
    const auto& id = definition.runtime_definition_id;
    // Ties the five records together before their contents are judged: each must name this
    // definition, and the authority, approval and budget must name this binding. Without it, an
    // approval given for one binding could admit another. A blank evidence reference fails here
    // too.
    const bool consistent =
        validate_runtime_definition(definition).has_value() && binding.runtime_definition_id == id &&
        binding.binding_state == "BOUND" && authority.runtime_definition_id == id &&
        authority.binding_id == binding.binding_id && approval.runtime_definition_id == id &&
        approval.binding_id == binding.binding_id && budget.runtime_definition_id == id &&
        budget.binding_id == binding.binding_id && is_hex_digest64(authority.authority_digest) &&
        is_hex_digest64(authority.work_order_digest) && !authority.source_grants_authority &&
        !is_blank(o.evidence_reference);
    if (!consistent) return deny(AUTHORITY);
    if (o.cancelled) return deny(CANCELLATION);
    // The capability must appear in all four lists. One that is registered, bound and authorized
    // but absent from the approval's scope is still denied.
    if (!contains(definition.capabilities, o.capability) || !contains(binding.capability_set, o.capability) ||
        !contains(authority.capability_scope, o.capability) || !contains(approval.capability_scope, o.capability)) {
        return deny(CAPABILITY);
    }
    if (!o.prerequisites_valid) return deny(PREREQUISITES);
    if (!o.authenticated) return deny(AUTHENTICATION);
    // The state text is judged before the consumed flag, so APPROVAL_ALREADY_CONSUMED is reported
    // only for an approval whose state still reads ACTIVE_UNCONSUMED while the flag is set.
    if (approval.approval_state != "ACTIVE_UNCONSUMED" || is_blank(approval.approved_by)) {
        return deny(APPROVAL_UNAVAILABLE);
    }
    if (approval.consumed) return deny(APPROVAL_CONSUMED);
    // Only the word itself expires an approval: its other texts are the
    // approver's to read, and this gate never reads them as a clock.
    if (approval.expires_at == "EXPIRED") return deny(APPROVAL_EXPIRED);
    // With 5 units authorized, 4 consumed passes and 5 consumed is denied. The units are only
    // compared here; admission does not spend them.
    if (budget.authorized_units == 0 || budget.consumed_units >= budget.authorized_units) return deny(BUDGET);
    if (!o.adapter_ready) return deny(ADAPTER);
    // Set only after the last gate. Envelope creation depends on these two ids being present
    // together with the EXECUTABLE state.
    d.state = "EXECUTABLE";
    d.approval_id = approval.approval_id;
    d.budget_reservation_id = budget.budget_reservation_id;
    return d;
}

// Binds the decision to concrete execution, work and correlation ids. The decision must have been
// made for this same definition and binding, so it cannot be carried over to another pair.
std::expected<PortableExecutionEnvelope, std::string> create_portable_execution_envelope(
    const RuntimeDefinition& definition, const std::string& binding_id, const PortableAdmissionDecision& decision,
    const std::string& execution_id, const std::string& work_id, const std::string& correlation_id,
    const std::string& input_digest, const std::string& requested_at) {
    // A malformed input digest is reported under the same code as a missing admission.
    if (decision.state != "EXECUTABLE" || decision.runtime_definition_id != definition.runtime_definition_id ||
        decision.binding_id != binding_id || !is_hex_digest64(input_digest)) {
        return fail("PORTABLE_EXECUTION_NOT_ADMITTED");
    }
    if (is_blank(execution_id) || is_blank(work_id) || is_blank(correlation_id) || is_blank(requested_at)) {
        return fail("PORTABLE_EXECUTION_ENVELOPE_INVALID");
    }
    // The decision is plain data and could say EXECUTABLE without these ids; both are dereferenced
    // in the return below.
    if (!decision.approval_id) return fail("PORTABLE_EXECUTION_APPROVAL_REQUIRED");
    if (!decision.budget_reservation_id) return fail("PORTABLE_EXECUTION_BUDGET_REQUIRED");
    // Filled by position with strings throughout, so the order must follow the declaration of
    // PortableExecutionEnvelope; a swap would compile unnoticed.
    return PortableExecutionEnvelope{execution_id,
                                     work_id,
                                     definition.runtime_definition_id,
                                     binding_id,
                                     definition.adapter_id,
                                     decision.capability,
                                     decision.authority_digest,
                                     *decision.approval_id,
                                     *decision.budget_reservation_id,
                                     correlation_id,
                                     input_digest,
                                     requested_at};
}

// Wraps an execution for transfer by a person, after checking that the adapter, binding, authority
// and execution agree with one another.
std::expected<PortableHandoffEnvelope, std::string> create_portable_handoff_envelope(
    const RuntimeDefinition& definition, const AdapterManifest& adapter, const UserApprovedBindingRecord& binding,
    const PortableHandoffAuthority& authority, const PortableExecutionEnvelope& execution) {
    if (auto ok = validate_adapter_manifest(definition, adapter); !ok) return std::unexpected(ok.error());
    // Blank ids are refused first, because two blank work ids would pass the equality test further
    // down.
    if (is_blank(authority.work_id) || is_blank(execution.work_id)) return fail("LINEAGE_BROKEN");
    if (authority.admission_state != "EXECUTABLE") return fail("ADMISSION_BYPASS_DENIED");
    if (execution.work_id != authority.work_id || execution.authority_digest != authority.authority_digest) {
        return fail("AUTHORITY_VIOLATION");
    }
    // Hand-off is limited to adapters that need a person and cannot execute directly. The
    // remaining comparisons make sure the execution was prepared for the same definition, binding
    // and adapter.
    if (!adapter.requires_human_transfer || adapter.supports_direct_execution ||
        authority.runtime_definition_id != definition.runtime_definition_id ||
        authority.binding_id != binding.binding_id ||
        execution.runtime_definition_id != definition.runtime_definition_id ||
        execution.binding_id != authority.binding_id || execution.adapter_id != adapter.adapter_id) {
        return fail("RUNTIME_AUTHORITY_VIOLATION");
    }
    // A binding without a transport is refused before the values are compared; the dereferences
    // further down rely on this check and the next.
    if (!binding.handoff_transport || binding.handoff_transport != adapter.handoff_transport) {
        return fail("PORTABLE_HANDOFF_TRANSPORT_MISMATCH");
    }
    if (!binding.result_return_transport || *binding.result_return_transport != adapter.result_return_transport) {
        return fail("PORTABLE_RESULT_RETURN_TRANSPORT_MISMATCH");
    }
    headless::util::CompactArray packet;
    // The digest covers a format tag, the full execution, both transports and the correlation
    // contract, so changing one of them gives a different packet digest.
    packet.add(std::string("portable-runtime-handoff.v1")).add(execution).add(*binding.handoff_transport)
        .add(*binding.result_return_transport).add(binding.correlation_contract);
    auto text = packet.text();
    if (!text) return fail("PORTABLE_RUNTIME_SERIALIZATION_FAILED");
    return PortableHandoffEnvelope{"1.0.0", execution, *binding.handoff_transport, *binding.result_return_transport,
                                   binding.correlation_contract, headless::util::sha256_hex(*text)};
}

// Records the execution and spends its approval and budget reservation. The checks all run before
// the first write, so a refusal leaves the store as it was.
std::expected<void, std::string> register_portable_execution(PortableRuntimeStore& store,
                                                             PortableExecutionEnvelope execution) {
    // One match is enough to refuse. A new execution id with a fresh correlation id is still
    // rejected if its approval id or budget reservation id was used before.
    const bool replay =
        std::ranges::any_of(store.prepared_executions,
                            [&](const PortableExecutionEnvelope& e) {
                                return e.execution_id == execution.execution_id ||
                                       e.correlation_id == execution.correlation_id;
                            }) ||
        store.consumed_approval_ids.contains(execution.approval_id) ||
        store.consumed_budget_reservation_ids.contains(execution.budget_reservation_id);
    if (replay) return fail("PORTABLE_EXECUTION_AUTHORITY_REPLAY_REJECTED");
    // A single binding must match both ids; the binding id from one record and the definition id
    // from another do not count.
    const bool bound = std::ranges::any_of(store.bindings, [&](const UserApprovedBindingRecord& b) {
        return b.binding_id == execution.binding_id && b.runtime_definition_id == execution.runtime_definition_id;
    });
    const bool defined = std::ranges::any_of(store.runtime_definitions, [&](const RuntimeDefinition& d) {
        return d.runtime_definition_id == execution.runtime_definition_id;
    });
    if (!bound || !defined || !is_hex_digest64(execution.input_digest)) {
        return fail("PORTABLE_EXECUTION_STORE_IDENTITY_INVALID");
    }
    // The ids are copied into the sets before the envelope is moved into the list; after the move
    // they could no longer be relied on.
    store.consumed_approval_ids.insert(execution.approval_id);
    store.consumed_budget_reservation_ids.insert(execution.budget_reservation_id);
    store.prepared_executions.push_back(std::move(execution));
    return {};
}

}  // namespace portable_runtime
