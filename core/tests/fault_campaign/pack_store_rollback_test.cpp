// A pack store operation killed while its transaction is open, where an
// object stood at the name it writes before it began (the delivered copy of
// a distribution authorized again, a revision's object put back from a
// backup): the next opening rolls the transaction back, and that object is
// there byte for byte beside the state as it was. The writer is a forked
// copy of this test held at a rename by the preload library, then killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "child_process.hpp"
#include "fault_campaign/inject/injector.hpp"
#include "pack_store/pack_store_support.hpp"
#include "tresmill/distribution.hpp"
#include "waiting.hpp"

namespace {

namespace pst = pack_store_test;

tresmill::OperationAdmission admitted_as(const pst::Fixture& f, const tresmill::LocalTresmillStore& store,
                                         tresmill::TresmillOperation op, const std::string& key, bool service) {
    auto r = service ? pst::as_service(pst::request(key, op)) : pst::request(key, op);
    r.ets_ref = pst::record_decision(f.ets_root(), "asset:one", "work:1", op);
    return *tresmill::admit_operation(store, r);
}

struct KilledTransaction {
    const char* what;
    // Readies the store; answers the object that stands before the operation.
    std::function<std::filesystem::path(const pst::Fixture&, const tresmill::LocalTresmillStore&)> prepare;
    // Admits the operation (the evidence it needs is recorded here, before
    // the writer starts) and answers the operation itself.
    std::function<std::function<bool(const tresmill::LocalTresmillStore&)>(const pst::Fixture&,
                                                                          const tresmill::LocalTresmillStore&)>
        operation;
};

TEST(PackStoreKilledTransactions, AnObjectThatStoodBeforeOutlivesTheRollback) {
    namespace fs = std::filesystem;
    using tresmill::TresmillOperation;
    auto injector = test_support::Injector::find();
    ASSERT_TRUE(injector.loaded()) << "run under the fault injector (fault_campaign_tests)";
    const auto s = pst::submission("asset:one");
    const KilledTransaction rows[] = {
        {"a second completion of a distribution authorized again",
         [&](const pst::Fixture& f, const tresmill::LocalTresmillStore& store) {
             auto a = f.admitted(store, "idem:pub", s.asset_id);
             EXPECT_TRUE(tresmill::publish_asset_revision(store, a, s, tresmill::PublicationCheckpoint::None,
                                                          TresmillOperation::CreateDerivative));
             auto authorize = [&](const std::string& key) {
                 return tresmill::authorize_distribution(
                     store, admitted_as(f, store, TresmillOperation::AuthorizeDistribution, key, false), "asset:one",
                     tresmill::local_reference_target("target:local"));
             };
             auto first = authorize("k:1");
             auto receipt = tresmill::complete_distribution(
                 store, admitted_as(f, store, TresmillOperation::DistributeAsset, "k:2", true), first->distribution_id);
             EXPECT_TRUE(receipt) << receipt.error().message;
             EXPECT_TRUE(authorize("k:3"));
             return f.object_file(receipt->delivery_object_ref);
         },
         [](const pst::Fixture& f, const tresmill::LocalTresmillStore& store) {
             const auto a = admitted_as(f, store, TresmillOperation::DistributeAsset, "k:4", true);
             const std::string id = tresmill::load_store(f.dir())->distributions.begin()->first;
             return std::function<bool(const tresmill::LocalTresmillStore&)>(
                 [a, id](const tresmill::LocalTresmillStore& st) { return complete_distribution(st, a, id).has_value(); });
         }},
        {"a publication whose object was put back from a backup",
         [&](const pst::Fixture& f, const tresmill::LocalTresmillStore&) {
             const fs::path object = f.object_file(pst::publication_object_ref(s));
             pst::put_file(object, "pack bytes");
             return object;
         },
         [&](const pst::Fixture& f, const tresmill::LocalTresmillStore& store) {
             const auto a = f.admitted(store, "idem:1", s.asset_id);
             return std::function<bool(const tresmill::LocalTresmillStore&)>(
                 [a, s](const tresmill::LocalTresmillStore& st) {
                     return tresmill::publish_asset_revision(st, a, s, tresmill::PublicationCheckpoint::None,
                                                             TresmillOperation::CreateDerivative)
                         .has_value();
                 });
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        pst::Fixture f;
        std::optional<tresmill::LocalTresmillStore> store;
        store.emplace(std::move(*f.open()));
        const fs::path object = row.prepare(f, *store);
        const std::string bytes = pst::slurp(object);
        const auto operation = row.operation(f, *store);
        const auto state = *tresmill::load_store(f.dir());
        const fs::path held = f.tmp.path() / "held", gate = f.tmp.path() / "gate";
        // Held at its second rename: the first puts the journal in place.
        pid_t writer = ::fork();
        if (writer == 0) {
            auto own = f.open();
            if (!own || injector.hold("rename", 2, held.c_str(), gate.c_str()) != 0) ::_exit(2);
            ::_exit(operation(*own) ? 0 : 1);
        }
        ASSERT_GT(writer, 0);
        std::optional<int> ended;
        ASSERT_TRUE(test_support::eventually([&] {
            ended = test_support::wait_exit(writer, std::chrono::milliseconds(0));
            return ended || fs::exists(held);
        }));
        ASSERT_FALSE(ended) << "the writer ended (" << *ended << ") before its second rename";
        EXPECT_TRUE(fs::exists(f.dir() / "transaction.json"));
        ::kill(writer, SIGKILL);
        EXPECT_EQ(test_support::wait_exit(writer, std::chrono::minutes(1)), 128 + SIGKILL);

        auto reopened = f.open();
        ASSERT_TRUE(reopened) << reopened.error().message;
        EXPECT_FALSE(fs::exists(f.dir() / "transaction.json"));
        EXPECT_EQ(*tresmill::load_store(f.dir()), state);
        EXPECT_TRUE(fs::exists(object));
        EXPECT_EQ(pst::slurp(object), bytes);
        EXPECT_TRUE(fs::is_empty(f.dir() / "storage/staged"));
    }
}

}  // namespace
