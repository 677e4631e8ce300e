// One pack's whole life on real files: published and distributed at the
// source, downloaded with its dependency into the local store and made
// reusable by canonical discovery; then, in the lifecycle sandbox, used,
// derived from and republished.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless/storage/store.hpp"
#include "sandbox_support.hpp"

namespace {

using namespace pack_store_test;

// Walks one pair of packs through both sandboxes in order. Each stage uses what the one before
// returned or left on disk, so the stages cannot be reordered. The DownloadSandbox part covers the
// remote and local stores, and the LifecycleSandbox part works on a separate product store.
TEST(PackStoreWholeLifecycle, PublishDistributeDownloadImportDeriveRepublish) {
    DownloadSandbox d;
    const std::string subject = d.config.subject_ref;
    const std::string pack_type(USER_PACK_CONTENT_TYPE);
    // The base is published first because the reference it returns goes into the dependency list
    // of the top pack.
    const auto base = d.publish(envelope("user-pack-base", user_pack_text("user-pack-base"), {subject}, {}, pack_type));
    const auto top = d.publish(envelope("user-pack-top", user_pack_text("user-pack-top"), {subject}, {base}, pack_type));

    // Distribution at the source: authorized by its publisher, completed by the service.
    {
        // The store handle lives only in this block, so it is released before the download below
        // reads the same remote folder.
        auto store = LocalTresmillStore::open(d.remote(), d.ets(), d.config.domain, d.publisher.snapshot());
        ASSERT_TRUE(store);
        auto authorize = d.publisher.request_for("authorize", TresmillOperation::AuthorizeDistribution);
        // The decision is recorded before admission, since its return value is the ets_ref that
        // the admitted request carries. It names the same operation, appliance and entitlement as
        // the request.
        authorize.ets_ref = record_decision(d.ets(), top.asset_id, "work:publish",
                                            TresmillOperation::AuthorizeDistribution, {}, authorize.appliance_instance_ref,
                                            authorize.entitlement_ref);
        auto authorization = authorize_distribution(*store, *admit_operation(*store, authorize), top.asset_id,
                                                    local_reference_target("synthetic:target:mirror"));
        ASSERT_TRUE(authorization) << authorization.error().message;
        // Completion is a different operation under a different actor, so it gets its own request
        // and its own decision; only distribution_id ties it to the authorization above.
        auto complete = as_service(d.publisher.request_for("distribute", TresmillOperation::DistributeAsset));
        complete.ets_ref = record_decision(d.ets(), top.asset_id, "work:publish", TresmillOperation::DistributeAsset,
                                           {}, complete.appliance_instance_ref, complete.entitlement_ref);
        auto receipt = complete_distribution(*store, *admit_operation(*store, complete), authorization->distribution_id);
        ASSERT_TRUE(receipt) << receipt.error().message;
        // The delivered blob must equal, byte for byte, the object that the top revision names.
        // The object's name is looked up in a store state loaded afresh from disk.
        EXPECT_EQ(slurp(d.remote() / "tresmill" / "storage" / "objects" / (receipt->delivery_object_ref + ".blob")),
                  slurp(d.remote() / "tresmill" / "storage" / "objects" /
                        (load_store(d.remote() / "tresmill")->revisions.at(top.revision_id).object_ref + ".blob")));
    }

    // Download with the dependency closure, and canonical discovery.
    auto catalog = tresmill_download_catalog_from_sandbox_config(d.config_path());
    ASSERT_TRUE(catalog) << catalog.error().message;
    ASSERT_EQ(catalog->items.size(), 2u);
    // Only the top pack is selected. The count of 2 and the two revisions found below show that
    // the base came along as its dependency.
    auto manifest = tresmill_download_batch_from_sandbox_config(d.config_path(), {as_selection(top)});
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->items[0].local_availability, LocalAvailability::Downloaded);
    EXPECT_EQ(manifest->canonical_discovery_count, 2u);
    auto local = *load_store(d.local() / "tresmill");
    EXPECT_TRUE(local.revisions.contains(base.revision_id));
    EXPECT_TRUE(local.revisions.contains(top.revision_id));
    {
        auto canonical = headless::storage::CanonicalStore::open(d.control_plane(), "check");
        ASSERT_TRUE(canonical) << canonical.error().to_string();
        EXPECT_TRUE(canonical->snapshot().user_packs.at("user-pack-top").index_ref.has_value());
    }
    // The same catalog call as before the download; now its items must be reported as already
    // local.
    catalog = tresmill_download_catalog_from_sandbox_config(d.config_path());
    for (const auto& item : catalog->items) EXPECT_EQ(item.local_availability, LocalAvailability::AlreadyLocal);

    // The third lifecycle: used in a Work, derived from, republished to the team.
    LifecycleSandbox l;
    auto receipt = tresmill_create_derivative_from_sandbox_config(l.config_path());
    ASSERT_TRUE(receipt) << receipt.error().message;
    // Publishing needs the derivative created just above; without a current one the call fails, as
    // the next test shows.
    auto published = tresmill_publish_derivative_from_sandbox_config(l.config_path(), DerivativePublicationScope::Team);
    ASSERT_TRUE(published) << published.error().message;
    ASSERT_TRUE(published->distribution);
    EXPECT_EQ(published->projection.publication_status, DerivativePublicationStatus::Published);
    // Lineage is ordered: the origin first, then the derivative made from it.
    EXPECT_EQ(published->projection.lineage,
              (std::vector<GovernedAssetReference>{l.origin, receipt->derivative}));
    // Both stores still open cleanly, with nothing left half done.
    for (const auto& root : {d.remote(), d.local()}) EXPECT_FALSE(fs::exists(root / "tresmill" / "transaction.json"));
    EXPECT_FALSE(fs::exists(l.product() / "tresmill" / "transaction.json"));
}

// Changes the saved state between creating and publishing, to tell two outcomes apart: a denied
// dependency comes back as a decision, a stale derivative as an error.
TEST(PackStoreLifecycle, ArchivedOriginDeniesDependencyAccess) {
    LifecycleSandbox s;
    // The derivative is made while the origin is still untouched, so the later denial can only
    // come from archiving it.
    ASSERT_TRUE(tresmill_create_derivative_from_sandbox_config(s.config_path()));
    auto state = *load_store(s.product() / "tresmill");
    state.assets.at("asset:origin").state = AssetState::Archived;
    // The edit is made on a copy in memory; publishing works from the sandbox's files and sees it
    // only once it is saved.
    ASSERT_TRUE(save_store(s.product() / "tresmill", state));
    auto r = tresmill_publish_derivative_from_sandbox_config(s.config_path(), DerivativePublicationScope::Team);
    // The call itself succeeds even though publication is denied: the reason is in the decision,
    // and no distribution is made.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->decision.reason_code, "DERIVATIVE_PUBLICATION_DEPENDENCY_ACCESS_DENIED");
    EXPECT_EQ(r->decision.identity_status, VerificationStatus::Verified);
    EXPECT_FALSE(r->distribution);

    // A derivative whose current revision moved on is no longer current.
    state.assets.at("asset:origin").state = AssetState::Available;
    // With the origin available again, the moved revision is the one obstacle left in this state,
    // which is still the copy loaded before the denied attempt.
    state.assets.at("asset:derivative").current_revision_ref = "revision:elsewhere";
    ASSERT_TRUE(save_store(s.product() / "tresmill", state));
    EXPECT_EQ(tresmill_publish_derivative_from_sandbox_config(s.config_path(), DerivativePublicationScope::Team).error().message,
              "derivative must exist before publication evaluation");
}

}  // namespace
