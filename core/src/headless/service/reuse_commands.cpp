/*
 * Turns a validated execution into a distillation, the distillation into a candidate user pack,
 * moves packs through their lifecycle, and weighs indexed packs for reuse by a work. Each handler
 * parses its payload, takes the store lock and holds it through reading, checking and appending,
 * so a step is recorded against the same state it was checked on. Changes are made on local copies
 * and reach the store only as appended events, after which the answer reads the new snapshot.
 * Distillations and packs have ids derived from their source, so a repeated request finds the
 * first record; lifecycle steps are recognised by an idempotency key looked up in the ledger.
 */
#include "headless/service/reuse_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "headless/domain/reuse_records.hpp"
#include "headless/executable_pack/executable_pack.hpp"
#include "headless/ipc/user_pack_lifecycle.hpp"
#include "headless/reuse/user_pack_index.hpp"
#include "headless/service/answer_room.hpp"
#include "headless/service/answers.hpp"
#include "headless/service/invocation/reuse_requests.hpp"
#include "headless/service/local_work.hpp"
#include "headless/service/work_events.hpp"
#include "headless/storage/event.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/record_digest.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"

namespace headless::service {

using domain::ControlPlaneError;
using domain::GovernedUserPack;
using domain::RevisionedExecutionIntelligenceRef;
using domain::UserPackIndexEntry;
using domain::ValidatedWorkDistillation;
using ipc::ControlPlaneRequest;
using ipc::ControlPlaneResponse;
using ipc::UserPackLifecycleCommandEnvelope;
using ipc::UserPackLifecycleCommandKind;
using tresmill::AssetState;

namespace {

// What the ledger keeps of each lifecycle step beside the pack itself: enough
// to honour the envelope's idempotency key and to tell who asked.
struct UserPackLifecycleStep {
    // The enum name of the command. `pack_history` matches it together with the pack and the
    // idempotency key, so one key may serve a register and a later index of the same pack.
    std::string command;
    std::string pack_id;
    std::string idempotency_key;
    // Digest of the whole envelope as compact text. It tells a true repeat from another request
    // that uses the same key.
    std::string request_digest;
    // The principal the envelope names, which `lifecycle` has compared with the caller's own;
    // `peer_identity` holds the account of the connected peer beside it.
    std::string actor_identity_ref;
    std::string role;
    std::string peer_identity;
    std::string reason_ref;
    // State names before and after the step, for example the candidate state and the registered
    // state for a register.
    std::string from_state;
    std::string to_state;
};
JSON_RECORD(UserPackLifecycleStep);
// Unknown members are skipped because steps are read back from the ledger, and a step with members
// added to it must still be found as a prior one. The request payloads below refuse unknown
// members instead.
JSON_RECORD_DEF(UserPackLifecycleStep, json::Unknown::Skip, JSON_F(command), JSON_F(pack_id),
                JSON_F(idempotency_key), JSON_F(request_digest), JSON_F(actor_identity_ref), JSON_F(role),
                JSON_F(peer_identity), JSON_F(reason_ref), JSON_F(from_state), JSON_F(to_state));

// Payloads of the plain reuse commands.
struct DistillationCreateRequest {
    std::string execution_id;
    domain::DistillationRequest request;
};
JSON_RECORD(DistillationCreateRequest);
// An unknown member makes the request malformed, so a misspelt optional field is reported to the
// caller and not silently ignored.
JSON_RECORD_DEF(DistillationCreateRequest, json::Unknown::Refuse, JSON_F(execution_id), JSON_F(request));

struct UserPackFormRequest {
    std::string distillation_id;
};
JSON_RECORD(UserPackFormRequest);
JSON_RECORD_DEF(UserPackFormRequest, json::Unknown::Refuse, JSON_F(distillation_id));

struct UserPackResolveRequest {
    std::string work_id;
};
JSON_RECORD(UserPackResolveRequest);
JSON_RECORD_DEF(UserPackResolveRequest, json::Unknown::Refuse, JSON_F(work_id));

constexpr std::string_view kNoAuthority = "NO_AUTHORITY_GRANTED";
constexpr std::string_view kUserPackValidationProfile = "VALIDATED_LOCAL_WORK_REUSE_V1";
// The revision given to all four lineage references of a distillation; the pattern, method and
// capsule ones pass unchanged into the pack and its payload.
constexpr std::string_view kLineageRevision = "1.0.0";

// The event types `pack_history` looks at. An event that changes a pack but is not listed here
// would not move the pack's last change, so a stale expected revision would be accepted. The last
// one is not written by the commands below, yet it counts as a change.
constexpr std::string_view kPackEvents[] = {"UserPackFormed",     "UserPackRegistered",
                                            "UserPackIndexed",    "UserPackRevoked",
                                            "UserPackSuperseded", "DownloadedUserPackMadeLocallyAvailable"};

using Answer = std::expected<json::Value, ControlPlaneResponse>;

// Keeps the first `n` hex digits of the SHA-256, four bits each: 32 digits keep 128 bits and 16
// keep 64. Ids built from it depend on the length, so changing `n` at a call makes earlier records
// unfindable under the new id.
std::string hex(std::string_view text, std::size_t n) { return util::sha256_hex(text).substr(0, n); }

// The result is the failure answer, so an empty optional means success and callers write `if (auto
// bad = ...) return *bad`. On failure `out` is left as it was.
template <class R>
std::optional<ControlPlaneResponse> read_payload(const ControlPlaneRequest& request, R& out) {
    auto r = json::from_value<R>(json::Value(request.payload));
    if (!r) return malformed(request, request.command + ": " + r.error().to_string());
    out = std::move(*r);
    return std::nullopt;
}

// Self-digest over the compact text with the digest member emptied.
template <class R, class M>
std::expected<std::string, ControlPlaneError> self_digest(const R& record, M R::*digest) {
    // A digest cannot cover its own value, so the member is blanked first, and whoever recomputes
    // it must blank the same member. All other members have to be final before the call. The local
    // `hex` hides the function of that name here.
    auto hex = util::record_digest_hex(record, {json::blank(record.*digest)});
    if (!hex) return std::unexpected(ControlPlaneError::from_json(hex.error()));
    return "sha256:" + *hex;
}

// The common head of every reuse answer.
json::Object answer_head(std::string_view operation, std::uint64_t revision, bool replayed) {
    // Callers that append pass the cursor they read afterwards, so `current_revision` already
    // includes the step just recorded.
    json::Object o;
    o.insert_or_assign("authority_granted", false);
    o.insert_or_assign("current_revision", revision);
    o.insert_or_assign("operation", std::string(operation));
    o.insert_or_assign("replayed", replayed);
    o.insert_or_assign("schema_version", std::string(REUSE_RESULT_SCHEMA));
    return o;
}

// Follows the convention of `read_payload`: a returned value is the failure to answer with, and
// the object is then unchanged.
template <class R>
std::optional<ControlPlaneResponse> put_record(const ControlPlaneRequest& request, json::Object& o,
                                               std::string_view key, const R& record) {
    auto v = record_value(record);
    if (!v) return failure_from(request.request_id, v.error());
    o.insert_or_assign(std::string(key), std::move(*v));
    return std::nullopt;
}

// Work without a semantic intent still gets a class, so a pack formed from it is bound to
// `UNCLASSIFIED` and not to an empty name. `distil` and the resolve handler both use this
// function, which keeps their classes comparable.
std::string intent_class_of(const domain::WorkProjection& work) {
    if (work.semantic_intent) return std::string(json::enum_name(work.semantic_intent->intent_type));
    return "UNCLASSIFIED";
}

// Reads the recorded intent and not the work's semantic intent. When the intent is not recorded
// the list is empty; in resolve that rules out each index entry that requires a capability.
std::vector<std::string> requested_capabilities(const storage::CanonicalSnapshot& s, const domain::WorkProjection& w) {
    std::vector<std::string> out;
    if (auto it = s.intents.find(w.intent_id.value); it != s.intents.end())
        for (auto c : it->second.requested_capabilities) out.emplace_back(json::enum_name(c));
    return out;
}

// Accepts 1 to 64 characters, starting with a letter: `TEAM_7` passes, while `7TEAM`, `_TEAM` and
// `team` do not. The emptiness test comes first because `front` needs a character to read.
bool is_workspace_scope(std::string_view id) {
    if (id.empty() || id.size() > 64 || !(id.front() >= 'A' && id.front() <= 'Z')) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// ---- distillation ---------------------------------------------------------------------

struct Distilled {
    ValidatedWorkDistillation distillation;
    bool replayed = false;
};

// Distils one validated execution; the same execution and request always give
// the same distillation, recorded once.
std::expected<Distilled, ControlPlaneResponse> distil(storage::CanonicalStore& store, const ControlPlaneRequest& request,
                                                      const std::string& execution_id,
                                                      const domain::DistillationRequest& ask,
                                                      const std::string& created_by) {
    // The caller must hold the store lock. Everything taken from the snapshot by reference is read
    // before the append at the end.
    const storage::CanonicalSnapshot& s = store.snapshot();
    auto refuse = [&](std::string_view code, std::string message) {
        return std::unexpected(failure(request.request_id, code, std::move(message)));
    };
    if (!is_workspace_scope(ask.workspace_scope))
        return std::unexpected(malformed(request, "DISTILLATION_WORKSPACE_SCOPE_INVALID: a workspace identifier "
                                                  "(upper-case letters, digits, underscores) is required"));
    // An absent scope and an empty one would hash to the same distillation id, because the id uses
    // an empty string for an absent scope. Refusing the empty one leaves a single meaning: no
    // repository scope.
    if (ask.repository_scope && ask.repository_scope->empty())
        return std::unexpected(malformed(request, "DISTILLATION_REPOSITORY_SCOPE_INVALID: empty repository scope"));
    auto e = s.executions.find(execution_id);
    if (e == s.executions.end()) return refuse(CODE_REUSE_NOT_FOUND, "EXECUTION_NOT_FOUND: " + execution_id);
    const domain::ExecutionProjection& exec = e->second;
    if (exec.validation != domain::ValidationDisposition::Passed)
        return refuse(CODE_REUSE_SOURCE_NOT_ELIGIBLE, "DISTILLATION_REQUIRES_PASSED_VALIDATION: execution " +
                                                          execution_id + " is " +
                                                          std::string(json::enum_name(exec.validation)));
    auto w = s.works.find(exec.work_id.value);
    if (w == s.works.end()) return refuse(CODE_REUSE_NOT_FOUND, "WORK_NOT_FOUND: " + exec.work_id.value);
    const domain::WorkProjection& work = w->second;
    const domain::ReceiptRecord* receipt = nullptr;
    if (work.receipt_id)
        if (auto r = s.receipts.find(work.receipt_id->value); r != s.receipts.end()) receipt = &r->second;
    // The receipt must be the one the work holds now, must belong to this execution and must
    // itself record a passed validation. If the work has since taken a receipt for another
    // execution, the earlier execution is no longer eligible. The test runs before the replay
    // lookup, so it applies to repeated requests too.
    if (receipt == nullptr || receipt->execution_id.value != execution_id ||
        receipt->validation_disposition != domain::ValidationDisposition::Passed)
        return refuse(CODE_REUSE_SOURCE_NOT_ELIGIBLE,
                      "DISTILLATION_REQUIRES_RECEIPT: work " + work.work_id.value +
                          " holds no receipt of a passed validation for execution " + execution_id);

    // The newlines keep neighbouring parts from running together, so moving a character from one
    // part to the next gives another id. `created_by` is not part of it: a second caller with the
    // same execution, trigger and scopes gets the first caller's record.
    const std::string distillation_id =
        "distillation:" + hex(execution_id + "\n" + std::string(json::enum_name(ask.trigger)) + "\n" +
                                  ask.workspace_scope + "\n" + ask.repository_scope.value_or(""),
                              32);
    // The stored record is returned as it is, even if the work has changed since, so
    // `source_work_digest` and `created_by` still describe the first distillation.
    if (auto found = s.distillations.find(distillation_id); found != s.distillations.end())
        return Distilled{found->second, true};

    // Shared by the four lineage ids below, which therefore differ only in their prefix, such as
    // `pattern:distilled-` and `pack:distilled-`.
    const std::string lineage = hex(distillation_id, 16);
    ValidatedWorkDistillation d;
    d.schema_version = std::string(VALIDATED_WORK_DISTILLATION_SCHEMA);
    d.distillation_id = distillation_id;
    d.source_work_id = work.work_id.value;
    d.source_execution_id = execution_id;
    auto work_text = json::to_compact(work);
    if (!work_text) return std::unexpected(failure_from(request.request_id, ControlPlaneError::from_json(work_text.error())));
    // Covers the whole work projection as it stands at this moment, so a later change to the work
    // no longer matches this digest.
    d.source_work_digest = util::sha256_prefixed(*work_text);
    // The receipt's digest comes first, then the execution's, then an empty text.
    // `local_work_reuse_form` checks the caller's source digest by the same order of choice, so
    // both places must change together.
    d.source_result_digest = receipt->normalized_result_digest.value_or(exec.normalized_result_digest.value_or(""));
    d.source_validation_digest = "sha256:" + receipt->receipt_digest;
    d.source_validation_revision = std::to_string(receipt->validation_revision);
    d.source_consumption_record = receipt->receipt_id.value;
    d.source_authority_context = receipt->authority_decision_id.value;
    d.source_completion_state = std::string(json::enum_name(work.state));
    d.distillation_policy_decision = "CANDIDATE_ONLY_" + std::string(json::enum_name(ask.trigger));
    d.intent_class = intent_class_of(work);
    if (work.semantic_intent)
        for (auto c : work.semantic_intent->constraints) d.context_constraints.emplace_back(json::enum_name(c));
    d.workspace_scope = ask.workspace_scope;
    d.repository_scope = ask.repository_scope;
    d.required_capabilities = requested_capabilities(s, work);
    // The work's runtime is the only interface recorded. `candidate_pack` copies it into
    // `runtime_compatibility`, and resolve then rejects the pack for work on another runtime.
    d.required_interfaces = {work.runtime_id};
    d.pattern_lineage = {"pattern:distilled-" + lineage, std::string(kLineageRevision)};
    d.method_lineage = {"method:distilled-" + lineage, std::string(kLineageRevision)};
    d.pack_lineage = {"pack:distilled-" + lineage, std::string(kLineageRevision)};
    d.capsule_lineage = {"capsule:distilled-" + lineage, std::string(kLineageRevision)};
    // With no result digest the lineage stays an empty list, not a list holding one empty text.
    if (!d.source_result_digest.empty()) d.artifact_lineage = {d.source_result_digest};
    d.evidence_lineage = exec.evidence_references;
    d.reusable_elements = {"EXECUTION_METHOD", "VALIDATION_EXPECTATIONS"};
    d.non_reusable_elements = {"RAW_INTENT_TEXT", "EXECUTION_RESULT_CONTENT", "HUMAN_ACCEPTANCE"};
    // A repository scope narrows reuse to that repository; without one the distillation is bound
    // to its workspace.
    d.portability = d.repository_scope ? domain::PortabilityClass::RepositoryBound
                                       : domain::PortabilityClass::WorkspaceBound;
    d.claim_ceiling = receipt->claim_boundary;
    d.created_by = created_by;
    d.authority_state = std::string(kNoAuthority);
    // Taken after the last field is set; a field assigned below this line would not be covered by
    // the digest.
    auto digest = self_digest(d, &ValidatedWorkDistillation::distillation_digest);
    if (!digest) return std::unexpected(failure_from(request.request_id, digest.error()));
    d.distillation_digest = *digest;

    WorkEvents events(store, d.distillation_id);
    events.work_id = d.source_work_id;
    events.execution_id = execution_id;
    if (auto r = events.append_records("ValidatedWorkDistilled", member("distillation", d)); !r)
        return std::unexpected(failure_from(request.request_id, r.error()));
    return Distilled{std::move(d), false};
}

// ---- forming ----------------------------------------------------------------------------

struct Formed {
    GovernedUserPack pack;
    bool replayed = false;
};

// Builds the pack from the distillation alone, with no clock, store or caller involved, so the
// same distillation gives the same pack and `form` can compare a rebuilt pack with the stored one.
// The order matters: the payload copies ids and bindings from the pack, its digest is set before
// it is validated, and the pack's own digest is taken after that.
std::expected<GovernedUserPack, ControlPlaneError> candidate_pack(const ValidatedWorkDistillation& d) {
    GovernedUserPack p;
    p.schema_version = std::string(GOVERNED_USER_PACK_SCHEMA);
    // Derived from the distillation id alone, which is what limits a distillation to one pack.
    p.pack_id = "pack:user-" + hex(d.distillation_id, 24);
    p.pack_kind = "USER";
    p.origin = "USER_DISTILLED_PACK";
    p.revision = "1.0.0";
    p.source_distillation_id = d.distillation_id;
    p.source_work_id = d.source_work_id;
    p.source_validation_ref = d.source_validation_digest;
    p.source_consumption_ref = d.source_consumption_record;
    p.intent_bindings = {d.intent_class};
    p.context_constraints = d.context_constraints;
    p.enterprise_constraints = d.enterprise_constraints;
    p.workspace_scope = d.workspace_scope;
    p.repository_scope = d.repository_scope;
    p.capability_requirements = d.required_capabilities;
    p.interface_requirements = d.required_interfaces;
    p.pattern_binding = d.pattern_lineage;
    p.method_binding = d.method_lineage;
    p.capsule_binding = d.capsule_lineage;
    p.dependency_manifest = d.required_dependencies;
    p.runtime_compatibility = d.required_interfaces;
    p.validation_profile = std::string(kUserPackValidationProfile);
    // Ends with the distillation's digest, which ties the pack to the exact content it was formed
    // from and not only to an id.
    p.lineage = {d.distillation_id, d.source_work_id, d.source_execution_id, d.distillation_digest};
    p.tresmill_state = AssetState::Candidate;
    p.owning_enterprise = std::string(LOCAL_ENTERPRISE);

    auto& pl = p.payload;
    pl.schema_version = std::string(executable_pack::PAYLOAD_SCHEMA);
    pl.pack_id = p.pack_id;
    pl.pack_revision = p.revision;
    pl.schema_revision = "1.0.0";
    pl.enterprise_scope = p.owning_enterprise;
    pl.workspace_bindings = {{d.workspace_scope}};
    pl.pattern_ref = p.pattern_binding;
    pl.method_ref = p.method_binding;
    pl.capsule_ref = p.capsule_binding;
    // The only instruction refers to the distillation and the source work by id, so none of the
    // work's text or result is carried in the payload.
    pl.instructions = {{1,
                        domain::PackInstructionOperation::ApplyDistilledReuse,
                        {{"distillation_id", d.distillation_id}, {"source_work_id", d.source_work_id}}}};
    // Each capability requirement names this one runtime. With no required interface it is an
    // empty text, and `front` is not called on the empty list.
    const std::string runtime = d.required_interfaces.empty() ? std::string() : d.required_interfaces.front();
    for (const auto& c : d.required_capabilities) pl.capability_requirements.push_back({c, runtime});
    pl.input_contract.allowed_classes = {"STRUCTURED_WORK_CONTEXT"};
    pl.output_contract.result_type = "STRUCTURED_RESULT";
    pl.output_contract.validation_profile = p.validation_profile;
    pl.validation_expectations = {"VALIDATION_DISPOSITION_PASSED", "HUMAN_ACCEPTANCE_REQUIRED"};
    pl.failure_policy = domain::PackFailurePolicy::FailClosed;
    auto payload_digest = executable_pack::payload_digest(pl);
    if (!payload_digest) return std::unexpected(payload_digest.error());
    pl.pack_digest = *payload_digest;
    if (auto ok = executable_pack::validate_payload(pl); !ok) return std::unexpected(ok.error());
    // Taken once the payload holds its final digest. The integrity check that follows runs here as
    // well as in the lifecycle, so a pack that would fail there is not recorded in the first
    // place.
    auto digest = reuse::user_pack_content_digest(p);
    if (!digest) return std::unexpected(digest.error());
    p.digest = *digest;
    if (auto ok = reuse::validate_user_pack_integrity(p); !ok) return std::unexpected(ok.error());
    return p;
}

// Forms the candidate pack of a distillation, once per distillation.
std::expected<Formed, ControlPlaneResponse> form(storage::CanonicalStore& store, const ControlPlaneRequest& request,
                                                 const ValidatedWorkDistillation& d) {
    // The pack is rebuilt before the lookup because its derived id is the search key and its
    // digest is what the stored pack is compared with.
    auto pack = candidate_pack(d);
    if (!pack) return std::unexpected(failure_from(request.request_id, pack.error()));
    const auto& s = store.snapshot();
    if (auto found = s.user_packs.find(pack->pack_id); found != s.user_packs.end()) {
        // Lifecycle steps leave `digest` as it was set at forming, so a pack that has since been
        // registered or retired still compares equal and is returned in its present state. A
        // difference means that the same id stands for other content, which is reported as an
        // integrity error and not overwritten.
        if (found->second.digest != pack->digest)
            return std::unexpected(failure_from(request.request_id,
                                                ControlPlaneError::integrity("USER_PACK_FORMATION_CONFLICT: " +
                                                                             pack->pack_id)));
        return Formed{found->second, true};
    }
    WorkEvents events(store, d.distillation_id);
    events.work_id = d.source_work_id;
    events.execution_id = d.source_execution_id;
    if (auto r = events.append_records("UserPackFormed", member("user_pack", *pack)); !r)
        return std::unexpected(failure_from(request.request_id, r.error()));
    return Formed{std::move(*pack), false};
}

// ---- lifecycle ------------------------------------------------------------------------------

struct PackHistory {
    // The highest sequence among the pack's events, or 0 when the ledger has none, in which case
    // no expected revision counts as stale.
    std::uint64_t last_change = 0;
    std::optional<UserPackLifecycleStep> prior;
};

// The pack's history from the ledger: when it last changed, and an earlier
// step of the same command under the same idempotency key.
std::expected<PackHistory, ControlPlaneError> pack_history(const storage::CanonicalStore& store,
                                                           const std::string& pack_id, const std::string& command,
                                                           const std::string& key) {
    // The ledger is read from its start on each call, since the snapshot lookups used here hold
    // the pack but not the steps that led to it. The cost of a lifecycle command therefore grows
    // with the ledger.
    PackHistory h;
    std::optional<ControlPlaneError> unreadable;
    auto read = storage::each_ledger_line(store.ledger_file(), [&](const std::string& line) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) return true;
        auto e = storage::read_event_line(line);
        if (!e) {
            // The callback can only answer whether to go on, so the error is kept outside it. An
            // unreadable line ends the search, because passing over it could hide a change to the
            // pack or the use of the key.
            unreadable = ControlPlaneError::from_json(e.error());
            return false;
        }
        if (std::find(std::begin(kPackEvents), std::end(kPackEvents), e->event_type) == std::end(kPackEvents))
            return true;
        const json::Value* pack = e->payload.get("user_pack");
        const json::Value* id = pack ? pack->get("pack_id") : nullptr;
        // Events about other packs, and events whose pack has no text id, are passed over without
        // an error.
        if (id == nullptr || !id->is_string() || id->as_string() != pack_id) return true;
        h.last_change = std::max(h.last_change, e->sequence);
        if (const json::Value* step = e->payload.get("user_pack_lifecycle")) {
            auto st = json::from_value<UserPackLifecycleStep>(json::Value(*step));
            // If several steps match, the last one read is kept.
            if (st && st->command == command && st->idempotency_key == key) h.prior = std::move(*st);
        }
        return true;
    });
    if (unreadable) return std::unexpected(std::move(*unreadable));
    if (!read) return std::unexpected(read.error());
    return h;
}

std::string state_name(AssetState s) { return std::string(json::enum_name(s)); }

// Shows the pack as the caller passes it and its index entry from the snapshot. On a replay that
// is the present state: repeating a register after the pack was indexed answers with the available
// pack, not the registered one. A pack without an index entry gets a default JSON value as
// `index_entry`.
json::Value lifecycle_answer(const storage::CanonicalSnapshot& s, std::string_view command,
                             const GovernedUserPack& pack, bool replayed) {
    json::Object o = answer_head(command, s.projection_cursor, replayed);
    json::Value entry;
    if (pack.index_ref)
        if (auto it = s.user_pack_index.find(*pack.index_ref); it != s.user_pack_index.end())
            if (auto v = json::to_value(it->second)) entry = std::move(*v);
    o.insert_or_assign("index_entry", std::move(entry));
    if (auto v = json::to_value(pack)) o.insert_or_assign("pack", std::move(*v));
    return json::Value(std::move(o));
}

// One lifecycle step of a pack, checked against what the store holds.
ControlPlaneResponse lifecycle(const ControlPlaneRequest& request,
                               const UserPackLifecycleCommandEnvelope& env, UserPackLifecycleCommandKind kind,
                               const Peer& peer, storage::CanonicalStore& store) {
    // The checks run in a fixed order: caller, envelope, command, role, pack and scope, earlier
    // step, revision, integrity, and last the transition itself. Each refusal returns before the
    // single append, so a refused step leaves nothing in the ledger.
    const std::string command(json::enum_name(kind));
    auto refuse = [&](std::string_view code, std::string message) {
        return failure(request.request_id, code, std::move(message));
    };
    // The step is recorded as its actor's: on every route the actor is the
    // user the request comes from, by the principal the service knows it by.
    if (const std::string principal = peer_principal(peer); env.actor_identity_ref != principal)
        return refuse(CODE_SECURITY_REJECTED,
                      "USER_PACK_ACTOR_MISMATCH: the envelope's actor is not " + principal +
                          ", the principal of the user this request comes from: a lifecycle step is recorded under "
                          "its own caller's principal, so name that one as `actor_identity_ref`; nothing was recorded");
    // These fields only have to be non-empty at this point. The optional `successor` and
    // `revocation_ref` are checked in the cases that use them.
    for (const auto& [name, value] :
         {std::pair<std::string_view, const std::string*>{"schema_version", &env.schema_version},
          {"pack_id", &env.pack_id},
          {"actor_identity_ref", &env.actor_identity_ref},
          {"enterprise_ref", &env.enterprise_ref},
          {"appliance_domain_ref", &env.appliance_domain_ref},
          {"scope_ref", &env.scope_ref},
          {"reason_ref", &env.reason_ref}})
        if (value->empty())
            return malformed(request, "USER_PACK_LIFECYCLE_ENVELOPE_INVALID: " + std::string(name) + " is empty");
    // The message writes the upper bound out as a number, so it has to change together with
    // `kMaxIdentityBytes`.
    if (env.idempotency_key.empty() || env.idempotency_key.size() > kMaxIdentityBytes)
        return malformed(request, "USER_PACK_LIFECYCLE_ENVELOPE_INVALID: idempotency_key must hold 1 to 256 bytes");
    // The route decides what is carried out, and the envelope must ask for the same, so an
    // envelope written for an index cannot be sent to the revoke command.
    if (env.command != kind)
        return refuse(CODE_USER_PACK_LIFECYCLE_REFUSED, "USER_PACK_COMMAND_MISMATCH: the envelope asks for " +
                                                            std::string(json::enum_name(env.command)) + ", not " +
                                                            command);
    // A lifecycle step is a person's decision; no service acts for one.
    if (env.role == ipc::UserPackLifecycleActorRole::ServicePrincipal)
        return refuse(CODE_USER_PACK_AUTHORITY_DENIED,
                      "USER_PACK_ROLE_NOT_PERMITTED: a service principal cannot change a user pack");

    const storage::CanonicalSnapshot& s = store.snapshot();
    auto it = s.user_packs.find(env.pack_id);
    if (it == s.user_packs.end()) return refuse(CODE_REUSE_NOT_FOUND, "USER_PACK_NOT_FOUND: " + env.pack_id);
    // A copy: the cases below change it freely, and the stored pack stays as it was until the
    // event is appended.
    GovernedUserPack pack = it->second;
    if (env.enterprise_ref != pack.owning_enterprise || env.scope_ref != pack.workspace_scope)
        return refuse(CODE_USER_PACK_AUTHORITY_DENIED,
                      "USER_PACK_SCOPE_MISMATCH: the envelope's enterprise or scope is not the pack's");

    auto envelope_text = json::to_compact(env);
    if (!envelope_text) return failure_from(request.request_id, ControlPlaneError::from_json(envelope_text.error()));
    // Covers each member that the envelope's JSON holds, `expected_revision` and `reason_ref`
    // included. A retry must therefore send the same envelope; a corrected reason needs a new key.
    const std::string request_digest = util::sha256_prefixed(*envelope_text);
    auto history = pack_history(store, pack.pack_id, command, env.idempotency_key);
    if (!history) return failure_from(request.request_id, history.error());
    // Must come before the revision checks. The first run of the step moved the pack's last change
    // past the envelope's expected revision, so an honest retry would otherwise be refused as
    // stale.
    if (history->prior) {
        if (history->prior->request_digest != request_digest)
            return refuse(CODE_USER_PACK_IDEMPOTENCY_CONFLICT,
                          "USER_PACK_IDEMPOTENCY_CONFLICT: the idempotency key already carries another " + command);
        return success(request.request_id, lifecycle_answer(s, command, pack, true));
    }
    if (env.expected_revision > s.projection_cursor)
        return refuse(CODE_USER_PACK_REVISION_CONFLICT,
                      "USER_PACK_REVISION_AHEAD: expected revision " + std::to_string(env.expected_revision) +
                          " is beyond the store's " + std::to_string(s.projection_cursor));
    // Together with the check above, this accepts a revision from the pack's last change up to the
    // store's cursor. If the pack last changed at 31 and the cursor is 40, then 31 to 40 pass, 30
    // is stale and 41 is ahead. Events that do not concern this pack do not make a caller stale.
    if (env.expected_revision < history->last_change)
        return refuse(CODE_USER_PACK_REVISION_CONFLICT,
                      "USER_PACK_REVISION_STALE: the pack changed at revision " +
                          std::to_string(history->last_change) + ", after revision " +
                          std::to_string(env.expected_revision));
    if (auto ok = reuse::validate_user_pack_integrity(pack); !ok) return failure_from(request.request_id, ok.error());

    // Kept before the switch changes the pack, because the recorded step and the refusal message
    // both need the state it came from.
    const AssetState from = pack.tresmill_state;
    auto illegal = [&] {
        return refuse(CODE_USER_PACK_LIFECYCLE_REFUSED,
                      "USER_PACK_TRANSITION_ILLEGAL: " + command + " from " + state_name(from));
    };
    // Stays empty unless the step creates or changes an index entry, and the append below then
    // leaves that member out.
    std::optional<UserPackIndexEntry> entry;
    // The pack's index entry, kept in step with the pack's state.
    auto restate_entry = [&](AssetState to) {
        // A pack that was never indexed has no entry to change. For the others the entry is copied
        // and only its state replaced, so it keeps its original place in the index order.
        if (!pack.index_ref) return;
        if (auto e = s.user_pack_index.find(*pack.index_ref); e != s.user_pack_index.end()) {
            entry = e->second;
            entry->tresmill_state = to;
        }
    };
    std::string event;
    // A candidate becomes registered, and a registered pack becomes available through indexing.
    // Supersede archives a registered or available pack. Revoke retires a pack from any of these
    // states, the archived one included, and no case leads out of the retired state.
    switch (kind) {
        case UserPackLifecycleCommandKind::Register:
            if (from != AssetState::Candidate) return illegal();
            pack.tresmill_state = AssetState::Registered;
            pack.registry_ref = "local-user-pack-registry:" + pack.pack_id + "@" + pack.revision;
            event = "UserPackRegistered";
            break;
        case UserPackLifecycleCommandKind::Index: {
            if (from != AssetState::Registered) return illegal();
            pack.tresmill_state = AssetState::Available;
            // The state is set first because the entry is built from the pack. The sequence passed
            // is one past the cursor, 41 when the cursor is 40, since the append below comes next
            // under the same lock.
            auto built = reuse::build_user_pack_index_entry(pack, s.projection_cursor + 1);
            if (!built) return failure_from(request.request_id, built.error());
            pack.index_ref = built->index_entry_id;
            entry = std::move(*built);
            event = "UserPackIndexed";
            break;
        }
        case UserPackLifecycleCommandKind::Revoke:
            // A pack already revoked gets a message of its own, apart from an illegal transition.
            // A retry with the same envelope and key does not reach this point, because it was
            // answered as a replay above.
            if (from == AssetState::Retired || pack.revocation_ref)
                return refuse(CODE_USER_PACK_LIFECYCLE_REFUSED, "USER_PACK_ALREADY_REVOKED: " + pack.pack_id);
            if (from != AssetState::Candidate && from != AssetState::Registered && from != AssetState::Available &&
                from != AssetState::Archived)
                return illegal();
            // An empty reference would be stored as present while naming nothing, so it is
            // refused; leaving the field out asks for a derived one.
            if (env.revocation_ref && env.revocation_ref->empty())
                return malformed(request, "USER_PACK_LIFECYCLE_ENVELOPE_INVALID: revocation_ref is empty");
            pack.tresmill_state = AssetState::Retired;
            // The derived reference depends only on the pack, the key and the reason, so it can be
            // worked out again from the recorded step.
            pack.revocation_ref = env.revocation_ref.value_or(
                "user-pack-revocation:" + hex(pack.pack_id + "\n" + env.idempotency_key + "\n" + env.reason_ref, 32));
            restate_entry(AssetState::Retired);
            event = "UserPackRevoked";
            break;
        case UserPackLifecycleCommandKind::Supersede: {
            // A candidate cannot be superseded, only revoked, since it was never registered.
            if (from != AssetState::Registered && from != AssetState::Available) return illegal();
            if (!env.successor)
                return malformed(request, "USER_PACK_SUCCESSOR_REQUIRED: supersede names the successor pack");
            const RevisionedExecutionIntelligenceRef& next = *env.successor;
            if (next.canonical_id == pack.pack_id)
                return refuse(CODE_USER_PACK_LIFECYCLE_REFUSED, "USER_PACK_SUCCESSOR_INVALID: a pack cannot supersede itself");
            auto succ = s.user_packs.find(next.canonical_id);
            if (succ == s.user_packs.end())
                return refuse(CODE_REUSE_NOT_FOUND, "USER_PACK_SUCCESSOR_NOT_FOUND: " + next.canonical_id);
            // The caller names the successor at a revision, and it must be the one the store
            // holds, so `superseded_by` does not point at content that is not there.
            if (succ->second.revision != next.revision)
                return refuse(CODE_USER_PACK_REVISION_CONFLICT, "USER_PACK_SUCCESSOR_REVISION_MISMATCH: " +
                                                                    next.canonical_id + " is at revision " +
                                                                    succ->second.revision);
            // The successor must itself be in use. That also prevents circles: once A is
            // superseded by B, A is archived, so B cannot then be superseded by A.
            const AssetState st = succ->second.tresmill_state;
            if ((st != AssetState::Registered && st != AssetState::Available) || succ->second.superseded_by ||
                succ->second.revocation_ref)
                return refuse(CODE_USER_PACK_LIFECYCLE_REFUSED,
                              "USER_PACK_SUCCESSOR_NOT_LIVE: " + next.canonical_id + " is " + state_name(st));
            if (succ->second.owning_enterprise != pack.owning_enterprise)
                return refuse(CODE_USER_PACK_AUTHORITY_DENIED,
                              "USER_PACK_SCOPE_MISMATCH: the successor belongs to another enterprise");
            // The successor is checked too, because callers are sent to it from now on and a
            // damaged one would leave them without a usable pack.
            if (auto ok = reuse::validate_user_pack_integrity(succ->second); !ok)
                return failure_from(request.request_id, ok.error());
            pack.tresmill_state = AssetState::Archived;
            pack.superseded_by = next;
            restate_entry(AssetState::Archived);
            event = "UserPackSuperseded";
            break;
        }
    }

    // The values are matched to the fields by position, and all of them are text, so the compiler
    // does not notice two swapped ones. Keep this list in the field order of
    // `UserPackLifecycleStep`.
    UserPackLifecycleStep step{command,
                               pack.pack_id,
                               env.idempotency_key,
                               request_digest,
                               env.actor_identity_ref,
                               std::string(json::enum_name(env.role)),
                               peer_account(peer),
                               env.reason_ref,
                               state_name(from),
                               state_name(pack.tresmill_state)};
    WorkEvents events(store, env.idempotency_key);
    events.work_id = pack.source_work_id;
    std::expected<void, ControlPlaneError> appended;
    // The pack, its entry and the step go into one call, so they are recorded together.
    // `pack_history` depends on that: it looks for the step in the same payload that names the
    // pack.
    if (entry)
        appended = events.append_records(event, member("user_pack", pack), member("user_pack_index_entry", *entry),
                                         member("user_pack_lifecycle", step));
    else
        appended = events.append_records(event, member("user_pack", pack), member("user_pack_lifecycle", step));
    if (!appended) return failure_from(request.request_id, appended.error());
    // The snapshot is fetched again after the append, so the answer carries the new cursor and the
    // changed index entry.
    return success(request.request_id, lifecycle_answer(store.snapshot(), command, pack, false));
}

// The payload is read before the lock is taken, so a malformed request does not hold up the store.
// The guard lives until the return and covers the whole step.
ControlPlaneResponse lifecycle_command(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request,
                                       UserPackLifecycleCommandKind kind) {
    UserPackLifecycleCommandEnvelope env;
    if (auto bad = read_payload(request, env)) return *bad;
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    return lifecycle(request, env, kind, peer, guard->store());
}

// The pack builder's route: an invocation bound to the caller's session,
// whose principal is the caller's and so the actor's.
ControlPlaneResponse local_lifecycle_command(const ControlPlane& cp, const Peer& peer,
                                             const ControlPlaneRequest& request, UserPackLifecycleCommandKind kind) {
    invocation::LocalUserPackLifecycleRequest req;
    if (auto bad = read_payload(request, req)) return *bad;
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    // The session must be bound to this peer at the present time before the envelope is looked at.
    // The envelope then goes through the same checks as on the plain route, so a valid session
    // does not replace any of them.
    auto session =
        bound_session(guard->store().snapshot(), cp.held_sessions(), req.invocation, peer, util::epoch_seconds());
    if (!session) return failure(request.request_id, session.error().code, std::move(session.error().message));
    return lifecycle(request, req.envelope, kind, peer, guard->store());
}

}  // namespace

// ---- handlers -------------------------------------------------------------------------------

ControlPlaneResponse reuse_distillation_create(const ControlPlane& cp, const Peer& peer,
                                               const ControlPlaneRequest& request) {
    DistillationCreateRequest req;
    if (auto bad = read_payload(request, req)) return *bad;
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    // The peer's account is recorded as the creator here, while the session-bound route below
    // records the principal of its invocation.
    auto d = distil(guard->store(), request, req.execution_id, req.request, peer_account(peer));
    if (!d) return d.error();
    json::Object o = answer_head(request.command, guard->store().snapshot().projection_cursor, d->replayed);
    if (auto bad = put_record(request, o, "distillation", d->distillation)) return *bad;
    return success(request.request_id, json::Value(std::move(o)));
}

ControlPlaneResponse reuse_user_pack_form(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    UserPackFormRequest req;
    if (auto bad = read_payload(request, req)) return *bad;
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    const auto& s = guard->store().snapshot();
    auto d = s.distillations.find(req.distillation_id);
    if (d == s.distillations.end())
        return failure(request.request_id, CODE_REUSE_NOT_FOUND, "DISTILLATION_NOT_FOUND: " + req.distillation_id);
    // A copy, because `form` appends to the store that the found entry belongs to.
    const ValidatedWorkDistillation distillation = d->second;
    auto formed = form(guard->store(), request, distillation);
    if (!formed) return formed.error();
    json::Object o = answer_head(request.command, guard->store().snapshot().projection_cursor, formed->replayed);
    if (auto bad = put_record(request, o, "pack", formed->pack)) return *bad;
    return success(request.request_id, json::Value(std::move(o)));
}

ControlPlaneResponse reuse_user_pack_register(const ControlPlane& cp, const Peer& peer,
                                              const ControlPlaneRequest& request) {
    // The handlers from here to the resolve command differ only in the kind they pass, which
    // `lifecycle` compares with the envelope's own command.
    return lifecycle_command(cp, peer, request, UserPackLifecycleCommandKind::Register);
}
ControlPlaneResponse reuse_user_pack_index(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    return lifecycle_command(cp, peer, request, UserPackLifecycleCommandKind::Index);
}
ControlPlaneResponse reuse_user_pack_revoke(const ControlPlane& cp, const Peer& peer,
                                            const ControlPlaneRequest& request) {
    return lifecycle_command(cp, peer, request, UserPackLifecycleCommandKind::Revoke);
}
ControlPlaneResponse reuse_user_pack_supersede(const ControlPlane& cp, const Peer& peer,
                                               const ControlPlaneRequest& request) {
    return lifecycle_command(cp, peer, request, UserPackLifecycleCommandKind::Supersede);
}
ControlPlaneResponse local_user_pack_register(const ControlPlane& cp, const Peer& peer,
                                              const ControlPlaneRequest& request) {
    return local_lifecycle_command(cp, peer, request, UserPackLifecycleCommandKind::Register);
}
ControlPlaneResponse local_user_pack_index(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    return local_lifecycle_command(cp, peer, request, UserPackLifecycleCommandKind::Index);
}

ControlPlaneResponse reuse_user_pack_resolve(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    UserPackResolveRequest req;
    if (auto bad = read_payload(request, req)) return *bad;
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    auto& store = guard->store();
    const auto& s = store.snapshot();
    auto w = s.works.find(req.work_id);
    if (w == s.works.end()) return failure(request.request_id, CODE_REUSE_NOT_FOUND, "WORK_NOT_FOUND: " + req.work_id);
    const domain::WorkProjection& work = w->second;
    const std::string intent_class = intent_class_of(work);
    // Both this list and the intent class come from the work being resolved; the entries below are
    // measured against them.
    const std::vector<std::string> caps = requested_capabilities(s, work);

    domain::ReuseDecisionRecord d;
    // These two point into the snapshot and are read only while the decision is being filled in,
    // before the append.
    const UserPackIndexEntry* chosen = nullptr;
    const GovernedUserPack* chosen_pack = nullptr;
    for (const auto& [id, entry] : s.user_pack_index) {
        // Starts out ineligible and without reasons. An entry whose pack is not recorded keeps
        // that state, since eligibility is worked out only in the other branch.
        domain::ReuseCandidateAssessment a{entry.pack_id, entry.pack_revision, false, {}};
        auto p = s.user_packs.find(entry.pack_id);
        if (p == s.user_packs.end()) {
            a.reasons.push_back("PACK_NOT_RECORDED");
        } else {
            const GovernedUserPack& pack = p->second;
            // The tests do not stop at the first failure, so a candidate lists each reason against
            // it and a caller sees all that stands in the way.
            if (pack.tresmill_state != AssetState::Available)
                a.reasons.push_back("PACK_NOT_AVAILABLE:" + state_name(pack.tresmill_state));
            if (pack.superseded_by) a.reasons.push_back("PACK_SUPERSEDED");
            if (pack.revocation_ref) a.reasons.push_back("PACK_REVOKED");
            // The index entry and the pack must agree on digest and revision, and the pack must
            // point back to this very entry. A pack without an `index_ref` therefore fails here,
            // as does one that points to another entry.
            if (pack.digest != entry.pack_digest || pack.revision != entry.pack_revision ||
                pack.index_ref != entry.index_entry_id || !reuse::validate_user_pack_integrity(pack))
                a.reasons.push_back("PACK_INTEGRITY_INVALID");
            // Work is not offered the pack that was distilled from it.
            if (pack.source_work_id == work.work_id.value) a.reasons.push_back("PACK_SOURCE_IS_THIS_WORK");
            if (entry.intent_class != intent_class) a.reasons.push_back("INTENT_CLASS_MISMATCH");
            // The pack may need no more than the work asked for. If the work requests A and B, a
            // pack needing A passes, and one needing A and C gets `CAPABILITY_NOT_REQUESTED:C`.
            for (const auto& c : entry.capability_requirements)
                if (std::find(caps.begin(), caps.end(), c) == caps.end())
                    a.reasons.push_back("CAPABILITY_NOT_REQUESTED:" + c);
            if (std::find(pack.runtime_compatibility.begin(), pack.runtime_compatibility.end(), work.runtime_id) ==
                pack.runtime_compatibility.end())
                a.reasons.push_back("RUNTIME_NOT_COMPATIBLE");
            if (entry.enterprise_scope != LOCAL_ENTERPRISE) a.reasons.push_back("ENTERPRISE_SCOPE_MISMATCH");
            a.eligible = a.reasons.empty();
            // The newest eligible entry wins; ties go to the smaller id.
            if (a.eligible && (chosen == nullptr || entry.indexed_sequence > chosen->indexed_sequence)) {
                // The strict comparison keeps the first of equals: eligible entries indexed at 12,
                // 30 and 30 leave the second one chosen.
                chosen = &entry;
                chosen_pack = &pack;
            }
        }
        d.candidate_set.push_back(std::move(a));
    }
    d.schema_version = std::string(REUSE_DECISION_SCHEMA);
    d.work_id = work.work_id.value;
    d.intent_class = intent_class;
    d.enterprise_scope = std::string(LOCAL_ENTERPRISE);
    // The chosen pack's workspace comes first, then the one in the work's semantic intent, then
    // `UNSCOPED`, so the field is filled even when no pack is chosen.
    d.workspace_scope = chosen_pack ? chosen_pack->workspace_scope
                                    : (work.semantic_intent && work.semantic_intent->workspace_id
                                           ? *work.semantic_intent->workspace_id
                                           : std::string("UNSCOPED"));
    if (chosen_pack) d.repository_scope = chosen_pack->repository_scope;
    d.selection_mode = domain::ReuseSelectionMode::Auto;
    if (chosen) d.selected_pack = RevisionedExecutionIntelligenceRef{chosen->pack_id, chosen->pack_revision};
    d.eligibility = chosen ? domain::ReuseEligibility::Eligible : domain::ReuseEligibility::Ineligible;
    // Tells an empty index from one whose entries were all turned down; the reasons for each are
    // then in the candidate set.
    if (!chosen) d.rejection_reasons.push_back(d.candidate_set.empty() ? "NO_INDEXED_USER_PACK" : "NO_ELIGIBLE_USER_PACK");
    // Without a pack the work goes on as it was asked, with no reuse.
    d.fallback_used = chosen == nullptr;
    d.authority_state = std::string(kNoAuthority);
    {
        // Hashed while the id and the digest are still unset, so the id follows from the
        // decision's content alone. Neither the time nor the store's cursor is written into the
        // record, and the replay check below depends on that.
        auto material = json::to_compact(d);
        if (!material) return failure_from(request.request_id, ControlPlaneError::from_json(material.error()));
        d.decision_id = "reuse-decision:" + hex(*material, 32);
    }
    // Comes after the id is set, so the digest covers the id as well.
    auto digest = self_digest(d, &domain::ReuseDecisionRecord::decision_digest);
    if (!digest) return failure_from(request.request_id, digest.error());
    d.decision_digest = *digest;

    bool replayed = false;
    // Compared only with the decision held for this work. An unchanged outcome is answered without
    // a new event; a change in the candidates or their reasons gives another digest and is
    // recorded anew.
    if (auto prior = s.reuse_decisions.find(d.work_id);
        prior != s.reuse_decisions.end() && prior->second.decision_digest == d.decision_digest) {
        replayed = true;
    } else {
        WorkEvents events(store, d.decision_id);
        events.work_id = d.work_id;
        if (auto r = events.append_records("UserPackReuseEvaluated", member("reuse_decision", d)); !r)
            return failure_from(request.request_id, r.error());
    }
    json::Object o = answer_head(request.command, store.snapshot().projection_cursor, replayed);
    o.insert_or_assign("candidate_count", static_cast<std::uint64_t>(d.candidate_set.size()));
    if (auto bad = put_record(request, o, "reuse_decision", d)) return *bad;
    // The decision is recorded whole; its answer lists the candidates, in
    // the index's order, that fit in one, and `candidate_count` says how
    // many were weighed.
    json::Value* decision = o.find("reuse_decision");
    // Only the answer's copy is shortened. `decision_digest` still covers the whole recorded set,
    // so it cannot be recomputed from an answer whose list was cut.
    if (json::Value* set = decision != nullptr && decision->is_object() ? decision->as_object().find("candidate_set")
                                                                         : nullptr;
        set != nullptr && set->is_array())
        keep_first_that_fit(o, set->as_array());
    return success(request.request_id, json::Value(std::move(o)));
}

// Runs distilling and forming in one request under one lock, after proving that the work,
// execution, receipt, closure and result digest it names all belong together. `distil` repeats its
// own eligibility checks, since it also serves requests that arrive without this proof.
ControlPlaneResponse local_work_reuse_form(const ControlPlane& cp, const Peer& peer,
                                           const ControlPlaneRequest& request) {
    invocation::LocalWorkReuseRequest req;
    if (auto bad = read_payload(request, req)) return *bad;
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    auto& store = guard->store();
    const auto& s = store.snapshot();
    auto session = bound_session(s, cp.held_sessions(), req.invocation, peer, util::epoch_seconds());
    if (!session) return failure(request.request_id, session.error().code, std::move(session.error().message));

    // Every identity of the request must name the same piece of work.
    auto mismatch = [&](std::string what) {
        return failure(request.request_id, CODE_REUSE_SOURCE_MISMATCH, "REUSE_SOURCE_MISMATCH: " + std::move(what));
    };
    auto w = s.works.find(req.work_id);
    if (w == s.works.end()) return failure(request.request_id, CODE_REUSE_NOT_FOUND, "WORK_NOT_FOUND: " + req.work_id);
    auto e = s.executions.find(req.execution_id);
    // An execution that exists but belongs to other work is answered like a missing one, as a
    // mismatch.
    if (e == s.executions.end() || e->second.work_id.value != req.work_id)
        return mismatch("execution " + req.execution_id + " is not an execution of work " + req.work_id);
    const auto& work = w->second;
    // The receipt must be the one the work holds and must also be recorded, which is what allows
    // the `at` lookup below to succeed.
    if (!work.receipt_id || work.receipt_id->value != req.receipt_id || !s.receipts.contains(req.receipt_id))
        return mismatch("receipt " + req.receipt_id + " is not the receipt of work " + req.work_id);
    const auto& receipt = s.receipts.at(req.receipt_id);
    if (receipt.execution_id.value != req.execution_id)
        return mismatch("receipt " + req.receipt_id + " is not the receipt of execution " + req.execution_id);
    auto c = s.closures.find(req.closure_id);
    // The missing closure is ruled out before its fields are read, so the order of these
    // conditions matters.
    if (!work.closure_id || work.closure_id->value != req.closure_id || c == s.closures.end() ||
        c->second.receipt_id.value != req.receipt_id || c->second.work_id.value != req.work_id)
        return mismatch("closure " + req.closure_id + " does not close receipt " + req.receipt_id);
    const std::string result_digest =
        receipt.normalized_result_digest.value_or(e->second.normalized_result_digest.value_or(""));
    // An empty digest is refused first; otherwise a result that has no digest would match a caller
    // who sent none.
    if (req.source_digest.empty() || req.source_digest != result_digest)
        return mismatch("source digest " + req.source_digest + " is not the digest of the validated result");

    auto d = distil(store, request, req.execution_id, req.distillation, req.invocation.principal);
    if (!d) return d.error();
    // The distillation is already recorded at this point. If forming fails it stays in the store,
    // and a repeated request finds it there and tries the forming again.
    auto formed = form(store, request, d->distillation);
    if (!formed) return formed.error();
    // Counts as replayed only if both parts were found; a request that finds the distillation but
    // forms the pack for the first time answers false.
    json::Object o = answer_head(request.command, store.snapshot().projection_cursor, d->replayed && formed->replayed);
    if (auto bad = put_record(request, o, "distillation", d->distillation)) return *bad;
    if (auto bad = put_record(request, o, "pack", formed->pack)) return *bad;
    return success(request.request_id, json::Value(std::move(o)));
}

}  // namespace headless::service
