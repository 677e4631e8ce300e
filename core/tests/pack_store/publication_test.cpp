// Admission against the authority snapshot, the evidence gate, publication
// with its stop points (each rolled back to the exact previous tree),
// receipts and idempotent replays, and the state transition table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "headless/util/util.hpp"

#include "pack_store_support.hpp"

namespace {

using namespace pack_store_test;
using Code = TresmillErrorCode;
using C = PublicationCheckpoint;

// Each case starts from a request that passes and spoils one aspect of it, so the expected error
// can only come from that edit. Code and message are both compared, since two cases share a code
// and differ in how they reach it.
TEST(PackStoreAdmission, RefusalsNameWhatWasNotVerified) {
    Fixture f;
    auto store = f.open();
    ASSERT_TRUE(store);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the generic lambdas below capture nothing;
        // one that captured a local would not convert.
        void (*edit)(OperationRequest&);
        TresmillError expected;
    };
    // The first two rows are the halves of one rule: a human must carry no service binding and a
    // service must carry one. Backup is refused because `snapshot()` leaves it out of the granted
    // operations, and "op/1" because of its slash, where "op:idem:1" passes.
    const Case cases[] = {
        {"human with a service binding", [](auto& r) { r.service_binding_ref = "binding:sync"; },
         {Code::Unauthenticated, "authentication is not verified"}},
        {"service without binding",
         [](auto& r) {
             r.actor_kind = ActorKind::Service;
             r.actor_ref = "service:sync";
             r.authentication_ref = "authn:sync";
         },
         {Code::Unauthenticated, "authentication is not verified"}},
        {"operation not granted", [](auto& r) { r.operation = TresmillOperation::Backup; },
         {Code::AuthorityRequired, "authority context is not verified"}},
        {"other revision", [](auto& r) { r.request_revision = "zantic.tresmill-operation.v2"; },
         {Code::RequestRevisionUnsupported, "unsupported request revision"}},
        {"other enterprise", [](auto& r) { r.enterprise_ref = "enterprise:other"; },
         {Code::EnterpriseContextMismatch, "enterprise mismatch"}},
        {"membership", [](auto& r) { r.appliance_membership_ref = "membership:8"; },
         {Code::MembershipRevoked, "membership is not verified"}},
        {"bad reference", [](auto& r) { r.operation_id = "op/1"; },
         {Code::InvalidReference, "invalid bounded reference"}},
    };
    // The request is built anew for each case, so edits do not add up from row to row.
    for (const auto& c : cases) {
        auto r = request();
        c.edit(r);
        auto a = admit_operation(*store, r);
        ASSERT_FALSE(a) << c.name;
        EXPECT_EQ(a.error(), c.expected) << c.name;
    }
    // The counterpart of "service without binding": the same service identity with its binding is
    // admitted, which pins that refusal on the missing binding.
    EXPECT_TRUE(admit_operation(*store, as_service(request())));
}

// An admission is sealed over its request and tied to the snapshot revision it was made under. The
// test takes one good admission and breaks in turn the asked scope, the sealed content and the
// revision.
TEST(PackStoreAdmission, SealedCheckCatchesEditsScopeAndStaleSnapshots) {
    Fixture f;
    auto store = f.open();
    ASSERT_TRUE(store);
    auto a = *admit_operation(*store, request());
    EXPECT_TRUE(check_sealed_operation(*store, a, TresmillOperation::CreateDerivative));
    EXPECT_EQ(check_sealed_operation(*store, a, TresmillOperation::ArchiveAsset).error().message,
              "sealed operation scope mismatch");
    // Only the correlation id differs and the seal is carried over from `a`, so even a member that
    // plays no part in authorization is covered by the seal.
    auto edited = a;
    edited.request.correlation_id = "corr:2";
    EXPECT_EQ(check_sealed_operation(*store, edited, TresmillOperation::CreateDerivative).error().message,
              "admission seal mismatch");
    // A second store over the same root, with the same grants but snapshot revision 2 against the
    // admission's 1. As the grants are equal, the refusal is due to the revision alone.
    auto newer = f.open(2);
    ASSERT_TRUE(newer);
    EXPECT_EQ(check_sealed_operation(*newer, a, TresmillOperation::CreateDerivative).error().message,
              "authority snapshot is stale or operation grant is absent");
}

TEST(PackStoreEvidence, PublicationNeedsTheExactDecision) {
    Fixture f;
    auto store = f.open();
    ASSERT_TRUE(store);
    // Admits a fresh request for each reference and then asks the evidence gate. Admission itself
    // accepts even "ets_short", so the errors checked below come from the gate and not from
    // admission.
    auto gate = [&](std::string ets_ref, std::string work = "work:1") {
        auto r = request();
        r.ets_ref = std::move(ets_ref);
        auto a = *admit_operation(*store, r);
        return authorize_admitted_operation(*store, a, TresmillOperation::CreateDerivative, work, "asset:one");
    };
    const auto good = record_decision(f.ets_root(), "asset:one", "work:1");
    ASSERT_FALSE(good.empty());
    EXPECT_TRUE(gate(good));
    // The decision was recorded for "work:1"; asking for "work:2" with the same asset and
    // operation is enough to lose it.
    EXPECT_EQ(gate(good, "work:2").error().code, Code::EtsContextMismatch);
    // The record is a real decision for the right asset and work, but its legitimacy context names
    // another transition than the scope name of CreateDerivative, so only the transition check can
    // refuse it.
    const auto other_scope =
        record_decision(f.ets_root(), "asset:one", "work:1", TresmillOperation::CreateDerivative, "TRESMILL_BACKUP");
    EXPECT_EQ(gate(other_scope).error(), (TresmillError{Code::EtsContextMismatch, "ETS_CONTEXT_MISMATCH"}));
    EXPECT_EQ(gate("ets_short").error(), (TresmillError{Code::EtsMissing, "ETS_UNBACKED_SYNTHETIC_REFERENCE"}));
}

// The digest is taken over the compact JSON text, so member order, number format and escaping are
// all part of it. Reordering or renaming a member changes each digest, which is why the text is
// spelled out here in full.
TEST(PackStoreEvidence, ExpectationIsWrittenMemberByMemberInItsOrder) {
    // The quotes in the work reference must come out escaped as \"q\" in the JSON. The expected
    // canonical digest is derived from the evidence reference: "ets_sha256_" plus 64 digits
    // becomes "sha256:" plus the same 64 digits.
    auto r = request("idem:9", TresmillOperation::DistributeAsset);
    r.ets_ref = "ets_sha256_" + std::string(64, 'a');
    const auto e = ets_verification_expectation(r, TresmillOperation::DistributeAsset, "work:\"q\"", "asset:one");
    const std::string expected =
        R"({"operation_id":"op:idem:9","ets_ref":"ets_sha256_)" + std::string(64, 'a') +
        R"(","expected_record_type":"DECISION","expected_canonical_digest":"sha256:)" + std::string(64, 'a') +
        R"(","enterprise_ref":"enterprise:acme","appliance_domain_ref":"appliance-domain:1",)"
        R"("appliance_instance_ref":"appliance:7","work_ref":"work:\"q\"","asset_ref":"asset:one",)"
        R"("requested_operation":"DistributeAsset","requested_transition":"TRESMILL_DISTRIBUTE_ASSET",)"
        R"("entitlement_ref":"entitlement:3","maximum_lineage_depth":64})";
    EXPECT_EQ(json::to_compact(e).value(), expected);
    // Even a single expectation is hashed as an array, brackets included, so its digest differs
    // from that of the bare object. Two are joined by a comma without a space, and none hashes as
    // "[]".
    EXPECT_EQ(expectation_array_digest(std::span(&e, 1)).value(), headless::util::sha256_prefixed("[" + expected + "]"));
    const std::array two{e, e};
    EXPECT_EQ(expectation_array_digest(two).value(),
              headless::util::sha256_prefixed("[" + expected + "," + expected + "]"));
    EXPECT_EQ(expectation_array_digest({}).value(), headless::util::sha256_prefixed("[]"));

    // A reference without the expected form does not fail here: it yields a marker in place of a
    // digest, and the refusal is left to the evidence check.
    r.ets_ref = "ets_short";
    EXPECT_EQ(ets_verification_expectation(r, TresmillOperation::Backup, "w", "a").expected_canonical_digest,
              "sha256:invalid");
}

TEST(PackStoreEvidence, VerdictNamesTheExpectationItWasAskedAgainst) {
    Fixture f;
    auto store = f.open();
    ASSERT_TRUE(store);
    auto r = request();
    r.ets_ref = record_decision(f.ets_root(), "asset:one", "work:1");
    auto a = *admit_operation(*store, r);
    const auto op = TresmillOperation::CreateDerivative;
    // Recomputes the expectation from the request that was admitted, so the verdict's digest is
    // compared with an independent calculation for the same work reference.
    auto digest_of = [&](std::string_view work) {
        const auto e = ets_verification_expectation(r, op, work, "asset:one");
        return expectation_array_digest(std::span(&e, 1)).value();
    };
    const auto good = verify_ets_consumption(*store, a, op, "work:1", "asset:one");
    EXPECT_EQ(good.code, "TRESMILL_ETS_CONSUMED_VERIFIED");
    EXPECT_EQ(good.expectation_digest, digest_of("work:1"));
    // A refused verdict also carries the digest of what was asked, here for "work:2", so a caller
    // can tell which question was turned down.
    const auto other = verify_ets_consumption(*store, a, op, "work:2", "asset:one");
    EXPECT_EQ(other.code, "ETS_CONTEXT_MISMATCH");
    EXPECT_EQ(other.expectation_digest, digest_of("work:2"));
    EXPECT_NE(other.expectation_digest, good.expectation_digest);
}

// A fixture with its store already open. The member order matters: `f` must exist before the store
// is opened under its root, and the store is destroyed before the temporary directory goes.
struct Published {
    Fixture f;
    std::optional<LocalTresmillStore> store;
    Published() { store.emplace(std::move(*f.open())); }
    // Records a matching decision and admits a new request on each call, with asset and work taken
    // from the submission. The ledger lies outside `f.dir()`, so these records do not show in the
    // `tree(p.f.dir())` comparisons.
    TresmillResult<OperationReceipt> publish(const std::string& key, const AssetSubmission& s,
                                             C checkpoint = C::None) {
        auto a = f.admitted(*store, key, s.asset_id, s.work_ref);
        return publish_asset_revision(*store, a, s, checkpoint, TresmillOperation::CreateDerivative);
    }
};

TEST(PackStorePublication, PublishesAnAvailableAssetWithItsReceipt) {
    Published p;
    auto receipt = p.publish("idem:1", submission());
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt->previous_state, AssetState::Candidate);
    EXPECT_EQ(receipt->state, AssetState::Available);
    EXPECT_EQ(receipt->outcome, OperationOutcome::Committed);
    // `substr(7)` drops the "sha256:" prefix, so the receipt id is "receipt:" followed by the bare
    // digest digits.
    EXPECT_EQ(receipt->receipt_id, "receipt:" + receipt->evidence_digest.substr(7));
    auto state = *load_store(p.f.dir());
    const auto& asset = state.assets.at("asset:one");
    EXPECT_EQ(asset.state, AssetState::Available);
    EXPECT_EQ(asset.state_revision, 1u);
    const auto& rev = state.revisions.at(asset.current_revision_ref);
    EXPECT_EQ(rev.state, RevisionState::Committed);
    EXPECT_EQ(rev.sequence, 1u);
    EXPECT_EQ(rev.revision_id, publication_revision_id("asset:one", submission().payload_digest));
    // Being available and being published are separate states: this operation makes the asset
    // available and leaves its publication record at Unpublished.
    EXPECT_EQ(state.publications.at("asset:one").state, PublicationState::Unpublished);
    // The publication also binds the request's appliance instance to its appliance domain in the
    // stored state.
    EXPECT_EQ(state.appliance_instance_bindings.at("appliance:7"), "appliance-domain:1");
    EXPECT_EQ(*read_revision_payload(*p.store, rev), "pack bytes");
    EXPECT_TRUE(verify_revision_object(*p.store, rev));
    // The journal exists only while a transaction is open; one left behind after a commit would
    // make the next open treat it as an interrupted operation.
    EXPECT_FALSE(fs::exists(p.f.dir() / "transaction.json"));
    EXPECT_NE(slurp(p.f.dir() / "events.jsonl").find("\"event\":\"AssetMadeAvailable\""), std::string::npos);
}

TEST(PackStorePublication, SameKeyReplaysChangedRequestOrExistingAssetIsRefused) {
    Published p;
    auto first = p.publish("idem:1", submission());
    ASSERT_TRUE(first);
    // Taken after the first commit, so the equal trees below show that neither the replay nor the
    // refusals added even an event line.
    const auto before = tree(p.f.dir());
    auto again = p.publish("idem:1", submission());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(tree(p.f.dir()), before);
    auto changed = submission();
    // Flips the lowest bit of the last byte, turning "pack bytes" into "pack byter". The digest is
    // computed again, so the submission is consistent in itself and the refusal comes from the
    // reused key. The asset exists too, but the key conflict is reported first.
    changed.payload.back() ^= 1;
    changed.payload_digest = digest_payload(std::string(changed.payload.begin(), changed.payload.end()));
    EXPECT_EQ(p.publish("idem:1", changed).error(),
              (TresmillError{Code::IdempotencyConflict, "idempotency key reused with different request"}));
    // With a fresh key there is nothing to replay, so the existing asset identity is what stops
    // it, although the payload is identical.
    EXPECT_EQ(p.publish("idem:2", submission()).error(),
              (TresmillError{Code::AssetAlreadyExists, "asset identity already exists"}));
    EXPECT_EQ(tree(p.f.dir()), before);
}

TEST(PackStorePublication, EveryStopPointLeavesTheExactPreviousTree) {
    Published p;
    // An earlier publication gives the rollback real content to restore: state, log and an object
    // that must survive, not just an empty store.
    ASSERT_TRUE(p.publish("idem:0", submission("asset:zero", "earlier")));
    for (C c : {C::AfterStage, C::AfterPayloadDurable, C::AfterMetadataWrite, C::AfterEtsVerify, C::AfterAssetCommit,
                C::AfterEventBeforeReply}) {
        auto s = submission("asset:one");
        auto a = p.f.admitted(*p.store, "idem:1", s.asset_id, s.work_ref);
        // Taken after the admission, so the comparison covers the publication call alone.
        const auto before = tree(p.f.dir());
        auto r = publish_asset_revision(*p.store, a, s, c, TresmillOperation::CreateDerivative);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (TresmillError{Code::FaultInjected, std::string(checkpoint_name(c))}));
        EXPECT_EQ(tree(p.f.dir()), before) << checkpoint_name(c);
    }
    // The key "idem:1" was used in each failed round above and still works, so a rolled back
    // attempt leaves no idempotency record behind.
    EXPECT_TRUE(p.publish("idem:1", submission("asset:one")));
}

// The revision's object put back from a backup before its publication (the
// same bytes, in the store's own file): no stop point's rollback takes it
// away, and the publication then takes it as its own.
TEST(PackStorePublication, AnObjectThatStoodBeforeOutlivesEveryStopPoint) {
    Published p;
    ASSERT_TRUE(p.publish("idem:0", submission("asset:zero", "earlier")));
    const auto s = submission("asset:one");
    // The object's name is the hash of the revision id, which follows from asset id and payload
    // digest, so the path is known before anything is published.
    const fs::path object = p.f.object_file(publication_object_ref(s));
    put_file(object, "pack bytes");
    for (C c : {C::AfterStage, C::AfterPayloadDurable, C::AfterMetadataWrite, C::AfterAssetCommit,
                C::AfterEventBeforeReply}) {
        // The tree includes the object put there beforehand, so a rollback that removed it along
        // with its own files would show up here.
        const auto before = tree(p.f.dir());
        auto r = p.publish("idem:1", s, c);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (TresmillError{Code::FaultInjected, std::string(checkpoint_name(c))}));
        EXPECT_EQ(tree(p.f.dir()), before) << checkpoint_name(c);
    }
    auto receipt = p.publish("idem:1", s);
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(slurp(object), "pack bytes");
    // Nothing may stay staged once the object is committed, even though the object already stood
    // in its final place.
    EXPECT_TRUE(fs::is_empty(p.f.dir() / "storage/staged"));
    EXPECT_TRUE(verify_revision_object(*p.store, load_store(p.f.dir())->revisions.at(receipt->revision_id)));
}

// What stands under a publication's object reference before it begins, put
// back from a backup or left staged by a crashed build: the payload whole in
// the store's own file is taken, anything else is refused, left as it is and
// named with the way on, and once that is followed the publication goes through.
TEST(PackStorePublication, WhatStandsUnderItsReferenceIsTakenOrLeftAsItIs) {
    const auto s = submission("asset:one");
    // The reference depends on asset id and payload digest only, not on a store, so one value
    // serves all cases although each opens its own store.
    const std::string ref = publication_object_ref(s);
    const std::string other_digest = digest_payload("other bytes");
    using Put = std::function<void(const fs::path&)>;
    const auto own = fs::perms::owner_read | fs::perms::owner_write;
    const auto file = [&](std::string bytes, fs::perms mode) -> Put {
        // Captures by copy because the returned function outlives the call, and `bytes` and `mode`
        // are parameters of that call.
        return [=](const fs::path& at) { put_file(at, bytes, mode); };
    };
    // Moves the obstacle beside the product root, outside the store's folders as the refusal
    // message demands. It works for files and folders alike.
    const auto aside = [](const Fixture& f, const fs::path& at) { fs::rename(at, f.tmp.path() / "aside"); };
    struct Case {
        const char* what;
        bool staged;  // under staged/, else objects/
        Put put;
        // The refusal's code and message (the path in place of PATH), and
        // the way on it names; none when the publication takes the file.
        std::optional<std::pair<Code, std::string>> refusal;
        // Empty for the cases that expect no refusal; it is called only in the refusal branch, as
        // calling an empty `std::function` would throw.
        std::function<void(const Fixture&, const fs::path&)> way_on;
    };
    // The payload is accepted in either folder when its bytes and its 0600 mode are both right.
    // The messages hold worked values: "other bytes" is 11 bytes long, and owner read and write
    // plus read for group and others make 0644.
    const Case cases[] = {
        {"the payload, committed", false, file("pack bytes", own), std::nullopt, nullptr},
        {"the payload, staged", true, file("pack bytes", own), std::nullopt, nullptr},
        {"other bytes, committed", false, file("other bytes", own),
         std::pair{Code::ConcurrentRevisionConflict,
                   "ObjectAlreadyExists(\"objects/" + ref + ".blob exists and holds other content (11 bytes); it is "
                   "left as it is: move it out of the store's folders\")"},
         aside},
        {"the payload, committed open to others", false,
         file("pack bytes", own | fs::perms::group_read | fs::perms::others_read),
         std::pair{Code::InvalidReference,
                   "PermissionViolation(\"PATH may be used by its group or others (mode 0644), and the store keeps "
                   "each file private (0600): chmod 600 PATH\")"},
         [&](const Fixture&, const fs::path& at) { fs::permissions(at, own, fs::perm_options::replace); }},
        // A folder no rollback can remove: it stops this publication alone.
        {"a folder at the object's name", false, [](const fs::path& at) { fs::create_directory(at); },
         std::pair{Code::AssetNotConsumable,
                   "ObjectMissing(\"PATH is a folder, not a file the store keeps; it is left as it is: move it out of "
                   "the store's folders\")"},
         aside},
        {"other bytes, staged", true, file("other bytes", own),
         std::pair{Code::PayloadDigestMismatch,
                   "DigestMismatch(\"PATH holds bytes of the digest " + other_digest + ", not the expected " +
                       s.payload_digest + "; it is left as it is: remove it and stage the payload again\")"},
         [](const Fixture&, const fs::path& at) { fs::remove(at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Published p;
        const fs::path standing = c.staged ? p.f.staged_file(ref) : p.f.object_file(ref);
        c.put(standing);
        if (c.refusal) {
            // Taken with the obstacle in place, so an equal tree after the refusal means the
            // obstacle was kept with its bytes as well.
            const auto before = tree(p.f.dir());
            auto refused = p.publish("idem:1", s);
            ASSERT_FALSE(refused);
            std::string message = c.refusal->second;
            // Replaces each occurrence, as the permission message names the path twice. The search
            // restarts from the front, so the loop ends only if the inserted path does not itself
            // contain "PATH".
            for (std::size_t at; (at = message.find("PATH")) != std::string::npos;)
                message.replace(at, 4, standing.string());
            EXPECT_EQ(refused.error(), (TresmillError{c.refusal->first, message}));
            EXPECT_EQ(tree(p.f.dir()), before);
            EXPECT_FALSE(fs::exists(p.f.dir() / "transaction.json"));
            c.way_on(p.f, standing);
        }
        // The same key is used again after the refusal, so a refused publication must not have
        // claimed it.
        auto receipt = p.publish("idem:1", s);
        ASSERT_TRUE(receipt) << receipt.error().message;
        EXPECT_EQ(slurp(p.f.object_file(ref)), "pack bytes");
        EXPECT_TRUE(fs::is_empty(p.f.dir() / "storage/staged"));
        EXPECT_FALSE(fs::exists(p.f.dir() / "transaction.json"));
    }
}

// A journal's identity is an unkeyed digest anyone recomputes: a forged one
// may undo at most the one operation a crash could have cut short, never
// take the store back past what its state and event log show.
TEST(PackStorePublication, AForgedJournalCannotTakeTheStoreBackPastItsCommittedState) {
    Published p;
    // Three points in time are kept: the empty store, the state and log length after one
    // publication, and the log length after two. The forged journals are combinations of these.
    const PersistedStore empty = *load_store(p.f.dir());
    ASSERT_TRUE(p.publish("idem:1", submission("asset:one", "first")));
    const PersistedStore one = *load_store(p.f.dir());
    const auto one_events = fs::file_size(p.f.dir() / "events.jsonl");
    ASSERT_TRUE(p.publish("idem:2", submission("asset:two", "second")));
    const auto all_events = fs::file_size(p.f.dir() / "events.jsonl");
    // Both digests are computed correctly over the forged content, so a refusal cannot come from a
    // digest that fails to match. It must come from comparing the journal with the present state
    // and log.
    auto forge = [&](const PersistedStore& original, std::uint64_t event_length) {
        TransactionJournal journal;
        journal.schema_version = std::string(JOURNAL_SCHEMA);
        journal.original_store_digest = *store_digest(original);
        journal.recovery_disposition = std::string(ROLL_BACK_DISPOSITION);
        journal.original_store = original;
        journal.event_length = event_length;
        journal.journal_id = *transaction_journal_id(journal.original_store_digest, journal.recovery_disposition, {},
                                                     {}, journal.event_length);
        spit(p.f.dir() / "transaction.json", *json::to_compact(journal));
    };
    // The current store is two operations in. The only believable pair is `one` with `one_events`,
    // a single step back in both; each row misses that in the state, in the log or in both.
    struct Case {
        const char* name;
        const PersistedStore& original;
        std::uint64_t event_length;
    } refused[] = {
        {"an empty store, the whole log kept", empty, all_events},
        {"an empty store, the log cut to nothing", empty, 0},
        {"one operation back in the state, two in the log", one, 0},
        {"two operations back in the state, one in the log", empty, one_events},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        forge(c.original, c.event_length);
        // Includes the forged journal, so the equal tree shows that a refused journal is kept too,
        // not just the data.
        const auto before = tree(p.f.dir());
        // The returned error does not say which file is at fault; the path is written to stderr,
        // so that is captured and searched for the journal's name.
        testing::internal::CaptureStderr();
        auto opened = p.f.open();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), (TresmillError{Code::StorageUnavailable, "transaction journal integrity invalid"}));
        EXPECT_EQ(tree(p.f.dir()), before) << "nothing was rolled back or removed";
        EXPECT_NE(err.find((p.f.dir() / "transaction.json").string()), std::string::npos) << err;
        fs::remove(p.f.dir() / "transaction.json");
    }
    // What a crash could leave: the last operation undone, and only it.
    forge(one, one_events);
    // Opening the store is what runs the rollback: the state returns to `one` and the event log is
    // cut back to its length at that time.
    ASSERT_TRUE(p.f.open());
    EXPECT_EQ(*load_store(p.f.dir()), one);
    EXPECT_EQ(fs::file_size(p.f.dir() / "events.jsonl"), one_events);
}

// A crashed writer that had this process's id left its temporary files
// under the names this process would take next: none is in the way.
TEST(PackStorePublication, LeftoverTemporaryNamesAreNoObstacle) {
    Published p;
    // Covers the numbers 0 to 199 for both the state and the journal, with this process's own id.
    // The content is cut-off JSON, so a leftover taken for real data would fail to parse.
    for (int n = 0; n < 200; ++n)
        for (const char* name : {".state.json", ".transaction.json"})
            spit(p.f.dir() / (std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n)),
                 "{\"half");
    auto receipt = p.publish("idem:1", submission());
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(load_store(p.f.dir())->assets.at("asset:one").state, AssetState::Available);
}

TEST(PackStorePublication, RefusalsBeforeAnyWrite) {
    Published p;
    const auto before = tree(p.f.dir());
    auto wrong = submission();
    // Changes the last digit to one that surely differs: '0' becomes '1', anything else becomes
    // '0'. The digest keeps its length and form and merely belongs to other bytes.
    wrong.payload_digest.back() = wrong.payload_digest.back() == '0' ? '1' : '0';
    EXPECT_EQ(p.publish("idem:1", wrong).error(), (TresmillError{Code::PayloadDigestMismatch, "payload digest mismatch"}));
    // A rights failure wins over the stop point that follows it.
    auto s = submission();
    // Built by hand because `publish` would record a valid decision first, and this case needs a
    // request without one.
    auto r = request("idem:1");
    r.ets_ref = "ets_short";
    auto a = *admit_operation(*p.store, r);
    // Had the evidence check passed, the stop point would have answered FaultInjected; EtsMissing
    // shows that the check ran and failed before it.
    EXPECT_EQ(publish_asset_revision(*p.store, a, s, C::AfterEtsVerify, TresmillOperation::CreateDerivative).error().code,
              Code::EtsMissing);
    EXPECT_EQ(tree(p.f.dir()), before);
}

TEST(PackStoreTransitions, TableAllowsOnlyItsRows) {
    using S = AssetState;
    using E = AssetTransitionEvent;
    EXPECT_EQ(*canonical_asset_transition(S::Archived, E::Restore), S::Available);
    // Release from quarantine leads to Archived and not straight to Available; reaching Available
    // from there takes the Restore event checked above.
    EXPECT_EQ(*canonical_asset_transition(S::Quarantined, E::ReleaseFromQuarantine), S::Archived);
    EXPECT_FALSE(canonical_asset_transition(S::Available, E::MakeAvailable));
    EXPECT_EQ(canonical_asset_transition(S::Registered, E::Archive).error(),
              (TresmillError{Code::InvalidTransition, "asset state transition denied"}));
    // Failed and PayloadDeleted are end states that no event leaves. The loop relies on the events
    // being numbered without gaps from 0 with Fail last, so an event added after Fail would go
    // untested here.
    for (int e = 0; e <= static_cast<int>(E::Fail); ++e) {
        EXPECT_FALSE(canonical_asset_transition(S::Failed, static_cast<E>(e)));
        EXPECT_FALSE(canonical_asset_transition(S::PayloadDeleted, static_cast<E>(e)));
    }
}

TEST(PackStoreReceipts, ReceiptIdentityFollowsItsMembers) {
    OperationAdmission a;
    a.request = request();
    auto one = *build_operation_receipt(a, "asset:one", "rev:1", AssetState::Candidate, AssetState::Available, 1,
                                        digest_payload("x"));
    // Differs from `one` in a single argument, 2 in place of 1, which must be enough to change the
    // receipt's identity.
    auto two = *build_operation_receipt(a, "asset:one", "rev:1", AssetState::Candidate, AssetState::Available, 2,
                                        digest_payload("x"));
    EXPECT_NE(one.receipt_id, two.receipt_id);
    // 8 characters of "receipt:" plus 64 hexadecimal digits of a SHA-256 digest.
    EXPECT_EQ(one.receipt_id.size(), 8u + 64u);
    // An empty payload can still be fingerprinted: it is written as the empty array "[]", neither
    // left out nor null.
    auto empty = submission("asset:one", "");
    auto fp = publication_fingerprint(a, empty);
    ASSERT_TRUE(fp);
    EXPECT_EQ(*json::to_compact(empty.payload), "[]");
}

}  // namespace
