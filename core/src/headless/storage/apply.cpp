/*
 * Folds one event into a CanonicalSnapshot, so replaying events in order rebuilds the stored
 * state. apply_event picks a branch by event type; most branches decode named payload members into
 * typed records and put them in the snapshot's maps under the record's own id, where a later
 * record with the same id replaces the earlier one. The type lists drive both that dispatch and
 * is_registered_event_type. Cursor and last digest move only after the whole event has applied, so
 * an event that fails returns its error with both unchanged.
 */
#include "headless/storage/apply.hpp"

#include <array>
#include <map>
#include <string>
#include <utility>

namespace headless::storage {

using domain::ControlPlaneError;

namespace {

// Types whose payload may carry any mix of the members apply_projection_payload knows. The array
// size must follow the list: too small does not compile, too large leaves empty names at the end
// that an empty event type would match.
constexpr std::array<std::string_view, 49> kProjectionEvents = {
    "WorkCreated", "RuntimeBindingBlocked", "AdmissionRequested", "AdmissionAllowed", "AdmissionDenied",
    "AdmissionRequiresApproval", "ApprovalPending", "ApprovalGranted", "ApprovalRejected", "ExecutionReserved",
    "ExecutorCallReserved", "AgentHandoffPrepared", "ExecutorCallSucceeded", "ExecutorCallFailed",
    "ExecutablePackConsumed", "ValidatedWorkDistilled", "UserPackFormed", "UserPackRegistered", "UserPackIndexed",
    "DownloadedUserPackMadeLocallyAvailable", "UserPackReuseEvaluated", "UserPackConsumed", "ValidatedReuseRecorded",
    "UserPackRevoked", "UserPackSuperseded", "RuntimeStarted", "RuntimeExited", "ExecutionInterrupted",
    "ValidationStarted", "ValidationCompleted", "EvidenceRecorded", "ValidationReceiptCommitted",
    "ProductAssetReceiptCommitted", "EvidenceBound", "ExecutorValidationCommitted", "ExecutorReviewPending",
    "ExecutorReviewAccepted", "ExecutorReviewRejected", "HumanAcceptanceRecorded", "ReceiptIssued",
    "ClosureEvaluated", "WorkClosed", "WorkDeferred", "WorkRejected", "RecoveryStarted", "RecoveryCompleted",
    "ProjectionPublished", "ProductAssetRegistrationPending", "ProductAssetBound"};

// These change no record, yet they must be listed: an unlisted type is refused, and these still
// have to advance the cursor and digest.
constexpr std::array<std::string_view, 7> kCursorOnlyEvents = {
    "RuntimeSelectionRequested", "RuntimeEligibilityEvaluated", "RuntimeBindingDecided", "RuntimePrecedenceDecided",
    "RuntimeBound", "RuntimeFallbackOccurred", "RuntimeReleased"};

// Unlike the projection events, each of these must carry a "runtime_pin" member; apply_event
// rejects the event without it.
constexpr std::array<std::string_view, 5> kRuntimePinEvents = {
    "RuntimePinApplied", "AgentDefaultBindingActivated", "AgentDefaultBindingUpdated", "AgentDefaultBindingReleased",
    "AgentDefaultBindingRevoked"};

constexpr std::array<std::string_view, 5> kBuilderEvents = {
    "BuilderApprovalChallengeIssued", "BuilderApprovalChallengeConsumed", "BuilderRegistrationChallengeIssued",
    "BuilderCredentialEnrolled", "BuilderCredentialRevoked"};

// N is deduced from the list, so one linear search serves arrays of different sizes.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view s) {
    for (auto e : list)
        if (e == s) return true;
    return false;
}

// The payload's member, or null when it is absent or the payload no object.
json::Value member(const json::Value& payload, std::string_view key) {
    if (const json::Value* v = payload.get(key)) return *v;
    return json::Value();
}

// Takes the value by copy so that it can be moved into the decoder; a decoding failure is turned
// into a ControlPlaneError.
template <class R>
std::expected<R, ControlPlaneError> read_as(json::Value v) {
    auto r = json::from_value<R>(std::move(v));
    if (!r) return std::unexpected(ControlPlaneError::from_json(r.error()));
    return std::move(*r);
}

// For members the event is expected to have: an absent one is handed to the decoder as null
// instead of being skipped. The key is copied out of the record before the record is moved into
// the map, since it is usually one of the record's own fields.
template <class R, class Key>
std::expected<void, ControlPlaneError> store_member(std::map<std::string, R>& map, const json::Value& payload,
                                                    std::string_view name, Key key) {
    auto rec = read_as<R>(member(payload, name));
    if (!rec) return std::unexpected(rec.error());
    std::string k = key(*rec);
    map.insert_or_assign(std::move(k), std::move(*rec));
    return {};
}

// Projection members: present (null counts) means decode and store.
template <class R, class Key>
std::expected<void, ControlPlaneError> project(std::map<std::string, R>& map, const json::Value& payload,
                                               std::string_view name, Key key) {
    // Tests the pointer, not the value: an absent member leaves the map untouched, while an
    // explicit null goes on to the decoder.
    const json::Value* v = payload.get(name);
    if (v == nullptr) return {};
    return store_member(map, payload, name, key);
}

}  // namespace

bool is_builder_event_type(std::string_view t) { return in(kBuilderEvents, t); }

// Answers whether apply_event has a branch for the type. The names spelled out here are spelled
// out there too, so a new one outside the lists must be added in both places.
bool is_registered_event_type(std::string_view t) {
    return t == "LocalPhaseReserved" || t == "LocalPhaseCommitted" || t == "LocalSessionRecorded" ||
           t == "LocalPlanPrepared" || t == "LocalInvocationReserved" || t == "LocalInvocationFinished" ||
           t == "IntentReceived" || t == "IntentNormalized" || in(kBuilderEvents, t) || in(kProjectionEvents, t) ||
           in(kCursorOnlyEvents, t) || in(kRuntimePinEvents, t);
}

std::expected<void, ControlPlaneError> apply_projection_payload(CanonicalSnapshot& s, const json::Value& p) {
    // A payload that is no object counts as success with nothing to store, so the event still
    // advances the cursor.
    if (!p.is_object()) return {};
    std::expected<void, ControlPlaneError> r;
    // Each step stops the chain at the first record that does not decode.
    if (!(r = project(s.intents, p, "intent", [](auto& x) { return x.intent_id.value; }))) return r;
    // The order is fixed by these lines, not by the payload: a "ValidationReceiptCommitted" with
    // receipt, work, execution and closure stores work, execution, receipt, closure. If the
    // receipt does not decode, the work and execution are already stored and the closure is never
    // reached.
    if (!(r = project(s.works, p, "work", [](auto& x) { return x.work_id.value; }))) return r;
    if (!(r = project(s.admissions, p, "admission", [](auto& x) { return x.admission_id.value; }))) return r;
    if (!(r = project(s.approvals, p, "approval", [](auto& x) { return x.approval_id.value; }))) return r;
    if (!(r = project(s.executions, p, "execution", [](auto& x) { return x.execution_id.value; }))) return r;
    if (!(r = project(s.receipts, p, "receipt", [](auto& x) { return x.receipt_id.value; }))) return r;
    if (!(r = project(s.closures, p, "closure", [](auto& x) { return x.closure_id.value; }))) return r;
    if (!(r = project(s.evidence, p, "evidence", [](auto& x) { return x.evidence_id.value; }))) return r;
    if (!(r = project(s.product_assets, p, "product_asset", [](auto& x) { return x.tresmill.asset_id; }))) return r;
    if (!(r = project(s.distillations, p, "distillation", [](auto& x) { return x.distillation_id; }))) return r;
    if (!(r = project(s.user_packs, p, "user_pack", [](auto& x) { return x.pack_id; }))) return r;
    if (!(r = project(s.user_pack_index, p, "user_pack_index_entry", [](auto& x) { return x.index_entry_id; })))
        return r;
    // Keyed by the work, not by an id of its own, so a work keeps just its latest reuse decision.
    if (!(r = project(s.reuse_decisions, p, "reuse_decision", [](auto& x) { return x.work_id; }))) return r;
    // Keyed by the second work of the pair, which therefore has at most one lineage.
    if (!(r = project(s.reuse_lineages, p, "reuse_lineage", [](auto& x) { return x.work_2_id; }))) return r;
    return {};
}

// Events must come in sequence order, because the last one applied wins for records and cursor
// alike. On an error the snapshot may already hold some of the event's records.
std::expected<void, ControlPlaneError> apply_event(CanonicalSnapshot& s, const EventEnvelope& e) {
    const std::string_view t = e.event_type;
    const json::Value& p = e.payload;
    std::expected<void, ControlPlaneError> r;
    if (t == "LocalPhaseReserved" || t == "LocalPhaseCommitted") {
        r = store_member(s.local_phases, p, "local_phase", [](auto& x) { return x.key; });
        if (r) {
            // Staged inputs are optional and are read only once the phase itself is stored; a
            // member that is absent or no array is passed over.
            if (const json::Value* staged = p.get("staged_inputs"); staged && staged->is_array()) {
                for (const auto& elem : staged->as_array()) {
                    auto rec = read_as<input_staging::StagedInputMaterialReceipt>(elem);
                    if (!rec) {
                        r = std::unexpected(rec.error());
                        // Leaves only the loop; the error in r is returned by the common check
                        // below, before the cursor moves. Receipts decoded earlier in the array
                        // stay stored.
                        break;
                    }
                    std::string k = rec->receipt_id;
                    s.staged_inputs.insert_or_assign(std::move(k), std::move(*rec));
                }
            }
        }
    } else if (t == "LocalSessionRecorded") {
        r = store_member(s.local_sessions, p, "local_session", [](auto& x) { return x.session_id; });
    } else if (t == "LocalPlanPrepared") {
        r = store_member(s.local_plans, p, "local_plan", [](auto& x) { return x.plan_id; });
    } else if (t == "LocalInvocationReserved" || t == "LocalInvocationFinished") {
        r = store_member(s.local_invocations, p, "local_invocation", [](auto& x) { return x.key; });
    } else if (in(kBuilderEvents, t)) {
        r = apply_builder_event(s, t, p);
    } else if (t == "IntentReceived" || t == "IntentNormalized") {
        // An intent event without an "intent" member is accepted: r keeps its initial success and
        // only the cursor and digest change.
        if (p.get("intent") != nullptr)
            r = store_member(s.intents, p, "intent", [](auto& x) { return x.intent_id.value; });
    } else if (in(kProjectionEvents, t)) {
        r = apply_projection_payload(s, p);
    } else if (in(kCursorOnlyEvents, t)) {
        // Only the cursor moves.
    } else if (in(kRuntimePinEvents, t)) {
        // Checked here so that the error names the event type; a null pin passes this test and is
        // left to the decoder.
        if (p.get("runtime_pin") == nullptr)
            return std::unexpected(ControlPlaneError::integrity(std::string(t) + " omitted runtime_pin"));
        // One pin per agent: a later event of any of these types replaces the agent's record,
        // releases and revocations included, rather than erasing it.
        r = store_member(s.runtime_pins, p, "runtime_pin", [](auto& x) { return x.agent_id; });
    } else {
        // Failing on an unknown type keeps the cursor from passing an event whose effect was not
        // applied.
        return std::unexpected(ControlPlaneError::integrity("unregistered event type " + std::string(t)));
    }
    if (!r) return r;
    s.projection_cursor = e.sequence;
    s.last_event_digest = e.event_digest;
    return {};
}

}  // namespace headless::storage
