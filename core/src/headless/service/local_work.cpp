/*
 * Prepares, runs, replays and queries work that a local session asks for, and inspects JSON
 * documents without recording them. Preparation stores a plan under an id derived from session and
 * idempotency key; execution finds that plan by reference, reserves the key, drives the work to
 * its closure and marks the key committed. Both hold the store from the session check to their
 * last event, while query and inspection answer from a committed snapshot. The invocation record
 * in the store tells a first run, a replay and an interrupted run apart. Source review operations
 * are handed on to their own functions.
 */
#include "headless/service/local_work.hpp"
#include "headless/service/work_events.hpp"
#include "headless/service/work_steps.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "headless/domain/reuse_records.hpp"
#include "headless/final_report/store.hpp"
#include "headless/ipc/machine.hpp"
#include "headless/product_asset/correlation.hpp"
#include "headless/service/answer_room.hpp"
#include "headless/service/answers.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/service/operator_answers.hpp"
#include "headless/service/source_review.hpp"
#include "headless/util/record_digest.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/path_at.hpp"
#include "platform/printable.hpp"

namespace headless::service {

namespace fs = std::filesystem;
using domain::ControlPlaneError;
using domain::WorkState;
using invocation::HeadlessInvocation;
using invocation::LocalInvocationRecord;
using invocation::LocalOperationSession;
using invocation::LocalPlanRequest;
using invocation::LocalWorkPlan;
using ipc::ControlPlaneRequest;
using ipc::ControlPlaneResponse;

namespace {


// Operations that become governed work, with the runtime that runs them.
struct PlannedOperation {
    std::string_view operation_id;
    // Goes into the semantic intent of the plan through local_plan.
    domain::CanonicalIntentType intent_type;
    // Looked up in the registries at preparation and again at the run, so it has to name a
    // registered runtime; otherwise both steps fail with the registry's error.
    std::string_view runtime_id;
};
// An entry here is one of two gates. Preparation first wants the operation in the policy's list
// and then looks for it in this table, so a name that passes the policy but has no entry ends in
// LOCAL_OPERATION_NOT_PLANNABLE.
constexpr PlannedOperation kPlannedOperations[] = {
    {"CREATE_AUDIT_ARTIFACT", domain::CanonicalIntentType::CreateAuditArtifact, "vandr.local.deterministic"},
};

// The pointer leads into the constant table and stays valid for the life of the process. Null
// means the operation cannot run as planned work.
const PlannedOperation* planned_operation(std::string_view id) {
    for (const auto& op : kPlannedOperations)
        if (op.operation_id == id) return &op;
    return nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// A null object, a missing key and a member of another type all come back as nothing. Callers lean
// on that: comparing the result with a string counts an absent member as different.
std::optional<std::string> text_member(const json::Value* v, std::string_view key) {
    if (v == nullptr) return std::nullopt;
    const json::Value* m = v->get(key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->as_string();
}

// Takes unsigned integers and nothing else; text such as "60" or a fraction reads as absent. The
// policy reader turns that absence into 0 and then refuses it, so a mistyped limit does not pass
// as a limit.
std::optional<std::uint64_t> uint_member(const json::Value* v, std::string_view key) {
    if (v == nullptr) return std::nullopt;
    const json::Value* m = v->get(key);
    if (m == nullptr || m->kind() != json::Value::Kind::UInt) return std::nullopt;
    return m->as_uint();
}

// Entries that are not text are dropped without an error: ["A", 3, "B"] gives A and B. A missing
// or mistyped list comes back empty, which the policy reader treats as incomplete.
std::vector<std::string> text_list(const json::Value* v, std::string_view key) {
    std::vector<std::string> out;
    if (v == nullptr) return out;
    const json::Value* m = v->get(key);
    if (m == nullptr || !m->is_array()) return out;
    for (const auto& e : m->as_array())
        if (e.is_string()) out.push_back(e.as_string());
    return out;
}

// Turns the refusal that bound_session returns into an answer to this request, with its code and
// message kept apart.
ControlPlaneResponse refused(const ControlPlaneRequest& request, Refusal r) {
    return failure(request.request_id, r.code, std::move(r.message));
}






// The result points into the snapshot's map. Copy what is needed before appending events, as
// local_work_execute does with its earlier reservation.
const LocalInvocationRecord* find_invocation(const storage::CanonicalSnapshot& s, const std::string& key) {
    auto it = s.local_invocations.find(key);
    return it == s.local_invocations.end() ? nullptr : &it->second;
}

// Whether a key's reservation of this request is all that was recorded of
// its run: cut off before its work's first record, nothing ran under it.
bool reserved_without_work(const storage::CanonicalSnapshot& s, const LocalInvocationRecord& used,
                           const std::string& material_digest) {
    // All three conditions matter. A committed record has an answer to replay, another digest
    // means another request, and a recorded work may have started to execute. With the three met,
    // running under the same key cannot repeat an execution.
    return used.state == LOCAL_INVOCATION_RESERVED && used.material_digest == material_digest &&
           !s.works.contains(used.work_id);
}

// ---- report index -------------------------------------------------------------------

std::vector<final_report::IndexItem> report_items(const ControlPlane& cp) {
    // A missing, unreadable or malformed index gives an empty list, so a query still answers with
    // the canonical records and lists no reports. If the caller named a report revision, the query
    // then says it is not recorded.
    auto text = platform::contract::read_private_file(cp.in_state_root("reports/index.json"),
                                                      platform::contract::MAX_STORE_DOCUMENT_BYTES);
    if (!text) return {};
    auto index = json::from_text<final_report::ReportIndex>(*text);
    if (!index) return {};
    return std::move(index->items);
}

// The files of one report revision as written under the state root: the
// paths of its PDF and JSON and its projection manifest. Null when a file
// is not there (a report is written right after its event). Looked at
// through the root's folder the store holds; the paths given are under the
// root's own (canonical) path.
json::Value selected_report(const ControlPlane& cp, const final_report::IndexItem& item) {
    // The directory is taken from the index item and resolved below the state root's reports
    // folder through the handle in PathAt, whose shown path is the one put in the answer.
    const platform::PathAt dir = cp.in_state_root(fs::path("reports") / fs::path(item.relative_directory));
    const auto regular = [](const platform::PathAt& file) {
        struct stat st {};
        // lstat does not follow a symbolic link, so a link in place of the file fails the
        // regular-file test and the report counts as not there.
        return platform::lstat_at(file, st) == 0 && S_ISREG(st.st_mode);
    };
    const platform::PathAt pdf = dir / "final-report.pdf", json_file = dir / "final-report.json";
    if (!regular(pdf) || !regular(json_file)) return {};
    json::Value projection;
    // The manifest is optional, unlike the PDF and the JSON: if it is missing or does not parse,
    // projection stays null and the report is still returned.
    if (auto text = platform::contract::read_private_file(dir / "projection-manifest.json",
                                                          platform::contract::MAX_STORE_DOCUMENT_BYTES)) {
        if (auto manifest = json::parse(*text)) projection = std::move(*manifest);
    }
    json::Object o;
    o.insert_or_assign("final_result", item.final_result);
    o.insert_or_assign("json_path", json_file.shown.string());
    o.insert_or_assign("pdf_path", pdf.shown.string());
    o.insert_or_assign("projection", std::move(projection));
    o.insert_or_assign("report_sha256", item.report_sha256);
    o.insert_or_assign("work_id", item.work_id);
    o.insert_or_assign("work_revision", item.work_revision);
    return json::Value(std::move(o));
}

// ---- the deterministic execution ------------------------------------------------------

// The audit artifact of the built-in runtime: what it inspected, in a form
// that the same inputs always give byte for byte.
json::Value audit_artifact(const PlannedOperation& op, const LocalWorkPlan& plan,
                           const registry::RuntimeDefinition& runtime, const storage::CanonicalSnapshot& s) {
    // Holds no clock time and no freshly made id, since either would give a new digest for the
    // same inputs. The store's revision, last event digest and record counts are part of the
    // inputs, so a run against a store that has moved on gives a different artifact.
    json::Object runtime_view;
    runtime_view.insert_or_assign("availability", runtime.availability);
    runtime_view.insert_or_assign("runtime_definition_id", runtime.runtime_definition_id);
    runtime_view.insert_or_assign("runtime_revision", runtime.runtime_revision);
    runtime_view.insert_or_assign("runtime_type", std::string(json::enum_name(runtime.runtime_type)));
    runtime_view.insert_or_assign("runtime_version", runtime.runtime_version);
    json::Object counts;
    counts.insert_or_assign("closures", static_cast<std::uint64_t>(s.closures.size()));
    counts.insert_or_assign("executions", static_cast<std::uint64_t>(s.executions.size()));
    counts.insert_or_assign("receipts", static_cast<std::uint64_t>(s.receipts.size()));
    counts.insert_or_assign("works", static_cast<std::uint64_t>(s.works.size()));
    json::Object a;
    a.insert_or_assign("authority_granted", false);
    a.insert_or_assign("canonical_counts", std::move(counts));
    a.insert_or_assign("canonical_revision", s.projection_cursor);
    a.insert_or_assign("last_event_digest", s.last_event_digest);
    a.insert_or_assign("operation_id", std::string(op.operation_id));
    // Ties the artifact to the exact plan that was run; the intent follows as its digest and not
    // as its text.
    a.insert_or_assign("plan_digest", plan.plan_digest);
    a.insert_or_assign("raw_intent_digest", plan.semantic_intent.raw_intent_digest);
    a.insert_or_assign("runtime", std::move(runtime_view));
    a.insert_or_assign("schema_version", "vandr.local-audit-artifact.v1");
    return json::Value(std::move(a));
}

// What an execution answers with. run_local_work fills it from a fresh run and committed_outcome
// from stored records, so a field added here has to be set in both places or a replay will differ
// from the first answer.
struct Outcome {
    std::string work_id;
    std::string intent_id;
    std::string execution_id;
    std::string receipt_id;
    std::string receipt_digest;
    std::string closure_id;
    std::string closure_digest;
    std::string runtime_id;
    std::string operation_id;
    std::string work_state;
    std::string validation_disposition;
    std::string artifact_digest;
    std::uint64_t work_revision = 0;
    bool replayed = false;
};

// The page binds itself to the work record the answer carries.
json::Value outcome_value(const Outcome& o, const storage::CanonicalSnapshot& s) {
    json::Object r;
    // The snapshot must be one taken after the run, or the work is not found in it and the member
    // becomes null. local_work_execute therefore asks the store for its snapshot again once the
    // run is over.
    auto work = s.works.find(o.work_id);
    r.insert_or_assign("work", work == s.works.end() ? json::Value()
                                                     : json::to_value(work->second).value_or(json::Value()));
    r.insert_or_assign("artifact_digest", o.artifact_digest);
    r.insert_or_assign("authority_granted", false);
    r.insert_or_assign("closure_digest", o.closure_digest);
    r.insert_or_assign("closure_id", o.closure_id);
    r.insert_or_assign("execution_id", o.execution_id);
    // A constant of the answer: even a run that passed validation ends awaiting a person, and the
    // answer claims no authority of its own.
    r.insert_or_assign("human_acceptance_required", true);
    r.insert_or_assign("intent_id", o.intent_id);
    r.insert_or_assign("operation_id", o.operation_id);
    r.insert_or_assign("receipt_digest", o.receipt_digest);
    r.insert_or_assign("receipt_id", o.receipt_id);
    r.insert_or_assign("replayed", o.replayed);
    r.insert_or_assign("runtime_id", o.runtime_id);
    r.insert_or_assign("schema_version", std::string(LOCAL_WORK_RESULT_SCHEMA));
    r.insert_or_assign("validation_disposition", o.validation_disposition);
    r.insert_or_assign("work_id", o.work_id);
    r.insert_or_assign("work_revision", o.work_revision);
    r.insert_or_assign("work_state", o.work_state);
    return json::Value(std::move(r));
}

// The answer a committed invocation gave, rebuilt from canonical state.
std::optional<Outcome> committed_outcome(const storage::CanonicalSnapshot& s, const LocalInvocationRecord& rec) {
    // Walks from the work to its execution, receipt and closure by the ids the work holds. Only a
    // missing work gives nothing, which the caller reports as an integrity error; an absent record
    // further on leaves its fields empty.
    auto w = s.works.find(rec.work_id);
    if (w == s.works.end()) return std::nullopt;
    const auto& work = w->second;
    Outcome o;
    o.work_id = rec.work_id;
    o.intent_id = rec.intent_id;
    o.operation_id = rec.operation_id;
    o.runtime_id = work.runtime_id;
    o.work_state = std::string(json::enum_name(work.state));
    // The one field meant to differ from the first answer, so a caller can tell that nothing ran
    // this time.
    o.replayed = true;
    if (work.current_execution_id) {
        o.execution_id = work.current_execution_id->value;
        if (auto e = s.executions.find(o.execution_id); e != s.executions.end()) {
            o.validation_disposition = std::string(json::enum_name(e->second.validation));
            // An execution without a normalized result has no digest, and the field stays empty
            // text.
            o.artifact_digest = e->second.normalized_result_digest.value_or("");
        }
    }
    if (work.receipt_id) {
        o.receipt_id = work.receipt_id->value;
        if (auto r = s.receipts.find(o.receipt_id); r != s.receipts.end()) o.receipt_digest = r->second.receipt_digest;
    }
    if (work.closure_id) {
        o.closure_id = work.closure_id->value;
        if (auto c = s.closures.find(o.closure_id); c != s.closures.end()) o.closure_digest = c->second.closure_digest;
    }
    // The revision comes from the receipt, as in run_local_work, so a replay gives the number of
    // the first answer even after the store has moved on. With no receipt recorded it stays 0.
    if (auto r = s.receipts.find(o.receipt_id); r != s.receipts.end()) o.work_revision = r->second.work_revision;
    return o;
}

// Leaves the calling function with the error when a step fails and drops the value when it
// succeeds. The do-while form makes it one statement, and the macro is undefined again after
// run_local_work.
#define TRY(expr)                                                  \
    do {                                                           \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
    } while (0)

// Runs one planned local operation to the point where a person must accept
// it: intent, work, admission, execution on the built-in runtime, evidence,
// validation, receipt and closure, each committed as its own event. A run
// whose earlier reservation is all that was recorded of it takes that
// reservation's work and intent ids.
std::expected<Outcome, ControlPlaneError> run_local_work(const ControlPlane& cp, storage::CanonicalStore& store,
                                                         const HeadlessInvocation& inv, const LocalWorkPlan& plan,
                                                         const PlannedOperation& op, const std::string& key,
                                                         const std::string& material_digest,
                                                         const std::optional<LocalInvocationRecord>& earlier) {
    // Resolved before the first event, so an unregistered runtime fails without leaving a
    // reservation behind.
    auto runtime = cp.registries().runtime(op.runtime_id);
    if (!runtime) return std::unexpected(runtime.error());

    WorkEvents p(store, inv.correlation_id);
    // Taking over the earlier ids keeps the first reservation true: it names a work that was not
    // opened, and this run opens that very one. New ids would leave the old record pointing at
    // nothing.
    p.intent_id = earlier ? earlier->intent_id : util::new_id("intent");
    p.work_id = earlier ? earlier->work_id : util::new_id("work");

    // Built with the plan's own id and the runtime's revision, so the record says which plan and
    // which runtime definition the run was started with.
    LocalInvocationRecord rec = reserved_local_invocation(inv, key, material_digest, p.work_id, p.intent_id,
                                                          plan.plan_id, json::Value(runtime->runtime_revision));
    // The invocation's own records carry only its correlation: they change
    // no work, so they must not add report revisions of one.
    WorkEvents invocation_events(store, inv.correlation_id);
    // The reservation has to be written before the work is opened. A cut after it is recognised by
    // reserved_without_work and the retry runs; a cut after the work exists is caught by
    // refuse_used_key instead, so no execution starts twice.
    TRY(invocation_events.append_records("LocalInvocationReserved", member("local_invocation", rec)));

    // The intent is completed in full before open_work receives it. Requested capabilities and
    // semantic intent are copied from the stored plan, not from the execute request, which carries
    // just the header.
    domain::IntentRecord intent = declared_intent(p, domain::IntentSource::LocalApi, cp.config().state_root);
    intent.raw_request = plan.raw_intent;
    intent.runtime_id = runtime->runtime_definition_id;
    intent.actor_id = inv.principal;
    intent.requested_capabilities = plan.requested_capabilities;
    intent.semantic_intent = plan.semantic_intent;
    auto opened = open_work(p, intent);
    if (!opened) return std::unexpected(opened.error());
    domain::WorkProjection work = std::move(*opened);
    // Admission is granted with a fixed reason because preparation has already turned away
    // capabilities that need an approval. The approval records play no part in this run.
    auto admitted = admit_work(p, work, domain::AdmissionDecision::Allow, "REGISTERED_LOW_RISK_LOCAL_OPERATION");
    if (!admitted) return std::unexpected(admitted.error());
    const domain::AdmissionRecord& admission = admitted->admission;

    domain::ExecutionProjection exec =
        new_execution(p, work, admission, runtime->runtime_definition_id, inv.correlation_id);
    // The execution is reserved as an event before anything runs, so a stop in the middle leaves a
    // trace of what was started.
    TRY(reserve_execution(p, work, exec));

    // The callback builds the artifact from the snapshot run_in_process hands it, not from one
    // taken earlier in this function. It captures by reference, which holds because the call ends
    // before those locals do.
    auto run = run_in_process(store, p, work, exec, *runtime, [&](const storage::CanonicalSnapshot& s) {
        return audit_artifact(op, plan, *runtime, s);
    });
    if (!run) return std::unexpected(run.error());
    const bool valid = run->valid;
    const std::string& artifact_digest = run->artifact_digest;

    // One flag decides the settlement. A valid result gives PassedValidation,
    // AwaitingHumanAcceptance and a required acceptance; an invalid one gives Stop, Rejected and
    // no acceptance to ask for. Disposition and closed state have to move together, or closure and
    // work would contradict each other.
    Settlement settlement;
    settlement.occasion = valid ? ReceiptOccasion::PassedValidation : ReceiptOccasion::Stop;
    settlement.contract_id = "contract:local-operation:" + inv.operation_id;
    // A valid result may claim as much as the runtime's ceiling allows and no more; an invalid one
    // carries a fixed boundary text.
    settlement.claim_boundary =
        valid ? runtime->claim_ceiling : "DETERMINISTIC_LOCAL_RESULT_HUMAN_FINAL_ACCEPTANCE_NOT_CLAIMED";
    settlement.disposition =
        valid ? domain::ClosureDisposition::AwaitingHumanAcceptance : domain::ClosureDisposition::Rejected;
    settlement.closed_state = valid ? WorkState::AwaitingHumanAcceptance : WorkState::Rejected;
    settlement.human_acceptance_required = valid;
    auto settled = issue_receipt_and_closure(p, work, exec, admission, settlement);
    if (!settled) return std::unexpected(settled.error());
    const domain::ReceiptRecord& receipt = settled->receipt;
    const domain::ClosureRecord& closure = settled->closure;

    // Written last, after receipt and closure exist. If this event is lost the record stays
    // reserved, but refuse_used_key sees the recorded closure and lets the answer be rebuilt.
    rec.state = std::string(LOCAL_INVOCATION_COMMITTED);
    TRY(invocation_events.append_records("LocalInvocationFinished", member("local_invocation", rec)));

    // Filled after the last step because the helpers above update work and exec in place; read
    // earlier, the state and validation would be those of an unfinished run.
    Outcome o;
    o.work_id = p.work_id;
    o.intent_id = p.intent_id;
    o.execution_id = p.execution_id;
    o.receipt_id = receipt.receipt_id.value;
    o.receipt_digest = receipt.receipt_digest;
    o.closure_id = closure.closure_id.value;
    o.closure_digest = closure.closure_digest;
    o.runtime_id = work.runtime_id;
    o.operation_id = inv.operation_id;
    o.work_state = std::string(json::enum_name(work.state));
    o.validation_disposition = std::string(json::enum_name(exec.validation));
    o.artifact_digest = artifact_digest;
    o.work_revision = receipt.work_revision;
    return o;
}

#undef TRY

// ---- query ------------------------------------------------------------------------------

template <class R>
json::Array related(const std::map<std::string, R>& records, const std::set<std::string>& works,
                    std::string (*work_of)(const R&)) {
    // Scans all records of one kind and keeps those whose work is in the set, in the map's key
    // order. work_of is a plain function pointer, so callers pass lambdas without captures and
    // name R outright, since a lambda's conversion is not deduced.
    json::Array out;
    for (const auto& [id, r] : records)
        if (works.contains(work_of(r)))
            if (auto v = json::to_value(r)) out.push_back(std::move(*v));
    return out;
}

// The first `limit` records in the map's order; their keys go into `listed`.
template <class R>
json::Array first_of(const std::map<std::string, R>& records, std::size_t limit, std::set<std::string>& listed) {
    // The limit counts records written out, not records visited: with a limit of 2 and a first
    // record that fails to serialize, the second and third are returned. Only the ids of those
    // returned enter listed, so the index lookup that follows matches them.
    json::Array out;
    for (const auto& [id, r] : records) {
        if (out.size() == limit) break;
        if (auto v = json::to_value(r)) {
            out.push_back(std::move(*v));
            listed.insert(id);
        }
    }
    return out;
}

// Every list of a work query whose entries belong to the works listed.
constexpr std::string_view kQueryWorkLists[] = {"admissions", "approvals", "closures",       "executions",
                                                "product_assets", "receipts", "reports", "source_reviews",
                                                "work_requests",  "works"};

}  // namespace

// Returns pointers into the snapshot, which must outlive the result. Order is by update time,
// latest first, then by id, greatest first: works updated at 200, 100 and 200 give the two at 200
// ahead of the one at 100.
std::vector<const domain::WorkProjection*> works_newest_first(const storage::CanonicalSnapshot& s) {
    std::vector<const domain::WorkProjection*> works;
    works.reserve(s.works.size());
    for (const auto& [id, w] : s.works) works.push_back(&w);
    // Identities carry their creation time, so they break ties within one second.
    std::sort(works.begin(), works.end(), [](const auto* a, const auto* b) {
        if (a->updated_at != b->updated_at) return a->updated_at > b->updated_at;
        return a->work_id.value > b->work_id.value;
    });
    return works;
}

// ---- local invocations ------------------------------------------------------------------

std::string short_digest(std::string_view text) { return util::sha256_hex(text).substr(0, 32); }

// The session is left out on purpose of retrying: the same principal, operation and idempotency
// key reach the same record from a later session too. Line breaks part the fields, so "ab" and "c"
// do not hash like "a" and "bc". The digest keeps 32 hex digits, which is 128 bits.
std::string local_invocation_key(const HeadlessInvocation& inv) {
    return "local-invocation:" + short_digest(inv.principal + "\n" + inv.operation_id + "\n" + inv.idempotency_key);
}

// The digest member is blanked first because it cannot take part in its own value. Execution calls
// this again on the stored plan and compares, so whatever is changed in a plan has to be changed
// before record_prepared_plan.
std::string local_plan_digest(const LocalWorkPlan& plan) {
    auto hex = util::record_digest_hex(plan, {json::blank(plan.plan_digest)});
    return hex ? "sha256:" + *hex : util::sha256_prefixed(std::string_view());
}

// Unlike the invocation key this includes the session, so one key used in two sessions gives two
// plans but a single invocation. Repeating a preparation within a session leads back to the same
// id.
std::string local_plan_id(const HeadlessInvocation& inv, std::string_view key) {
    return "local-plan:" + short_digest(inv.session + "\n" + std::string(key));
}

std::expected<json::Value, ControlPlaneError> record_prepared_plan(storage::CanonicalStore& store, LocalWorkPlan& plan,
                                                                  const std::string& correlation_id) {
    // The digest is set before the plan is written out, so the recorded value carries it. The
    // caller's plan is changed too, and the value returned is the one that went into the event.
    plan.plan_digest = local_plan_digest(plan);
    auto plan_value = record_value(plan);
    if (!plan_value) return std::unexpected(plan_value.error());
    json::Object event;
    event.insert_or_assign("local_plan", *plan_value);
    storage::EventContext ctx;
    ctx.correlation_id = correlation_id;
    auto appended = store.append("LocalPlanPrepared", ctx, json::Value(std::move(event)));
    if (!appended) return std::unexpected(appended.error());
    return plan_value;
}

// Fills what plans have in common and leaves the rest to the caller: predicted admission, scope,
// evidence requirements and rollback must be set afterwards and before the plan is recorded, since
// the digest covers them.
LocalWorkPlan local_plan(const LocalPlanRequest& req, const LocalOperationSession& session,
                         domain::CanonicalIntentType intent_type, std::string runtime_id, std::string plan_id,
                         std::uint64_t expires_at) {
    const HeadlessInvocation& inv = req.invocation;
    LocalWorkPlan plan;
    plan.schema_version = std::string(LOCAL_WORK_PLAN_SCHEMA);
    plan.plan_id = std::move(plan_id);
    auto& sem = plan.semantic_intent;
    sem.schema_version = "vandr.semantic-intent.v1";
    sem.intent_type = intent_type;
    sem.polarity = domain::SemanticPolarity::Affirmative;
    // These constraints, the polarity above and the operation are spelled out again in the
    // fingerprint text below; change one and the other has to follow.
    sem.constraints = {domain::SemanticConstraint::LocalOnly, domain::SemanticConstraint::ReadOnly};
    sem.source_language = domain::SemanticLanguage::En;
    sem.raw_intent_digest = util::sha256_prefixed(req.raw_intent);
    // For an audit artifact the hashed text is
    // CREATE_AUDIT_ARTIFACT|AFFIRMATIVE|LOCAL_ONLY,READ_ONLY| followed by the prefixed digest of
    // the raw intent. Two plans with the same operation and the same words thus share a
    // fingerprint.
    sem.semantic_fingerprint =
        util::sha256_prefixed(inv.operation_id + "|AFFIRMATIVE|LOCAL_ONLY,READ_ONLY|" + sem.raw_intent_digest);
    sem.interpreter_revision = "vandr.local-plan-interpreter.v1";
    plan.principal = inv.principal;
    plan.delegate = inv.delegate;
    plan.session = inv.session;
    plan.origin = inv.origin;
    plan.operation_id = inv.operation_id;
    plan.expected_revision = inv.expected_revision;
    // Comes from the session and not from the header, which has no such member.
    plan.appliance_digest = session.appliance_digest;
    plan.expires_at = expires_at;
    // A plan is a proposal: preparing it grants nothing, and execution checks the session again.
    plan.authority_granted = false;
    plan.raw_intent = req.raw_intent;
    plan.requested_capabilities = req.requested_capabilities;
    plan.runtime_id = std::move(runtime_id);
    plan.authority_ref = inv.authority_ref;
    return plan;
}

// Makes the record in its reserved state; run_local_work later changes nothing but the state and
// appends it again. The plan id is passed in and not read from the header's plan_ref, which is
// optional.
LocalInvocationRecord reserved_local_invocation(const HeadlessInvocation& inv, std::string key,
                                                std::string material_digest, std::string work_id,
                                                std::string intent_id, std::string plan_id,
                                                json::Value product_revision) {
    LocalInvocationRecord rec;
    rec.key = std::move(key);
    rec.material_digest = std::move(material_digest);
    rec.work_id = std::move(work_id);
    rec.intent_id = std::move(intent_id);
    rec.request_id = inv.request_id;
    rec.correlation_id = inv.correlation_id;
    rec.principal = inv.principal;
    rec.delegate = inv.delegate;
    rec.origin = inv.origin;
    rec.session = inv.session;
    rec.plan_ref = std::move(plan_id);
    rec.operation_id = inv.operation_id;
    rec.state = std::string(LOCAL_INVOCATION_RESERVED);
    rec.product_revision = std::move(product_revision);
    return rec;
}

std::optional<ControlPlaneResponse> refuse_used_key(const ControlPlaneRequest& request,
                                                    const storage::CanonicalSnapshot& s,
                                                    const LocalInvocationRecord& used,
                                                    const std::string& material_digest) {
    // Compared first, so a key reused for other content is a conflict whatever became of the
    // earlier run.
    if (used.material_digest != material_digest)
        return failure(request.request_id, CODE_IDEMPOTENCY_CONFLICT,
                       "LOCAL_IDEMPOTENCY_CONFLICT: the idempotency key already carries another request");
    // Returning nothing means the key is no obstacle to an answer: the caller rebuilds the earlier
    // outcome. It does not mean that the work may run again.
    if (used.state == LOCAL_INVOCATION_COMMITTED) return std::nullopt;
    // Covers a run that reached its closure but lost the final invocation event. The closure has
    // to be in the snapshot itself, an id on the work alone is not enough.
    auto work = s.works.find(used.work_id);
    if (work != s.works.end() && work->second.closure_id && s.closures.contains(work->second.closure_id->value))
        return std::nullopt;
    // A refusal of its own kind, not a report projection that failed after
    // its commit: nothing under this key runs again, whatever the caller does.
    return failure(request.request_id, CODE_RECONCILIATION_REQUIRED,
                   "LOCAL_WORK_INCOMPLETE: work " + used.work_id +
                       " was started under this idempotency key and did not finish; do not retry execution: "
                       "vandrctl work show " + platform::contract::shell_word(used.work_id) +
                       " shows what it recorded, and a new idempotency key runs the request anew");
}

// ---- policy and session binding --------------------------------------------------------

std::expected<LocalInvocationPolicy, ControlPlaneError> local_invocation_policy(
    const registry::HeadlessRegistryBundle& registries) {
    // The policy may lack this section altogether; the member readers accept a null object, so
    // that case ends in the same incomplete error as a single missing limit.
    const json::Value* li = registries.policy_registry.get("local_invocation");
    LocalInvocationPolicy p;
    p.operations = text_list(li, "operations");
    p.origins = text_list(li, "origins");
    // Zero stands for absent here and in the limits below. A policy that really says 0 is refused
    // just the same, so no limit can be switched off that way.
    p.maximum_session_seconds = uint_member(li, "maximum_session_seconds").value_or(0);
    p.maximum_plan_seconds = uint_member(li, "maximum_plan_seconds").value_or(0);
    p.maximum_intent_bytes = uint_member(li, "maximum_intent_bytes").value_or(0);
    const json::Value* mi = li ? li->get("machine_inspection") : nullptr;
    p.maximum_inspection_request_bytes = uint_member(mi, "maximum_request_bytes").value_or(0);
    // Checked in one place so handlers can use each limit without testing it. One missing value
    // refuses preparation and inspection as a whole, since both begin by reading this policy.
    if (p.operations.empty() || p.origins.empty() || p.maximum_session_seconds == 0 || p.maximum_plan_seconds == 0 ||
        p.maximum_intent_bytes == 0 || p.maximum_inspection_request_bytes == 0)
        return std::unexpected(ControlPlaneError::registry("local invocation policy is incomplete"));
    return p;
}

std::string not_registered(std::string_view code, std::string_view name, std::string_view what,
                           const std::vector<std::string>& registered) {
    // The name comes from the caller and goes through printable before it is put into the message;
    // the registered names are added as they are.
    std::string text = std::string(code) + ": " + platform::printable(name) + " is no registered " + std::string(what) +
                       "; the registered ones are ";
    // The separator goes before each name. For A, B and C, index 0 adds none, index 1 adds a comma
    // and index 2, the last, adds "and"; with two names index 1 is already the last, which gives
    // "A and B".
    for (std::size_t i = 0; i < registered.size(); ++i)
        text += (i == 0 ? "" : i + 1 == registered.size() ? " and " : ", ") + registered[i];
    return text;
}

// The text a header must repeat in authority_ref. bound_session builds it from the session it
// found and compares the two whole, so a change of this format turns away headers written in the
// former one.
std::string local_session_authority_ref(std::string_view session_id) {
    return std::string(SERVICE_NAME) + ":local-session:" + std::string(session_id);
}

// Decides whether a header may act in its session, in a fixed order: form, existence, revocation,
// expiry, account, binding, authority, operation, revision. It writes nothing. Callers pass the
// time in, so the moment that counts is theirs to choose, and a refusal carries the code of the
// check that failed first.
std::expected<std::shared_ptr<const LocalOperationSession>, Refusal> bound_session(
    const storage::CanonicalSnapshot& s, const HeldSessions& held, const HeadlessInvocation& inv, const Peer& peer,
    std::uint64_t now) {
    auto security = [](std::string m) { return std::unexpected(Refusal{std::string(CODE_SECURITY_REJECTED), std::move(m)}); };
    if (inv.schema_version != HEADLESS_INVOCATION_SCHEMA)
        return std::unexpected(Refusal{std::string(CODE_MALFORMED_REQUEST),
                                       "LOCAL_INVOCATION_SCHEMA_INVALID: " + inv.schema_version});
    // Length is counted in bytes, and both ends are tested: an empty identity fails as an overlong
    // one does. Without this an empty idempotency key would make unrelated requests of one
    // principal and operation share an invocation key.
    const auto identity = [](const std::string& id) { return !id.empty() && id.size() <= kMaxIdentityBytes; };
    if (!identity(inv.request_id) || !identity(inv.correlation_id) || !identity(inv.idempotency_key))
        return std::unexpected(Refusal{std::string(CODE_MALFORMED_REQUEST),
                                       "LOCAL_INVOCATION_INVALID: request, correlation and idempotency (1 to 256 "
                                       "bytes) identities are required"});
    // Recorded sessions are looked at before the held ones. A recorded one is copied into shared
    // ownership, so the result stays usable when the snapshot it came from changes during the same
    // command.
    std::shared_ptr<const LocalOperationSession> found;
    if (auto it = s.local_sessions.find(inv.session); it != s.local_sessions.end())
        found = std::make_shared<const LocalOperationSession>(it->second);
    else
        found = held.find(inv.session);
    if (!found) return security("LOCAL_SESSION_UNKNOWN: " + inv.session);
    const LocalOperationSession& session = *found;
    if (session.revoked) return security("LOCAL_SESSION_REVOKED: " + inv.session);
    // The expiry second is already outside: with expires_at 1000, second 999 passes and second
    // 1000 does not.
    if (now >= session.expires_at) return security("LOCAL_SESSION_EXPIRED: " + inv.session);
    // The account is taken from the connection and not from the header, so knowing a session id is
    // not enough to use the session from another account.
    if (session.os_identity != peer_account(peer))
        return security("LOCAL_SESSION_PEER_MISMATCH: the session belongs to another identity");
    // The delegates are compared as optionals: two absent ones match, while an absent one and an
    // empty text do not.
    if (session.principal != inv.principal || session.origin != inv.origin || session.delegate != inv.delegate)
        return security("LOCAL_SESSION_BINDING_MISMATCH: principal, origin or delegate differ from the session");
    if (inv.authority_ref != local_session_authority_ref(session.session_id))
        return security("LOCAL_SESSION_AUTHORITY_MISMATCH: " + inv.authority_ref);
    // Tested after the identity checks and answered with another code: the session is the caller's
    // own, yet it was not opened for this operation.
    if (!contains(session.allowed_operations, inv.operation_id))
        return std::unexpected(Refusal{std::string(CODE_AUTHORIZATION_DENIED),
                                       "LOCAL_OPERATION_NOT_ALLOWED: the session does not allow " + inv.operation_id});
    // A lower revision is accepted, since the store may have moved on in the meantime. A higher
    // one cannot have been read from this store: at cursor 10, 11 is refused.
    if (inv.expected_revision > s.projection_cursor)
        return std::unexpected(Refusal{std::string(CODE_MALFORMED_REQUEST),
                                       "LOCAL_REVISION_AHEAD: expected revision " +
                                           std::to_string(inv.expected_revision) + " is beyond the store's " +
                                           std::to_string(s.projection_cursor)});
    return found;
}

std::string local_request_digest(const LocalPlanRequest& r) {
    // The order of the entries is part of the digest: operation, origin, principal, delegate,
    // intent and then the four selections. An array without names needs null in the place of an
    // absent value, or later entries would slide into its position.
    json::Array material;
    material.push_back(json::Value(r.invocation.operation_id));
    material.push_back(json::Value(r.invocation.origin));
    material.push_back(json::Value(r.invocation.principal));
    material.push_back(r.invocation.delegate ? json::Value(*r.invocation.delegate) : json::Value());
    material.push_back(json::Value(r.raw_intent));
    // Session, request id, correlation id, time, expected revision and idempotency key are left
    // out, so a retry with fresh ids still has the same digest. Copying just the selections into
    // an empty request lets the record's own JSON rules write them.
    LocalPlanRequest rest;
    rest.requested_capabilities = r.requested_capabilities;
    rest.staging_receipt_refs = r.staging_receipt_refs;
    rest.runtime_selection = r.runtime_selection;
    rest.user_pack_selection = r.user_pack_selection;
    auto v = json::to_value(rest);
    if (v) {
        // Empty or absent selections are not written by the record, so the lookup finds no member
        // and null is put in their place.
        for (std::string_view k : {"requested_capabilities", "staging_receipt_refs", "runtime_selection",
                                   "user_pack_selection"})
            material.push_back(v->get(k) ? *v->get(k) : json::Value());
    }
    return util::sha256_prefixed(json::Value(std::move(material)).to_compact());
}

// ---- handlers ------------------------------------------------------------------------------

ControlPlaneResponse local_work_prepare(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    auto req = json::from_value<LocalPlanRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    // Read before the operation is looked at, so an incomplete policy fails each preparation and
    // not just those that touch the missing limit.
    auto policy = local_invocation_policy(cp.registries());
    if (!policy) return failure_from(request.request_id, policy.error());
    const HeadlessInvocation& inv = req->invocation;
    if (!contains(policy->operations, inv.operation_id))
        return failure(
            request.request_id, CODE_AUTHORIZATION_DENIED,
            not_registered("LOCAL_OPERATION_NOT_REGISTERED", inv.operation_id, "operation", policy->operations));
    // Has to come before the table lookup below: source reviews take staged inputs and selections
    // that the rest of this function refuses.
    if (is_source_review_operation(cp.registries(), inv.operation_id))
        return source_review_prepare(cp, peer, request, *req);
    const PlannedOperation* op = planned_operation(inv.operation_id);
    if (op == nullptr)
        return failure(request.request_id, CODE_AUTHORIZATION_DENIED,
                       "LOCAL_OPERATION_NOT_PLANNABLE: " + inv.operation_id + " is not run as planned work");
    // The limit is in bytes of the UTF-8 text, so an intent with accents or other scripts reaches
    // it with fewer characters.
    if (req->raw_intent.size() > policy->maximum_intent_bytes)
        return malformed(request, "LOCAL_INTENT_TOO_LARGE: at most " + std::to_string(policy->maximum_intent_bytes) +
                                      " bytes");
    if (req->raw_intent.find_first_not_of(" \t\r\n") == std::string::npos)
        return malformed(request, "LOCAL_INTENT_EMPTY: the work needs a stated intent");
    // Refused and not ignored, so a caller does not take a plan to cover inputs or a choice of
    // runtime that would play no part in it.
    if (!req->staging_receipt_refs.empty() || req->runtime_selection || req->user_pack_selection)
        return malformed(request, "LOCAL_PLAN_SELECTION_UNSUPPORTED: " + inv.operation_id +
                                      " takes no staged inputs, runtime or pack selection");
    auto runtime = cp.registries().runtime(op->runtime_id);
    if (!runtime) return failure_from(request.request_id, runtime.error());
    if (req->requested_capabilities.empty())
        return malformed(request, "LOCAL_CAPABILITIES_EMPTY: at least one capability is required");
    // Collected across the loop and judged after it, so a duplicate or unoffered capability is
    // named first, wherever it stands in the list.
    bool needs_approval = false;
    std::set<std::string> seen;
    for (auto c : req->requested_capabilities) {
        std::string name(json::enum_name(c));
        // A repeated capability is refused and not folded into one, because the list goes into the
        // plan and the request digest as given.
        if (!seen.insert(name).second) return malformed(request, "LOCAL_CAPABILITY_DUPLICATE: " + name);
        if (!contains(runtime->capabilities, name))
            return failure(request.request_id, CODE_AUTHORIZATION_DENIED,
                           "LOCAL_CAPABILITY_NOT_OFFERED: " + runtime->runtime_definition_id + " does not offer " + name);
        if (contains(runtime->approval_required_capabilities, name)) needs_approval = true;
    }
    if (needs_approval)
        return failure(request.request_id, CODE_AUTHORIZATION_DENIED,
                       "LOCAL_OPERATION_REQUIRES_APPROVAL: " + inv.operation_id + " is run only without approval");

    // Digest and key depend on the request alone, so they are worked out before the store is held
    // and other commands do not wait for them.
    const std::string material = local_request_digest(*req);
    const std::string key = local_invocation_key(inv);

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    // Read once the store is held: the wait behind other commands comes out
    // of no plan's lifetime.
    const std::uint64_t now = util::epoch_seconds();
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto session = bound_session(s, cp.held_sessions(), inv, peer, now);
    if (!session) return refused(request, std::move(session.error()));
    // Looks beyond this session: the invocation key carries no session, so a run made in another
    // one with different content is caught here, although no plan of this session exists.
    if (const LocalInvocationRecord* used = find_invocation(s, key); used && used->material_digest != material)
        return failure(request.request_id, CODE_IDEMPOTENCY_CONFLICT,
                       "LOCAL_IDEMPOTENCY_CONFLICT: the idempotency key already carries another request");

    const std::string plan_id = local_plan_id(inv, key);
    // A repeated preparation lands here. With the same content it gets the stored plan back
    // unchanged, including its first expiry, and no second event is written.
    if (auto existing = s.local_plans.find(plan_id); existing != s.local_plans.end()) {
        const json::Value* scope = &existing->second.scope;
        // The stored scope holds the digest of the request the plan was made from. A scope without
        // one compares as different and ends in a conflict too.
        if (text_member(scope, "request_digest") != material)
            return failure(request.request_id, CODE_IDEMPOTENCY_CONFLICT,
                           "LOCAL_IDEMPOTENCY_CONFLICT: the idempotency key already carries another plan");
        // A plan past its time that nothing ran under is prepared afresh: its
        // execution says to prepare the work again, and answering the same
        // plan would refuse that until the session ends.
        const LocalInvocationRecord* used = find_invocation(s, key);
        // With a plan that expired at 1000 and a request at 1200, an unused key or a bare
        // reservation leads to a fresh plan. A key whose work exists gets the old plan, so its
        // execution can still replay the recorded answer.
        const bool renew = now >= existing->second.expires_at && (!used || reserved_without_work(s, *used, material));
        if (!renew) {
            auto v = record_value(existing->second);
            if (!v) return failure_from(request.request_id, v.error());
            return success(request.request_id, std::move(*v));
        }
    }
    // The plan ends with the earlier of two limits. At second 1000 with 600 seconds allowed, a
    // session that lasts until 5000 gives 1600, and one that ends at 1200 gives 1200. A renewed
    // plan takes the old id again.
    LocalWorkPlan plan = local_plan(*req, **session, op->intent_type, runtime->runtime_definition_id, plan_id,
                                    std::min((*session)->expires_at, now + policy->maximum_plan_seconds));
    plan.predicted_admission = "ALLOW";
    json::Object scope;
    scope.insert_or_assign("mutation", "NONE");
    // Execution reads this member back as the content digest of the run, so it has to be in the
    // scope before the plan is recorded.
    scope.insert_or_assign("request_digest", material);
    scope.insert_or_assign("workspace_id", json::Value());
    plan.scope = json::Value(std::move(scope));
    plan.evidence_requirements =
        json::Value(json::Array{json::Value("EXECUTION_RESULT"), json::Value("VALIDATION_RESULT")});
    json::Object rollback;
    rollback.insert_or_assign("mode", "NOT_REQUIRED");
    rollback.insert_or_assign("reason", "READ_ONLY_DETERMINISTIC_RUNTIME");
    plan.rollback = json::Value(std::move(rollback));
    // The answer is the very value that was stored, its digest included, so what the caller sees
    // is what execution will check.
    auto plan_value = record_prepared_plan(guard->store(), plan, inv.correlation_id);
    if (!plan_value) return failure_from(request.request_id, plan_value.error());
    return success(request.request_id, std::move(*plan_value));
}

ControlPlaneResponse local_work_execute(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    // The two payload shapes are told apart by this member: a source review nests its header under
    // it, while planned work sends the header as the payload itself. Reading the header first
    // would refuse the nested shape.
    if (request.payload.get("invocation") != nullptr) return source_review_execute(cp, peer, request);
    auto inv = json::from_value<HeadlessInvocation>(json::Value(request.payload));
    if (!inv) return malformed(request, inv.error().to_string());
    if (!inv->plan_ref || inv->plan_ref->empty())
        return malformed(request, "LOCAL_PLAN_REFERENCE_MISSING: execute a prepared plan");
    // The request's own time, read before its wait for the store: the wait
    // behind other commands comes out of no plan's lifetime.
    const std::uint64_t now = util::epoch_seconds();
    const std::string key = local_invocation_key(*inv);

    // Held until the function returns, the whole run included. Two executions with the same key
    // therefore follow one another, and the second finds the record of the first.
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto session = bound_session(s, cp.held_sessions(), *inv, peer, now);
    if (!session) return refused(request, std::move(session.error()));
    auto pit = s.local_plans.find(*inv->plan_ref);
    if (pit == s.local_plans.end()) return malformed(request, "LOCAL_PLAN_UNKNOWN: " + *inv->plan_ref);
    // Copied because the run appends events and the stored plan must not be read through a
    // snapshot that changes underneath.
    const LocalWorkPlan plan = pit->second;
    // The plan reference is free text from the caller, so knowing another plan's id must not be
    // enough: session, principal, origin, operation and delegate have to be those it was prepared
    // for.
    if (plan.session != inv->session || plan.principal != inv->principal || plan.origin != inv->origin ||
        plan.operation_id != inv->operation_id || plan.delegate != inv->delegate)
        return failure(request.request_id, CODE_SECURITY_REJECTED,
                       "LOCAL_PLAN_BINDING_MISMATCH: the plan was prepared for another invocation");
    // Recomputed from the stored plan, so a plan that no longer matches its own digest stops here,
    // before the reservation is written.
    if (plan.plan_digest != local_plan_digest(plan))
        return failure_from(request.request_id, ControlPlaneError::integrity("LOCAL_PLAN_DIGEST_MISMATCH: " + plan.plan_id));
    const std::string material = text_member(&plan.scope, "request_digest").value_or("");
    // A run cut off between its reservation and its work ran nothing: its
    // retry runs it, as a run that never reached the store.
    std::optional<LocalInvocationRecord> earlier;
    // This whole step comes before the expiry test below. A finished run can thus be replayed
    // after its plan has expired, while a run that still has to start needs a plan that is in
    // time.
    if (const LocalInvocationRecord* used = find_invocation(s, key)) {
        if (reserved_without_work(s, *used, material)) {
            earlier = *used;
        } else {
            // A response here is a refusal and ends the request; nothing returned means the
            // recorded answer can be rebuilt in the next step.
            if (auto refused = refuse_used_key(request, s, *used, material)) return std::move(*refused);
            if (auto o = committed_outcome(s, *used)) return success(request.request_id, outcome_value(*o, s));
            return failure_from(request.request_id,
                                ControlPlaneError::integrity("LOCAL_INVOCATION_WORK_MISSING: " + used->work_id));
        }
    }
    if (now >= plan.expires_at)
        return failure(request.request_id, CODE_PLAN_EXPIRED, "LOCAL_PLAN_EXPIRED: prepare the work again");
    // Looked up from the stored plan's operation, which the binding check has found equal to the
    // header's. A stored plan can outlive its entry in the table, hence the null test.
    const PlannedOperation* op = planned_operation(plan.operation_id);
    if (op == nullptr)
        return failure(request.request_id, CODE_AUTHORIZATION_DENIED,
                       "LOCAL_OPERATION_NOT_PLANNABLE: " + plan.operation_id);

    auto outcome = run_local_work(cp, guard->store(), *inv, plan, *op, key, material, earlier);
    if (!outcome) {
        // Cut off by a write the store refused (a full disk, say): the run
        // is not left looking alive until a restart.
        if (const LocalInvocationRecord* started = find_invocation(guard->store().snapshot(), key))
            (void)cp.interrupt_if_left_running(guard->store(), started->work_id);
        return failure_from(request.request_id, outcome.error());
    }
    // A new snapshot is asked for, so the work in the answer shows its state after the run.
    return success(request.request_id, outcome_value(*outcome, guard->store().snapshot()));
}

ControlPlaneResponse local_work_query(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    const json::Value& p = request.payload;
    const json::Value* inv_value = p.get("invocation");
    if (inv_value == nullptr) return malformed(request, "missing field `invocation`");
    auto inv = json::from_value<HeadlessInvocation>(json::Value(*inv_value));
    if (!inv) return malformed(request, inv.error().to_string());
    std::optional<std::string> work_id;
    // Read by hand so that a missing member and null mean the same, no work named, while a value
    // of another type is an error and not ignored.
    if (const json::Value* w = p.get("work_id"); w && !w->is_null()) {
        if (!w->is_string()) return malformed(request, "work_id must be a string or null");
        work_id = w->as_string();
    }
    std::optional<std::uint64_t> report_revision;
    if (const json::Value* r = p.get("report_revision"); r && !r->is_null()) {
        if (r->kind() != json::Value::Kind::UInt) return malformed(request, "report_revision must be an unsigned integer or null");
        report_revision = r->as_uint();
    }
    // Fixed before the read starts, so the session is judged by the time of the request.
    const std::uint64_t now = util::epoch_seconds();
    // Answers from committed state without lock_store, so a running command does not hold it up.
    // The pointers gathered inside lead into this snapshot and must not leave the callback; what
    // is returned is copied into JSON.
    return cp.read_committed([&](const storage::CanonicalSnapshot& s) {
        auto session = bound_session(s, cp.held_sessions(), *inv, peer, now);
        if (!session) return refused(request, std::move(session.error()));

        std::vector<const domain::WorkProjection*> works;
        // A named work is either found or refused with its own code. Without a name the newest
        // works are taken, cut to MAX_QUERY_WORKS after sorting, so the oldest are those dropped.
        if (work_id) {
            auto it = s.works.find(*work_id);
            if (it == s.works.end())
                return failure(request.request_id, CODE_WORK_NOT_FOUND, "work " + *work_id + " is not recorded");
            works.push_back(&it->second);
        } else {
            works = works_newest_first(s);
            if (works.size() > MAX_QUERY_WORKS) works.resize(MAX_QUERY_WORKS);
        }
        // The same ids are kept twice: the set decides quickly which records belong to the listed
        // works, and the vector keeps their order for the trimming at the end.
        std::set<std::string> ids;
        std::vector<std::string> newest_first;
        json::Array work_values;
        // What the person asked for each listed work, so a window tells them apart.
        json::Array work_requests;
        for (const auto* w : works) {
            ids.insert(w->work_id.value);
            newest_first.push_back(w->work_id.value);
            if (auto v = json::to_value(*w)) work_values.push_back(std::move(*v));
            json::Object asked;
            asked.insert_or_assign("request_summary", work_request_summary(s, *w));
            asked.insert_or_assign("work_id", w->work_id.value);
            work_requests.push_back(json::Value(std::move(asked)));
        }
        json::Array reports;
        // Starts as true when no revision was asked for, so a work without reports is a normal
        // answer; a revision that was asked for has to be met by an item.
        bool revision_found = !report_revision.has_value();
        // The named revision, else the work's latest: items are in ledger order.
        std::optional<final_report::IndexItem> chosen;
        for (const auto& item : report_items(cp)) {
            // The index is written as each event is committed, ahead of the
            // snapshot a read is answered from while a command goes on.
            if (!ids.contains(item.work_id) || item.work_revision > s.projection_cursor) continue;
            if (report_revision && item.work_revision != *report_revision) continue;
            revision_found = true;
            // Overwritten by each match, so the last one stays. For items at revisions 4, 9 and 12
            // and none asked for, that is 12; with 9 asked for, the others are skipped above.
            chosen = item;
            if (auto v = json::to_value(item)) reports.push_back(std::move(*v));
        }
        if (!revision_found)
            return failure(request.request_id, CODE_WORK_NOT_FOUND,
                           "report revision " + std::to_string(*report_revision) + " of work " +
                               work_id.value_or("") + " is not recorded");

        json::Object out;
        out.insert_or_assign("admissions", related<domain::AdmissionRecord>(
                                               s.admissions, ids, [](const auto& r) { return r.work_id.value; }));
        out.insert_or_assign("approvals", related<domain::ApprovalProjection>(
                                              s.approvals, ids, [](const auto& r) { return r.work_id.value; }));
        out.insert_or_assign("canonical_revision", s.projection_cursor);
        out.insert_or_assign("closures", related<domain::ClosureRecord>(
                                             s.closures, ids, [](const auto& r) { return r.work_id.value; }));
        out.insert_or_assign("executions", related<domain::ExecutionProjection>(
                                               s.executions, ids, [](const auto& r) { return r.work_id.value; }));
        // Like every record of a work, the assets of the works listed.
        out.insert_or_assign("product_assets", related<product_asset::ProductAssetCorrelationRecord>(
                                                   s.product_assets, ids, [](const auto& r) { return r.work_id; }));
        out.insert_or_assign("receipts", related<domain::ReceiptRecord>(
                                             s.receipts, ids, [](const auto& r) { return r.work_id.value; }));
        out.insert_or_assign("reports", std::move(reports));
        out.insert_or_assign("schema_version", std::string(LOCAL_WORK_QUERY_SCHEMA));
        // Present only for a query that names a work, and null there when no report matched or its
        // files are not in place.
        if (work_id)
            out.insert_or_assign("selected_report",
                                 chosen ? selected_report(cp, *chosen) : json::Value());
        out.insert_or_assign("source_reviews", source_review_steps(s, ids));
        // The first packs, with the index entries of those listed, and how
        // many the store holds.
        std::set<std::string> packs;
        // Must run before the index entries are gathered: it fills packs, and with that set still
        // empty the index list would come out empty too.
        json::Array pack_values = first_of(s.user_packs, MAX_QUERY_USER_PACKS, packs);
        // The full number in the store, so a reader can tell a shortened list from a complete one;
        // work_count does the same for works.
        out.insert_or_assign("user_pack_count", static_cast<std::uint64_t>(s.user_packs.size()));
        out.insert_or_assign("user_pack_index", related<domain::UserPackIndexEntry>(
                                                    s.user_pack_index, packs, [](const auto& e) { return e.pack_id; }));
        out.insert_or_assign("user_packs", std::move(pack_values));
        out.insert_or_assign("work_count", static_cast<std::uint64_t>(s.works.size()));
        out.insert_or_assign("work_requests", std::move(work_requests));
        out.insert_or_assign("works", std::move(work_values));
        // The newest works whose records fit in one answer; `work_count`
        // says how many the store holds.
        const WorksKept fitted = keep_works_that_fit(out, kQueryWorkLists, newest_first);
        // A list of works may shrink to fit, but a query for one named work that keeps none would
        // look like a missing work. It is refused instead, with the size and a command that reads
        // the smaller view.
        if (work_id && fitted.kept == 0) {
            // The payload as a shell reads it back, whatever the id holds.
            json::Object payload;
            payload.insert_or_assign("work_id", *work_id);
            // Two layers of quoting are needed for the command in the message: JSON escapes what
            // the id holds, and shell_word then quotes that JSON for the shell.
            const std::string shown = json::Value(std::move(payload)).to_compact();
            return failure(request.request_id, CODE_WORK_TOO_LARGE,
                           "work " + *work_id + " is too large to show in one answer: with its records the answer takes " +
                               std::to_string(fitted.whole_bytes) + " bytes, and one answer carries at most " +
                               std::to_string(payload_room()) +
                               ". Its state and references are read with operator.work.show (vandrctl --command "
                               "operator.work.show --payload-json " +
                               platform::contract::shell_word(shown) + ")");
        }
        return success(request.request_id, json::Value(std::move(out)));
    });
}

ControlPlaneResponse local_machine_inspect(const ControlPlane& cp, const Peer& peer,
                                           const ControlPlaneRequest& request) {
    auto policy = local_invocation_policy(cp.registries());
    if (!policy) return failure_from(request.request_id, policy.error());
    auto req = json::from_value<machine::LocalMachineInspectionRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    const std::string operation(machine::operation_name(req->input));
    // The operation stands twice in the request, in the header and implied by the kind of input.
    // They have to agree, because the session check looks at the header's while the work follows
    // the input's.
    if (req->invocation.operation_id != operation)
        return malformed(request, "MACHINE_INSPECTION_OPERATION_MISMATCH: the invocation names " +
                                      req->invocation.operation_id + ", the input " + operation);
    if (!contains(policy->operations, operation))
        return failure(request.request_id, CODE_AUTHORIZATION_DENIED,
                       not_registered("LOCAL_OPERATION_NOT_REGISTERED", operation, "operation", policy->operations));

    // The documents travel as text; each must be one JSON document.
    std::vector<std::pair<std::string_view, const std::string*>> documents;
    // Each kind of input has its own text members, and the requires tests pick up those the kind
    // has. A new kind with one of these four names is covered without a change; one with another
    // name is not. The list points into req, which has to stay alive.
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (requires { k.snapshot_json; }) documents.emplace_back("snapshot_json", &k.snapshot_json);
            if constexpr (requires { k.before_json; }) documents.emplace_back("before_json", &k.before_json);
            if constexpr (requires { k.after_json; }) documents.emplace_back("after_json", &k.after_json);
            if constexpr (requires { k.request_json; }) documents.emplace_back("request_json", &k.request_json);
            (void)sizeof(K);
        },
        req->input.input);
    // The sizes are summed and tested before the first document is parsed. The limit is for all
    // together: with a limit of 1000 bytes, two documents of 600 are refused although each would
    // fit.
    std::uint64_t total = 0;
    for (const auto& d : documents) total += d.second->size();
    if (total > policy->maximum_inspection_request_bytes)
        return malformed(request, "MACHINE_INSPECTION_TOO_LARGE: at most " +
                                      std::to_string(policy->maximum_inspection_request_bytes) + " bytes of documents");
    json::Array inputs;
    for (const auto& [field, text] : documents) {
        // Parsed in turn, and the first failure ends the request with the name of its field, so no
        // partial list of inputs is returned.
        auto doc = json::parse_bytes(*text);
        if (!doc)
            return malformed(request, "MACHINE_INSPECTION_INPUT_INVALID: " + std::string(field) + ": " +
                                          doc.error().to_string());
        json::Object d;
        d.insert_or_assign("bytes", static_cast<std::uint64_t>(text->size()));
        d.insert_or_assign("field", std::string(field));
        std::string_view kind = doc->is_object() ? "object" : doc->is_array() ? "array" : "scalar";
        d.insert_or_assign("json_kind", std::string(kind));
        // Counts the top level only: an object with two members gives 2, an array of three gives
        // 3, and text, numbers or null give 0.
        d.insert_or_assign("member_count", static_cast<std::uint64_t>(doc->is_object()  ? doc->as_object().size()
                                                                      : doc->is_array() ? doc->as_array().size()
                                                                                        : 0));
        json::Value schema;
        // schema_version is preferred and schema is the fallback. A member that is not text counts
        // as absent, and a document with neither gets null.
        for (std::string_view k : {"schema_version", "schema"})
            if (auto t = text_member(&*doc, k)) {
                schema = json::Value(*t);
                break;
            }
        d.insert_or_assign("schema_version", std::move(schema));
        // Taken over the text as it was sent and not over the parsed document, so a change in
        // spacing alone changes the digest.
        d.insert_or_assign("sha256", util::sha256_prefixed(*text));
        inputs.push_back(json::Value(std::move(d)));
    }
    // Stays null for the kinds of input other than a snapshot map, so the member is present in the
    // answer whatever the input.
    json::Value projection_kind;
    if (const auto* map = std::get_if<machine::VedeSnapshotMap>(&req->input.input))
        projection_kind = json::Value(std::string(json::enum_name(map->kind)));

    const std::uint64_t now = util::epoch_seconds();
    // The session is bound against the same snapshot whose revision the answer reports. The
    // callback moves inputs and projection_kind into the answer, so it is good for a single call.
    return cp.read_committed([&](const storage::CanonicalSnapshot& s) {
        auto session = bound_session(s, cp.held_sessions(), req->invocation, peer, now);
        if (!session) return refused(request, std::move(session.error()));
        json::Object out;
        out.insert_or_assign("authority_granted", false);
        out.insert_or_assign("canonical_revision", s.projection_cursor);
        out.insert_or_assign("correlation_id", req->invocation.correlation_id);
        out.insert_or_assign("inputs", std::move(inputs));
        // Stands for what was done above: each document parsed as JSON and the total kept to the
        // limit. It says nothing about the content, and projection_performed is false because none
        // is made here.
        out.insert_or_assign("inspection", "INPUT_DOCUMENTS_VERIFIED");
        out.insert_or_assign("operation", operation);
        out.insert_or_assign("projection_kind", std::move(projection_kind));
        out.insert_or_assign("projection_performed", false);
        out.insert_or_assign("request_id", req->invocation.request_id);
        out.insert_or_assign("schema_version", std::string(LOCAL_MACHINE_INSPECTION_SCHEMA));
        return success(request.request_id, json::Value(std::move(out)));
    });
}

}  // namespace headless::service
