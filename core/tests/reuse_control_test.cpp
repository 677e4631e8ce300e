/*
 * Checks how a downloaded pack is taken into a local store. Each test works on a fresh root in a
 * temporary directory, hands a pack and its transfer reference to
 * make_downloaded_user_pack_available, and judges the outcome by the returned value and by what
 * reached the disk: the ledger is read line by line, or the store is opened again. The helpers
 * build a pack, its content digest and a reference that agree, so a test that wants a mismatch
 * breaks one of them by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "domain_fixtures.hpp"
#include "headless/reuse/user_pack_index.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/reuse_control/reuse_control.hpp"
#include "json/record.hpp"
#include "store_test_support.hpp"

using headless::domain::ControlPlaneConfig;
using headless::domain::ControlPlaneErrorKind;
using headless::domain::GovernedUserPack;
using headless::service::ControlPlane;
using headless::service::make_downloaded_user_pack_available;
using headless::storage::CanonicalStore;
using store_test::TempDir;

namespace fs = std::filesystem;

namespace {

// The digest is computed after the other fields are set, so whatever it covers is already final. A
// caller that then changes covered content, such as the lineage, holds a pack whose digest no
// longer fits until it computes the digest again.
GovernedUserPack available_pack(std::string revision = "1") {
    GovernedUserPack p = fixtures::user_pack();
    p.tresmill_state = tresmill::AssetState::Available;
    p.revision = std::move(revision);
    p.index_ref.reset();
    p.tresmill_ref.reset();
    p.digest = *headless::reuse::user_pack_content_digest(p);
    return p;
}

// For revision "1" this gives the pack's own id, "rev-1" and "sha256:payload-1". The last part
// stands for the transferred payload and is not the pack's content digest.
tresmill::GovernedAssetReference reference_for(const GovernedUserPack& p) {
    return {p.pack_id, "rev-" + p.revision, "sha256:payload-" + p.revision};
}

// Reads the file again on every call instead of asking the control plane, so the tests count what
// was really written.
std::vector<json::Value> ledger(const fs::path& root) {
    std::vector<json::Value> out;
    for (const auto& line : store_test::lines_of(store_test::slurp(root / "ledger" / "events.jsonl")))
        out.push_back(*json::parse(line));
    return out;
}

}  // namespace

TEST(DownloadedUserPackReuse, RecordsAndIndexesOnceThenReturnsTheStoredPack) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    auto cp = ControlPlane::open(ControlPlaneConfig::isolated(root));
    ASSERT_TRUE(cp.has_value()) << cp.error().to_string();
    const GovernedUserPack pack = available_pack();
    const auto ref = reference_for(pack);

    auto stored = make_downloaded_user_pack_available(*cp, pack, ref);
    ASSERT_TRUE(stored.has_value()) << stored.error().to_string();
    // The three parts of the reference joined in order: asset user-pack-1, revision rev-1, digest
    // sha256:payload-1.
    EXPECT_EQ(stored->tresmill_ref, "tresmill-download:user-pack-1@rev-1#sha256:payload-1");
    ASSERT_TRUE(stored->index_ref.has_value());
    // The receiver adds its own references without changing the digest, so the stored pack can
    // still be matched with the one that was sent.
    EXPECT_EQ(stored->digest, pack.digest);

    auto events = ledger(root);
    // Pack and index entry travel in a single event, so the ledger cannot end up with one of them
    // and not the other from this call.
    ASSERT_EQ(events.size(), 1u);
    const json::Value& e = events[0];
    EXPECT_EQ(e.get("event_type")->as_string(), "DownloadedUserPackMadeLocallyAvailable");
    EXPECT_EQ(e.get("correlation_id")->as_string(), "rev-1");
    // The three ids are present and null, not left out: making a pack available belongs to no
    // intent, work or execution.
    EXPECT_TRUE(e.get("intent_id")->is_null());
    EXPECT_TRUE(e.get("work_id")->is_null());
    EXPECT_TRUE(e.get("execution_id")->is_null());
    const json::Value& p = *e.get("payload");
    EXPECT_EQ(p.get("work_binding_event_count")->as_uint(), 0u);
    EXPECT_EQ(p.get("execution_authority_count")->as_uint(), 0u);
    EXPECT_TRUE(p.get("existing_core_resolver_required")->as_bool());
    EXPECT_EQ(*p.get("tresmill_download_ref"), *json::to_value(ref));
    EXPECT_EQ(p.get("user_pack_index_entry")->get("index_entry_id")->as_string(), *stored->index_ref);
    // The ledger was empty before, so the entry is indexed at sequence 1.
    EXPECT_EQ(p.get("user_pack_index_entry")->get("indexed_sequence")->as_uint(), 1u);
    EXPECT_EQ(*p.get("user_pack"), *json::to_value(*stored));

    // Again with the same pack: the stored record, nothing appended.
    auto again = make_downloaded_user_pack_available(*cp, pack, ref);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(*json::to_value(*again), *json::to_value(*stored));
    EXPECT_EQ(ledger(root).size(), 1u);

    // The store reopens from disk with the pack and its entry.
    auto store = CanonicalStore::open(root, "check");
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    EXPECT_EQ(store->snapshot().user_packs.count("user-pack-1"), 1u);
    EXPECT_EQ(store->snapshot().user_pack_index.count(*stored->index_ref), 1u);
}

TEST(DownloadedUserPackReuse, Refusals) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    auto cp = ControlPlane::open(ControlPlaneConfig::isolated(root));
    ASSERT_TRUE(cp.has_value()) << cp.error().to_string();
    // A pack has to be stored first, because the last case is a conflict only while its id is
    // taken. The ledger is measured after this call, so any growth would come from a refused one.
    ASSERT_TRUE(make_downloaded_user_pack_available(*cp, available_pack("1"), reference_for(available_pack("1"))));
    const std::size_t events = ledger(root).size();

    struct Case {
        const char* name;
        GovernedUserPack pack;
        tresmill::GovernedAssetReference reference;
        ControlPlaneErrorKind kind;
        std::string detail;
    };
    // Digested again after the state change, so the state is the only thing wrong and the refusal
    // cannot come from the integrity check.
    GovernedUserPack registered = available_pack("1");
    registered.tresmill_state = tresmill::AssetState::Registered;
    registered.digest = *headless::reuse::user_pack_content_digest(registered);
    // Both packs carry the same extra lineage item. The first keeps the old digest and fails on
    // integrity; the second has a fitting digest, gets past that check and is refused because
    // different content is already stored under its id.
    GovernedUserPack tampered = available_pack("1");
    tampered.lineage.push_back("extra");
    GovernedUserPack redigested = tampered;
    redigested.digest = *headless::reuse::user_pack_content_digest(redigested);
    tresmill::GovernedAssetReference other_asset = reference_for(available_pack("1"));
    other_asset.asset_id = "user-pack-2";
    const std::vector<Case> cases = {
        {"not available", registered, reference_for(registered), ControlPlaneErrorKind::Security,
         "DOWNLOADED_USER_PACK_TRANSFER_IDENTITY_MISMATCH"},
        {"other asset", available_pack("1"), other_asset, ControlPlaneErrorKind::Security,
         "DOWNLOADED_USER_PACK_TRANSFER_IDENTITY_MISMATCH"},
        {"digest no longer matches", tampered, reference_for(tampered), ControlPlaneErrorKind::Integrity,
         "USER_PACK_INTEGRITY_INVALID"},
        {"other content under a stored pack id", redigested, reference_for(redigested),
         ControlPlaneErrorKind::Security, "DOWNLOADED_USER_PACK_IDENTITY_CONFLICT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = make_downloaded_user_pack_available(*cp, c.pack, c.reference);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().detail, c.detail);
    }
    EXPECT_EQ(ledger(root).size(), events);
}

TEST(DownloadedUserPackReuse, AnIndexEntryWithoutItsPackIsAConflict) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    const GovernedUserPack pack = available_pack();
    {
        // The inner block ends this store's lifetime before the control plane opens the same root.
        // The writer lease is taken before the append and given back after it.
        auto store = CanonicalStore::open(root, "seed");
        ASSERT_TRUE(store.has_value());
        auto lease = store->acquire_writer_lease_and_refresh();
        ASSERT_TRUE(lease.has_value());
        auto entry = headless::reuse::build_user_pack_index_entry(pack, 1);
        ASSERT_TRUE(entry.has_value()) << entry.error().to_string();
        // The payload holds the entry but no user_pack, which is how the store comes to know an
        // entry whose pack it lacks.
        json::Object payload;
        payload.insert_or_assign("user_pack_index_entry", *json::to_value(*entry));
        ASSERT_TRUE(store->append("UserPackIndexed", {}, json::Value(std::move(payload))).has_value());
        store->release_writer_lease();
    }
    auto cp = ControlPlane::open(ControlPlaneConfig::isolated(root));
    ASSERT_TRUE(cp.has_value()) << cp.error().to_string();
    auto r = make_downloaded_user_pack_available(*cp, pack, reference_for(pack));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::Security);
    EXPECT_EQ(r.error().detail, "DOWNLOADED_USER_PACK_INDEX_CONFLICT");
    // The one event is the seeded entry; the refused call added none.
    EXPECT_EQ(ledger(root).size(), 1u);
}

// The counters and references lie outside the content digest, so a sender can
// set them at will: the receiver keeps none of them.
TEST(DownloadedUserPackReuse, TheSendersCountsAndReferencesAreNotImported) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    auto cp = ControlPlane::open(ControlPlaneConfig::isolated(root));
    ASSERT_TRUE(cp.has_value()) << cp.error().to_string();
    GovernedUserPack sent = available_pack();
    sent.registry_ref = "registry:sender";
    sent.superseded_by = headless::domain::RevisionedExecutionIntelligenceRef{"user-pack-9", "9"};
    sent.revocation_ref = "revocation:sender";
    sent.validated_consumption_count = 500;
    sent.validated_reuse_count = 500;
    sent.failed_reuse_count = 500;
    // If a changed field were covered by the digest, the call below would be refused on integrity
    // and the test would never reach the fields it is about.
    ASSERT_EQ(*headless::reuse::user_pack_content_digest(sent), sent.digest);

    auto stored = make_downloaded_user_pack_available(*cp, sent, reference_for(sent));
    ASSERT_TRUE(stored.has_value()) << stored.error().to_string();
    auto reopened = CanonicalStore::open(root, "check");
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    const auto found = reopened->snapshot().user_packs.find(sent.pack_id);
    ASSERT_NE(found, reopened->snapshot().user_packs.end());
    // The returned pack and the one read back from disk are both checked, since clearing only the
    // answer would leave the sender's values in the store. The element type is spelled out so that
    // both pointers convert to it, whatever their constness.
    for (const GovernedUserPack* p : std::initializer_list<const GovernedUserPack*>{&*stored, &found->second}) {
        EXPECT_EQ(p->digest, sent.digest);
        EXPECT_FALSE(p->registry_ref.has_value());
        EXPECT_FALSE(p->superseded_by.has_value());
        EXPECT_FALSE(p->revocation_ref.has_value());
        EXPECT_EQ(p->validated_consumption_count, 0u);
        EXPECT_EQ(p->validated_reuse_count, 0u);
        EXPECT_EQ(p->failed_reuse_count, 0u);
    }
}
