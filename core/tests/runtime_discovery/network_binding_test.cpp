/*
 * Takes hand-made observations through evaluation, binding, saving, restoring and readiness, and
 * checks the state or the error code each stage gives. Evaluation turns an observation into a
 * candidate, binding turns an eligible candidate into a record, and that record is then either
 * saved and restored or compared with a later observation. Lab holds the scope and registry texts
 * these stages share, so a test can change one of them between two stages. Times are passed in as
 * epoch seconds, which lets the tests stand exactly on a limit and one second past it; one restore
 * is left to the current clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "network_fixtures.hpp"
#include "network_runtime_discovery/evaluation.hpp"
#include "headless/util/util.hpp"
#include "network_runtime_discovery/persistence.hpp"

namespace nrd = network_runtime_discovery;
namespace fx = network_fixtures;
using NrdState = nrd::NetworkRuntimeState;

namespace {

// Must be the port that fx::observation() writes into its endpoint_uri, because evaluation refuses
// an observation whose URI differs from the registered one.
constexpr std::uint16_t PORT = 11434;


// Each call asks registries for its texts afresh, so a test that assigns a new authority text or
// scope sees it take effect from the next call on.
struct Lab {
    fx::Registries registries;
    nrd::NetworkDiscoveryScope scope = fx::scope(fx::endpoint(PORT));
    std::expected<nrd::NetworkRuntimeCandidate, std::string> evaluate(nrd::NetworkRuntimeObservation o) {
        return nrd::evaluate_network_runtime_observation(scope, std::move(o), registries.texts());
    }
    // The default selection time lies 100 seconds after the default observation and inside the
    // approval's window, so a test that passes only a candidate is not stopped by a time check.
    std::expected<nrd::NetworkRuntimeBindingRecord, std::string> bind(nrd::NetworkRuntimeCandidate c,
                                                                      std::uint64_t at = 1'700'000'100,
                                                                      std::string approval = fx::APPROVAL) {
        return nrd::bind_network_runtime_candidate(std::move(c), {true, std::move(approval), at}, registries.texts());
    }
    // Runs the default observation through both stages. The tests that begin with a bound record
    // use it, so a failure reported here concerns the setup and not the behaviour they check.
    nrd::NetworkRuntimeBindingRecord bound() {
        auto c = evaluate(fx::observation());
        EXPECT_TRUE(c) << c.error();
        auto b = bind(*c);
        EXPECT_TRUE(b) << b.error();
        return *b;
    }
};

}  // namespace

TEST(NetworkRuntimeEvaluation, FullPassAndTheStatesEachCheckStopsAt) {
    Lab lab;
    auto eligible = lab.evaluate(fx::observation());
    ASSERT_TRUE(eligible) << eligible.error();
    // The trace starts with the unverified state and gains one state for each check passed, so a
    // full pass leaves six entries. The cases below use the same counting.
    EXPECT_EQ(eligible->state, NrdState::PolicyEligible);
    EXPECT_EQ(eligible->validation_trace,
              (std::vector<NrdState>{NrdState::DiscoveredUnverified, NrdState::NetworkIdentified, NrdState::ProtocolValidated,
                                  NrdState::CapabilityValidated, NrdState::Authenticated, NrdState::PolicyEligible}));
    EXPECT_EQ(eligible->diagnostics, std::vector<std::string>{"SINGLE_REGISTERED_ENDPOINT_PROBED"});

    using Edit = std::function<void(nrd::NetworkRuntimeObservation&)>;
    // trace_length counts the starting state, the checks passed and the final BlockedWithCause. A
    // wrong protocol, for example, passes only the network identity check, so its trace has three
    // entries: discovered, identified, blocked.
    struct Case { Edit edit; const char* code; std::size_t trace_length; };
    const Case cases[] = {
        {[](auto& o) { o.ip_addresses.clear(); }, "NETWORK_RUNTIME_ENDPOINT_OUTSIDE_APPROVED_SCOPE", 2},
        {[](auto& o) { o.ip_addresses = {"10.1.1.1"}; }, "NETWORK_RUNTIME_ENDPOINT_OUTSIDE_APPROVED_SCOPE", 2},
        {[](auto& o) { o.hostname_observed = "gpu-box"; }, "NETWORK_RUNTIME_ENDPOINT_OUTSIDE_APPROVED_SCOPE", 2},
        {[](auto& o) { o.protocol.reset(); }, "NETWORK_RUNTIME_PROTOCOL_METADATA_REQUIRED", 3},
        {[](auto& o) { o.protocol = "OLLAMA_HTTP"; }, "NETWORK_RUNTIME_PROTOCOL_MISMATCH", 3},
        {[](auto& o) { o.capability_ids.clear(); }, "NETWORK_RUNTIME_CAPABILITY_NOT_PROVEN", 4},
        {[](auto& o) { o.capability_ids = {"runtime.shell"}; }, "NETWORK_RUNTIME_CAPABILITY_NOT_PROVEN", 4},
        {[](auto& o) {
             o.authentication_reference = nrd::AuthenticationReference{"credential-ref://k", "API_KEY_REFERENCE",
                                                                        "credential-ref://k", false};
             // The reference alone does not block the candidate; the failed authentication beside
             // it does, after the identity, protocol and capability checks have passed.
             o.authentication_succeeded = false;
         },
         "NETWORK_RUNTIME_AUTHENTICATION_FAILED", 5},
    };
    for (const auto& c : cases) {
        auto o = fx::observation();
        c.edit(o);
        auto candidate = lab.evaluate(o);
        // A blocked observation still yields a candidate, with its cause as the last diagnostic.
        // An error is kept for input that may not be evaluated, as in the next test.
        ASSERT_TRUE(candidate) << candidate.error();
        EXPECT_EQ(candidate->state, NrdState::BlockedWithCause) << c.code;
        EXPECT_EQ(candidate->diagnostics.back(), c.code);
        EXPECT_EQ(candidate->validation_trace.size(), c.trace_length) << c.code;
        EXPECT_EQ(candidate->validation_trace.back(), NrdState::BlockedWithCause);
    }

    // An unreachable endpoint ends in a state of its own rather than in BlockedWithCause, and none
    // of the later checks leaves a mark in the trace.
    auto offline = fx::observation();
    offline.reachable = false;
    auto unavailable = lab.evaluate(offline);
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->state, NrdState::NetworkUnavailable);
    EXPECT_EQ(unavailable->validation_trace, (std::vector<NrdState>{NrdState::DiscoveredUnverified, NrdState::NetworkUnavailable}));
}

TEST(NetworkRuntimeEvaluation, PreconditionsAndOrderIndependence) {
    Lab lab;
    using Edit = std::function<void(nrd::NetworkRuntimeObservation&)>;
    // These break a precondition, so no candidate comes back. The URI is compared exactly, one
    // added slash being enough; a blank id counts as none; a repeated source reference is refused
    // like an absent one. The grant lists "runtime:loopback-b", but the scope registers only the
    // first endpoint, so the grant by itself does not admit it.
    const std::pair<Edit, const char*> refused[] = {
        {[](auto& o) { o.endpoint_uri += "/"; }, "NETWORK_RUNTIME_OBSERVATION_ENDPOINT_MISMATCH"},
        {[](auto& o) { o.observation_id = " "; }, "NETWORK_RUNTIME_OBSERVATION_ID_REQUIRED"},
        {[](auto& o) { o.source_references.push_back(o.source_references[0]); },
         "NETWORK_RUNTIME_SOURCE_REFERENCE_REQUIRED"},
        {[](auto& o) { o.read_only = false; }, "NETWORK_RUNTIME_READ_ONLY_OBSERVATION_REQUIRED"},
        {[](auto& o) { o.secret_material_included = true; }, "NETWORK_RUNTIME_SECRET_MATERIAL_FORBIDDEN"},
        {[](auto& o) { o.endpoint_id = "runtime:loopback-b"; }, "NETWORK_RUNTIME_REGISTERED_ENDPOINT_REQUIRED"},
    };
    for (const auto& [edit, code] : refused) {
        auto o = fx::observation();
        edit(o);
        EXPECT_EQ(lab.evaluate(o).error(), code);
    }
    // With the registry texts left at their defaults no grant answers to the lab's authority
    // reference, so even a faultless observation is refused.
    EXPECT_EQ(nrd::evaluate_network_runtime_observation(lab.scope, fx::observation()).error(),
              "NETWORK_RUNTIME_REGISTERED_AUTHORITY_GRANT_REQUIRED");

    // One list is out of order and repeats an entry, the other is sorted and unique. Equal ids
    // show that capabilities are compared as a set, so a server that lists them differently next
    // time does not become another candidate.
    auto shuffled = fx::observation();
    shuffled.capability_ids = {"runtime.text.generate", "runtime.health.observe", "runtime.text.generate"};
    auto ordered = fx::observation();
    ordered.capability_ids = {"runtime.health.observe", "runtime.text.generate"};
    auto a = lab.evaluate(shuffled);
    auto b = lab.evaluate(ordered);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->candidate_id, b->candidate_id);
    EXPECT_EQ(a->identity_fingerprint_sha256, b->identity_fingerprint_sha256);
}

TEST(NetworkRuntimeBinding, NeedsAPersonAndARegisteredApproval) {
    Lab lab;
    auto c = *lab.evaluate(fx::observation());
    auto first = lab.bind(c);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->state, NrdState::Bound);
    EXPECT_EQ(first->policy_registry_id, "network_runtime_discovery_policy_registry");
    // The id is derived from the record's digest, its first 20 hex digits, and not drawn at
    // random. Binding the same candidate again with the same selection therefore gives the same
    // id.
    EXPECT_EQ(first->binding_id, "network-runtime-binding:" + first->binding_digest_sha256.substr(0, 20));
    auto second = lab.bind(c);
    EXPECT_EQ(second->binding_id, first->binding_id);

    // Both ends of the permitted time are inclusive. Selecting in the very second of the
    // observation passes and one second earlier fails; the approval still holds at 4'000'000'000
    // and no longer at 4'000'000'001.
    EXPECT_TRUE(lab.bind(c, c.observed_at_epoch_seconds));
    EXPECT_EQ(lab.bind(c, c.observed_at_epoch_seconds - 1).error(), "NETWORK_RUNTIME_SELECTION_PRECEDES_OBSERVATION");
    EXPECT_TRUE(lab.bind(c, fx::approval().expires_at_epoch_seconds));
    EXPECT_EQ(lab.bind(c, fx::approval().expires_at_epoch_seconds + 1).error(),
              "NETWORK_RUNTIME_BINDING_APPROVAL_SCOPE_MISMATCH");
    EXPECT_EQ(lab.bind(c, 1'700'000'100, "approval-ref://unknown").error(),
              "NETWORK_RUNTIME_REGISTERED_BINDING_APPROVAL_REQUIRED");
    // The candidate, approval and time are all acceptable here; only the selection flag is false,
    // and that alone stops the binding.
    EXPECT_EQ(nrd::bind_network_runtime_candidate(c, {false, fx::APPROVAL, 1'700'000'100}, lab.registries.texts())
                  .error(),
              "NETWORK_RUNTIME_EXPLICIT_USER_SELECTION_REQUIRED");
    EXPECT_EQ(nrd::bind_network_runtime_candidate(c, {true, fx::APPROVAL, 1'700'000'100}).error(),
              "NETWORK_RUNTIME_AUTHORITY_GRANT_STALE_OR_MISSING");

    // Evaluation lets the additional capability through, since the error is about the approval and
    // not about eligibility. The approval lists only health observation and text generation, so it
    // does not cover a candidate that can do more.
    auto extra = fx::observation();
    extra.capability_ids.push_back("runtime.tool.invoke");
    EXPECT_EQ(lab.bind(*lab.evaluate(extra)).error(), "NETWORK_RUNTIME_BINDING_APPROVAL_SCOPE_MISMATCH");

    // Without a protocol evaluation still returns a candidate, but a blocked one, and binding
    // accepts only PolicyEligible.
    auto blocked = fx::observation();
    blocked.protocol.reset();
    EXPECT_EQ(lab.bind(*lab.evaluate(blocked)).error(), "NETWORK_RUNTIME_POLICY_ELIGIBILITY_REQUIRED");

    // A grant changed after evaluation no longer carries the candidate.
    auto changed = fx::grant();
    // The authority reference still finds a grant, and nothing was taken from it. One added
    // project reference is enough, because the candidate depends on the grant's content and not
    // just on its name.
    changed.project_references.push_back("project-ref://more");
    lab.registries.authority = fx::authority_text(changed);
    EXPECT_EQ(lab.bind(c).error(), "NETWORK_RUNTIME_AUTHORITY_GRANT_STALE_OR_MISSING");
}

TEST(NetworkRuntimePersistence, SaveRestoreAndTampering) {
    Lab lab;
    auto binding = lab.bound();
    auto envelope = nrd::save_network_runtime_binding(binding);
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_EQ(envelope->schema, "zelk.vandr.network_runtime_binding_persistence.v1");
    auto restored = nrd::restore_network_runtime_binding(*envelope, lab.registries.texts());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, binding);

    auto tampered = *envelope;
    // Swaps one letter and keeps the length, so the JSON stays well formed and only the digests
    // can tell the difference.
    tampered.binding_json[tampered.binding_json.find("vllm")] = 'V';
    EXPECT_EQ(nrd::restore_network_runtime_binding(tampered, lab.registries.texts()).error(),
              "NETWORK_RUNTIME_PERSISTENCE_DIGEST_MISMATCH");
    // With the outer digest made to fit the altered text, the envelope passes its own check and
    // the digest inside the binding record catches the change. The two layers must both stay.
    tampered.binding_digest_sha256 = headless::util::sha256_hex(tampered.binding_json);
    EXPECT_EQ(nrd::restore_network_runtime_binding(tampered, lab.registries.texts()).error(),
              "NETWORK_RUNTIME_BINDING_DIGEST_MISMATCH");

    // Here the record's content is untouched and only its id is changed, with a matching outer
    // digest. Restoring must therefore check the id against the digest it is derived from.
    auto renamed = binding;
    renamed.binding_id = "network-runtime-binding:00000000000000000000";
    auto renamed_envelope = *json::to_compact(renamed);
    nrd::NetworkRuntimePersistenceEnvelope forged{envelope->schema, envelope->canonical_semantic_owner,
                                                  renamed_envelope, headless::util::sha256_hex(renamed_envelope)};
    EXPECT_EQ(nrd::restore_network_runtime_binding(forged, lab.registries.texts()).error(),
              "NETWORK_RUNTIME_BINDING_DIGEST_MISMATCH");

    // Restoring needs the grant and the approval as well as an intact envelope; the default
    // registry texts do not supply the lab's.
    EXPECT_EQ(nrd::restore_network_runtime_binding(*envelope).error(),
              "NETWORK_RUNTIME_PERSISTED_AUTHORITY_OR_APPROVAL_STALE");

    // Only a record in the Bound state can be saved. Ready is an outcome of a readiness assessment
    // and is not accepted in its place.
    auto unbound = binding;
    unbound.state = NrdState::Ready;
    EXPECT_EQ(nrd::save_network_runtime_binding(unbound).error(), "NETWORK_RUNTIME_BOUND_STATE_REQUIRED");
}

// An approval that expired after the binding was made no longer carries it.
TEST(NetworkRuntimePersistence, RestoreRechecksTheApprovalWindow) {
    Lab lab;
    auto approval = fx::approval();
    approval.expires_at_epoch_seconds = 1'760'000'000;
    // The shorter approval must be in the registry before bound() runs, so that the record is made
    // and restored under the same approval. The selection at 1'700'000'100 is well before its end.
    lab.registries.authority = fx::authority_text(fx::grant(), approval);
    auto envelope = *nrd::save_network_runtime_binding(lab.bound());
    EXPECT_TRUE(nrd::restore_network_runtime_binding(envelope, lab.registries.texts(), 1'750'000'000));
    EXPECT_EQ(nrd::restore_network_runtime_binding(envelope, lab.registries.texts(), 1'760'000'001).error(),
              "NETWORK_RUNTIME_PERSISTED_AUTHORITY_OR_APPROVAL_STALE");
    // The clock of today is past this approval's end.
    EXPECT_EQ(nrd::restore_network_runtime_binding(envelope, lab.registries.texts()).error(),
              "NETWORK_RUNTIME_PERSISTED_AUTHORITY_OR_APPROVAL_STALE");
}

TEST(NetworkRuntimeReadiness, EveryOutcome) {
    Lab lab;
    auto binding = lab.bound();
    const std::uint64_t at = 1'700'000'000;
    // Age is evaluated_at minus the time of the new observation, not of the bound one. With the
    // limit of 300, an observation at at + 200 is fresh up to and including at + 500.
    auto assess = [&](nrd::NetworkRuntimeObservation o, std::uint64_t evaluated_at, std::uint64_t max_age = 300) {
        return nrd::assess_network_runtime_readiness(lab.scope, binding, std::move(o), evaluated_at, max_age,
                                                     lab.registries.texts());
    };
    auto ready = assess(fx::observation(at + 200), at + 500);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(ready->state, NrdState::Ready);
    EXPECT_TRUE(ready->fresh);

    auto stale = assess(fx::observation(at + 200), at + 501);
    EXPECT_EQ(stale->state, NrdState::Stale);
    EXPECT_FALSE(stale->fresh);
    EXPECT_EQ(stale->diagnostics.back(), "NETWORK_RUNTIME_STALE:AGE_SECONDS=301");

    // This observation is both too old (800 seconds) and changed. Drift decides the state, while
    // the stale message is kept just before the drift message. The version is part of the
    // identity, hence two dimensions for one edit.
    auto version = fx::observation(at + 200);
    version.runtime_version = "0.7.0";
    auto drifted = assess(version, at + 1000);
    EXPECT_EQ(drifted->state, NrdState::DriftDetected);
    EXPECT_EQ(drifted->drift_dimensions, (std::vector<std::string>{"IDENTITY_CHANGED", "RUNTIME_VERSION_CHANGED"}));
    EXPECT_EQ(drifted->diagnostics.back(), "NETWORK_RUNTIME_DRIFT_DETECTED");
    EXPECT_EQ(drifted->diagnostics[drifted->diagnostics.size() - 2], "NETWORK_RUNTIME_STALE:AGE_SECONDS=800");

    // Evaluation blocks this observation, yet the result is drift: the blocking cause is
    // translated into the dimension that changed.
    auto unproven = fx::observation(at + 200);
    unproven.capability_ids = {"runtime.shell"};
    auto capability = assess(unproven, at + 300);
    EXPECT_EQ(capability->state, NrdState::DriftDetected);
    EXPECT_EQ(capability->drift_dimensions, std::vector<std::string>{"CAPABILITY_CHANGED"});

    // An absent protocol does not say that the protocol changed, so this stays blocked and asks
    // for revalidation. Compare the differing protocol in the next test, which does count as
    // drift.
    auto silent = fx::observation(at + 200);
    silent.protocol.reset();
    auto revalidate = assess(silent, at + 300);
    EXPECT_EQ(revalidate->state, NrdState::BlockedWithCause);
    EXPECT_EQ(revalidate->diagnostics.back(), "BOUND_NETWORK_RUNTIME_REVALIDATION_REQUIRED");

    auto gone = fx::observation(at + 200);
    gone.reachable = false;
    auto unavailable = assess(gone, at + 300);
    EXPECT_EQ(unavailable->state, NrdState::NetworkUnavailable);
    EXPECT_EQ(unavailable->diagnostics.back(), "BOUND_NETWORK_RUNTIME_UNAVAILABLE");

    // A maximum age of zero is refused, and so is an evaluation time before the observation (at +
    // 50 against at + 200), for which there is no meaningful age.
    EXPECT_EQ(assess(fx::observation(at + 200), at + 300, 0).error(), "NETWORK_RUNTIME_FRESHNESS_INPUT_INVALID");
    EXPECT_EQ(assess(fx::observation(at + 200), at + 50).error(), "NETWORK_RUNTIME_FRESHNESS_INPUT_INVALID");
}

// Each re-observation that differs from the bound one in one respect names that
// respect, whether the evaluation still admits it or blocks it.
TEST(NetworkRuntimeReadiness, DriftNamesWhatChanged) {
    Lab lab;
    auto binding = lab.bound();
    const std::uint64_t at = 1'700'000'000;
    using Edit = std::function<void(nrd::NetworkRuntimeObservation&)>;
    struct Case { Edit edit; NrdState state; std::vector<std::string> dimensions; };
    const nrd::AuthenticationReference key{"credential-ref://lab/key", "API_KEY_REFERENCE",
                                           "secret-manager-ref://lab/key", false};
    const Case cases[] = {
        {[](auto&) {}, NrdState::Ready, {}},
        {[](auto& o) { o.tls_verified = true; }, NrdState::DriftDetected, {"TLS_CHANGED"}},
        {[](auto& o) { o.gateway_reachable = false; }, NrdState::DriftDetected, {"GATEWAY_REACHABILITY_CHANGED"}},
        {[](auto& o) { o.capability_ids.push_back("runtime.health.observe"); }, NrdState::DriftDetected,
         {"CAPABILITY_CHANGED"}},
        {[](auto& o) { o.ip_addresses = {"127.0.0.2"}; }, NrdState::DriftDetected, {"IDENTITY_CHANGED", "IP_CHANGED"}},
        {[](auto& o) { o.serving_engine.reset(); }, NrdState::DriftDetected,
         {"IDENTITY_CHANGED", "SERVING_ENGINE_CHANGED"}},
        // Blocked re-observations map their cause through the fixed table.
        {[](auto& o) { o.ip_addresses = {"10.1.1.1"}; }, NrdState::DriftDetected, {"DNS_OR_IP_CHANGED"}},
        {[&](auto& o) { o.authentication_reference = key; o.authentication_succeeded = false; }, NrdState::DriftDetected,
         {"AUTHORIZATION_LOST"}},
        {[](auto& o) { o.protocol = "OLLAMA_HTTP"; }, NrdState::DriftDetected, {"PROTOCOL_CHANGED"}},
    };
    for (const auto& c : cases) {
        auto o = fx::observation(at + 200);
        c.edit(o);
        // The age is always 100 seconds against a limit of 300, so no case can turn stale and hide
        // what it is meant to show.
        auto a = nrd::assess_network_runtime_readiness(lab.scope, binding, std::move(o), at + 300, 300,
                                                       lab.registries.texts());
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->state, c.state);
        EXPECT_EQ(a->drift_dimensions, c.dimensions);
        EXPECT_EQ(a->drift_detected, !c.dimensions.empty());
        if (!c.dimensions.empty()) {
            EXPECT_EQ(a->diagnostics.back(), "NETWORK_RUNTIME_DRIFT_DETECTED");
        }
    }
}

// A host name seen in other letter case is another identity but not another name.
TEST(NetworkRuntimeReadiness, HostNameCaseIsNotDnsDrift) {
    Lab lab;
    auto endpoint = fx::endpoint(PORT, "/v1/models", "localhost");
    // The scope has to be rebuilt from this endpoint, since Lab's own scope approves and registers
    // only 127.0.0.1.
    lab.scope = fx::scope(endpoint);
    // The default observation carries the URI with the numeric host, so it is replaced by the
    // registered one. Only the observed name then varies between the two calls.
    auto seen = [&](std::string host, std::uint64_t at) {
        auto o = fx::observation(at);
        o.endpoint_uri = endpoint.uri;
        o.hostname_observed = std::move(host);
        return o;
    };
    auto candidate = lab.evaluate(seen("localhost", 1'700'000'000));
    ASSERT_TRUE(candidate) << candidate.error();
    ASSERT_EQ(candidate->state, NrdState::PolicyEligible);
    auto binding = lab.bind(*candidate);
    ASSERT_TRUE(binding) << binding.error();
    auto a = nrd::assess_network_runtime_readiness(lab.scope, *binding, seen("LocalHost", 1'700'000'200),
                                                   1'700'000'300, 300, lab.registries.texts());
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->state, NrdState::DriftDetected);
    // A real change of name would add a DNS dimension; its absence shows that names are compared
    // without regard to case, while the identity fingerprint takes the spelling as seen.
    EXPECT_EQ(a->drift_dimensions, std::vector<std::string>{"IDENTITY_CHANGED"});
}
