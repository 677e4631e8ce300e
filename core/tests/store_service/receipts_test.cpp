// Receipts as the real service issues them, read back from what it stored:
// a passed validation's (a local run's, and one recorded for a consumed
// result), a registered product asset's and an accepted executor review's,
// each committed by the event of its occasion with the work, the execution
// and the closure, and bound to the evidence set its validation verified,
// which this test recomputes from the stored evidence records alone. A store
// an earlier build left, whose receipts bind no evidence set, opens, replays
// and serves as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "earlier_stores.hpp"
#include "held_work.hpp"
#include "headless/domain/work_enums.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "receipt_checks.hpp"
#include "service_process.hpp"

namespace store_service {
namespace receipts {

using held_work::asset_registration;
using held_work::hold_execution;
using held_work::HeldExecution;
using held_work::ledger_of;
using held_work::object;
using held_work::ok;
using held_work::reserved_work;
using held_work::send;
using held_work::types_for;
using store_test::lines_of;
using store_test::slurp;
using store_test::TempDir;
using test_support::at;
using test_support::expect_binds_its_evidence_set;
using test_support::list_at;
using test_support::recomputed_validation_receipt_id;
using test_support::registry_claim_ceiling;
using test_support::stored_state;
using test_support::text_at;
using test_support::uint_at;
using test_support::value_at;

// ---- what the service stored ------------------------------------------------------------

json::Value state_of(const ServiceProcess& s) { return stored_state(s.root()); }

// The last event of `type` for the work.
json::Value event_for(const std::vector<json::Value>& events, std::string_view type, const std::string& work_id) {
    json::Value found;
    for (const auto& e : events)
        if (text_at(e, {"work_id"}) == work_id && text_at(e, {"event_type"}) == type) found = e;
    return found;
}

// The event that commits a receipt: the receipt with the work, the execution
// and the closure, the work awaiting a person's acceptance, and the revision
// the receipt names its own sequence.
void expect_committed_whole(const json::Value& event, const json::Value& receipt) {
    const json::Value payload = value_at(event, {"payload"});
    ASSERT_TRUE(payload.is_object()) << "no event commits receipt " << text_at(receipt, {"receipt_id"});
    EXPECT_EQ(value_at(payload, {"receipt"}), receipt);
    EXPECT_EQ(text_at(payload, {"work", "state"}), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(text_at(payload, {"work", "receipt_id"}), text_at(receipt, {"receipt_id"}));
    EXPECT_EQ(text_at(payload, {"work", "closure_id"}), text_at(payload, {"closure", "closure_id"}));
    EXPECT_EQ(text_at(payload, {"closure", "receipt_id"}), text_at(receipt, {"receipt_id"}));
    EXPECT_EQ(text_at(payload, {"closure", "disposition"}), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(text_at(payload, {"execution", "execution_id"}), text_at(receipt, {"execution_id"}));
    EXPECT_EQ(uint_at(receipt, {"work_revision"}), uint_at(event, {"sequence"}));
}

// The report revisions of the work, from the report index.
std::vector<fs::path> report_dirs(const ServiceProcess& s, const std::string& work_id) {
    std::vector<fs::path> out;
    const json::Value index = parsed(slurp(s.root() / "reports" / "index.json"));
    for (const auto& item : list_at(index, "items"))
        if (text_at(item, {"work_id"}) == work_id) out.push_back(s.root() / "reports" / text_at(item, {"relative_directory"}));
    return out;
}

// ---- the tests ------------------------------------------------------------------------------

TEST(StoreServiceReceipts, ALocalRunsReceiptIsThePassedValidationsRecomputedFromTheStoredEvidence) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    auto run = work_run(service, "Record an audit artifact", "receipt-1");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const json::Value result = parsed(run.out);
    const std::string work_id = text_at(result, {"result", "work_id"});
    const std::string receipt_id = text_at(result, {"result", "receipt_id"});

    const auto events = ledger_of(service);
    const auto types = types_for(events, work_id);
    ASSERT_GE(types.size(), 3u);
    const std::vector<std::string> tail(types.end() - 3, types.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"EvidenceRecorded", "ValidationCompleted", "ValidationReceiptCommitted"}));
    for (const auto& t : types) EXPECT_TRUE(t != "ReceiptIssued" && t != "ClosureEvaluated") << t;

    const json::Value state = state_of(service);
    const json::Value receipt = value_at(state, {"receipts", receipt_id});
    expect_binds_its_evidence_set(state, receipt);
    // The id anyone holding the state root can recompute.
    EXPECT_EQ(receipt_id, recomputed_validation_receipt_id(state, receipt));
    expect_committed_whole(event_for(events, "ValidationReceiptCommitted", work_id), receipt);
    EXPECT_EQ(text_at(receipt, {"claim_boundary"}), registry_claim_ceiling("vandr.local.deterministic"));
    for (const char* absent :
         {"approval_state", "executor_id", "provider_id", "provider_request_reference", "product_asset_ref", "ets_ref"})
        EXPECT_EQ(value_at(receipt, {absent}), json::Value()) << absent;
    EXPECT_EQ(text_at(receipt, {"normalized_result_digest"}),
              text_at(state, {"executions", text_at(receipt, {"execution_id"}), "normalized_result_digest"}));

    // Every reader shows it as stored: work show and the final report.
    auto shown = service.ctl({"work", "show", work_id, "--json"});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(value_at(parsed(shown.out), {"receipts"}), json::Value(json::Array{receipt}));
    const auto reports = report_dirs(service, work_id);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(parsed(slurp(reports[0] / "receipt.json")), receipt);
    EXPECT_EQ(value_at(parsed(slurp(reports[0] / "final-report.json")), {"receipt"}), receipt);

    // Replayed after a restart, the same receipt.
    ASSERT_EQ(service.stop(), 0);
    ASSERT_TRUE(service.start()) << service.log_text();
    auto again = work_run(service, "Record an audit artifact", "receipt-1");
    ASSERT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(text_at(parsed(again.out), {"result", "receipt_id"}), receipt_id);
    EXPECT_EQ(value_at(state_of(service), {"receipts", receipt_id}), receipt);
    ASSERT_EQ(service.stop(), 0);
}

// A product asset's receipt carries the id its correlation record names, the
// asset and no evidence-ledger entry (the service keeps none); a
// registration cut off after its record, before its receipt, is completed by
// its retry under those ids.
TEST(StoreServiceReceipts, ARegisteredProductAssetsReceiptIsTheOneItsRecordNamesEvenAfterACutOff) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();

    auto expect_asset_receipt = [&](const std::string& work_id, const std::string& asset_id) {
        const auto events = ledger_of(service);
        const json::Value state = state_of(service);
        const json::Value record = value_at(state, {"product_assets", asset_id});
        const std::string receipt_id = text_at(record, {"work_receipt_id"});
        EXPECT_EQ(text_at(state, {"works", work_id, "receipt_id"}), receipt_id);
        EXPECT_EQ(text_at(state, {"works", work_id, "closure_id"}), text_at(record, {"work_closure_id"}));
        EXPECT_EQ(text_at(state, {"works", work_id, "state"}), "AWAITING_HUMAN_ACCEPTANCE");
        const json::Value receipt = value_at(state, {"receipts", receipt_id});
        expect_binds_its_evidence_set(state, receipt);
        expect_committed_whole(event_for(events, "ProductAssetReceiptCommitted", work_id), receipt);
        EXPECT_EQ(text_at(receipt, {"product_asset_ref"}), asset_id);
        // The execution's result, which a person's acceptance names.
        EXPECT_EQ(text_at(receipt, {"normalized_result_digest"}),
                  text_at(state, {"executions", text_at(receipt, {"execution_id"}), "normalized_result_digest"}));
        EXPECT_EQ(value_at(receipt, {"ets_ref"}), json::Value());
        EXPECT_EQ(value_at(receipt, {"approval_state"}), json::Value());
        EXPECT_EQ(text_at(receipt, {"claim_boundary"}), registry_claim_ceiling("vandr.local.deterministic"));
        const auto types = types_for(events, work_id);
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(types.end() - 3, types.end()),
                  (std::vector<std::string>{"ProductAssetRegistrationPending", "ProductAssetBound",
                                            "ProductAssetReceiptCommitted"}));
    };

    const auto [first, first_execution] = reserved_work(service, "intent.submit.product_asset_required");
    EXPECT_EQ(text_at(ok(service, "executor.invoke", object({{"execution_id", json::Value(first_execution)}})),
                      {"work_state"}),
              "ASSET_REGISTRATION_PENDING");
    const std::size_t before = lines_of(slurp(service.ledger())).size();
    json::Value registered = ok(service, "tresmill.product_asset.register", asset_registration(first, "asset-1"));
    EXPECT_EQ(text_at(registered, {"work_state"}), "AWAITING_HUMAN_ACCEPTANCE");
    expect_asset_receipt(first, "asset-1");
    // The lines one registration writes: its record's, then its receipt's.
    const auto lines = lines_of(slurp(service.ledger()));
    ASSERT_EQ(lines.size(), before + 2);

    const auto [second, second_execution] = reserved_work(service, "intent.submit.product_asset_required");
    ok(service, "executor.invoke", object({{"execution_id", json::Value(second_execution)}}));
    rlimit original{};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, nullptr, &original), 0);
    const rlimit cut{static_cast<rlim_t>(fs::file_size(service.ledger()) + lines[before].size() + 1 +
                                         lines[before + 1].size() / 2),
                     original.rlim_max};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &cut, nullptr), 0);
    json::Value refused = send(service, "tresmill.product_asset.register", asset_registration(second, "asset-2"));
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &original, nullptr), 0);
    EXPECT_NE(text_at(refused, {"status"}), "OK") << refused.to_compact();
    {
        const json::Value state = state_of(service);
        ASSERT_NE(at(state, {"product_assets", "asset-2"}), nullptr) << "the record was not kept";
        EXPECT_EQ(text_at(state, {"works", second, "state"}), "ASSET_REGISTRATION_PENDING");
    }
    json::Value completed = ok(service, "tresmill.product_asset.register", asset_registration(second, "asset-2"));
    EXPECT_EQ(text_at(completed, {"work_state"}), "AWAITING_HUMAN_ACCEPTANCE");
    expect_asset_receipt(second, "asset-2");
    // And it is the registration's answer from then on.
    json::Value replayed = ok(service, "tresmill.product_asset.register", asset_registration(second, "asset-2"));
    EXPECT_EQ(value_at(replayed, {"replayed"}), json::Value(true));
    EXPECT_EQ(text_at(replayed, {"receipt_id"}), text_at(completed, {"receipt_id"}));
    ASSERT_EQ(service.stop(), 0);
}

// A validation the desktop records: a passed one binds only evidence the
// service recorded for the execution, and issues the passed validation's
// receipt; anything else it names is refused before anything is recorded.
TEST(StoreServiceReceipts, ARecordedPassedValidationIssuesItsReceiptOverTheExecutionsOwnEvidence) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    const HeldExecution held = hold_execution(service, headless::domain::WorkState::ValidationPending);
    auto validation = [&](std::vector<std::string> refs) {
        json::Array list;
        for (auto& r : refs) list.push_back(json::Value(r));
        return object({{"execution_id", json::Value(held.execution_id)},
                       {"disposition", json::Value("PASSED")},
                       {"evidence_references", json::Value(std::move(list))}});
    };
    const std::string before = slurp(service.ledger());
    json::Value refused = send(service, "validation.record", validation({held.evidence_id, "evidence-never-recorded"}));
    EXPECT_EQ(text_at(refused, {"error", "code"}), "VANDR_IPC_MALFORMED_REQUEST") << refused.to_compact();
    EXPECT_TRUE(text_at(refused, {"error", "message"})
                    .starts_with("VALIDATION_EVIDENCE_NOT_RECORDED: evidence evidence-never-recorded is not recorded "
                                 "for execution " + held.execution_id))
        << refused.to_compact();
    EXPECT_EQ(slurp(service.ledger()), before);

    json::Value passed = ok(service, "validation.record", validation({held.evidence_id}));
    EXPECT_EQ(text_at(passed, {"work_state"}), "AWAITING_HUMAN_ACCEPTANCE");
    const json::Value state = state_of(service);
    const std::string receipt_id = text_at(passed, {"receipt_id"});
    const json::Value receipt = value_at(state, {"receipts", receipt_id});
    expect_binds_its_evidence_set(state, receipt);
    EXPECT_EQ(receipt_id, recomputed_validation_receipt_id(state, receipt));
    expect_committed_whole(event_for(ledger_of(service), "ValidationReceiptCommitted", held.work_id), receipt);
    EXPECT_EQ(text_at(receipt, {"normalized_result_digest"}),
              text_at(state, {"executions", held.execution_id, "normalized_result_digest"}));
    ASSERT_EQ(service.stop(), 0);
}

// A reviewer accepting an executor's result: a new receipt id, the grant,
// the binding's claim boundary, executor, provider and request reference,
// the review on the execution, all in the one event that commits it.
TEST(StoreServiceReceipts, AnAcceptedExecutorReviewIssuesItsReceiptInItsOwnEvent) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    const HeldExecution held = hold_execution(service, headless::domain::WorkState::ReviewPending);
    json::Value accepted = ok(service, "executor.review",
                              object({{"execution_id", json::Value(held.execution_id)},
                                      {"reviewer_identity", json::Value("reviewer-1")},
                                      {"decision", json::Value("ACCEPT_FOR_RECEIPT")}}));
    EXPECT_EQ(text_at(accepted, {"work_state"}), "AWAITING_HUMAN_ACCEPTANCE");
    const auto events = ledger_of(service);
    const auto types = types_for(events, held.work_id);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), "ExecutorReviewAccepted");
    const json::Value state = state_of(service);
    const std::string receipt_id = text_at(accepted, {"receipt_id"});
    const json::Value receipt = value_at(state, {"receipts", receipt_id});
    expect_binds_its_evidence_set(state, receipt);
    expect_committed_whole(event_for(events, "ExecutorReviewAccepted", held.work_id), receipt);
    // A new identifier: "receipt", the time, the process and the counter.
    EXPECT_EQ(receipt_id.size(), std::string("receipt-").size() + 32 + 1 + 8 + 1 + 16) << receipt_id;
    EXPECT_TRUE(receipt_id.starts_with("receipt-"));
    EXPECT_EQ(text_at(receipt, {"approval_state"}), "GRANTED");
    EXPECT_EQ(text_at(receipt, {"claim_boundary"}), "PROVIDER_EXECUTION_OBSERVED_HUMAN_FINAL_ACCEPTANCE_NOT_CLAIMED");
    EXPECT_EQ(text_at(receipt, {"executor_id"}), "EXECUTOR_UNDER_REVIEW");
    EXPECT_EQ(text_at(receipt, {"provider_id"}), "provider-under-review");
    EXPECT_EQ(text_at(receipt, {"provider_request_reference"}), "provider-request-1");
    EXPECT_EQ(value_at(receipt, {"product_asset_ref"}), json::Value());
    const json::Value review = value_at(state, {"executions", held.execution_id, "review"});
    EXPECT_EQ(text_at(review, {"decision"}), "ACCEPT_FOR_RECEIPT");
    EXPECT_EQ(text_at(review, {"reviewer_identity"}), "reviewer-1");
    EXPECT_EQ(value_at(review, {"human_final_acceptance_claimed"}), json::Value(false));
    ASSERT_EQ(service.stop(), 0);
}

// A store the build of 1df09f7a left, as root: "Record an audit artifact"
// run under the key `done`, a product asset's work on the built-in runtime
// registered as asset-1, and a qwen.knowledge.local work whose call could not
// go out. Its receipts came in "ReceiptIssued" events and bind no evidence
// set. Its report files are kept but for the PDFs, which the opening makes
// again and checks against the kept manifests.
const fs::path kStoreWithEarlierReceipts =
    fs::path(VANDR_SOURCE_DIR) / "core/tests/fixtures/store-an-earlier-build-left-with-receipts";

TEST(StoreServiceReceipts, AStoreAnEarlierBuildLeftOpensReplaysAndServesItsReceiptsAsTheyWere) {
    TempDir dir;
    const fs::path root = dir.path() / "state root";
    const bool own_bytes = lay_out_earlier_store(kStoreWithEarlierReceipts, root, {"done"});
    std::vector<fs::path> kept;
    if (own_bytes)
        for (const auto& f : fs::recursive_directory_iterator(kStoreWithEarlierReceipts / "reports"))
            if (f.is_regular_file()) {
                const fs::path rel = fs::relative(f.path(), kStoreWithEarlierReceipts);
                put_private(root / rel, slurp(f.path()));
                kept.push_back(rel);
            }
    const json::Value fixture_state = parsed(slurp(kStoreWithEarlierReceipts / "canonical-state.json"));
    const json::Value earlier = value_at(fixture_state, {"receipts"});
    ASSERT_TRUE(earlier.is_object() && earlier.as_object().size() == 3u) << "the fixture holds three receipts";

    ServiceProcess service(root);
    ASSERT_TRUE(service.start()) << service.log_text();
    auto list = service.ctl({"work", "list", "--json"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(uint_at(parsed(list.out), {"work_count"}), 3u);
    for (const auto& [id, receipt] : earlier.as_object()) {
        SCOPED_TRACE(id);
        EXPECT_EQ(value_at(receipt, {"evidence_set_digest"}), json::Value());
        auto shown = service.ctl({"work", "show", text_at(receipt, {"work_id"}), "--json"});
        ASSERT_EQ(shown.exit_code, 0) << shown.err;
        EXPECT_EQ(value_at(parsed(shown.out), {"receipts"}), json::Value(json::Array{receipt}));
        EXPECT_EQ(value_at(state_of(service), {"receipts", id}), receipt);
    }
    if (own_bytes) {
        EXPECT_EQ(slurp(service.snapshot()), slurp(kStoreWithEarlierReceipts / "canonical-state.json"));
        for (const auto& rel : kept) EXPECT_EQ(slurp(root / rel), slurp(kStoreWithEarlierReceipts / rel)) << rel;
    }
    // The run it acknowledged answers as it did.
    auto done = work_run(service, kFixtureIntent, "done");
    ASSERT_EQ(done.exit_code, 0) << done.out;
    EXPECT_NE(done.out.find("\"replayed\":true"), std::string::npos) << done.out;
    EXPECT_NE(earlier.get(text_at(parsed(done.out), {"result", "receipt_id"})), nullptr) << done.out;

    // A new run on it gets a receipt that binds its evidence set.
    auto fresh = work_run(service, kFixtureIntent, "after-the-earlier-build");
    ASSERT_EQ(fresh.exit_code, 0) << fresh.out;
    const json::Value state = state_of(service);
    expect_binds_its_evidence_set(state,
                                  value_at(state, {"receipts", text_at(parsed(fresh.out), {"result", "receipt_id"})}));

    // And so it opens again.
    ASSERT_EQ(service.stop(), 0);
    ASSERT_TRUE(service.start()) << service.log_text();
    for (const auto& [id, receipt] : earlier.as_object()) EXPECT_EQ(value_at(state_of(service), {"receipts", id}), receipt);
    ASSERT_EQ(service.stop(), 0);
}

}  // namespace receipts
}  // namespace store_service
