// A run cut off between its reservation and its work's first record (the
// ledger line that would record its intent or its work refused, as on a full
// disk, the service then killed or not): nothing ran and nothing of the work
// was recorded, so the retry under its key runs it once, under the work id
// it reserved, and `work show`, `work list` and the work count follow it. A
// store an earlier build left with such runs opens and answers them alike.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/work_enums.hpp"
#include "headless/service/invocation/records.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/service/local_work.hpp"
#include "headless/storage/event.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "platform/contract/private_files.hpp"
#include "earlier_stores.hpp"
#include "service_process.hpp"

namespace store_service {
namespace cut_before_work {

using store_test::lines_of;
using store_test::slurp;
using store_test::TempDir;
using test_support::text_at;
using test_support::uint_at;

// The events of the ledger, in order.
std::vector<json::Value> events_of(const ServiceProcess& service) {
    std::vector<json::Value> out;
    for (const auto& line : lines_of(slurp(service.ledger())))
        if (!line.empty()) out.push_back(parsed(line));
    return out;
}

// The work a key's reservation names: the last one recorded under it.
std::string reserved_work(const ServiceProcess& service, const std::string& key) {
    std::string work;
    for (const auto& e : events_of(service))
        if (text_at(e, {"event_type"}) == "LocalInvocationReserved" &&
            text_at(e, {"payload", "local_invocation", "key"}) == key)
            work = text_at(e, {"payload", "local_invocation", "work_id"});
    return work;
}

// How many events of `type` the ledger holds for `work_id`.
std::size_t events_for(const ServiceProcess& service, std::string_view type, const std::string& work_id) {
    std::size_t n = 0;
    for (const auto& e : events_of(service))
        if (text_at(e, {"event_type"}) == type && text_at(e, {"payload", "work", "work_id"}) == work_id) ++n;
    return n;
}

// What `work list` answers: the ids listed and the count the store holds.
struct Listed {
    std::vector<std::string> ids;
    std::uint64_t count = 0;
};
Listed listed(const ServiceProcess& service) {
    auto r = service.ctl({"work", "list", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const json::Value v = parsed(r.out);
    Listed out;
    out.count = uint_at(v, {"work_count"});
    if (const json::Value* works = v.get("works"); works && works->is_array())
        for (const auto& w : works->as_array()) out.ids.push_back(text_at(w, {"work_id"}));
    return out;
}

bool lists(const Listed& l, const std::string& work_id) {
    return std::find(l.ids.begin(), l.ids.end(), work_id) != l.ids.end();
}

// A key whose run was cut before its work: nothing under it is shown, and
// the retry runs it once under the reserved work id, which is then shown,
// listed and counted, and answered as committed from then on.
void expect_retry_runs_it(ServiceProcess& service, const std::string& intent, const std::string& idempotency_key,
                          const std::string& work_id, bool restart) {
    auto not_yet = service.ctl({"work", "show", work_id});
    EXPECT_NE(not_yet.exit_code, 0) << not_yet.out;
    EXPECT_NE(not_yet.err.find("VANDR_OPERATOR_WORK_NOT_FOUND: work " + work_id + " is not recorded"), std::string::npos)
        << not_yet.err;
    const Listed before = listed(service);
    EXPECT_FALSE(lists(before, work_id));
    if (restart) {
        (void)service.kill(SIGKILL);
        ASSERT_TRUE(service.start()) << service.log_text();
    }

    auto retry = work_run(service, intent, idempotency_key);
    ASSERT_EQ(retry.exit_code, 0) << retry.out << retry.err;
    const json::Value result = parsed(retry.out);
    EXPECT_EQ(text_at(result, {"result", "work_id"}), work_id) << retry.out;
    EXPECT_EQ(text_at(result, {"result", "work_state"}), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(retry.out.find("\"replayed\":true"), std::string::npos) << retry.out;

    auto shown = service.ctl({"work", "show", work_id, "--json"});
    ASSERT_EQ(shown.exit_code, 0) << shown.out << shown.err;
    const json::Value show = parsed(shown.out);
    const json::Value* works = show.get("works");
    ASSERT_TRUE(works != nullptr && works->is_array() && works->as_array().size() == 1u) << shown.out;
    EXPECT_EQ(text_at(works->as_array()[0], {"state"}), "AWAITING_HUMAN_ACCEPTANCE");
    const Listed after = listed(service);
    EXPECT_TRUE(lists(after, work_id));
    EXPECT_EQ(after.count, before.count + 1);

    // Run once: one work, one execution; its next retry is the committed result.
    EXPECT_EQ(events_for(service, "WorkCreated", work_id), 1u);
    EXPECT_EQ(events_for(service, "RuntimeStarted", work_id), 1u);
    auto again = work_run(service, intent, idempotency_key);
    ASSERT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(text_at(parsed(again.out), {"result", "work_id"}), work_id);
    EXPECT_NE(again.out.find("\"replayed\":true"), std::string::npos) << again.out;
    EXPECT_EQ(events_for(service, "RuntimeStarted", work_id), 1u);
    EXPECT_EQ(listed(service).count, after.count);
}

TEST(StoreServiceCutBeforeWork, ARunCutBetweenItsReservationAndItsWorkRunsOnceOnItsRetry) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();

    // One whole run, to learn the ledger lines a run writes, in order.
    const std::size_t before = lines_of(slurp(service.ledger())).size();
    ASSERT_EQ(work_run(service, "Record an audit artifact", "measure").exit_code, 0);
    std::vector<std::pair<std::string, std::uint64_t>> lines;
    {
        const auto all = lines_of(slurp(service.ledger()));
        for (std::size_t i = before; i < all.size(); ++i)
            lines.emplace_back(text_at(parsed(all[i]), {"event_type"}), all[i].size() + 1);
    }

    struct Case {
        const char* refused;  // the event whose ledger line the disk refuses
        bool restart;         // the service killed before the retry
    };
    const Case cases[] = {{"IntentReceived", false}, {"WorkCreated", false}, {"IntentReceived", true},
                          {"WorkCreated", true}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string key = "cut-" + std::to_string(n++);
        SCOPED_TRACE(std::string(c.refused) + (c.restart ? " refused, then killed" : " refused") + " (" + key + ")");
        // Every line before the refused one fits; the limit falls inside it.
        std::uint64_t offset = 0;
        std::size_t at = 0;
        for (; at < lines.size() && lines[at].first != c.refused; ++at) offset += lines[at].second;
        ASSERT_LT(at, lines.size());
        const pid_t pid = service.pid();
        rlimit original{};
        ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &original), 0);
        rlimit cut{static_cast<rlim_t>(fs::file_size(service.ledger()) + offset + lines[at].second / 2),
                   original.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &cut, nullptr), 0);
        auto first = work_run(service, "Record an audit artifact", key);
        ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &original, nullptr), 0);
        EXPECT_NE(first.exit_code, 0);
        EXPECT_NE(first.out.find("failed to append to ledger " + service.ledger().string()), std::string::npos)
            << first.out;
        EXPECT_EQ(first.out.find("do not retry"), std::string::npos) << first.out;

        const std::string work_id = reserved_work(service, invocation_key(::geteuid(), key));
        ASSERT_FALSE(work_id.empty()) << "the run reserved nothing";
        EXPECT_EQ(events_for(service, "WorkCreated", work_id), 0u);
        expect_retry_runs_it(service, "Record an audit artifact", key, work_id, c.restart);
    }
    expect_one_chain(service.ledger());
    ASSERT_EQ(service.stop(), 0);
}

// A store the service left before a retry ran such runs: the build of
// 56c8f1a ran "Record an audit artifact" under the key `done` as root, then
// under `cut-after-reservation` and `cut-after-intent` with its file-size
// limit (prlimit --fsize) set inside the ledger line of IntentReceived and of
// WorkCreated, so each of those two runs left its reservation and no work;
// their retries were refused, naming works `work show` did not know.
const fs::path kStoreWithRunsCutBeforeTheirWork =
    fs::path(VANDR_SOURCE_DIR) / "core/tests/fixtures/store-with-runs-cut-before-their-work";
const std::vector<std::string> kFixtureKeys = {"done", "cut-after-reservation", "cut-after-intent"};

TEST(StoreServiceCutBeforeWork, AStoreAnEarlierBuildLeftWithRunsCutBeforeTheirWorkOpensAndRunsThemOnce) {
    TempDir dir;
    const fs::path root = dir.path() / "state root";
    lay_out_earlier_store(kStoreWithRunsCutBeforeTheirWork, root, kFixtureKeys);
    ServiceProcess service(root);
    ASSERT_TRUE(service.start()) << service.log_text();
    const Listed opened = listed(service);
    ASSERT_EQ(opened.count, 1u);
    ASSERT_EQ(opened.ids.size(), 1u);

    // The acknowledged run is kept; each cut-off run runs once on its retry.
    auto done = work_run(service, "Record an audit artifact", "done");
    ASSERT_EQ(done.exit_code, 0) << done.out;
    EXPECT_EQ(text_at(parsed(done.out), {"result", "work_id"}), opened.ids[0]);
    EXPECT_NE(done.out.find("\"replayed\":true"), std::string::npos) << done.out;
    std::vector<std::string> ran;
    for (const std::string key : {"cut-after-reservation", "cut-after-intent"}) {
        SCOPED_TRACE(key);
        const std::string work_id = reserved_work(service, invocation_key(::geteuid(), key));
        ASSERT_FALSE(work_id.empty());
        expect_retry_runs_it(service, "Record an audit artifact", key, work_id, false);
        ran.push_back(work_id);
    }
    EXPECT_EQ(listed(service).count, 3u);

    // And so they stay once the service starts again.
    ASSERT_EQ(service.stop(), 0);
    ASSERT_TRUE(service.start()) << service.log_text();
    for (std::size_t i = 0; i < kFixtureKeys.size(); ++i) {
        auto r = work_run(service, "Record an audit artifact", kFixtureKeys[i]);
        EXPECT_EQ(r.exit_code, 0) << kFixtureKeys[i] << ": " << r.out;
        EXPECT_NE(r.out.find("\"replayed\":true"), std::string::npos) << kFixtureKeys[i] << ": " << r.out;
        EXPECT_EQ(text_at(parsed(r.out), {"result", "work_id"}), i == 0 ? opened.ids[0] : ran[i - 1]);
    }
    EXPECT_EQ(listed(service).count, 3u);
    ASSERT_EQ(service.stop(), 0);
}

}  // namespace cut_before_work
}  // namespace store_service
