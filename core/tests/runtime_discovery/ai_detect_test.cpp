/*
 * Follows a local runtime through the whole detection chain: discovery, capability validation,
 * policy evaluation, explicit binding and readiness, after first checking the registry documents
 * these rest on. Each step takes the result of the one before and refuses a candidate in the wrong
 * state. The tests start from the shared fixtures, edit a copy and compare either the error code
 * or the resulting state with its diagnostics. That split matters: malformed or forbidden input is
 * an error, while weak evidence is a successful result with a lesser state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ai_detect_v2/detection.hpp"
#include "ai_detect_v2/registry.hpp"
#include "embedded/documents.hpp"
#include "runtime_discovery/ai_detect_fixtures.hpp"

namespace ad = ai_detect_v2;
using State = ad::AiDetectV2State;

namespace {

using namespace ai_detect_fixtures;

// Takes a candidate up to policy eligibility for the binding and readiness tests. It uses EXPECT
// because GoogleTest's ASSERT macros work only in functions returning void. An edited observation
// must still carry evidence for "model.generate".
ad::AiDetectV2Candidate eligible(ad::RuntimeDiscoveryObservationV2 o = observation()) {
    auto c = ad::discover_ai_detect_v2_candidate(std::move(o));
    EXPECT_TRUE(c) << c.error();
    auto v = ad::validate_ai_detect_v2_capabilities(*c, {"model.generate"});
    EXPECT_TRUE(v) << v.error();
    auto p = ad::evaluate_ai_detect_v2_policy(*v);
    EXPECT_TRUE(p) << p.error();
    return *p;
}

// Returns an empty string when discovery succeeds, so an edit that is wrongly accepted shows up as
// a mismatch with the expected code.
std::string discover_error(ad::RuntimeDiscoveryObservationV2 o) {
    auto c = ad::discover_ai_detect_v2_candidate(std::move(o));
    return c ? "" : c.error();
}

}  // namespace

TEST(AiDetectRegistry, CompiledInDocumentsLoad) {
    auto r = ad::load_ai_detect_v2_registry();
    ASSERT_TRUE(r) << r.error();
    // These counts pin the compiled-in documents, so adding or removing a record there means
    // updating them here.
    EXPECT_EQ(r->capability_contracts.size(), 9u);
    EXPECT_EQ(r->constraint_contracts.size(), 3u);
    EXPECT_EQ(r->adapter_families.size(), 6u);
    EXPECT_EQ(r->probe_descriptors.size(), 10u);
    EXPECT_EQ(r->policy.states.size(), 15u);
    EXPECT_EQ(r->policy.registry_id, "ai_detect_v2_policy_registry");
}

TEST(AiDetectRegistry, EachDocumentIsChecked) {
    // The three documents are parsed into records once, so that cases can edit fields rather than
    // JSON text.
    auto compiled = ad::AiDetectV2RegistryTexts::compiled_in();
    auto capabilities = *json::from_text<ad::CapabilityRegistryFile>(compiled.capability_contracts);
    auto adapters = *json::from_text<ad::AdapterRegistryFile>(compiled.adapters);
    auto policy = *json::from_text<ad::AiDetectV2Policy>(compiled.policy);
    struct Docs { ad::CapabilityRegistryFile c; ad::AdapterRegistryFile a; ad::AiDetectV2Policy p; };
    // Writes the edited records back to JSON and loads that, so each case goes through the same
    // parsing and checks as the real texts. An empty string means the registry loaded.
    auto load = [](const Docs& d) {
        std::string c = *json::to_compact(d.c), a = *json::to_compact(d.a), p = *json::to_compact(d.p);
        auto r = ad::load_ai_detect_v2_registry({c, a, p});
        return r ? std::string() : r.error();
    };
    using Edit = std::function<void(Docs&)>;
    // Most edits break one rule. The "READY" case expects success: appending a state is tolerated,
    // whereas removing "STALE" is not. The owner case also clears the capability contracts, yet
    // expects the owner mismatch, which shows that ownership is checked before the contents.
    // Aliases must lead to a registered capability, and a probe must name a known adapter family.
    const std::pair<Edit, const char*> cases[] = {
        {[](Docs& d) { std::erase_if(d.c.capability_contracts, [](auto& c) { return c.capability_kind == "MULTIMODAL"; }); },
         "AI_DETECT_V2_CAPABILITY_KIND_INCOMPLETE"},
        {[](Docs& d) { d.c.capability_contracts.push_back(d.c.capability_contracts[0]); },
         "AI_DETECT_V2_CAPABILITY_CONTRACT_INVALID"},
        {[](Docs& d) { d.c.capability_contracts[0].required_operations = {"EXECUTE", "EXECUTE"}; },
         "AI_DETECT_V2_CAPABILITY_OPERATIONS_INVALID"},
        {[](Docs& d) { d.c.capability_contracts[0].required_operations = {"  "}; },
         "AI_DETECT_V2_CAPABILITY_OPERATIONS_INVALID"},
        {[](Docs& d) { d.a.adapter_families[0].default_protocol = "GRPC"; },
         "AI_DETECT_V2_ADAPTER_DEFAULT_OR_ALIAS_INVALID"},
        {[](Docs& d) { d.a.adapter_families[0].capability_aliases["X"] = "nothing.registered"; },
         "AI_DETECT_V2_ADAPTER_DEFAULT_OR_ALIAS_INVALID"},
        {[](Docs& d) { d.a.adapter_families[0].auto_activate = true; }, "AI_DETECT_V2_ADAPTER_FAMILY_INVALID"},
        {[](Docs& d) { d.a.probe_descriptors[0].adapter_family_id = "nobody"; }, "AI_DETECT_V2_PROBE_DESCRIPTOR_INVALID"},
        {[](Docs& d) { d.p.states.push_back("READY"); }, ""},
        {[](Docs& d) { std::erase(d.p.states, "STALE"); }, "AI_DETECT_V2_POLICY_INVALID"},
        {[](Docs& d) { d.p.auto_bind = true; }, "AI_DETECT_V2_POLICY_INVALID"},
        {[](Docs& d) { d.p.unknown_policy_outcome = "READY"; }, "AI_DETECT_V2_POLICY_INVALID"},
        {[](Docs& d) { d.p.supported_protocols.clear(); }, "AI_DETECT_V2_PROTOCOL_POLICY_INVALID"},
        {[](Docs& d) { d.a.canonical_semantic_owner = "SOMEONE"; d.c.capability_contracts.clear(); },
         "AI_DETECT_V2_CANONICAL_OWNER_MISMATCH"},
        {[](Docs& d) { d.c.catalog_contract.model_names_embedded = true; }, "AI_DETECT_V2_DISCOVERY_BOUNDARY_INVALID"},
    };
    // Each case gets its own copy of the three documents, so edits do not add up from one case to
    // the next.
    for (const auto& [edit, code] : cases) {
        Docs d{capabilities, adapters, policy};
        edit(d);
        EXPECT_EQ(load(d), code);
    }
    // An empty object is valid JSON but lacks the required contents, and the error names the
    // capability document although the other two are intact.
    EXPECT_EQ(ad::load_ai_detect_v2_registry({"{}", compiled.adapters, compiled.policy}).error(),
              "AI_DETECT_V2_CAPABILITY_REGISTRY_INVALID");
}

TEST(AiDetectDiscovery, StatesAndIdentity) {
    auto c = ad::discover_ai_detect_v2_candidate(observation());
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->state, State::Identified);
    EXPECT_EQ(c->candidate_id.rfind("ai-detect-v2:", 0), 0u);
    // The prefix "ai-detect-v2:" has 13 characters and is followed by 20 more, so the id has a
    // fixed length whatever the observation holds.
    EXPECT_EQ(c->candidate_id.size(), 13u + 20u);

    // Identity must not depend on the order in which a probe reports things. A repeated region and
    // reversed catalog entries give the same id as the ordered form with a single region.
    auto shuffled = observation();
    shuffled.region_observations = {"local", "local"};
    shuffled.catalog_entries = {catalog_entry("z-model"), catalog_entry("a-model")};
    auto ordered = observation();
    ordered.catalog_entries = {catalog_entry("a-model"), catalog_entry("z-model")};
    EXPECT_EQ(ad::discover_ai_detect_v2_candidate(shuffled)->candidate_id,
              ad::discover_ai_detect_v2_candidate(ordered)->candidate_id);

    struct Case { std::function<void(ad::RuntimeDiscoveryObservationV2&)> edit; State state; std::vector<std::string> diagnostics; };
    // All of these are successful discoveries with a state below Identified. Without a protocol
    // the result is unverified, and the diagnostic appears only if an installation was seen. With
    // both "SOAP" and "MAINFRAME" only the protocol is reported, so that check comes first; an
    // unknown runtime class alone gives UnknownCompatible.
    const Case cases[] = {
        {[](auto& o) { o.protocol.reset(); }, State::DiscoveredUnverified,
         {"INSTALLATION_OBSERVATION_DOES_NOT_PROVE_AVAILABILITY"}},
        {[](auto& o) { o.protocol.reset(); o.installation_observed = false; }, State::DiscoveredUnverified, {}},
        {[](auto& o) { o.protocol = "SOAP"; o.runtime_class = "MAINFRAME"; }, State::UnsupportedProtocol,
         {"UNSUPPORTED_PROTOCOL"}},
        {[](auto& o) { o.runtime_class = "MAINFRAME"; }, State::UnknownCompatible,
         {"RUNTIME_CLASS_OR_SERVING_MODE_REQUIRES_REGISTERED_COMPATIBILITY"}},
    };
    for (const auto& c2 : cases) {
        auto o = observation();
        c2.edit(o);
        auto r = ad::discover_ai_detect_v2_candidate(o);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->state, c2.state);
        EXPECT_EQ(r->diagnostics, c2.diagnostics);
    }
}

TEST(AiDetectDiscovery, Refusals) {
    using Edit = std::function<void(ad::RuntimeDiscoveryObservationV2&)>;
    // Unlike repeated regions, repeated capabilities and catalog entries are refused, not merged.
    // Capability ids must be registered both in the observations and in a catalog entry's
    // capability set. The terms reference may be left unset, as in the baseline, but not set to an
    // empty string. Observing "EMBED" in place of "GENERATE" fails because the capability's
    // contract requires an operation that is then missing.
    const std::pair<Edit, const char*> cases[] = {
        {[](auto& o) { o.capability_observations.push_back(o.capability_observations[0]); },
         "AI_DETECT_V2_DUPLICATE_CAPABILITY_OBSERVATION"},
        {[](auto& o) { o.catalog_entries.push_back(o.catalog_entries[0]); }, "AI_DETECT_V2_DUPLICATE_CATALOG_OBSERVATION"},
        {[](auto& o) { o.source_references.clear(); }, "AI_DETECT_V2_SOURCE_REFERENCE_REQUIRED"},
        {[](auto& o) { o.read_only = false; }, "AI_DETECT_V2_DISCOVERY_BOUNDARY_VIOLATION"},
        {[](auto& o) { o.credentials_accessed = true; }, "AI_DETECT_V2_DISCOVERY_BOUNDARY_VIOLATION"},
        {[](auto& o) { o.capability_observations[0].evidence_refs.clear(); }, "AI_DETECT_V2_CAPABILITY_EVIDENCE_REQUIRED"},
        {[](auto& o) { o.capability_observations[0].operations = {"EMBED"}; }, "AI_DETECT_V2_CAPABILITY_OPERATION_MISSING"},
        {[](auto& o) { o.capability_observations[0].capability_id = "mind.read"; }, "AI_DETECT_V2_CAPABILITY_NOT_REGISTERED"},
        {[](auto& o) { o.catalog_entries[0].license_or_terms_reference = ""; },
         "AI_DETECT_V2_CATALOG_TERMS_REFERENCE_INVALID"},
        {[](auto& o) { o.catalog_entries[0].modalities.clear(); }, "AI_DETECT_V2_CATALOG_MODALITIES_REQUIRED"},
        {[](auto& o) { o.catalog_entries[0].capability_set = {"mind.read"}; },
         "AI_DETECT_V2_CATALOG_CAPABILITY_NOT_REGISTERED"},
        {[](auto& o) { o.observed_at_epoch_seconds = 0; }, "AI_DETECT_V2_OBSERVED_AT_REQUIRED"},
    };
    for (const auto& [edit, code] : cases) {
        auto o = observation();
        edit(o);
        EXPECT_EQ(discover_error(o), code);
    }
}

TEST(AiDetectCapabilities, RequiredIdsAgainstEvidence) {
    auto c = *ad::discover_ai_detect_v2_candidate(observation());
    // Missing evidence is a result, not an error: the call succeeds, the state says the capability
    // is not proven, and the diagnostic names just "tool.invoke", since "model.generate" has
    // evidence.
    auto missing = ad::validate_ai_detect_v2_capabilities(c, {"model.generate", "tool.invoke"});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->state, State::CapabilityNotProven);
    EXPECT_EQ(missing->diagnostics, std::vector<std::string>{"CAPABILITY_EVIDENCE_MISSING:tool.invoke"});
    // An empty requirement list is refused; otherwise a candidate could count as validated with
    // nothing checked.
    EXPECT_EQ(ad::validate_ai_detect_v2_capabilities(c, {}).error(), "AI_DETECT_V2_REQUIRED_CAPABILITIES_INVALID");
    auto validated = *ad::validate_ai_detect_v2_capabilities(c, {"model.generate"});
    EXPECT_EQ(validated.state, State::CapabilityValidated);
    // Validation accepts a candidate fresh from discovery, not one already validated. To check
    // other capabilities, start again from the discovered candidate.
    EXPECT_EQ(ad::validate_ai_detect_v2_capabilities(validated, {"model.generate"}).error(),
              "AI_DETECT_V2_CANDIDATE_NOT_IDENTIFIED");
}

TEST(AiDetectPolicy, Outcomes) {
    // Only the last diagnostic is compared, and an empty string means that none is checked.
    struct Case { std::function<void(ad::RuntimeDiscoveryObservationV2&)> edit; State state; std::string last; };
    // Region evidence depends on the runtime class: with no regions a LOCAL runtime stays
    // eligible, while a PRIVATE one needs revalidation. If the catalog also reports the model as
    // unavailable in the region, that outcome wins over the missing evidence. An unauthorized
    // marker decides the state even though both required security markers are present.
    const Case cases[] = {
        {[](auto&) {}, State::PolicyEligible, ""},
        {[](auto& o) { o.security_observations = {"READ_ONLY_DISCOVERY"}; }, State::BlockedWithCause,
         "SECURITY_OBSERVATION_MISSING:SECRET_MATERIAL_EXCLUDED"},
        {[](auto& o) { o.security_observations.push_back("IDENTITY_UNAUTHORIZED"); }, State::Unauthorized,
         "IDENTITY_UNAUTHORIZED"},
        {[](auto& o) { o.runtime_class = "PRIVATE"; o.region_observations.clear(); o.serving_mode = "ODD"; },
         State::RevalidationRequired, "REGION_EVIDENCE_MISSING"},
        {[](auto& o) { o.runtime_class = "PRIVATE"; o.region_observations.clear();
                        o.catalog_entries[0].availability_state = "UNAVAILABLE_IN_REGION"; },
         State::UnavailableInRegion, "CATALOG_REPORTS_UNAVAILABLE_IN_REGION"},
        {[](auto& o) { o.region_observations.clear(); }, State::PolicyEligible, ""},
    };
    for (const auto& c : cases) {
        auto o = observation();
        c.edit(o);
        // The edits must get through discovery and validation, because the behaviour under test
        // appears only in the policy step.
        auto discovered = *ad::discover_ai_detect_v2_candidate(o);
        auto validated = *ad::validate_ai_detect_v2_capabilities(discovered, {"model.generate"});
        auto r = ad::evaluate_ai_detect_v2_policy(validated);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->state, c.state) << c.last;
        // Calling back() on an empty vector is undefined, so eligible cases without an expected
        // diagnostic skip this check.
        if (!c.last.empty()) {
            EXPECT_EQ(r->diagnostics.back(), c.last);
        }
    }
    // A discovered candidate passed straight to policy is refused: validation cannot be skipped.
    EXPECT_EQ(ad::evaluate_ai_detect_v2_policy(*ad::discover_ai_detect_v2_candidate(observation())).error(),
              "AI_DETECT_V2_CAPABILITY_VALIDATION_REQUIRED");
}

TEST(AiDetectBinding, ExplicitSelectionAndReferences) {
    auto c = eligible();
    auto b = ad::bind_ai_detect_v2_candidate(c, selection());
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->state, State::Bound);
    // The binding id is a prefix plus the first 20 characters of the digest, so whatever changes
    // the digest normally changes the id too.
    EXPECT_EQ(b->binding_id, "ai-detect-v2-binding:" + b->binding_digest_sha256.substr(0, 20));
    EXPECT_EQ(b->capability_set, std::vector<std::string>{"model.generate"});
    // Binding the same candidate and selection again gives the same id, while a different approval
    // reference changes the digest: who approved is part of the binding's identity.
    EXPECT_EQ(ad::bind_ai_detect_v2_candidate(c, selection())->binding_id, b->binding_id);
    auto other = selection();
    other.approval_reference = "approval-ref://other";
    EXPECT_NE(ad::bind_ai_detect_v2_candidate(c, other)->binding_digest_sha256, b->binding_digest_sha256);

    // Selecting at the very second of observation is allowed. The first case below is one second
    // earlier, 1699999999 against 1700000000, and is refused.
    EXPECT_TRUE(ad::bind_ai_detect_v2_candidate(c, selection(c.observed_at_epoch_seconds)));
    using Edit = std::function<void(ad::ExplicitBindingSelectionV2&)>;
    // The kind mismatch names the slot at fault, here RUNTIME. In the duplicate case the model
    // keeps its own kind but takes the runtime's id, so ids must be unique across slots whatever
    // their kinds.
    const std::pair<Edit, const char*> cases[] = {
        {[](auto& s) { s.selected_at_epoch_seconds = 1'699'999'999; }, "AI_DETECT_V2_SELECTION_PRECEDES_OBSERVATION"},
        {[](auto& s) { s.confirmed_by_user = false; }, "AI_DETECT_V2_EXPLICIT_USER_SELECTION_REQUIRED"},
        {[](auto& s) { s.approval_reference = " "; }, "AI_DETECT_V2_APPROVAL_REFERENCE_REQUIRED"},
        {[](auto& s) { s.references.runtime.reference_kind = "MODEL"; }, "AI_DETECT_V2_BINDING_REFERENCE_KIND_MISMATCH:RUNTIME"},
        {[](auto& s) { s.references.model->reference_id = "runtime:ollama"; }, "AI_DETECT_V2_DUPLICATE_BINDING_REFERENCE"},
        {[](auto& s) { s.references.model->secret_material_included = true; }, "AI_DETECT_V2_SECRET_MATERIAL_FORBIDDEN"},
    };
    for (const auto& [edit, code] : cases) {
        auto s = selection();
        edit(s);
        EXPECT_EQ(ad::bind_ai_detect_v2_candidate(c, s).error(), code);
    }
    // Digest text is the prefix and 64 lowercase hex digits. Uppercase is refused, which leaves
    // one spelling per digest.
    EXPECT_TRUE(ad::is_sha256_digest_text("sha256:" + std::string(64, 'a')));
    EXPECT_FALSE(ad::is_sha256_digest_text("sha256:" + std::string(64, 'A')));
}

TEST(AiDetectReadiness, EveryOutcome) {
    auto binding = *ad::bind_ai_detect_v2_candidate(eligible(), selection());
    // The time set in observation(), from which ages are counted. The selection was made at 100
    // seconds after it, so the assessments below are never earlier than the binding.
    const std::uint64_t at = 1'700'000'000;
    // Age 200 is within the limit of 300 and the observation matches the bound one, so the result
    // is both Ready and fresh.
    auto ready = ad::assess_ai_detect_v2_readiness(binding, observation(), at + 200, 300);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(ready->state, State::Ready);
    EXPECT_TRUE(ready->fresh);

    // One second past the limit is enough to be Stale, and the diagnostic gives the actual age.
    auto stale = ad::assess_ai_detect_v2_readiness(binding, observation(), at + 301, 300);
    EXPECT_EQ(stale->state, State::Stale);
    EXPECT_EQ(stale->diagnostics.back(), "DISCOVERY_STALE:AGE_SECONDS=301");

    // The observation is both too old and changed. Drift decides the state, but the staleness
    // diagnostic is kept ahead of it, so no cause is lost.
    auto changed = observation();
    changed.serving_mode = "PRIVATE_ENDPOINT";
    auto drift = ad::assess_ai_detect_v2_readiness(binding, changed, at + 301, 300);
    EXPECT_EQ(drift->state, State::DriftDetected);
    EXPECT_EQ(drift->diagnostics, (std::vector<std::string>{"DISCOVERY_STALE:AGE_SECONDS=301",
                                                            "RUNTIME_BINDING_DRIFT_DETECTED"}));

    // Losing the bound capability also counts as drift, yet the state is RevalidationRequired,
    // which ranks above DriftDetected. At age 100 staleness plays no part.
    auto lost = observation();
    lost.capability_observations.clear();
    auto revalidate = ad::assess_ai_detect_v2_readiness(binding, lost, at + 100, 300);
    EXPECT_EQ(revalidate->state, State::RevalidationRequired);
    EXPECT_TRUE(revalidate->drift_detected);
    EXPECT_EQ(revalidate->diagnostics.back(), "BOUND_RUNTIME_REVALIDATION_REQUIRED");

    // A new observation without a protocol cannot be identified, so the assessment ends in an
    // error instead of a readiness state.
    auto no_protocol = observation();
    no_protocol.protocol.reset();
    EXPECT_EQ(ad::assess_ai_detect_v2_readiness(binding, no_protocol, at + 100, 300).error(),
              "AI_DETECT_V2_CANDIDATE_NOT_IDENTIFIED");
    // A maximum age of zero is invalid input, not a demand for an observation made this very
    // second.
    EXPECT_EQ(ad::assess_ai_detect_v2_readiness(binding, observation(), at + 100, 0).error(),
              "AI_DETECT_V2_FRESHNESS_INPUT_INVALID");
    // Only a binding in the Bound state can be assessed. Readiness is reported in a separate
    // result, so do not write Ready back into the binding: the next assessment would refuse it.
    auto unbound = binding;
    unbound.state = State::Ready;
    EXPECT_EQ(ad::assess_ai_detect_v2_readiness(unbound, observation(), at + 100, 300).error(),
              "AI_DETECT_V2_BOUND_STATE_REQUIRED");
}
