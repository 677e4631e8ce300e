/*
 * Checks the path from a portable registry candidate to a bound record. Projection turns a
 * definition, adapter and candidate into a discovery observation, evaluation stops short of
 * trusting it, and reconciliation joins a person's binding with a candidate that passed policy on
 * direct probe evidence. Both sides describe the same Ollama runtime, taken from the shared
 * fixtures. Refusals are compared by their exact error codes, with one input altered at a time
 * from a working set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ai_detect_fixtures.hpp"
#include "ai_detect_v2/detection.hpp"
#include "ai_detect_v2/portable.hpp"
#include "portable_runtime/registry.hpp"

namespace ad = ai_detect_v2;
namespace pr = portable_runtime;

namespace {

using Ollama = ai_detect_fixtures::OllamaPortable;
using ai_detect_fixtures::ollama_binding;

// Runs the three detection steps in their required order, since each accepts only the state the
// one before it leaves. The required id must be the one the probe fixture carries evidence for.
ad::AiDetectV2Candidate eligible_candidate() {
    auto c = *ad::discover_ai_detect_v2_candidate(ai_detect_fixtures::ollama_probe_observation());
    c = *ad::validate_ai_detect_v2_capabilities(c, {"runtime.text.generate"});
    return *ad::evaluate_ai_detect_v2_policy(c);
}

}  // namespace

TEST(AiDetectPortable, ProjectionAndEvaluation) {
    Ollama rt;
    auto o = ad::project_portable_runtime_candidate_v2(rt.definition, rt.adapter, rt.candidate, 1'700'000'000);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->observation_id, "portable-runtime-observation:candidate:0123456789abcdef0123");
    // Three inputs, the installation reference and two locations, come out as two: the repeated
    // loopback reference is dropped and the rest is sorted.
    EXPECT_EQ(o->source_references, (std::vector<std::string>{"local", "loopback-ref://127.0.0.1:11434"}));
    EXPECT_EQ(o->provider_reference->rfind("provider-reference:", 0), 0u);
    // Observing the same candidate 500 seconds later must not change its identity, so the time
    // stays out of the fingerprint and the provider reference.
    auto later = ad::project_portable_runtime_candidate_v2(rt.definition, rt.adapter, rt.candidate, 1'700'000'500);
    EXPECT_EQ(later->identity_fingerprint, o->identity_fingerprint);
    EXPECT_EQ(later->provider_reference, o->provider_reference);

    // A valid projection still yields only DiscoveredUnverified: a READY candidate from the
    // registry is no proof of availability, and the second diagnostic asks for direct evidence.
    auto evaluated = ad::evaluate_portable_runtime_candidate_v2(rt.definition, rt.adapter, rt.candidate, 1'700'000'000);
    ASSERT_TRUE(evaluated) << evaluated.error();
    EXPECT_EQ(evaluated->candidate.state, ad::AiDetectV2State::DiscoveredUnverified);
    EXPECT_EQ(evaluated->candidate.diagnostics,
              (std::vector<std::string>{"INSTALLATION_OBSERVATION_DOES_NOT_PROVE_AVAILABILITY",
                                        "PORTABLE_RUNTIME_V2_EVIDENCE_REQUIRED"}));

    // Picks entries by position, so this relies on the registry's order. The candidate's
    // definition id is changed to match, which leaves the adapter family as the reason for
    // refusal.
    auto r = *pr::load_portable_runtime_registry();
    auto chatgpt = r.runtime_definitions[1];
    auto chatgpt_adapter = r.adapters[1];
    auto candidate = rt.candidate;
    candidate.runtime_definition_id = "chatgpt";
    EXPECT_EQ(ad::project_portable_runtime_candidate_v2(chatgpt, chatgpt_adapter, candidate, 1).error(),
              "AI_DETECT_V2_PORTABLE_ADAPTER_FAMILY_NOT_REGISTERED");
    // Whitespace counts as no reference, and the locations still present in the candidate do not
    // make up for it.
    auto blank = rt.candidate;
    blank.installation_or_account_reference = "   ";
    EXPECT_EQ(ad::project_portable_runtime_candidate_v2(rt.definition, rt.adapter, blank, 1).error(),
              "AI_DETECT_V2_PORTABLE_SOURCE_REFERENCE_REQUIRED");
    auto unaliased = rt.candidate;
    unaliased.capability_observations = {"SUMMARIZE"};
    EXPECT_EQ(ad::project_portable_runtime_candidate_v2(rt.definition, rt.adapter, unaliased, 1).error(),
              "AI_DETECT_V2_PORTABLE_CAPABILITY_ALIAS_MISSING");
    // Zero means no observation time; the cases above pass 1, which is enough to get past this
    // check.
    EXPECT_EQ(ad::project_portable_runtime_candidate_v2(rt.definition, rt.adapter, rt.candidate, 0).error(),
              "AI_DETECT_V2_PORTABLE_OBSERVED_AT_REQUIRED");
}

TEST(AiDetectPortable, TimestampReading) {
    // Both seconds and milliseconds are read, and milliseconds are cut rather than rounded:
    // 1765000000999 gives 1765000000, not 1765000001.
    EXPECT_EQ(ad::parse_portable_timestamp("1765000000").value(), 1'765'000'000u);
    EXPECT_EQ(ad::parse_portable_timestamp("1765000000999").value(), 1'765'000'000u);
    EXPECT_EQ(ad::parse_portable_timestamp("+5").value(), 5u);
    // Covers zero, a negative, no digits, trailing text, a 21-digit number beyond the 64-bit
    // range, and a calendar date, which is not converted.
    for (const char* bad : {"0", "-5", "", "+", "12a", "123456789012345678901", "2026-12-01T00:00:00Z"}) {
        EXPECT_FALSE(ad::parse_portable_timestamp(bad)) << bad;
    }
}

TEST(AiDetectPortable, Reconciliation) {
    Ollama rt;
    auto record = ad::reconcile_portable_runtime_binding_v2(rt.definition, rt.candidate.candidate_id,
                                                            eligible_candidate(), ollama_binding());
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->state, ad::AiDetectV2State::Bound);
    // The fixture's created_at of "1765000000123" becomes the selection time, in whole seconds.
    EXPECT_EQ(record->selected_at_epoch_seconds, 1'765'000'000u);
    EXPECT_EQ(record->references.runtime.reference_id, "runtime:binding:00112233445566778899");
    ASSERT_TRUE(record->references.model);
    // The model name itself does not appear as the id: after the six characters of "model:" come
    // 64 more, the length of a SHA-256 digest in hex.
    EXPECT_EQ(record->references.model->reference_id.rfind("model:", 0), 0u);
    EXPECT_EQ(record->references.model->reference_id.size(), 6u + 64u);
    // The binding names no gateway, so that slot stays empty, while its project reference fills
    // the registry slot.
    EXPECT_FALSE(record->references.gateway);
    ASSERT_TRUE(record->references.registry);
    EXPECT_EQ(record->references.registry->source_uri, "project-ref://lab");

    // Approving the same choice at a later time keeps the binding id, so repeated reconciliation
    // does not create a second identity.
    auto later = ollama_binding();
    later.created_at = "1765009999";
    EXPECT_EQ(ad::reconcile_portable_runtime_binding_v2(rt.definition, rt.candidate.candidate_id, eligible_candidate(),
                                                        later)->binding_id,
              record->binding_id);

    auto other_state = ollama_binding();
    other_state.policy_state = "AUTO_BOUND";
    EXPECT_EQ(ad::reconcile_portable_runtime_binding_v2(rt.definition, rt.candidate.candidate_id, eligible_candidate(),
                                                        other_state).error(),
              "AI_DETECT_V2_PORTABLE_BINDING_NOT_RECONCILABLE");
    // The date form refused by the timestamp reader also stops reconciliation; no substitute time
    // is used.
    auto rfc = ollama_binding();
    rfc.created_at = "2026-12-01T00:00:00Z";
    EXPECT_EQ(ad::reconcile_portable_runtime_binding_v2(rt.definition, rt.candidate.candidate_id, eligible_candidate(),
                                                        rfc).error(),
              "AI_DETECT_V2_PORTABLE_TIMESTAMP_INVALID");
    // A blank model is an error, not treated as an absent reference.
    auto blank_model = ollama_binding();
    blank_model.model_reference = " ";
    EXPECT_EQ(ad::reconcile_portable_runtime_binding_v2(rt.definition, rt.candidate.candidate_id, eligible_candidate(),
                                                        blank_model).error(),
              "AI_DETECT_V2_REFERENCE_URI_REQUIRED");
    // The projected candidate is only DiscoveredUnverified, so even a valid user approval cannot
    // bind it without the direct probe path.
    auto projected = ad::evaluate_portable_runtime_candidate_v2(rt.definition, rt.adapter, rt.candidate, 1)->candidate;
    EXPECT_EQ(ad::reconcile_portable_runtime_binding_v2(rt.definition, rt.candidate.candidate_id, projected,
                                                        ollama_binding()).error(),
              "AI_DETECT_V2_POLICY_ELIGIBILITY_REQUIRED");
}
