// A ledger writer killed with SIGKILL at random points: every record whose
// append was acknowledged is in the ledger afterwards, and the ledger opens,
// verifies and takes the next record. VANDR_CRASH_TRIALS raises the trial
// count (scripts/evidence_crash_campaign.sh runs a long campaign).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crash_support.hpp"
#include "ledger_support.hpp"

namespace {

using namespace evidence_test;

int trials() { return crash_test::trials(8); }

// Child: appends until killed, reporting each acknowledged record's sequence.
[[noreturn]] void writer(const fs::path& root, int report_fd) {
    auto ledger = ets::EtsService::open(root);
    if (!ledger) ::_exit(2);
    std::optional<std::string> parent;
    for (std::uint64_t i = 0;; ++i) {
        auto r = execution("asset:" + std::to_string(i));
        r.payload = object({{"outcome", std::string(32 + i % 300, 'x')}, {"status", std::to_string(i)}});
        if (parent && i % 4 != 0) {
            r = child(ets::EtsRecordType::Execution, *parent);
            r.payload = object({{"outcome", "step " + std::to_string(i)}});
        }
        auto e = ledger->record_event(r);
        if (!e) ::_exit(4);
        parent = i % 16 == 15 ? std::nullopt : std::optional<std::string>(e->record_id);
        const std::uint64_t seq = e->sequence;
        if (::write(report_fd, &seq, sizeof seq) != sizeof seq) ::_exit(5);
    }
}

TEST(EvidenceLedgerCrash, KilledWriterLosesNoAcknowledgedRecord) {
    std::mt19937 rng(20261217u);
    const int n = trials();
    std::uint64_t acknowledged_total = 0, torn = 0;
    for (int t = 0; t < n; ++t) {
        TempDir tmp;
        // Half the trials continue a ledger that already holds records.
        if (t % 2 == 1) {
            auto seed = ets::EtsService::open(tmp.path());
            ASSERT_TRUE(seed);
            for (int i = 0; i < 5; ++i) ASSERT_TRUE(seed->record_event(execution("seed:" + std::to_string(i))));
        }
        const long delay_us = std::uniform_int_distribution<long>(1000, 150000)(rng);
        const auto run = crash_test::kill_writer_after(delay_us, [&](int fd) { writer(tmp.path(), fd); });
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.killed) << "writer ended by itself: " << run.exit_code;
        const std::uint64_t acked = run.acknowledged;
        acknowledged_total += acked;
        // A kill lands between whole write calls; a torn line (power loss, a
        // short write) is made here for every third trial: a prefix of the
        // last line, its line feed missing.
        std::string text = store_test::slurp(records_of(tmp.path()));
        if (t % 3 == 2 && text.size() > 1) {
            const std::size_t start = text.rfind('\n', text.size() - 2) + 1;
            const std::size_t len = std::uniform_int_distribution<std::size_t>(1, text.size() - start - 1)(rng);
            text += text.substr(start, len);
            store_test::spit(records_of(tmp.path()), text);
        }
        if (!text.empty() && text.back() != '\n') ++torn;

        auto ledger = ets::EtsService::open(tmp.path());
        ASSERT_TRUE(ledger) << "trial " << t << ": " << ledger.error().to_string();
        auto next = ledger->record_event(execution("after-crash"));
        ASSERT_TRUE(next) << "trial " << t << ": " << next.error().to_string();
        ASSERT_GT(next->sequence, acked) << "trial " << t;
        // Every acknowledged record reads back, in order.
        const auto lines = store_test::lines_of(store_test::slurp(records_of(tmp.path())));
        ASSERT_GE(lines.size(), acked + 1);
        std::vector<std::string> ids;
        for (std::uint64_t i = 0; i < acked; ++i) {
            auto r = json::from_text<ets::EtsRecord>(lines[i]);
            ASSERT_TRUE(r) << "trial " << t << " line " << i + 1;
            ASSERT_EQ(r->sequence, i + 1);
            ids.push_back(r->record_id);
        }
        auto resolved = ledger->resolve_records(ids);
        ASSERT_TRUE(resolved);
        for (const auto& r : *resolved) ASSERT_TRUE(r.has_value()) << "trial " << t;
    }
    std::fprintf(stderr, "EVIDENCE_LEDGER_CRASH_CAMPAIGN trials=%d acknowledged=%llu torn=%llu\n", n,
                 static_cast<unsigned long long>(acknowledged_total), static_cast<unsigned long long>(torn));
}

}  // namespace
