// The real service when the operating system refuses what the store asks of
// it: a descriptor table that is full at the first commit of a new store.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "json_members.hpp"
#include "service_process.hpp"
#include "waiting.hpp"

namespace store_service {
namespace {

using store_test::lines_of;
using store_test::slurp;
using store_test::TempDir;
using test_support::text_at;

std::size_t open_descriptors(pid_t pid) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

// A new store's service with only a few descriptors to spare (the soft limit
// lowered while it idles): whichever call of the first work run meets the
// full table, a run is acknowledged only when durable, the store never writes
// one sequence twice, and it opens again with every acknowledged run.
TEST(StoreServiceRefusals, AFullDescriptorTableAtTheFirstCommitForksNoLedger) {
    for (const std::size_t spare : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("descriptors to spare: " + std::to_string(spare));
        TempDir dir;
        ServiceProcess service(dir.path() / "root");
        ASSERT_TRUE(service.start()) << service.log_text();
        const pid_t pid = service.pid();
        rlimit original{};
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
        // The health probe's connection closed: the count the idle service holds.
        std::size_t idle = open_descriptors(pid);
        ASSERT_TRUE(test_support::eventually([&] {
            const std::size_t now = open_descriptors(pid);
            return std::exchange(idle, now) == now;
        }));
        const rlimit tight{static_cast<rlim_t>(idle + spare), original.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

        std::vector<std::string> keys, acknowledged;
        for (int i = 0; i < 3; ++i) {
            const std::string key = "tight-" + std::to_string(i);
            keys.push_back(key);
            auto r = work_run(service, "while tight " + key, key, 30);
            if (r.exit_code == 0) acknowledged.push_back(key);
            else  // the table met at a commit, or at the accept that turns a client away untaken
                EXPECT_TRUE(r.out.find("Too many open files") != std::string::npos ||
                            r.out.find("CONTROL_PLANE_BUSY") != std::string::npos)
                    << "a failure of no refusal: " << r.out;
        }
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);

        // With descriptors again, each cut-off run answers its retry as a
        // cut-off run does, and new runs go through.
        for (const auto& key : keys) {
            auto r = work_run(service, "while tight " + key, key, 30);
            if (r.exit_code == 0) {
                EXPECT_EQ(text_at(parsed(r.out), {"result", "work_state"}), "AWAITING_HUMAN_ACCEPTANCE") << r.out;
                acknowledged.push_back(key);
            } else {
                const std::string work_id = work_refused_as_unfinished(r.out);
                EXPECT_FALSE(work_id.empty()) << key << ": " << r.out;
                EXPECT_TRUE(shows_work(service, work_id)) << key << ": names a work that is not recorded: " << r.out;
            }
        }
        for (int i = 0; i < 2; ++i) {
            const std::string key = "after-" + std::to_string(i);
            auto r = work_run(service, "after " + key, key, 30);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            if (r.exit_code == 0) acknowledged.push_back(key);
        }
        expect_one_chain(service.ledger());

        ASSERT_EQ(service.stop(), 0);
        ASSERT_TRUE(service.start()) << service.log_text();
        std::set<std::string> seen;
        for (const auto& key : acknowledged) {
            if (!seen.insert(key).second) continue;
            const std::string intent = key.starts_with("after-") ? "after " + key : "while tight " + key;
            auto r = work_run(service, intent, key, 30);
            EXPECT_EQ(r.exit_code, 0) << key << ": " << r.out;
            EXPECT_NE(r.out.find("\"replayed\":true"), std::string::npos) << key << ": " << r.out;
        }
        ASSERT_EQ(service.stop(), 0);
    }
}

}  // namespace
}  // namespace store_service
