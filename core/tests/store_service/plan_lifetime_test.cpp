// Several work runs at once against one service: each waits for the store
// behind the others' commits (seconds each on a slow disk), and still every
// plan is recorded with its whole lifetime ahead, and every run runs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "service_process.hpp"

namespace store_service {
namespace {

using store_test::lines_of;
using store_test::slurp;
using store_test::TempDir;

// The policy's plan lifetime, less the one second a clock tick between
// taking the store and recording the plan may take.
constexpr std::uint64_t kLifetimeAhead = 60 - 1;

TEST(PlanLifetime, EveryPlanIsRecordedWithItsWholeLifetimeAhead) {
    TempDir tmp;
    ServiceProcess service(tmp.path() / "state");
    ASSERT_TRUE(service.start()) << service.log_text();
    constexpr std::size_t kRuns = 3;
    std::vector<platform::process::RunResult> runs(kRuns);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < kRuns; ++i)
        clients.emplace_back([&, i] { runs[i] = work_run(service, "Record artifact " + std::to_string(i), "key-" + std::to_string(i), 300); });
    for (auto& c : clients) c.join();
    for (std::size_t i = 0; i < kRuns; ++i) EXPECT_EQ(runs[i].exit_code, 0) << i << ": " << runs[i].err;

    std::size_t plans = 0;
    for (const auto& line : lines_of(slurp(service.ledger()))) {
        const json::Value event = parsed(line);
        const json::Value* type = event.get("event_type");
        if (type == nullptr || !type->is_string() || type->as_string() != "LocalPlanPrepared") continue;
        ++plans;
        const json::Value* expires = event.get("payload")->get("local_plan")->get("expires_at");
        ASSERT_TRUE(expires != nullptr && expires->kind() == json::Value::Kind::UInt) << line;
        const std::string& recorded = event.get("recorded_at")->as_string();
        // The same fixed-width form on both sides: the texts compare as the times do.
        EXPECT_GE(headless::util::rfc3339_from_epoch_seconds(
                      static_cast<std::int64_t>(expires->as_uint() - kLifetimeAhead)),
                  recorded)
            << "a plan recorded at " << recorded << " expires at "
            << headless::util::rfc3339_from_epoch_seconds(static_cast<std::int64_t>(expires->as_uint()));
    }
    EXPECT_EQ(plans, kRuns);
}

}  // namespace
}  // namespace store_service
