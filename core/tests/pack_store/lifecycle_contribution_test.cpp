// The third lifecycle's contribution correlation: the organization's weighted
// projection over the lifecycle's own evidence, with and without an export.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contribution/authority.hpp"
#include "contribution/native_verifier.hpp"
#include "contribution/service.hpp"
#include "sandbox_support.hpp"

namespace {

using namespace pack_store_test;
using Code = TresmillErrorCode;
using Scope = DerivativePublicationScope;
namespace cb = contribution;

// The administrator at the keyboard, as the platform would confirm it.
class AdminAtKeyboard final : public cb::NativeCredentialVerifier {
protected:
    // Accepts whichever challenge it is given and echoes it back in the result, so it has no
    // refusal path. It is protected, and the tests reach it through the inherited verify().
    cb::ContributionResult<cb::NativeCredentialVerification> check(std::string_view challenge) override {
        cb::NativeCredentialVerification v;
        v.subject = "synthetic:admin";
        v.adapter_id = std::string(cb::NATIVE_ADAPTER_ID);
        v.method_class = std::string(cb::NATIVE_METHOD_CLASS);
        v.challenge = std::string(challenge);
        v.verified_at = 1'700'000'000;
        v.verified = true;
        return v;
    }
};

// Builds a policy that depends on the sandbox and the revision alone. Two policies from the same
// sandbox therefore differ in nothing but their revision, and a test can tell from the projection
// which one was applied.
cb::ContributionPolicy policy(const LifecycleSandbox& s, std::uint64_t revision) {
    cb::ContributionPolicy p;
    p.schema_version = std::string(cb::POLICY_SCHEMA);
    p.policy_id = s.config.contribution_policy_id;
    p.revision = revision;
    p.organization_id = s.config.domain.enterprise_ref;
    // Casting the index gives each metric the same weight without naming it. This relies on the
    // metric values running from 0 to METRIC_COUNT - 1 without gaps.
    for (std::size_t m = 0; m < cb::METRIC_COUNT; ++m) p.weights[static_cast<cb::ContributionMetric>(m)] = 1000;
    // The two lineage shares split the whole evenly: 500 + 500 = 1000 milli.
    p.originator_lineage_share_milli = 500;
    p.derivative_author_lineage_share_milli = 500;
    p.created_by = "user:policy-author";
    p.created_at = 1;
    return p;
}

// An initialized contribution store holding `revisions` with the sandbox's
// administrator bootstrapped over the organization.
void initialize_contribution(const LifecycleSandbox& s, std::vector<std::uint64_t> revisions) {
    // The root and the organization come from the sandbox configuration, because the contribution
    // call later finds the store through that same configuration.
    cb::ContributionServiceConfig c;
    c.state_root = s.config.contribution_product_state_root;
    c.organization_id = s.config.domain.enterprise_ref;
    c.generator_identity = "vandr-engine:native-third-lifecycle";
    c.generator_version = "0.1.0";
    // The pointer is kept here as well as in the config, since the same verifier object must also
    // answer the challenge for the bootstrap request further down.
    auto verifier = std::make_shared<AdminAtKeyboard>();
    c.native_verifier = verifier;
    std::vector<cb::ContributionPolicy> policies;
    // Passing {2} leaves revision 1 out of the store, which Refusals uses to get past the range
    // check and fail at the lookup.
    for (auto r : revisions) policies.push_back(policy(s, r));
    auto service = cb::ContributionService::initialize(c, policies);
    // A failed ASSERT returns from this helper and not from the test that called it, so callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE to stop there too.
    ASSERT_TRUE(service) << service.error().message;

    cb::AdminBootstrapPolicy bp;
    bp.schema_version = std::string(cb::BOOTSTRAP_POLICY_SCHEMA);
    bp.policy_id = std::string(cb::BOOTSTRAP_POLICY_ID);
    bp.revision = 1;
    bp.organization_id = c.organization_id;
    bp.enabled = true;
    bp.native_adapter_id = std::string(cb::NATIVE_ADAPTER_ID);
    bp.native_method_class = std::string(cb::NATIVE_METHOD_CLASS);
    bp.initial_capabilities = {cb::AdminCapability::ViewContribution, cb::AdminCapability::ExportContribution,
                              cb::AdminCapability::ManageAdminGrants};
    // The digest is taken last, once the other fields are set. A field changed below this line
    // would no longer agree with it.
    bp.policy_digest = *cb::admin_bootstrap_policy_digest(bp);
    cb::AdminBootstrapRequest request;
    request.request_id = "request:bootstrap-1";
    request.organization_id = c.organization_id;
    request.verification = *verifier->verify("challenge:1");
    request.human_explicit_action = true;
    auto boot = service->bootstrap_admin(bp, request);
    ASSERT_TRUE(boot) << boot.error().message;
}

// A sandbox whose contribution service reads the ledger the lifecycle writes.
struct SharedLedgerSandbox : LifecycleSandbox {
    // The base sandbox is complete when this body runs, so ets() is usable here. The configuration
    // has to be written again, because the functions under test read it from disk and would not
    // see a change made in memory.
    SharedLedgerSandbox() {
        config.contribution_product_state_root = ets();
        write_config();
    }
};

// Returns a pointer into the projection's own rows, so it must not outlive `p`. A user without a
// row gives nullptr, which the tests check before they read through it.
const cb::ContributionProjectionRow* row_of(const cb::ContributionProjection& p, std::string_view user) {
    for (const auto& r : p.rows)
        if (r.user_id == user) return &r;
    return nullptr;
}

TEST(PackStoreContribution, CorrelatesTheLifecycleEvidence) {
    SharedLedgerSandbox s;
    ASSERT_NO_FATAL_FAILURE(initialize_contribution(s, {1, 2}));
    // The derivative has to exist before it can be published. These two calls add the derivation
    // and the publication to the work use already recorded in the sandbox, which makes the three
    // events expected below.
    ASSERT_TRUE(tresmill_create_derivative_from_sandbox_config(s.config_path()));
    ASSERT_TRUE(tresmill_publish_derivative_from_sandbox_config(s.config_path(), Scope::Team));

    // Both revisions read the same evidence, so the event count must stay at 3 while the policy in
    // the projection follows the requested revision.
    for (std::uint64_t revision : {1u, 2u}) {
        auto preview = tresmill_third_lifecycle_contribution_from_sandbox_config(s.config_path(), revision, false);
        ASSERT_TRUE(preview) << preview.error().message;
        // Without an export the answer carries the projection alone, and these three optional
        // parts stay empty.
        EXPECT_FALSE(preview->export_manifest);
        EXPECT_FALSE(preview->provenance_receipt);
        EXPECT_FALSE(preview->verification);
        const auto& p = preview->projection;
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(p.scope, (cb::ContributionScope{cb::ContributionScopeKind::Organization, "synthetic:enterprise:acme"}));
        EXPECT_EQ(p.mode, cb::ExportMode::Weighted);
        ASSERT_TRUE(p.policy);
        EXPECT_EQ(p.policy->revision, revision);
        // Work use, derivation and republication.
        EXPECT_EQ(p.evidence_set.selected_event_count, 3u);
        const auto* originator = row_of(p, ORIGINATOR);
        ASSERT_NE(originator, nullptr);
        EXPECT_EQ(originator->current_team_id, "synthetic:team:a1");
        EXPECT_EQ(originator->display_name, ORIGINATOR);
        // With no single sign-on subject known for the user, the display name is the user id
        // itself.
        EXPECT_FALSE(originator->sso_subject_ref);
        ASSERT_TRUE(originator->total_contribution_score_milli);
        EXPECT_GT(*originator->total_contribution_score_milli, 0);
        const auto* author = row_of(p, AUTHOR);
        ASSERT_NE(author, nullptr);
        EXPECT_EQ(author->current_team_id, "synthetic:team:a2");
    }

    // The same evidence under revision 2, this time with an export. The verification must name the
    // very export that the manifest describes.
    auto exported = tresmill_third_lifecycle_contribution_from_sandbox_config(s.config_path(), 2, true);
    ASSERT_TRUE(exported) << exported.error().message;
    // The lines below read through all three parts, so a missing one has to end the test here.
    ASSERT_TRUE(exported->export_manifest && exported->provenance_receipt && exported->verification);
    EXPECT_EQ(exported->verification->status, cb::ExportVerificationStatus::Valid);
    EXPECT_EQ(exported->verification->export_id, exported->export_manifest->export_id);
    EXPECT_EQ(exported->provenance_receipt->generator_identity, "vandr-engine:native-third-lifecycle");
    auto text = json::to_compact(*exported);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("\"csv\""), std::string::npos);
    // Compares the first place of each key in the text, so the projection must be written ahead of
    // the manifest. If the projection were missing, find would return npos, the largest value, and
    // the check would fail.
    EXPECT_LT(text->find("\"projection\""), text->find("\"export_manifest\""));
}

// Each step gets one check further than the step before: the revision range, the store, the stored
// policy, then the evidence file. Revisions 0 and 3 lie just outside the accepted 1 and 2, and are
// refused while the store is still uninitialized, so the range is checked first.
TEST(PackStoreContribution, Refusals) {
    SharedLedgerSandbox s;
    const std::string denied = "contribution core denied: ";
    for (std::uint64_t revision : {0u, 3u})
        EXPECT_EQ(tresmill_third_lifecycle_contribution_from_sandbox_config(s.config_path(), revision, false).error(),
                  (TresmillError{Code::RequestRevisionUnsupported,
                                 "contribution policy revision is outside the sandbox contract"}));
    EXPECT_EQ(tresmill_third_lifecycle_contribution_from_sandbox_config(s.config_path(), 1, true).error(),
              (TresmillError{Code::UnknownProtectedState,
                             denied + "StoreNotInitialized: contribution store requires explicit initialization"}));

    // Revision 1 is in range but not stored, so the failure moves from the missing store to the
    // missing policy.
    ASSERT_NO_FATAL_FAILURE(initialize_contribution(s, {2}));
    EXPECT_EQ(tresmill_third_lifecycle_contribution_from_sandbox_config(s.config_path(), 1, false).error(),
              (TresmillError{Code::UnknownProtectedState,
                             denied + "PolicyNotFound: exact contribution policy revision not found"}));
    // No derivative has been created here, so the recorded work use is enough evidence for a
    // preview. This success also ties the next refusal to the evidence file alone.
    EXPECT_TRUE(tresmill_third_lifecycle_contribution_from_sandbox_config(s.config_path(), 2, false));

    // The evidence file is read before the preview.
    spit(s.ets() / "third-lifecycle-evidence.json", "[]");
    // An empty array is valid JSON but not the object the evidence file must hold, so it is
    // refused and not taken as an empty list.
    EXPECT_EQ(tresmill_third_lifecycle_contribution_from_sandbox_config(s.config_path(), 2, false).error(),
              (TresmillError{Code::StorageUnavailable, "third-lifecycle contribution evidence store invalid"}));
}

// The plain sandbox does not point the contribution root at ets(), so the service finds its
// policies but none of the lifecycle's events. The refusal concerns the evidence and not the
// revision, as revision 2 is stored.
TEST(PackStoreContribution, SeparateLedgerRootsFindNoEvidence) {
    LifecycleSandbox s;
    ASSERT_NO_FATAL_FAILURE(initialize_contribution(s, {1, 2}));
    auto r = tresmill_third_lifecycle_contribution_from_sandbox_config(s.config_path(), 2, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::UnknownProtectedState);
    // Compares the beginning of the message alone, which leaves the detail after the error name
    // free to change.
    EXPECT_TRUE(r.error().message.starts_with("contribution core denied: EvidenceInvalid: ")) << r.error().message;
}

TEST(PackStoreContribution, ContributionErrorText) {
    // The text is built from a fixed prefix, the name of the error code and the message, joined by
    // ": ". The code is UnknownProtectedState whichever contribution error came in, so the name in
    // the text is what tells them apart.
    EXPECT_EQ(contribution_core_denied(cb::ContributionError{"last administrator", cb::ContributionErrorCode::LastAdminSafety}),
              (TresmillError{Code::UnknownProtectedState, "contribution core denied: LastAdminSafety: last administrator"}));
    EXPECT_EQ(contribution_core_denied(cb::ContributionError{"x", cb::ContributionErrorCode::InvalidContract}).message,
              "contribution core denied: InvalidContract: x");
}

}  // namespace
