// Distribution: authorization of a published revision to a local target,
// completion by a service into a delivery object, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "pack_store_support.hpp"
#include "tresmill/distribution.hpp"

namespace {

using namespace pack_store_test;
using Code = TresmillErrorCode;

// Starting point of these tests: a store with one published asset. Nothing is distributed until a
// test does it.
struct Distributed {
    Fixture f;
    // Optional because it can be opened only once the fixture exists. Declared after the fixture,
    // it is destroyed before it.
    std::optional<LocalTresmillStore> store;
    Distributed() {
        store.emplace(std::move(*f.open()));
        auto s = submission();
        auto a = f.admitted(*store, "idem:pub", s.asset_id);
        EXPECT_TRUE(publish_asset_revision(*store, a, s, PublicationCheckpoint::None, TresmillOperation::CreateDerivative));
    }
    // Records a decision for exactly this operation on asset:one and puts its reference into the
    // request before asking for admission. The flag picks the actor, which matters because
    // completion accepts only a service.
    OperationAdmission admitted(TresmillOperation op, bool service, const std::string& key) {
        auto r = service ? as_service(request(key, op)) : request(key, op);
        r.ets_ref = record_decision(f.ets_root(), "asset:one", "work:1", op);
        return *admit_operation(*store, r);
    }
};

// Follows one distribution through its whole course: authorized, completed, refused a second
// completion, then authorized anew.
TEST(PackStoreDistribution, AuthorizeThenCompleteDeliversAVerifiedCopy) {
    Distributed d;
    auto auth = authorize_distribution(*d.store, d.admitted(TresmillOperation::AuthorizeDistribution, false, "k:1"),
                                       "asset:one", local_reference_target("target:local"));
    ASSERT_TRUE(auth) << auth.error().message;
    EXPECT_EQ(auth->state, DistributionState::Authorized);
    EXPECT_TRUE(auth->distribution_id.starts_with("distribution:sha256:"));
    auto receipt = complete_distribution(*d.store, d.admitted(TresmillOperation::DistributeAsset, true, "k:2"),
                                         auth->distribution_id);
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt->state, DistributionState::Distributed);
    EXPECT_EQ(digest_payload(slurp(d.f.dir() / "storage/objects" / (receipt->delivery_object_ref + ".blob"))),
              auth->payload_digest);
    // substr(7) cuts the "sha256:" prefix, so the receipt id is made of the bare hex digits of the
    // evidence digest.
    EXPECT_EQ(receipt->receipt_id, "distribution-receipt:" + receipt->evidence_digest.substr(7));
    EXPECT_EQ(load_store(d.f.dir())->distributions.at(auth->distribution_id).state, DistributionState::Distributed);
    // Taken before the next admission is asked for, so the comparison below covers both the
    // admission and the refused completion: neither may change a file in the store.
    const auto before = tree(d.f.dir());
    auto again = complete_distribution(*d.store, d.admitted(TresmillOperation::DistributeAsset, true, "k:3"),
                                       auth->distribution_id);
    EXPECT_EQ(again.error(), (TresmillError{Code::InvalidTransition, "distribution is not authorized"}));
    EXPECT_EQ(tree(d.f.dir()), before);
    // The same asset, revision and target again replaces the distributed record.
    auto reauth = authorize_distribution(*d.store, d.admitted(TresmillOperation::AuthorizeDistribution, false, "k:4"),
                                         "asset:one", local_reference_target("target:local"));
    ASSERT_TRUE(reauth);
    // The id stays the same for the same asset, revision and target, so the new record takes the
    // old one's place under the same key, and its state goes back to Authorized.
    EXPECT_EQ(reauth->distribution_id, auth->distribution_id);
    EXPECT_EQ(load_store(d.f.dir())->distributions.at(auth->distribution_id).state, DistributionState::Authorized);
}

TEST(PackStoreDistribution, RefusalsBeforeAnyChange) {
    Distributed d;
    const auto before = tree(d.f.dir());
    // One admission serves all three refused authorizations, so each error comes from the target
    // or the asset and not from the admission.
    auto authorize = d.admitted(TresmillOperation::AuthorizeDistribution, false, "k:1");
    auto remote = local_reference_target("target:remote");
    remote.remote = true;
    EXPECT_EQ(authorize_distribution(*d.store, authorize, "asset:one", remote).error().code,
              Code::RemoteAdapterNotImplemented);
    // The target is still local and only its allowlist differs, yet the answer is the same as for
    // a remote one.
    auto other = local_reference_target("target:x");
    other.assembly_allowlist_ref = "allowlist:other";
    EXPECT_EQ(authorize_distribution(*d.store, authorize, "asset:one", other).error().code,
              Code::RemoteAdapterNotImplemented);
    EXPECT_EQ(authorize_distribution(*d.store, authorize, "asset:none", local_reference_target("t")).error(),
              (TresmillError{Code::AssetNotFound, "asset not found: asset:none"}));
    // The distribution does not exist either, but the answer is about the actor, so the actor is
    // checked before the id is looked up. With a service actor the same id gets as far as the
    // lookup.
    auto human = d.admitted(TresmillOperation::DistributeAsset, false, "k:2");
    EXPECT_EQ(complete_distribution(*d.store, human, "distribution:none").error(),
              (TresmillError{Code::OperationScopeMismatch, "distribution requires service actor"}));
    auto service = d.admitted(TresmillOperation::DistributeAsset, true, "k:3");
    EXPECT_EQ(complete_distribution(*d.store, service, "distribution:none").error(),
              (TresmillError{Code::AssetNotFound, "distribution not found"}));
    // Covers all the refusals at once: one comparison at the end shows that none of them left a
    // trace in the store.
    EXPECT_EQ(tree(d.f.dir()), before);
}

// A journal names only what its transaction makes. One that names objects
// the records of the state it restores rely on (a committed revision's
// payload, a completed distribution's delivered copy), written by hand or by
// a build that named whatever it might make, never takes them away.
TEST(PackStoreDistribution, ARollbackNeverRemovesAnObjectTheRestoredStateNames) {
    Distributed d;
    auto auth = authorize_distribution(*d.store, d.admitted(TresmillOperation::AuthorizeDistribution, false, "k:1"),
                                       "asset:one", local_reference_target("target:local"));
    ASSERT_TRUE(auth);
    auto receipt = complete_distribution(*d.store, d.admitted(TresmillOperation::DistributeAsset, true, "k:2"),
                                         auth->distribution_id);
    ASSERT_TRUE(receipt);
    // Read after the completion, so the state the journal restores is the present one and a
    // correct rollback has nothing to undo.
    const auto state = *load_store(d.f.dir());
    const std::string revision_object = state.revisions.at(auth->revision_ref).object_ref;
    const auto before = tree(d.f.dir());
    // The journal names a staged file, the revision's payload and the delivered copy, and gives
    // the event log its present length. Removing every named path would take away two objects that
    // the restored records need.
    put_file(d.f.dir() / "transaction.json",
             *json::to_compact(journal_of(state,
                                          {"storage/staged/" + revision_object + ".stage",
                                           "storage/objects/" + revision_object + ".blob",
                                           "storage/objects/" + receipt->delivery_object_ref + ".blob"},
                                          fs::file_size(d.f.dir() / "events.jsonl"))));
    auto reopened = d.f.open();
    ASSERT_TRUE(reopened) << reopened.error().message;
    // The tree was taken before the journal was put there, so equality also shows that opening
    // cleared the journal.
    EXPECT_EQ(tree(d.f.dir()), before);
    EXPECT_TRUE(verify_revision_object(*reopened, state.revisions.at(auth->revision_ref)));
}

// Asks the transition function alone, with no store behind it. Revoked and Failed refuse the
// events tried here, while a completed distribution can still be revoked.
TEST(PackStoreDistribution, TransitionTableRefusesFinalStates) {
    EXPECT_EQ(canonical_distribution_transition(DistributionState::Revoked, DistributionEvent::Revoke).error().message,
              "distribution state transition denied");
    EXPECT_FALSE(canonical_distribution_transition(DistributionState::Failed, DistributionEvent::MarkEligible));
    EXPECT_EQ(*canonical_distribution_transition(DistributionState::Distributed, DistributionEvent::Revoke),
              DistributionState::Revoked);
}

}  // namespace
