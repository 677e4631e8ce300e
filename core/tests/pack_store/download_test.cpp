// Downloads in a sandbox on disk: the dependency closure with its denials
// and the events they leave, a denial that cannot be recorded, the catalog,
// the batch with its manifest, and the import into canonical discovery.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "sandbox_support.hpp"

namespace {

using namespace pack_store_test;
using Code = TresmillErrorCode;
using St = DownloadItemStatus;
using LA = LocalAvailability;

// Downloads run as this subject. An envelope that lists only the other one is published like any
// other but refused to the downloader.
const std::string SUBJECT = "synthetic:subject:downloader";
const std::string OTHER = "synthetic:subject:other";

DownloadSelection sel(const GovernedAssetReference& r) { return as_selection(r); }

// Starts with an empty path each time, so every call is a selection of its own and not a step
// inside another closure.
DownloadItem resolve(DownloadSandbox::Opened& o, const GovernedAssetReference& r) {
    DownloadPath path;
    return resolve_download_closure(o.source, o.sa, o.local, o.la, sel(r), path);
}

// Two chains are used: a needs b, which needs c, and all three are permitted; f needs e, which
// needs d, and d is closed to the subject. Dependencies are published first because an envelope
// carries the exact reference that publishing them returned.
TEST(PackStoreDownload, ClosureMaterializesDependenciesFirstAndFoldsDenials) {
    DownloadSandbox s;
    const auto c = s.publish(envelope("asset:c", "c", {SUBJECT}));
    const auto b = s.publish(envelope("asset:b", "b", {SUBJECT}, {c}));
    const auto a = s.publish(envelope("asset:a", "a", {SUBJECT}, {b}));
    const auto d = s.publish(envelope("asset:d", "d", {OTHER}));
    const auto e = s.publish(envelope("asset:e", "e", {SUBJECT}, {d}));
    const auto f = s.publish(envelope("asset:f", "f", {SUBJECT}, {e}));
    auto o = s.open();

    auto item = resolve(o, a);
    EXPECT_EQ(item.status_history, (std::vector<St>{St::Requested, St::Authorized, St::Dependencies, St::Downloaded}));
    EXPECT_EQ(item.local_availability, LA::Downloaded);
    EXPECT_EQ(item.reason_code, "DOWNLOADED_EXACT_REVISION");
    EXPECT_TRUE(item.download_event_emitted);
    // An item lists its direct dependencies only: b is here, c is not.
    EXPECT_EQ(item.dependencies, std::vector<GovernedAssetReference>{b});
    // One selection, three events: the local log gets one for each asset brought in, dependencies
    // included.
    EXPECT_EQ(count_events(s.local(), "AssetDownloaded"), 3u);
    auto local_state = *load_store(s.local() / "tresmill");
    EXPECT_EQ(local_state.assets.at("asset:c").state, AssetState::Available);
    EXPECT_EQ(local_state.revisions.at(c.revision_id).storage_ref.provider_class, "BOUNDED_LOCAL_OBJECT_STORAGE");
    EXPECT_TRUE(local_state.appliance_instance_bindings.contains("synthetic:appliance:download-sandbox"));

    // Already here in exactly this form: nothing is visited or written again.
    const auto before = tree(s.local());
    item = resolve(o, a);
    // The history goes straight from Authorized to AlreadyLocal. Access is still checked for a
    // copy that is already here, but the dependencies are not gone through again.
    EXPECT_EQ(item.status_history, (std::vector<St>{St::Requested, St::Authorized, St::AlreadyLocal}));
    EXPECT_EQ(item.reason_code, "ALREADY_LOCAL_EXACT_REVISION");
    EXPECT_EQ(tree(s.local()), before);

    // A refusal comes before Authorized, so the item shows no dependencies. The event goes into
    // the source's log, not the local one.
    item = resolve(o, d);
    EXPECT_EQ(item.status_history, (std::vector<St>{St::Requested, St::Denied}));
    EXPECT_EQ(item.local_availability, LA::NotLocal);
    EXPECT_EQ(item.reason_code, "DOWNLOAD_ACCESS_DENIED");
    EXPECT_TRUE(item.dependencies.empty());
    EXPECT_EQ(count_events(s.remote(), "DownloadDenied"), 1u);

    // e itself is permitted and fails only through d. Trying d again adds a second DownloadDenied,
    // and e adds the first DependencyDenied.
    item = resolve(o, e);
    EXPECT_EQ(item.status_history, (std::vector<St>{St::Requested, St::Authorized, St::Dependencies, St::Failed}));
    EXPECT_EQ(item.local_availability, LA::Incomplete);
    EXPECT_EQ(item.reason_code, "DEPENDENCY_DENIED");
    EXPECT_EQ(item.dependencies, std::vector<GovernedAssetReference>{d});
    EXPECT_EQ(count_events(s.remote(), "DownloadDenied"), 2u);
    EXPECT_EQ(count_events(s.remote(), "DependencyDenied"), 1u);

    // One step further up the reason changes: f's own dependency e failed but was not denied, so f
    // reports a failed closure, not a denied dependency.
    item = resolve(o, f);
    EXPECT_EQ(item.reason_code, "DEPENDENCY_CLOSURE_FAILED");
    EXPECT_EQ(count_events(s.remote(), "DependencyDenied"), 2u);  // for e, none for f
    EXPECT_FALSE(load_store(s.local() / "tresmill")->assets.contains("asset:f"));

    // A selection whose digest is not the stored one fails its identity check.
    auto wrong = a;
    // The selection names f's real asset and revision, and only the digest is wrong. It fails
    // before Authorized, so a mismatch is not reported as an access decision.
    wrong.payload_digest = digest_payload("other");
    wrong.asset_id = "asset:f";
    wrong.revision_id = f.revision_id;
    item = resolve(o, wrong);
    EXPECT_EQ(item.status_history, (std::vector<St>{St::Requested, St::Failed}));
    EXPECT_EQ(item.reason_code, "REVISION_IDENTITY_CONFLICT");
}

TEST(PackStoreDownload, ADenialThatCannotBeRecordedFailsTheItem) {
    DownloadSandbox s;
    const auto d = s.publish(envelope("asset:d", "d", {OTHER}));
    const auto e = s.publish(envelope("asset:e", "e", {SUBJECT}, {d}));
    auto o = s.open();
    // The source store's event log can no longer be appended to.
    const fs::path events = s.remote() / "tresmill" / "events.jsonl";
    // A directory under the log's name cannot be opened for appending by anyone. Taking away write
    // permission would not stop a test run as root.
    fs::remove(events);
    fs::create_directory(events);

    // With a working log this same item ends as Denied. Without a record of the denial it ends as
    // Failed, and the reason no longer speaks of access.
    auto item = resolve(o, d);
    EXPECT_EQ(item.status_history, (std::vector<St>{St::Requested, St::Failed}));
    EXPECT_EQ(item.local_availability, LA::NotLocal);
    EXPECT_EQ(item.reason_code, "DOWNLOAD_FAILED");

    // The dependency now counts as failed, not denied, so the reason differs from the
    // DEPENDENCY_DENIED that e gets when the log works.
    item = resolve(o, e);
    EXPECT_EQ(item.status_history.back(), St::Failed);
    EXPECT_EQ(item.reason_code, "DEPENDENCY_CLOSURE_FAILED");
}

TEST(PackStoreDownload, LocalTruthThatDisagreesIsNeverOverwritten) {
    DownloadSandbox s;
    const auto a = s.publish(envelope("asset:a", "remote a", {SUBJECT}));
    // The local store already holds another first revision of the same asset.
    s.publisher.publish(s.local(), s.ets(), envelope("asset:a", "local a", {SUBJECT}));
    auto o = s.open();
    const auto before = tree(s.local());
    auto item = resolve(o, a);
    // The source has no objection, so the item gets as far as Authorized. The conflict shows only
    // against the local store, which must stay as it was, file for file.
    EXPECT_EQ(item.status_history, (std::vector<St>{St::Requested, St::Authorized, St::Failed}));
    EXPECT_EQ(item.local_availability, LA::Incomplete);
    EXPECT_EQ(item.reason_code, "REVISION_IDENTITY_CONFLICT");
    EXPECT_EQ(tree(s.local()), before);

    // The two halves of a download taken one at a time: acquiring from the source succeeds, and
    // materializing is what refuses.
    auto bundle = acquire_download_source(o.source, o.sa, sel(a));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(materialize_download(o.local, o.la, *bundle).error(),
              (TresmillError{Code::RevisionIdentityConflict, "same asset revision sequence already has different identity"}));
    // One added space and the payload no longer matches its digest. The conflicting local revision
    // is still there but the message is a different one, so the bundle is checked before it is
    // compared with local revisions.
    bundle->payload += " ";
    EXPECT_EQ(materialize_download(o.local, o.la, *bundle).error(),
              (TresmillError{Code::RevisionIdentityConflict,
                             "source revision cannot be materialized into this local domain"}));
}

TEST(PackStoreDownload, CatalogListsWhatTheSubjectMayAcquire) {
    DownloadSandbox s;
    const auto a = s.publish(envelope("asset:a", "a", {SUBJECT}));
    s.publish(envelope("asset:d", "d", {OTHER}));
    const auto b = s.publish(envelope("asset:b", "b", {SUBJECT}, {a}), "USER_PACK");

    auto catalog = tresmill_download_catalog_from_sandbox_config(s.config_path());
    ASSERT_TRUE(catalog) << catalog.error().message;
    EXPECT_EQ(catalog->schema_version, "zantic.tresmill-download-catalog.v1");
    // Three assets were published, and the one closed to the subject is simply left out, without
    // an entry or an error.
    ASSERT_EQ(catalog->items.size(), 2u);
    EXPECT_EQ(catalog->items[0].selection, sel(a));
    EXPECT_EQ(catalog->items[1].selection, sel(b));
    EXPECT_EQ(catalog->items[1].asset_class, "USER_PACK");
    EXPECT_EQ(catalog->items[1].dependencies, std::vector<GovernedAssetReference>{a});
    // The history includes the listed revision itself, so an asset published once has a history of
    // one.
    EXPECT_EQ(catalog->items[1].revision_history, std::vector<GovernedAssetReference>{b});
    EXPECT_EQ(catalog->items[1].local_availability, LA::NotLocal);
    EXPECT_TRUE(catalog->remote_service_identity.starts_with("tresmill-test-sandbox:"));
    // The prefix is 22 characters long, and the 64 after it are the length of a SHA-256 in hex.
    EXPECT_EQ(catalog->remote_service_identity.size(), 22u + 64u);
    // The catalog only reads.
    EXPECT_EQ(count_events(s.remote(), "DownloadDenied"), 0u);

    // The same stores and configuration give the same text byte for byte, so nothing like a time
    // or a random id may enter the catalog.
    auto again = tresmill_download_catalog_from_sandbox_config(s.config_path());
    EXPECT_EQ(*json::to_compact(*again), *json::to_compact(*catalog));
    // The instance id from the configuration goes into the service identity, so two sandboxes that
    // differ only in it can be told apart.
    s.config.canonical_instance_id = "synthetic:instance:other";
    s.write_config();
    EXPECT_NE(tresmill_download_catalog_from_sandbox_config(s.config_path())->remote_service_identity,
              catalog->remote_service_identity);
}

TEST(PackStoreDownload, BatchRefusesBadRequestsBeforeReadingAssets) {
    DownloadSandbox s;
    const auto a = s.publish(envelope("asset:a", "a", {SUBJECT}));
    struct Case {
        std::vector<DownloadSelection> selections;
        TresmillError expected;
    };
    DownloadSelection bad = sel(a);
    // Wrong in two ways: upper-case letters, and three digits where 64 are needed.
    bad.payload_digest = "sha256:ABC";
    // The row of 101 repeats one selection, yet it reports the size and not the duplicate, so the
    // size is checked first. An empty batch gets the same message.
    const Case cases[] = {
        {{}, {Code::InvalidReference, "download batch must contain between one and one hundred selections"}},
        {std::vector<DownloadSelection>(101, sel(a)),
         {Code::InvalidReference, "download batch must contain between one and one hundred selections"}},
        {{sel(a), sel(a)}, {Code::InvalidReference, "duplicate download selection"}},
        {{bad}, {Code::InvalidReference, "canonical SHA-256 digest required"}},
    };
    for (const auto& c : cases) {
        auto m = tresmill_download_batch_from_sandbox_config(s.config_path(), c.selections);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), c.expected);
    }
    // The selection in the duplicate row was itself good, but a batch is refused as a whole before
    // anything is brought in.
    EXPECT_EQ(count_events(s.local(), "AssetDownloaded"), 0u);
}

TEST(PackStoreDownload, BatchDownloadsAndImportsUserPacksIntoCanonicalDiscovery) {
    DownloadSandbox s;
    const std::string pack_type(USER_PACK_CONTENT_TYPE);
    // The content type is what marks these two as user packs for the import; the plain file below
    // is downloaded but not announced.
    const auto base = s.publish(envelope("user-pack-base", user_pack_text("user-pack-base"), {SUBJECT}, {}, pack_type));
    const auto top =
        s.publish(envelope("user-pack-top", user_pack_text("user-pack-top"), {SUBJECT}, {base}, pack_type));
    const auto file = s.publish(envelope("asset:file", "plain", {SUBJECT}));
    const auto denied = s.publish(envelope("asset:denied", "x", {OTHER}));

    // The base pack is not selected. It arrives as a dependency of the top one, so it counts for
    // discovery but gets no item of its own.
    const std::vector<DownloadSelection> selections = {sel(top), sel(file), sel(denied)};
    auto m = tresmill_download_batch_from_sandbox_config(s.config_path(), selections);
    ASSERT_TRUE(m) << m.error().message;
    ASSERT_EQ(m->items.size(), 3u);
    // Items keep the order of the selections. The denied one fails by itself, and the batch still
    // succeeds.
    EXPECT_EQ(m->items[0].reason_code, "DOWNLOADED_EXACT_REVISION");
    EXPECT_EQ(m->items[1].reason_code, "DOWNLOADED_EXACT_REVISION");
    EXPECT_EQ(m->items[2].reason_code, "DOWNLOAD_ACCESS_DENIED");
    EXPECT_EQ(m->canonical_discovery_count, 2u);  // top and the base it depends on; the file is no user pack
    EXPECT_EQ(m->work_binding_event_count, 0u);
    // Computed here over a manifest that already carries its digest and still equal, so the digest
    // cannot depend on the field that holds it.
    EXPECT_EQ(*download_manifest_digest(*m), m->manifest_digest);

    // The batch id comes from the request alone, with the "sha256:" prefix cut off, so the same
    // request gives the same id. Swapping two selections below gives another id: their order
    // counts.
    DownloadBatchRequest request{"zantic.tresmill-download-batch-request.v1", SUBJECT, selections};
    EXPECT_EQ(m->batch_id, "download-batch:" + download_batch_request_digest(request)->substr(7));
    std::swap(request.selections[0], request.selections[1]);
    EXPECT_NE(m->batch_id, "download-batch:" + download_batch_request_digest(request)->substr(7));

    // Opened after the batch has returned, so this reads what the import stored and not something
    // still in memory.
    auto canonical = headless::storage::CanonicalStore::open(s.control_plane(), "check");
    ASSERT_TRUE(canonical) << canonical.error().to_string();
    const auto& packs = canonical->snapshot().user_packs;
    ASSERT_TRUE(packs.contains("user-pack-top"));
    ASSERT_TRUE(packs.contains("user-pack-base"));
    // The reference ties the pack to the exact download: asset id, then the revision after @, then
    // the payload digest after #.
    EXPECT_EQ(*packs.at("user-pack-top").tresmill_ref,
              "tresmill-download:user-pack-top@" + top.revision_id + "#" + top.payload_digest);

    // Again: everything is already local; the packs are announced again, idempotently.
    auto again = tresmill_download_batch_from_sandbox_config(s.config_path(), {sel(top)});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->items[0].status_history, (std::vector<St>{St::Requested, St::Authorized, St::AlreadyLocal}));
    // The count is of packs announced, not of new ones, so it is 2 again although both were
    // already known.
    EXPECT_EQ(again->canonical_discovery_count, 2u);
}

// "{}" is well-formed JSON but no user pack. Downloading does not look inside the payload, so the
// fault comes up only at the import, and there it fails the whole batch instead of one item.
TEST(PackStoreDownload, InvalidUserPackFailsTheBatchAfterMaterializing) {
    DownloadSandbox s;
    const auto bad = s.publish(envelope("user-pack-bad", "{}", {SUBJECT}, {}, std::string(USER_PACK_CONTENT_TYPE)));
    auto m = tresmill_download_batch_from_sandbox_config(s.config_path(), {sel(bad)});
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(),
              (TresmillError{Code::UnknownProtectedState, "downloaded governed User Pack payload is invalid"}));
    // The failed import does not undo the download: the revision stays in the local store.
    EXPECT_TRUE(load_store(s.local() / "tresmill")->revisions.contains(bad.revision_id));
}

}  // namespace

namespace {

using namespace pack_store_test;
using Code = TresmillErrorCode;
using St = DownloadItemStatus;

// The file name is the hash of the revision id, not of the content, so a test can find the file
// and damage it without moving it.
fs::path stored_object_file(const fs::path& product_root, const GovernedAssetReference& r) {
    return product_root / "tresmill/storage/objects" / (headless::util::sha256_hex(r.revision_id) + ".blob");
}

// A reader whose handles were opened before a writer died in the middle of a
// publication never serves what that publication left: it rolls the
// transaction back first, as opening does.
TEST(PackStoreDownload, ReadersRollBackAPublicationAWriterLeftHalfDone) {
    DownloadSandbox s;
    const auto a = s.publish(envelope("asset:a", "a", {SUBJECT}));
    // Opened before b is published, so these handles have to notice the journal on their own when
    // they are next used.
    auto o = s.open();
    const fs::path dir = s.remote() / "tresmill";
    // The state and the log length from before b's publication are what a rollback has to bring
    // back, so both are taken here.
    const auto before = *load_store(dir);
    const auto events_before = fs::file_size(dir / "events.jsonl");
    const auto b = s.publish(envelope("asset:b", "b", {SUBJECT}));
    // Everything of b's publication written, and the journal its writer wrote
    // before its first change not yet cleared.
    const std::string ref = headless::util::sha256_hex(b.revision_id);
    // Names the staged file and the object of b and nothing of a. The recorded log length lets the
    // rollback cut off the event line that b added.
    put_file(dir / "transaction.json",
             *json::to_compact(journal_of(before, {"storage/staged/" + ref + ".stage", "storage/objects/" + ref + ".blob"},
                                          events_before)));
    journal_written_before(dir / "transaction.json", stored_object_file(s.remote(), b));
    // Reading through the old handle rolls back first, so b is not found at all, as if it had
    // never been published. The journal and b's object are gone afterwards.
    auto half = acquire_download_source(o.source, o.sa, sel(b));
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error(), (TresmillError{Code::AssetNotFound, "asset not found: asset:b"}));
    EXPECT_FALSE(fs::exists(dir / "transaction.json"));
    EXPECT_FALSE(fs::exists(stored_object_file(s.remote(), b)));
    // Only b's publication is undone; what was committed before it can still be read.
    EXPECT_TRUE(acquire_download_source(o.source, o.sa, sel(a)));
}

// One object that can no longer be read back fails the entries and items
// that need it; the catalog, the rest of the batch and the import go on.
TEST(PackStoreDownload, OneDamagedObjectFailsOnlyTheItemsThatNeedIt) {
    DownloadSandbox s;
    const auto good = s.publish(envelope("asset:good", "good", {SUBJECT}));
    const auto bad = s.publish(envelope("asset:bad", "bad", {SUBJECT}));
    const auto pack = s.publish(envelope("user-pack-one", user_pack_text("user-pack-one"), {SUBJECT}, {},
                                         std::string(USER_PACK_CONTENT_TYPE)));
    // Only the object file changes. The records still describe the revision as it was published,
    // so the damage shows only when the payload is read back.
    spit(stored_object_file(s.remote(), bad), "damaged");

    // The result has no place for a skipped entry; the report goes to stderr, so the capture
    // covers just this call. The report has to name both the file and the revision.
    testing::internal::CaptureStderr();
    auto catalog = tresmill_download_catalog_from_sandbox_config(s.config_path());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(catalog) << catalog.error().message;
    std::vector<std::string> listed;
    for (const auto& item : catalog->items) listed.push_back(item.selection.asset_id);
    EXPECT_EQ(listed, (std::vector<std::string>{"asset:good", "user-pack-one"}));
    EXPECT_NE(err.find(stored_object_file(s.remote(), bad).string() + ": object of revision " + bad.revision_id),
              std::string::npos) << err;

    // The batch succeeds as a whole with one item failed. It also brings the good asset into the
    // local store, where its copy is damaged next.
    auto m = tresmill_download_batch_from_sandbox_config(s.config_path(), {sel(good), sel(bad)});
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->items[0].reason_code, "DOWNLOADED_EXACT_REVISION");
    EXPECT_EQ(m->items[1].status_history.back(), St::Failed);

    // A damaged local copy: its entry goes, the next batch and its import do not.
    spit(stored_object_file(s.local(), good), "damaged too");
    // Selects only the pack, but the import still works on a local store that now holds a damaged
    // object, and that must not stop it from announcing this pack.
    auto next = tresmill_download_batch_from_sandbox_config(s.config_path(), {sel(pack)});
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->items[0].reason_code, "DOWNLOADED_EXACT_REVISION");
    EXPECT_EQ(next->canonical_discovery_count, 1u);
}

// What a user pack carries outside its content digest is the sender's
// bookkeeping: an imported pack starts from the receiver's own counts and
// references, whatever was sent.
TEST(PackStoreDownload, ImportedUserPackStartsFromTheReceiversOwnCounts) {
    DownloadSandbox s;
    // Kept as a parsed record so that single fields can be changed. The digest is saved before the
    // changes, for comparison both before sending and after the import.
    auto sent = *json::from_text<headless::domain::GovernedUserPack>(user_pack_text("user-pack-sent"));
    const std::string digest = sent.digest;
    sent.validated_reuse_count = 500;
    sent.validated_consumption_count = 400;
    sent.failed_reuse_count = 7;
    sent.revocation_ref = "revocation:by-the-sender";
    // Any value of the right type will do, and the pack's own pattern binding is at hand.
    sent.superseded_by = sent.pattern_binding;
    sent.registry_ref = "registry:of-the-sender";
    // Guards the test itself: if one of the fields set above became part of the digest, the pack
    // would no longer match the digest it carries, and the checks below would be about something
    // else.
    ASSERT_EQ(*headless::reuse::user_pack_content_digest(sent), digest);  // outside the digest indeed
    const auto pack = s.publish(envelope("user-pack-sent", *json::to_compact(sent), {SUBJECT}, {},
                                         std::string(USER_PACK_CONTENT_TYPE)));
    auto m = tresmill_download_batch_from_sandbox_config(s.config_path(), {sel(pack)});
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->canonical_discovery_count, 1u);
    auto canonical = headless::storage::CanonicalStore::open(s.control_plane(), "check");
    ASSERT_TRUE(canonical) << canonical.error().to_string();
    const auto& got = canonical->snapshot().user_packs.at("user-pack-sent");
    // None of the sender's numbers, 500, 400 and 7, may get through: all three counts start at
    // zero.
    EXPECT_EQ(got.validated_reuse_count, 0u);
    EXPECT_EQ(got.validated_consumption_count, 0u);
    EXPECT_EQ(got.failed_reuse_count, 0u);
    EXPECT_FALSE(got.revocation_ref);
    EXPECT_FALSE(got.superseded_by);
    EXPECT_FALSE(got.registry_ref);
    // Resetting the fields must leave the content alone, so the imported pack keeps the digest it
    // was sent with. Of the references checked here, only the index reference is expected to be
    // set after the import.
    EXPECT_EQ(got.digest, digest);
    EXPECT_TRUE(got.index_ref);
}

}  // namespace
