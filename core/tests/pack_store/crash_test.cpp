// A publisher killed with SIGKILL at random points: the store opens again,
// every acknowledged publication is there whole, and nothing is left half
// published (no journal, no staged file, no object, record or event line
// without the rest). VANDR_CRASH_TRIALS raises the trial count
// (scripts/pack_store_crash_campaign.sh runs a long campaign).
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "crash_support.hpp"
#include "pack_store_support.hpp"

namespace {

using namespace pack_store_test;

constexpr int ASSETS = 48;

std::string asset(int i) { return "asset:" + std::to_string(i); }

[[noreturn]] void publisher(const Fixture& f, const std::vector<std::string>& decisions, int report_fd) {
    auto store = f.open();
    if (!store) ::_exit(2);
    auto state = load_store(f.dir());
    if (!state) ::_exit(3);
    for (int i = 0; i < ASSETS; ++i) {
        if (state->assets.contains(asset(i))) continue;
        auto r = request("idem:" + std::to_string(i));
        r.ets_ref = decisions[static_cast<std::size_t>(i)];
        auto a = admit_operation(*store, r);
        if (!a) ::_exit(4);
        auto s = submission(asset(i), std::string(1000 + 997 * static_cast<std::size_t>(i), char('a' + i % 26)));
        if (!publish_asset_revision(*store, *a, s, PublicationCheckpoint::None, TresmillOperation::CreateDerivative))
            ::_exit(5);
        const std::uint64_t seq = static_cast<std::uint64_t>(i) + 1;
        if (::write(report_fd, &seq, sizeof seq) != sizeof seq) ::_exit(6);
    }
    ::_exit(0);
}

TEST(PackStoreCrash, KilledPublisherLeavesNothingHalfPublished) {
    Fixture f;
    std::vector<std::string> decisions;
    for (int i = 0; i < ASSETS; ++i) decisions.push_back(record_decision(f.ets_root(), asset(i), "work:1"));
    ASSERT_TRUE(f.open());
    std::mt19937 rng(20261217u);
    std::uniform_int_distribution<long> delay(500, 60'000);
    const int trials = crash_test::trials(6);
    for (int t = 0; t < trials; ++t) {
        auto run = crash_test::kill_writer_after(delay(rng), [&](int fd) { publisher(f, decisions, fd); });
        ASSERT_TRUE(run.started);
        if (!run.killed) {
            ASSERT_EQ(run.exit_code, 0);
        }
        auto store = f.open();
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_FALSE(fs::exists(f.dir() / "transaction.json"));
        EXPECT_TRUE(fs::is_empty(f.dir() / "storage/staged"));
        auto state = *load_store(f.dir());
        for (std::uint64_t i = 0; i < run.acknowledged; ++i)
            EXPECT_TRUE(state.assets.contains(asset(static_cast<int>(i)))) << i;
        std::size_t blobs = 0;
        for (const auto& e : fs::directory_iterator(f.dir() / "storage/objects")) {
            (void)e;
            ++blobs;
        }
        EXPECT_EQ(blobs, state.revisions.size());
        EXPECT_EQ(state.idempotency.size(), state.assets.size());
        for (const auto& [id, a] : state.assets) {
            EXPECT_EQ(a.state, AssetState::Available) << id;
            EXPECT_TRUE(verify_revision_object(*store, state.revisions.at(a.current_revision_ref))) << id;
        }
        const auto events = fs::exists(f.dir() / "events.jsonl") ? slurp(f.dir() / "events.jsonl") : std::string();
        EXPECT_EQ(static_cast<std::size_t>(std::count(events.begin(), events.end(), '\n')), state.assets.size());
        EXPECT_TRUE(events.empty() || events.back() == '\n');
    }
}

}  // namespace
