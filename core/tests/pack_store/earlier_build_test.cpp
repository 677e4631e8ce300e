// Stores an earlier build left killed in a transaction whose journal named
// every path its operation might make, where an object stood at one of them
// before it began (fixtures/stores-an-earlier-build-left-killed, made by its
// make.sh): the opening rolls each back and leaves that object as it was,
// whole and the store's own, while what the transaction wrote goes; done
// again, the operation takes it. An object that is not whole, not the
// store's own or written since the journal goes as the transaction's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "headless/util/util.hpp"
#include "sandbox_support.hpp"
#include "scoped_env.hpp"
#include "tresmill/distribution.hpp"
#include "tresmill/sandbox.hpp"
#include "tresmill_admin_runtime/sandbox_commands.hpp"

namespace {

using namespace pack_store_test;
namespace rt = tresmill_admin_runtime;

const fs::path kKilled = fs::path(VANDR_SOURCE_DIR) / "core/tests/pack_store/fixtures/stores-an-earlier-build-left-killed";

struct timespec time_of(const std::string& text) {
    const auto dot = text.find('.');
    return {static_cast<std::time_t>(std::stoll(text.substr(0, dot))), std::stol(text.substr(dot + 1))};
}

void set_written(const fs::path& path, const struct timespec& when) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct timespec written(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// What the killed transaction's journal says: the state it began from, its
// object (the one name of the objects' area it lists, which stood before it
// began) and the event log's length then.
struct Killed {
    PersistedStore original;
    fs::path object;
    std::string bytes;
    std::uint64_t event_length = 0;
};

// Puts the killed store `name` under the product state root `root` as the
// build left it (its files private in private folders, each last written
// when it was there: "written" lists the times), and answers what its
// journal says.
std::optional<Killed> put_killed_store(const std::string& name, const fs::path& root) {
    std::istringstream lines(slurp(kKilled / name / "written"));
    std::string when, rel;
    while (lines >> when >> rel) {
        const fs::path to = root / rel;
        fs::create_directories(to.parent_path());
        put_file(to, slurp(kKilled / name / rel));
        set_written(to, time_of(when));
    }
    for (const auto& e : fs::recursive_directory_iterator(root / "tresmill"))
        if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(root / "tresmill", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path dir = root / "tresmill";
    auto journal = read_transaction_journal(dir);
    EXPECT_TRUE(journal && *journal) << (journal ? "no journal" : journal.error().message);
    if (!journal || !*journal) return std::nullopt;
    Killed k;
    k.original = (*journal)->original_store;
    k.event_length = (*journal)->event_length;
    for (const auto& p : (*journal)->cleanup_relative_paths)
        if (p.starts_with("storage/objects/")) k.object = dir / p;
    EXPECT_FALSE(k.object.empty());
    if (k.object.empty()) return std::nullopt;
    k.bytes = slurp(k.object);
    return k;
}

// The store at `dir` opened and rolled back: the state the transaction
// began from, the event log as long as it was then, nothing staged or
// journaled, and the object as it stood.
void expect_rolled_back_keeping(const fs::path& dir, const Killed& k) {
    EXPECT_FALSE(fs::exists(dir / "transaction.json"));
    EXPECT_EQ(*load_store(dir), k.original);
    EXPECT_EQ(fs::exists(dir / "events.jsonl") ? fs::file_size(dir / "events.jsonl") : 0, k.event_length);
    EXPECT_TRUE(fs::is_empty(dir / "storage/staged"));
    ASSERT_TRUE(fs::exists(k.object)) << "the object that stood before the transaction went";
    EXPECT_EQ(slurp(k.object), k.bytes);
}

// Killed after staging the payload of a revision whose object a backup had
// put back: the staged file goes, the object stays, and the publication
// done again takes it as its own.
TEST(PackStoreEarlierBuild, AKilledPublicationLeavesTheObjectPutBack) {
    Fixture f;
    const auto killed = put_killed_store("publication", f.root());
    ASSERT_TRUE(killed);
    const Killed& k = *killed;
    auto store = f.open();
    ASSERT_TRUE(store) << store.error().message;
    expect_rolled_back_keeping(f.dir(), k);

    const auto s = submission("asset:one", k.bytes);
    ASSERT_EQ(f.object_file(publication_object_ref(s)), k.object);
    auto receipt = publish_asset_revision(*store, f.admitted(*store, "idem:1", s.asset_id), s,
                                          PublicationCheckpoint::None, TresmillOperation::CreateDerivative);
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(slurp(k.object), k.bytes);
    EXPECT_TRUE(verify_revision_object(*store, load_store(f.dir())->revisions.at(receipt->revision_id)));
}

// Killed after its copy met the copy the distribution's first completion
// delivered: that copy stays, and the completion done again takes it.
TEST(PackStoreEarlierBuild, AKilledSecondCompletionLeavesTheFirstDeliveredCopy) {
    Fixture f;
    const auto killed = put_killed_store("distribution", f.root());
    ASSERT_TRUE(killed);
    const Killed& k = *killed;
    auto store = f.open();
    ASSERT_TRUE(store) << store.error().message;
    expect_rolled_back_keeping(f.dir(), k);

    ASSERT_EQ(k.original.distributions.size(), 1u);
    const auto& [id, authorized] = *k.original.distributions.begin();
    EXPECT_EQ(authorized.state, DistributionState::Authorized);
    ASSERT_EQ(k.object.filename(), delivery_object_ref(id) + ".blob");
    auto r = as_service(request("k:5", TresmillOperation::DistributeAsset));
    r.ets_ref = record_decision(f.ets_root(), "asset:one", "work:1", TresmillOperation::DistributeAsset);
    auto a = admit_operation(*store, r);
    ASSERT_TRUE(a) << a.error().message;
    auto receipt = complete_distribution(*store, *a, id);
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(load_store(f.dir())->distributions.at(id).state, DistributionState::Distributed);
    EXPECT_EQ(slurp(k.object), k.bytes);
    EXPECT_EQ(digest_payload(k.bytes), authorized.payload_digest);
}

// Killed at the start of a download (the page command) into a local store
// a backup had put the revision's object back into: the object stays, and
// the same command then downloads the revision, taking it.
TEST(PackStoreEarlierBuild, AKilledDownloadLeavesTheObjectPutBack) {
    DownloadSandbox s;
    fs::remove_all(s.local() / "tresmill");
    const fs::path dir = s.local() / "tresmill";
    const auto killed = put_killed_store("download", s.local());
    ASSERT_TRUE(killed);
    const Killed& k = *killed;
    const struct timespec put_back = written(k.object);
    {
        auto loaded = load_download_sandbox_config(s.config_path());
        ASSERT_TRUE(loaded) << loaded.error().message;
        auto local = LocalTresmillStore::open(s.local(), s.ets(), s.config.domain,
                                              download_sandbox_authority_snapshot(*loaded));
        ASSERT_TRUE(local) << local.error().message;
        expect_rolled_back_keeping(dir, k);
    }

    // The source publishes what the earlier build's did: the same revision.
    const auto a = s.publish(envelope("asset:a", "a pack", {s.config.subject_ref}));
    ASSERT_EQ(k.object.filename(), headless::util::sha256_hex(a.revision_id) + ".blob");
    test_support::ScopedEnv set("VANDR_TRESMILL_DOWNLOAD_SANDBOX_CONFIG", s.config_path().string());
    auto batch = rt::download_batch({std::string(rt::DOWNLOAD_NATIVE_SCHEMA), true, {{a.asset_id, a.revision_id,
                                                                                      a.payload_digest}}});
    ASSERT_EQ(batch.status, "COMPLETED") << batch.error_code.value_or("");
    EXPECT_EQ(batch.data.get("items")->as_array()[0].get("reason_code")->as_string(), "DOWNLOADED_EXACT_REVISION");
    EXPECT_EQ(slurp(k.object), k.bytes);
    const struct timespec after = written(k.object);
    EXPECT_TRUE(after.tv_sec == put_back.tv_sec && after.tv_nsec == put_back.tv_nsec) << "taken as it stood";
    EXPECT_TRUE(load_store(dir)->revisions.contains(a.revision_id));
}

// The killed publication's store with what stands at the object's name made
// other: whatever is not whole, not the store's own or written since the
// journal goes as the transaction's own, and the publication done again
// writes the object anew; a payload left staged whole before the transaction
// began stays beside the object.
TEST(PackStoreEarlierBuild, WhatIsNotWholeOrNotTheStoresOwnGoesAsBefore) {
    struct Row {
        const char* what;
        std::function<void(const Fixture&, const Killed&)> make;
        bool kept;
    };
    const auto keep_time = [](const fs::path& p, const std::function<void()>& change) {
        const struct timespec was = written(p);
        change();
        set_written(p, was);
    };
    const Row rows[] = {
        {"other bytes", [&](const Fixture&, const Killed& k) { keep_time(k.object, [&] { put_file(k.object, "other"); }); },
         false},
        {"its payload cut short",
         [&](const Fixture&, const Killed& k) {
             keep_time(k.object, [&] { put_file(k.object, k.bytes.substr(0, k.bytes.size() / 2)); });
         },
         false},
        {"open to others",
         [](const Fixture&, const Killed& k) {
             fs::permissions(k.object, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
         },
         false},
        {"at a second name", [](const Fixture& f, const Killed& k) { fs::create_hard_link(k.object, f.tmp.path() / "other name"); },
         false},
        {"written when the journal was",
         [](const Fixture& f, const Killed& k) { set_written(k.object, written(f.dir() / "transaction.json")); }, false},
        {"a payload left staged before",
         [](const Fixture& f, const Killed& k) {
             for (const auto& e : fs::directory_iterator(f.dir() / "storage/staged")) set_written(e.path(), written(k.object));
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f;
        const auto killed = put_killed_store("publication", f.root());
    ASSERT_TRUE(killed);
    const Killed& k = *killed;
        row.make(f, k);
        const auto staged = tree(f.dir() / "storage/staged");
        auto store = f.open();
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_FALSE(fs::exists(f.dir() / "transaction.json"));
        EXPECT_EQ(*load_store(f.dir()), k.original);
        EXPECT_EQ(fs::exists(k.object), row.kept);
        EXPECT_EQ(tree(f.dir() / "storage/staged"), row.kept ? staged : decltype(staged){});
        if (fs::exists(f.tmp.path() / "other name")) {
            EXPECT_EQ(slurp(f.tmp.path() / "other name"), k.bytes);
        }
        if (row.kept) continue;
        auto receipt = publish_asset_revision(*store, f.admitted(*store, "idem:1", "asset:one"),
                                              submission("asset:one", k.bytes), PublicationCheckpoint::None,
                                              TresmillOperation::CreateDerivative);
        ASSERT_TRUE(receipt) << receipt.error().message;
        EXPECT_EQ(slurp(k.object), k.bytes);
        EXPECT_TRUE(fs::is_empty(f.dir() / "storage/staged"));
    }
}

}  // namespace
