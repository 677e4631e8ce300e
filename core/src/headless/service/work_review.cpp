/*
 * Moves a work through the steps that follow its execution (pack consumption, validation, executor
 * review, product asset registration) and answers read-only queries over the same records. A step
 * checks its payload, takes the store lock, copies the execution and work out of the snapshot,
 * changes the copies and appends them as an event; nothing is recorded before that append. A
 * passed validation or accepted review ends in a receipt and closure, or parks the work until its
 * product asset is registered. The queries at the end read a committed snapshot and append
 * nothing.
 */
#include "headless/service/work_review.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/digests.hpp"
#include "headless/domain/evidence_set.hpp"
#include "headless/domain/pack_records.hpp"
#include "headless/domain/semantic_intent.hpp"
#include "headless/domain/semantic_preparation.hpp"
#include "headless/product_asset/correlation.hpp"
#include "headless/service/answer_room.hpp"
#include "headless/service/answers.hpp"
#include "headless/service/local_work.hpp"
#include "headless/service/recorded_references.hpp"
#include "headless/service/work_events.hpp"
#include "headless/service/work_steps.hpp"
#include "headless/storage/storage_fs.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/path_at.hpp"

namespace headless::service {

using domain::ControlPlaneError;
using domain::WorkState;
using ipc::ControlPlaneRequest;
using ipc::ControlPlaneResponse;

namespace {

// Gives the enum's JSON name, so states and dispositions read the same in answers and messages as
// in the written records.
template <class E>
std::string name_of(E e) {
    return std::string(json::enum_name(e));
}


// The execution named by the payload with its work, both copied out of the
// snapshot so that the caller may change them.
struct Bound {
    // Changes to these two copies reach the store only when a step appends them as event members;
    // a step that returns early leaves the recorded state alone.
    domain::ExecutionProjection exec;
    domain::WorkProjection work;
    // Not a copy: it points at the admission inside the snapshot's map, so it holds only as long
    // as that entry does. The steps read it and never change it.
    const domain::AdmissionRecord* admission = nullptr;
};

// Looks up the execution, then its work and admission, and returns either the copies or a finished
// failure response that callers pass on as it is. An unknown execution is the caller's mistake; a
// recorded one without its work or admission is an integrity error. If a work's current execution
// is E2, a request naming E1 gets a state conflict even though E1 is recorded.
std::expected<Bound, ControlPlaneResponse> bound_execution(const storage::CanonicalSnapshot& s,
                                                           const ControlPlaneRequest& request,
                                                           const std::string& execution_id) {
    auto eit = s.executions.find(execution_id);
    if (eit == s.executions.end())
        return std::unexpected(failure(request.request_id, "VANDR_EXECUTION_NOT_FOUND",
                                       "EXECUTION_UNKNOWN: execution " + execution_id + " is not recorded"));
    auto wit = s.works.find(eit->second.work_id.value);
    auto ait = s.admissions.find(eit->second.admission_id.value);
    if (wit == s.works.end() || ait == s.admissions.end())
        return std::unexpected(failure_from(
            request.request_id, ControlPlaneError::integrity("execution " + execution_id + " lacks its work or admission")));
    // The work and execution are copied here, while the admission is kept by address, in the order
    // the members of `Bound` are declared.
    Bound b{eit->second, wit->second, &ait->second};
    // Only the work's current execution can move the work.
    if (!b.work.current_execution_id || b.work.current_execution_id->value != execution_id)
        return std::unexpected(failure(request.request_id, CODE_WORK_STATE_CONFLICT,
                                       "EXECUTION_NOT_CURRENT: execution " + execution_id +
                                           " is not the current execution of work " + b.work.work_id.value));
    return b;
}

// Answers a step asked for in the wrong state. The caller passes the reason code and the message
// adds the work's id and present state, so the reader can tell which step is due.
ControlPlaneResponse state_conflict(const ControlPlaneRequest& request, std::string_view what,
                                    const domain::WorkProjection& work) {
    return failure(request.request_id, CODE_WORK_STATE_CONFLICT,
                   std::string(what) + ": work " + work.work_id.value + " is " + name_of(work.state));
}

// Prepares the event writer of one step: the identities fill every event's context, and the
// request id becomes the correlation id that ties a step's several events together.
WorkEvents events_of(storage::CanonicalStore& store, const ControlPlaneRequest& request,
                     const domain::WorkProjection& work, const domain::ExecutionProjection& exec) {
    WorkEvents p(store, request.request_id);
    p.intent_id = work.intent_id.value;
    p.work_id = work.work_id.value;
    p.execution_id = exec.execution_id.value;
    // A receipt names the revision it is committed at.
    p.last_sequence = store.snapshot().projection_cursor;
    return p;
}

// A runtime the registry does not know gives an empty ceiling, not an error, so the settlement
// goes on with an empty claim boundary.
std::string claim_ceiling_of(const ControlPlane& cp, const domain::WorkProjection& work) {
    auto runtime = cp.registries().runtime(work.runtime_id);
    return runtime ? runtime->claim_ceiling : std::string();
}

// Keeps an absent id in the answer as an explicit null, so the key is there whether or not a
// receipt or closure exists.
json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// The answer every post-execution step gives: where the work and its
// execution stand, and the receipt and closure when one was issued.
json::Value step_answer(std::string_view schema, const domain::WorkProjection& work,
                        const domain::ExecutionProjection& exec, std::uint64_t revision) {
    // Built from the caller's changed copies, not from the snapshot. `revision` is the last
    // appended sequence after a step that wrote events, and the projection cursor for a replay
    // that wrote none.
    json::Object r;
    r.insert_or_assign("authority_granted", false);
    r.insert_or_assign("canonical_revision", revision);
    r.insert_or_assign("closure_id", text_or_null(work.closure_id ? std::optional(work.closure_id->value) : std::nullopt));
    // A record that cannot be written as JSON becomes null here and does not fail the answer,
    // because the step's events are already appended by then.
    r.insert_or_assign("execution", json::to_value(exec).value_or(json::Value()));
    r.insert_or_assign("execution_id", exec.execution_id.value);
    r.insert_or_assign("receipt_id", text_or_null(work.receipt_id ? std::optional(work.receipt_id->value) : std::nullopt));
    r.insert_or_assign("schema_version", std::string(schema));
    r.insert_or_assign("validation_disposition", name_of(exec.validation));
    r.insert_or_assign("work", json::to_value(work).value_or(json::Value()));
    r.insert_or_assign("work_id", work.work_id.value);
    r.insert_or_assign("work_state", name_of(work.state));
    return json::Value(std::move(r));
}

// Evaluates `expr` once and, on failure, returns the error from the enclosing function, which must
// have a `request` in scope. The do/while makes it a single statement, which validation_record
// needs where it stands in an if/else without braces.
#define TRY_RESPOND(expr)                                                                       \
    do {                                                                                        \
        if (auto r_ = (expr); !r_) return failure_from(request.request_id, r_.error());         \
    } while (0)

// A governed work's receipt, awaiting a person's acceptance: the claim
// ceiling of its runtime, the executor and provider of the execution's
// binding when it ran through one.
Settlement governed_settlement(const ControlPlane& cp, const domain::WorkProjection& work,
                               const domain::ExecutionProjection& exec, ReceiptOccasion occasion) {
    // Fills the fields common to receipts of governed works. Callers override single members
    // afterwards: executor_review replaces the claim boundary and approval state, asset_settlement
    // turns the whole into a stop, and asset_receipt_answer adds the fixed ids.
    Settlement settlement;
    settlement.occasion = occasion;
    settlement.contract_id = "contract:governed-work:" + work.runtime_id;
    settlement.claim_boundary = claim_ceiling_of(cp, work);
    settlement.disposition = domain::ClosureDisposition::AwaitingHumanAcceptance;
    settlement.closed_state = WorkState::AwaitingHumanAcceptance;
    settlement.human_acceptance_required = true;
    // Without a binding, as for a pack that was consumed and not run, both ids keep the defaults
    // of `Settlement`.
    if (exec.executor_binding) {
        settlement.executor_id = exec.executor_binding->executor_id;
        settlement.provider_id = exec.executor_binding->provider_id;
    }
    return settlement;
}

// A passed result whose work waits for a product asset parks there; any other
// passed result is settled with a receipt and a closure awaiting a person.
std::expected<void, ControlPlaneError> settle_passed(const ControlPlane& cp, WorkEvents& p,
                                                     domain::WorkProjection& work,
                                                     const domain::ExecutionProjection& exec,
                                                     const domain::AdmissionRecord& admission) {
    // The work is already in ValidationPassed and that event appended when this runs, so a passed
    // validation leaves a second step behind it. In the parked case no receipt is made now;
    // product_asset_register issues it later.
    if (work.product_asset_requirement == domain::ProductAssetRequirement::Required) {
        if (auto r = move_work(work, WorkState::AssetRegistrationPending, "ProductAssetRegistrationPending"); !r)
            return r;
        return p.append_records("ProductAssetRegistrationPending", member("execution", exec), member("work", work));
    }
    auto settled = issue_receipt_and_closure(p, work, exec, admission,
                                             governed_settlement(cp, work, exec, ReceiptOccasion::PassedValidation));
    // Only success or failure is passed on: the changes the callers go on to report are in `work`,
    // which is taken by reference.
    if (!settled) return std::unexpected(settled.error());
    return {};
}

// The evidence of a pack an earlier build consumed, which recorded none: made
// from the consumption's own ledger record, to be recorded with the
// validation that names it. None where the execution holds recorded evidence
// (its consumption's among it) or its work selected no pack; only then is
// the ledger read, under the store's lock.
std::expected<std::optional<domain::EvidenceRecord>, ControlPlaneError> earlier_consumption(
    const storage::CanonicalStore& store, const domain::WorkProjection& work, const domain::ExecutionProjection& exec) {
    // The tests run from cheapest to dearest: the work's selection, the evidence map, the
    // execution's references, and last the ledger file. A work without a requested pack therefore
    // never causes a file read.
    const storage::CanonicalSnapshot& s = store.snapshot();
    if (!work.user_pack_selection || !work.user_pack_selection->requested_pack) return std::nullopt;
    if (s.evidence.contains(domain::consumption_evidence_id(exec.execution_id))) return std::nullopt;
    // One reference that resolves to recorded evidence is enough to stop, since such an execution
    // needs nothing made from the ledger.
    for (const auto& ref : exec.evidence_references)
        if (recorded_evidence(s, exec, ref) != nullptr) return std::nullopt;
    auto payload = storage::last_event_payload(store.ledger_file(), "UserPackConsumed", exec.execution_id.value);
    if (!payload) return std::unexpected(payload.error());
    // Two levels are unwrapped: a failed read was returned above as an error, while a ledger
    // without such an event gives no payload. That leaves `consumed` null and ends in no evidence,
    // not in a failure.
    const json::Value* consumed = *payload ? (*payload)->get("consumed_pack") : nullptr;
    // Only a consumption that names its pack and digest can stand as evidence.
    if (consumed == nullptr || !consumed->get("pack_id") || !consumed->get("pack_digest")) return std::nullopt;
    auto evidence = consumption_evidence(exec, *consumed);
    if (!evidence) return std::unexpected(evidence.error());
    return std::optional(std::move(*evidence));
}

}  // namespace

// Records an executor review of a work in ReviewPending. The review is attached to the execution
// copy first, so whichever event follows carries it. A rejection ends in ReviewRejected, an
// acceptance with a required product asset parks the work, and any other acceptance issues the
// receipt. A second review of the same execution meets a state other than ReviewPending and is
// refused.
ControlPlaneResponse executor_review(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    auto execution_id = required_text(request.payload, request.command, "execution_id");
    if (!execution_id) return malformed(request, execution_id.error());
    auto reviewer = required_text(request.payload, request.command, "reviewer_identity");
    if (!reviewer) return malformed(request, reviewer.error());
    auto decision = required_text(request.payload, request.command, "decision");
    if (!decision) return malformed(request, decision.error());
    if (blank(*execution_id) || blank(*reviewer))
        return malformed(request, "EXECUTOR_REVIEW_IDENTITY_EMPTY: execution and reviewer identities are required");
    // Both accepted texts must stay names of `ExecutorReviewDecision`: the conversion below is
    // dereferenced without a test and relies on this check. A new decision has to be added in both
    // places and given its own branch.
    if (*decision != "ACCEPT_FOR_RECEIPT" && *decision != "REJECT")
        return malformed(request, "EXECUTOR_REVIEW_DECISION_INVALID: expected ACCEPT_FOR_RECEIPT or REJECT");

    // The guard lives until the function returns, so the state that is checked and the events that
    // are appended belong to one unbroken hold of the store. The payload checks come first so that
    // a malformed request never waits for the lock.
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    auto& store = guard->store();
    auto b = bound_execution(store.snapshot(), request, *execution_id);
    // The error is already a complete response with its code and message, so it is moved out
    // unchanged.
    if (!b) return std::move(b.error());
    if (b->work.state != WorkState::ReviewPending) return state_conflict(request, "WORK_NOT_AWAITING_REVIEW", b->work);

    WorkEvents p = events_of(store, request, b->work, b->exec);
    // The execution carries its review: accepted or rejected, it never claims
    // a person's final acceptance.
    b->exec.review = domain::ExecutorReviewRecord{*json::enum_from_name<domain::ExecutorReviewDecision>(*decision),
                                                  *reviewer, util::now_rfc3339(), false};
    if (*decision == "REJECT") {
        // The move changes only the local copy; the next line records it. In this order the event
        // holds the work in its new state.
        TRY_RESPOND(move_work(b->work, WorkState::ReviewRejected, "ExecutorReviewRejected"));
        TRY_RESPOND(p.append_records("ExecutorReviewRejected", member("execution", b->exec), member("work", b->work)));
    } else if (b->work.product_asset_requirement == domain::ProductAssetRequirement::Required) {
        // The accepted review travels inside the execution record of this event, as no receipt
        // exists yet to carry it.
        TRY_RESPOND(move_work(b->work, WorkState::AssetRegistrationPending, "ProductAssetRegistrationPending"));
        TRY_RESPOND(p.append_records("ProductAssetRegistrationPending", member("execution", b->exec),
                                     member("work", b->work)));
    } else {
        // The accepted review issues the receipt in the same event that
        // moves the work to wait for a person's acceptance.
        Settlement settlement = governed_settlement(cp, b->work, b->exec, ReceiptOccasion::AcceptedReview);
        // An execution that ran through a binding claims no more than that binding states, so its
        // boundary takes the place of the runtime's ceiling. Without a binding the ceiling stays.
        if (b->exec.executor_binding) settlement.claim_boundary = b->exec.executor_binding->claim_boundary;
        // The reviewer's acceptance is carried into the settlement as a granted approval. The
        // person's final acceptance stays open, since governed_settlement has set
        // `human_acceptance_required`.
        settlement.approval_state = domain::ApprovalState::Granted;
        TRY_RESPOND(issue_receipt_and_closure(p, b->work, b->exec, *b->admission, settlement));
    }
    json::Value answer = step_answer(EXECUTOR_REVIEW_RESULT_SCHEMA, b->work, b->exec, p.last_sequence);
    answer.as_object().insert_or_assign("decision", *decision);
    return success(request.request_id, std::move(answer));
}

// Records the outcome of a validation on a work in ValidationPending. References from the payload
// are merged into the execution copy and each must resolve to recorded evidence before anything is
// appended. One event then records the outcome, and a passed one goes on to settle_passed under
// the same lock.
ControlPlaneResponse validation_record(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    auto execution_id = required_text(request.payload, request.command, "execution_id");
    if (!execution_id) return malformed(request, execution_id.error());
    auto disposition = required_text(request.payload, request.command, "disposition");
    if (!disposition) return malformed(request, disposition.error());
    const json::Value* refs = request.payload.get("evidence_references");
    if (refs == nullptr || !refs->is_array())
        return malformed(request, "validation.record needs `evidence_references` as a list of texts");
    // The whole list is checked before the lock is taken: one blank or non-text entry refuses the
    // request, and no valid part of the list is kept.
    std::vector<std::string> references;
    for (const auto& r : refs->as_array()) {
        if (!r.is_string() || blank(r.as_string()))
            return malformed(request, "VALIDATION_EVIDENCE_REFERENCE_INVALID: every reference must be a non-blank text");
        references.push_back(r.as_string());
    }
    if (blank(*execution_id) || references.empty())
        return malformed(request, "VALIDATION_EVIDENCE_REQUIRED: execution and evidence references are required");
    // Being a name of the enum is not enough. Pending, which local_pack_consume sets while the
    // outcome is open, parses as well but is no outcome, so the three allowed values are tested
    // one by one.
    auto parsed = json::enum_from_name<domain::ValidationDisposition>(*disposition);
    if (!parsed || (*parsed != domain::ValidationDisposition::Passed &&
                    *parsed != domain::ValidationDisposition::Failed &&
                    *parsed != domain::ValidationDisposition::Blocked))
        return malformed(request, "VALIDATION_DISPOSITION_INVALID: expected PASSED, FAILED, or BLOCKED");

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    auto& store = guard->store();
    auto b = bound_execution(store.snapshot(), request, *execution_id);
    if (!b) return std::move(b.error());
    if (b->work.state != WorkState::ValidationPending)
        return state_conflict(request, "WORK_NOT_AWAITING_VALIDATION", b->work);

    // This must come before the payload's references are merged below, because it decides by the
    // references the execution already holds. Merged first, the caller's own entries would take
    // part in that decision.
    auto earlier = earlier_consumption(store, b->work, b->exec);
    if (!earlier) return failure_from(request.request_id, earlier.error());
    // Points into `earlier`, which lives to the end of the function; null means there is nothing
    // from the ledger to record.
    const domain::EvidenceRecord* consumption = *earlier ? &**earlier : nullptr;
    // Merges without duplicates and keeps the order. With [e1] on the execution and [e1, e2, e2]
    // in the payload, e1 is found, the first e2 is added and the second is found, leaving [e1,
    // e2]. Only the copy grows, so the refusal below still leaves the recorded execution
    // untouched.
    for (auto& ref : references)
        if (std::find(b->exec.evidence_references.begin(), b->exec.evidence_references.end(), ref) ==
            b->exec.evidence_references.end())
            b->exec.evidence_references.push_back(ref);
    // The execution keeps what its validation names whatever the outcome (a
    // passed one's receipt binds it, the final report lists it), so each
    // reference must name evidence the service recorded for it: a consumed
    // pack's is its consumption.
    if (const std::string* ref = unrecorded_evidence(store.snapshot(), b->exec, consumption)) {
        // The consumption made from the ledger is not recorded yet, so the message names its id
        // here; otherwise the caller could not know which reference to send.
        const std::string or_consumption =
            consumption ? ", or the consumption of its pack, " + consumption->evidence_id.value : std::string();
        return malformed(request, "VALIDATION_EVIDENCE_NOT_RECORDED: evidence " + *ref + " is not recorded for execution " +
                                      *execution_id + ": a validation of any outcome names only the evidence the "
                                      "service recorded for its execution, which vandrctl work show " +
                                      platform::contract::shell_word(b->work.work_id.value) + " lists" +
                                      or_consumption + "; nothing was recorded");
    }
    // A consumption the caller did not name is dropped, so the event records no evidence that its
    // execution does not refer to.
    if (consumption && std::find(b->exec.evidence_references.begin(), b->exec.evidence_references.end(),
                                 consumption->evidence_id.value) == b->exec.evidence_references.end())
        consumption = nullptr;
    // Made only after the refusals above, when the step is certain to try an append.
    WorkEvents p = events_of(store, request, b->work, b->exec);
    // The disposition on the execution and the state of the work are two records of one outcome;
    // both go into the same event so that they cannot be seen apart.
    b->exec.validation = *parsed;
    const WorkState to = *parsed == domain::ValidationDisposition::Passed   ? WorkState::ValidationPassed
                         : *parsed == domain::ValidationDisposition::Failed ? WorkState::ValidationFailed
                                                                            : WorkState::ValidationBlocked;
    // A passed work also enters ValidationPassed first, recorded by its own event, and leaves it
    // when settle_passed runs a few lines below.
    TRY_RESPOND(move_work(b->work, to, "ValidationCompleted"));
    // An earlier build's consumption is recorded with the validation that names it.
    if (consumption)
        TRY_RESPOND(p.append_records("ValidationCompleted", member("evidence", *consumption),
                                     member("execution", b->exec), member("work", b->work)));
    else
        TRY_RESPOND(p.append_records("ValidationCompleted", member("execution", b->exec), member("work", b->work)));
    // Failed and blocked validations issue no receipt.
    if (*parsed == domain::ValidationDisposition::Passed)
        TRY_RESPOND(settle_passed(cp, p, b->work, b->exec, *b->admission));
    // After a passed validation the answer shows the work past ValidationPassed, parked or
    // settled, because settle_passed changed the same copies and wrote through the same `p`.
    return success(request.request_id,
                   step_answer(VALIDATION_RECORD_RESULT_SCHEMA, b->work, b->exec, p.last_sequence));
}

// Stands in for an execution when the work only takes a user pack: one event brings a reserved
// execution to Exited and its work to ValidationPending, with the consumption recorded as
// evidence. validation_record is the step that follows.
ControlPlaneResponse local_pack_consume(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    auto execution_id = required_text(request.payload, request.command, "execution_id");
    if (!execution_id) return malformed(request, execution_id.error());
    if (blank(*execution_id)) return malformed(request, "EXECUTION_ID_EMPTY: an execution identity is required");

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    auto& store = guard->store();
    const storage::CanonicalSnapshot& s = store.snapshot();
    auto b = bound_execution(s, request, *execution_id);
    if (!b) return std::move(b.error());
    // Both records must still be reserved. That makes the consumption happen once: after it the
    // work is in ValidationPending, so a repeated call ends here with a state conflict and appends
    // nothing.
    if (b->work.state != WorkState::ExecutionReserved || b->exec.state != domain::ExecutionState::Reserved)
        return state_conflict(request, "EXECUTION_NOT_RESERVED", b->work);
    // Refers into the copy in `b`, whose selection this function leaves unchanged.
    const auto& selection = b->work.user_pack_selection;
    if (!selection || !selection->requested_pack)
        return failure(request.request_id, CODE_USER_PACK_UNAVAILABLE,
                       "USER_PACK_NOT_SELECTED: work " + b->work.work_id.value + " names no user pack");
    // The pack is found by its id, but the revision must match too. A work that selected revision
    // "2" is refused when the map holds that pack at revision "3", so a pack that changed after
    // the selection is not consumed in its place.
    auto pit = s.user_packs.find(selection->requested_pack->canonical_id);
    if (pit == s.user_packs.end() || pit->second.revision != selection->requested_pack->revision)
        return failure(request.request_id, CODE_USER_PACK_UNAVAILABLE,
                       "USER_PACK_NOT_REGISTERED: " + selection->requested_pack->canonical_id + "@" +
                           selection->requested_pack->revision);
    // Registered and Available are the usable states, the same two pack_domain_options lists
    // domains for. A change to one test belongs in the other.
    const auto state = pit->second.tresmill_state;
    if (state != tresmill::AssetState::Registered && state != tresmill::AssetState::Available)
        return failure(request.request_id, CODE_USER_PACK_UNAVAILABLE,
                       "USER_PACK_NOT_CONSUMABLE: " + pit->second.pack_id + " is " + name_of(state));

    WorkEvents p = events_of(store, request, b->work, b->exec);
    // The `pack_id` and `pack_digest` keys must keep their names: earlier_consumption looks for
    // exactly these in a recorded UserPackConsumed event and makes no evidence without both.
    json::Object consumed;
    consumed.insert_or_assign("pack_digest", pit->second.digest);
    consumed.insert_or_assign("pack_id", pit->second.pack_id);
    consumed.insert_or_assign("revision", pit->second.revision);
    // One value serves the evidence, the event and the answer, so the three cannot describe
    // different packs.
    const json::Value consumed_pack(std::move(consumed));
    // The consumption is the execution's evidence: what its validation names
    // and a passed one's receipt binds.
    auto evidence = consumption_evidence(b->exec, consumed_pack);
    if (!evidence) return failure_from(request.request_id, evidence.error());
    // The state goes from Reserved straight to Exited, as nothing runs in between that could be
    // observed as running.
    b->exec.state = domain::ExecutionState::Exited;
    b->exec.started_at = util::now_rfc3339();
    // Copied from the start time, not read from the clock again, so that the two are equal.
    b->exec.exited_at = b->exec.started_at;
    b->exec.validation = domain::ValidationDisposition::Pending;
    // With this reference on the execution and the evidence in the same event, a later validation
    // can name the consumption and have it resolve.
    b->exec.evidence_references.push_back(evidence->evidence_id.value);
    TRY_RESPOND(move_work(b->work, WorkState::ValidationPending, "UserPackConsumed"));
    // payload_of writes records under their keys; `consumed_pack` is already a JSON value, so it
    // is inserted separately afterwards.
    auto payload = payload_of(member("evidence", *evidence), member("execution", b->exec), member("work", b->work));
    if (!payload) return failure_from(request.request_id, payload.error());
    payload->insert_or_assign("consumed_pack", consumed_pack);
    TRY_RESPOND(p.append("UserPackConsumed", std::move(*payload)));
    json::Value answer = step_answer(LOCAL_PACK_CONSUMPTION_SCHEMA, b->work, b->exec, p.last_sequence);
    answer.as_object().insert_or_assign("consumed_pack", consumed_pack);
    return success(request.request_id, std::move(answer));
}

namespace {

// The operation receipt a product asset's correlation names where no pack
// asset store operation made one.
constexpr std::string_view kNoOperationReceipt = "NOT_ISSUED";

// A registered product asset's receipt binds the evidence set its
// execution's validation verified. A validation an earlier build recorded
// may name evidence the service never recorded, which no receipt can bind:
// that work is settled as a stop whose receipt claims nothing, its
// validation blocked, where it waited for ever.
Settlement asset_settlement(const ControlPlane& cp, const storage::CanonicalSnapshot& s, const Bound& b) {
    // Every reference of the execution resolves here in the normal case, and the receipt is an
    // ordinary one that awaits a person.
    if (unrecorded_evidence(s, b.exec) == nullptr)
        return governed_settlement(cp, b.work, b.exec, ReceiptOccasion::ProductAsset);
    // Starts from the governed settlement so that contract, executor and provider stay the same,
    // then replaces what would claim a result or leave the work waiting for a person.
    Settlement settlement = governed_settlement(cp, b.work, b.exec, ReceiptOccasion::Stop);
    settlement.claim_boundary = "PRODUCT_ASSET_VALIDATION_EVIDENCE_NOT_RECORDED_NOTHING_CLAIMED";
    settlement.disposition = domain::ClosureDisposition::Blocked;
    settlement.closed_state = WorkState::ValidationBlocked;
    settlement.human_acceptance_required = false;
    return settlement;
}

// Issues a registered product asset's receipt and closure under the ids its
// correlation record names ("ProductAssetReceiptCommitted", or a stop's
// "ReceiptIssued" and "ClosureEvaluated"); a receipt the snapshot already
// holds under that id is taken unchanged, its digest made only when it has none.
ControlPlaneResponse asset_receipt_answer(const ControlPlane& cp, storage::CanonicalStore& store,
                                          const ControlPlaneRequest& request, Bound b,
                                          const product_asset::ProductAssetCorrelationRecord& rec) {
    // `b` came in by value, so the settlement moves a copy of its own. The writer is made anew,
    // which lets its sequence start at the present cursor, past a ProductAssetBound event just
    // appended.
    WorkEvents p = events_of(store, request, b.work, b.exec);
    Settlement settlement = asset_settlement(cp, store.snapshot(), b);
    // Both ids come from the correlation record and are not generated here. That is what lets a
    // registration that was cut off finish under the ids its record already names.
    settlement.receipt_id = rec.work_receipt_id;
    settlement.closure_id = rec.work_closure_id;
    settlement.product_asset_ref = rec.tresmill.asset_id;
    // The service keeps no evidence ledger of its own: without an entry
    // there is nothing to name.
    if (!rec.ets.record_ref.empty()) settlement.ets_ref = rec.ets.record_ref;
    // Starts out holding an empty record and is set in either branch below; only
    // settlement_receipt can turn it into an error.
    std::expected<domain::ReceiptRecord, ControlPlaneError> receipt;
    if (auto stored = store.snapshot().receipts.find(rec.work_receipt_id); stored != store.snapshot().receipts.end()) {
        receipt = stored->second;
        // The digest is added to this copy alone. A stored receipt that has one keeps it, so an
        // existing receipt is never given a second digest.
        if (receipt->receipt_digest.empty()) {
            auto d = domain::receipt_digest(*receipt);
            if (!d) return failure_from(request.request_id, d.error());
            receipt->receipt_digest = *d;
        }
    } else {
        // No receipt is recorded under this id, so a new one is made from the execution and its
        // admission.
        receipt = settlement_receipt(p, b.work, b.exec, *b.admission, settlement);
    }
    if (!receipt) return failure_from(request.request_id, receipt.error());
    // The closure is built from the receipt, so the receipt must be complete, digest included, by
    // this point.
    auto closure = settlement_closure(b.work, *receipt, settlement);
    if (!closure) return failure_from(request.request_id, closure.error());
    TRY_RESPOND(commit_settlement(p, b.work, b.exec, *receipt, *closure, settlement));
    json::Value answer = step_answer(PRODUCT_ASSET_REGISTRATION_SCHEMA, b.work, b.exec, p.last_sequence);
    answer.as_object().insert_or_assign("product_asset", json::to_value(rec).value_or(json::Value()));
    // False also when a repeated request completes a cut-off registration, since this call did
    // append events. Only the answer that merely reads back records says true.
    answer.as_object().insert_or_assign("replayed", false);
    return success(request.request_id, std::move(answer));
}

}  // namespace

// Registers the bytes of a product asset for a work parked in AssetRegistrationPending, then
// settles that work. The order is file, ProductAssetBound event, receipt and closure, and a repeat
// of the request takes up wherever the recorded state shows it stopped. An asset id is bound once,
// to one work, key and digest.
ControlPlaneResponse product_asset_register(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    if (!request.payload.is_object()) return malformed(request, request.command + " needs a JSON object payload");
    auto req = json::from_value<product_asset::ProductAssetRegistrationRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    if (blank(req->work_id) || blank(req->asset_id) || blank(req->asset_class) || blank(req->idempotency_key))
        return malformed(request, "PRODUCT_ASSET_IDENTITY_EMPTY: work, asset, class and idempotency key are required");
    if (req->payload.empty()) return malformed(request, "PRODUCT_ASSET_PAYLOAD_EMPTY: the asset has no bytes");

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    auto& store = guard->store();
    const storage::CanonicalSnapshot& s = store.snapshot();
    auto wit = s.works.find(req->work_id);
    if (wit == s.works.end())
        return failure(request.request_id, "VANDR_WORK_NOT_FOUND", "WORK_UNKNOWN: work " + req->work_id + " is not recorded");
    // Turned into a string once, so that the digest, the file and the recorded size all come from
    // the same bytes.
    const std::string bytes(req->payload.begin(), req->payload.end());
    const std::string digest = util::sha256_prefixed(bytes);

    // A repeated registration with the same key and bytes answers what was
    // recorded; the same asset id with anything else is refused.
    if (auto ait = s.product_assets.find(req->asset_id); ait != s.product_assets.end()) {
        const auto& rec = ait->second;
        // All three must match. The same asset id and key with one changed byte gives another
        // digest and is a conflict, as is the same content sent for another work.
        if (rec.work_id != req->work_id || rec.idempotency_key != req->idempotency_key || rec.artifact.digest != digest)
            return failure(request.request_id, "VANDR_PRODUCT_ASSET_CONFLICT",
                           "PRODUCT_ASSET_ALREADY_REGISTERED: asset " + req->asset_id + " is bound to other content");
        // Recorded, and cut off before its receipt, or a stop's closure: the
        // receipt and closure its record names are issued now.
        const domain::WorkProjection& w = wit->second;
        // Two cut-off points are told apart. A pending work without a receipt has only its asset
        // recorded; a work in ReceiptIssued that holds this record's receipt but no closure lacks
        // just the closure. A work past both falls through to the plain replay.
        if ((w.state == WorkState::AssetRegistrationPending && !w.receipt_id) ||
            (w.state == WorkState::ReceiptIssued && w.receipt_id && w.receipt_id->value == rec.work_receipt_id &&
             !w.closure_id)) {
            // The execution named by the record must still be the work's current one, otherwise
            // the unfinished settlement is refused.
            auto b = bound_execution(s, request, rec.execution_id);
            if (!b) return std::move(b.error());
            // Copied because `rec` refers into the snapshot, while the call below appends events
            // that change what the store holds.
            const product_asset::ProductAssetCorrelationRecord bound = rec;
            return asset_receipt_answer(cp, store, request, *b, bound);
        }
        // The replay looks up the recorded execution directly and does not require it to be
        // current, because it changes nothing.
        auto eit = s.executions.find(rec.execution_id);
        if (eit == s.executions.end())
            return failure_from(request.request_id, ControlPlaneError::integrity("asset without its execution"));
        json::Value answer = step_answer(PRODUCT_ASSET_REGISTRATION_SCHEMA, wit->second, eit->second, s.projection_cursor);
        answer.as_object().insert_or_assign("product_asset", json::to_value(rec).value_or(json::Value()));
        answer.as_object().insert_or_assign("replayed", true);
        return success(request.request_id, std::move(answer));
    }
    // The current execution is tested here because the next statement dereferences it.
    if (wit->second.state != WorkState::AssetRegistrationPending || !wit->second.current_execution_id)
        return state_conflict(request, "WORK_NOT_AWAITING_PRODUCT_ASSET", wit->second);
    auto b = bound_execution(s, request, wit->second.current_execution_id->value);
    if (!b) return std::move(b.error());

    // The bytes are kept under the store, named by their digest alone: the
    // caller's asset id never becomes part of a path.
    const std::string name = digest.substr(digest.find(':') + 1) + ".bin";
    const platform::PathAt dir = cp.in_state_root(storage::PRODUCT_ASSETS_DIRECTORY);
    // With a digest "sha256:ab12" the part after the colon gives "ab12.bin". Two assets with equal
    // bytes share one file, which does no harm as the name fixes the content.
    const platform::PathAt path = dir / name;
    // Directory and file come before any event, so ProductAssetBound is not recorded for bytes
    // that failed to be written. A failure after the write leaves a file no record names, and a
    // retry with the same bytes replaces it under the same name.
    if (auto r = platform::contract::create_private_directory_all(dir); !r)
        return failure_from(request.request_id, ControlPlaneError::from_io_message(r.error().message));
    if (auto r = platform::contract::atomic_replace_private_file(path, bytes); !r)
        return failure_from(request.request_id, ControlPlaneError::from_io_message(r.error().message));

    // Every field must be filled before the digest is taken below; one set later would not be
    // covered by it.
    product_asset::ProductAssetCorrelationRecord rec;
    rec.schema_version = std::string(PRODUCT_ASSET_CORRELATION_SCHEMA);
    rec.work_id = b->work.work_id.value;
    rec.actual_runtime_ref = b->work.runtime_id;
    rec.execution_id = b->exec.execution_id.value;
    // Recorded under the state root as the service was given it, as ever.
    rec.artifact = {"product-asset:" + req->asset_id, digest,
                    cp.config().state_root / storage::PRODUCT_ASSETS_DIRECTORY / name, bytes.size()};
    // Taken from the execution, not from the request: a caller cannot state the validation outcome
    // of its own asset.
    rec.validation = b->exec.validation;
    rec.final_report.classification = req->asset_class;
    rec.idempotency_key = req->idempotency_key;

    // The record names the receipt and closure the next step issues: a
    // registration cut off between the two completes under the same ids.
    rec.work_receipt_id = util::new_id("receipt");
    rec.work_closure_id = util::new_id("closure");
    // The service keeps the asset itself: no pack asset store operation
    // takes place, so there is no operation receipt to name, and the record
    // says so rather than naming one.
    rec.tresmill = {req->asset_id, "revision-1", std::string(kNoOperationReceipt), "REGISTERED"};
    // The report repeats the two ids generated above, so that report, record and the later receipt
    // and closure agree.
    rec.final_report.receipt_id = rec.work_receipt_id;
    rec.final_report.closure_id = rec.work_closure_id;
    // Asks the same function that asset_receipt_answer uses, under the same lock, so the
    // disposition written in the report is the one the closure gets: awaiting a person, or blocked
    // where evidence is not recorded.
    rec.final_report.closure_disposition = asset_settlement(cp, s, *b).disposition;
    rec.final_report.human_final_authority_claimed = false;
    {
        // The digest covers the compact JSON of the record while `correlation_digest` is still
        // unset. Whoever recomputes it has to put that field back to its unset value first.
        auto text = json::to_compact(rec);
        if (!text) return failure_from(request.request_id, ControlPlaneError::from_json(text.error()));
        rec.correlation_digest = util::sha256_prefixed(*text);
    }
    {
        // The block ends this writer before the receipt step makes its own. The event records the
        // asset with the ids of a receipt and closure that do not exist yet.
        WorkEvents p = events_of(store, request, b->work, b->exec);
        TRY_RESPOND(p.append_records("ProductAssetBound", member("product_asset", rec)));
    }
    // If this step fails after the event above, the same request sent again finds the asset
    // recorded and the work still pending, and completes it from there.
    return asset_receipt_answer(cp, store, request, *b, rec);
}

#undef TRY_RESPOND

namespace {

// Must name the same seven keys that projection_get fills, as it tells the trimming step which
// lists hold records. A list added there has to be added here.
constexpr std::string_view kProjectionLists[] = {"admissions", "approvals", "closures", "executions",
                                                 "product_assets", "receipts", "works"};

// Writes a map's records in key order. The first record that cannot be written fails the whole
// list, so a caller never gets one with silent gaps.
template <class Map>
std::expected<json::Array, ControlPlaneError> all_of(const Map& map) {
    json::Array out;
    for (const auto& [id, rec] : map) {
        auto v = record_value(rec);
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

}  // namespace

ControlPlaneResponse projection_get(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    const json::Value* since = request.payload.get("since");
    // Only a JSON unsigned integer is taken; a negative number, a fraction or a number sent as
    // text is refused.
    if (since == nullptr || since->kind() != json::Value::Kind::UInt)
        return malformed(request, "projection.get needs `since` as an unsigned integer");
    const std::uint64_t from = since->as_uint();
    // The lambda builds the whole answer from one snapshot, so cursor, digest and lists belong to
    // the same revision.
    return cp.read_committed([&](const storage::CanonicalSnapshot& s) {
        json::Object r;
        r.insert_or_assign("canonical_revision", s.projection_cursor);
        r.insert_or_assign("last_event_digest", s.last_event_digest);
        r.insert_or_assign("schema_version", std::string(CONTROL_PLANE_PROJECTION_SCHEMA));
        r.insert_or_assign("since", from);
        // A caller already at the cursor gets no records: nothing changed.
        const bool changed = from < s.projection_cursor;
        // With the cursor at 12, `since` 12 or 15 gives false and `since` 11 gives true. The
        // number only decides whether lists are sent: at 11 they are drawn from all records, not
        // just from those changed after 11.
        r.insert_or_assign("changed", changed);
        r.insert_or_assign("work_count", static_cast<std::uint64_t>(s.works.size()));
        // An unchanged projection still gets every key, each with an empty list, so the answer has
        // one shape in both cases.
        auto put = [&](std::string_view key, const auto& map) -> std::expected<void, ControlPlaneError> {
            if (!changed) {
                r.insert_or_assign(std::string(key), json::Array{});
                return {};
            }
            auto list = all_of(map);
            if (!list) return std::unexpected(list.error());
            r.insert_or_assign(std::string(key), std::move(*list));
            return {};
        };
        // All seven calls run, left to right, while the list is built; the loop afterwards only
        // looks for the first failure in that order.
        for (auto step : {put("works", s.works), put("admissions", s.admissions), put("approvals", s.approvals),
                          put("executions", s.executions), put("receipts", s.receipts), put("closures", s.closures),
                          put("product_assets", s.product_assets)})
            if (!step) return failure_from(request.request_id, step.error());
        // The records of the most recently changed works that fit in one
        // answer; `work_count` says how many the store holds.
        std::vector<std::string> newest_first;
        if (changed)
            for (const auto* w : works_newest_first(s)) newest_first.push_back(w->work_id.value);
        // Runs after all lists are in place, as it cuts them down together. When nothing changed,
        // the names and the lists are both empty.
        keep_works_that_fit(r, kProjectionLists, newest_first);
        return success(request.request_id, json::Value(std::move(r)));
    });
}

// Lists the pack domains a workspace can choose from, read from its registered or available user
// packs. A workspace without such packs gets an empty list, not an error.
ControlPlaneResponse pack_domain_options(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    if (!request.payload.is_object()) return malformed(request, "pack.domain.options needs a JSON object payload");
    auto req = json::from_value<domain::PackDomainOptionsRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    return cp.read_committed([&](const storage::CanonicalSnapshot& s) {
        // The domains the workspace's usable user packs are bound to, each once.
        std::set<std::string> seen;
        json::Array domains;
        // Packs are visited in the map's order, so for a domain bound by two packs the display
        // name comes from the first one.
        for (const auto& [id, pack] : s.user_packs) {
            if (pack.workspace_scope != req->workspace_id) continue;
            if (pack.tresmill_state != tresmill::AssetState::Registered &&
                pack.tresmill_state != tresmill::AssetState::Available)
                continue;
            for (const auto& d : pack.payload.domain_bindings) {
                // The empty test stands before the insert, so a blank id is neither listed nor
                // remembered. For bindings d1, d2, d1 the third insert reports an existing entry
                // and is skipped.
                if (d.domain_id.empty() || !seen.insert(d.domain_id).second) continue;
                json::Object o;
                o.insert_or_assign("display_name", d.display_name);
                o.insert_or_assign("domain_id", d.domain_id);
                domains.push_back(json::Value(std::move(o)));
            }
        }
        json::Object r;
        r.insert_or_assign("domains", std::move(domains));
        // The revision is the projection cursor behind a prefix, for example "canonical:12", so it
        // changes with any recorded event, not only with those about packs.
        r.insert_or_assign("registry_revision", "canonical:" + std::to_string(s.projection_cursor));
        r.insert_or_assign("schema_version", std::string(PACK_DOMAIN_OPTIONS_SCHEMA));
        r.insert_or_assign("workspace_id", req->workspace_id);
        r.insert_or_assign("workspace_revision", req->workspace_revision);
        return success(request.request_id, json::Value(std::move(r)));
    });
}

// Turns a raw request into a semantic intent candidate. It works from the request and, for a
// domain selection, one committed snapshot; it appends no event and grants no authority, as the
// answer states.
ControlPlaneResponse semantic_prepare(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    if (!request.payload.is_object()) return malformed(request, "intent.semantic.prepare needs a JSON object payload");
    auto req = json::from_value<domain::SemanticPreparationRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    if (blank(req->raw_request)) return malformed(request, "INTENT_EMPTY: an explicit request is required");

    domain::CanonicalSemanticIntentCandidate sem;
    sem.schema_version = "vandr.semantic-intent.v1";
    // The type follows from one fact alone: a request with input materials is a change validation,
    // one without them an audit artifact. The text itself is not interpreted.
    sem.intent_type = req->input_materials.empty() ? domain::CanonicalIntentType::CreateAuditArtifact
                                                   : domain::CanonicalIntentType::ValidateChange;
    sem.polarity = domain::SemanticPolarity::Affirmative;
    // Set for every candidate whatever the request says. The fingerprint text below spells out the
    // same polarity and constraints by hand, so the two must be changed together.
    sem.constraints = {domain::SemanticConstraint::LocalOnly, domain::SemanticConstraint::ReadOnly};
    sem.source_language = domain::SemanticLanguage::En;
    sem.raw_intent_digest = util::sha256_prefixed(req->raw_request);
    // Joins type, polarity, constraints and the digest of the raw text. The same words with and
    // without input materials therefore share a raw digest but differ in fingerprint.
    sem.semantic_fingerprint = util::sha256_prefixed(name_of(sem.intent_type) + "|AFFIRMATIVE|LOCAL_ONLY,READ_ONLY|" +
                                                     sem.raw_intent_digest);
    sem.interpreter_revision = "vandr.semantic-preparation-interpreter.v1";
    sem.workspace_id = req->workspace_id;
    sem.workspace_revision = req->workspace_revision;
    // Without a runtime selection the candidate keeps the field's default.
    if (req->runtime_selection) sem.runtime_selection_mode = req->runtime_selection->mode;
    sem.pack_domain_selection = req->pack_domain_selection;
    if (req->pack_domain_selection) {
        // The domain is resolved against the registered packs only; the
        // candidate recommends, it never binds a pack.
        const auto& sel = *req->pack_domain_selection;
        // The resolution is returned by value and holds copies, so nothing in it refers to the
        // snapshot once the read ends.
        domain::PackDomainResolution res = cp.read_committed([&](const storage::CanonicalSnapshot& s) {
            domain::PackDomainResolution out;
            out.schema_version = "vandr.pack-domain-resolution.v1";
            out.workspace_id = req->workspace_id.value_or("");
            out.workspace_revision = req->workspace_revision.value_or(0);
            out.selection = sel;
            out.requested_domain_id = sel.requested_domain_id;
            out.status = domain::PackDomainResolutionStatus::NoEligiblePack;
            out.registry_id = "canonical-user-packs";
            out.registry_revision = "canonical:" + std::to_string(s.projection_cursor);
            out.decision_owner = std::string(SERVICE_NAME);
            // The first matching binding in map order is kept, as the test for an existing
            // `resolved_domain` stops later ones. Without a requested id nothing matches.
            for (const auto& [id, pack] : s.user_packs)
                for (const auto& d : pack.payload.domain_bindings)
                    if (sel.requested_domain_id && d.domain_id == *sel.requested_domain_id && !out.resolved_domain)
                        out.resolved_domain = d;
            if (sel.mode == domain::PackDomainSelectionMode::Auto) out.status = domain::PackDomainResolutionStatus::Unresolved;
            return out;
        });
        sem.pack_domain_resolution = std::move(res);
    }
    // Unlike step_answer, a writer failure is an error here: the candidate is the whole point of
    // the answer, and nothing has been recorded that would have to be reported.
    auto sem_value = json::to_value(sem);
    if (!sem_value) return failure_from(request.request_id, ControlPlaneError::from_json(sem_value.error()));
    json::Object r;
    r.insert_or_assign("authority_granted", false);
    r.insert_or_assign("canonical_mutation", false);
    r.insert_or_assign("schema_version", std::string(SEMANTIC_PREPARATION_SCHEMA));
    r.insert_or_assign("semantic_intent", std::move(*sem_value));
    return success(request.request_id, json::Value(std::move(r)));
}

}  // namespace headless::service
