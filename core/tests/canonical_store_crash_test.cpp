// A writer killed with SIGKILL at random points during appends: every append
// that returned success must be in the ledger, and the store must either open
// or report a repair condition. VANDR_CRASH_TRIALS raises the trial count
// (scripts/crash_campaign.sh runs a long campaign).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "headless/storage/store.hpp"
#include "crash_support.hpp"
#include "store_test_support.hpp"

namespace {

using namespace store_test;
using namespace headless::storage;

int trials() { return crash_test::trials(6); }

// Child: appends until killed, reporting each acknowledged sequence.
[[noreturn]] void writer(const fs::path& root, int report_fd) {
    auto store = CanonicalStore::open(root, "crash-writer");
    if (!store) ::_exit(2);
    auto lease = store->acquire_writer_lease_and_refresh();
    if (!lease) ::_exit(3);
    for (std::uint64_t i = 0;; ++i) {
        json::Object p;
        p.insert_or_assign("n", json::Value(i));
        p.insert_or_assign("text", json::Value(std::string(64 + i % 200, 'x')));
        auto e = store->append(i % 3 == 0 ? "RuntimeBound" : "RuntimeSelectionRequested", {}, json::Value(std::move(p)));
        if (!e) ::_exit(4);
        const std::uint64_t seq = e->sequence;
        if (::write(report_fd, &seq, sizeof seq) != sizeof seq) ::_exit(5);
    }
}

TEST(CanonicalStoreCrash, KilledWriterLosesNoAcknowledgedEvent) {
    std::mt19937 rng(20261216u);
    std::map<std::string, int> outcomes;
    std::uint64_t acknowledged_total = 0;
    const int n = trials();
    for (int t = 0; t < n; ++t) {
        TempDir tmp;
        // The first trials let a few appends happen before the kill; later
        // ones spread the kill over the writer's whole run.
        const long delay_us = std::uniform_int_distribution<long>(0, 250000)(rng);
        const auto run = crash_test::kill_writer_after(delay_us, [&](int fd) { writer(tmp.path(), fd); });
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.killed) << "writer ended by itself: " << run.exit_code;
        const std::uint64_t acked = run.acknowledged;
        acknowledged_total += acked;

        // Every acknowledged event is in the ledger, in order, intact.
        const auto lines = fs::exists(tmp.path() / "ledger/events.jsonl")
                               ? lines_of(slurp(tmp.path() / "ledger/events.jsonl"))
                               : std::vector<std::string>{};
        ASSERT_GE(lines.size(), acked) << "trial " << t;
        for (std::uint64_t i = 0; i < acked; ++i) {
            auto e = read_event_line(lines[i]);
            ASSERT_TRUE(e) << "trial " << t << " line " << i + 1;
            ASSERT_EQ(e->sequence, i + 1);
        }

        auto store = CanonicalStore::open(tmp.path(), "crash-reader");
        if (store) {
            EXPECT_GE(store->snapshot().projection_cursor, acked);
            outcomes["opened"]++;
            continue;
        }
        const std::string detail = store.error().detail;
        const bool repair = detail.starts_with("canonical snapshot repair required: ") ||
                            detail.starts_with("ledger line ") || detail.starts_with("CANONICAL_WRITER_BUSY");
        EXPECT_TRUE(repair) << "trial " << t << ": " << store.error().to_string();
        // Repair conditions name the snapshot lagging the ledger; nothing was reset.
        outcomes[detail.substr(0, detail.find(':') == std::string::npos ? detail.size() : detail.find(':'))]++;
        ASSERT_GE(lines_of(slurp(tmp.path() / "ledger/events.jsonl")).size(), acked);
    }
    std::string summary;
    for (const auto& [k, v] : outcomes) summary += " " + k + "=" + std::to_string(v);
    std::fprintf(stderr, "CANONICAL_STORE_CRASH_CAMPAIGN trials=%d acknowledged=%llu%s\n", n,
                 static_cast<unsigned long long>(acknowledged_total), summary.c_str());
}

}  // namespace
