// A publisher and distributor killed with SIGKILL at random points: the
// store opens again, every acknowledged publication and distribution is there
// whole, and nothing is left half done (no journal, no staged file, no
// object, record or event line without the rest). VANDR_CRASH_TRIALS raises the trial count
// (scripts/pack_store_crash_campaign.sh runs a long campaign).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "headless/util/util.hpp"

#include "crash_support.hpp"
#include "pack_store_support.hpp"
#include "tresmill/distribution.hpp"

namespace {

using namespace pack_store_test;

// The writer and the checks both count to this number. Each asset takes three changes to the
// store: publish, authorize, distribute.
constexpr int ASSETS = 48;

std::string asset(int i) { return "asset:" + std::to_string(i); }

// One decision reference per asset in each list, at the index of the asset's number.
struct Decisions {
    std::vector<std::string> publish, authorize, distribute;
};

// The map is keyed by distribution id, so finding one by asset takes a scan. The pointer leads
// into the given state and is valid only while that state lives. One match is enough, since the
// writer uses a single target per asset.
const DistributionAuthorization* distribution_of(const PersistedStore& state, const std::string& id) {
    for (const auto& [key, d] : state.distributions)
        if (d.asset_ref == id) return &d;
    return nullptr;
}

// Body of the process that gets killed. Each failing step leaves through _exit with its own code
// from 2 to 8, which tells the parent where it stopped, and _exit runs no destructors or exit
// handlers of the test binary.
[[noreturn]] void publisher(const Fixture& f, const Decisions& decisions, int report_fd) {
    auto store = f.open();
    if (!store) ::_exit(2);
    for (int i = 0; i < ASSETS; ++i) {
        const auto n = static_cast<std::size_t>(i);
        // Loaded again for each asset, so a new writer picks up where the killed one stopped and
        // repeats no finished step.
        auto state = load_store(f.dir());
        if (!state) ::_exit(3);
        if (!state->assets.contains(asset(i))) {
            auto r = request("idem:" + std::to_string(i));
            r.ets_ref = decisions.publish[n];
            auto a = admit_operation(*store, r);
            if (!a) ::_exit(4);
            // Sizes grow from 1000 bytes for the first asset to 47859 for the last (1000 + 997 *
            // 47), so kills fall into writes of different lengths.
            auto s = submission(asset(i), std::string(1000 + 997 * n, char('a' + i % 26)));
            if (!publish_asset_revision(*store, *a, s, PublicationCheckpoint::None,
                                        TresmillOperation::CreateDerivative))
                ::_exit(5);
        }
        // This state was loaded before the publication above, which is fine: an asset published
        // just now cannot have a distribution yet. One authorized before an earlier kill is found
        // here, and its id is used to complete it.
        const auto* d = distribution_of(*state, asset(i));
        std::string id = d ? d->distribution_id : std::string();
        if (!d) {
            auto r = request("auth:" + std::to_string(i), TresmillOperation::AuthorizeDistribution);
            r.ets_ref = decisions.authorize[n];
            auto auth = authorize_distribution(*store, *admit_operation(*store, r), asset(i),
                                               local_reference_target("target:local"));
            if (!auth) ::_exit(6);
            id = auth->distribution_id;
        }
        if (!d || d->state != DistributionState::Distributed) {
            auto r = as_service(request("dist:" + std::to_string(i), TresmillOperation::DistributeAsset));
            r.ets_ref = decisions.distribute[n];
            if (!complete_distribution(*store, *admit_operation(*store, r), id)) ::_exit(7);
        }
        // Reported only once the distribution has been completed, so the parent may demand
        // everything up to this number. Asset 0 reports 1, which makes the number a count;
        // finished assets are reported again on every run.
        const std::uint64_t seq = static_cast<std::uint64_t>(i) + 1;
        if (::write(report_fd, &seq, sizeof seq) != sizeof seq) ::_exit(8);
    }
    ::_exit(0);
}

TEST(PackStoreCrash, KilledPublisherLeavesNothingHalfPublished) {
    Fixture f;
    Decisions decisions;
    for (int i = 0; i < ASSETS; ++i) {
        // Recorded once before the first trial and used by all of them, also after the store
        // directory has been removed for a fresh start.
        decisions.publish.push_back(record_decision(f.ets_root(), asset(i), "work:1"));
        decisions.authorize.push_back(
            record_decision(f.ets_root(), asset(i), "work:1", TresmillOperation::AuthorizeDistribution));
        decisions.distribute.push_back(
            record_decision(f.ets_root(), asset(i), "work:1", TresmillOperation::DistributeAsset));
    }
    ASSERT_TRUE(f.open());
    // The fixed seed repeats the same delays on each run, though where a kill lands still depends
    // on the speed of the machine.
    std::mt19937 rng(20261217u);
    std::uniform_int_distribution<long> delay(500, 150'000);
    const int trials = crash_test::trials(6);
    int killed = 0;
    for (int t = 0; t < trials; ++t) {
        auto run = crash_test::kill_writer_after(delay(rng), [&](int fd) { publisher(f, decisions, fd); });
        ASSERT_TRUE(run.started);
        // A writer that was not killed ran to its end, so any code but 0 is a step that failed.
        if (!run.killed) {
            ASSERT_EQ(run.exit_code, 0);
        }
        // Opening rolls back what the kill cut short, so it has to come before the checks for a
        // journal and staged files.
        auto store = f.open();
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_FALSE(fs::exists(f.dir() / "transaction.json"));
        EXPECT_TRUE(fs::is_empty(f.dir() / "storage/staged"));
        auto state = *load_store(f.dir());
        for (std::uint64_t i = 0; i < run.acknowledged; ++i) {
            const auto* d = distribution_of(state, asset(static_cast<int>(i)));
            EXPECT_TRUE(d && d->state == DistributionState::Distributed) << i;
        }
        std::size_t distributed = 0;
        for (const auto& [id, d] : state.distributions) {
            EXPECT_TRUE(d.state == DistributionState::Authorized || d.state == DistributionState::Distributed);
            if (d.state != DistributionState::Distributed) continue;
            ++distributed;
            const auto blob = f.dir() / "storage/objects" / (headless::util::sha256_hex(id) + ".blob");
            EXPECT_EQ(digest_payload(slurp(blob)), d.payload_digest) << id;
        }
        std::size_t blobs = 0;
        for (const auto& e : fs::directory_iterator(f.dir() / "storage/objects")) {
            (void)e;
            ++blobs;
        }
        // One object per revision and one per completed distribution: 10 revisions with 7
        // distributed give 17, and an 18th would be a leftover.
        EXPECT_EQ(blobs, state.revisions.size() + distributed);
        // Only publications leave an idempotency entry, hence one per asset however many
        // distributions there are.
        EXPECT_EQ(state.idempotency.size(), state.assets.size());
        for (const auto& [id, a] : state.assets) {
            EXPECT_EQ(a.state, AssetState::Available) << id;
            EXPECT_TRUE(verify_revision_object(*store, state.revisions.at(a.current_revision_ref))) << id;
        }
        const auto events = fs::exists(f.dir() / "events.jsonl") ? slurp(f.dir() / "events.jsonl") : std::string();
        // One line for each publication, authorization and completion: 10 assets with 9
        // distributions, 8 of them completed, give 27 lines.
        EXPECT_EQ(static_cast<std::size_t>(std::count(events.begin(), events.end(), '\n')),
                  state.assets.size() + state.distributions.size() + distributed);
        // A last line without its newline would be one that was cut off while being written.
        EXPECT_TRUE(events.empty() || events.back() == '\n');
        // Once everything is distributed, start over so later trials still cut work short.
        if (distributed == ASSETS) fs::remove_all(f.dir());
        killed += run.killed ? 1 : 0;
    }
    // If every writer had finished in time, the trials would have shown nothing about being
    // killed.
    EXPECT_GT(killed, 0);
}

}  // namespace
