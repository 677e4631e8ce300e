/*
 * Carries a review of staged text files from staging through plan, submission and a person's
 * decision to one model call and its settled result. Staging writes the bytes under their digest;
 * the plan names the receipts and fixes the model, the work id and the wait, and later requests
 * are compared with it. Steps under an idempotency key answer a repeated request from what was
 * recorded, and otherwise append events whose snapshot the next step reads. Execution takes the
 * store twice, to reserve the call and to settle it, and leaves it free in between while the model
 * answers.
 */
#include "headless/service/source_review.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "headless/input_staging/records.hpp"
#include "headless/local_model/review_call.hpp"
#include "headless/local_model/review_report.hpp"
#include "headless/portable_binding_resolver/resolver.hpp"
#include "headless/input_staging/requests.hpp"
#include "headless/service/answers.hpp"
#include "headless/service/governed_work.hpp"
#include "headless/service/invocation/review_requests.hpp"
#include "headless/service/local_work.hpp"
#include "headless/service/work_events.hpp"
#include "headless/service/work_steps.hpp"
#include "headless/storage/storage_fs.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/record_digest.hpp"
#include "headless/util/util.hpp"
#include "headless/work_state/transitions.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "platform/app_data.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/path_at.hpp"

namespace headless::service {

using domain::ControlPlaneError;
using domain::WorkState;
using input_staging::LocalInputStageRequest;
using input_staging::LocalPhaseRecord;
using input_staging::StagedInputMaterialReceipt;
using invocation::HeadlessInvocation;
using invocation::LocalInvocationRecord;
using invocation::LocalPlanRequest;
using invocation::LocalWorkPlan;
using ipc::ControlPlaneRequest;
using ipc::ControlPlaneResponse;

namespace {

// The first two are states of a phase record, the next three name phases. A phase name is hashed
// into the record's key by phase_key, so a changed name would leave stored phases unfindable, and
// a retry would be taken for a first request.
constexpr std::string_view kPhaseReserved = "RESERVED";
constexpr std::string_view kPhaseCommitted = "COMMITTED";
constexpr std::string_view kPhaseStage = "STAGE_INPUTS";
constexpr std::string_view kPhaseSubmit = "SUBMIT";
constexpr std::string_view kPhaseDecision = "APPROVAL_DECISION";
// Counted in bytes, not characters: a name of 127 two-byte letters has 254 bytes and passes, one
// of 128 has 256 and is refused.
constexpr std::size_t kMaxDisplayNameBytes = 255;

// Evaluates its expression once, returns its error from the enclosing function and drops a success
// value. It fits only where that function returns a std::expected whose error takes a
// ControlPlaneError; inside a lambda it leaves the lambda alone, which decide_review makes use of.
#define TRY(expr)                                                      \
    do {                                                               \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
    } while (0)

// A null parent gives null, so that lookups can be chained through levels that may be missing
// without a check at each one.
const json::Value* member_of(const json::Value* v, std::string_view key) { return v ? v->get(key) : nullptr; }

// A missing member and one that is not a string both give nullopt; a caller cannot tell the two
// apart.
std::optional<std::string> text_of(const json::Value* v, std::string_view key) {
    const json::Value* m = member_of(v, key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->as_string();
}

// Zero stands for a missing member and for one of any other kind, such as the text "5".
// source_review_policy relies on this when it takes a zero limit as not configured.
std::uint64_t uint_of(const json::Value* v, std::string_view key) {
    const json::Value* m = member_of(v, key);
    return m != nullptr && m->kind() == json::Value::Kind::UInt ? m->as_uint() : 0;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}


// This helper and the three after it fix the code a refusal goes out under. The capitalised token
// that opens the message is what tells refusals with the same code apart.
ControlPlaneResponse denied(const ControlPlaneRequest& request, std::string message) {
    return failure(request.request_id, CODE_AUTHORIZATION_DENIED, std::move(message));
}
ControlPlaneResponse security(const ControlPlaneRequest& request, std::string message) {
    return failure(request.request_id, CODE_SECURITY_REJECTED, std::move(message));
}
ControlPlaneResponse conflict(const ControlPlaneRequest& request, std::string message) {
    return failure(request.request_id, CODE_WORK_STATE_CONFLICT, std::move(message));
}
ControlPlaneResponse input_refused(const ControlPlaneRequest& request, std::string message) {
    return failure(request.request_id, CODE_INPUT_REFUSED, std::move(message));
}

// Staging uses this as its request digest, by which used_phase tells a replay from another request
// under the same key. It has the same "sha256:" form as the digests made from plain text.
template <class T>
std::string digest_of(const T& record) {
    auto hex = util::record_digest_hex(record);
    return hex ? "sha256:" + *hex : util::sha256_prefixed(std::string_view());
}


// One phase of a review per principal, operation, idempotency key and phase.
std::string phase_key(const HeadlessInvocation& inv, std::string_view phase) {
    // The line feeds keep neighbouring parts apart: "ab" and "c" do not hash as "a" and "bc"
    // would. The session is not a part, so the same principal's retry from a newer session meets
    // the same phase record.
    return "local-phase:" + short_digest(inv.principal + "\n" + inv.operation_id + "\n" + inv.idempotency_key + "\n" +
                                  std::string(phase));
}


// An answer: the members given plus the revision the next request expects.
ControlPlaneResponse answer(const ControlPlaneRequest& request, json::Object o, std::uint64_t revision) {
    // Both members are assigned over whatever the object holds. A replayed result thus carries the
    // revision of now, which the caller's next request needs, and not one from the time it was
    // first recorded.
    o.insert_or_assign("authority_granted", false);
    o.insert_or_assign("current_revision", revision);
    return success(request.request_id, json::Value(std::move(o)));
}

// The outcome of a key already used for a phase: replay, conflict or an
// unfinished phase that must be reconciled rather than repeated.
std::optional<ControlPlaneResponse> used_phase(const ControlPlaneRequest& request, const storage::CanonicalSnapshot& s,
                                               const std::string& key, const std::string& request_digest,
                                               std::string_view work_id = {}) {
    // No record means that the key is new for this phase, and the caller goes on to do the work.
    // The store must stay locked from this look to the caller's append, or two requests could both
    // find the key unused.
    auto it = s.local_phases.find(key);
    if (it == s.local_phases.end()) return std::nullopt;
    const LocalPhaseRecord& phase = it->second;
    // Compared before the state is looked at, so that another request under a used key is told of
    // the conflict and not handed the first request's result.
    if (phase.request_digest != request_digest)
        return failure(request.request_id, CODE_IDEMPOTENCY_CONFLICT,
                       "LOCAL_IDEMPOTENCY_CONFLICT: the idempotency key already carries another request");
    // Only a committed record that holds an object can be replayed. A reserved one may have left
    // part of its events behind, and doing the phase again could record them twice.
    if (phase.state != kPhaseCommitted || !phase.result || !phase.result->is_object())
        return failure(request.request_id, CODE_RECONCILIATION_REQUIRED,
                       "LOCAL_PHASE_INCOMPLETE: " + phase.phase + " was started under this idempotency key and did "
                       "not finish; do not retry: " +
                           (work_id.empty() ? std::string()
                                            : "vandrctl work show " + platform::contract::shell_word(work_id) +
                                                  " shows what it recorded, and ") +
                           "a review prepared anew goes on as new work");
    // A copy is changed; the stored result keeps the members it was committed with.
    json::Object o = phase.result->as_object();
    o.insert_or_assign("replayed", true);
    return answer(request, std::move(o), s.projection_cursor);
}

// The result is left unset here. A caller that commits the record has to add it first, because
// used_phase treats a committed phase without a result as unfinished.
LocalPhaseRecord phase_record(const std::string& key, std::string_view phase, const std::string& request_digest,
                              const HeadlessInvocation& inv, std::string_view state, std::string rollback) {
    LocalPhaseRecord r;
    r.key = key;
    r.phase = std::string(phase);
    r.request_digest = request_digest;
    r.invocation = inv;
    r.state = std::string(state);
    r.rollback_disposition = std::move(rollback);
    return r;
}

// The session, the plan it names and the plan's integrity, for every request
// of a review after its plan.
struct BoundPlan {
    // Both pointers lead into the snapshot, the second into the plan of the first. The callers
    // copy the plan before they append to the store, so that it does not depend on the snapshot
    // staying as it was.
    const LocalWorkPlan* plan = nullptr;
    const invocation::LocalReviewPlanBinding* review = nullptr;
};
// Which session may carry a request about a plan: the plan's own until its
// work is submitted; after that any live session the same person opened for
// the same origin, so that a decision or the execution never waits on a
// session that has run out.
enum class SessionRule { PlanSession, SamePrincipal };

// Yields a plan only when the session is live, the plan exists, it was made for this invocation,
// its content still gives its digest and it is a source review. Callers may therefore dereference
// source_review without a check of their own. The store must be locked, since the result points
// into its snapshot.
std::expected<BoundPlan, ControlPlaneResponse> bound_plan(const ControlPlaneRequest& request,
                                                          const storage::CanonicalSnapshot& s, const HeldSessions& held,
                                                          const HeadlessInvocation& inv, const Peer& peer,
                                                          std::uint64_t now, SessionRule rule) {
    // The session comes before the plan, so a caller without a valid one gets the same refusal
    // whether or not the plan it names exists.
    auto session = bound_session(s, held, inv, peer, now);
    if (!session) return std::unexpected(failure(request.request_id, session.error().code, session.error().message));
    if (!inv.plan_ref || inv.plan_ref->empty())
        return std::unexpected(malformed(request, "LOCAL_PLAN_REFERENCE_MISSING: name the prepared plan"));
    auto it = s.local_plans.find(*inv.plan_ref);
    if (it == s.local_plans.end()) return std::unexpected(malformed(request, "LOCAL_PLAN_UNKNOWN: " + *inv.plan_ref));
    const LocalWorkPlan& plan = it->second;
    // The rule relaxes the session comparison and nothing else: under SamePrincipal, a plan made
    // in one session is accepted from another, but a different principal, origin, operation or
    // delegate is refused under both rules.
    if ((rule == SessionRule::PlanSession && plan.session != inv.session) || plan.principal != inv.principal ||
        plan.origin != inv.origin || plan.operation_id != inv.operation_id || plan.delegate != inv.delegate)
        return std::unexpected(security(request, "LOCAL_PLAN_BINDING_MISMATCH: the plan was prepared for another "
                                                 "invocation"));
    // The digest is worked out again from the stored plan. A difference means the record no longer
    // says what was prepared, which is reported as an integrity failure of the store and not as a
    // fault of the request.
    if (plan.plan_digest != local_plan_digest(plan))
        return std::unexpected(
            failure_from(request.request_id, ControlPlaneError::integrity("LOCAL_PLAN_DIGEST_MISMATCH: " + plan.plan_id)));
    // Plans of other kinds are kept in the same map, so a reference can name a real plan that has
    // no review binding.
    if (!plan.source_review)
        return std::unexpected(malformed(request, "LOCAL_PLAN_NOT_SOURCE_REVIEW: " + plan.plan_id));
    return BoundPlan{&plan, &*plan.source_review};
}

// Approvals are keyed by their own id, so the work's is found by a scan; the first match in map
// order is returned, or null. The pointer leads into the snapshot given.
const domain::ApprovalProjection* approval_of(const storage::CanonicalSnapshot& s, const std::string& work_id) {
    for (const auto& [id, a] : s.approvals)
        if (a.work_id.value == work_id) return &a;
    return nullptr;
}

// The same scan over admissions. A null result also tells local_work_submit that an earlier
// submission was cut off before its admission was recorded.
const domain::AdmissionRecord* admission_of(const storage::CanonicalSnapshot& s, const std::string& work_id) {
    for (const auto& [id, a] : s.admissions)
        if (a.work_id.value == work_id) return &a;
    return nullptr;
}

// A record that cannot be turned into JSON leaves an explicit null, so the member is present in
// either case.
template <class R>
void put(json::Object& o, std::string_view key, const R& record) {
    auto v = json::to_value(record);
    o.insert_or_assign(std::string(key), v ? std::move(*v) : json::Value());
}

template <class M, class K>
void put_found(json::Object& o, std::string_view key, const M& map, const K& id) {
    // An id that leads to no record gives null. In work_view this separates a work that names a
    // missing receipt (null) from one that has no receipt yet (member absent).
    if (auto it = map.find(id); it != map.end()) put(o, key, it->second);
    else o.insert_or_assign(std::string(key), json::Value());
}

// What a source review's work looks like now: the members each answer reads.
json::Object work_view(const storage::CanonicalSnapshot& s, const std::string& work_id) {
    // An unknown work gives an empty object. For a known one, members appear as the work gets that
    // far: a work just submitted shows work and approval, a settled one also execution, receipt
    // and closure.
    json::Object o;
    auto w = s.works.find(work_id);
    if (w == s.works.end()) return o;
    const auto& work = w->second;
    put(o, "work", work);
    if (const auto* a = approval_of(s, work_id)) put(o, "approval", *a);
    if (work.current_execution_id) put_found(o, "execution", s.executions, work.current_execution_id->value);
    if (work.receipt_id) put_found(o, "receipt", s.receipts, work.receipt_id->value);
    if (work.closure_id) put_found(o, "closure", s.closures, work.closure_id->value);
    return o;
}

// The order follows the references. An unknown reference is skipped without an error, so the
// caller has to compare the counts: three references and two materials mean that one input is
// missing.
std::vector<domain::CanonicalInputMaterial> staged_materials(const storage::CanonicalSnapshot& s,
                                                             const std::vector<std::string>& refs) {
    std::vector<domain::CanonicalInputMaterial> out;
    for (const auto& ref : refs)
        if (auto it = s.staged_inputs.find(ref); it != s.staged_inputs.end()) out.push_back(it->second.material);
    return out;
}

// ---- staged content ---------------------------------------------------------------------------

// The reviewed bytes themselves, kept privately under the state root and
// named by their digest, so that the one approved call sends exactly what the
// person reviewed.
platform::PathAt staged_content_path(const ControlPlane& cp, std::string_view digest) {
    // The file name is the digest without its prefix. The digest must have at least the prefix's
    // seven characters, as substr throws on a shorter one; staged_content checks the form before
    // it calls this.
    constexpr std::string_view prefix = "sha256:";
    return cp.in_state_root(std::filesystem::path(storage::STAGED_INPUTS_DIRECTORY) /
                            std::string(digest.substr(prefix.size())));
}

std::expected<void, ControlPlaneError> keep_staged_content(const ControlPlane& cp, std::string_view digest,
                                                           std::string_view text) {
    namespace pc = platform::contract;
    // The path depends on the content alone, so two inputs with equal bytes share one file, and
    // staging the same bytes again leads back to it.
    const auto path = staged_content_path(cp, digest);
    if (auto dir = pc::create_private_directory_all(path.parent_path()); !dir)
        return std::unexpected(ControlPlaneError::from_io_message(dir.error().message));
    // A file that already holds these bytes is left untouched. One that is missing, cannot be read
    // or differs is written anew by the next step.
    if (auto held = pc::read_private_file(path, text.size()); held && *held == text) return {};
    if (auto w = pc::atomic_replace_private_file(path, text); !w)
        return std::unexpected(ControlPlaneError::from_io_message(w.error().message));
    return {};
}

// The staged bytes of a digest, checked against it.
std::expected<std::string, std::string> staged_content(const ControlPlane& cp, std::string_view digest) {
    // 71 is the seven characters of "sha256:" plus the 64 hexadecimal digits of a SHA-256. The
    // check comes first because staged_content_path cuts the prefix off without looking at it.
    if (!digest.starts_with("sha256:") || digest.size() != 71) return std::unexpected("not a staged digest");
    auto text = platform::contract::read_private_file(staged_content_path(cp, digest),
                                                      platform::contract::MAX_STORE_DOCUMENT_BYTES);
    if (!text) return std::unexpected(text.error().message);
    // The name alone proves nothing about a file changed on disk since it was staged, so the bytes
    // are hashed again on each read. A mismatch ends in a refusal before any call, and the model
    // is not sent text that the person did not stage.
    if (util::sha256_prefixed(*text) != digest) return std::unexpected("the staged bytes no longer match their digest");
    return std::move(*text);
}

}  // namespace

// ---- policy --------------------------------------------------------------------------------

std::expected<SourceReviewPolicy, ControlPlaneError> source_review_policy(
    const registry::HeadlessRegistryBundle& registries) {
    // If a level is missing, sr is null. The lookups below then yield empty texts and zeros, and
    // the completeness check turns them into one registry error.
    const json::Value* sr = member_of(registries.policy_registry.get("local_invocation"), "source_review");
    SourceReviewPolicy p;
    p.operation = text_of(sr, "operation").value_or("");
    p.runtime = text_of(sr, "runtime").value_or("");
    p.capability = text_of(sr, "capability").value_or("");
    p.pack = text_of(sr, "pack").value_or("");
    p.maximum_inputs = uint_of(sr, "maximum_inputs");
    p.maximum_input_bytes = uint_of(sr, "maximum_input_bytes");
    p.maximum_total_input_bytes = uint_of(sr, "maximum_total_input_bytes");
    // Entries that are not strings are passed over. A list left empty that way counts as an
    // incomplete policy.
    if (const json::Value* m = member_of(sr, "media_types"); m && m->is_array())
        for (const auto& e : m->as_array())
            if (e.is_string()) p.media_types.push_back(e.as_string());
    const json::Value* approval = member_of(sr, "approval");
    const json::Value* required = member_of(approval, "required");
    // Anything but an explicit false keeps the approval.
    p.approval_required = !(required && required->is_bool() && !required->as_bool());
    const json::Value* transport = member_of(sr, "transport");
    // The time the provider gets and the allowance for settling the answer are kept apart here,
    // while the wait a client must name is their sum.
    p.provider_timeout_ms = uint_of(transport, "provider_timeout_ms");
    p.response_settlement_allowance_ms = uint_of(transport, "response_settlement_allowance_ms");
    p.maximum_response_wait_ms = uint_of(transport, "maximum_response_wait_ms");
    // The two parts must add up to the stated wait exactly: 120000 and 5000 need 125000, and
    // 130000 would be refused. An allowance of zero passes if the wait equals the provider's
    // timeout. The other limits must not be zero.
    if (p.operation.empty() || p.runtime.empty() || p.capability.empty() || p.pack.empty() || p.maximum_inputs == 0 ||
        p.maximum_input_bytes == 0 || p.maximum_total_input_bytes == 0 || p.media_types.empty() ||
        p.provider_timeout_ms == 0 ||
        p.provider_timeout_ms + p.response_settlement_allowance_ms != p.maximum_response_wait_ms)
        return std::unexpected(ControlPlaneError::registry("local source-review policy is incomplete"));
    // sr cannot be null here, since the operation read from it was not empty. The digest covers
    // the whole section, so a change to a member this function does not read changes it too; plans
    // carry it in their executor binding.
    p.policy_digest = util::sha256_prefixed(sr->to_compact());
    return p;
}

// An incomplete policy makes this false for every operation. Submission and decision then refuse
// the operation as not theirs and do not report the registry error.
bool is_source_review_operation(const registry::HeadlessRegistryBundle& registries, std::string_view operation_id) {
    auto p = source_review_policy(registries);
    return p && p->operation == operation_id;
}

namespace {

// Stands in a plan's binding where no model was bound. It is written into stored plans and
// compared again at execution, so with another value an older unbound plan would look like one
// bound to a model of this name.
constexpr std::string_view kUnbound = "UNBOUND";

}  // namespace

// The cause is added only when the platform reports one; otherwise the first sentence stands
// alone.
std::string no_portable_runtime_store() {
    std::string text = "PORTABLE_BINDING_STORE_UNAVAILABLE: this service has no portable runtime store";
    // The store is the one the desktop's Settings keep in its data folder.
    if (const std::string why = platform::application_data_directory_fault(); !why.empty())
        text += ": it was started where " + why + ", so the folder where vandr-desktop's Settings keep the model "
                "bindings is unknown; start vandr-control-plane again with HOME set as vandr-desktop has it (or "
                "XDG_DATA_HOME to the same absolute folder)";
    return text;
}

// Nothing is kept between calls: the store is asked anew each time. That lets review_call_of
// notice that the binding has changed since the plan was prepared.
std::expected<portable_binding_resolver::LocalModelBinding, ControlPlaneError> local_model_binding(
    const ControlPlane& cp, std::string_view runtime_id) {
    const auto& path = cp.config().portable_runtime_store_path;
    if (!path) return std::unexpected(ControlPlaneError::security(no_portable_runtime_store()));
    return portable_binding_resolver::load_and_resolve_local_model_binding(*path, runtime_id);
}

// Holds at most one entry, from the policy's runtime to its binding. A missing policy, store or
// binding leaves the map empty and is not reported, so an empty map does not say which of them was
// the cause.
std::map<std::string, std::string> bound_local_models(const ControlPlane& cp) {
    std::map<std::string, std::string> out;
    auto policy = source_review_policy(cp.registries());
    if (!policy) return out;
    if (auto b = local_model_binding(cp, policy->runtime)) out.emplace(policy->runtime, b->binding_id);
    return out;
}

// ---- staging ---------------------------------------------------------------------------------

ControlPlaneResponse local_work_stage_inputs(const ControlPlane& cp, const Peer& peer,
                                             const ControlPlaneRequest& request) {
    // The request is judged by its own content first and the store is locked afterwards, so a
    // refused list of inputs neither waits for other commands nor leaves a file behind.
    auto req = json::from_value<LocalInputStageRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    auto policy = source_review_policy(cp.registries());
    if (!policy) return failure_from(request.request_id, policy.error());
    const HeadlessInvocation& inv = req->invocation;
    if (inv.operation_id != policy->operation)
        return denied(request, "LOCAL_OPERATION_NOT_STAGEABLE: " + inv.operation_id + " takes no staged inputs");

    const auto& inputs = req->inputs;
    if (inputs.empty()) return input_refused(request, "LOCAL_INPUTS_EMPTY: stage at least one input");
    if (inputs.size() > policy->maximum_inputs)
        return input_refused(request, "LOCAL_INPUTS_TOO_MANY: at most " + std::to_string(policy->maximum_inputs) +
                                          " inputs");
    // names holds views into the request's inputs, which stay in place until the function returns.
    std::uint64_t total = 0;
    std::set<std::string> ids;
    std::set<std::string_view> names;
    for (const auto& in : inputs) {
        const std::string name = in.input_id.empty() ? std::string("<unnamed>") : in.input_id;
        // The insertion is tried only when both identities are present, and it reports false for a
        // repeated one: of inputs "a", "b", "a", the third is refused.
        if (in.input_id.empty() || in.bundle_id.empty() || !ids.insert(in.input_id).second)
            return input_refused(request, "LOCAL_INPUT_IDENTITY_INVALID: input and bundle identities must be "
                                          "present and input identities distinct (" + name + ")");
        // The cast matters for names beyond ASCII: where char is signed, a UTF-8 byte such as 0xC3
        // is negative and would count as a control character below 0x20.
        if (in.display_name.empty() || in.display_name.size() > kMaxDisplayNameBytes ||
            !json::utf8::valid(in.display_name) ||
            std::any_of(in.display_name.begin(), in.display_name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            return input_refused(request, "LOCAL_INPUT_NAME_INVALID: " + name);
        // The model and its findings know a file by its name alone.
        if (!names.insert(in.display_name).second)
            return input_refused(request, "LOCAL_INPUT_NAME_DUPLICATE: " + in.display_name +
                                              " is named twice; each reviewed file needs a name of its own");
        if (!contains(policy->media_types, in.media_type))
            return input_refused(request, "LOCAL_INPUT_MEDIA_TYPE_UNSUPPORTED: " + name + " is " + in.media_type);
        // The limit itself is allowed; one byte more is refused. An empty file passes this check.
        if (in.bytes.size() > policy->maximum_input_bytes)
            return input_refused(request, "LOCAL_INPUT_TOO_LARGE: " + name + " exceeds " +
                                              std::to_string(policy->maximum_input_bytes) + " bytes");
        const std::string_view text(reinterpret_cast<const char*>(in.bytes.data()), in.bytes.size());
        // A zero byte is valid UTF-8, so it needs its own search.
        if (text.find('\0') != std::string_view::npos || !json::utf8::valid(text))
            return input_refused(request, "LOCAL_INPUT_NOT_UTF8_TEXT: " + name);
        total += in.bytes.size();
    }
    // Looked at after the loop, so a fault of a single input is reported before the size of them
    // together. Three files that each fit can still fail here.
    if (total > policy->maximum_total_input_bytes)
        return input_refused(request, "LOCAL_INPUTS_TOO_LARGE: together at most " +
                                          std::to_string(policy->maximum_total_input_bytes) + " bytes");

    // Covers the inputs with their names, bytes and order, but not the invocation. The same inputs
    // under the same key are a replay; one changed byte makes them a conflict.
    const std::string request_digest = digest_of(inputs);
    const std::string key = phase_key(inv, kPhaseStage);
    const std::uint64_t now = util::epoch_seconds();

    // Held until the function returns, so no other request can use the key between the look at the
    // used phases and the append.
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto session = bound_session(s, cp.held_sessions(), inv, peer, now);
    if (!session) return failure(request.request_id, session.error().code, session.error().message);
    // Comes before the first file is written and the first receipt id is made: a replay returns
    // the receipts of the first request and creates no second set.
    if (auto used = used_phase(request, s, key, request_digest)) return std::move(*used);

    // Derived from the phase key and not random, so it names the same principal, operation and
    // idempotency key.
    const std::string staging_set = "staging-set:" + short_digest(key);
    // Taken once, so the receipts of one request share one review time.
    const std::string reviewed_at = util::now_rfc3339();
    std::vector<StagedInputMaterialReceipt> receipts;
    json::Array staged;
    for (const auto& in : inputs) {
        const std::string_view text(reinterpret_cast<const char*>(in.bytes.data()), in.bytes.size());
        // The bytes are on disk before any receipt names them.
        if (auto kept = keep_staged_content(cp, util::sha256_prefixed(text), text); !kept)
            return failure_from(request.request_id, kept.error());
        // If a later step fails, the bytes just written stay on disk without a receipt. That does
        // no harm to a retry, which finds the identical file and goes on.
        StagedInputMaterialReceipt r;
        r.schema_version = std::string(STAGED_INPUT_RECEIPT_SCHEMA);
        r.receipt_id = util::new_id("staged-input");
        r.staging_set = staging_set;
        r.principal = inv.principal;
        r.session = inv.session;
        r.operation_id = inv.operation_id;
        // Has to be the digest the bytes were kept under, because execution finds the file through
        // this member of the receipt.
        r.content_digest = util::sha256_prefixed(text);
        auto& m = r.material;
        m.input_id = in.input_id;
        m.bundle_id = in.bundle_id;
        m.display_name = in.display_name;
        m.media_type = in.media_type;
        m.byte_length = in.bytes.size();
        m.sha256 = r.content_digest;
        // The set and the input together, as in "staging-set:abc#in-1" for input "in-1" of set
        // "staging-set:abc".
        m.source_reference = staging_set + "#" + in.input_id;
        // Staging is itself recorded as the review: the invocation's principal becomes the
        // reviewer, and no separate review step is asked for in this flow.
        m.review_state = domain::InputMaterialReviewState::Reviewed;
        m.availability = domain::InputMaterialAvailability::StagedRuntimeRepresentation;
        m.reviewed_by = inv.principal;
        m.reviewed_at = reviewed_at;
        m.staging_receipt_ref = r.receipt_id;
        // Converted before anything is appended, so a receipt that cannot be written as JSON fails
        // the request with no event recorded.
        auto v = record_value(r);
        if (!v) return failure_from(request.request_id, v.error());
        staged.push_back(std::move(*v));
        receipts.push_back(std::move(r));
    }

    // This object is stored with the phase and also returned. The replayed member is added only
    // after the phase has taken its copy, so the stored result stays free of it.
    json::Object result;
    result.insert_or_assign("receipts", json::Value(staged));
    result.insert_or_assign("schema_version", std::string(LOCAL_INPUT_STAGE_RESULT_SCHEMA));
    result.insert_or_assign("staging_set", staging_set);
    result.insert_or_assign("total_bytes", total);
    // Committed at once, without a reservation before it: the phase and its receipts go into a
    // single event, so there is no state in which one is recorded and the other is not.
    LocalPhaseRecord phase = phase_record(key, kPhaseStage, request_digest, inv, kPhaseCommitted, "DISCARD_STAGED_INPUTS");
    phase.result = json::Value(result);
    auto phase_value = record_value(phase);
    if (!phase_value) return failure_from(request.request_id, phase_value.error());
    json::Object event;
    event.insert_or_assign("local_phase", std::move(*phase_value));
    event.insert_or_assign("staged_inputs", json::Value(std::move(staged)));
    storage::EventContext ctx;
    ctx.correlation_id = inv.correlation_id;
    // The one point at which the staging takes effect. Until it succeeds a retry counts as a first
    // request; afterwards used_phase answers it.
    auto appended = guard->store().append("LocalPhaseCommitted", ctx, json::Value(std::move(event)));
    if (!appended) return failure_from(request.request_id, appended.error());
    result.insert_or_assign("replayed", false);
    // The snapshot is read again because the append has moved the revision on.
    return answer(request, std::move(result), guard->store().snapshot().projection_cursor);
}

// ---- plan -----------------------------------------------------------------------------------

ControlPlaneResponse source_review_prepare(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request,
                                           const LocalPlanRequest& req) {
    // Checks the request against policy and registries, then, with the store held, against the
    // staged inputs, and records a plan that fixes what the later steps may do. No approval is
    // asked for here and no model is called.
    auto policy = source_review_policy(cp.registries());
    if (!policy) return failure_from(request.request_id, policy.error());
    // The general limits for local invocations, separate from the review's own policy; they give
    // the longest intent and the longest life of a plan.
    auto limits = local_invocation_policy(cp.registries());
    if (!limits) return failure_from(request.request_id, limits.error());
    const HeadlessInvocation& inv = req.invocation;
    if (req.raw_intent.size() > limits->maximum_intent_bytes)
        return malformed(request, "LOCAL_INTENT_TOO_LARGE: at most " + std::to_string(limits->maximum_intent_bytes) +
                                      " bytes");
    // An intent of spaces, tabs and line ends alone counts as empty.
    if (req.raw_intent.find_first_not_of(" \t\r\n") == std::string::npos)
        return malformed(request, "LOCAL_INTENT_EMPTY: the work needs a stated intent");
    // The count is checked first, so front() is not called on an empty list. Further capabilities
    // are refused even when the right one is among them.
    if (req.requested_capabilities.size() != 1 ||
        json::enum_name(req.requested_capabilities.front()) != policy->capability)
        return denied(request, "SOURCE_REVIEW_CAPABILITY_MISMATCH: a source review asks for " + policy->capability +
                                   " alone");
    if (req.user_pack_selection)
        return malformed(request, "LOCAL_PLAN_SELECTION_UNSUPPORTED: a source review takes no pack selection");
    if (req.staging_receipt_refs.empty() || req.staging_receipt_refs.size() > policy->maximum_inputs)
        return input_refused(request, "SOURCE_REVIEW_INPUTS_REQUIRED: between 1 and " +
                                          std::to_string(policy->maximum_inputs) + " staged inputs");
    // A set drops repeats, so "a", "b", "a" gives two entries against three references and is
    // refused.
    if (std::set<std::string>(req.staging_receipt_refs.begin(), req.staging_receipt_refs.end()).size() !=
        req.staging_receipt_refs.size())
        return input_refused(request, "SOURCE_REVIEW_INPUT_DUPLICATE: each staged input once");
    // The runtime is pinned by policy: a selection naming any other is refused.
    const auto& sel = req.runtime_selection;
    // The order of the parts matters: each makes the next readable, from the selection being there
    // to its runtime reference being there.
    if (!sel || sel->mode != runtime_selection::RuntimeSelectionMode::Pin || !sel->requested_runtime_ref ||
        sel->requested_runtime_ref->runtime_definition_id != policy->runtime)
        return denied(request, "SOURCE_REVIEW_RUNTIME_NOT_PINNED: pin the runtime " + policy->runtime);
    if (sel->requesting_actor != inv.principal)
        return security(request, "SOURCE_REVIEW_SELECTION_ACTOR_MISMATCH: the selection names another actor");
    auto runtime = cp.registries().runtime(policy->runtime);
    if (!runtime) return failure_from(request.request_id, runtime.error());
    // Also proves that the runtime has an executor, which is dereferenced without a further check
    // when the binding is filled in below.
    if (!runtime->executor || !contains(runtime->capabilities, policy->capability) ||
        sel->requested_runtime_ref->runtime_class != runtime_selection::RuntimeClass::AiModelRuntime)
        return denied(request, "SOURCE_REVIEW_RUNTIME_INCAPABLE: " + policy->runtime);
    // The workspace is the first one bound to the pack that the policy names. It stays empty when
    // the pack is absent or has no workspace, and both end in the same registry error.
    std::string workspace_id;
    for (const auto& pack : cp.registries().executable_packs.packs)
        if (pack.pack_id == policy->pack && !pack.workspace_bindings.empty())
            workspace_id = pack.workspace_bindings.front().workspace_id;
    if (workspace_id.empty())
        return failure_from(request.request_id,
                            ControlPlaneError::registry("source-review pack " + policy->pack + " is not registered"));

    // The digest says what is asked and the key under which name. Below, the key leads to the
    // plan's id, and the digest decides whether a plan found there answers the same request.
    const std::string material = local_request_digest(req);
    const std::string key = local_invocation_key(inv);

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    // Read once the store is held: the wait behind other commands comes out
    // of no plan's lifetime.
    const std::uint64_t now = util::epoch_seconds();
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto session = bound_session(s, cp.held_sessions(), inv, peer, now);
    if (!session) return failure(request.request_id, session.error().code, session.error().message);
    // Collected in the order of the references. The input digest of the binding is made from this
    // list, so the same files in another order give another digest.
    std::vector<std::string> input_digests;
    std::set<std::string_view> names;
    for (const auto& ref : req.staging_receipt_refs) {
        auto it = s.staged_inputs.find(ref);
        if (it == s.staged_inputs.end()) return input_refused(request, "SOURCE_REVIEW_INPUT_UNKNOWN: " + ref);
        const auto& r = it->second;
        // Inputs belong to the session they were staged in: staging in one session and preparing
        // in another is refused, even for the same principal.
        if (r.session != inv.session || r.principal != inv.principal || r.operation_id != inv.operation_id)
            return security(request, "SOURCE_REVIEW_INPUT_FOREIGN: " + ref + " was staged in another session");
        // Files staged apart may share a name, which would make a finding's file ambiguous.
        if (!names.insert(r.material.display_name).second)
            return input_refused(request, "SOURCE_REVIEW_INPUT_NAME_DUPLICATE: " + r.material.display_name +
                                              " is named twice; each reviewed file needs a name of its own");
        input_digests.push_back(r.content_digest);
    }

    // Worked out from the invocation and its key, so a retry arrives at the same id and finds the
    // earlier plan without a phase record of its own.
    const std::string plan_id = local_plan_id(inv, key);
    if (auto existing = s.local_plans.find(plan_id); existing != s.local_plans.end()) {
        // The request's digest was kept in the plan's scope when it was prepared. Another one
        // under the same key means another request, which must not be answered with this plan.
        if (text_of(&existing->second.scope, "request_digest") != material)
            return failure(request.request_id, CODE_IDEMPOTENCY_CONFLICT,
                           "LOCAL_IDEMPOTENCY_CONFLICT: the idempotency key already carries another plan");
        // A plan past its time that no submission began under is prepared
        // afresh, as its submission asks; one submitted stays what it was.
        const auto& held = existing->second;
        // A submission uses the plan's digest as its request digest. Finding it on any phase shows
        // that a submission was at least reserved, even if its work was not recorded yet.
        const bool begun = std::any_of(s.local_phases.begin(), s.local_phases.end(), [&](const auto& phase) {
            return phase.second.request_digest == held.plan_digest;
        });
        // A plan that expires at 1000 is already past its time at 1000. It is renewed only if
        // neither its work nor a phase naming its digest exists; the renewal keeps the plan id but
        // gets new work and intent ids.
        const bool renew = now >= held.expires_at && held.source_review &&
                           !s.works.contains(held.source_review->work_id) && !begun;
        if (!renew) {
            // The plan is returned as it stands, even when it has expired but a submission has
            // begun under it.
            json::Object o;
            put(o, "plan", held);
            o.insert_or_assign("replayed", true);
            return answer(request, std::move(o), s.projection_cursor);
        }
    }

    // The plan ends with its session at the latest. At 1000, with a limit of 900 seconds and a
    // session that ends at 1500, it expires at 1500 and not at 1900.
    LocalWorkPlan plan = local_plan(req, **session, domain::CanonicalIntentType::ValidateChange,
                                    runtime->runtime_definition_id, plan_id,
                                    std::min((*session)->expires_at, now + limits->maximum_plan_seconds));
    plan.predicted_admission = policy->approval_required ? "REQUIRE_APPROVAL" : "ALLOW";
    // Two of these members are read back later: request_digest when the same key prepares again,
    // and workspace_id by review_step for a caller that forms a user pack.
    json::Object scope;
    scope.insert_or_assign("mutation", "NONE");
    scope.insert_or_assign("pack_id", policy->pack);
    scope.insert_or_assign("request_digest", material);
    scope.insert_or_assign("workspace_id", workspace_id);
    plan.scope = json::Value(std::move(scope));
    plan.evidence_requirements =
        json::Value(json::Array{json::Value("EXECUTION_RESULT"), json::Value("VALIDATION_RESULT")});
    json::Object rollback;
    rollback.insert_or_assign("mode", "NOT_REQUIRED");
    rollback.insert_or_assign("reason", "READ_ONLY_SOURCE_REVIEW");
    plan.rollback = json::Value(std::move(rollback));

    invocation::LocalReviewPlanBinding review;
    review.staging_receipt_refs = req.staging_receipt_refs;
    auto& pinned = review.runtime_selection;
    // Starts as the request's selection and is then tightened. The assignments that follow
    // overrule what the request said about fallback, scope, source and capabilities; the runtime,
    // mode and actor were checked above and stay.
    pinned = *sel;
    pinned.runtime_class = runtime_selection::RuntimeClass::AiModelRuntime;
    pinned.fallback_policy = runtime_selection::FallbackPolicy::Deny;
    pinned.scope = runtime_selection::SelectionScope::ThisWork;
    pinned.binding_source = runtime_selection::BindingSource::UserPin;
    pinned.required_capabilities = {policy->capability};
    auto& eb = review.executor_binding;
    const auto& ex = *runtime->executor;
    eb.executor_id = ex.executor_id;
    eb.executor_type = ex.executor_type;
    eb.provider_id = ex.provider_id;
    // The model the person bound in Settings; without one the plan stays
    // unbound and its execution ends blocked, no call made.
    auto binding = local_model_binding(cp, policy->runtime);
    // Both ids are kept because execution compares both with the binding of that time. A plan made
    // without a binding stays unbound, even if a model is bound before it runs.
    eb.connection_id = binding ? binding->binding_id : std::string(kUnbound);
    eb.project_id = "LOCAL";
    eb.location = "LOCAL_MACHINE";
    eb.model_id = binding ? binding->model_id : std::string(kUnbound);
    eb.credential_reference = "NONE";
    eb.capability_id = policy->capability;
    // Hashes the JSON list of the content digests in the order of the references, so adding,
    // dropping, replacing or reordering a file changes the value. The execution's request binding
    // is built on it.
    eb.input_digest = util::sha256_prefixed(json::Value([&] {
                                                json::Array a;
                                                for (const auto& d : input_digests) a.push_back(json::Value(d));
                                                return a;
                                            }())
                                                .to_compact());
    eb.policy_digest = policy->policy_digest;
    eb.authority_id = inv.authority_ref;
    eb.acceptance_authority = "HUMAN_FINAL_ACCEPTANCE";
    // Together with the retry limit of zero below, this allows the work a single call.
    // reserve_review_execution copies the number into the execution's ledger.
    eb.authorized_provider_calls = 1;
    eb.timeout_ms = policy->provider_timeout_ms;
    eb.retry_limit = 0;
    eb.cancellation_policy = "CANCEL_ON_TIMEOUT";
    eb.claim_boundary = runtime->claim_ceiling;
    // An execute request has to repeat this number exactly, so the caller knows the wait it must
    // be prepared for.
    review.response_wait_ms = policy->maximum_response_wait_ms;
    // Made now and not at submission. A submission that was cut off and comes again therefore
    // writes under the same work id, and local_work_submit can see from that id how far the first
    // one got.
    review.work_id = util::new_id("work");
    review.intent_id = util::new_id("intent");
    plan.source_review = std::move(review);
    // Comes after the review binding is in place, as the later steps accept a stored plan only if
    // it has one and its digest matches its content.
    auto plan_value = record_prepared_plan(guard->store(), plan, inv.correlation_id);
    if (!plan_value) return failure_from(request.request_id, plan_value.error());
    json::Object o;
    o.insert_or_assign("plan", std::move(*plan_value));
    o.insert_or_assign("replayed", false);
    return answer(request, std::move(o), guard->store().snapshot().projection_cursor);
}

// ---- submission ------------------------------------------------------------------------------

namespace {

// Intent, work, admission requiring approval and the pending approval, each
// committed as its own event between the phase's reservation and commit.
std::expected<void, ControlPlaneError> submit_work(storage::CanonicalStore& store, const HeadlessInvocation& inv,
                                                   const LocalWorkPlan& plan, const ControlPlane& cp,
                                                   const std::string& key, const std::string& request_digest) {
    // The caller has locked the store, and bound_plan has established that the plan has a review
    // binding.
    const auto& review = *plan.source_review;
    const storage::CanonicalSnapshot& s = store.snapshot();
    // Copies, so they stay valid while the appends below change the snapshot.
    auto materials = staged_materials(s, review.staging_receipt_refs);
    if (materials.size() != review.staging_receipt_refs.size())
        return std::unexpected(ControlPlaneError::integrity("SOURCE_REVIEW_INPUT_MISSING: " + plan.plan_id));

    WorkEvents p(store, inv.correlation_id);
    p.intent_id = review.intent_id;
    p.work_id = review.work_id;
    // Recorded before anything else. If the work is cut off after this point, the reservation
    // shows a retry that a submission began, and the presence of the work and its approval shows
    // how far it came.
    LocalPhaseRecord phase = phase_record(key, kPhaseSubmit, request_digest, inv, kPhaseReserved, "RECONCILE_WORK");
    TRY(p.append_records("LocalPhaseReserved", member("local_phase", phase)));

    // The intent takes its runtime, capabilities and executor binding from the plan and not from
    // the submit request, so a submission cannot ask for more than was prepared.
    domain::IntentRecord intent = declared_intent(p, domain::IntentSource::LocalApi, cp.config().state_root);
    intent.raw_request = plan.raw_intent;
    intent.runtime_id = plan.runtime_id;
    intent.actor_id = inv.principal;
    intent.requested_capabilities = plan.requested_capabilities;
    intent.executor_binding = review.executor_binding;
    intent.semantic_intent = plan.semantic_intent;
    intent.input_materials = materials;
    intent.input_binding_state = domain::InputBindingState::RuntimeReady;
    auto work = open_work(p, intent);
    if (!work) return std::unexpected(work.error());
    // Every submission here asks for approval. The request and the plan both have no way to turn
    // the work directly into an execution.
    auto admitted = admit_work(p, *work, domain::AdmissionDecision::RequireApproval,
                               "SOURCE_REVIEW_PROVIDER_CALL_REQUIRES_APPROVAL",
                               "One call of " + plan.runtime_id + " on " + std::to_string(materials.size()) +
                                   " reviewed input(s) needs a person's approval",
                               "vandr://local/work/" + review.work_id + "/approval/");
    if (!admitted) return std::unexpected(admitted.error());
    const domain::AdmissionRecord& admission = admitted->admission;

    // The same record is appended a second time under its key, now as committed and with its
    // result.
    phase.state = std::string(kPhaseCommitted);
    // Read from the store after the work and its approval were appended, so the stored result
    // shows the approval the caller has to decide next.
    json::Object result = work_view(store.snapshot(), review.work_id);
    put(result, "admission", admission);
    result.insert_or_assign("schema_version", std::string(SOURCE_REVIEW_RESULT_SCHEMA));
    phase.result = json::Value(std::move(result));
    TRY(p.append_records("LocalPhaseCommitted", member("local_phase", phase)));
    return {};
}

}  // namespace

// Turns a prepared plan into a work that waits for approval. The order is what makes retries
// possible: the plan is bound to its session, then earlier attempts are looked at, and only after
// that does the plan's expiry count.
ControlPlaneResponse local_work_submit(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    auto req = json::from_value<invocation::LocalWorkSubmitRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    const HeadlessInvocation& inv = req->invocation;
    if (!is_source_review_operation(cp.registries(), inv.operation_id))
        return denied(request, "LOCAL_OPERATION_NOT_SUBMITTABLE: " + inv.operation_id);
    // Taken before the wait for the store, so session and plan are judged by the time the request
    // arrived, not by how long it queued behind other commands.
    const std::uint64_t now = util::epoch_seconds();
    const std::string key = phase_key(inv, kPhaseSubmit);

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto bound = bound_plan(request, s, cp.held_sessions(), inv, peer, now, SessionRule::PlanSession);
    if (!bound) return std::move(bound.error());
    // A copy, because submit_work appends events while it still reads the plan.
    const LocalWorkPlan plan = *bound->plan;
    // The plan's digest serves as the request digest of a submission. source_review_prepare
    // searches the phases for it to see whether a submission has begun, so both must keep using
    // the same value.
    const std::string request_digest = plan.plan_digest;
    // A submission whose work reached its pending approval is done, also when
    // the write that would have marked its phase finished failed: its retry
    // answers what it recorded, never a refusal to reconcile. One cut off
    // before its work's first record recorded nothing but its reservation:
    // its retry submits it.
    bool unfollowed = false;
    // Three cases of a reservation left behind: work, admission and approval are there, and the
    // answer is built from them; no work is there, and the submission runs again; the work is
    // there without the rest, and used_phase below asks for reconciliation.
    if (auto phase = s.local_phases.find(key); phase != s.local_phases.end() && phase->second.state == kPhaseReserved &&
                                                phase->second.request_digest == request_digest) {
        const std::string& work_id = plan.source_review->work_id;
        const domain::AdmissionRecord* admission = admission_of(s, work_id);
        // All three records are required, since they are written one after another and the last
        // may be missing.
        if (s.works.contains(work_id) && admission != nullptr && approval_of(s, work_id) != nullptr) {
            json::Object o = work_view(s, work_id);
            put(o, "admission", *admission);
            o.insert_or_assign("schema_version", std::string(SOURCE_REVIEW_RESULT_SCHEMA));
            o.insert_or_assign("replayed", true);
            return answer(request, std::move(o), s.projection_cursor);
        }
        unfollowed = !s.works.contains(work_id);
    }
    // An unfollowed reservation skips this look, which would refuse it as unfinished, and passes
    // on to the expiry check like a first submission.
    if (!unfollowed)
        if (auto used = used_phase(request, s, key, request_digest, plan.source_review->work_id))
            return std::move(*used);
    // Reached by a submission of the same plan under another idempotency key. The plan has one
    // work id, so it can be submitted once.
    if (s.works.contains(plan.source_review->work_id))
        return conflict(request, "LOCAL_WORK_ALREADY_SUBMITTED: work " + plan.source_review->work_id +
                                     " was submitted from this plan");
    // Stands behind the replay checks, so a repeated request for a finished submission still gets
    // its answer after the plan has run out. A submission that starts anew must be in time.
    if (now >= plan.expires_at)
        return failure(request.request_id, CODE_PLAN_EXPIRED, "LOCAL_PLAN_EXPIRED: prepare the work again");

    auto done = submit_work(guard->store(), inv, plan, cp, key, request_digest);
    if (!done) return failure_from(request.request_id, done.error());
    const storage::CanonicalSnapshot& after = guard->store().snapshot();
    // The lookup and the result are certain to be there: submit_work returns success only after it
    // has appended the committed phase with its result.
    json::Object o = after.local_phases.at(key).result->as_object();
    o.insert_or_assign("replayed", false);
    return answer(request, std::move(o), after.projection_cursor);
}

// ---- approval decision ------------------------------------------------------------------------

namespace {

// Who decided, as the decision records it.
struct Decider {
    // For a decision through a local invocation this is the invocation's principal; for one
    // through the general approval request it is made from the connection's peer.
    std::string principal;
    // Both callers take it from the connection, through peer_account, and not from anything the
    // request says.
    std::string os_identity;
    std::string actor_contract;
    std::optional<std::string> ui_action_id;
};

// Built after the approval has its decision time. The explicit action is written as true without a
// parameter, because both callers refuse a request that lacks it before they get here.
json::Object decision_view(const domain::ApprovalProjection& approval, bool grant, const Decider& d) {
    json::Object o;
    o.insert_or_assign("actor_contract", d.actor_contract);
    o.insert_or_assign("approval_id", approval.approval_id.value);
    o.insert_or_assign("decided_at", approval.decided_at ? json::Value(*approval.decided_at) : json::Value());
    o.insert_or_assign("decided_by", d.principal);
    o.insert_or_assign("decision", grant ? "GRANT" : "REJECT");
    o.insert_or_assign("explicit_action", true);
    o.insert_or_assign("os_identity", d.os_identity);
    o.insert_or_assign("ui_action_id", d.ui_action_id ? json::Value(*d.ui_action_id) : json::Value());
    return o;
}

// What a source review's execution binds from its reservation on: the plan's
// request and the reviewed inputs.
domain::LocalSourceReviewRequestBinding review_request_binding(const LocalWorkPlan& plan,
                                                               const domain::WorkProjection& work) {
    // Ties the plan's digest and its input digest into one value, while the materials come from
    // the work. The parts are set by position, so their order must follow the type's declaration.
    const auto& input_digest = plan.source_review->executor_binding.input_digest;
    return {"vandr.local-source-review-request-binding.v1", util::sha256_prefixed(plan.plan_digest + "\n" + input_digest),
            input_digest, work.input_materials};
}

// The one execution a grant allows, reserved under the plan's executor binding.
std::expected<void, ControlPlaneError> reserve_review_execution(WorkEvents& p, domain::WorkProjection& work,
                                                                const domain::AdmissionRecord& admission,
                                                                const LocalWorkPlan& plan,
                                                                const std::string& correlation_id) {
    // Begins no call. The execution is left ready with the plan's number of authorized calls, and
    // begin_review_call later takes it from there.
    domain::ExecutionProjection exec = new_execution(p, work, admission, plan.runtime_id, correlation_id);
    exec.executor_binding = plan.source_review->executor_binding;
    exec.local_source_review_request = review_request_binding(plan, work);
    exec.executor_call.call_state = domain::ExecutorCallState::Ready;
    exec.executor_call.authorized_calls = plan.source_review->executor_binding.authorized_provider_calls;
    return reserve_execution(p, work, exec);
}

// A person's decision on a source review: a pending approval is decided (the
// decision and who made it in its event) and a grant reserves the execution;
// a grant on an approval granted before leads on to the same reserved
// execution, reserving it if the earlier grant left the work without one.
// Any other decision on a decided approval is refused as a conflict.
struct Decided {
    json::Object decision;
};
// One of the two members tells the reason. Callers look at error first and read conflict only when
// there is none.
struct NotDecided {
    std::optional<ControlPlaneError> error;  // the store failed
    std::string conflict;                    // else: decided otherwise before
};
// Works for both ways of deciding and expects the caller to hold the store and to have checked who
// decides. An approval still pending is decided; a repeated grant is led on to its execution;
// anything else is a conflict and writes nothing.
std::expected<Decided, NotDecided> decide_review(storage::CanonicalStore& store, const LocalWorkPlan& plan,
                                                 const domain::ApprovalProjection& current, bool grant,
                                                 const Decider& d, const std::string& correlation_id) {
    const storage::CanonicalSnapshot& s = store.snapshot();
    auto wit = s.works.find(current.work_id.value);
    const domain::AdmissionRecord* admission = admission_of(s, current.work_id.value);
    if (wit == s.works.end() || admission == nullptr)
        return std::unexpected(
            NotDecided{ControlPlaneError::integrity("LOCAL_ADMISSION_MISSING: work " + current.work_id.value), {}});
    // The work, the admission and the approval are copied before the first append, since current,
    // wit and admission all lead into the snapshot that the appends change.
    domain::WorkProjection work = wit->second;
    const domain::AdmissionRecord admitted = *admission;
    domain::ApprovalProjection approval = current;
    WorkEvents p(store, correlation_id);
    p.intent_id = work.intent_id.value;
    p.work_id = work.work_id.value;
    // Turns a store error into the error type of this function, with the conflict text left empty.
    const auto stored = [](std::expected<void, ControlPlaneError> r) -> std::expected<void, NotDecided> {
        if (!r) return std::unexpected(NotDecided{r.error(), {}});
        return {};
    };
    Decided out;
    // Both states must agree. If the approval is pending but the work has left its pending state,
    // nothing is decided and the conflict names both states.
    if (approval.state == domain::ApprovalState::Pending && work.state == WorkState::ApprovalPending) {
        approval.state = grant ? domain::ApprovalState::Granted : domain::ApprovalState::Rejected;
        approval.decided_at = util::now_rfc3339();
        out.decision = decision_view(approval, grant, d);
        // Only the work's reference to a pending approval goes; the approval itself remains, now
        // granted or rejected.
        work.pending_approval_id.reset();
        // Run on the spot as a lambda so that TRY returns a ControlPlaneError from it, which
        // stored then converts; used directly in this function, TRY would return the wrong error
        // type.
        auto recorded = stored([&]() -> std::expected<void, ControlPlaneError> {
            const std::string event = grant ? "ApprovalGranted" : "ApprovalRejected";
            TRY(move_work(work, grant ? WorkState::AdmissionAllowed : WorkState::Rejected, event));
            auto payload = payload_of(member("approval", approval), member("work", work));
            if (!payload) return std::unexpected(payload.error());
            // The decision travels in the same event as the changed approval and work, so there is
            // no decided approval without a record of who decided it.
            payload->insert_or_assign("decision", json::Value(out.decision));
            TRY(p.append(event, std::move(*payload)));
            // A separate event, after the decision. If it fails, the approval stays granted and
            // the work stays in AdmissionAllowed; a second grant then enters the branch below and
            // makes the reservation.
            if (grant) TRY(reserve_review_execution(p, work, admitted, plan, correlation_id));
            return {};
        }());
        if (!recorded) return std::unexpected(recorded.error());
        return out;
    }
    const bool reserved = work.state == WorkState::ExecutionReserved;
    // A grant repeated while the execution is reserved but not started, or was never reserved.
    // Once the call has started the work is in another state, and a further grant is a conflict.
    if (grant && approval.state == domain::ApprovalState::Granted &&
        (reserved || work.state == WorkState::AdmissionAllowed)) {
        // The view is filled from the present request, so decided_by is emptied again: whoever
        // repeats a grant is not recorded as the one who gave it. earlier_decision tells the
        // caller that this request decided nothing.
        out.decision = decision_view(approval, true, d);
        out.decision.insert_or_assign("decided_by", json::Value());
        out.decision.insert_or_assign("earlier_decision", true);
        // Makes up for a grant whose reservation failed. With the execution already reserved
        // nothing is written, so repeated grants do not add executions.
        if (!reserved)
            if (auto r = stored(reserve_review_execution(p, work, admitted, plan, correlation_id)); !r)
                return std::unexpected(r.error());
        return out;
    }
    // Naming both states lets the caller tell a reject after a grant from a grant on a work that
    // has already run.
    return std::unexpected(NotDecided{
        std::nullopt, "LOCAL_APPROVAL_ALREADY_DECIDED: approval " + approval.approval_id.value + " is " +
                          std::string(json::enum_name(approval.state)) + " and work " + work.work_id.value + " is " +
                          std::string(json::enum_name(work.state))});
}

// The source-review plan that governs a work, if it is one.
const LocalWorkPlan* review_plan_of(const storage::CanonicalSnapshot& s, const std::string& work_id) {
    // Null means that the work is no source review; decide_source_review_approval hands this on to
    // its caller.
    for (const auto& [id, plan] : s.local_plans)
        if (plan.source_review && plan.source_review->work_id == work_id) return &plan;
    return nullptr;
}

// The user pack formed from each work's validated result, by work id.
std::map<std::string, std::string> packs_formed(const storage::CanonicalSnapshot& s) {
    // try_emplace keeps the first pack in the order of the map when several come from the same
    // work.
    std::map<std::string, std::string> formed;
    for (const auto& [id, pack] : s.user_packs) formed.try_emplace(pack.source_work_id, pack.pack_id);
    return formed;
}

// What a source review's work waits for next and what the caller needs to
// take that step: the approval decision, or the execution of the reserved
// call (`local.work.execute` naming the plan, its digest and wait); and,
// for a caller that forms a user pack from its result, the plan's
// workspace and the pack already formed from it (`formed`: packs_formed).
json::Object review_step(const storage::CanonicalSnapshot& s, const LocalWorkPlan& plan,
                         const std::map<std::string, std::string>& formed) {
    // The plan must have a review binding; the callers have checked that. The work need not exist,
    // in which case its state, execution and next step are null.
    const auto& review = *plan.source_review;
    json::Object o;
    const domain::ApprovalProjection* approval = approval_of(s, review.work_id);
    std::optional<std::string> execution_id;
    // Stays null for a work that waits for neither a decision nor its execution, for example one
    // already settled.
    json::Value next;
    json::Value state;
    if (auto w = s.works.find(review.work_id); w != s.works.end()) {
        const auto& work = w->second;
        state = json::Value(std::string(json::enum_name(work.state)));
        if (work.current_execution_id) execution_id = work.current_execution_id->value;
        // AdmissionAllowed is a grant whose execution was not reserved. The step named is again
        // the decision, because a repeated grant is what makes decide_review reserve it.
        if (work.state == WorkState::ApprovalPending || work.state == WorkState::AdmissionAllowed)
            next = json::Value("DECIDE_APPROVAL");
        else if (work.state == WorkState::ExecutionReserved)
            next = json::Value("EXECUTE");
    }
    o.insert_or_assign("approval_id", approval ? json::Value(approval->approval_id.value) : json::Value());
    o.insert_or_assign("execution_id", execution_id ? json::Value(*execution_id) : json::Value());
    o.insert_or_assign("next_step", std::move(next));
    o.insert_or_assign("plan_digest", plan.plan_digest);
    o.insert_or_assign("plan_id", plan.plan_id);
    o.insert_or_assign("response_wait_ms", review.response_wait_ms);
    const auto pack = formed.find(review.work_id);
    o.insert_or_assign("user_pack_id", pack != formed.end() ? json::Value(pack->second) : json::Value());
    o.insert_or_assign("work_id", review.work_id);
    o.insert_or_assign("work_state", std::move(state));
    // Read from the scope that source_review_prepare wrote; null when the plan's scope does not
    // have it.
    const std::optional<std::string> workspace = text_of(&plan.scope, "workspace_id");
    o.insert_or_assign("workspace_id", workspace ? json::Value(*workspace) : json::Value());
    return o;
}

}  // namespace

// Accepts the decision from any live session of the same principal and origin, checks that it
// names the plan, work and approval it is about, decides, and then records the phase for replays.
ControlPlaneResponse local_work_approval_decide(const ControlPlane& cp, const Peer& peer,
                                                const ControlPlaneRequest& request) {
    auto req = json::from_value<invocation::LocalApprovalDecisionRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    const HeadlessInvocation& inv = req->invocation;
    if (!is_source_review_operation(cp.registries(), inv.operation_id))
        return denied(request, "LOCAL_OPERATION_NOT_APPROVABLE: " + inv.operation_id);
    // The decision must be a person's own act in the local application.
    if (!req->explicit_action || req->actor_contract != LOCAL_APPROVAL_ACTOR_CONTRACT)
        return denied(request, "LOCAL_APPROVAL_EXPLICIT_ACTION_REQUIRED: an approval is decided by an explicit act "
                               "of the interactive local user");
    const std::uint64_t now = util::epoch_seconds();
    const std::string key = phase_key(inv, kPhaseDecision);
    // Covers everything that makes up the decision, so a key first used to grant and then to
    // reject is a conflict and not a replay of the grant.
    const std::string request_digest = util::sha256_prefixed(
        req->work_id + "\n" + req->approval_id + "\n" + req->plan_digest + "\n" +
        std::string(json::enum_name(req->decision)) + "\n" + req->ui_action_id.value_or(""));

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    // The plan's expiry is not looked at: an approval may be decided after the time for submission
    // has passed.
    auto bound = bound_plan(request, s, cp.held_sessions(), inv, peer, now, SessionRule::SamePrincipal);
    if (!bound) return std::move(bound.error());
    const LocalWorkPlan plan = *bound->plan;
    // The digest shows which plan the person had before them. A plan renewed under the same id in
    // the meantime has other content, and the decision does not carry over to it.
    if (req->plan_digest != plan.plan_digest)
        return security(request, "LOCAL_PLAN_DIGEST_MISMATCH: the decision names another plan");
    if (req->work_id != plan.source_review->work_id)
        return security(request, "LOCAL_WORK_BINDING_MISMATCH: the plan does not govern work " + req->work_id);
    // Answered before the approval's state is examined, since a decision already made would
    // otherwise come back to its own retry as a conflict.
    if (auto used = used_phase(request, s, key, request_digest)) return std::move(*used);
    // The work must exist and its approval must be the very one named; a wrong approval id is
    // answered like a missing one.
    const domain::ApprovalProjection* approval = approval_of(s, req->work_id);
    if (!s.works.contains(req->work_id) || approval == nullptr || approval->approval_id.value != req->approval_id)
        return failure(request.request_id, CODE_WORK_NOT_FOUND,
                       "LOCAL_APPROVAL_NOT_FOUND: no approval " + req->approval_id + " for work " + req->work_id);

    const Decider decider{inv.principal, peer_account(peer), req->actor_contract, req->ui_action_id};
    auto decided = decide_review(guard->store(), plan, *approval, req->decision == domain::ApprovalDecision::Grant,
                                 decider, inv.correlation_id);
    // Failures of the store first, then the conflict: the conflict text is empty when error is
    // set.
    if (!decided && decided.error().error) return failure_from(request.request_id, *decided.error().error);
    if (!decided) return conflict(request, decided.error().conflict);
    // Recorded as committed after the decision, without a reservation before it. If this append
    // fails, no phase is on record; a retried grant is then led on by decide_review as an earlier
    // decision, while a retried reject is answered as a conflict.
    LocalPhaseRecord phase = phase_record(key, kPhaseDecision, request_digest, inv, kPhaseCommitted, "NOT_REVERSIBLE");
    // Taken from the snapshot after the decision, so a granted work already shows its reserved
    // execution.
    json::Object result = work_view(guard->store().snapshot(), req->work_id);
    result.insert_or_assign("decision", json::Value(std::move(decided->decision)));
    result.insert_or_assign("schema_version", std::string(SOURCE_REVIEW_RESULT_SCHEMA));
    phase.result = json::Value(std::move(result));
    WorkEvents p(guard->store(), inv.correlation_id);
    p.work_id = req->work_id;
    p.intent_id = guard->store().snapshot().works.at(req->work_id).intent_id.value;
    if (auto r = p.append_records("LocalPhaseCommitted", member("local_phase", phase)); !r)
        return failure_from(request.request_id, r.error());
    const storage::CanonicalSnapshot& after = guard->store().snapshot();
    // The phase was appended just above with its result, so neither the lookup nor the result can
    // be missing.
    json::Object o = after.local_phases.at(key).result->as_object();
    o.insert_or_assign("replayed", false);
    return answer(request, std::move(o), after.projection_cursor);
}

// Decides a source review through an approval request that names no plan or session. The caller
// holds the store, and nullopt leaves the approval to it as one of another kind. No phase is
// recorded, so a repeated request is judged by the state of the approval alone.
std::optional<ControlPlaneResponse> decide_source_review_approval(const Peer& peer,
                                                                  const ControlPlaneRequest& request,
                                                                  storage::CanonicalStore& store,
                                                                  const domain::ApprovalProjection& approval,
                                                                  bool grant) {
    const LocalWorkPlan* found = review_plan_of(store.snapshot(), approval.work_id.value);
    if (found == nullptr) return std::nullopt;
    // Copied because the pointer leads into the snapshot, and the plan is needed again after the
    // decision has been appended.
    const LocalWorkPlan plan = *found;
    // The same rule as the source review's own decision: a person's explicit act.
    const json::Value* contract = request.payload.get("actor_contract");
    // A missing member, one of the wrong type and an explicit false are refused alike; the text
    // "true" is not accepted for the boolean.
    const json::Value* explicit_action = request.payload.get("explicit_action");
    if (contract == nullptr || !contract->is_string() || contract->as_string() != LOCAL_APPROVAL_ACTOR_CONTRACT ||
        explicit_action == nullptr || !explicit_action->is_bool() || !explicit_action->as_bool())
        return denied(request, "LOCAL_APPROVAL_EXPLICIT_ACTION_REQUIRED: a source review is approved by an explicit "
                               "act of the interactive local user: actor_contract " +
                                   std::string(LOCAL_APPROVAL_ACTOR_CONTRACT) + " and explicit_action true");
    std::optional<std::string> ui_action;
    // Optional: a value that is not a string is treated as absent and does not refuse the
    // decision.
    if (const json::Value* u = request.payload.get("ui_action_id"); u && u->is_string()) ui_action = u->as_string();
    // With no session to vouch for a principal, the decider is taken from the peer that the kernel
    // reports for the connection.
    const Decider decider{peer_principal(peer), peer_account(peer), contract->as_string(), ui_action};
    auto decided = decide_review(store, plan, approval, grant, decider, request.request_id);
    if (!decided && decided.error().error) return failure_from(request.request_id, *decided.error().error);
    // Goes out under its own code, unlike the same conflict in local_work_approval_decide, which
    // is answered as a work state conflict.
    if (!decided) return failure(request.request_id, CODE_APPROVAL_ALREADY_DECIDED, decided.error().conflict);

    // Everything below is read after the decision. The work is certain to exist, as decide_review
    // fails when it does not.
    const storage::CanonicalSnapshot& s = store.snapshot();
    const domain::ApprovalProjection* now = approval_of(s, approval.work_id.value);
    const auto& work = s.works.at(approval.work_id.value);
    json::Object out;
    out.insert_or_assign("approval_id", approval.approval_id.value);
    out.insert_or_assign("approval_state", std::string(json::enum_name(now ? now->state : approval.state)));
    out.insert_or_assign("canonical_revision", s.projection_cursor);
    // Null when the approval had been granted before this request.
    out.insert_or_assign("decided_by", decided->decision.find("decided_by") ? *decided->decision.find("decided_by")
                                                                             : json::Value());
    out.insert_or_assign("decision", grant ? "GRANT" : "REJECT");
    out.insert_or_assign("execution_id",
                         work.current_execution_id ? json::Value(work.current_execution_id->value) : json::Value());
    out.insert_or_assign("schema_version", std::string(APPROVAL_DECISION_RESULT_SCHEMA));
    // Gives the caller the plan, its digest and the wait, which an execute request has to name,
    // without a second query.
    out.insert_or_assign("source_review", json::Value(review_step(s, plan, packs_formed(s))));
    out.insert_or_assign("work_id", work.work_id.value);
    out.insert_or_assign("work_state", std::string(json::enum_name(work.state)));
    return success(request.request_id, json::Value(std::move(out)));
}

// Plans that were prepared but not submitted are left out, because their work id has no work yet;
// so are works that are not source reviews. The order is that of the plans.
json::Array source_review_steps(const storage::CanonicalSnapshot& s, const std::set<std::string>& work_ids) {
    json::Array out;
    // Built once for the whole list, so the packs are not scanned again for each plan.
    const auto formed = packs_formed(s);
    for (const auto& [id, plan] : s.local_plans)
        if (plan.source_review && work_ids.contains(plan.source_review->work_id) &&
            s.works.contains(plan.source_review->work_id))
            out.push_back(json::Value(review_step(s, plan, formed)));
    return out;
}

// ---- execution -------------------------------------------------------------------------------

namespace {

using F = domain::ExecutorFailureCode;
// The most of a model's answer that is read; a larger one is refused.
constexpr std::size_t kMaxModelAnswerBytes = std::size_t(1) << 20;
// Applies only when the policy's pack sets no generation budget.
constexpr std::uint32_t kDefaultOutputTokens = 2048;

// Everything the call needs, or why it cannot go out: the plan's model must
// still be the one bound in Settings and every reviewed byte still staged.
struct ReviewCall {
    // Holds the texts themselves, because the call and the report are made from them after the
    // store has been released.
    std::vector<local_model::ReviewSource> sources;
    std::string request_body;
    // Set whenever there is no refusal, so the caller dereferences it only after it has checked
    // that.
    std::optional<local_model::LoopbackEndpoint> endpoint;
    // When this is set no request goes out, and the other members may be empty or filled only in
    // part.
    std::optional<local_model::ModelFailure> refusal;
};

// Gathers and checks, but sends nothing and records nothing. A refusal is no error of the request:
// the execution is still started and then settled as failed, so its reason is on record.
ReviewCall review_call_of(const ControlPlane& cp, const storage::CanonicalSnapshot& s, const LocalWorkPlan& plan,
                          const SourceReviewPolicy& policy) {
    ReviewCall c;
    const auto& eb = plan.source_review->executor_binding;
    auto refuse = [&](F code, std::string message) {
        c.refusal = local_model::ModelFailure{code, std::move(message)};
        return c;
    };
    // Decided by the plan and not by the present settings: a model bound after the plan was
    // prepared was not part of what was approved.
    if (eb.model_id == kUnbound || eb.connection_id == kUnbound)
        return refuse(F::UnboundModel, "SOURCE_REVIEW_MODEL_UNBOUND: no model was bound to " + plan.runtime_id +
                                           " when this work was prepared");
    auto binding = local_model_binding(cp, plan.runtime_id);
    if (!binding) return refuse(F::UnboundModel, binding.error().detail);
    // A changed binding is refused even if it leads to the same model, and a changed model even if
    // the binding's id stayed the same.
    if (binding->binding_id != eb.connection_id || binding->model_id != eb.model_id)
        return refuse(F::UnboundModel, "SOURCE_REVIEW_BINDING_CHANGED: the model approved for this work (" +
                                           eb.model_id + ") is no longer the one bound to " + plan.runtime_id);
    c.endpoint = local_model::parse_loopback_endpoint(cp.config().local_model_endpoint);
    if (!c.endpoint)
        return refuse(F::ModelUnavailable, "LOCAL_RUNTIME_ENDPOINT_INVALID: " + cp.config().local_model_endpoint);
    // One input that is gone or altered refuses the whole call; a review of only the remaining
    // files is not made.
    for (const auto& ref : plan.source_review->staging_receipt_refs) {
        auto it = s.staged_inputs.find(ref);
        if (it == s.staged_inputs.end()) return refuse(F::Unknown, "SOURCE_REVIEW_INPUT_UNAVAILABLE: " + ref);
        const auto& m = it->second.material;
        // Reads the file by the digest in the receipt and checks it again, so what goes into the
        // request is what was staged.
        auto text = staged_content(cp, it->second.content_digest);
        if (!text) return refuse(F::Unknown, "SOURCE_REVIEW_INPUT_UNAVAILABLE: " + m.display_name + ": " + text.error());
        c.sources.push_back({m.input_id, m.display_name, m.media_type, it->second.content_digest, std::move(*text)});
    }
    std::uint32_t tokens = kDefaultOutputTokens;
    for (const auto& pack : cp.registries().executable_packs.packs)
        if (pack.pack_id == policy.pack && pack.output_contract.generation_budget)
            tokens = pack.output_contract.generation_budget->maximum_output_tokens;
    // Built in full before the call is reserved. Its digest is later recorded as the reference of
    // the request that went out.
    c.request_body = local_model::review_chat_request(eb.model_id, plan.raw_intent, c.sources, tokens);
    return c;
}

// Whether a key's reservation of this execution is all that was recorded of
// it: cut off before its call was reserved, so nothing was sent and its retry
// reserves the call as a first request would.
bool call_never_reserved(const storage::CanonicalSnapshot& s, const LocalInvocationRecord& used,
                         const std::string& material, const std::string& execution_id) {
    // Another digest under the key, or an invocation that has moved on, is no interrupted start;
    // refuse_used_key and the replay deal with those.
    if (used.state != LOCAL_INVOCATION_RESERVED || used.material_digest != material) return false;
    auto w = s.works.find(used.work_id);
    auto e = s.executions.find(execution_id);
    // begin_review_call writes the invocation first, then execution and work together. If both
    // still stand as reserved, the second event was never recorded, and a request is sent only
    // after it.
    return w != s.works.end() && w->second.state == WorkState::ExecutionReserved && e != s.executions.end() &&
           e->second.work_id.value == used.work_id && e->second.state == domain::ExecutionState::Reserved;
}

// Reserves the call: the invocation's key, the execution starting and its
// call in flight, the request binding named. From here a restart finds the
// call in flight and reconciles it.
std::expected<std::string, ControlPlaneError> begin_review_call(const ControlPlane& cp, storage::CanonicalStore& store,
                                                                const HeadlessInvocation& inv,
                                                                const LocalWorkPlan& plan,
                                                                const domain::WorkProjection& current,
                                                                const domain::ExecutionProjection& reserved,
                                                                const std::string& key, const std::string& material) {
    // Looked up before the first append, so an unknown runtime fails with nothing recorded.
    auto runtime = cp.registries().runtime(plan.runtime_id);
    if (!runtime) return std::unexpected(runtime.error());
    WorkEvents p(store, inv.correlation_id);
    p.intent_id = current.intent_id.value;
    p.work_id = current.work_id.value;
    p.execution_id = reserved.execution_id.value;

    LocalInvocationRecord rec = reserved_local_invocation(inv, key, material, p.work_id, p.intent_id, plan.plan_id,
                                                          json::Value(runtime->runtime_revision));
    // The invocation's own records carry only its correlation: they change
    // no work, so they must not add report revisions of one.
    WorkEvents invocation_events(store, inv.correlation_id);
    // Must come before the event that starts the execution. call_never_reserved draws its
    // conclusion from this order: invocation present, execution still reserved, so nothing was
    // sent.
    TRY(invocation_events.append_records("LocalInvocationReserved", member("local_invocation", rec)));

    // Changed as copies; the store's own records change through the event alone, so a failed
    // append leaves them as they were.
    domain::WorkProjection work = current;
    domain::ExecutionProjection exec = reserved;
    // Fresh for this call. settle_review_call and interrupt_stranded_call are given it to name
    // exactly this call after the store was free for a while.
    const std::string call_id = util::new_id("executor-call");
    exec.state = domain::ExecutionState::Starting;
    exec.started_at = util::now_rfc3339();
    exec.executor_call.call_state = domain::ExecutorCallState::InFlight;
    exec.executor_call.call_id = call_id;
    // One call is now spoken for. settled_calls stays behind until the outcome is recorded, which
    // is how the ledger shows a call whose end is unknown.
    exec.executor_call.reserved_calls = 1;
    exec.executor_call.started_at = exec.started_at;
    // An execution an earlier build reserved gets its binding with its call.
    if (!exec.local_source_review_request) exec.local_source_review_request = review_request_binding(plan, work);
    // The change of state is checked on the copy first; if it is not allowed, the event is not
    // written and the caller does not send the request.
    TRY(move_work(work, WorkState::ExecutionStarting, "ExecutorCallReserved"));
    TRY(p.append_records("ExecutorCallReserved", member("execution", exec), member("work", work)));
    return call_id;
}

// Settles the call in flight: its ledger, then either the validated report
// (evidence, validation, a receipt and a closure awaiting a person's
// acceptance, or rejected when it failed validation) or the failure (a
// blocked receipt and closure naming its cause).
std::expected<void, ControlPlaneError> settle_review_call(const ControlPlane& cp, storage::CanonicalStore& store,
                                                          const HeadlessInvocation& inv, const LocalWorkPlan& plan,
                                                          const std::string& key, const std::string& call_id,
                                                          const ReviewCall& call, const local_model::ModelCall& m) {
    // Everything is looked up anew, as the store was unlocked during the call and its records may
    // have changed.
    const storage::CanonicalSnapshot& s = store.snapshot();
    const auto& review = *plan.source_review;
    auto wit = s.works.find(review.work_id);
    auto rit = s.local_invocations.find(key);
    if (wit == s.works.end() || !wit->second.current_execution_id || rit == s.local_invocations.end())
        return std::unexpected(ControlPlaneError::integrity("SOURCE_REVIEW_CALL_LOST: work " + review.work_id));
    domain::WorkProjection work = wit->second;
    auto eit = s.executions.find(work.current_execution_id->value);
    // The call may have been interrupted while the store was free. Only the call with this id that
    // is still in flight is settled, so a result cannot land on another call or be recorded a
    // second time.
    if (eit == s.executions.end() || eit->second.executor_call.call_id != call_id ||
        eit->second.executor_call.call_state != domain::ExecutorCallState::InFlight)
        return std::unexpected(ControlPlaneError::integrity("SOURCE_REVIEW_CALL_NOT_IN_FLIGHT: " + call_id));
    domain::ExecutionProjection exec = eit->second;
    LocalInvocationRecord rec = rit->second;
    // The remaining lookups are made before the first append too. If one fails, the call is still
    // in flight on record, and source_review_execute has it interrupted.
    const domain::AdmissionRecord* admission = admission_of(s, review.work_id);
    auto runtime = cp.registries().runtime(plan.runtime_id);
    if (admission == nullptr) return std::unexpected(ControlPlaneError::integrity("LOCAL_ADMISSION_MISSING: " + review.work_id));
    if (!runtime) return std::unexpected(runtime.error());
    const domain::AdmissionRecord adm = *admission;
    WorkEvents p(store, inv.correlation_id);
    p.intent_id = work.intent_id.value;
    p.work_id = work.work_id.value;
    p.execution_id = exec.execution_id.value;

    auto& ledger = exec.executor_call;
    // Applies to success, failure and refusal alike: the reserved call is used up in each case.
    // Whether a request really went out is told by provider_call_performed alone.
    exec.state = domain::ExecutionState::Exited;
    exec.exited_at = util::now_rfc3339();
    ledger.settled_calls = 1;
    ledger.settled_at = exec.exited_at;
    ledger.provider_call_performed = m.provider_call_performed;
    // Without a call there is no time to report, so a refusal leaves the latency unset.
    if (!call.refusal) ledger.latency_ms = m.latency_ms;
    ledger.response_body_digest = m.response_body_digest;
    // The digest of the body that was sent; for a request that did not go out there is nothing to
    // refer to.
    if (m.provider_call_performed) ledger.provider_request_reference = util::sha256_prefixed(call.request_body);

    Settlement settlement;
    settlement.contract_id = "contract:local-operation:" + inv.operation_id;
    settlement.executor_id = review.executor_binding.executor_id;
    settlement.provider_id = review.executor_binding.provider_id;
    settlement.approval_state = domain::ApprovalState::Granted;
    // The refusal comes first: with one, m was never filled by a call and its content says
    // nothing. Otherwise the failure is the error in content, and none means the model answered.
    const auto failure = call.refusal ? call.refusal : (m.content ? std::nullopt : std::optional(m.content.error()));
    if (!failure) {
        // Says that the model answered, not that the answer is good. A report that fails
        // validation still belongs to a succeeded call, and the work is closed as rejected further
        // down.
        ledger.call_state = domain::ExecutorCallState::Succeeded;
        local_model::ReviewContext ctx{work.work_id.value, exec.execution_id.value, plan.runtime_id,
                                       review.executor_binding.model_id, plan.raw_intent, call.sources};
        const local_model::ReviewReport report = local_model::review_report(ctx, *m.content);
        exec.normalized_result = report.text;
        exec.normalized_result_digest = report.digest;
        // The answer is recorded before it is judged: the normalized report and its digest are in
        // the ledger when the validation event refers to them.
        TRY(move_work(work, WorkState::ValidationPending, "ExecutorCallSucceeded"));
        TRY(p.append_records("ExecutorCallSucceeded", member("execution", exec), member("work", work)));
        // The validation gets the parsed report along with the digest of its text, so the recorded
        // verdict is tied to the exact result it was made on.
        TRY(record_validation(p, work, exec, *runtime, json::parse(report.text).value_or(json::Value()), report.digest,
                              report.passed));
        // A validated report is a passed validation's receipt; the executor,
        // provider and the person's grant of the call stay named on it.
        settlement.occasion = report.passed ? ReceiptOccasion::PassedValidation : ReceiptOccasion::Stop;
        // The claim follows the verdict: a passed report claims as much as the runtime's ceiling
        // allows, a failed one claims nothing. The closure matches it, awaiting a person's
        // acceptance or rejected.
        settlement.claim_boundary =
            report.passed ? runtime->claim_ceiling : "LOCAL_MODEL_RESULT_FAILED_VALIDATION_NOTHING_CLAIMED";
        settlement.disposition = report.passed ? domain::ClosureDisposition::AwaitingHumanAcceptance
                                               : domain::ClosureDisposition::Rejected;
        settlement.closed_state = report.passed ? WorkState::AwaitingHumanAcceptance : WorkState::Rejected;
        settlement.human_acceptance_required = report.passed;
    } else {
        // A refusal made before the call ends up here as well and gets the same kind of record as
        // a call that went wrong.
        ledger.call_state = domain::ExecutorCallState::Failed;
        ledger.failure_code = failure->code;
        // Blocked and not failed: there was no result that could have been validated.
        exec.validation = domain::ValidationDisposition::Blocked;
        TRY(move_work(work, WorkState::ValidationBlocked, "ExecutorCallFailed"));
        // recorded_failure_message finds the message again through these member names in the
        // ExecutorCallFailed event, so they have to change together.
        json::Object failure_view;
        failure_view.insert_or_assign("code", std::string(json::enum_name(failure->code)));
        failure_view.insert_or_assign("message", failure->message);
        failure_view.insert_or_assign("provider_call_performed", m.provider_call_performed);
        auto payload = payload_of(member("execution", exec), member("work", work));
        if (!payload) return std::unexpected(payload.error());
        payload->insert_or_assign("executor_failure", json::Value(failure_view));
        TRY(p.append("ExecutorCallFailed", std::move(*payload)));
        // The code stands in the receipt, so the final report names it; the
        // message stands in this event alone (recorded_failure_message).
        settlement.claim_boundary =
            "EXECUTOR_CALL_FAILED_" + std::string(json::enum_name(failure->code)) + "_VALIDATION_NOT_CLAIMED";
        settlement.disposition = domain::ClosureDisposition::Blocked;
        settlement.closed_state = WorkState::ValidationBlocked;
        settlement.human_acceptance_required = false;
    }
    // Common to both branches, which differ only in the settlement they prepared. A failed call
    // thus gets a receipt and a closure too, and the work does not stay open.
    TRY(issue_receipt_and_closure(p, work, exec, adm, settlement));

    // Marked last, after receipt and closure, so an invocation on record as finished has its whole
    // outcome recorded. Committed means that the request was carried through, even when its call
    // failed.
    rec.state = std::string(LOCAL_INVOCATION_COMMITTED);
    WorkEvents invocation_events(store, inv.correlation_id);
    TRY(invocation_events.append_records("LocalInvocationFinished", member("local_invocation", rec)));
    return {};
}

// A failed call as an answer names it: its code, whether its request went
// out whole and, where known, the message recorded with it; null for an
// execution whose call did not fail.
json::Value call_failure_view(const json::Value* execution, const std::optional<std::string>& message) {
    // Works on the JSON form, so that execution_answer can use the execution it has already placed
    // in the answer. Without a failure code the whole view is null.
    const json::Value* call = member_of(execution, "executor_call");
    auto code = text_of(call, "failure_code");
    if (!code) return json::Value();
    json::Object f;
    f.insert_or_assign("code", *code);
    // An unknown message is left out and not given as null.
    if (message) f.insert_or_assign("message", *message);
    const json::Value* performed = member_of(call, "provider_call_performed");
    f.insert_or_assign("provider_call_performed", performed && performed->is_bool() && performed->as_bool());
    return json::Value(std::move(f));
}

// Builds the first answer and every replay from the records, so both have the same members; they
// differ in replayed and in where the failure message comes from.
json::Object execution_answer(const storage::CanonicalSnapshot& s, const std::string& work_id, bool replayed,
                              const std::optional<std::string>& failure_message) {
    json::Object o = work_view(s, work_id);
    // Also the answer when the work has no execution on record.
    std::string validation = "UNKNOWN";
    json::Value source_digest;
    const json::Value* e = o.find("execution");
    if (e && e->is_object()) {
        validation = text_of(e, "validation").value_or("UNKNOWN");
        // What a user pack is formed from: the digest of the normalized result.
        if (auto d = text_of(e, "normalized_result_digest")) source_digest = json::Value(*d);
    }
    // The values read through e and required point into o. They are read here, ahead of the
    // insertions below, or, like the closure's flag, before the member they stand in could be
    // replaced.
    json::Value failure_view = call_failure_view(e, failure_message);
    const json::Value* required = member_of(o.find("closure"), "human_acceptance_required");
    o.insert_or_assign("executor_failure", std::move(failure_view));
    // False when there is no closure, as well as when the closure asks for no acceptance.
    o.insert_or_assign("human_acceptance_required", required && required->is_bool() && required->as_bool());
    o.insert_or_assign("replayed", replayed);
    o.insert_or_assign("schema_version", std::string(SOURCE_REVIEW_RESULT_SCHEMA));
    o.insert_or_assign("source_digest", std::move(source_digest));
    o.insert_or_assign("validation_disposition", validation);
    return o;
}

// A refusal of its own kind, not a report projection that failed after its
// commit: the call is never sent again, whatever the caller does.
ControlPlaneResponse abandoned(const ControlPlaneRequest& request, const std::string& work_id) {
    return failure(request.request_id, CODE_RECONCILIATION_REQUIRED,
                   "LOCAL_WORK_INCOMPLETE: the service stopped while the call of work " + work_id +
                       " was in flight; it is reconciled when the service starts again and will not be retried");
}

// The execution a work's records name as its current one, if recorded.
const domain::ExecutionProjection* current_execution(const storage::CanonicalSnapshot& s, const std::string& work_id) {
    // Null for an unknown work, for one without a current execution and for an execution that is
    // not recorded.
    auto w = s.works.find(work_id);
    if (w == s.works.end() || !w->second.current_execution_id) return nullptr;
    auto e = s.executions.find(w->second.current_execution_id->value);
    return e == s.executions.end() ? nullptr : &e->second;
}

}  // namespace

// The snapshot holds the failure's code but not its message, so the message is read from the
// ledger's events. The code is checked first, which spares reading the ledger for executions that
// did not fail.
std::optional<std::string> recorded_failure_message(const storage::CanonicalSnapshot& s, const std::string& work_id,
                                                    const platform::PathAt& ledger) {
    const domain::ExecutionProjection* exec = current_execution(s, work_id);
    if (exec == nullptr || !exec->executor_call.failure_code) return std::nullopt;
    // A ledger that cannot be read now leaves the message untold, not the answer.
    auto payload = storage::last_event_payload(ledger, "ExecutorCallFailed", exec->execution_id.value);
    // Two ways to have nothing: the ledger could not be read, or it has no such event for this
    // execution.
    if (!payload || !*payload) return std::nullopt;
    // A source review records the call's own message; a governed run the
    // reason its call was never made.
    const json::Value* failure = (*payload)->get("executor_failure");
    // The more specific text wins; reason is the fallback for an event that carries no message.
    if (auto message = text_of(failure, "message")) return message;
    return text_of(failure, "reason");
}

// Goes through the same view as execution_answer, so a query shows a failure with the same members
// as the execute request did. Null when the current execution did not fail.
json::Value recorded_call_failure(const storage::CanonicalSnapshot& s, const std::string& work_id,
                                  const platform::PathAt& ledger) {
    const domain::ExecutionProjection* exec = current_execution(s, work_id);
    if (exec == nullptr || !exec->executor_call.failure_code) return json::Value();
    auto value = json::to_value(*exec);
    if (!value) return json::Value();
    return call_failure_view(&*value, recorded_failure_message(s, work_id, ledger));
}

// Runs the approved call in three parts: with the store held it checks the request and reserves
// the call, without the store it waits for the model, and with the store held again it settles the
// outcome. The invocation gate is kept through all three.
ControlPlaneResponse source_review_execute(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    auto req = json::from_value<invocation::LocalWorkExecuteRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    const HeadlessInvocation& inv = req->invocation;
    auto policy = source_review_policy(cp.registries());
    if (!policy) return failure_from(request.request_id, policy.error());
    // Refused here before the gate, so a request for another operation does not wait for a running
    // call.
    if (inv.operation_id != policy->operation)
        return malformed(request, "LOCAL_EXECUTE_REQUEST_UNSUPPORTED: only a source review runs from an execute "
                                  "request; other work runs from the invocation itself");
    const std::string key = local_invocation_key(inv);
    // Covers what the request names, the wait included. The same key with another wait is another
    // request and gets no replay of the first.
    const std::string material = util::sha256_prefixed(req->work_id + "\n" + req->execution_id + "\n" +
                                                       req->plan_digest + "\n" + std::to_string(req->response_wait_ms));

    // One model call at a time; a call waiting here has recorded nothing yet.
    std::lock_guard gate(cp.invocation_gate());
    // Declared outside the block because they are needed after its end, when the store has been
    // released; they are copies and do not point into the snapshot.
    LocalWorkPlan plan;
    ReviewCall call;
    std::string call_id;
    {
        // Released at the end of this block. Were it held longer, the other commands would stand
        // still for as long as the model takes.
        auto guard = cp.lock_store();
        if (!guard) return failure_from(request.request_id, guard.error());
        const storage::CanonicalSnapshot& s = guard->store().snapshot();
        // The time is read after the waits for the gate and for the store, so a session that ran
        // out behind a long call is judged as it is now.
        auto bound =
            bound_plan(request, s, cp.held_sessions(), inv, peer, util::epoch_seconds(), SessionRule::SamePrincipal);
        if (!bound) return std::move(bound.error());
        plan = *bound->plan;
        if (req->plan_digest != plan.plan_digest)
            return security(request, "LOCAL_PLAN_DIGEST_MISMATCH: the request names another plan");
        // Request, plan and present policy must name the same wait. If the plan has 125000 and the
        // policy was changed to 60000, the request is refused even when it repeats the plan's
        // number.
        if (req->response_wait_ms != plan.source_review->response_wait_ms ||
            req->response_wait_ms != policy->maximum_response_wait_ms)
            return security(request, "SOURCE_REVIEW_RESPONSE_WAIT_MISMATCH: the wait must be " +
                                         std::to_string(plan.source_review->response_wait_ms) + " ms");
        if (req->work_id != plan.source_review->work_id)
            return security(request, "LOCAL_WORK_BINDING_MISMATCH: the plan does not govern work " + req->work_id);
        // A key that is already used is answered from the records, with one exception: when only
        // the reservation of the key was written, the request goes on below as if it were the
        // first.
        if (auto used = s.local_invocations.find(key);
            used != s.local_invocations.end() && !call_never_reserved(s, used->second, material, req->execution_id)) {
            if (auto refused = refuse_used_key(request, s, used->second, material)) return std::move(*refused);
            // Answered again as it was first: with the message its failure was recorded with.
            return answer(request,
                          execution_answer(s, req->work_id, true,
                                           recorded_failure_message(s, req->work_id, guard->store().ledger_file())),
                          s.projection_cursor);
        }
        // Without a work or an approval the plan was not submitted, or the submission did not get
        // that far; either way there is nothing a person could have granted.
        auto wit = s.works.find(req->work_id);
        const domain::ApprovalProjection* approval = approval_of(s, req->work_id);
        if (wit == s.works.end() || approval == nullptr)
            return denied(request, "LOCAL_APPROVAL_NOT_GRANTED: work " + req->work_id + " was not submitted for approval");
        if (approval->state == domain::ApprovalState::Pending)
            return denied(request, "LOCAL_APPROVAL_NOT_GRANTED: approval " + approval->approval_id.value + " is pending");
        if (approval->state == domain::ApprovalState::Rejected)
            return denied(request, "LOCAL_APPROVAL_REJECTED: approval " + approval->approval_id.value + " was rejected");
        // A copy, since begin_review_call appends while it still reads it.
        const domain::WorkProjection work = wit->second;
        // The execution named must belong to the work and be its current one. An id that is valid
        // for another work is refused.
        auto eit = s.executions.find(req->execution_id);
        if (eit == s.executions.end() || eit->second.work_id.value != req->work_id || !work.current_execution_id ||
            work.current_execution_id->value != req->execution_id)
            return security(request, "LOCAL_EXECUTION_BINDING_MISMATCH: execution " + req->execution_id +
                                         " is not the work's reserved execution");
        // This holds the work to one call across different keys: after a first start the states
        // are no longer reserved, and a request under a fresh key gets a conflict.
        if (work.state != WorkState::ExecutionReserved || eit->second.state != domain::ExecutionState::Reserved)
            return conflict(request, "LOCAL_EXECUTION_NOT_RESERVED: work " + req->work_id + " is " +
                                         std::string(json::enum_name(work.state)));
        // The last look before anything is written. A stop seen here leaves the execution
        // reserved, so the request can be made again after a restart.
        if (cp.stopping().load())
            return failure(request.request_id, CODE_REQUEST_FAILED, "SERVICE_STOPPING: nothing was started", true);
        // A granted approval outlives the plan's short preparation window: the
        // plan's expiry is not checked again here.
        call = review_call_of(cp, s, plan, *policy);
        // Copied for the same reason as the work: the iterator leads into the snapshot that the
        // reservation changes.
        const domain::ExecutionProjection reserved = eit->second;
        auto begun = begin_review_call(cp, guard->store(), inv, plan, work, reserved, key, material);
        if (!begun) {
            // Its reservation's line may be kept though the step failed after
            // it (its snapshot refused): the call, never sent, is not left
            // looking in flight until a restart, as a run's is not.
            (void)cp.interrupt_if_left_running(guard->store(), req->work_id);
            return failure_from(request.request_id, begun.error());
        }
        // From here on the call is in flight on record, and each way out below has to settle it,
        // have it interrupted or leave it to be reconciled.
        call_id = std::move(*begun);
    }

    // The store is free while the runtime answers: queries and other work go on.
    local_model::ModelCall model;
    // With a refusal no call is made and model keeps its initial state. The execution is settled
    // all the same, and settle_review_call takes the reason from the refusal.
    if (!call.refusal)
        model = local_model::call_review_model(*call.endpoint, call.request_body,
                                               std::chrono::milliseconds(policy->provider_timeout_ms),
                                               kMaxModelAnswerBytes, &cp.stopping());
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    // The request went out and a stop ended the wait, so its outcome is unknown and is not
    // recorded as a failure. A call given up before anything was sent goes on to be settled below.
    if (model.abandoned && model.provider_call_performed)
        return abandoned(request, req->work_id);
    // Gets the call as it was prepared, so the report is made from the very texts that were sent,
    // without reading them from disk again.
    auto settled = settle_review_call(cp, guard->store(), inv, plan, key, call_id, call, model);
    if (!settled) {
        // The outcome could not be recorded (a full disk, say): the execution
        // is interrupted now or before the store's next use, never left in flight.
        (void)cp.interrupt_stranded_call(guard->store(), {req->execution_id, call_id, model.provider_call_performed});
        return failure_from(request.request_id, settled.error());
    }
    // Taken after the settlement, so the answer shows the receipt, the closure and the new
    // revision.
    const storage::CanonicalSnapshot& after = guard->store().snapshot();
    std::optional<std::string> message;
    // The message is at hand here, in the same order of precedence that settle_review_call used to
    // record it; a replay has to fetch it from the ledger.
    if (call.refusal) message = call.refusal->message;
    else if (!model.content) message = model.content.error().message;
    return answer(request, execution_answer(after, req->work_id, false, message), after.projection_cursor);
}

#undef TRY

}  // namespace headless::service
