// Every read of a store that holds more than one answer carries, through the
// real service and the real vandrctl: each list keeps, in its own order, the
// whole entries that fit and says how many there are; a work whose records
// alone take more than one answer is refused in words that name the way on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/reuse_records.hpp"
#include "headless/ipc/protocol.hpp"
#include "headless/storage/store.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "service_process.hpp"

namespace store_service {
namespace {

using store_test::TempDir;
using test_support::text_at;

// What a person may ask for and admission takes: 8,000 control characters,
// each written as six bytes in JSON, so a work weighs some 56 KB in a read.
const std::string kLongIntent(8000, '\x01');
constexpr std::size_t kLongWorks = 22;

std::string work_id_of(const platform::process::RunResult& run) {
    return text_at(parsed(run.out), {"result", "work_id"});
}

// Gives the work a reuse decision that weighed 12,000 candidate packs, as a
// store with that many indexed packs records it: the work alone takes more
// than one answer carries. Written while the service is stopped.
void weigh_down(const fs::path& root, const std::string& work_id) {
    auto store = headless::storage::CanonicalStore::open(root, "instance-test");
    ASSERT_TRUE(store) << store.error().to_string();
    auto lease = store->acquire_writer_lease_and_refresh();
    ASSERT_TRUE(lease) << lease.error().to_string();
    auto work = json::to_value(store->snapshot().works.at(work_id));
    ASSERT_TRUE(work);
    headless::domain::ReuseDecisionRecord d;
    d.schema_version = "vandr.reuse-decision-record.v1";
    d.decision_id = "reuse-decision:weighed";
    d.work_id = work_id;
    d.intent_class = "CREATE_AUDIT_ARTIFACT";
    d.enterprise_scope = "enterprise:local";
    d.workspace_scope = "UNSCOPED";
    d.selection_mode = headless::domain::ReuseSelectionMode::Auto;
    d.eligibility = headless::domain::ReuseEligibility::Ineligible;
    d.rejection_reasons = {"NO_ELIGIBLE_USER_PACK"};
    d.fallback_used = true;
    d.authority_state = "NOT_GRANTED";
    d.decision_digest = std::string(64, '0');
    for (int i = 0; i < 12000; ++i)
        d.candidate_set.push_back({"user-pack:" + std::to_string(i), "1", false, {"INTENT_CLASS_MISMATCH"}});
    auto decision = json::to_value(d);
    ASSERT_TRUE(decision);
    work->as_object().insert_or_assign("reuse_decision", *decision);
    json::Object payload;
    payload.insert_or_assign("reuse_decision", std::move(*decision));
    payload.insert_or_assign("work", std::move(*work));
    auto e = store->append("UserPackReuseEvaluated", {std::nullopt, work_id, std::nullopt, "correlation-weighed"},
                           json::Value(std::move(payload)));
    ASSERT_TRUE(e) << e.error().to_string();
    store->release_writer_lease();
}

// The member at `path`, null when there is none.
const json::Value* member_at(const json::Value& doc, const std::vector<std::string_view>& path) {
    const json::Value* v = &doc;
    for (std::string_view key : path)
        if (v = v->get(key); v == nullptr) return nullptr;
    return v;
}

std::size_t length_at(const json::Value& doc, const std::vector<std::string_view>& path) {
    const json::Value* v = member_at(doc, path);
    return v != nullptr && v->is_array() ? v->as_array().size() : std::size_t(-1);
}

std::uint64_t count_at(const json::Value& doc, const std::vector<std::string_view>& path) {
    const json::Value* v = member_at(doc, path);
    return v != nullptr && v->kind() == json::Value::Kind::UInt ? v->as_uint() : std::uint64_t(-1);
}

TEST(StoreServiceAnswersFit, EveryReadOfAStoreLargerThanOneAnswerListsWhatFitsAndSaysHowManyThereAre) {
    TempDir dir("vandr answers fit");
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    const auto first = work_run(service, "Audit the runtime registry", "small-1");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string heavy = work_id_of(first);
    std::vector<std::string> newest_first;
    for (std::size_t i = 1; i <= kLongWorks; ++i) {
        const auto r = work_run(service, kLongIntent, "long-" + std::to_string(i));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        newest_first.insert(newest_first.begin(), work_id_of(r));
    }
    ASSERT_EQ(service.stop(), 0);
    weigh_down(service.root(), heavy);
    ASSERT_TRUE(service.start()) << service.log_text();
    const std::uint64_t held = kLongWorks + 1;

    struct Case {
        std::string name;
        std::vector<std::string> args;
        // The list, the member saying how many there are, and how many of
        // them the list may hold at most (the limit asked for).
        std::vector<std::string_view> list, total;
        std::size_t at_most;
        // Whether the list comes the most recently changed first.
        bool in_order;
        // What standard error says: empty when nothing.
        std::string said;
    };
    const Case cases[] = {
        {"work list", {"work", "list", "--limit", "100"}, {"works"}, {"work_count"}, kLongWorks, true,
         "vandrctl: listed the first "},
        {"work list within its limit", {"work", "list", "--limit", "1"}, {"works"}, {"work_count"}, 1, true, ""},
        {"operator.work.list", {"--command", "operator.work.list", "--payload-json", "{}"}, {"items"},
         {"total_count", "value"}, kLongWorks, true, ""},
        {"projection.get", {"--command", "projection.get", "--payload-json", R"({"since":0})"}, {"works"},
         {"work_count"}, kLongWorks, false, ""},
        {"approvals.pending", {"--command", "approvals.pending", "--payload-json", "{}"}, {"approvals"},
         {"pending_count"}, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = service.ctl(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 400);
        ASSERT_LE(r.out.size(), headless::ipc::MAX_CONTROL_PLANE_MESSAGE_BYTES);
        const json::Value doc = parsed(r.out);
        const std::size_t listed = length_at(doc, c.list);
        const std::uint64_t total = count_at(doc, c.total);
        ASSERT_NE(listed, std::size_t(-1)) << r.out.substr(0, 400);
        EXPECT_EQ(total, c.at_most == 0 ? 0 : held);
        EXPECT_LE(listed, c.at_most);
        if (c.at_most > 0) {
            EXPECT_GT(listed, 0u);
        }
        // Whole entries, the most recently changed first (the work query
        // breaks ties in time by the ids, which carry the creation time).
        for (std::size_t i = 0; c.in_order && i < listed; ++i) {
            const json::Value& entry = member_at(doc, c.list)->as_array()[i];
            if (i > 0) {
                EXPECT_GE(text_at(member_at(doc, c.list)->as_array()[i - 1], {"updated_at"}),
                          text_at(entry, {"updated_at"}));
            }
            if (c.list.front() == "works") {
                EXPECT_EQ(text_at(entry, {"work_id"}), newest_first[i]) << i;
            }
        }
        if (c.said.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err, c.said + std::to_string(listed) + " of " + std::to_string(held) +
                                 " works, the most recently changed first: one answer of the service carries no more "
                                 "of them with their records; vandrctl work show WORK_ID shows any other\n");
        }
        // The records that come with each work are of the works listed only.
        if (c.list.front() == "works")
            for (std::string_view related : {"work_requests", "executions", "receipts", "closures"}) {
                const json::Value* list = doc.get(related);
                if (list == nullptr || !list->is_array()) continue;
                EXPECT_EQ(list->as_array().size(), listed) << related;
            }
    }

    // One work too large for any answer is refused, saying so and what reads it.
    const auto shown = service.ctl({"work", "show", heavy});
    EXPECT_EQ(shown.exit_code, 3);
    EXPECT_EQ(shown.out, "");
    EXPECT_NE(shown.err.find("VANDR_LOCAL_WORK_TOO_LARGE: work " + heavy + " is too large to show in one answer"),
              std::string::npos)
        << shown.err;
    EXPECT_NE(shown.err.find("operator.work.show"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find("exceeds maximum size"), std::string::npos) << shown.err;
    const auto state = service.ctl({"--command", "operator.work.show", "--payload-json", R"({"work_id":")" + heavy + "\"}"});
    EXPECT_EQ(state.exit_code, 0) << state.err;
    EXPECT_EQ(text_at(parsed(state.out), {"work_id"}), heavy);
    // Any other shows whole.
    const auto other = service.ctl({"work", "show", newest_first.back()});
    EXPECT_EQ(other.exit_code, 0) << other.err;
    EXPECT_EQ(length_at(parsed(other.out), {"works"}), 1u);
}

}  // namespace
}  // namespace store_service
