/*
 * Drives the pack lifecycle through a client of a running service: a validated work is distilled,
 * formed into a pack, registered and indexed, and the pack is then resolved, superseded or
 * revoked. Lifecycle steps carry an expected revision and an idempotency key, so the tests hand
 * the revision of one answer on to the next envelope and give each new step its own key. Plain
 * commands go through call and are judged by ok or expect_refused, while the builder's routes go
 * through local_request with an invocation. Where a refusal must leave no trace, the projection
 * cursor is compared before and after.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "control_plane_test_server.hpp"
#include "service_test_support.hpp"
#include "headless/ipc/client.hpp"
#include "headless/reuse/user_pack_index.hpp"
#include "headless/service/invocation/reuse_requests.hpp"
#include "headless/service/local_work.hpp"
#include "headless/service/server.hpp"
#include "headless/storage/event.hpp"
#include "headless/storage/store.hpp"
#include "json/record.hpp"
#include "store_test_support.hpp"

using namespace std::chrono_literals;
using headless::domain::ControlPlaneConfig;
using headless::domain::ControlPlaneErrorKind;
using headless::ipc::ControlPlaneClient;
using headless::ipc::ControlPlaneRequest;
using headless::ipc::ControlPlaneResponse;
using headless::service::ControlPlaneService;
using test_support::RunningService;
using test_support::TempDir;

namespace fs = std::filesystem;

namespace {


// A missing key and a value of another type both give an empty string, so a failed lookup shows up
// as a failed comparison and not as a crash.
std::string text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.get(key);
    return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// Gives 0 when the field is missing or is not an unsigned integer, which is why a test can ask for
// a revision above 0 to prove that one was sent.
std::uint64_t revision(const json::Value& v) {
    const json::Value* m = v.get("current_revision");
    return m != nullptr && m->kind() == json::Value::Kind::UInt ? m->as_uint() : 0;
}

// The identities of one executed work, copied from the answer to its execution. All are empty when
// validated_work could not finish.
struct Work {
    std::string work_id, execution_id, receipt_id, closure_id, artifact_digest;
};

// One audit run to the point where a person must accept it: validation passed,
// receipt issued, closure awaiting acceptance.
Work validated_work(const ControlPlaneClient& client, const std::string& key) {
    auto prepared = client.prepare_local_operation("SCRIPT", "CREATE_AUDIT_ARTIFACT", "audit the local runtime",
                                                   {headless::domain::RequestedCapability::InspectRuntime}, key);
    // The ASSERT macros work only in functions that return void, so this helper reports with
    // EXPECT and then leaves early with an empty Work, before it would dereference a failed
    // result.
    EXPECT_TRUE(prepared) << prepared.error().to_string();
    if (!prepared) return {};
    auto done = client.execute_prepared_local_operation(prepared->second);
    EXPECT_TRUE(done) << done.error().to_string();
    if (!done) return {};
    EXPECT_EQ(text(*done, "validation_disposition"), "PASSED");
    return {text(*done, "work_id"), text(*done, "execution_id"), text(*done, "receipt_id"), text(*done, "closure_id"),
            text(*done, "artifact_digest")};
}

// Only a transport failure is reported here. A refusal by the service is still a delivered
// response, so the caller has to pass the result to ok or expect_refused. The request id is the
// same throughout, yet different steps go through: what makes a replay is the content of the
// payload, not this id.
ControlPlaneResponse call(const ControlPlaneClient& client, std::string command, json::Value payload) {
    auto r = client.send({std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), "req-reuse", std::move(command),
                          std::move(payload)});
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : ControlPlaneResponse{};
}

// An EXPECT does not stop the test, so the payload is returned even when the status is wrong; the
// error's code and message go into the failure text.
json::Value ok(const ControlPlaneResponse& r) {
    EXPECT_EQ(r.status, "OK") << (r.error ? r.error->code + ": " + r.error->message : "");
    return r.payload;
}

// The code must match whole, the reason only as the start of the message.
// "USER_PACK_TRANSITION_ILLEGAL" thus also accepts a message that goes on with ":
// reuse.user_pack.index from CANDIDATE". A failed ASSERT leaves this helper, not the test that
// called it.
void expect_refused(const ControlPlaneResponse& r, std::string_view code, std::string_view reason) {
    ASSERT_EQ(r.status, "ERROR");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, code) << r.error->message;
    EXPECT_EQ(r.error->message.find(reason), 0u) << r.error->message;
}

// The repository scope is sent as an explicit null and not left out. The workspace is a parameter
// so that a test can send one that is not a valid identifier.
json::Value distil_payload(const std::string& execution_id, std::string workspace = "WORKSPACE_LOCAL") {
    json::Object req;
    req.insert_or_assign("repository_scope", json::Value());
    req.insert_or_assign("trigger", "EXPLICIT_USER_REQUEST");
    req.insert_or_assign("workspace_scope", std::move(workspace));
    json::Object o;
    o.insert_or_assign("execution_id", execution_id);
    o.insert_or_assign("request", std::move(req));
    return json::Value(std::move(o));
}

json::Value one(std::string_view key, std::string value) {
    json::Object o;
    o.insert_or_assign(std::string(key), std::move(value));
    return json::Value(std::move(o));
}

// Builds an envelope that the service accepts from the current user when pack, revision and state
// fit. Tests for refusals start from it and change what they are about, so the refusal can be
// traced to that change.
headless::ipc::UserPackLifecycleCommandEnvelope envelope(headless::ipc::UserPackLifecycleCommandKind command,
                                                         const std::string& pack_id, std::uint64_t revision,
                                                         std::string key) {
    headless::ipc::UserPackLifecycleCommandEnvelope e;
    e.schema_version = "vandr.user-pack-lifecycle-command.v1";
    e.command = command;
    e.pack_id = pack_id;
    // A step is the caller's own: its actor is the principal of the user it comes from.
    e.actor_identity_ref = "local-user:" + std::to_string(::geteuid());
    e.role = headless::ipc::UserPackLifecycleActorRole::NormalUser;
    e.enterprise_ref = "enterprise:local";
    e.appliance_domain_ref = "appliance:local";
    e.scope_ref = "WORKSPACE_LOCAL";
    // The revision the caller believes to be current. With the store at revision n, the tests
    // below see n - 1 refused as stale and n + 5 as ahead, so pass the one from the latest answer.
    e.expected_revision = revision;
    e.idempotency_key = std::move(key);
    e.reason_ref = "reason:reuse";
    return e;
}

template <class R>
json::Value value_of(const R& r) {
    auto v = json::to_value(r);
    EXPECT_TRUE(v);
    return v ? *v : json::Value();
}

using Kind = headless::ipc::UserPackLifecycleCommandKind;

// Distils, forms, registers and indexes one pack from a validated work.
json::Value live_pack(const ControlPlaneClient& client, const Work& w, const std::string& key) {
    // Each answer feeds the next step: the distillation id goes into forming, the pack id into
    // both envelopes, and the revision from forming to registering to indexing. The suffixes keep
    // the idempotency keys apart, since one key carries one request: "p2" becomes "p2-r" and
    // "p2-i".
    auto d = ok(call(client, "reuse.distillation.create", distil_payload(w.execution_id)));
    auto f = ok(call(client, "reuse.user_pack.form", one("distillation_id", text(*d.get("distillation"), "distillation_id"))));
    const std::string id = text(*f.get("pack"), "pack_id");
    auto r = ok(call(client, "reuse.user_pack.register", value_of(envelope(Kind::Register, id, revision(f), key + "-r"))));
    auto i = ok(call(client, "reuse.user_pack.index", value_of(envelope(Kind::Index, id, revision(r), key + "-i"))));
    EXPECT_EQ(text(*i.get("pack"), "tresmill_state"), "AVAILABLE");
    return i;
}

}  // namespace

TEST(ReuseService, ValidatedWorkBecomesAGovernedPackThroughItsWholeLifecycle) {
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    // Declared outside the block because it is compared after the first service is gone. The block
    // ends that service's lifetime before a second one is created on the same root.
    headless::storage::CanonicalSnapshot before;
    {
        RunningService running(config);
        const auto client = running.client();
        const Work w1 = validated_work(client, "work-1");

        // Distillation: a candidate of the validated execution, once.
        auto d = ok(call(client, "reuse.distillation.create", distil_payload(w1.execution_id)));
        const json::Value dist = *d.get("distillation");
        EXPECT_EQ(text(dist, "source_work_id"), w1.work_id);
        EXPECT_EQ(text(dist, "source_consumption_record"), w1.receipt_id);
        EXPECT_EQ(text(dist, "authority_state"), "NO_AUTHORITY_GRANTED");
        EXPECT_EQ(text(dist, "portability"), "WORKSPACE_BOUND");
        EXPECT_EQ(d.get("authority_granted")->as_bool(), false);
        auto again = ok(call(client, "reuse.distillation.create", distil_payload(w1.execution_id)));
        EXPECT_TRUE(again.get("replayed")->as_bool());
        EXPECT_EQ(text(*again.get("distillation"), "distillation_id"), text(dist, "distillation_id"));
        // The replayed flag is only what the service says; the unmoved revision shows that nothing
        // was recorded. Forming and registration are checked with the same pair below.
        EXPECT_EQ(revision(again), revision(d));

        // Forming: a candidate pack whose digest covers its content.
        auto f = ok(call(client, "reuse.user_pack.form", one("distillation_id", text(dist, "distillation_id"))));
        auto pack = json::from_value<headless::domain::GovernedUserPack>(*f.get("pack"));
        ASSERT_TRUE(pack);
        EXPECT_EQ(pack->tresmill_state, tresmill::AssetState::Candidate);
        EXPECT_EQ(pack->source_distillation_id, text(dist, "distillation_id"));
        // Computed here from the pack as decoded from the answer, so it also shows that the JSON
        // form loses nothing that the digest covers.
        EXPECT_EQ(headless::reuse::user_pack_content_digest(*pack).value_or(""), pack->digest);
        EXPECT_TRUE(headless::reuse::validate_user_pack_integrity(*pack));
        auto formed_again = ok(call(client, "reuse.user_pack.form", one("distillation_id", text(dist, "distillation_id"))));
        EXPECT_TRUE(formed_again.get("replayed")->as_bool());
        EXPECT_EQ(revision(formed_again), revision(f));

        // Registration, replayed by its idempotency key; the key carries one request only.
        const auto reg = envelope(Kind::Register, pack->pack_id, revision(f), "reg-1");
        auto r = ok(call(client, "reuse.user_pack.register", value_of(reg)));
        EXPECT_EQ(text(*r.get("pack"), "tresmill_state"), "REGISTERED");
        // The part after the @ is the pack's revision. A newly formed pack is at 1.0.0, which the
        // supersession further down relies on.
        EXPECT_EQ(text(*r.get("pack"), "registry_ref"), "local-user-pack-registry:" + pack->pack_id + "@1.0.0");
        auto replay = ok(call(client, "reuse.user_pack.register", value_of(reg)));
        EXPECT_TRUE(replay.get("replayed")->as_bool());
        EXPECT_EQ(revision(replay), revision(r));
        // Same key and same step, but another reason. That makes it a different request under a
        // used key, so it is a conflict and not a replay.
        auto other = reg;
        other.reason_ref = "reason:other";
        expect_refused(call(client, "reuse.user_pack.register", value_of(other)), "VANDR_USER_PACK_IDEMPOTENCY_CONFLICT",
                       "USER_PACK_IDEMPOTENCY_CONFLICT");

        // Indexing adds the index entry of the domain's builder.
        auto i = ok(call(client, "reuse.user_pack.index", value_of(envelope(Kind::Index, pack->pack_id, revision(r), "idx-1"))));
        const json::Value entry = *i.get("index_entry");
        EXPECT_EQ(text(*i.get("pack"), "tresmill_state"), "AVAILABLE");
        EXPECT_EQ(text(entry, "pack_digest"), pack->digest);
        EXPECT_EQ(text(entry, "tresmill_state"), "AVAILABLE");
        // Pack and entry point at each other: the entry carries the pack's digest, and the pack
        // names the entry by its id.
        EXPECT_EQ(text(*i.get("pack"), "index_ref"), text(entry, "index_entry_id"));

        // Resolution for a new work selects the live pack; never for its own source.
        const Work w2 = validated_work(client, "work-2");
        auto res = ok(call(client, "reuse.user_pack.resolve", one("work_id", w2.work_id)));
        const json::Value decision = *res.get("reuse_decision");
        EXPECT_EQ(text(decision, "eligibility"), "ELIGIBLE");
        EXPECT_EQ(text(*decision.get("selected_pack"), "canonical_id"), pack->pack_id);
        EXPECT_EQ(text(decision, "authority_state"), "NO_AUTHORITY_GRANTED");
        EXPECT_FALSE(decision.get("fallback_used")->as_bool());
        // How many candidates were weighed, beside those the answer lists.
        ASSERT_TRUE(res.get("candidate_count") != nullptr);
        EXPECT_EQ(res.get("candidate_count")->as_uint(), 1u);
        EXPECT_EQ(decision.get("candidate_set")->as_array().size(), 1u);
        auto res_again = ok(call(client, "reuse.user_pack.resolve", one("work_id", w2.work_id)));
        EXPECT_TRUE(res_again.get("replayed")->as_bool());
        // The only live pack so far was distilled from this very work, so nothing is left to
        // select.
        auto own = ok(call(client, "reuse.user_pack.resolve", one("work_id", w1.work_id)));
        EXPECT_EQ(text(*own.get("reuse_decision"), "eligibility"), "INELIGIBLE");
        EXPECT_TRUE(own.get("reuse_decision")->get("selected_pack")->is_null());

        // Supersession by the pack of the second work, checked by its revision.
        auto second = live_pack(client, w2, "p2");
        const std::string pack2 = text(*second.get("pack"), "pack_id");
        // The envelope names the pack to be replaced; its replacement goes into successor. The
        // revision comes from indexing the second pack, because those steps have moved the store
        // on since the first pack was indexed.
        auto sup = envelope(Kind::Supersede, pack->pack_id, revision(second), "sup-1");
        sup.successor = headless::domain::RevisionedExecutionIntelligenceRef{pack2, "2.0.0"};
        expect_refused(call(client, "reuse.user_pack.supersede", value_of(sup)), "VANDR_USER_PACK_REVISION_CONFLICT",
                       "USER_PACK_SUCCESSOR_REVISION_MISMATCH");
        // Only the successor's revision is corrected and the key stays "sup-1". A refused step
        // therefore does not use up its idempotency key.
        sup.successor->revision = "1.0.0";
        auto s = ok(call(client, "reuse.user_pack.supersede", value_of(sup)));
        EXPECT_EQ(text(*s.get("pack"), "tresmill_state"), "ARCHIVED");
        EXPECT_EQ(text(*s.get("pack")->get("superseded_by"), "canonical_id"), pack2);
        EXPECT_EQ(text(*s.get("index_entry"), "tresmill_state"), "ARCHIVED");
        // The same work was INELIGIBLE before and now gets the second pack, so an earlier decision
        // is not replayed once the packs have changed. After the revocation below the answer turns
        // to INELIGIBLE again.
        auto after = ok(call(client, "reuse.user_pack.resolve", one("work_id", w1.work_id)));
        EXPECT_EQ(text(*after.get("reuse_decision")->get("selected_pack"), "canonical_id"), pack2);

        // Revocation, once; the revoked pack serves nothing.
        auto v = ok(call(client, "reuse.user_pack.revoke",
                         value_of(envelope(Kind::Revoke, pack2, revision(after), "rev-1"))));
        EXPECT_EQ(text(*v.get("pack"), "tresmill_state"), "RETIRED");
        EXPECT_FALSE(text(*v.get("pack"), "revocation_ref").empty());
        // A new key and the current revision, so this is neither a replay nor stale: what refuses
        // it is the state of the pack.
        expect_refused(call(client, "reuse.user_pack.revoke", value_of(envelope(Kind::Revoke, pack2, revision(v), "rev-2"))),
                       "VANDR_USER_PACK_LIFECYCLE_REFUSED", "USER_PACK_ALREADY_REVOKED");
        auto none = ok(call(client, "reuse.user_pack.resolve", one("work_id", w1.work_id)));
        EXPECT_EQ(text(*none.get("reuse_decision"), "eligibility"), "INELIGIBLE");
        EXPECT_TRUE(none.get("reuse_decision")->get("fallback_used")->as_bool());

        // The work itself still waits for a person.
        before = running.snapshot();
        EXPECT_EQ(json::enum_name(before.works.at(w1.work_id).state), "AWAITING_HUMAN_ACCEPTANCE");
        // Two works, so two of each. The archived and the revoked pack are still there with their
        // entries; supersession and revocation change the state and delete nothing.
        EXPECT_EQ(before.distillations.size(), 2u);
        EXPECT_EQ(before.user_packs.size(), 2u);
        EXPECT_EQ(before.user_pack_index.size(), 2u);
    }
    // The ledger alone gives the same canonical state, and so does a restart.
    RunningService again(config);
    // Comparing the whole snapshots as text covers every serialised field, including those that no
    // check above looks at.
    auto replayed = json::to_compact(again.snapshot());
    auto held = json::to_compact(before);
    ASSERT_TRUE(replayed && held);
    EXPECT_EQ(*replayed, *held);
}

TEST(ReuseService, RefusesWhatTheStoreDoesNotSupport) {
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    // An execution that never passed validation.
    {
        // Written straight into the store because validated_work only yields executions that
        // passed. The block ends the control plane and its store guard before the service is
        // started on the same root.
        auto cp = headless::service::ControlPlane::open(config);
        ASSERT_TRUE(cp) << cp.error().to_string();
        auto guard = cp->lock_store();
        ASSERT_TRUE(guard);
        headless::domain::ExecutionProjection exec;
        exec.execution_id = headless::domain::ExecutionId("execution-unvalidated");
        exec.work_id = headless::domain::WorkId("work-unvalidated");
        // This disposition is what the first case runs into; the ids only have to differ from
        // those of real work.
        exec.validation = headless::domain::ValidationDisposition::Pending;
        json::Object p;
        p.insert_or_assign("execution", value_of(exec));
        ASSERT_TRUE(guard->store().append("ExecutionReserved", {}, json::Value(std::move(p))));
    }
    RunningService running(config);
    const auto client = running.client();
    const Work w = validated_work(client, "work-1");
    auto d = ok(call(client, "reuse.distillation.create", distil_payload(w.execution_id)));
    auto f = ok(call(client, "reuse.user_pack.form", one("distillation_id", text(*d.get("distillation"), "distillation_id"))));
    const std::string id = text(*f.get("pack"), "pack_id");
    // The revision right after forming. Only refusals follow, so it stays current through all the
    // cases, and those about revisions are set off from it.
    const std::uint64_t at = revision(f);

    // Each of these differs from an acceptable request in one respect. This one is a well-formed
    // Index envelope, to be sent to the register command.
    auto wrong_command = envelope(Kind::Index, id, at, "k1");
    auto service_principal = envelope(Kind::Register, id, at, "k2");
    service_principal.role = headless::ipc::UserPackLifecycleActorRole::ServicePrincipal;
    auto foreign = envelope(Kind::Register, id, at, "k3");
    foreign.enterprise_ref = "enterprise:elsewhere";
    // Added to the JSON because the envelope type has no such field. It shows that an unknown key
    // is refused and not ignored.
    auto extra_key = value_of(envelope(Kind::Register, id, at, "k4"));
    extra_key.as_object().insert_or_assign("publish", true);
    auto empty_key = envelope(Kind::Register, id, at, "");

    // The reason is matched as a prefix, so a case such as "reuse.user_pack.form: " pins down
    // which command refused the payload without fixing the wording after it. The two views refer
    // to string literals, which outlive the table.
    struct Case {
        const char* name;
        std::string command;
        json::Value payload;
        std::string_view code;
        std::string_view reason;
    };
    const Case cases[] = {
        {"unvalidated execution", "reuse.distillation.create", distil_payload("execution-unvalidated"),
         "VANDR_REUSE_SOURCE_NOT_ELIGIBLE", "DISTILLATION_REQUIRES_PASSED_VALIDATION"},
        {"unknown execution", "reuse.distillation.create", distil_payload("execution-none"), "VANDR_REUSE_NOT_FOUND",
         "EXECUTION_NOT_FOUND"},
        {"workspace not an identifier", "reuse.distillation.create", distil_payload(w.execution_id, "../etc"),
         "VANDR_IPC_MALFORMED_REQUEST", "DISTILLATION_WORKSPACE_SCOPE_INVALID"},
        {"distillation without request", "reuse.distillation.create", one("execution_id", w.execution_id),
         "VANDR_IPC_MALFORMED_REQUEST", "reuse.distillation.create: "},
        {"unknown distillation", "reuse.user_pack.form", one("distillation_id", "distillation:none"),
         "VANDR_REUSE_NOT_FOUND", "DISTILLATION_NOT_FOUND"},
        {"form payload not an object", "reuse.user_pack.form", json::Value("x"), "VANDR_IPC_MALFORMED_REQUEST",
         "reuse.user_pack.form: "},
        {"unknown pack", "reuse.user_pack.register", value_of(envelope(Kind::Register, "pack:none", at, "k5")),
         "VANDR_REUSE_NOT_FOUND", "USER_PACK_NOT_FOUND"},
        {"envelope for another command", "reuse.user_pack.register", value_of(wrong_command),
         "VANDR_USER_PACK_LIFECYCLE_REFUSED", "USER_PACK_COMMAND_MISMATCH"},
        {"index of a candidate", "reuse.user_pack.index", value_of(envelope(Kind::Index, id, at, "k6")),
         "VANDR_USER_PACK_LIFECYCLE_REFUSED", "USER_PACK_TRANSITION_ILLEGAL: reuse.user_pack.index from CANDIDATE"},
        {"supersede of a candidate", "reuse.user_pack.supersede", value_of(envelope(Kind::Supersede, id, at, "k7")),
         "VANDR_USER_PACK_LIFECYCLE_REFUSED", "USER_PACK_TRANSITION_ILLEGAL"},
        {"revision ahead", "reuse.user_pack.register", value_of(envelope(Kind::Register, id, at + 5, "k8")),
         "VANDR_USER_PACK_REVISION_CONFLICT", "USER_PACK_REVISION_AHEAD"},
        {"revision stale", "reuse.user_pack.register", value_of(envelope(Kind::Register, id, at - 1, "k9")),
         "VANDR_USER_PACK_REVISION_CONFLICT", "USER_PACK_REVISION_STALE"},
        {"service principal", "reuse.user_pack.register", value_of(service_principal),
         "VANDR_USER_PACK_AUTHORITY_DENIED", "USER_PACK_ROLE_NOT_PERMITTED"},
        {"foreign enterprise", "reuse.user_pack.register", value_of(foreign), "VANDR_USER_PACK_AUTHORITY_DENIED",
         "USER_PACK_SCOPE_MISMATCH"},
        {"unknown envelope key", "reuse.user_pack.register", extra_key, "VANDR_IPC_MALFORMED_REQUEST",
         "reuse.user_pack.register: "},
        {"empty idempotency key", "reuse.user_pack.register", value_of(empty_key), "VANDR_IPC_MALFORMED_REQUEST",
         "USER_PACK_LIFECYCLE_ENVELOPE_INVALID"},
        {"unknown work", "reuse.user_pack.resolve", one("work_id", "work-none"), "VANDR_REUSE_NOT_FOUND",
         "WORK_NOT_FOUND"},
    };
    // Taken after the setup and before the first case. If a case recorded something, the cursor
    // would move and the later cases would no longer test the revision they were built with.
    const std::uint64_t cursor = running.snapshot().projection_cursor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(call(client, c.command, c.payload), c.code, c.reason);
    }
    EXPECT_EQ(running.snapshot().projection_cursor, cursor);
    EXPECT_EQ(running.snapshot().user_packs.at(id).tresmill_state, tresmill::AssetState::Candidate);
}

// A lifecycle step names as its actor the user it comes from, on the plain
// route as on the builder's: an envelope naming another user's principal, in
// an administrator's role and with a reason of its own, is refused on every
// command with nothing recorded; the caller's own is recorded with the
// account the request came from.
TEST(ReuseService, ALifecycleStepIsRecordedUnderItsCallersOwnPrincipal) {
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    RunningService running(config);
    const auto client = running.client();
    const json::Value live = live_pack(client, validated_work(client, "work-1"), "p1");
    const std::string id = text(*live.get("pack"), "pack_id");
    const std::string own = "local-user:" + std::to_string(::geteuid());
    // Another user's principal whoever runs the test: normally 4242, and 4243 when the test itself
    // runs as 4242.
    const std::string other = "local-user:" + std::to_string(::geteuid() == 4242 ? 4243 : 4242);
    auto inv = client.local_context("SCRIPT", "CREATE_AUDIT_ARTIFACT", "builder-lifecycle");
    ASSERT_TRUE(inv) << inv.error().to_string();

    // Serves twice: as the expected revision of the envelopes below, so that none is refused for
    // being stale or ahead, and as the mark that shows nothing was recorded.
    const std::uint64_t cursor = running.snapshot().projection_cursor;
    auto claimed = [&](Kind kind, const std::string& key) {
        auto e = envelope(kind, id, cursor, key);
        e.actor_identity_ref = other;
        e.role = headless::ipc::UserPackLifecycleActorRole::EnterpriseAssetAdministrator;
        e.reason_ref = "reason:made-up-by-the-caller";
        return e;
    };
    // The pack is already registered and indexed, and the supersede envelope names no successor,
    // yet all four commands must give the same refusal about the actor. The actor is thus judged
    // before the step itself.
    const struct {
        const char* command;
        Kind kind;
    } plain[] = {{"reuse.user_pack.revoke", Kind::Revoke},
                 {"reuse.user_pack.supersede", Kind::Supersede},
                 {"reuse.user_pack.register", Kind::Register},
                 {"reuse.user_pack.index", Kind::Index}};
    // The message names the principal the caller really has, not the one it claimed.
    const std::string refusal = "USER_PACK_ACTOR_MISMATCH: the envelope's actor is not " + own;
    for (const auto& c : plain) {
        SCOPED_TRACE(c.command);
        expect_refused(call(client, c.command, value_of(claimed(c.kind, std::string("claimed-") + c.command))),
                       "VANDR_IPC_SECURITY_REJECTED", refusal);
    }
    headless::service::invocation::LocalUserPackLifecycleRequest life;
    life.invocation = *inv;
    life.envelope = claimed(Kind::Index, "claimed-builder");
    auto builder = client.local_request("local.user-pack.index", value_of(life));
    ASSERT_FALSE(builder);
    EXPECT_EQ(builder.error().kind, ControlPlaneErrorKind::Security);
    // On this route the refusal arrives as the client's error and not as a response, so the text
    // is looked for anywhere in the detail and not only at its start.
    EXPECT_NE(builder.error().detail.find(refusal), std::string::npos) << builder.error().detail;
    EXPECT_EQ(running.snapshot().projection_cursor, cursor);
    EXPECT_EQ(running.snapshot().user_packs.at(id).tresmill_state, tresmill::AssetState::Available);

    // The cursor taken before the refusals is still good as the expected revision, because none of
    // them recorded anything.
    auto revoked = ok(call(client, "reuse.user_pack.revoke", value_of(envelope(Kind::Revoke, id, cursor, "own-revoke"))));
    ASSERT_TRUE(revoked.get("pack") != nullptr);
    EXPECT_EQ(text(*revoked.get("pack"), "tresmill_state"), "RETIRED");
    const auto lines = store_test::lines_of(store_test::slurp(config.state_root / "ledger/events.jsonl"));
    ASSERT_FALSE(lines.empty());
    // The revocation is the last thing recorded, so its event is the last line. Any request that
    // writes must not be added between the two.
    const std::string& last = lines.back();
    auto event = headless::storage::read_event_line(last);
    ASSERT_TRUE(event) << last;
    EXPECT_EQ(event->event_type, "UserPackRevoked");
    const json::Value* step = event->payload.get("user_pack_lifecycle");
    ASSERT_TRUE(step != nullptr) << last;
    // The actor comes from the envelope, the peer from the account behind the connection. For user
    // id 1000 they read "local-user:1000" and "uid:1000".
    EXPECT_EQ(text(*step, "actor_identity_ref"), own);
    EXPECT_EQ(text(*step, "peer_identity"), "uid:" + std::to_string(::geteuid()));
}

TEST(ReuseService, PackBuilderFormsAndRegistersThroughItsLocalRoute) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    const auto client = running.client();
    const Work w = validated_work(client, "work-1");
    auto inv = client.local_context("SCRIPT", "CREATE_AUDIT_ARTIFACT", "builder-reuse-form");
    ASSERT_TRUE(inv) << inv.error().to_string();

    // Five identities that must all belong to one work. The variants below each break a single one
    // of them, or the session.
    headless::service::invocation::LocalWorkReuseRequest req;
    req.invocation = *inv;
    req.work_id = w.work_id;
    req.execution_id = w.execution_id;
    req.receipt_id = w.receipt_id;
    req.closure_id = w.closure_id;
    req.source_digest = w.artifact_digest;
    req.distillation = {headless::domain::DistillationTrigger::ExplicitUserRequest, "WORKSPACE_LOCAL", std::nullopt};

    // Identities that do not name the same work, and a foreign session.
    auto bad_digest = req;
    // Has the shape of a real digest, 64 hex digits after the prefix, so it is refused for not
    // matching the work and not for its form.
    bad_digest.source_digest = "sha256:" + std::string(64, '0');
    auto bad_receipt = req;
    bad_receipt.receipt_id = "receipt-none";
    auto bad_session = req;
    bad_session.invocation.session = "session-none";
    const std::vector<std::tuple<const char*, headless::service::invocation::LocalWorkReuseRequest, std::string>> refused = {
        {"digest", bad_digest, "VANDR_REUSE_SOURCE_MISMATCH: REUSE_SOURCE_MISMATCH: source digest"},
        {"receipt", bad_receipt, "VANDR_REUSE_SOURCE_MISMATCH: REUSE_SOURCE_MISMATCH: receipt"},
        {"session", bad_session, "VANDR_IPC_SECURITY_REJECTED: LOCAL_SESSION_UNKNOWN"},
    };
    for (const auto& [name, r, detail] : refused) {
        SCOPED_TRACE(name);
        auto a = client.local_request("local.work.reuse.form", value_of(r));
        ASSERT_FALSE(a);
        // Searching backwards from position 0 can only match at the very start, so this checks a
        // prefix. The expected text is the error code, a colon and the beginning of the message.
        EXPECT_EQ(a.error().detail.rfind(detail, 0), 0u) << a.error().detail;
    }

    // The unchanged request now succeeds, so the refusals came from the altered fields alone. One
    // call does both distilling and forming here, where the plain commands take two.
    auto formed = client.local_request("local.work.reuse.form", value_of(req));
    ASSERT_TRUE(formed) << formed.error().to_string();
    EXPECT_GT(revision(*formed), 0u);
    EXPECT_EQ(text(*formed->get("pack"), "tresmill_state"), "CANDIDATE");
    const std::string id = text(*formed->get("pack"), "pack_id");
    EXPECT_EQ(text(*formed->get("distillation"), "created_by"), inv->principal);

    headless::service::invocation::LocalUserPackLifecycleRequest life;
    life.invocation = *inv;
    life.envelope = envelope(Kind::Register, id, revision(*formed), "builder-register");
    // Everything else in the envelope is right, and the same envelope with the same key is
    // accepted below once the actor is the session's principal.
    life.envelope.actor_identity_ref = "person:someone-else";
    auto impostor = client.local_request("local.user-pack.register", value_of(life));
    ASSERT_FALSE(impostor);
    EXPECT_EQ(impostor.error().kind, ControlPlaneErrorKind::Security);

    life.envelope.actor_identity_ref = inv->principal;
    auto registered = client.local_request("local.user-pack.register", value_of(life));
    ASSERT_TRUE(registered) << registered.error().to_string();
    EXPECT_EQ(text(*registered->get("pack"), "tresmill_state"), "REGISTERED");
    // Assigning a new envelope replaces all its fields, so the actor has to be set again
    // afterwards.
    life.envelope = envelope(Kind::Index, id, revision(*registered), "builder-index");
    life.envelope.actor_identity_ref = inv->principal;
    auto indexed = client.local_request("local.user-pack.index", value_of(life));
    ASSERT_TRUE(indexed) << indexed.error().to_string();
    EXPECT_EQ(text(*indexed->get("pack"), "tresmill_state"), "AVAILABLE");
    EXPECT_EQ(running.snapshot().user_pack_index.size(), 1u);
}

// More packs than one query lists: it lists the first by their ids, with the
// index entries of those alone, and says how many the store holds; each answer
// then stays within one frame, however many packs a person forms.
TEST(ReuseService, AWorkQueryListsTheFirstPacksAndHowManyThereAre) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    const auto client = running.client();
    // Two more than the limit, so the list must be cut while the count still shows them all.
    const std::size_t held = headless::service::MAX_QUERY_USER_PACKS + 2;
    std::vector<std::string> ids;
    for (std::size_t n = 1; n <= held; ++n) {
        // Each pack needs a work of its own, because distilling the same execution again only
        // replays the first distillation. The number also keeps the keys apart.
        const Work w = validated_work(client, "work-" + std::to_string(n));
        ids.push_back(text(*live_pack(client, w, "k" + std::to_string(n)).get("pack"), "pack_id"));
    }
    // Sorted first and cut afterwards: the packs expected are those with the lowest ids in string
    // order, which need not be the ones formed first.
    std::sort(ids.begin(), ids.end());
    ids.resize(headless::service::MAX_QUERY_USER_PACKS);
    auto q = client.inspect_local_operation("SCRIPT", "CREATE_AUDIT_ARTIFACT", std::nullopt, std::nullopt);
    ASSERT_TRUE(q) << q.error().to_string();
    ASSERT_TRUE(q->get("user_pack_count") != nullptr);
    EXPECT_EQ(q->get("user_pack_count")->as_uint(), held);
    std::vector<std::string> listed, indexed;
    for (const auto& pack : q->get("user_packs")->as_array()) listed.push_back(text(pack, "pack_id"));
    for (const auto& entry : q->get("user_pack_index")->as_array()) indexed.push_back(text(entry, "pack_id"));
    // The packs are compared as they came, so their order by id is part of the promise. The index
    // entries are sorted first, since for them only the set of packs matters.
    EXPECT_EQ(listed, ids);
    std::sort(indexed.begin(), indexed.end());
    EXPECT_EQ(indexed, ids);
}
