/*
 * Takes a user's request from submission through admission, an optional approval, reservation and
 * invocation to a receipt and closure, and lists the approvals still waiting. The command handlers
 * at the end check their payload, lock the store or read a committed snapshot, copy the records
 * they change and write them back as events through WorkEvents. The work's state links the steps:
 * a submission or a granted approval leaves it AdmissionAllowed, reservation needs that state, and
 * invocation needs ExecutionReserved. Invocation either runs a deterministic runtime in process or
 * records a provider call that fails without being sent. Refusals reach the caller as malformed or
 * failure answers, while a denied admission and a blocked call are recorded results.
 */
#include "headless/service/governed_work.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "headless/portable_binding_resolver/resolver.hpp"
#include "headless/service/answer_room.hpp"
#include "headless/service/answers.hpp"
#include "headless/service/gui_intent_request.hpp"
#include "headless/service/local_work.hpp"
#include "headless/service/recorded_references.hpp"
#include "headless/service/source_review.hpp"
#include "headless/service/work_events.hpp"
#include "headless/service/work_steps.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"

namespace headless::service {

using domain::ControlPlaneError;
using domain::WorkState;
using ipc::ControlPlaneRequest;
using ipc::ControlPlaneResponse;

namespace {

constexpr std::string_view kArtifactSchema = "vandr.governed-audit-artifact.v1";
// Claim boundary of an in-process run that failed validation. A run that passed carries the
// runtime's own claim_ceiling instead.
constexpr std::string_view kDeterministicClaim = "DETERMINISTIC_LOCAL_RESULT_HUMAN_FINAL_ACCEPTANCE_NOT_CLAIMED";
// Claim boundary of every settlement on the provider path, where provider_call_performed stays
// false.
constexpr std::string_view kNoProviderCallClaim = "PROVIDER_CALL_NOT_PERFORMED_NO_RESULT_CLAIMED";


// The names serve for output and also for comparison with registry strings in evaluate_admission,
// so a registry entry matches only if it is spelled exactly as json::enum_name spells the
// enumerator.
template <class E>
std::string name_of(E e) {
    return std::string(json::enum_name(e));
}


// ---- admission -----------------------------------------------------------------------

// The actors this service can vouch for: the connected user, by principal or
// by account name. Anything else a caller names is unknown.
bool known_actor(std::string_view actor, const Peer& peer) {
    // An empty name is refused before any comparison, so a request without an actor cannot match
    // by accident.
    if (actor.empty()) return false;
    // The principal is compared first, so the account database is consulted only when the caller
    // gave some other name.
    if (actor == peer_principal(peer)) return true;
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r stores the entry's strings in this buffer, and pw_name points into it, so the
    // buffer must outlive the comparison below. An entry larger than 16384 bytes makes the call
    // fail with ERANGE, and the actor then counts as unknown.
    std::vector<char> buf(16384);
    // A user id without an entry can give return value 0 with a null result, so both have to be
    // tested before the name is read.
    if (::getpwuid_r(peer.user_id, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
    return found->pw_name != nullptr && actor == found->pw_name;
}

// Starts as Deny, so an outcome that nobody filled in admits nothing. In what evaluate_admission
// returns, approval_capabilities is non-empty exactly when the decision is RequireApproval.
struct AdmissionOutcome {
    domain::AdmissionDecision decision = domain::AdmissionDecision::Deny;
    std::string reason_code;
    std::vector<std::string> approval_capabilities;
};

// The admission block must keep every unknown party denied: this service
// implements no other answer to them.
std::expected<void, ControlPlaneError> check_admission_policy(const registry::HeadlessRegistryBundle& registries) {
    // A missing block, a missing key, a value that is not a string and any text but "DENY" all end
    // the same way. The error names the first key that fails: with only unknown_actor set to
    // "ALLOW" it reads "ADMISSION_POLICY_UNSUPPORTED: admission.unknown_actor".
    const json::Value* block = registries.policy_registry.get("admission");
    for (std::string_view key : {"unknown_runtime", "unknown_actor", "unknown_capability"}) {
        const json::Value* v = block == nullptr ? nullptr : block->get(key);
        if (v == nullptr || !v->is_string() || v->as_string() != "DENY")
            return std::unexpected(
                ControlPlaneError::integrity("ADMISSION_POLICY_UNSUPPORTED: admission." + std::string(key)));
    }
    return {};
}

// Checks run in a fixed order and the first one that fails gives the reason code. An unvouched
// actor who also names an unregistered runtime therefore gets UNKNOWN_RUNTIME, not UNKNOWN_ACTOR.
// Reordering the checks changes the reason that is recorded and answered.
AdmissionOutcome evaluate_admission(const registry::HeadlessRegistryBundle& registries, const GuiIntentRequest& req,
                                    bool actor_vouched) {
    auto deny = [](std::string reason) { return AdmissionOutcome{domain::AdmissionDecision::Deny, std::move(reason), {}}; };
    auto runtime = registries.runtime(req.runtime_id);
    if (!runtime) return deny("UNKNOWN_RUNTIME");
    const auto& sources = runtime->supported_intent_sources;
    if (std::find(sources.begin(), sources.end(), name_of(domain::IntentSource::VandrGui)) == sources.end())
        return deny("INTENT_SOURCE_NOT_SUPPORTED");
    if (!actor_vouched) return deny("UNKNOWN_ACTOR");
    // Collects gated capabilities in the order they are first named. One unknown capability denies
    // the whole request, even if gated ones were already collected.
    std::vector<std::string> approval;
    for (auto cap : req.requested_capabilities) {
        const std::string c = name_of(cap);
        if (std::find(runtime->capabilities.begin(), runtime->capabilities.end(), c) == runtime->capabilities.end())
            return deny("UNKNOWN_CAPABILITY");
        // The second search keeps repeats out: if the request names A, B, A and only A is gated,
        // the list holds A once and the approval text names it once.
        const auto& gated = runtime->approval_required_capabilities;
        if (std::find(gated.begin(), gated.end(), c) != gated.end() &&
            std::find(approval.begin(), approval.end(), c) == approval.end())
            approval.push_back(c);
    }
    // A request without a binding passes here; provider_call_blocker reports the missing binding
    // at invocation. A binding that is given must match the runtime's executor in both executor
    // and provider id. The check stands before the approval result, so a mismatch is denied
    // without asking a person.
    if (req.executor_binding) {
        if (!runtime->executor) return deny("EXECUTOR_BINDING_NOT_SUPPORTED");
        if (req.executor_binding->executor_id != runtime->executor->executor_id ||
            req.executor_binding->provider_id != runtime->executor->provider_id)
            return deny("EXECUTOR_BINDING_MISMATCH");
    }
    // A single gated capability holds back the whole request; the ungated ones are not admitted
    // separately.
    if (!approval.empty())
        return {domain::AdmissionDecision::RequireApproval, "CAPABILITY_REQUIRES_APPROVAL", std::move(approval)};
    return {domain::AdmissionDecision::Allow, "REGISTERED_RUNTIME_CAPABILITIES_ADMITTED", {}};
}

// Evaluates the expression once and, on failure, returns its error from the enclosing function, so
// it fits only functions that return a std::expected with a compatible error. The do/while makes
// it one statement, which keeps it correct under an if without braces. The value of a successful
// result is dropped.
#define TRY(expr)                                                      \
    do {                                                               \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
    } while (0)

// What submit needs for its answer once the records are written. approval is set only if
// admit_work returned one, and revision is the sequence of the last event written.
struct Submitted {
    domain::WorkProjection work;
    domain::AdmissionRecord admission;
    std::optional<domain::ApprovalProjection> approval;
    std::uint64_t revision = 0;
};

// Must run with the store locked, which submit sees to. The intent and its work are written before
// the admission outcome, so a denied request leaves the same trail as an admitted one.
std::expected<Submitted, ControlPlaneError> record_submission(const ControlPlane& cp, storage::CanonicalStore& store,
                                                              const std::string& correlation_id,
                                                              const GuiIntentRequest& req,
                                                              domain::ProductAssetRequirement asset,
                                                              const AdmissionOutcome& outcome,
                                                              const std::optional<std::string>& caller_principal) {
    // The fresh ids are placed on the event writer first, because declared_intent, open_work and
    // admit_work are handed the writer and not the ids.
    WorkEvents p(store, correlation_id);
    p.intent_id = util::new_id("intent");
    p.work_id = util::new_id("work");
    // Naming even one input material gives BoundMetadataOnly; an empty list gives NoInputs.
    const auto inputs = req.input_materials.empty() ? domain::InputBindingState::NoInputs
                                                    : domain::InputBindingState::BoundMetadataOnly;

    // The working directory is the service's own: a caller's path is never
    // taken into canonical state.
    domain::IntentRecord intent = declared_intent(p, domain::IntentSource::VandrGui, cp.config().state_root);
    intent.raw_request = req.raw_request;
    intent.runtime_id = req.runtime_id;
    intent.actor_id = req.actor_id;
    intent.requested_capabilities = req.requested_capabilities;
    intent.product_asset_requirement = asset;
    intent.executor_binding = req.executor_binding;
    intent.semantic_intent = req.semantic_intent;
    intent.execution_intelligence = req.execution_intelligence;
    intent.input_materials = req.input_materials;
    intent.input_binding_state = inputs;
    intent.user_pack_selection = req.user_pack_selection;
    // If opening the work fails, nothing about admission is attempted and the caller gets that
    // error.
    auto work = open_work(p, intent);
    if (!work) return std::unexpected(work.error());

    Submitted out;
    out.work = std::move(*work);
    // Joins the gated capabilities for the text a person reads: A and B become "A, B". The text is
    // built for every outcome, and stays without names where no approval is needed.
    std::string caps;
    for (const auto& c : outcome.approval_capabilities) caps += (caps.empty() ? "" : ", ") + c;
    auto admitted = admit_work(p, out.work, outcome.decision, outcome.reason_code,
                               "Runtime " + out.work.runtime_id + " needs a person's approval for " + caps,
                               "vandr://approvals/", caller_principal);
    if (!admitted) return std::unexpected(admitted.error());
    out.admission = std::move(admitted->admission);
    out.approval = std::move(admitted->approval);
    // Read after admit_work, so that the revision covers the admission events and not just the
    // opening of the work.
    out.revision = p.last_sequence;
    return out;
}

// Everything that can be judged from the request and the registries is settled before the store is
// locked, so a malformed request holds up no other command and records nothing. From the lock
// onward, the remaining refusals are a reference the store does not know and a failed write.
ControlPlaneResponse submit(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request,
                            domain::ProductAssetRequirement asset) {
    if (!request.payload.is_object()) return malformed(request, request.command + " needs a JSON object payload");
    auto req = json::from_value<GuiIntentRequest>(json::Value(request.payload));
    if (!req) return malformed(request, req.error().to_string());
    if (blank(req->raw_request)) return malformed(request, "INTENT_EMPTY: an explicit request is required");
    // The size limit comes from the registries, so a policy that cannot be read fails the request
    // instead of letting text of any length through.
    auto policy = local_invocation_policy(cp.registries());
    if (!policy) return failure_from(request.request_id, policy.error());
    // size() counts bytes, not characters, so text outside ASCII reaches the limit with fewer
    // characters. A request of exactly maximum_intent_bytes is accepted.
    if (req->raw_request.size() > policy->maximum_intent_bytes)
        return malformed(request, "INTENT_TOO_LARGE: at most " + std::to_string(policy->maximum_intent_bytes) +
                                      " bytes of request");
    // Recorded even when admission denies them, so bounded like any identity.
    for (const auto& [name, code, text] : {std::tuple{"actor_id", "INTENT_ACTOR_TOO_LONG", &req->actor_id},
                                           std::tuple{"runtime_id", "INTENT_RUNTIME_TOO_LONG", &req->runtime_id}})
        if (text->size() > kMaxIdentityBytes)
            return malformed(request, std::string(code) + ": `" + name + "` takes at most " +
                                          std::to_string(kMaxIdentityBytes) + " bytes");
    // An admission block this service cannot honour stops the submission before anything is
    // recorded. It is reported as a failure of the service's configuration, not as a denial of the
    // caller.
    if (auto checked = check_admission_policy(cp.registries()); !checked)
        return failure_from(request.request_id, checked.error());
    const bool vouched = known_actor(req->actor_id, peer);
    // A Deny does not return here. It goes on to be recorded like the other outcomes.
    const AdmissionOutcome outcome = evaluate_admission(cp.registries(), *req, vouched);
    // The intent keeps the actor it names; where the service cannot vouch
    // for it (so admission denies it), the denial also records the caller as
    // the service knows it, which the work's final report names.
    std::optional<std::string> caller_principal;
    if (!vouched) caller_principal = peer_principal(peer);

    // The guard lives until the function returns, so the reference check and the write see the
    // store under one lock, and a reference found here is still recorded when the intent is
    // written.
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    // The intent and its work keep the inputs and the pin as named: each
    // must name what the service recorded, as denied intents are kept too.
    if (auto why = unrecorded_intent_reference(guard->store().snapshot(), req->input_materials, req->user_pack_selection))
        return malformed(request, std::move(*why));
    auto done = record_submission(cp, guard->store(), request.request_id, *req, asset, outcome, caller_principal);
    if (!done) return failure_from(request.request_id, done.error());

    // A denied submission is also answered with success, since the recording worked. Callers have
    // to read admission_decision and reason_code to learn whether the work may proceed.
    json::Object r;
    r.insert_or_assign("admission_decision", name_of(done->admission.decision));
    r.insert_or_assign("admission_id", done->admission.admission_id.value);
    // The key is present in each answer and holds null when no approval was opened, so callers can
    // tell that case without testing for the key.
    r.insert_or_assign("approval_id", done->approval ? json::Value(done->approval->approval_id.value) : json::Value());
    r.insert_or_assign("authority_granted", false);
    r.insert_or_assign("canonical_revision", done->revision);
    r.insert_or_assign("intent_id", done->work.intent_id.value);
    r.insert_or_assign("product_asset_requirement", name_of(done->work.product_asset_requirement));
    r.insert_or_assign("reason_code", done->admission.reason_code);
    r.insert_or_assign("runtime_id", done->work.runtime_id);
    r.insert_or_assign("schema_version", std::string(INTENT_SUBMISSION_RESULT_SCHEMA));
    r.insert_or_assign("work_id", done->work.work_id.value);
    r.insert_or_assign("work_state", name_of(done->work.state));
    return success(request.request_id, json::Value(std::move(r)));
}

// ---- execution -----------------------------------------------------------------------

const domain::AdmissionRecord* admission_of(const storage::CanonicalSnapshot& s, const domain::AdmissionId& id) {
    // The returned pointer refers into the snapshot's map. executor_invoke copies the record
    // before it writes to the store; any other caller that goes on to write should do the same.
    auto it = s.admissions.find(id.value);
    return it == s.admissions.end() ? nullptr : &it->second;
}

// Continues the trail of an existing work under the current request's correlation id. Without a
// current execution on the work, the writer's execution id is left as it was constructed.
WorkEvents events_for(storage::CanonicalStore& store, const std::string& correlation_id,
                      const domain::WorkProjection& work) {
    WorkEvents p(store, correlation_id);
    p.intent_id = work.intent_id.value;
    p.work_id = work.work_id.value;
    if (work.current_execution_id) p.execution_id = work.current_execution_id->value;
    return p;
}

// Serves both a fresh reservation and a repeated one. A fresh one passes the sequence just written
// as revision, a repeat the snapshot's cursor, because a repeat writes nothing. An execution that
// cannot be turned into JSON shows as null while its id is still given.
json::Value reservation_value(const domain::ExecutionProjection& exec, const domain::WorkProjection& work,
                              std::uint64_t revision, bool replayed) {
    json::Object r;
    r.insert_or_assign("canonical_revision", revision);
    r.insert_or_assign("execution", json::to_value(exec).value_or(json::Value()));
    r.insert_or_assign("execution_id", exec.execution_id.value);
    r.insert_or_assign("replayed", replayed);
    r.insert_or_assign("schema_version", std::string(EXECUTION_RESERVATION_SCHEMA));
    r.insert_or_assign("work_id", work.work_id.value);
    r.insert_or_assign("work_state", name_of(work.state));
    return json::Value(std::move(r));
}

// Why a provider call cannot go out from here. The service holds no provider
// transport, so even a complete binding ends without a call.
std::pair<domain::ExecutorFailureCode, std::string> provider_call_blocker(
    const registry::RuntimeDefinition& runtime, const std::optional<domain::ExecutorBinding>& binding) {
    using F = domain::ExecutorFailureCode;
    // Decides how an absent binding is named: these two runtime types lack a model, every other
    // type lacks a project.
    const bool model = runtime.runtime_type == registry::HeadlessRuntimeType::AiModelRuntime ||
                       runtime.runtime_type == registry::HeadlessRuntimeType::RetrievalKnowledgeRuntime;
    // The checks go from the binding as a whole to its parts, and each branch returns a failure.
    // For a model runtime with a remote executor, a binding with model and project but 0
    // authorized calls gives DeniedPolicy; with 1 authorized call it gives TransportInterrupted.
    if (!binding)
        return model ? std::pair{F::UnboundModel, std::string("EXECUTOR_BINDING_MISSING: no model is bound to ") +
                                                      runtime.runtime_definition_id}
                     : std::pair{F::UnboundProject, std::string("EXECUTOR_BINDING_MISSING: no project is bound to ") +
                                                        runtime.runtime_definition_id};
    if (model && binding->model_id.empty())
        return {F::UnboundModel, "EXECUTOR_MODEL_UNBOUND: the binding names no model"};
    // Only a remote provider executor needs a project, so a binding without one passes this check
    // for any other executor type.
    if (runtime.executor && runtime.executor->executor_type == "REMOTE_PROVIDER_EXECUTOR" && binding->project_id.empty())
        return {F::UnboundProject, "EXECUTOR_PROJECT_UNBOUND: the binding names no project"};
    if (binding->authorized_provider_calls == 0)
        return {F::DeniedPolicy, "EXECUTOR_CALLS_NOT_AUTHORIZED: the binding authorizes no provider call"};
    // Names the provider if the runtime has an executor, and otherwise falls back to the runtime's
    // own id.
    return {F::TransportInterrupted, "PROVIDER_TRANSPORT_UNAVAILABLE: this service holds no transport to " +
                                         (runtime.executor ? runtime.executor->provider_id
                                                           : runtime.runtime_definition_id)};
}

constexpr std::string_view kVertexRuntime = "vertex.ai";

// The executor binding of a Vertex call from the portable runtime store, or
// why there is none: the resolver's refusal becomes the call's failure.
std::expected<domain::ExecutorBinding, std::pair<domain::ExecutorFailureCode, std::string>> resolve_vertex_binding(
    const domain::ControlPlaneConfig& config, const registry::RuntimeDefinition& runtime,
    const std::optional<domain::IntentRecord>& intent) {
    using F = domain::ExecutorFailureCode;
    // Without a configured store there is nothing to resolve against, which is reported in the
    // same class as a missing model.
    if (!config.portable_runtime_store_path)
        return std::unexpected(std::pair{F::UnboundModel, no_portable_runtime_store()});
    // A missing intent or an intent without text is passed on as empty input and not refused here,
    // which leaves the judgement to the resolver.
    const std::string input = intent ? intent->raw_request.value_or("") : std::string();
    auto binding = portable_binding_resolver::load_and_resolve_vertex_executor_binding(
        *config.portable_runtime_store_path, runtime, std::string_view(input));
    if (binding) return std::move(*binding);
    // Refers into the error held by binding, which lives until the return; the pair returned below
    // holds its own copy.
    const std::string& detail = binding.error().detail;
    // The failure code is chosen by the prefix of the resolver's message, so the resolver's
    // wording is part of the contract: a renamed prefix falls back to UnboundModel without any
    // error. A detail that starts with PORTABLE_BINDING_AMBIGUOUS, for instance, becomes
    // DeniedPolicy whatever follows it.
    F code = F::UnboundModel;
    if (detail.starts_with("PORTABLE_BINDING_UNAUTHORIZED") || detail.starts_with("PORTABLE_BINDING_IDENTITY_INVALID"))
        code = F::UnauthorizedIdentity;
    else if (detail.starts_with("PORTABLE_BINDING_ENDPOINT_MISMATCH"))
        code = F::UnboundProject;
    else if (detail.starts_with("PORTABLE_BINDING_PROVIDER_MISMATCH") || detail.starts_with("PORTABLE_BINDING_AMBIGUOUS"))
        code = F::DeniedPolicy;
    return std::unexpected(std::pair{code, detail});
}

// Built only from its arguments, with no clock and no fresh id, so the same records at the same
// ledger position give the same content.
json::Value governed_artifact(const domain::WorkProjection& work, const domain::IntentRecord* intent,
                              const registry::RuntimeDefinition& runtime, const storage::CanonicalSnapshot& s) {
    json::Object runtime_view;
    runtime_view.insert_or_assign("runtime_definition_id", runtime.runtime_definition_id);
    runtime_view.insert_or_assign("runtime_revision", runtime.runtime_revision);
    runtime_view.insert_or_assign("runtime_type", name_of(runtime.runtime_type));
    runtime_view.insert_or_assign("runtime_version", runtime.runtime_version);
    json::Array caps;
    // Without an intent the list stays empty but the key is still written, so the artifact keeps
    // its shape.
    if (intent != nullptr)
        for (auto c : intent->requested_capabilities) caps.push_back(json::Value(name_of(c)));
    json::Object a;
    a.insert_or_assign("authority_granted", false);
    // The cursor and the last event digest tie the artifact to one point in the ledger, which is
    // why it must be built from the snapshot current at that moment.
    a.insert_or_assign("canonical_revision", s.projection_cursor);
    a.insert_or_assign("last_event_digest", s.last_event_digest);
    // The request appears only as a digest, so the artifact can be matched to its text without
    // carrying it.
    a.insert_or_assign("raw_request_digest",
                       util::sha256_prefixed(intent != nullptr ? intent->raw_request.value_or("") : std::string()));
    a.insert_or_assign("requested_capabilities", std::move(caps));
    a.insert_or_assign("runtime", std::move(runtime_view));
    a.insert_or_assign("schema_version", std::string(kArtifactSchema));
    a.insert_or_assign("work_id", work.work_id.value);
    return json::Value(std::move(a));
}

// The optional fields tell the outcomes apart. settled is empty only when the receipt waits for a
// product asset, artifact_digest is set only by an in-process run, and failure_reason only on the
// provider path.
struct Invoked {
    domain::WorkProjection work;
    domain::ExecutionProjection exec;
    std::optional<Settled> settled;
    std::optional<std::string> artifact_digest;
    std::optional<std::string> failure_reason;
    std::uint64_t revision = 0;
};

// Expects a reserved execution, its work and its admission, with the store locked. work and exec
// are the function's own copies and come back in the result only on success; after an error the
// caller has to rely on what the store recorded.
std::expected<Invoked, ControlPlaneError> invoke_execution(const ControlPlane& cp, storage::CanonicalStore& store,
                                                           const std::string& correlation_id,
                                                           domain::WorkProjection work,
                                                           domain::ExecutionProjection exec,
                                                           const domain::AdmissionRecord& admission) {
    auto runtime = cp.registries().runtime(work.runtime_id);
    if (!runtime)
        return std::unexpected(ControlPlaneError::integrity("admitted work " + work.work_id.value +
                                                            " names an unregistered runtime"));
    // The intent is copied out of the snapshot because the steps below write to the same store.
    // The reference itself is not used after that copy.
    const storage::CanonicalSnapshot& s = store.snapshot();
    auto intent_it = s.intents.find(work.intent_id.value);
    const std::optional<domain::IntentRecord> intent =
        intent_it == s.intents.end() ? std::nullopt : std::optional(intent_it->second);
    WorkEvents p = events_for(store, correlation_id, work);
    Invoked out;
    Settlement settlement;
    // Derived from the runtime id alone, so works of one runtime share a contract: vertex.ai gives
    // "contract:governed-work:vertex.ai".
    settlement.contract_id = "contract:governed-work:" + runtime->runtime_definition_id;

    if (runtime->runtime_type == registry::HeadlessRuntimeType::DeterministicExecutionRuntime) {
        // The builder receives the snapshot as a parameter instead of using the one read above, so
        // run_in_process decides at which ledger position the artifact is taken.
        auto run = run_in_process(store, p, work, exec, *runtime, [&](const storage::CanonicalSnapshot& now) {
            return governed_artifact(work, intent ? &*intent : nullptr, *runtime, now);
        });
        if (!run) return std::unexpected(run.error());
        // Set before validation is looked at, so a rejected run still reports the digest of what
        // it produced.
        out.artifact_digest = run->artifact_digest;
        // Only a valid run waits for its asset. An invalid one goes to the other branch even if an
        // asset was required, and is closed as Rejected.
        if (run->valid && work.product_asset_requirement == domain::ProductAssetRequirement::Required) {
            // The receipt waits for the product asset the work was submitted for.
            TRY(move_work(work, WorkState::AssetRegistrationPending, "ProductAssetRegistrationPending"));
            TRY(p.append_records("ProductAssetRegistrationPending", member("execution", exec), member("work", work)));
        } else {
            // All of these follow from the one validity flag and must agree. A valid run gives
            // PassedValidation, the runtime's claim ceiling and a closure awaiting a person; an
            // invalid one gives Stop, a Rejected closure and no acceptance to wait for.
            settlement.occasion = run->valid ? ReceiptOccasion::PassedValidation : ReceiptOccasion::Stop;
            settlement.claim_boundary = run->valid ? runtime->claim_ceiling : std::string(kDeterministicClaim);
            settlement.disposition = run->valid ? domain::ClosureDisposition::AwaitingHumanAcceptance
                                                : domain::ClosureDisposition::Rejected;
            settlement.closed_state = run->valid ? WorkState::AwaitingHumanAcceptance : WorkState::Rejected;
            settlement.human_acceptance_required = run->valid;
            auto settled = issue_receipt_and_closure(p, work, exec, admission, settlement);
            if (!settled) return std::unexpected(settled.error());
            out.settled = std::move(*settled);
        }
    } else {
        // No call leaves this process; the ledger records the reserved call
        // and its failure so the work never reads as executed.
        auto& call = exec.executor_call;
        // From here the edits to call change exec itself, since call refers into it, so each later
        // write of the execution also carries the call's state.
        exec.state = domain::ExecutionState::Starting;
        exec.started_at = util::now_rfc3339();
        call.call_state = domain::ExecutorCallState::Ready;
        call.call_id = util::new_id("executor-call");
        call.reserved_calls = 1;
        call.started_at = exec.started_at;
        // move_work is given no store, so the new state exists only in memory until append_records
        // writes it. Moving first means that a refused transition leaves no event behind.
        TRY(move_work(work, WorkState::ExecutionStarting, "ExecutorCallReserved"));
        TRY(p.append_records("ExecutorCallReserved", member("execution", exec), member("work", work)));

        // A managed Vertex call is bound only by the one binding the user
        // approved in the portable runtime store, never by the request.
        std::optional<std::pair<domain::ExecutorFailureCode, std::string>> vertex_refusal;
        // For this runtime a resolved binding replaces the one copied from the intent at
        // reservation. A refusal is kept aside, and becomes the recorded failure below.
        if (runtime->runtime_definition_id == kVertexRuntime) {
            auto resolved = resolve_vertex_binding(cp.config(), *runtime, intent);
            if (resolved) exec.executor_binding = std::move(*resolved);
            else vertex_refusal = std::move(resolved.error());
        }
        // A Vertex refusal takes precedence. A resolved Vertex binding still goes through
        // provider_call_blocker like any other, so both ways end with a failure code and a reason.
        auto [code, reason] = vertex_refusal ? *vertex_refusal : provider_call_blocker(*runtime, exec.executor_binding);
        // The one reserved call is settled as one failed call, which balances the count, while
        // provider_call_performed states that nothing was sent.
        call.call_state = domain::ExecutorCallState::Failed;
        call.settled_calls = 1;
        call.provider_call_performed = false;
        call.failure_code = code;
        call.settled_at = util::now_rfc3339();
        exec.state = domain::ExecutionState::Exited;
        // Reuses the settlement time, so the execution's exit and the end of its call carry the
        // same timestamp.
        exec.exited_at = call.settled_at;
        exec.validation = domain::ValidationDisposition::Blocked;
        TRY(move_work(work, WorkState::ValidationBlocked, "ExecutorCallFailed"));
        // The payload is assembled by hand here because this event carries a third member,
        // executor_failure, beside the execution and the work.
        auto payload = payload_of(member("execution", exec), member("work", work));
        if (!payload) return std::unexpected(payload.error());
        json::Object failure_view;
        failure_view.insert_or_assign("failure_code", name_of(code));
        failure_view.insert_or_assign("reason", reason);
        payload->insert_or_assign("executor_failure", json::Value(std::move(failure_view)));
        TRY(p.append("ExecutorCallFailed", std::move(*payload)));
        out.failure_reason = reason;

        settlement.claim_boundary = std::string(kNoProviderCallClaim);
        settlement.disposition = domain::ClosureDisposition::Blocked;
        settlement.closed_state = WorkState::ValidationBlocked;
        settlement.human_acceptance_required = false;
        // A runtime without an executor leaves both ids as Settlement initialises them.
        if (runtime->executor) {
            settlement.executor_id = runtime->executor->executor_id;
            settlement.provider_id = runtime->executor->provider_id;
        }
        // Comes after ExecutorCallFailed is written, so the ledger holds the failure before the
        // receipt and closure that rest on it.
        auto settled = issue_receipt_and_closure(p, work, exec, admission, settlement);
        if (!settled) return std::unexpected(settled.error());
        out.settled = std::move(*settled);
    }
    // Moved out only now, because both the settlement and the event writes above still needed
    // them. The revision is read last so that it includes the settlement's events.
    out.work = std::move(work);
    out.exec = std::move(exec);
    out.revision = p.last_sequence;
    return out;
}

#undef TRY

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// Writes the same keys for each outcome and fills the absent parts with null. A work waiting for
// its product asset has null closure and receipt fields; a blocked provider call has those filled,
// a null artifact_digest, and a failure code and reason.
json::Value invocation_value(const Invoked& o) {
    const auto& call = o.exec.executor_call;
    json::Object r;
    r.insert_or_assign("artifact_digest", text_or_null(o.artifact_digest));
    r.insert_or_assign("authority_granted", false);
    r.insert_or_assign("canonical_revision", o.revision);
    r.insert_or_assign("closure_digest", text_or_null(o.settled ? std::optional(o.settled->closure.closure_digest)
                                                                : std::nullopt));
    r.insert_or_assign("closure_disposition",
                       o.settled ? json::Value(name_of(o.settled->closure.disposition)) : json::Value());
    r.insert_or_assign("closure_id", text_or_null(o.settled ? std::optional(o.settled->closure.closure_id.value)
                                                            : std::nullopt));
    r.insert_or_assign("execution_id", o.exec.execution_id.value);
    r.insert_or_assign("execution_state", name_of(o.exec.state));
    r.insert_or_assign("executor_call_state", name_of(call.call_state));
    r.insert_or_assign("failure_code", call.failure_code ? json::Value(name_of(*call.failure_code)) : json::Value());
    r.insert_or_assign("failure_reason", text_or_null(o.failure_reason));
    // The first operand guards the second: without a settlement the answer is false and the empty
    // optional is not read.
    r.insert_or_assign("human_acceptance_required", o.settled && o.settled->closure.human_acceptance_required);
    r.insert_or_assign("intent_id", o.work.intent_id.value);
    r.insert_or_assign("provider_call_performed", call.provider_call_performed);
    r.insert_or_assign("receipt_digest", text_or_null(o.settled ? std::optional(o.settled->receipt.receipt_digest)
                                                                : std::nullopt));
    r.insert_or_assign("receipt_id", text_or_null(o.settled ? std::optional(o.settled->receipt.receipt_id.value)
                                                            : std::nullopt));
    r.insert_or_assign("runtime_id", o.work.runtime_id);
    r.insert_or_assign("schema_version", std::string(EXECUTOR_INVOCATION_RESULT_SCHEMA));
    r.insert_or_assign("validation_disposition", name_of(o.exec.validation));
    r.insert_or_assign("work_id", o.work.work_id.value);
    r.insert_or_assign("work_state", name_of(o.work.state));
    return json::Value(std::move(r));
}

}  // namespace

// For work that needs no product asset: a valid in-process run goes straight to its receipt and
// closure.
ControlPlaneResponse intent_submit(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    return submit(cp, peer, request, domain::ProductAssetRequirement::NotRequired);
}

// Goes through the same checks and admission as a plain submission. The requirement takes effect
// at invocation, where a valid in-process run stops at AssetRegistrationPending without a receipt.
ControlPlaneResponse intent_submit_product_asset_required(const ControlPlane& cp, const Peer& peer,
                                                          const ControlPlaneRequest& request) {
    return submit(cp, peer, request, domain::ProductAssetRequirement::Required);
}

ControlPlaneResponse approvals_pending(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    if (!request.payload.is_object()) return malformed(request, "approvals.pending needs a JSON object payload");
    return cp.read_committed([&](const storage::CanonicalSnapshot& s) {
        // These pointers refer into the snapshot and are used only inside this callback, so the
        // records need not be copied for sorting.
        std::vector<const domain::ApprovalProjection*> pending;
        for (const auto& [id, a] : s.approvals)
            if (a.state == domain::ApprovalState::Pending) pending.push_back(&a);
        // Oldest first, which matters because the list may be cut to fit and the longest waiting
        // should survive. Approvals with equal times keep the order of the map.
        std::stable_sort(pending.begin(), pending.end(),
                         [](const auto* a, const auto* b) { return a->created_at < b->created_at; });
        json::Array list;
        for (const auto* a : pending) {
            // One approval that cannot be converted fails the whole answer, so the list does not
            // silently omit it.
            auto v = record_value(*a);
            if (!v) return failure_from(request.request_id, v.error());
            list.push_back(std::move(*v));
        }
        json::Object r;
        r.insert_or_assign("approvals", std::move(list));
        r.insert_or_assign("canonical_revision", s.projection_cursor);
        // Counted from the full set before the list is trimmed: if 40 wait and 25 fit, this says
        // 40.
        r.insert_or_assign("pending_count", static_cast<std::uint64_t>(pending.size()));
        r.insert_or_assign("schema_version", std::string(PENDING_APPROVALS_SCHEMA));
        // The longest waiting that fit in one answer; `pending_count` says
        // how many wait.
        keep_first_that_fit(r, "approvals");
        return success(request.request_id, json::Value(std::move(r)));
    });
}

// Settles one pending approval for good. Approvals that belong to a source review are handed over
// first; the rest change the approval and its work together.
ControlPlaneResponse approval_decide(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    auto approval_id = required_text(request.payload, request.command, "approval_id");
    if (!approval_id) return malformed(request, approval_id.error());
    if (approval_id->empty()) return malformed(request, "APPROVAL_ID_EMPTY: an approval identity is required");
    auto decision = required_text(request.payload, request.command, "decision");
    if (!decision) return malformed(request, decision.error());
    // The match is exact and case-sensitive, so "grant" is refused rather than read as a decision.
    if (*decision != "GRANT" && *decision != "REJECT")
        return malformed(request, "APPROVAL_DECISION_INVALID: expected GRANT or REJECT");
    const bool grant = *decision == "GRANT";

    // Held to the end, so the test for Pending and the write of the decision are not separated,
    // and a second decision finds the first one already recorded.
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto ait = s.approvals.find(*approval_id);
    if (ait == s.approvals.end())
        return failure(request.request_id, CODE_APPROVAL_NOT_FOUND, "APPROVAL_UNKNOWN: " + *approval_id);
    // A source review's approval allows its one model call: decided the way
    // the review's own decision is, and leading on to that call.
    if (auto reviewed = decide_source_review_approval(peer, request, guard->store(), ait->second, grant))
        return std::move(*reviewed);
    // A copy: the changes below reach the store only through the event, and an early return leaves
    // the recorded approval as it was.
    domain::ApprovalProjection approval = ait->second;
    // A repeated decision is refused even when it is the same as the first, unlike a repeated
    // reservation, which is answered again.
    if (approval.state != domain::ApprovalState::Pending)
        return failure(request.request_id, CODE_APPROVAL_ALREADY_DECIDED,
                       "APPROVAL_ALREADY_DECIDED: approval " + approval.approval_id.value + " is " +
                           name_of(approval.state));
    auto wit = s.works.find(approval.work_id.value);
    if (wit == s.works.end())
        return failure_from(request.request_id,
                            ControlPlaneError::integrity("approval " + approval.approval_id.value + " has no work"));
    domain::WorkProjection work = wit->second;
    // The link must hold from both sides: the work has to be waiting, and for this very approval.
    // If it names a different approval, the decision is refused with a state conflict.
    if (work.state != WorkState::ApprovalPending || !work.pending_approval_id ||
        work.pending_approval_id->value != approval.approval_id.value)
        return failure(request.request_id, CODE_WORK_STATE_CONFLICT,
                       "WORK_NOT_AWAITING_APPROVAL: work " + work.work_id.value + " is " + name_of(work.state));

    approval.state = grant ? domain::ApprovalState::Granted : domain::ApprovalState::Rejected;
    approval.decided_at = util::now_rfc3339();
    // Cleared together with the state change, so the decided work no longer points at an approval
    // it is not waiting for.
    work.pending_approval_id.reset();
    const std::string_view event = grant ? "ApprovalGranted" : "ApprovalRejected";
    WorkEvents p = events_for(guard->store(), request.request_id, work);
    // A grant leads to AdmissionAllowed, the state execution_reserve asks for. A rejection leads
    // to Rejected, which cannot be reserved.
    if (auto moved = move_work(work, grant ? WorkState::AdmissionAllowed : WorkState::Rejected, event); !moved)
        return failure_from(request.request_id, moved.error());
    // Approval and work go into one event, so the ledger cannot show a decided approval beside a
    // work that still waits for it.
    if (auto r = p.append_records(std::string(event), member("approval", approval), member("work", work)); !r)
        return failure_from(request.request_id, r.error());

    json::Object out;
    out.insert_or_assign("approval_id", approval.approval_id.value);
    out.insert_or_assign("approval_state", name_of(approval.state));
    out.insert_or_assign("canonical_revision", p.last_sequence);
    out.insert_or_assign("decision", *decision);
    out.insert_or_assign("schema_version", std::string(APPROVAL_DECISION_RESULT_SCHEMA));
    out.insert_or_assign("work_id", work.work_id.value);
    out.insert_or_assign("work_state", name_of(work.state));
    return success(request.request_id, json::Value(std::move(out)));
}

// Creates the execution that executor_invoke later runs. Repeating the command for a work that is
// still reserved returns the existing execution instead of a second one.
ControlPlaneResponse execution_reserve(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    auto work_id = required_text(request.payload, request.command, "work_id");
    if (!work_id) return malformed(request, work_id.error());
    if (work_id->empty()) return malformed(request, "WORK_ID_EMPTY: a work identity is required");

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto wit = s.works.find(*work_id);
    if (wit == s.works.end())
        return failure(request.request_id, CODE_WORK_NOT_FOUND, "WORK_UNKNOWN: work " + *work_id + " is not recorded");
    domain::WorkProjection work = wit->second;
    // A caller that lost the first answer can ask again: this path writes nothing and marks the
    // answer as replayed. If the named execution is not in the snapshot, control falls through and
    // the state check below refuses the work.
    if (work.state == WorkState::ExecutionReserved && work.current_execution_id) {
        auto eit = s.executions.find(work.current_execution_id->value);
        if (eit != s.executions.end())
            return success(request.request_id, reservation_value(eit->second, work, s.projection_cursor, true));
    }
    if (work.state != WorkState::AdmissionAllowed)
        return failure(request.request_id, CODE_WORK_STATE_CONFLICT,
                       "WORK_NOT_ADMITTED: work " + work.work_id.value + " is " + name_of(work.state));
    const domain::AdmissionRecord* admission = nullptr;
    // Any decision but Deny counts, including RequireApproval: approval_decide records only the
    // approval and the work, so the admission of a granted work still reads RequireApproval.
    for (const auto& [id, a] : s.admissions)
        if (a.work_id.value == work.work_id.value && a.decision != domain::AdmissionDecision::Deny) admission = &a;
    auto runtime = cp.registries().runtime(work.runtime_id);
    // The work's state already says it was admitted, so a missing admission or runtime is reported
    // as an integrity error and not as the caller's mistake.
    if (admission == nullptr || !runtime)
        return failure_from(request.request_id, ControlPlaneError::integrity("admitted work " + work.work_id.value +
                                                                             " lacks its admission or runtime"));
    auto iit = s.intents.find(work.intent_id.value);

    WorkEvents p = events_for(guard->store(), request.request_id, work);
    domain::ExecutionProjection exec =
        new_execution(p, work, *admission, runtime->runtime_definition_id, request.request_id);
    // The binding and execution settings are copied from the intent into the execution. A missing
    // intent is tolerated and leaves the execution without them.
    if (iit != s.intents.end()) {
        exec.executor_binding = iit->second.executor_binding;
        exec.execution_intelligence = iit->second.execution_intelligence;
    }
    // Only runtimes that go through a provider get a call record made ready. A binding that
    // authorizes 3 calls gives 3 here, and no binding gives 0; a deterministic runtime leaves the
    // call untouched.
    if (runtime->runtime_type != registry::HeadlessRuntimeType::DeterministicExecutionRuntime) {
        exec.executor_call.call_state = domain::ExecutorCallState::Ready;
        exec.executor_call.authorized_calls = exec.executor_binding ? exec.executor_binding->authorized_provider_calls : 0;
    }
    if (auto r = reserve_execution(p, work, exec); !r) return failure_from(request.request_id, r.error());
    return success(request.request_id, reservation_value(exec, work, p.last_sequence, false));
}

// Runs a reserved execution and settles it as far as it can. The guard taken below lives to the
// end, so the run, its settlement and the clean-up after an error all happen under one lock.
ControlPlaneResponse executor_invoke(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    auto execution_id = required_text(request.payload, request.command, "execution_id");
    if (!execution_id) return malformed(request, execution_id.error());
    if (execution_id->empty()) return malformed(request, "EXECUTION_ID_EMPTY: an execution identity is required");

    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const storage::CanonicalSnapshot& s = guard->store().snapshot();
    auto eit = s.executions.find(*execution_id);
    if (eit == s.executions.end())
        return failure(request.request_id, CODE_EXECUTION_NOT_FOUND,
                       "EXECUTION_UNKNOWN: execution " + *execution_id + " is not recorded");
    // Copied, like the work below, because invoke_execution writes to the store that owns this
    // snapshot and the originals may change under it.
    const domain::ExecutionProjection exec = eit->second;
    auto wit = s.works.find(exec.work_id.value);
    if (wit == s.works.end())
        return failure_from(request.request_id,
                            ControlPlaneError::integrity("execution " + *execution_id + " has no work"));
    const domain::WorkProjection work = wit->second;
    // An execution runs once: anything past its reservation is refused.
    if (exec.state != domain::ExecutionState::Reserved || work.state != WorkState::ExecutionReserved ||
        !work.current_execution_id || work.current_execution_id->value != exec.execution_id.value)
        return failure(request.request_id, CODE_EXECUTION_ALREADY_INVOKED,
                       "EXECUTION_NOT_RESERVED: execution " + *execution_id + " is " + name_of(exec.state) +
                           " and its work " + name_of(work.state));
    // Looked up by the id stored in the execution, so the receipt rests on the admission that the
    // reservation was made under.
    const domain::AdmissionRecord* admission = admission_of(s, exec.admission_id);
    if (admission == nullptr)
        return failure_from(request.request_id,
                            ControlPlaneError::integrity("execution " + *execution_id + " lacks its admission"));

    // Copied before the first write, since the pointer refers into the snapshot's map.
    const domain::AdmissionRecord admitted = *admission;
    // An error here means that the steps could not be carried out or recorded. A blocked provider
    // call or a failed validation comes back as a normal result.
    auto done = invoke_execution(cp, guard->store(), request.request_id, work, exec, admitted);
    if (!done) {
        // Cut off by a write the store refused: the execution is not left
        // looking alive until a restart.
        (void)cp.interrupt_if_left_running(guard->store(), work.work_id.value);
        // Answers with the error that stopped the invocation. The outcome of the interruption
        // above is discarded so that it cannot hide that cause.
        return failure_from(request.request_id, done.error());
    }
    // Success means that the invocation was carried through and recorded. Whether the work itself
    // succeeded is told by validation_disposition, work_state and failure_code in the answer.
    return success(request.request_id, invocation_value(*done));
}

}  // namespace headless::service
