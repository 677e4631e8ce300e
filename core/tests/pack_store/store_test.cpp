// Opening the store, its written forms and reference checks, the transaction
// journal's rollback and the event log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "headless/util/util.hpp"
#include "pack_store_support.hpp"
#include "tresmill/envelope.hpp"
#include "tresmill/sandbox.hpp"

namespace {

using namespace pack_store_test;
using Code = TresmillErrorCode;

// The bound is 512 characters, tried from both sides. A single dot is accepted, alone or within a
// name, while two in a row, either slash and a NUL are refused. The NUL case gives its length of 3
// because a string built from the bare literal would stop after "a" and be accepted.
TEST(PackStoreReferences, BoundedReferencesAndDigests) {
    const std::pair<std::string, bool> refs[] = {
        {std::string(512, 'a'), true}, {".", true},           {"a.b", true},
        {std::string(513, 'a'), false}, {"", false},          {"a..b", false},
        {"a/b", false},                {"a\\b", false},       {std::string("a\0b", 3), false},
    };
    for (const auto& [text, ok] : refs) {
        auto r = validate_bounded_reference(text);
        EXPECT_EQ(r.has_value(), ok) << text.size();
        if (!ok) {
            EXPECT_EQ(r.error(), (TresmillError{Code::InvalidReference, "invalid bounded reference"}));
        }
    }
    // Exactly 64 hex digits, in lower case, after the sha256 prefix. One digit fewer or more,
    // capitals and another algorithm's name are each tried alone, so a failure points at one rule.
    const std::pair<std::string, bool> digests[] = {
        {"sha256:" + std::string(64, 'f'), true},
        {"sha256:" + std::string(64, 'F'), false},
        {"sha256:" + std::string(63, 'f'), false},
        {"sha256:" + std::string(65, 'f'), false},
        {"sha512:" + std::string(64, 'f'), false},
    };
    for (const auto& [text, ok] : digests) {
        auto r = validate_canonical_digest(text);
        EXPECT_EQ(r.has_value(), ok) << text;
        if (!ok) {
            EXPECT_EQ(r.error().message, "canonical SHA-256 digest required");
        }
    }
}

TEST(PackStoreRecords, WrittenFormsAreFixed) {
    // The whole text is compared, so a renamed, added, dropped or reordered member fails here.
    // Empty maps are written as {} and not left out.
    PersistedStore empty{std::string(STORE_SCHEMA), domain(), {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(*json::to_compact(empty),
              "{\"schema_version\":\"zantic.tresmill-local-store.v1\",\"domain\":{\"tresmill_domain_id\":\"domain:packs\","
              "\"enterprise_ref\":\"enterprise:acme\",\"appliance_domain_ref\":\"appliance-domain:1\","
              "\"storage_domain_ref\":\"storage-domain:1\",\"asset_namespace\":\"namespace:packs\",\"policy_ref\":"
              "\"policy:1\",\"entitlement_policy_ref\":\"entitlement-policy:1\",\"storage_policy_ref\":"
              "\"storage-policy:1\",\"retention_policy_ref\":\"retention-policy:1\"},\"assets\":{},\"revisions\":{},"
              "\"idempotency\":{},\"distributions\":{},\"publications\":{},\"appliance_instance_bindings\":{}}");
    // A journal carries this digest beside its copy of the state, so the same state has to give
    // the same value each time.
    EXPECT_EQ(*store_digest(empty), *store_digest(empty));
    EXPECT_EQ(*json::to_compact(AssetState::PayloadDeleted), "\"PAYLOAD_DELETED\"");
    // Reading also takes the longer form, an object whose one key is the name and whose value is
    // null. Writing gives the plain string.
    EXPECT_EQ(*json::from_text<AssetState>("{\"PAYLOAD_DELETED\":null}"), AssetState::PayloadDeleted);
    // A revision without a parent writes the member as null instead of leaving it out.
    RevisionRecord rev;
    EXPECT_NE(json::to_compact(rev)->find("\"parent_revision_ref\":null"), std::string::npos);
}

// The store's own files and the envelopes and sandbox configurations handed
// in refuse a member they do not declare; the ledger record and the
// idempotency record read over one.
TEST(PackStoreRecords, UndeclaredMembers) {
    // Starts from a value the type itself wrote and adds one member, so the extra name is the only
    // thing a reader can object to.
    auto with_extra = [](json::Value v) {
        v.as_object().insert_or_assign("zz_note", json::Value(true));
        return v.to_compact();
    };
    // Only the start of the message is compared, since the list of expected names after it differs
    // from type to type. The error is read only once the result is known to hold one.
    auto refused = [](const auto& result) {
        return !result && result.error().to_string().starts_with("unknown field `zz_note`, expected one of ");
    };
    PersistedStore store{std::string(STORE_SCHEMA), domain(), {}, {}, {}, {}, {}, {}};
    EXPECT_TRUE(refused(json::from_text<PersistedStore>(with_extra(*json::to_value(store)))));
    EXPECT_TRUE(refused(json::from_text<TransactionJournal>(with_extra(*json::to_value(TransactionJournal{})))));
    EXPECT_TRUE(refused(json::from_text<GovernedTransferEnvelope>(with_extra(*json::to_value(GovernedTransferEnvelope{})))));
    EXPECT_TRUE(refused(
        json::from_text<TresmillDownloadSandboxConfig>(with_extra(*json::to_value(TresmillDownloadSandboxConfig{})))));
    EXPECT_TRUE(refused(json::from_text<TresmillThirdLifecycleSandboxConfig>(
        with_extra(*json::to_value(TresmillThirdLifecycleSandboxConfig{})))));
    EXPECT_TRUE(refused(json::from_text<RevisionRecord>(with_extra(*json::to_value(RevisionRecord{})))));
    // These two are the exceptions: the same extra member is there and reading still succeeds.
    // Making them strict would refuse records that are accepted now.
    EXPECT_TRUE(json::from_text<IdempotencyRecord>(with_extra(*json::to_value(IdempotencyRecord{}))));
    EXPECT_TRUE(json::from_text<ets::EtsRecord>(with_extra(*json::to_value(ets::EtsRecord{}))));
}

TEST(PackStoreOpen, FreshRootGetsItsLayoutAndAnEmptyState) {
    Fixture f;
    auto store = f.open();
    ASSERT_TRUE(store) << store.error().message;
    // These paths are relative to the store's own folder, which lies below the root given to open.
    for (const char* p : {"storage/staged", "storage/objects", "storage/archive"})
        EXPECT_TRUE(fs::is_directory(f.dir() / p)) << p;
    EXPECT_TRUE(fs::exists(f.dir() / "writer.lock"));
    PersistedStore empty{std::string(STORE_SCHEMA), domain(), {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(slurp(f.dir() / "state.json"), *json::to_compact(empty));
    // The store's folder is made as the umask lets folders be made.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // umask can be read only by setting it, hence the pair of calls above that sets 0 and puts the
    // old value straight back. With a mask of 022 the expected mode is 0755.
    EXPECT_EQ(fs::status(f.dir()).permissions() & fs::perms::all, fs::perms(0777 & ~mask));
}

TEST(PackStoreOpen, RefusesAnotherDomainBadSnapshotsAndLinks) {
    Fixture f;
    ASSERT_TRUE(f.open());
    // Kept so that the refusal can be shown to leave the file byte for byte as it was, not
    // rewritten for the other domain.
    const auto before = slurp(f.dir() / "state.json");
    auto other = domain();
    // One differing member is enough to make it another domain.
    other.retention_policy_ref = "retention-policy:2";
    auto mismatch = LocalTresmillStore::open(f.root(), f.ets_root(), other, snapshot());
    EXPECT_EQ(mismatch.error(), (TresmillError{Code::TresmillDomainNotBound, "persisted domain mismatch"}));
    EXPECT_EQ(slurp(f.dir() / "state.json"), before);

    TempDir fresh;
    // The unary plus turns each lambda into a plain function pointer. Without it every lambda has
    // a type of its own and the braced list could not be looped over. The edits give a zero
    // revision, a reference one character short and one a character too long.
    for (auto edit : {+[](AuthoritySnapshot& s) { s.revision = 0; },
                      +[](AuthoritySnapshot& s) { s.product_authority_ref.pop_back(); },
                      +[](AuthoritySnapshot& s) { s.product_authority_ref += "x"; }}) {
        auto s = snapshot();
        edit(s);
        auto r = LocalTresmillStore::open(fresh.path() / "p", f.ets_root(), domain(), s);
        EXPECT_EQ(r.error(),
                  (TresmillError{Code::AuthorityRequired, "invalid canonical authority snapshot identity"}));
    }
    // The snapshot is checked before any folder is made, so three refused openings leave nothing
    // behind.
    EXPECT_FALSE(fs::exists(fresh.path() / "p"));

    // The links point at a real, empty folder, so an opening that followed them would have a place
    // to write. A link at the store's own folder and a link at the root above it are told apart by
    // their messages.
    fs::create_directories(fresh.path() / "real");
    fs::create_directories(fresh.path() / "r2");
    fs::create_directory_symlink(fresh.path() / "real", fresh.path() / "r2" / "tresmill");
    EXPECT_EQ(LocalTresmillStore::open(fresh.path() / "r2", f.ets_root(), domain(), snapshot()).error().message,
              "symlink Tresmill root forbidden");
    fs::create_directory_symlink(fresh.path() / "real", fresh.path() / "linked");
    EXPECT_EQ(LocalTresmillStore::open(fresh.path() / "linked", f.ets_root(), domain(), snapshot()).error().message,
              "symlink root forbidden");
}

TEST(PackStoreOpen, MalformedOrForeignStateIsRefused) {
    Fixture f;
    ASSERT_TRUE(f.open());
    const std::string written = slurp(f.dir() / "state.json");
    // A store from before publications and appliance bindings still opens.
    const std::string later_maps = R"(,"publications":{},"appliance_instance_bindings":{})";
    // The erase below needs this text to be found, as erasing from npos would throw. The text
    // starts with its comma and stops before the closing brace, so what remains is still valid
    // JSON.
    ASSERT_NE(written.find(later_maps), std::string::npos) << written;
    std::string older = written;
    older.erase(older.find(later_maps), later_maps.size());
    spit(f.dir() / "state.json", older);
    EXPECT_TRUE(f.open());
    // A member this system never writes means someone else wrote the file.
    spit(f.dir() / "state.json", written.substr(0, written.size() - 1) + R"(,"note":"edited"})");
    // Leaving off the last character drops the closing brace, so the new member lands in the
    // outermost object and the text stays valid JSON. Only the unknown name can be what is
    // refused.
    EXPECT_EQ(f.open().error().message, "store integrity invalid");
    spit(f.dir() / "state.json", "{not json");
    EXPECT_EQ(f.open().error().message, "store integrity invalid");
    // Well formed in all but its schema name, so it gets past the reading and meets the schema
    // check, which has a message of its own.
    auto text = *json::to_compact(PersistedStore{"zantic.other.v1", domain(), {}, {}, {}, {}, {}, {}});
    spit(f.dir() / "state.json", text);
    EXPECT_EQ(f.open().error().message, "store schema mismatch");
}

// The state file replaced by what the store never writes: refused at once,
// naming the file, never read through a link nor waited on.
TEST(PackStoreOpen, StateFileThatIsNoRegularFileIsRefusedPromptly) {
    Fixture f;
    ASSERT_TRUE(f.open());
    const fs::path state = f.dir() / "state.json";
    const std::string intact = slurp(state);
    // The link case points at this copy of a good state. An opening that followed the link would
    // succeed, and the child would return 1.
    spit(f.tmp.path() / "elsewhere.json", intact);
    struct Case {
        const char* name;
        void (*plant)(const fs::path& state, const fs::path& copy);
        std::string why;
    };
    // The last case is exactly one byte past the bound. resize_file extends the file without
    // writing that much data, so the case stays cheap.
    const Case cases[] = {
        {"link to a good state", [](const fs::path& s, const fs::path& copy) { fs::create_symlink(copy, s); },
         "is a symbolic link"},
        {"FIFO", [](const fs::path& s, const fs::path&) { ::mkfifo(s.c_str(), 0600); }, "is not a regular file"},
        {"sparse, past the bound", [](const fs::path& s, const fs::path&) { fs::resize_file(s, MAX_STATE_FILE_BYTES + 1); },
         "file is larger than " + std::to_string(MAX_STATE_FILE_BYTES) + " bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(state);
        // Making a link or a FIFO needs the name to be free, while resize_file needs a file that
        // is already there. So the state is removed in each round and put back for this case
        // alone.
        if (std::string(c.name).starts_with("sparse")) spit(state, intact);
        c.plant(state, f.tmp.path() / "elsewhere.json");
        // Opening a FIFO to read it can block until a writer comes, so the attempt runs in a child
        // with a time limit. The child returns 0 for exactly the expected error, 1 if the store
        // opened and 2 for another error. An empty outcome means the limit ran out.
        auto outcome = test_support::run_forked(
            [&] {
                auto store = f.open();
                if (store) return 1;
                return store.error() == TresmillError{Code::StorageUnavailable, state.string() + ": " + c.why} ? 0 : 2;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(outcome.has_value()) << "hung";
        EXPECT_EQ(*outcome, 0);
    }
}

// The writers' lock is a regular file of the store's own: a FIFO in its
// place is refused at once, naming it, and never locked.
TEST(PackStoreOpen, ALockFileThatIsAFifoIsRefused) {
    Fixture f;
    ASSERT_TRUE(f.open());
    const fs::path lock = f.dir() / "writer.lock";
    // The first opening made this file, and mkfifo fails on a name that is taken.
    fs::remove(lock);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    // The same codes as in the state file test: 0 for the exact error, 1 if the store opened, 2
    // for another error. The child is needed because an opening that waited on the FIFO would
    // otherwise hold up the whole run.
    auto outcome = test_support::run_forked(
        [&] {
            auto store = f.open();
            if (store) return 1;
            return store.error() ==
                           TresmillError{Code::StorageUnavailable,
                                         "lock file is not a regular file: " + lock.string() +
                                             ": it is a FIFO where the store keeps its lock file, a regular file; "
                                             "move it away"}
                       ? 0
                       : 2;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(outcome.has_value()) << "hung";
    EXPECT_EQ(*outcome, 0);
}

// What the state file and the journal name is kept inside the store: a
// forged entry never deletes, moves or grows anything, and the store refuses
// to open over it, naming the file.
TEST(PackStoreOpen, PathsFromStoredFilesStayInsideTheStore) {
    // 64 lower-case hex digits, the form an object's name has inside the store. With it the forged
    // entries below differ from true ones only in the part under test.
    const std::string ref(64, 'e');
    {
        Fixture f;
        ASSERT_TRUE(f.open());
        const fs::path victim = f.root() / "victim.blob";
        const fs::path absolute = f.tmp.path() / "absolute.blob";
        // The state as it was, with one revision marked DELETED naming `object_ref`.
        const auto clean = *load_store(f.dir());
        // Works on a fresh copy of the clean state, so each call leaves one deleted revision and
        // none from an earlier round. The save itself does not refuse a forged reference, so the
        // check being tested is the one made at opening.
        auto delete_revision_of = [&](const std::string& object_ref) {
            auto state = clean;
            RevisionRecord deleted;
            deleted.revision_id = "revision:deleted";
            deleted.object_ref = object_ref;
            deleted.state = RevisionState::Deleted;
            state.revisions[deleted.revision_id] = deleted;
            return save_store(f.dir(), state).has_value();
        };
        // An object's file is its reference plus ".blob" under storage/objects. From there
        // "../../../victim" climbs past storage and the store's folder to victim.blob in the root.
        // An absolute reference would replace the whole prefix when the paths are joined. The
        // capitals leave no folder but are not the form of a true name.
        for (const auto& object_ref : {std::string("../../../victim"), (f.tmp.path() / "absolute").string(),
                                       std::string(64, 'E')}) {
            SCOPED_TRACE(object_ref);
            spit(victim, "victim");
            spit(absolute, "absolute");
            ASSERT_TRUE(delete_revision_of(object_ref));
            // The returned error is a general one; the file and the revision at fault are named
            // only on stderr, so that is captured around the opening.
            testing::internal::CaptureStderr();
            auto opened = f.open();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(slurp(victim), "victim");
            EXPECT_EQ(slurp(absolute), "absolute");
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), (TresmillError{Code::StorageUnavailable, "store integrity invalid"}));
            EXPECT_NE(err.find("pack store: " + (f.dir() / "state.json").string() + ": revision revision:deleted"),
                      std::string::npos) << err;
        }
        // A true reference of a deleted revision is purged, inside the store only.
        spit(f.dir() / "storage/objects" / (ref + ".blob"), "gone");
        // The state file still holds the last forged reference until this save replaces it. The
        // opening then succeeds, which shows that the refusals above were for the reference and
        // not for the DELETED state.
        ASSERT_TRUE(delete_revision_of(ref));
        ASSERT_TRUE(f.open());
        EXPECT_FALSE(fs::exists(f.dir() / "storage/objects" / (ref + ".blob")));
    }

    // Forged journals: their identity is an unkeyed digest anyone recomputes.
    struct Forged {
        const char* name;
        std::vector<std::string> cleanup;
        std::vector<RollbackMove> moves;
        std::uint64_t event_growth;
    };
    // Each row breaks one rule and leaves the other fields harmless. "out/victim" contains no ".."
    // and looks like a path inside the store, but "out" is a link that leads outside.
    const Forged forged[] = {
        {"cleanup of the state file", {"state.json"}, {}, 0},
        {"cleanup through a link out of the store", {"out/victim"}, {}, 0},
        {"a move out of the object areas", {}, {{"storage/objects/" + ref + ".blob", "out/victim"}}, 0},
        {"an event log grown with NUL bytes", {}, {}, 4096},
    };
    for (const auto& j : forged) {
        SCOPED_TRACE(j.name);
        Fixture f;
        ASSERT_TRUE(f.open());
        fs::create_directories(f.tmp.path() / "outside");
        spit(f.tmp.path() / "outside/victim", "victim");
        fs::create_directory_symlink(f.tmp.path() / "outside", f.dir() / "out");
        // The object exists, so the forged move has a source it could really take and is not
        // stopped merely for want of a file.
        spit(f.dir() / "storage/objects" / (ref + ".blob"), "object");
        spit(f.dir() / "events.jsonl", "{\"event\":\"kept\"}\n");
        auto state = *load_store(f.dir());
        TransactionJournal journal;
        journal.schema_version = std::string(JOURNAL_SCHEMA);
        // The digest fits the state copied into the journal, so this check passes and cannot be
        // what refuses the journal.
        journal.original_store_digest = *store_digest(state);
        journal.recovery_disposition = std::string(ROLL_BACK_DISPOSITION);
        journal.original_store = state;
        journal.cleanup_relative_paths = j.cleanup;
        journal.rollback_moves = j.moves;
        // The log line above is 17 bytes long, so the last row claims 17 + 4096 = 4113. Setting
        // the file to that length would grow it with NUL bytes, whereas a true rollback only cuts
        // it back.
        journal.event_length = fs::file_size(f.dir() / "events.jsonl") + j.event_growth;
        // The identity is computed after the forged fields are set and so matches them. This
        // matters because a wrong identity is refused with the same message, and the test would
        // then pass without reaching the path and length checks.
        journal.journal_id = *transaction_journal_id(journal.original_store_digest, journal.recovery_disposition,
                                                     journal.cleanup_relative_paths, journal.rollback_moves,
                                                     journal.event_length);
        spit(f.dir() / "transaction.json", *json::to_compact(journal));
        // Taken over the whole temporary folder, so it covers the outside victim, the object, the
        // log and the journal itself. A refused opening has to leave the journal in place as well.
        const auto before = tree(f.tmp.path());
        testing::internal::CaptureStderr();
        auto opened = f.open();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tree(f.tmp.path()), before);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), (TresmillError{Code::StorageUnavailable, "transaction journal integrity invalid"}));
        EXPECT_NE(err.find("pack store: " + (f.dir() / "transaction.json").string() + ": "), std::string::npos) << err;
    }
}

TEST(PackStoreJournal, ACrashedTransactionIsRolledBackAtTheNextOpening) {
    Fixture f;
    auto store = f.open();
    ASSERT_TRUE(store);
    auto state = *load_store(f.dir());
    // Taken before the transaction begins, so the comparison at the end also requires the journal
    // to be gone.
    const auto before = tree(f.dir());
    const std::string x(64, 'a'), y(64, 'b');
    // The transaction names the files it is about to create before they exist. Recovery knows only
    // what is named here, so a file created without being listed would stay behind. The journal
    // keeps the state as passed, which is why it is changed only afterwards.
    ASSERT_TRUE(begin_transaction(*store, state, {"storage/objects/" + x + ".blob", "storage/staged/" + y + ".stage"}, {}));
    // What the dead operation had done: a new state, files, an event (the last line torn).
    state.appliance_instance_bindings["appliance:9"] = "x";
    ASSERT_TRUE(save_store(f.dir(), state));
    spit(f.dir() / "storage/objects" / (x + ".blob"), "x");
    spit(f.dir() / "storage/staged" / (y + ".stage"), "y");
    spit(f.dir() / "events.jsonl", "{\"event\":\"whole\"}\n{\"torn");
    // ...and the temporary files of the replacements it never finished.
    const std::string dead = std::to_string(test_support::ended_process_id());
    // The names carry the number of a process that has ended, so no live writer can own these
    // files. They were not there before, and the opening has to clear them away.
    spit(f.dir() / (".state.json.tmp-" + dead + "-4"), "{\"half");
    spit(f.dir() / (".transaction.json.tmp-" + dead + "-5"), "");
    ASSERT_TRUE(f.open());
    auto after = tree(f.dir());
    // The log did not exist when the transaction began: it is cut to nothing.
    EXPECT_EQ(after["events.jsonl"], "");
    // The log is the one difference allowed: absent before, empty after. Everything else has to
    // match the tree from before the transaction.
    after.erase("events.jsonl");
    EXPECT_EQ(after, before);
}

TEST(PackStoreJournal, PathsThatLeaveTheStoreAreRefused) {
    Fixture f;
    auto store = f.open();
    ASSERT_TRUE(store);
    auto state = *load_store(f.dir());
    const std::string ref(64, 'c');
    // Outside the store, or inside it but not an object file of its areas:
    // a transaction names nothing recovery would refuse to act on.
    for (const std::string& bad : std::vector<std::string>{"", "/etc/passwd", "storage/../../x", "..", "./a/b", "state.json", "events.jsonl",
                            "storage/objects/" + ref + ".stage", "storage/objects/x.blob",
                            "./storage/objects/" + ref + ".blob", "storage/objects/" + ref + ".blob/x"}) {
        // Nothing may be written for a refused path. A journal left by one round would make the
        // next begin fail with the unresolved journal message instead of the one expected here.
        auto r = begin_transaction(*store, state, {bad}, {});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "invalid transaction storage path") << bad;
        EXPECT_FALSE(fs::exists(f.dir() / "transaction.json"));
    }
    // The source of this move is a proper object path, so the refusal shows that the destination
    // is checked as well.
    auto move = begin_transaction(*store, state, {}, {{"storage/objects/" + ref + ".blob", "../b"}});
    ASSERT_FALSE(move);
    EXPECT_EQ(move.error().message, "invalid transaction storage path");
    // The counterpart to the refusals: a proper archive path is taken although no such file
    // exists. Its journal then stays, and a second begin is refused until the first is resolved.
    ASSERT_TRUE(begin_transaction(*store, state, {"storage/archive/" + ref + ".blob"}, {}));
    EXPECT_EQ(begin_transaction(*store, state, {}, {}).error().message, "unresolved Tresmill transaction journal");
}

TEST(PackStoreJournal, EditedJournalsStopTheOpening) {
    Fixture f;
    auto store = f.open();
    ASSERT_TRUE(store);
    auto state = *load_store(f.dir());
    // An empty transaction is enough to leave a journal behind, since nothing here finishes it.
    // Each later opening therefore has to read it.
    ASSERT_TRUE(begin_transaction(*store, state, {}, {}));
    const auto journal = slurp(f.dir() / "transaction.json");
    const auto state_before = slurp(f.dir() / "state.json");
    // Each edit starts from the journal as first written, so the changes do not add up. Only the
    // first occurrence is replaced, and the check on the position catches a text that is no longer
    // in the journal.
    auto edited = [&](std::string from, std::string to) {
        auto j = journal;
        auto at = j.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        j.replace(at, from.size(), to);
        spit(f.dir() / "transaction.json", j);
        return f.open();
    };
    // The namespace sits in the journal's copy of the original state, which no longer fits the
    // digest recorded beside it.
    EXPECT_EQ(edited("\"namespace:packs\"", "\"namespace:other\"").error().message,
              "transaction journal integrity invalid");
    // No event had been written, so the recorded length is 0. The length goes into the journal's
    // identity, so changing it alone breaks that identity.
    EXPECT_EQ(edited("\"event_length\":0", "\"event_length\":1").error().message,
              "transaction journal integrity invalid");
    EXPECT_EQ(edited("zantic.tresmill-transaction-journal.v1", "zantic.tresmill-transaction-journal.v2").error().message,
              "transaction journal schema mismatch");
    // None of the refused openings may have restored the state from the edited copy.
    EXPECT_EQ(slurp(f.dir() / "state.json"), state_before);
}

TEST(PackStoreJournal, OccupiedRestorePlaceStopsTheRollbackAndRepeatsCleanly) {
    Fixture f;
    auto store = f.open();
    ASSERT_TRUE(store);
    auto state = *load_store(f.dir());
    const std::string moved = "storage/objects/" + std::string(64, 'd') + ".blob";
    const std::string original = "storage/archive/" + std::string(64, 'd') + ".blob";
    // A move is written as the place the file is in now, then the place it came from. Rolling back
    // takes it from the first to the second.
    ASSERT_TRUE(begin_transaction(*store, state, {}, {{moved, original}}));
    spit(f.dir() / moved, "new place");
    spit(f.dir() / original, "occupied");
    // Both places hold a file, and going on would overwrite one of them. Recovery stops instead
    // and keeps the journal, so it can be tried again once the place is free.
    EXPECT_EQ(recover_incomplete_transaction(*store).error().message, "transaction rollback destination occupied");
    EXPECT_TRUE(fs::exists(f.dir() / "transaction.json"));
    EXPECT_EQ(slurp(f.dir() / moved), "new place");
    fs::remove(f.dir() / original);
    // The same journal now completes: the file goes back to the archive, and the journal is
    // removed once its work is done.
    ASSERT_TRUE(recover_incomplete_transaction(*store));
    EXPECT_EQ(slurp(f.dir() / original), "new place");
    EXPECT_FALSE(fs::exists(f.dir() / "transaction.json"));
    // With no journal there is nothing to undo, and that counts as success.
    ASSERT_TRUE(recover_incomplete_transaction(*store));
}

TEST(PackStoreEvents, LinesAreSortedEscapedAndCutBackByARollback) {
    Fixture f;
    auto store = f.open();
    ASSERT_TRUE(store);
    OperationAdmission a;
    a.request = request();
    // A quote and a backslash are the characters JSON has to escape. In the line written below,
    // each gets a backslash before it.
    a.request.correlation_id = "corr:\"quoted\"\\";
    ASSERT_TRUE(append_event(*store, AssetEvent::AssetMadeAvailable, a, "asset:one", "revision:1"));
    // The members come in alphabetical order, from asset_id to schema_version, and the line ends
    // with a newline. Comparing the whole file also shows that one append writes one line.
    EXPECT_EQ(slurp(f.dir() / "events.jsonl"),
              "{\"asset_id\":\"asset:one\",\"correlation_id\":\"corr:\\\"quoted\\\"\\\\\",\"ets_ref\":\"" +
                  a.request.ets_ref +
                  "\",\"event\":\"AssetMadeAvailable\",\"operation_id\":\"op:idem:1\",\"revision_id\":\"revision:1\","
                  "\"schema_version\":\"zantic.tresmill-event.v1\"}\n");
    const auto length = fs::file_size(f.dir() / "events.jsonl");
    // Beginning the transaction records the log's present length. The event appended next lies
    // beyond it, so recovery cuts that one off and keeps the first.
    ASSERT_TRUE(begin_transaction(*store, *load_store(f.dir()), {}, {}));
    ASSERT_TRUE(append_event(*store, AssetEvent::AssetDownloaded, a, "asset:one", "revision:1"));
    ASSERT_TRUE(recover_incomplete_transaction(*store));
    EXPECT_EQ(fs::file_size(f.dir() / "events.jsonl"), length);
}

TEST(PackStorePrimitives, TimeAndDigestForms) {
    // The SHA-256 of no bytes at all, a known value: an empty payload is digested like any other
    // and not refused.
    EXPECT_EQ(digest_payload(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto now = headless::util::now_rfc3339();
    // YYYY-MM-DDTHH:MM:SSZ is 10 + 1 + 8 + 1 = 20 characters. The length therefore rules out
    // fractions of a second and a numeric offset, and puts the T at index 10.
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now.back(), 'Z');
}

}  // namespace
