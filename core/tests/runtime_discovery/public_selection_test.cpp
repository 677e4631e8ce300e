/*
 * Checks how a public runtime selection request becomes an internal one. Each mode implies a
 * binding source, and automatic and pinned requests are also checked for their fallback policy.
 * Requests that break the rules on actor or reference come back as error codes. The last test
 * fixes the JSON text a request is written as.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "headless/public_projection/selection.hpp"

namespace pp = public_projection;
namespace rs = headless::runtime_selection;

namespace {
// Only the class varies between callers. Freshness is set to Stale so that the pinned test can see
// it carried over into the internal reference.
pp::PublicRuntimeReference reference(pp::PublicRuntimeClass cls) {
    return {"ollama.local", cls, "ollama", "llama3", "local", "loopback", {"GENERATE_TEXT"}, "r1",
            pp::PublicCandidateFreshness::Stale};
}
}  // namespace

TEST(PublicRuntimeSelection, ModesResolveToTheirPolicies) {
    // The capabilities go in as b, a, b and must come out as a, b: sorted, with the repeat
    // removed.
    auto automatic = pp::resolve_public_runtime_selection_request({pp::PublicRuntimeSelectionMode::Auto, std::nullopt,
                                                                   "user:1", 7, {"b", "a", "b"}});
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->fallback_policy, rs::FallbackPolicy::AuthorizedEligible);
    EXPECT_EQ(automatic->binding_source, rs::BindingSource::AutoSelection);
    EXPECT_EQ(automatic->required_capabilities, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(automatic->policy_context, "registry://runtime_selection_policy_registry");
    EXPECT_EQ(automatic->scope, rs::SelectionScope::ThisWork);
    EXPECT_EQ(automatic->work_revision, 7u);

    // The pinned reference uses the agent class on purpose, so that it differs from the class
    // expected on the resolved request itself.
    auto pinned = pp::resolve_public_runtime_selection_request(
        {pp::PublicRuntimeSelectionMode::Pin, reference(pp::PublicRuntimeClass::AgentExecutionRuntime), "user:1", 1, {}});
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->mode, rs::RuntimeSelectionMode::Pin);
    EXPECT_EQ(pinned->fallback_policy, rs::FallbackPolicy::Deny);
    EXPECT_EQ(pinned->binding_source, rs::BindingSource::UserPin);
    // The request's own class is AiModelRuntime even though the pinned reference is an
    // AgentExecutionRuntime. The reference keeps its class separately, as checked below, so the
    // two fields must not be merged.
    EXPECT_EQ(pinned->runtime_class, rs::RuntimeClass::AiModelRuntime);
    // Stops the test here if the reference is absent, since the following lines dereference it.
    ASSERT_TRUE(pinned->requested_runtime_ref);
    EXPECT_EQ(pinned->requested_runtime_ref->runtime_class, rs::RuntimeClass::AgentExecutionRuntime);
    EXPECT_EQ(pinned->requested_runtime_ref->freshness, rs::CandidateFreshness::Stale);
    EXPECT_EQ(pinned->requested_runtime_ref->resource_id, "llama3");
    EXPECT_TRUE(pinned->required_capabilities.empty());

    auto preferred = pp::resolve_public_runtime_selection_request(
        {pp::PublicRuntimeSelectionMode::Prefer, reference(pp::PublicRuntimeClass::AiModelRuntime), "u", 1, {}});
    ASSERT_TRUE(preferred);
    EXPECT_EQ(preferred->binding_source, rs::BindingSource::UserPreference);
}

TEST(PublicRuntimeSelection, Refusals) {
    // Shared by the cases where a reference is present. It is well formed, so a refusal comes from
    // the mode or the actor and not from the reference's content.
    auto ref = reference(pp::PublicRuntimeClass::AiModelRuntime);
    struct Case { pp::PublicRuntimeSelectionRequest request; const char* code; };
    // The first case breaks two rules, a blank actor and a reference in automatic mode, and
    // expects the actor code, so the actor is checked first. Three spaces count as no actor. Pin
    // and Prefer both need a reference, while Auto must not carry one.
    const Case cases[] = {
        {{pp::PublicRuntimeSelectionMode::Auto, ref, "   ", 1, {}}, "PUBLIC_RUNTIME_SELECTION_ACTOR_REQUIRED"},
        {{pp::PublicRuntimeSelectionMode::Pin, std::nullopt, "u", 1, {}}, "PUBLIC_RUNTIME_SELECTION_REFERENCE_REQUIRED"},
        {{pp::PublicRuntimeSelectionMode::Prefer, std::nullopt, "u", 1, {}},
         "PUBLIC_RUNTIME_SELECTION_REFERENCE_REQUIRED"},
        {{pp::PublicRuntimeSelectionMode::Auto, ref, "u", 1, {}}, "PUBLIC_RUNTIME_SELECTION_AUTO_REFERENCE_FORBIDDEN"},
    };
    for (const auto& c : cases) {
        auto r = pp::resolve_public_runtime_selection_request(c.request);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.code);
    }
}

TEST(PublicRuntimeSelection, RequestWriterOrder) {
    // The reference is left out here to show that it is written as null rather than dropped from
    // the object.
    auto text = json::to_compact(pp::PublicRuntimeSelectionRequest{pp::PublicRuntimeSelectionMode::Auto, std::nullopt,
                                                                    "u", 3, {"x"}});
    ASSERT_TRUE(text);
    // The whole text is compared, so member order, member names and the absence of spaces are all
    // part of what is fixed.
    EXPECT_EQ(*text, R"({"mode":"AUTO","requested_runtime_ref":null,"requesting_actor":"u","work_revision":3,"required_capabilities":["x"]})");
}
