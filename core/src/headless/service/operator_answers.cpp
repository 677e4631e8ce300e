/*
 * Builds the answers to an operator's questions about health, status, listed works, one work and
 * two stores, from a snapshot that is only read. Each public function fills a record, stamps it
 * with the schema and the snapshot's projection cursor, and hands it to one shared helper that
 * turns it into JSON or an error. The work list and the work detail share the helpers for summary
 * and runtimes, so both describe a work alike. Health and status also take an optional write
 * refusal, whose presence turns the service from running to degraded. Nothing is kept between
 * calls, so they may come in any order.
 */
#include "headless/service/operator_answers.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "headless/operator/records.hpp"
#include "headless/service/answer_room.hpp"
#include "json/record.hpp"

namespace headless::service {

namespace {

using domain::ControlPlaneError;
using domain::WorkState;
using namespace headless::operator_;

constexpr std::string_view kPostureContract = "vandr.headless-operating-posture.v1";
// Serves as both the default and the upper bound of the work list's limit, so a caller can ask for
// fewer works but not for more.
constexpr std::uint64_t kMaxListed = 100;

// The common exit of the record-building functions: a record that cannot be serialised becomes a
// control plane error instead of a partial answer.
template <class T>
OperatorAnswer answer(const T& record) {
    auto v = json::to_value(record);
    if (!v) return std::unexpected(ControlPlaneError::from_json(v.error()));
    return std::move(*v);
}

// Work that ended and takes no further step.
bool is_finished(WorkState s) {
    // A state missing both here and in is_blocked counts as active in operator_status, so a new
    // WorkState needs a deliberate place.
    return s == WorkState::Closed || s == WorkState::Rejected || s == WorkState::RolledBack ||
           s == WorkState::AdmissionDenied;
}

// Work that waits on a person or on reconciliation before it can go on.
bool is_blocked(WorkState s) {
    switch (s) {
        case WorkState::IntentIncomplete:
        case WorkState::ApprovalRequired:
        case WorkState::ApprovalPending:
        case WorkState::ExecutionInterrupted:
        case WorkState::ReconciliationPending:
        case WorkState::ValidationBlocked:
        case WorkState::Escalated:
        case WorkState::Deferred:
            return true;
        default:
            return false;
    }
}

// A counted zero is Known with 0, which differs from Unknown with no number, as the store answers
// below report it.
CountProjection known(std::uint64_t n) { return {CountState::Known, n}; }

// Leaves the reason empty. Where a refusal supplies a code, the callers write the pair out
// themselves.
OperatorComponentStatus component(OperatorReadiness status) { return {status, std::nullopt}; }

struct Posture {
    std::string default_operating_posture;
    std::string vuzedudu_role;
    std::string operating_model_owner;
};

// Scans the whole registry without stopping, so if several contracts carry the posture schema the
// last one wins. With none, all three texts stay empty and the answer is still given.
Posture posture_of(const registry::HeadlessRegistryBundle& registries) {
    Posture p;
    for (const auto& c : registries.contracts.contracts) {
        if (c.schema_id != kPostureContract) continue;
        p.default_operating_posture = c.default_operating_posture.value_or("");
        p.vuzedudu_role = c.vuzedudu_role.value_or("");
        p.operating_model_owner = c.operating_model_owner.value_or("");
    }
    return p;
}

// The binding decision's requested runtime comes first, then the work's own runtime_id. An empty
// runtime_id is reported as absent, not as an empty name.
std::optional<std::string> requested_runtime(const domain::WorkProjection& work) {
    const auto& d = work.runtime_binding_decision;
    if (d && d->requested_runtime_ref) return d->requested_runtime_ref->runtime_definition_id;
    if (work.runtime_id.empty()) return std::nullopt;
    return work.runtime_id;
}

// Has no fallback to runtime_id: a work with a runtime_id but no binding decision shows a
// requested runtime and no actual one.
std::optional<std::string> actual_runtime(const domain::WorkProjection& work) {
    const auto& d = work.runtime_binding_decision;
    if (d && d->actual_runtime_ref) return d->actual_runtime_ref->runtime_definition_id;
    return std::nullopt;
}

// The braces fill the summary by position, so the order must follow the record's members.
// Requested and actual runtime have the same type, and swapping them would still compile.
OperatorWorkSummary summary_of(const storage::CanonicalSnapshot& snapshot, const domain::WorkProjection& work) {
    return {work.work_id.value,         std::string(json::enum_name(work.state)), work_request_summary(snapshot, work),
            requested_runtime(work),    actual_runtime(work),                     work.updated_at};
}

// The receipt committed last: its revision is the sequence of the event that
// committed it. A passed validation's id is a digest, so neither the id nor
// a time of whole seconds orders receipts issued within one second.
std::optional<std::string> last_receipt(const storage::CanonicalSnapshot& snapshot) {
    // Points into the snapshot's map, so no receipt is copied during the scan. With revisions 7
    // and 9 issued in the same second, 9 wins. On a full tie the >= lets the later map entry win.
    const domain::ReceiptRecord* last = nullptr;
    for (const auto& [id, receipt] : snapshot.receipts)
        if (last == nullptr || std::tie(receipt.work_revision, receipt.issued_at) >=
                                   std::tie(last->work_revision, last->issued_at))
            last = &receipt;
    if (last == nullptr) return std::nullopt;
    return last->receipt_id.value;
}

}  // namespace

// A normalized summary wins whenever it is present, even if it is empty; the raw request is read
// only when there is none. A work whose intent is not in the snapshot gets an empty text, not an
// error.
std::string work_request_summary(const storage::CanonicalSnapshot& snapshot, const domain::WorkProjection& work) {
    auto intent = snapshot.intents.find(work.intent_id.value);
    if (intent == snapshot.intents.end()) return {};
    if (intent->second.normalized_summary) return *intent->second.normalized_summary;
    return intent->second.raw_request.value_or("");
}

OperatorAnswer operator_health(const registry::HeadlessRegistryBundle& registries,
                               const storage::CanonicalSnapshot& snapshot,
                               const std::optional<storage::WriteRefusal>& refusal) {
    const Posture p = posture_of(registries);
    OperatorHealth h;
    h.schema_version = std::string(OPERATOR_SCHEMA);
    h.default_operating_posture = p.default_operating_posture;
    h.vuzedudu_role = p.vuzedudu_role;
    h.operating_model_owner = p.operating_model_owner;
    h.service_state = OperatorServiceState::Running;
    h.liveness = component(OperatorReadiness::Ready);
    h.readiness = component(OperatorReadiness::Ready);
    h.authority = component(OperatorReadiness::Ready);
    // Neither the evidence ledger nor the pack store is bound to this service.
    h.ets = component(OperatorReadiness::NotApplicable);
    h.tresmill = component(OperatorReadiness::NotApplicable);
    h.runtime = component(OperatorReadiness::Ready);
    h.general_work = component(OperatorReadiness::Ready);
    h.product_asset_work = component(OperatorReadiness::NotApplicable);
    // A refusal lowers only readiness and general work, both with its code as reason. Liveness,
    // authority and runtime stay Ready. This must follow the defaults above, which would otherwise
    // overwrite it.
    if (refusal) {
        h.service_state = OperatorServiceState::Degraded;
        h.readiness = {OperatorReadiness::NotReady, refusal->code};
        h.general_work = {OperatorReadiness::NotReady, refusal->code};
    }
    h.snapshot_revision = snapshot.projection_cursor;
    return answer(h);
}

OperatorAnswer operator_status(const registry::HeadlessRegistryBundle& registries,
                               const storage::CanonicalSnapshot& snapshot,
                               const std::optional<storage::WriteRefusal>& refusal) {
    const Posture p = posture_of(registries);
    std::uint64_t active = 0;
    std::uint64_t blocked = 0;
    // Finished works enter neither count, so active and blocked need not add up to the total. Of
    // five works, one Deferred, two Closed and two in unlisted states, active is 2, blocked 1 and
    // total 5.
    for (const auto& [id, work] : snapshot.works) {
        if (is_blocked(work.state)) ++blocked;
        else if (!is_finished(work.state)) ++active;
    }
    OperatorStatus s;
    s.schema_version = std::string(OPERATOR_SCHEMA);
    s.interface = "HEADLESS";
    s.default_operating_posture = p.default_operating_posture;
    s.vuzedudu_role = p.vuzedudu_role;
    s.operating_model_owner = p.operating_model_owner;
    s.service_state = OperatorServiceState::Running;
    s.readiness = OperatorReadiness::Ready;
    s.authority = component(OperatorReadiness::Ready);
    s.ets = component(OperatorReadiness::NotApplicable);
    s.tresmill = component(OperatorReadiness::NotApplicable);
    s.runtime = component(OperatorReadiness::Ready);
    s.general_work = component(OperatorReadiness::Ready);
    s.product_asset_work = component(OperatorReadiness::NotApplicable);
    // Readiness is a bare value in this record, so the refusal's code travels only with
    // general_work.
    if (refusal) {
        s.service_state = OperatorServiceState::Degraded;
        s.readiness = OperatorReadiness::NotReady;
        s.general_work = {OperatorReadiness::NotReady, refusal->code};
    }
    s.active_work = known(active);
    s.blocked_work = known(blocked);
    s.total_work = known(snapshot.works.size());
    s.last_receipt_ref = last_receipt(snapshot);
    s.snapshot_revision = snapshot.projection_cursor;
    return answer(s);
}

OperatorAnswer operator_work_list(const storage::CanonicalSnapshot& snapshot, const json::Value& payload) {
    std::uint64_t limit = kMaxListed;
    // An absent limit and an explicit null both mean the default.
    if (const json::Value* l = payload.get("limit"); l != nullptr && !l->is_null()) {
        // The kind is tested first, so as_uint is reached only for an unsigned number. 1 and 100
        // pass; 0, 101 and the text "10" are refused rather than clamped.
        if (l->kind() != json::Value::Kind::UInt || l->as_uint() == 0 || l->as_uint() > kMaxListed)
            return std::unexpected(ControlPlaneError::invalid_request("operator.work.list limit must lie between 1 and " +
                                                                      std::to_string(kMaxListed)));
        limit = l->as_uint();
    }
    // Holds pointers into the snapshot, so sorting moves no work records.
    std::vector<const domain::WorkProjection*> works;
    works.reserve(snapshot.works.size());
    for (const auto& [id, work] : snapshot.works) works.push_back(&work);
    // Newest change first; the map's id order breaks ties.
    std::stable_sort(works.begin(), works.end(),
                     [](const auto* a, const auto* b) { return a->updated_at > b->updated_at; });
    // Cutting before the summaries are built limits that work to the requested number, and must
    // come after the sort to keep the newest.
    if (works.size() > limit) works.resize(static_cast<std::size_t>(limit));

    OperatorWorkList list;
    list.schema_version = std::string(OPERATOR_SCHEMA);
    for (const auto* work : works) list.items.push_back(summary_of(snapshot, *work));
    list.returned_count = list.items.size();
    // Counts the whole store, before limit and trimming, so a caller can tell that works were left
    // out.
    list.total_count = known(snapshot.works.size());
    list.snapshot_revision = snapshot.projection_cursor;
    auto listed = answer(list);
    if (!listed || !listed->is_object()) return listed;
    // The newest that fit in one answer: `returned_count` of `total_count`.
    const std::size_t kept = keep_first_that_fit(listed->as_object(), "items");
    // The count set earlier predates the trimming and has to be replaced. With 250 works, a limit
    // of 100 and room for 60, returned_count goes from 100 to 60 while total_count stays 250.
    listed->as_object().insert_or_assign("returned_count", static_cast<std::uint64_t>(kept));
    return listed;
}

OperatorAnswer operator_work_show(const storage::CanonicalSnapshot& snapshot, const json::Value& payload) {
    const json::Value* id = payload.get("work_id");
    if (id == nullptr || !id->is_string() || id->as_string().empty())
        return std::unexpected(ControlPlaneError::invalid_request("operator.work.show needs a non-empty work_id"));
    auto found = snapshot.works.find(id->as_string());
    if (found == snapshot.works.end())
        return std::unexpected(ControlPlaneError::invalid_request("unknown work " + id->as_string()));
    const domain::WorkProjection& work = found->second;

    OperatorWorkDetail d;
    d.schema_version = std::string(OPERATOR_SCHEMA);
    d.work_id = work.work_id.value;
    d.customer_binding_id = work.customer_binding_id;
    d.state = std::string(json::enum_name(work.state));
    d.request_summary = work_request_summary(snapshot, work);
    d.requested_runtime = requested_runtime(work);
    d.actual_runtime = actual_runtime(work);
    // Without a binding decision these three fields keep the record's defaults.
    if (const auto& binding = work.runtime_binding_decision) {
        d.requested_mode = std::string(json::enum_name(binding->selection_mode));
        d.runtime_binding_state = std::string(json::enum_name(binding->state));
        d.fallback_used = binding->fallback_used;
    }
    // The latest admission of the work carries its authority decision.
    const domain::AdmissionRecord* admission = nullptr;
    // Admissions are searched in full because the match is on their work_id. At equal evaluated_at
    // the later map entry wins.
    for (const auto& [aid, a] : snapshot.admissions)
        if (a.work_id.value == work.work_id.value && (admission == nullptr || a.evaluated_at >= admission->evaluated_at))
            admission = &a;
    if (admission != nullptr) {
        d.authority_state = std::string(json::enum_name(admission->decision));
        if (!admission->reason_code.empty()) d.reason_code = admission->reason_code;
    }
    if (work.current_execution_id) {
        d.execution_ref = work.current_execution_id->value;
        // The reference above is given even if the execution's record is not in the snapshot; only
        // the details depend on finding it.
        if (auto e = snapshot.executions.find(work.current_execution_id->value); e != snapshot.executions.end()) {
            d.execution_state = std::string(json::enum_name(e->second.state));
            d.validation_state = std::string(json::enum_name(e->second.validation));
            // Only the first reference is shown, and the emptiness test is required because
            // front() on an empty container is undefined.
            if (!e->second.evidence_references.empty()) d.evidence_ref = e->second.evidence_references.front();
        }
    }
    if (work.receipt_id) {
        d.receipt_ref = work.receipt_id->value;
        // As with the execution, receipt_ref stays set when the lookup finds nothing, and the two
        // references taken from the receipt are left at their defaults.
        if (auto r = snapshot.receipts.find(work.receipt_id->value); r != snapshot.receipts.end()) {
            d.product_asset_ref = r->second.product_asset_ref;
            d.ets_ref = r->second.ets_ref;
        }
    }
    if (work.closure_id) d.closure_ref = work.closure_id->value;
    d.updated_at = work.updated_at;
    d.snapshot_revision = snapshot.projection_cursor;
    return answer(d);
}

// Neither store is bound to this service, so their own counts are not known
// here.
OperatorAnswer operator_ets_status(const storage::CanonicalSnapshot& snapshot) {
    OperatorEtsStatus s;
    s.schema_version = std::string(OPERATOR_SCHEMA);
    s.status = OperatorReadiness::NotApplicable;
    s.binding_configured = false;
    s.recorded_correlation_count = {CountState::Unknown, std::nullopt};
    s.snapshot_revision = snapshot.projection_cursor;
    return answer(s);
}

OperatorAnswer operator_tresmill_status(const storage::CanonicalSnapshot& snapshot) {
    OperatorTresmillStatus s;
    s.schema_version = std::string(OPERATOR_SCHEMA);
    s.status = OperatorReadiness::NotApplicable;
    s.binding_configured = false;
    s.recorded_asset_count = {CountState::Unknown, std::nullopt};
    s.snapshot_revision = snapshot.projection_cursor;
    return answer(s);
}

}  // namespace headless::service
