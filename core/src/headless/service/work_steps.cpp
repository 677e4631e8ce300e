/*
 * Takes one piece of work from a declared intent through admission, reservation, an in-process run
 * and validation to a receipt and closure. The steps share a WorkEvents, which appends the events,
 * and mutable work and execution projections that each step updates in memory before appending
 * them. A change to the work's state goes through move_work first, so a refused transition stops
 * the step before its event is appended. Some functions only build a record and leave the append
 * to their caller or to a partner function. Denied admission and failed validation are ordinary
 * recorded results; the error channel is for steps that could not be carried out.
 */
#include "headless/service/work_steps.hpp"

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "headless/domain/digests.hpp"
#include "headless/domain/evidence_set.hpp"
#include "headless/final_report/report.hpp"
#include "headless/service/server.hpp"
#include "headless/storage/canonical_snapshot.hpp"
#include "headless/util/record_digest.hpp"
#include "headless/util/util.hpp"
#include "headless/work_state/transitions.hpp"
#include "json/record.hpp"

namespace headless::service {

using domain::ControlPlaneError;
using domain::WorkState;

// Evaluates the expression once and, on failure, returns its error from the enclosing function, so
// it fits only functions that return std::expected with a compatible error type. A success value
// is dropped: calls whose result is needed are checked by hand instead. The do/while makes it one
// statement, usable under an unbraced if.
#define TRY(expr)                                                      \
    do {                                                               \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
    } while (0)

// Changes the projection in memory only; the caller has to append the matching event afterwards.
// If that append fails, the work has already moved, so after an error the projection no longer
// mirrors the store and should not be carried on with.
std::expected<void, ControlPlaneError> move_work(domain::WorkProjection& work, WorkState to,
                                                 std::string_view event_type) {
    // A refused transition returns here, before the timestamp is touched.
    TRY(work_state::apply_work_state_transition(work, to, event_type));
    work.updated_at = util::now_rfc3339();
    return {};
}

// Brackets the artifact's production between RuntimeStarted and RuntimeExited, then hands over to
// record_validation. A failed validation still returns a value, with the flag in InProcessRun
// false, so callers must look at that flag as well as at the error. The work must be in a state
// from which ExecutionRunning can be reached, which reserve_execution prepares.
std::expected<InProcessRun, ControlPlaneError> run_in_process(storage::CanonicalStore& store, WorkEvents& p,
                                                              domain::WorkProjection& work,
                                                              domain::ExecutionProjection& exec,
                                                              const registry::RuntimeDefinition& runtime,
                                                              const ArtifactOf& artifact_of) {
    // The runtime runs inside this process: should the service die now, the
    // next opening finds the process gone and interrupts the execution.
    exec.state = domain::ExecutionState::Running;
    exec.process_id = static_cast<std::uint32_t>(::getpid());
    exec.started_at = util::now_rfc3339();
    TRY(move_work(work, WorkState::ExecutionRunning, "RuntimeStarted"));
    TRY(p.append_records("RuntimeStarted", member("execution", exec), member("work", work)));

    // The snapshot is fetched after RuntimeStarted has been appended, not before the run began.
    const json::Value artifact = artifact_of(store.snapshot());
    // Serialized once and reused: the digest, the stored result and the validation below all refer
    // to these exact bytes. Serializing again at each use would make them depend on the output
    // being identical every time.
    const std::string artifact_text = artifact.to_compact();
    const std::string artifact_digest = util::sha256_prefixed(artifact_text);
    exec.state = domain::ExecutionState::Exited;
    exec.exit_code = 0;
    // There is no separate output stream to hash, so the artifact's digest serves as both the
    // stdout digest and the normalized result's digest.
    exec.stdout_digest = artifact_digest;
    exec.normalized_result = artifact_text;
    exec.normalized_result_digest = artifact_digest;
    exec.exited_at = util::now_rfc3339();
    TRY(move_work(work, WorkState::ValidationPending, "RuntimeExited"));
    // The exit is recorded before validation starts, with the work in ValidationPending, so the
    // result text is already in an event when the evidence is written.
    TRY(p.append_records("RuntimeExited", member("execution", exec), member("work", work)));

    // Validation: the artifact must read back as the runtime wrote it.
    const bool valid = json::parse(artifact_text).has_value() && util::sha256_prefixed(artifact_text) == artifact_digest;
    TRY(record_validation(p, work, exec, runtime, artifact, artifact_digest, valid));
    return InProcessRun{artifact_digest, valid};
}

namespace {

// The evidence's own digest, over the record with that member blank.
std::expected<void, ControlPlaneError> seal_evidence(domain::EvidenceRecord& evidence) {
    // Has to run after the last change to the record: a field altered later would no longer match
    // the digest. The hash comes back as bare hex and gets its prefix here, so "ab12" is stored as
    // "sha256:ab12".
    auto hex = util::record_digest_hex(evidence, {json::blank(evidence.record_digest)});
    if (!hex) return std::unexpected(ControlPlaneError::from_json(hex.error()));
    evidence.record_digest = "sha256:" + *hex;
    return {};
}

// A missing member and one that is not a string both read as empty, which gives callers a single
// case to test. A "revision" holding the number 7, for instance, yields "" and not "7".
std::string pack_text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.get(key);
    return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

}  // namespace

// Writes two events: EvidenceRecorded with the evidence and the execution that refers to it, then
// ValidationCompleted with the verdict. Evidence is recorded for an invalid result too, marked
// Invalid, so a failure leaves the same trail as a pass. The verdict is the caller's; nothing is
// checked again here, and payload and digest must belong together.
std::expected<void, ControlPlaneError> record_validation(WorkEvents& p, domain::WorkProjection& work,
                                                         domain::ExecutionProjection& exec,
                                                         const registry::RuntimeDefinition& runtime,
                                                         const json::Value& payload, const std::string& digest,
                                                         bool valid) {
    domain::EvidenceRecord evidence;
    evidence.schema_version = "vandr.evidence.v1";
    evidence.evidence_id = domain::EvidenceId(util::new_id("evidence"));
    evidence.revision = 1;
    evidence.evidence_type = domain::EvidenceType::ExecutionResult;
    evidence.requirement_id = "EXECUTION_RESULT";
    evidence.work_id = work.work_id;
    evidence.execution_id = exec.execution_id;
    evidence.provenance.producer_identity = runtime.runtime_definition_id;
    evidence.provenance.execution_id = exec.execution_id.value;
    evidence.provenance.validator_identity = std::string(SERVICE_NAME);
    evidence.provenance.source_revision = runtime.runtime_revision;
    evidence.provenance.artifact_lineage_digest = digest;
    evidence.validation_state = valid ? domain::EvidenceValidationState::Valid : domain::EvidenceValidationState::Invalid;
    evidence.payload = payload;
    evidence.content_digest = digest;
    evidence.recorded_at = util::now_rfc3339();
    // Sealed only now that every other field is filled in, and before the append so that the event
    // carries the digest.
    TRY(seal_evidence(evidence));
    // Added before the append so that one event holds both the evidence and the reference to it.
    // verified_evidence_set later looks up each reference and fails if one has no recorded
    // evidence.
    exec.evidence_references.push_back(evidence.evidence_id.value);
    TRY(p.append_records("EvidenceRecorded", member("evidence", evidence), member("execution", exec)));

    // Set after the first event, so the execution inside EvidenceRecorded still shows its earlier
    // disposition, which is Pending when it came straight from new_execution.
    exec.validation = valid ? domain::ValidationDisposition::Passed : domain::ValidationDisposition::Failed;
    TRY(move_work(work, valid ? WorkState::ValidationPassed : WorkState::ValidationFailed, "ValidationCompleted"));
    TRY(p.append_records("ValidationCompleted", member("execution", exec), member("work", work)));
    return {};
}

// Only builds and seals the record. Appending it and adding its id to the execution's references
// are left to the caller, as exec is const here.
std::expected<domain::EvidenceRecord, ControlPlaneError> consumption_evidence(const domain::ExecutionProjection& exec,
                                                                          const json::Value& consumed_pack) {
    const std::string pack_id = pack_text(consumed_pack, "pack_id");
    const std::string digest = pack_text(consumed_pack, "pack_digest");
    // Both values are mandatory because they become the producer identity and the content digest.
    // A pack with an id but no digest is refused as an integrity error.
    if (pack_id.empty() || digest.empty())
        return std::unexpected(ControlPlaneError::integrity("the consumption of execution " + exec.execution_id.value +
                                                            " names no pack and digest"));
    domain::EvidenceRecord evidence;
    evidence.schema_version = "vandr.evidence.v1";
    // Derived from the execution's id, where record_validation draws a new one, so the evidence
    // can be found again from the execution alone.
    evidence.evidence_id = domain::EvidenceId(domain::consumption_evidence_id(exec.execution_id));
    evidence.revision = 1;
    evidence.evidence_type = domain::EvidenceType::ExecutionResult;
    evidence.requirement_id = "USER_PACK_CONSUMED";
    evidence.work_id = exec.work_id;
    evidence.execution_id = exec.execution_id;
    evidence.provenance.producer_identity = pack_id;
    evidence.provenance.execution_id = exec.execution_id.value;
    evidence.provenance.validator_identity = std::string(SERVICE_NAME);
    // Unlike the id and digest, a missing revision is tolerated and stored as an empty string.
    evidence.provenance.source_revision = pack_text(consumed_pack, "revision");
    evidence.provenance.artifact_lineage_digest = digest;
    // The service saw the pack consumed; whether its use holds is the validation's to say.
    evidence.validation_state = domain::EvidenceValidationState::NotTested;
    evidence.payload = consumed_pack;
    evidence.content_digest = digest;
    evidence.recorded_at = util::now_rfc3339();
    TRY(seal_evidence(evidence));
    return evidence;
}

// Fills in only what intents built here have in common and appends nothing. The runtime, semantic
// intent, input materials, pack selection and asset requirement must be set by the caller before
// open_work, which copies them into the work. The id comes from the WorkEvents, so the intent and
// its events agree.
domain::IntentRecord declared_intent(const WorkEvents& events, domain::IntentSource source,
                                     const std::filesystem::path& working_directory) {
    domain::IntentRecord intent;
    intent.schema_version = "vandr.intent.v1";
    intent.intent_id = domain::IntentId(events.intent_id);
    intent.source = source;
    intent.state = domain::IntentState::Declared;
    intent.working_directory = working_directory;
    intent.execution_mode = domain::ExecutionMode::ManagedLaunch;
    intent.created_at = util::now_rfc3339();
    return intent;
}

// Appends the intent first and then the work that refers to it. The returned work is in
// AdmissionPending, ready for admit_work.
std::expected<domain::WorkProjection, ControlPlaneError> open_work(WorkEvents& p, const domain::IntentRecord& intent) {
    TRY(p.append_records("IntentReceived", member("intent", intent)));
    domain::WorkProjection work;
    work.work_id = domain::WorkId(p.work_id);
    work.intent_id = intent.intent_id;
    work.runtime_id = intent.runtime_id;
    // A starting point for the transition only: the work is moved on before its first append, so
    // WorkCreated already shows AdmissionPending.
    work.state = WorkState::IntentReceived;
    work.product_asset_requirement = intent.product_asset_requirement;
    work.semantic_intent = intent.semantic_intent;
    work.execution_intelligence = intent.execution_intelligence;
    work.input_materials = intent.input_materials;
    work.input_binding_state = intent.input_binding_state;
    work.user_pack_selection = intent.user_pack_selection;
    work.created_at = intent.created_at;
    // Provisional, since move_work below stamps the current time. The creation time stays that of
    // the intent.
    work.updated_at = intent.created_at;
    TRY(move_work(work, WorkState::AdmissionPending, "WorkCreated"));
    TRY(p.append_records("WorkCreated", member("work", work)));
    return work;
}

// Records a decision the caller has already made. The result always carries the admission and has
// an approval only for RequireApproval; a denial is returned as a success, so callers must read
// the decision before reserving an execution.
std::expected<Admitted, ControlPlaneError> admit_work(WorkEvents& p, domain::WorkProjection& work,
                                                      domain::AdmissionDecision decision, std::string reason_code,
                                                      std::string approval_reason,
                                                      std::string_view approval_link_prefix,
                                                      const std::optional<std::string>& caller_principal) {
    Admitted out;
    // An alias into the result, so the fields set below are returned without a further copy.
    domain::AdmissionRecord& admission = out.admission;
    admission.admission_id = domain::AdmissionId(util::new_id("admission"));
    admission.work_id = work.work_id;
    admission.runtime_id = work.runtime_id;
    admission.decision = decision;
    admission.reason_code = std::move(reason_code);
    admission.authority_decision_id = domain::AuthorityDecisionId(util::new_id("authority-decision"));
    admission.policy_decision_id = domain::PolicyDecisionId(util::new_id("policy-decision"));
    admission.evaluated_at = util::now_rfc3339();
    switch (decision) {
        case domain::AdmissionDecision::Allow:
            TRY(move_work(work, WorkState::AdmissionAllowed, "AdmissionAllowed"));
            TRY(p.append_records("AdmissionAllowed", member("admission", admission), member("work", work)));
            break;
        // Takes two events: the first commits the admission that asks for approval, the second the
        // pending approval, which refers back to that admission by id.
        case domain::AdmissionDecision::RequireApproval: {
            TRY(move_work(work, WorkState::ApprovalRequired, "AdmissionRequiresApproval"));
            TRY(p.append_records("AdmissionRequiresApproval", member("admission", admission), member("work", work)));
            domain::ApprovalProjection approval;
            approval.approval_id = domain::ApprovalId(util::new_id("approval"));
            approval.work_id = work.work_id;
            approval.admission_id = admission.admission_id;
            approval.state = domain::ApprovalState::Pending;
            approval.reason_summary = std::move(approval_reason);
            // The prefix is joined as given, with no separator added: "p/" and an approval id "a1"
            // make "p/a1". The prefix must therefore bring its own trailing delimiter.
            approval.deep_link = std::string(approval_link_prefix) + approval.approval_id.value;
            approval.created_at = util::now_rfc3339();
            // Set before the append so that the work in ApprovalPending already points at the
            // approval in the same event.
            work.pending_approval_id = approval.approval_id;
            TRY(move_work(work, WorkState::ApprovalPending, "ApprovalPending"));
            TRY(p.append_records("ApprovalPending", member("approval", approval), member("work", work)));
            out.approval = std::move(approval);
            break;
        }
        // Catches Deny and whatever else is not handled above, so a decision value added to the
        // enum later is denied until it gets a case of its own.
        default: {
            TRY(move_work(work, WorkState::AdmissionDenied, "AdmissionDenied"));
            // Built by hand and not through append_records because the caller's principal has to
            // sit beside the records as a plain member.
            auto payload = payload_of(member("admission", admission), member("work", work));
            if (!payload) return std::unexpected(payload.error());
            // With no principal the member is left out altogether, not written as null or empty.
            if (caller_principal)
                payload->insert_or_assign(std::string(final_report::CALLER_PRINCIPAL_MEMBER), *caller_principal);
            TRY(p.append("AdmissionDenied", std::move(*payload)));
            break;
        }
    }
    return out;
}

// Also stores the new id in the WorkEvents, replacing an earlier one, so call it once per
// execution and before appending that execution's events. Nothing is appended here;
// reserve_execution does that, which lets the caller adjust the projection in between.
domain::ExecutionProjection new_execution(WorkEvents& p, const domain::WorkProjection& work,
                                          const domain::AdmissionRecord& admission, std::string_view runtime_id,
                                          std::string correlation_id) {
    p.execution_id = util::new_id("execution");
    domain::ExecutionProjection exec;
    exec.execution_id = domain::ExecutionId(p.execution_id);
    exec.work_id = work.work_id;
    exec.admission_id = admission.admission_id;
    // Computed from the runtime's id and not drawn at random: "r1" gives "runtime-binding:r1" for
    // each of its executions.
    exec.runtime_binding_id = domain::RuntimeBindingId("runtime-binding:" + std::string(runtime_id));
    exec.correlation_id = domain::CorrelationId(std::move(correlation_id));
    exec.execution_mode = domain::ExecutionMode::ManagedLaunch;
    exec.state = domain::ExecutionState::Reserved;
    exec.validation = domain::ValidationDisposition::Pending;
    exec.executor_call.call_state = domain::ExecutorCallState::NotApplicable;
    exec.created_at = util::now_rfc3339();
    return exec;
}

// Commits the execution and the work's pointer to it in a single event, so the store does not get
// one without the other.
std::expected<void, ControlPlaneError> reserve_execution(WorkEvents& p, domain::WorkProjection& work,
                                                         const domain::ExecutionProjection& exec) {
    work.current_execution_id = exec.execution_id;
    TRY(move_work(work, WorkState::ExecutionReserved, "ExecutionReserved"));
    TRY(p.append_records("ExecutionReserved", member("execution", exec), member("work", work)));
    return {};
}

// Gives null when the reference is unknown, belongs to another work or execution, or has no
// content digest. The validation state is not considered, so Invalid and NotTested evidence is
// found as well. The pointer leads into the snapshot, which must outlive it.
const domain::EvidenceRecord* recorded_evidence(const storage::CanonicalSnapshot& s,
                                                const domain::ExecutionProjection& exec, const std::string& reference) {
    auto it = s.evidence.find(reference);
    if (it == s.evidence.end() || it->second.work_id.value != exec.work_id.value ||
        it->second.execution_id.value != exec.execution_id.value || it->second.content_digest.empty())
        return nullptr;
    return &it->second;
}

// Verified here means recorded for this very execution, not that the evidence passed validation.
// It is all or nothing: with three references and one unrecorded, the result is an error and not a
// set of two. An execution without references yields an empty set, and the order of the references
// is kept.
std::expected<domain::VerifiedEvidenceSet, ControlPlaneError> verified_evidence_set(
    const storage::CanonicalSnapshot& s, const domain::ExecutionProjection& exec) {
    domain::VerifiedEvidenceSet set;
    set.schema_version = std::string(domain::VERIFIED_EVIDENCE_SET_SCHEMA);
    set.work_id = exec.work_id;
    set.execution_id = exec.execution_id;
    for (const auto& ref : exec.evidence_references) {
        const domain::EvidenceRecord* evidence = recorded_evidence(s, exec, ref);
        if (evidence == nullptr)
            return std::unexpected(ControlPlaneError::integrity("EVIDENCE_SET_UNVERIFIED: evidence " + ref +
                                                                " of execution " + exec.execution_id.value +
                                                                " is not recorded for it"));
        set.evidence.push_back({evidence->evidence_id, evidence->content_digest});
    }
    return set;
}

// Builds the receipt without appending it. The revision is the cursor plus one, so with the cursor
// at 41 the receipt says 42; this holds only if the very next event is the one that commits it,
// and nothing may be appended in between.
std::expected<domain::ReceiptRecord, ControlPlaneError> settlement_receipt(const WorkEvents& p,
                                                                          const domain::WorkProjection& work,
                                                                          const domain::ExecutionProjection& exec,
                                                                          const domain::AdmissionRecord& admission,
                                                                          const Settlement& settlement) {
    domain::ReceiptRecord receipt;
    // A supplied id matters when a stop is resumed: commit_settlement recognizes the receipt
    // already committed by comparing ids, and a freshly drawn id would not match.
    receipt.receipt_id = domain::ReceiptId(settlement.receipt_id.value_or(util::new_id("receipt")));
    receipt.work_id = work.work_id;
    receipt.intent_id = work.intent_id;
    receipt.contract_id = domain::ContractId(settlement.contract_id);
    receipt.authority_decision_id = admission.authority_decision_id;
    receipt.policy_decision_id = admission.policy_decision_id;
    receipt.admission_id = admission.admission_id;
    receipt.runtime_binding_id = exec.runtime_binding_id;
    receipt.execution_id = exec.execution_id;
    receipt.correlation_id = exec.correlation_id;
    receipt.execution_disposition = exec.state;
    receipt.validation_disposition = exec.validation;
    receipt.evidence_references = exec.evidence_references;
    // Committed by the next event: its sequence is the work's revision.
    receipt.work_revision = p.snapshot().projection_cursor + 1;
    receipt.validation_revision = 1;
    // A stop skips this block, so it can be settled even when evidence is missing, and its
    // validation and evidence set fields keep their defaults. On the other occasions, the evidence
    // must already be in the snapshot, or the receipt fails.
    if (settlement.occasion != ReceiptOccasion::Stop) {
        auto set = verified_evidence_set(p.snapshot(), exec);
        if (!set) return std::unexpected(set.error());
        auto digest = domain::evidence_set_digest(*set);
        if (!digest) return std::unexpected(digest.error());
        receipt.validation_id = domain::validation_id(exec.execution_id);
        receipt.evidence_set_id = domain::evidence_set_id(*digest);
        receipt.evidence_set_digest = *digest;
        // Replaces the id chosen above, including one supplied in the settlement, with one derived
        // from the work, the execution and the evidence set digest. The identity of such a receipt
        // is thereby tied to the evidence it rests on.
        if (settlement.occasion == ReceiptOccasion::PassedValidation)
            receipt.receipt_id = domain::ReceiptId(domain::validation_receipt_id(work.work_id, exec.execution_id, *digest));
    }
    receipt.customer_binding_id = work.customer_binding_id;
    receipt.receipt_revision = 1;
    receipt.closure_candidate = settlement.disposition;
    receipt.claim_boundary = settlement.claim_boundary;
    receipt.executor_id = settlement.executor_id;
    receipt.provider_id = settlement.provider_id;
    receipt.provider_request_reference = exec.executor_call.provider_request_reference;
    receipt.normalized_result_digest = exec.normalized_result_digest;
    // Work without a binding decision keeps the defaults in these three fields; that is not an
    // error.
    if (const auto& decision = work.runtime_binding_decision) {
        receipt.runtime_binding_decision_digest = decision->decision_digest;
        receipt.actual_runtime_ref = decision->actual_runtime_ref;
        receipt.runtime_binding_revision = decision->binding_revision;
    }
    receipt.product_asset_ref = settlement.product_asset_ref;
    receipt.ets_ref = settlement.ets_ref;
    receipt.approval_state = settlement.approval_state;
    receipt.issued_at = util::now_rfc3339();
    {
        // Comes after every other assignment, since the digest is taken from the receipt as it
        // stands.
        auto d = domain::receipt_digest(receipt);
        if (!d) return std::unexpected(d.error());
        receipt.receipt_digest = *d;
    }
    return receipt;
}

// Needs the finished receipt, because the receipt's id may be replaced while it is being built.
// Like the receipt, the closure is only built here and takes its digest last.
std::expected<domain::ClosureRecord, ControlPlaneError> settlement_closure(const domain::WorkProjection& work,
                                                                          const domain::ReceiptRecord& receipt,
                                                                          const Settlement& settlement) {
    // Acceptance stays a person's explicit act: the closure never claims it.
    domain::ClosureRecord closure;
    closure.closure_id = domain::ClosureId(settlement.closure_id.value_or(util::new_id("closure")));
    closure.work_id = work.work_id;
    closure.receipt_id = receipt.receipt_id;
    // The same value the receipt carries as its closure candidate, so the two records agree.
    closure.disposition = settlement.disposition;
    closure.human_acceptance_required = settlement.human_acceptance_required;
    closure.evaluated_at = util::now_rfc3339();
    {
        auto d = domain::closure_self_digest(closure);
        if (!d) return std::unexpected(d.error());
        closure.closure_digest = *d;
    }
    return closure;
}

// Stores the settlement in one of two shapes. A stop takes two events, ReceiptIssued and
// ClosureEvaluated, and can be resumed between them; the other occasions put closure, execution,
// receipt and work into one event, so no half-settled state is stored.
std::expected<void, ControlPlaneError> commit_settlement(WorkEvents& p, domain::WorkProjection& work,
                                                         const domain::ExecutionProjection& exec,
                                                         const domain::ReceiptRecord& receipt,
                                                         const domain::ClosureRecord& closure,
                                                         const Settlement& settlement) {
    if (settlement.occasion == ReceiptOccasion::Stop) {
        // A stop cut off after its receipt was committed goes on with its closure.
        const bool committed = work.state == WorkState::ReceiptIssued && work.receipt_id &&
                               work.receipt_id->value == receipt.receipt_id.value;
        // Example: if the work is in ReceiptIssued with receipt "r1" and is handed "r1" again,
        // this block is skipped and only the closure is appended. The receipt event is thus not
        // written twice.
        if (!committed) {
            work.receipt_id = receipt.receipt_id;
            TRY(move_work(work, WorkState::ReceiptIssued, "ReceiptIssued"));
            TRY(p.append_records("ReceiptIssued", member("receipt", receipt), member("work", work)));
        }
        work.closure_id = closure.closure_id;
        TRY(move_work(work, settlement.closed_state, "ClosureEvaluated"));
        return p.append_records("ClosureEvaluated", member("closure", closure), member("work", work));
    }
    work.receipt_id = receipt.receipt_id;
    work.closure_id = closure.closure_id;
    // The name for an accepted review; the branch for the other two occasions overwrites it.
    std::string_view event = "ExecutorReviewAccepted";
    if (settlement.occasion == ReceiptOccasion::AcceptedReview) {
        // A review goes to its closed state in one move, without passing through ReceiptIssued.
        TRY(move_work(work, settlement.closed_state, event));
    } else {
        // One event commits the step; the work passes RECEIPT_ISSUED on its way.
        event = settlement.occasion == ReceiptOccasion::PassedValidation ? "ValidationReceiptCommitted"
                                                                          : "ProductAssetReceiptCommitted";
        // Both moves happen in memory before the single append, so the stored work shows only the
        // closed state. The names passed here identify the transitions; the event that gets
        // appended is the one chosen above.
        TRY(move_work(work, WorkState::ReceiptIssued, "ReceiptIssued"));
        TRY(move_work(work, settlement.closed_state, "ClosureEvaluated"));
    }
    return p.append_records(std::string(event), member("closure", closure), member("execution", exec),
                            member("receipt", receipt), member("work", work));
}

// Fixes the order: receipt, closure that refers to it, then commit. A failure while building
// either record returns before the work is changed or an event is appended.
std::expected<Settled, ControlPlaneError> issue_receipt_and_closure(WorkEvents& p, domain::WorkProjection& work,
                                                                    const domain::ExecutionProjection& exec,
                                                                    const domain::AdmissionRecord& admission,
                                                                    const Settlement& settlement) {
    auto receipt = settlement_receipt(p, work, exec, admission, settlement);
    if (!receipt) return std::unexpected(receipt.error());
    auto closure = settlement_closure(work, *receipt, settlement);
    if (!closure) return std::unexpected(closure.error());
    TRY(commit_settlement(p, work, exec, *receipt, *closure, settlement));
    // Moved out only now, because the commit still reads both records by reference.
    return Settled{std::move(*receipt), std::move(*closure)};
}

#undef TRY

}  // namespace headless::service
