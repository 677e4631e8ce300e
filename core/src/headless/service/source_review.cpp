#include "headless/service/source_review.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "headless/input_staging/records.hpp"
#include "headless/input_staging/requests.hpp"
#include "headless/service/answers.hpp"
#include "headless/service/invocation/review_requests.hpp"
#include "headless/service/local_work.hpp"
#include "headless/service/work_events.hpp"
#include "headless/service/work_steps.hpp"
#include "headless/util/util.hpp"
#include "headless/work_state/transitions.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"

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

constexpr std::string_view kPhaseReserved = "RESERVED";
constexpr std::string_view kPhaseCommitted = "COMMITTED";
constexpr std::string_view kPhaseStage = "STAGE_INPUTS";
constexpr std::string_view kPhaseSubmit = "SUBMIT";
constexpr std::string_view kPhaseDecision = "APPROVAL_DECISION";
constexpr std::size_t kMaxDisplayNameBytes = 255;

#define TRY(expr)                                                      \
    do {                                                               \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
    } while (0)

const json::Value* member_of(const json::Value* v, std::string_view key) { return v ? v->get(key) : nullptr; }

std::optional<std::string> text_of(const json::Value* v, std::string_view key) {
    const json::Value* m = member_of(v, key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->as_string();
}

std::uint64_t uint_of(const json::Value* v, std::string_view key) {
    const json::Value* m = member_of(v, key);
    return m != nullptr && m->kind() == json::Value::Kind::UInt ? m->as_uint() : 0;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}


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

template <class T>
std::string digest_of(const T& record) {
    auto text = json::to_compact(record);
    return util::sha256_prefixed(text ? *text : std::string());
}


// One phase of a review per principal, operation, idempotency key and phase.
std::string phase_key(const HeadlessInvocation& inv, std::string_view phase) {
    return "local-phase:" + short_digest(inv.principal + "\n" + inv.operation_id + "\n" + inv.idempotency_key + "\n" +
                                  std::string(phase));
}


// An answer: the members given plus the revision the next request expects.
ControlPlaneResponse answer(const ControlPlaneRequest& request, json::Object o, std::uint64_t revision) {
    o.insert_or_assign("authority_granted", false);
    o.insert_or_assign("current_revision", revision);
    return success(request.request_id, json::Value(std::move(o)));
}

// The outcome of a key already used for a phase: replay, conflict or an
// unfinished phase that must be reconciled rather than repeated.
std::optional<ControlPlaneResponse> used_phase(const ControlPlaneRequest& request, const storage::CanonicalSnapshot& s,
                                               const std::string& key, const std::string& request_digest) {
    auto it = s.local_phases.find(key);
    if (it == s.local_phases.end()) return std::nullopt;
    const LocalPhaseRecord& phase = it->second;
    if (phase.request_digest != request_digest)
        return failure(request.request_id, CODE_IDEMPOTENCY_CONFLICT,
                       "LOCAL_IDEMPOTENCY_CONFLICT: the idempotency key already carries another request");
    if (phase.state != kPhaseCommitted || !phase.result || !phase.result->is_object())
        return failure(request.request_id, CODE_RECONCILIATION_REQUIRED,
                       "LOCAL_PHASE_INCOMPLETE: " + phase.phase + " was started under this idempotency key and did "
                       "not finish; do not retry");
    json::Object o = phase.result->as_object();
    o.insert_or_assign("replayed", true);
    return answer(request, std::move(o), s.projection_cursor);
}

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
    const LocalWorkPlan* plan = nullptr;
    const invocation::LocalReviewPlanBinding* review = nullptr;
};
std::expected<BoundPlan, ControlPlaneResponse> bound_plan(const ControlPlaneRequest& request,
                                                          const storage::CanonicalSnapshot& s,
                                                          const HeadlessInvocation& inv, const Peer& peer,
                                                          std::uint64_t now) {
    auto session = bound_session(s, inv, peer, now);
    if (!session) return std::unexpected(failure(request.request_id, session.error().code, session.error().message));
    if (!inv.plan_ref || inv.plan_ref->empty())
        return std::unexpected(malformed(request, "LOCAL_PLAN_REFERENCE_MISSING: name the prepared plan"));
    auto it = s.local_plans.find(*inv.plan_ref);
    if (it == s.local_plans.end()) return std::unexpected(malformed(request, "LOCAL_PLAN_UNKNOWN: " + *inv.plan_ref));
    const LocalWorkPlan& plan = it->second;
    if (plan.session != inv.session || plan.principal != inv.principal || plan.origin != inv.origin ||
        plan.operation_id != inv.operation_id || plan.delegate != inv.delegate)
        return std::unexpected(security(request, "LOCAL_PLAN_BINDING_MISMATCH: the plan was prepared for another "
                                                 "invocation"));
    if (plan.plan_digest != local_plan_digest(plan))
        return std::unexpected(
            failure_from(request.request_id, ControlPlaneError::integrity("LOCAL_PLAN_DIGEST_MISMATCH: " + plan.plan_id)));
    if (!plan.source_review)
        return std::unexpected(malformed(request, "LOCAL_PLAN_NOT_SOURCE_REVIEW: " + plan.plan_id));
    return BoundPlan{&plan, &*plan.source_review};
}

const domain::ApprovalProjection* approval_of(const storage::CanonicalSnapshot& s, const std::string& work_id) {
    for (const auto& [id, a] : s.approvals)
        if (a.work_id.value == work_id) return &a;
    return nullptr;
}

const domain::AdmissionRecord* admission_of(const storage::CanonicalSnapshot& s, const std::string& work_id) {
    for (const auto& [id, a] : s.admissions)
        if (a.work_id.value == work_id) return &a;
    return nullptr;
}

template <class R>
void put(json::Object& o, std::string_view key, const R& record) {
    auto v = json::to_value(record);
    o.insert_or_assign(std::string(key), v ? std::move(*v) : json::Value());
}

template <class M, class K>
void put_found(json::Object& o, std::string_view key, const M& map, const K& id) {
    if (auto it = map.find(id); it != map.end()) put(o, key, it->second);
    else o.insert_or_assign(std::string(key), json::Value());
}

// What a source review's work looks like now: the members each answer reads.
json::Object work_view(const storage::CanonicalSnapshot& s, const std::string& work_id) {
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

std::vector<domain::CanonicalInputMaterial> staged_materials(const storage::CanonicalSnapshot& s,
                                                             const std::vector<std::string>& refs) {
    std::vector<domain::CanonicalInputMaterial> out;
    for (const auto& ref : refs)
        if (auto it = s.staged_inputs.find(ref); it != s.staged_inputs.end()) out.push_back(it->second.material);
    return out;
}

}  // namespace

// ---- policy --------------------------------------------------------------------------------

std::expected<SourceReviewPolicy, ControlPlaneError> source_review_policy(
    const registry::HeadlessRegistryBundle& registries) {
    const json::Value* sr = member_of(registries.policy_registry.get("local_invocation"), "source_review");
    SourceReviewPolicy p;
    p.operation = text_of(sr, "operation").value_or("");
    p.runtime = text_of(sr, "runtime").value_or("");
    p.capability = text_of(sr, "capability").value_or("");
    p.pack = text_of(sr, "pack").value_or("");
    p.maximum_inputs = uint_of(sr, "maximum_inputs");
    p.maximum_input_bytes = uint_of(sr, "maximum_input_bytes");
    p.maximum_total_input_bytes = uint_of(sr, "maximum_total_input_bytes");
    if (const json::Value* m = member_of(sr, "media_types"); m && m->is_array())
        for (const auto& e : m->as_array())
            if (e.is_string()) p.media_types.push_back(e.as_string());
    const json::Value* approval = member_of(sr, "approval");
    const json::Value* required = member_of(approval, "required");
    // Anything but an explicit false keeps the approval.
    p.approval_required = !(required && required->is_bool() && !required->as_bool());
    const json::Value* transport = member_of(sr, "transport");
    p.provider_timeout_ms = uint_of(transport, "provider_timeout_ms");
    p.response_settlement_allowance_ms = uint_of(transport, "response_settlement_allowance_ms");
    p.maximum_response_wait_ms = uint_of(transport, "maximum_response_wait_ms");
    if (p.operation.empty() || p.runtime.empty() || p.capability.empty() || p.pack.empty() || p.maximum_inputs == 0 ||
        p.maximum_input_bytes == 0 || p.maximum_total_input_bytes == 0 || p.media_types.empty() ||
        p.provider_timeout_ms == 0 ||
        p.provider_timeout_ms + p.response_settlement_allowance_ms != p.maximum_response_wait_ms)
        return std::unexpected(ControlPlaneError::registry("local source-review policy is incomplete"));
    p.policy_digest = util::sha256_prefixed(sr->to_compact());
    return p;
}

bool is_source_review_operation(const registry::HeadlessRegistryBundle& registries, std::string_view operation_id) {
    auto p = source_review_policy(registries);
    return p && p->operation == operation_id;
}

// ---- staging ---------------------------------------------------------------------------------

ControlPlaneResponse local_work_stage_inputs(const ControlPlane& cp, const Peer& peer,
                                             const ControlPlaneRequest& request) {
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
    std::uint64_t total = 0;
    std::set<std::string> ids;
    for (const auto& in : inputs) {
        const std::string name = in.input_id.empty() ? std::string("<unnamed>") : in.input_id;
        if (in.input_id.empty() || in.bundle_id.empty() || !ids.insert(in.input_id).second)
            return input_refused(request, "LOCAL_INPUT_IDENTITY_INVALID: input and bundle identities must be "
                                          "present and input identities distinct (" + name + ")");
        if (in.display_name.empty() || in.display_name.size() > kMaxDisplayNameBytes ||
            !json::utf8::valid(in.display_name) ||
            std::any_of(in.display_name.begin(), in.display_name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            return input_refused(request, "LOCAL_INPUT_NAME_INVALID: " + name);
        if (!contains(policy->media_types, in.media_type))
            return input_refused(request, "LOCAL_INPUT_MEDIA_TYPE_UNSUPPORTED: " + name + " is " + in.media_type);
        if (in.bytes.size() > policy->maximum_input_bytes)
            return input_refused(request, "LOCAL_INPUT_TOO_LARGE: " + name + " exceeds " +
                                              std::to_string(policy->maximum_input_bytes) + " bytes");
        const std::string_view text(reinterpret_cast<const char*>(in.bytes.data()), in.bytes.size());
        if (text.find('\0') != std::string_view::npos || !json::utf8::valid(text))
            return input_refused(request, "LOCAL_INPUT_NOT_UTF8_TEXT: " + name);
        total += in.bytes.size();
    }
    if (total > policy->maximum_total_input_bytes)
        return input_refused(request, "LOCAL_INPUTS_TOO_LARGE: together at most " +
                                          std::to_string(policy->maximum_total_input_bytes) + " bytes");

    const std::string request_digest = digest_of(inputs);
    const std::string key = phase_key(inv, kPhaseStage);
    const std::uint64_t now = util::epoch_seconds();

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto session = bound_session(s, inv, peer, now);
    if (!session) return failure(request.request_id, session.error().code, session.error().message);
    if (auto used = used_phase(request, s, key, request_digest)) return std::move(*used);

    const std::string staging_set = "staging-set:" + short_digest(key);
    const std::string reviewed_at = util::now_rfc3339();
    std::vector<StagedInputMaterialReceipt> receipts;
    json::Array staged;
    for (const auto& in : inputs) {
        const std::string_view text(reinterpret_cast<const char*>(in.bytes.data()), in.bytes.size());
        StagedInputMaterialReceipt r;
        r.schema_version = std::string(STAGED_INPUT_RECEIPT_SCHEMA);
        r.receipt_id = util::new_id("staged-input");
        r.staging_set = staging_set;
        r.principal = inv.principal;
        r.session = inv.session;
        r.operation_id = inv.operation_id;
        r.content_digest = util::sha256_prefixed(text);
        auto& m = r.material;
        m.input_id = in.input_id;
        m.bundle_id = in.bundle_id;
        m.display_name = in.display_name;
        m.media_type = in.media_type;
        m.byte_length = in.bytes.size();
        m.sha256 = r.content_digest;
        m.source_reference = staging_set + "#" + in.input_id;
        m.review_state = domain::InputMaterialReviewState::Reviewed;
        // Only the digest is kept: the content itself is not retained here.
        m.availability = domain::InputMaterialAvailability::MetadataAndDigestOnly;
        m.reviewed_by = inv.principal;
        m.reviewed_at = reviewed_at;
        m.staging_receipt_ref = r.receipt_id;
        auto v = record_value(r);
        if (!v) return failure_from(request.request_id, v.error());
        staged.push_back(std::move(*v));
        receipts.push_back(std::move(r));
    }

    json::Object result;
    result.insert_or_assign("receipts", json::Value(staged));
    result.insert_or_assign("schema_version", std::string(LOCAL_INPUT_STAGE_RESULT_SCHEMA));
    result.insert_or_assign("staging_set", staging_set);
    result.insert_or_assign("total_bytes", total);
    LocalPhaseRecord phase = phase_record(key, kPhaseStage, request_digest, inv, kPhaseCommitted, "DISCARD_STAGED_INPUTS");
    phase.result = json::Value(result);
    auto phase_value = record_value(phase);
    if (!phase_value) return failure_from(request.request_id, phase_value.error());
    json::Object event;
    event.insert_or_assign("local_phase", std::move(*phase_value));
    event.insert_or_assign("staged_inputs", json::Value(std::move(staged)));
    storage::EventContext ctx;
    ctx.correlation_id = inv.correlation_id;
    auto appended = guard->store().append("LocalPhaseCommitted", ctx, json::Value(std::move(event)));
    if (!appended) return failure_from(request.request_id, appended.error());
    result.insert_or_assign("replayed", false);
    return answer(request, std::move(result), guard->store().snapshot().projection_cursor);
}

// ---- plan -----------------------------------------------------------------------------------

ControlPlaneResponse source_review_prepare(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request,
                                           const LocalPlanRequest& req) {
    auto policy = source_review_policy(cp.registries());
    if (!policy) return failure_from(request.request_id, policy.error());
    auto limits = local_invocation_policy(cp.registries());
    if (!limits) return failure_from(request.request_id, limits.error());
    const HeadlessInvocation& inv = req.invocation;
    if (req.raw_intent.size() > limits->maximum_intent_bytes)
        return malformed(request, "LOCAL_INTENT_TOO_LARGE: at most " + std::to_string(limits->maximum_intent_bytes) +
                                      " bytes");
    if (req.raw_intent.find_first_not_of(" \t\r\n") == std::string::npos)
        return malformed(request, "LOCAL_INTENT_EMPTY: the work needs a stated intent");
    if (req.requested_capabilities.size() != 1 ||
        json::enum_name(req.requested_capabilities.front()) != policy->capability)
        return denied(request, "SOURCE_REVIEW_CAPABILITY_MISMATCH: a source review asks for " + policy->capability +
                                   " alone");
    if (req.user_pack_selection)
        return malformed(request, "LOCAL_PLAN_SELECTION_UNSUPPORTED: a source review takes no pack selection");
    if (req.staging_receipt_refs.empty() || req.staging_receipt_refs.size() > policy->maximum_inputs)
        return input_refused(request, "SOURCE_REVIEW_INPUTS_REQUIRED: between 1 and " +
                                          std::to_string(policy->maximum_inputs) + " staged inputs");
    if (std::set<std::string>(req.staging_receipt_refs.begin(), req.staging_receipt_refs.end()).size() !=
        req.staging_receipt_refs.size())
        return input_refused(request, "SOURCE_REVIEW_INPUT_DUPLICATE: each staged input once");
    // The runtime is pinned by policy: a selection naming any other is refused.
    const auto& sel = req.runtime_selection;
    if (!sel || sel->mode != runtime_selection::RuntimeSelectionMode::Pin || !sel->requested_runtime_ref ||
        sel->requested_runtime_ref->runtime_definition_id != policy->runtime)
        return denied(request, "SOURCE_REVIEW_RUNTIME_NOT_PINNED: pin the runtime " + policy->runtime);
    if (sel->requesting_actor != inv.principal)
        return security(request, "SOURCE_REVIEW_SELECTION_ACTOR_MISMATCH: the selection names another actor");
    auto runtime = cp.registries().runtime(policy->runtime);
    if (!runtime) return failure_from(request.request_id, runtime.error());
    if (!runtime->executor || !contains(runtime->capabilities, policy->capability) ||
        sel->requested_runtime_ref->runtime_class != runtime_selection::RuntimeClass::AiModelRuntime)
        return denied(request, "SOURCE_REVIEW_RUNTIME_INCAPABLE: " + policy->runtime);
    std::string workspace_id;
    for (const auto& pack : cp.registries().executable_packs.packs)
        if (pack.pack_id == policy->pack && !pack.workspace_bindings.empty())
            workspace_id = pack.workspace_bindings.front().workspace_id;
    if (workspace_id.empty())
        return failure_from(request.request_id,
                            ControlPlaneError::registry("source-review pack " + policy->pack + " is not registered"));

    const std::string material = local_request_digest(req);
    const std::string key = local_invocation_key(inv);
    const std::uint64_t now = util::epoch_seconds();

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto session = bound_session(s, inv, peer, now);
    if (!session) return failure(request.request_id, session.error().code, session.error().message);
    std::vector<std::string> input_digests;
    for (const auto& ref : req.staging_receipt_refs) {
        auto it = s.staged_inputs.find(ref);
        if (it == s.staged_inputs.end()) return input_refused(request, "SOURCE_REVIEW_INPUT_UNKNOWN: " + ref);
        const auto& r = it->second;
        if (r.session != inv.session || r.principal != inv.principal || r.operation_id != inv.operation_id)
            return security(request, "SOURCE_REVIEW_INPUT_FOREIGN: " + ref + " was staged in another session");
        input_digests.push_back(r.content_digest);
    }

    const std::string plan_id = local_plan_id(inv, key);
    if (auto existing = s.local_plans.find(plan_id); existing != s.local_plans.end()) {
        if (text_of(&existing->second.scope, "request_digest") != material)
            return failure(request.request_id, CODE_IDEMPOTENCY_CONFLICT,
                           "LOCAL_IDEMPOTENCY_CONFLICT: the idempotency key already carries another plan");
        json::Object o;
        put(o, "plan", existing->second);
        o.insert_or_assign("replayed", true);
        return answer(request, std::move(o), s.projection_cursor);
    }

    LocalWorkPlan plan = local_plan(req, **session, domain::CanonicalIntentType::ValidateChange,
                                    runtime->runtime_definition_id, plan_id,
                                    std::min((*session)->expires_at, now + limits->maximum_plan_seconds));
    plan.predicted_admission = policy->approval_required ? "REQUIRE_APPROVAL" : "ALLOW";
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
    // No portable binding is recorded for the runtime: connection and model stay unbound.
    eb.connection_id = "UNBOUND";
    eb.project_id = "LOCAL";
    eb.location = "LOCAL_MACHINE";
    eb.model_id = "UNBOUND";
    eb.credential_reference = "NONE";
    eb.capability_id = policy->capability;
    eb.input_digest = util::sha256_prefixed(json::Value([&] {
                                                json::Array a;
                                                for (const auto& d : input_digests) a.push_back(json::Value(d));
                                                return a;
                                            }())
                                                .to_compact());
    eb.policy_digest = policy->policy_digest;
    eb.authority_id = inv.authority_ref;
    eb.acceptance_authority = "HUMAN_FINAL_ACCEPTANCE";
    eb.authorized_provider_calls = 1;
    eb.timeout_ms = policy->provider_timeout_ms;
    eb.retry_limit = 0;
    eb.cancellation_policy = "CANCEL_ON_TIMEOUT";
    eb.claim_boundary = runtime->claim_ceiling;
    review.response_wait_ms = policy->maximum_response_wait_ms;
    review.work_id = util::new_id("work");
    review.intent_id = util::new_id("intent");
    plan.source_review = std::move(review);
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
    const auto& review = *plan.source_review;
    const storage::CanonicalSnapshot& s = store.snapshot();
    auto materials = staged_materials(s, review.staging_receipt_refs);
    if (materials.size() != review.staging_receipt_refs.size())
        return std::unexpected(ControlPlaneError::integrity("SOURCE_REVIEW_INPUT_MISSING: " + plan.plan_id));

    WorkEvents p(store, inv.correlation_id);
    p.intent_id = review.intent_id;
    p.work_id = review.work_id;
    LocalPhaseRecord phase = phase_record(key, kPhaseSubmit, request_digest, inv, kPhaseReserved, "RECONCILE_WORK");
    TRY(p.append_records("LocalPhaseReserved", member("local_phase", phase)));

    domain::IntentRecord intent = declared_intent(p, domain::IntentSource::LocalApi, cp.config().state_root);
    intent.raw_request = plan.raw_intent;
    intent.runtime_id = plan.runtime_id;
    intent.actor_id = inv.principal;
    intent.requested_capabilities = plan.requested_capabilities;
    intent.executor_binding = review.executor_binding;
    intent.semantic_intent = plan.semantic_intent;
    intent.input_materials = materials;
    intent.input_binding_state = domain::InputBindingState::BoundMetadataOnly;
    auto work = open_work(p, intent);
    if (!work) return std::unexpected(work.error());
    auto admitted = admit_work(p, *work, domain::AdmissionDecision::RequireApproval,
                               "SOURCE_REVIEW_PROVIDER_CALL_REQUIRES_APPROVAL",
                               "One call of " + plan.runtime_id + " on " + std::to_string(materials.size()) +
                                   " reviewed input(s) needs a person's approval",
                               "vandr://local/work/" + review.work_id + "/approval/");
    if (!admitted) return std::unexpected(admitted.error());
    const domain::AdmissionRecord& admission = admitted->admission;

    phase.state = std::string(kPhaseCommitted);
    json::Object result = work_view(store.snapshot(), review.work_id);
    put(result, "admission", admission);
    result.insert_or_assign("schema_version", std::string(SOURCE_REVIEW_RESULT_SCHEMA));
    phase.result = json::Value(std::move(result));
    TRY(p.append_records("LocalPhaseCommitted", member("local_phase", phase)));
    return {};
}

}  // namespace

ControlPlaneResponse local_work_submit(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    auto req = json::from_value<invocation::LocalWorkSubmitRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    const HeadlessInvocation& inv = req->invocation;
    if (!is_source_review_operation(cp.registries(), inv.operation_id))
        return denied(request, "LOCAL_OPERATION_NOT_SUBMITTABLE: " + inv.operation_id);
    const std::uint64_t now = util::epoch_seconds();
    const std::string key = phase_key(inv, kPhaseSubmit);

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto bound = bound_plan(request, s, inv, peer, now);
    if (!bound) return std::move(bound.error());
    const LocalWorkPlan plan = *bound->plan;
    const std::string request_digest = plan.plan_digest;
    if (auto used = used_phase(request, s, key, request_digest)) return std::move(*used);
    if (s.works.contains(plan.source_review->work_id))
        return conflict(request, "LOCAL_WORK_ALREADY_SUBMITTED: work " + plan.source_review->work_id +
                                     " was submitted from this plan");
    if (now >= plan.expires_at)
        return failure(request.request_id, CODE_PLAN_EXPIRED, "LOCAL_PLAN_EXPIRED: prepare the work again");

    auto done = submit_work(guard->store(), inv, plan, cp, key, request_digest);
    if (!done) return failure_from(request.request_id, done.error());
    const storage::CanonicalSnapshot& after = guard->store().snapshot();
    json::Object o = after.local_phases.at(key).result->as_object();
    o.insert_or_assign("replayed", false);
    return answer(request, std::move(o), after.projection_cursor);
}

// ---- approval decision ------------------------------------------------------------------------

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
    const std::string request_digest = util::sha256_prefixed(
        req->work_id + "\n" + req->approval_id + "\n" + req->plan_digest + "\n" +
        std::string(json::enum_name(req->decision)) + "\n" + req->ui_action_id.value_or(""));

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto bound = bound_plan(request, s, inv, peer, now);
    if (!bound) return std::move(bound.error());
    const LocalWorkPlan& plan = *bound->plan;
    if (req->plan_digest != plan.plan_digest)
        return security(request, "LOCAL_PLAN_DIGEST_MISMATCH: the decision names another plan");
    if (req->work_id != bound->review->work_id)
        return security(request, "LOCAL_WORK_BINDING_MISMATCH: the plan does not govern work " + req->work_id);
    if (auto used = used_phase(request, s, key, request_digest)) return std::move(*used);
    auto wit = s.works.find(req->work_id);
    const domain::ApprovalProjection* pending = approval_of(s, req->work_id);
    if (wit == s.works.end() || pending == nullptr || pending->approval_id.value != req->approval_id)
        return failure(request.request_id, CODE_WORK_NOT_FOUND,
                       "LOCAL_APPROVAL_NOT_FOUND: no approval " + req->approval_id + " for work " + req->work_id);
    if (pending->state != domain::ApprovalState::Pending || wit->second.state != WorkState::ApprovalPending)
        return conflict(request, "LOCAL_APPROVAL_ALREADY_DECIDED: approval " + req->approval_id + " is " +
                                     std::string(json::enum_name(pending->state)));
    const domain::AdmissionRecord* admission = admission_of(s, req->work_id);
    if (admission == nullptr)
        return failure_from(request.request_id,
                            ControlPlaneError::integrity("LOCAL_ADMISSION_MISSING: work " + req->work_id));

    const bool grant = req->decision == domain::ApprovalDecision::Grant;
    const std::string decided_at = util::now_rfc3339();
    domain::WorkProjection work = wit->second;
    domain::ApprovalProjection approval = *pending;
    approval.state = grant ? domain::ApprovalState::Granted : domain::ApprovalState::Rejected;
    approval.decided_at = decided_at;
    WorkEvents p(guard->store(), inv.correlation_id);
    p.intent_id = work.intent_id.value;
    p.work_id = work.work_id.value;
    auto run = [&]() -> std::expected<void, ControlPlaneError> {
        LocalPhaseRecord phase =
            phase_record(key, kPhaseDecision, request_digest, inv, kPhaseCommitted, "NOT_REVERSIBLE");
        json::Object decision;
        decision.insert_or_assign("actor_contract", req->actor_contract);
        decision.insert_or_assign("approval_id", req->approval_id);
        decision.insert_or_assign("decided_at", decided_at);
        decision.insert_or_assign("decided_by", inv.principal);
        decision.insert_or_assign("decision", std::string(json::enum_name(req->decision)));
        decision.insert_or_assign("explicit_action", true);
        decision.insert_or_assign("os_identity", "uid:" + std::to_string(peer.user_id));
        decision.insert_or_assign("ui_action_id", req->ui_action_id ? json::Value(*req->ui_action_id) : json::Value());
        work.pending_approval_id.reset();
        if (!grant) {
            TRY(move_work(work, WorkState::Rejected, "ApprovalRejected"));
            TRY(p.append_records("ApprovalRejected", member("approval", approval), member("work", work)));
        } else {
            TRY(move_work(work, WorkState::AdmissionAllowed, "ApprovalGranted"));
            TRY(p.append_records("ApprovalGranted", member("approval", approval), member("work", work)));
            domain::ExecutionProjection exec =
                new_execution(p, work, *admission, plan.runtime_id, inv.correlation_id);
            exec.executor_binding = bound->review->executor_binding;
            exec.executor_call.call_state = domain::ExecutorCallState::Ready;
            exec.executor_call.authorized_calls = bound->review->executor_binding.authorized_provider_calls;
            TRY(reserve_execution(p, work, exec));
        }
        json::Object result = work_view(guard->store().snapshot(), work.work_id.value);
        result.insert_or_assign("decision", json::Value(std::move(decision)));
        result.insert_or_assign("schema_version", std::string(SOURCE_REVIEW_RESULT_SCHEMA));
        phase.result = json::Value(std::move(result));
        TRY(p.append_records("LocalPhaseCommitted", member("local_phase", phase)));
        return {};
    };
    if (auto r = run(); !r) return failure_from(request.request_id, r.error());
    const storage::CanonicalSnapshot& after = guard->store().snapshot();
    json::Object o = after.local_phases.at(key).result->as_object();
    o.insert_or_assign("replayed", false);
    return answer(request, std::move(o), after.projection_cursor);
}

// ---- execution -------------------------------------------------------------------------------

namespace {

struct ProviderOutcome {
    domain::ExecutorFailureCode code{};
    std::string message;
};

// The call of the pinned runtime. Its provider is reached only through a
// portable binding, and none is recorded: the call is refused before any
// request leaves the machine.
ProviderOutcome call_provider(const registry::RuntimeDefinition& runtime, const domain::ExecutorBinding& binding) {
    if (runtime.availability == "PORTABLE_BINDING_REQUIRED" || binding.model_id == "UNBOUND")
        return {domain::ExecutorFailureCode::UnboundModel,
                "no portable model binding is recorded for " + runtime.runtime_definition_id};
    return {domain::ExecutorFailureCode::ModelUnavailable,
            runtime.runtime_definition_id + " is not reachable from this service"};
}

std::expected<void, ControlPlaneError> run_review_call(const ControlPlane& cp, storage::CanonicalStore& store,
                                                       const HeadlessInvocation& inv, const LocalWorkPlan& plan,
                                                       const domain::WorkProjection& current,
                                                       const domain::ExecutionProjection& reserved,
                                                       const std::string& key, const std::string& material) {
    auto runtime = cp.registries().runtime(plan.runtime_id);
    if (!runtime) return std::unexpected(runtime.error());
    const auto& review = *plan.source_review;
    const storage::CanonicalSnapshot& s = store.snapshot();
    const domain::AdmissionRecord* admission = admission_of(s, current.work_id.value);
    if (admission == nullptr)
        return std::unexpected(ControlPlaneError::integrity("LOCAL_ADMISSION_MISSING: " + current.work_id.value));
    const domain::AdmissionRecord adm = *admission;
    WorkEvents p(store, inv.correlation_id);
    p.intent_id = current.intent_id.value;
    p.work_id = current.work_id.value;
    p.execution_id = reserved.execution_id.value;

    LocalInvocationRecord rec = reserved_local_invocation(inv, key, material, p.work_id, p.intent_id, plan.plan_id,
                                                          json::Value(runtime->runtime_revision));
    // The invocation's own records carry only its correlation: they change
    // no work, so they must not add report revisions of one.
    WorkEvents invocation_events(store, inv.correlation_id);
    TRY(invocation_events.append_records("LocalInvocationReserved", member("local_invocation", rec)));

    domain::WorkProjection work = current;
    domain::ExecutionProjection exec = reserved;
    const std::string call_id = util::new_id("executor-call");
    exec.state = domain::ExecutionState::Starting;
    exec.started_at = util::now_rfc3339();
    exec.executor_call.call_state = domain::ExecutorCallState::InFlight;
    exec.executor_call.call_id = call_id;
    exec.executor_call.reserved_calls = 1;
    exec.executor_call.started_at = exec.started_at;
    exec.local_source_review_request = domain::LocalSourceReviewRequestBinding{
        "vandr.local-source-review-request-binding.v1",
        util::sha256_prefixed(plan.plan_digest + "\n" + review.executor_binding.input_digest),
        review.executor_binding.input_digest, work.input_materials};
    TRY(move_work(work, WorkState::ExecutionStarting, "ExecutorCallReserved"));
    TRY(p.append_records("ExecutorCallReserved", member("execution", exec), member("work", work)));

    const ProviderOutcome outcome = call_provider(*runtime, review.executor_binding);
    exec.state = domain::ExecutionState::Exited;
    exec.exited_at = util::now_rfc3339();
    exec.validation = domain::ValidationDisposition::Blocked;
    exec.executor_call.call_state = domain::ExecutorCallState::Failed;
    exec.executor_call.settled_calls = 1;
    exec.executor_call.provider_call_performed = false;
    exec.executor_call.failure_code = outcome.code;
    exec.executor_call.settled_at = exec.exited_at;
    TRY(move_work(work, WorkState::ValidationBlocked, "ExecutorCallFailed"));
    json::Object failure_view;
    failure_view.insert_or_assign("code", std::string(json::enum_name(outcome.code)));
    failure_view.insert_or_assign("message", outcome.message);
    failure_view.insert_or_assign("provider_call_performed", false);
    {
        auto payload = payload_of(member("execution", exec), member("work", work));
        if (!payload) return std::unexpected(payload.error());
        payload->insert_or_assign("executor_failure", json::Value(failure_view));
        TRY(p.append("ExecutorCallFailed", std::move(*payload)));
    }

    Settlement settlement;
    settlement.contract_id = "contract:local-operation:" + inv.operation_id;
    settlement.claim_boundary = "NO_PROVIDER_CALL_PERFORMED_VALIDATION_NOT_CLAIMED";
    settlement.disposition = domain::ClosureDisposition::Blocked;
    settlement.closed_state = WorkState::ValidationBlocked;
    settlement.human_acceptance_required = false;
    settlement.executor_id = review.executor_binding.executor_id;
    settlement.provider_id = review.executor_binding.provider_id;
    settlement.approval_state = domain::ApprovalState::Granted;
    TRY(issue_receipt_and_closure(p, work, exec, adm, settlement));

    rec.state = std::string(LOCAL_INVOCATION_COMMITTED);
    TRY(invocation_events.append_records("LocalInvocationFinished", member("local_invocation", rec)));
    return {};
}

json::Object execution_answer(const storage::CanonicalSnapshot& s, const std::string& work_id, bool replayed) {
    json::Object o = work_view(s, work_id);
    std::string validation = "UNKNOWN";
    json::Value failure_view;
    if (const json::Value* e = o.find("execution"); e && e->is_object()) {
        validation = text_of(e, "validation").value_or("UNKNOWN");
        const json::Value* call = member_of(e, "executor_call");
        if (auto code = text_of(call, "failure_code")) {
            json::Object f;
            f.insert_or_assign("code", *code);
            f.insert_or_assign("provider_call_performed", false);
            failure_view = json::Value(std::move(f));
        }
    }
    o.insert_or_assign("executor_failure", std::move(failure_view));
    o.insert_or_assign("human_acceptance_required", false);
    o.insert_or_assign("replayed", replayed);
    o.insert_or_assign("schema_version", std::string(SOURCE_REVIEW_RESULT_SCHEMA));
    o.insert_or_assign("validation_disposition", validation);
    return o;
}

}  // namespace

ControlPlaneResponse source_review_execute(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    auto req = json::from_value<invocation::LocalWorkExecuteRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    const HeadlessInvocation& inv = req->invocation;
    auto policy = source_review_policy(cp.registries());
    if (!policy) return failure_from(request.request_id, policy.error());
    if (inv.operation_id != policy->operation)
        return malformed(request, "LOCAL_EXECUTE_REQUEST_UNSUPPORTED: only a source review runs from an execute "
                                  "request; other work runs from the invocation itself");
    const std::uint64_t now = util::epoch_seconds();
    const std::string key = local_invocation_key(inv);
    const std::string material = util::sha256_prefixed(req->work_id + "\n" + req->execution_id + "\n" +
                                                       req->plan_digest + "\n" + std::to_string(req->response_wait_ms));

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto bound = bound_plan(request, s, inv, peer, now);
    if (!bound) return std::move(bound.error());
    const LocalWorkPlan plan = *bound->plan;
    if (req->plan_digest != plan.plan_digest)
        return security(request, "LOCAL_PLAN_DIGEST_MISMATCH: the request names another plan");
    if (req->response_wait_ms != plan.source_review->response_wait_ms ||
        req->response_wait_ms != policy->maximum_response_wait_ms)
        return security(request, "SOURCE_REVIEW_RESPONSE_WAIT_MISMATCH: the wait must be " +
                                     std::to_string(plan.source_review->response_wait_ms) + " ms");
    if (req->work_id != plan.source_review->work_id)
        return security(request, "LOCAL_WORK_BINDING_MISMATCH: the plan does not govern work " + req->work_id);
    if (auto used = s.local_invocations.find(key); used != s.local_invocations.end()) {
        if (auto refused = refuse_used_key(request, s, used->second, material)) return std::move(*refused);
        return answer(request, execution_answer(s, req->work_id, true), s.projection_cursor);
    }
    auto wit = s.works.find(req->work_id);
    const domain::ApprovalProjection* approval = approval_of(s, req->work_id);
    if (wit == s.works.end() || approval == nullptr)
        return denied(request, "LOCAL_APPROVAL_NOT_GRANTED: work " + req->work_id + " was not submitted for approval");
    if (approval->state == domain::ApprovalState::Pending)
        return denied(request, "LOCAL_APPROVAL_NOT_GRANTED: approval " + approval->approval_id.value + " is pending");
    if (approval->state == domain::ApprovalState::Rejected)
        return denied(request, "LOCAL_APPROVAL_REJECTED: approval " + approval->approval_id.value + " was rejected");
    const domain::WorkProjection& work = wit->second;
    auto eit = s.executions.find(req->execution_id);
    if (eit == s.executions.end() || eit->second.work_id.value != req->work_id || !work.current_execution_id ||
        work.current_execution_id->value != req->execution_id)
        return security(request, "LOCAL_EXECUTION_BINDING_MISMATCH: execution " + req->execution_id +
                                     " is not the work's reserved execution");
    if (work.state != WorkState::ExecutionReserved || eit->second.state != domain::ExecutionState::Reserved)
        return conflict(request, "LOCAL_EXECUTION_NOT_RESERVED: work " + req->work_id + " is " +
                                     std::string(json::enum_name(work.state)));
    // A granted approval outlives the plan's short preparation window: the
    // plan's expiry is not checked again here.
    auto done = run_review_call(cp, guard->store(), inv, plan, work, eit->second, key, material);
    if (!done) return failure_from(request.request_id, done.error());
    const storage::CanonicalSnapshot& after = guard->store().snapshot();
    return answer(request, execution_answer(after, req->work_id, false), after.projection_cursor);
}

#undef TRY

}  // namespace headless::service
