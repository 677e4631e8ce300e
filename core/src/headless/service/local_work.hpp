// Local work through the service: a local operation's plan, its execution on
// the built-in deterministic runtime, the query of recorded work and the
// machine inspection. Every request carries an invocation bound to a local
// operation session that the same user opened before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/ipc/protocol.hpp"
#include "headless/registry/bundle.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/invocation/records.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/service/server.hpp"
#include "headless/storage/canonical_snapshot.hpp"

namespace headless::service {

inline constexpr std::string_view HEADLESS_INVOCATION_SCHEMA = "vandr.headless-invocation.v1";
inline constexpr std::string_view LOCAL_WORK_PLAN_SCHEMA = "vandr.local-work-plan.v1";
inline constexpr std::string_view LOCAL_WORK_RESULT_SCHEMA = "vandr.local-work-result.v1";
inline constexpr std::string_view LOCAL_WORK_QUERY_SCHEMA = "vandr.local-work-query.v1";
inline constexpr std::string_view LOCAL_MACHINE_INSPECTION_SCHEMA = "vandr.local-machine-inspection-result.v1";
inline constexpr std::string_view CODE_AUTHORIZATION_DENIED = "VANDR_OPERATOR_AUTHORIZATION_DENIED";
inline constexpr std::string_view CODE_WORK_NOT_FOUND = "VANDR_OPERATOR_WORK_NOT_FOUND";
inline constexpr std::string_view CODE_IDEMPOTENCY_CONFLICT = "VANDR_LOCAL_IDEMPOTENCY_CONFLICT";
inline constexpr std::string_view CODE_PLAN_EXPIRED = "VANDR_LOCAL_PLAN_EXPIRED";
inline constexpr std::string_view CODE_RECONCILIATION_REQUIRED = "VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED";
// A work whose own records take more than one answer carries.
inline constexpr std::string_view CODE_WORK_TOO_LARGE = "VANDR_LOCAL_WORK_TOO_LARGE";
// Works listed by one query at most: the newest, as many of them as fit in
// one answer with their records.
inline constexpr std::size_t MAX_QUERY_WORKS = 100;
// User packs listed by one query at most, the first in the store's order:
// each with its index entries weighs some 4 KiB, and a query's answer must
// stay within one frame beside its works.
inline constexpr std::size_t MAX_QUERY_USER_PACKS = 25;

// The local invocation policy of the compiled-in policy registry.
struct LocalInvocationPolicy {
    std::vector<std::string> operations;
    std::vector<std::string> origins;
    std::uint64_t maximum_session_seconds = 0;
    std::uint64_t maximum_plan_seconds = 0;
    std::uint64_t maximum_intent_bytes = 0;
    std::uint64_t maximum_inspection_request_bytes = 0;
};
std::expected<LocalInvocationPolicy, domain::ControlPlaneError> local_invocation_policy(
    const registry::HeadlessRegistryBundle& registries);

// The refusal of a name the policy does not hold, with those it does:
// "LOCAL_ORIGIN_NOT_REGISTERED: MY_TOOL is no registered origin; the
// registered ones are VANDR_GUI, ... and SCRIPT".
std::string not_registered(std::string_view code, std::string_view name, std::string_view what,
                           const std::vector<std::string>& registered);

// The authority reference a session's invocations must carry.
std::string local_session_authority_ref(std::string_view session_id);

// A refusal with the answer's code and message.
struct Refusal {
    std::string code;
    std::string message;
};

// The session the invocation is bound to, once every binding holds: known,
// live, opened by this peer, same principal, origin and authority, the
// operation allowed, the revision not ahead of the store.
// A session recorded in `snapshot` is taken from there, else one `held`.
std::expected<std::shared_ptr<const invocation::LocalOperationSession>, Refusal> bound_session(
    const storage::CanonicalSnapshot& snapshot, const HeldSessions& held,
    const invocation::HeadlessInvocation& invocation, const Peer& peer, std::uint64_t now);

// Digest of what a local request asks for, independent of its session and
// identifiers: one idempotency key may carry only one such request.
std::string local_request_digest(const invocation::LocalPlanRequest& request);

// The first 32 hex digits of a text's SHA-256: compact, stable identities.
std::string short_digest(std::string_view text);
// The idempotency scope of a local execution: who asks, for what, under which
// key. One key runs once, whatever session carries it.
std::string local_invocation_key(const invocation::HeadlessInvocation& invocation);
// A plan's digest: over its compact text with the digest itself empty.
std::string local_plan_digest(const invocation::LocalWorkPlan& plan);
// The id of the plan one session prepares under one execution key.
std::string local_plan_id(const invocation::HeadlessInvocation& invocation, std::string_view key);
// A plan of the invocation's request, bound to its session: the semantic
// intent of a local, read-only operation of the given type, the request's
// intent and capabilities, the runtime, and an expiry no later than the
// session's. Callers add the admission they predict, scope, evidence,
// rollback and digest.
invocation::LocalWorkPlan local_plan(const invocation::LocalPlanRequest& request,
                                     const invocation::LocalOperationSession& session,
                                     domain::CanonicalIntentType intent_type, std::string runtime_id,
                                     std::string plan_id, std::uint64_t expires_at);
// Seals the plan with its digest and stores its LocalPlanPrepared event under
// the invocation's correlation; the plan's value as stored.
std::expected<json::Value, domain::ControlPlaneError> record_prepared_plan(storage::CanonicalStore& store,
                                                                         invocation::LocalWorkPlan& plan,
                                                                         const std::string& correlation_id);
// The record that reserves a local execution under its key.
invocation::LocalInvocationRecord reserved_local_invocation(const invocation::HeadlessInvocation& invocation,
                                                           std::string key, std::string material_digest,
                                                           std::string work_id, std::string intent_id,
                                                           std::string plan_id, json::Value product_revision);
// The answer for a key already used, unless the committed run is to be
// replayed (nothing then): another request under the key is a conflict, and a
// run that never finished is refused, to be reconciled, never run again. A
// run whose work reached its closure is committed, also when the write that
// would have marked its invocation finished failed.
std::optional<ipc::ControlPlaneResponse> refuse_used_key(const ipc::ControlPlaneRequest& request,
                                                         const storage::CanonicalSnapshot& snapshot,
                                                         const invocation::LocalInvocationRecord& used,
                                                         const std::string& material_digest);
inline constexpr std::string_view LOCAL_INVOCATION_RESERVED = "RESERVED";
inline constexpr std::string_view LOCAL_INVOCATION_COMMITTED = "COMMITTED";

// Every work of the store, the most recently changed first.
std::vector<const domain::WorkProjection*> works_newest_first(const storage::CanonicalSnapshot& snapshot);

ipc::ControlPlaneResponse local_work_prepare(const ControlPlane& cp, const Peer& peer,
                                             const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse local_work_execute(const ControlPlane& cp, const Peer& peer,
                                             const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse local_work_query(const ControlPlane& cp, const Peer& peer,
                                           const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse local_machine_inspect(const ControlPlane& cp, const Peer& peer,
                                                const ipc::ControlPlaneRequest& request);

}  // namespace headless::service
