// Works whose user pack was consumed, through the real service: the
// consumption is recorded as the execution's evidence (the pack, its
// revision and digest), a validation of any outcome names it, and a passed
// one's receipt binds it, directly or once the work's product asset is
// registered. A store an earlier build left, whose consumptions recorded no
// evidence and whose product-asset works a validation moved on naming
// evidence never recorded, opens as it was and every such work moves on.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "earlier_stores.hpp"
#include "held_work.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "receipt_checks.hpp"
#include "service_process.hpp"

namespace store_service {
namespace consumed_packs {

using held_work::asset_registration;
using held_work::object;
using held_work::ok;
using held_work::send;
using held_work::submission;
using held_work::texts;
using held_work::validation;
using store_test::lines_of;
using store_test::slurp;
using store_test::TempDir;
using test_support::at;
using test_support::expect_binds_its_evidence_set;
using test_support::list_at;
using test_support::recomputed_validation_receipt_id;
using test_support::stored_state;
using test_support::text_at;
using test_support::value_at;

// The types of the events that name the work in their context, in order.
std::vector<std::string> types_for(const ServiceProcess& s, const std::string& work_id) {
    return held_work::types_for(held_work::ledger_of(s), work_id);
}

std::vector<std::string> last_of(const std::vector<std::string>& types, std::size_t n) {
    return std::vector<std::string>(types.end() - static_cast<std::ptrdiff_t>(std::min(n, types.size())), types.end());
}

// A pack distilled from a local run's passed validation, formed and
// registered: what a pinned work consumes.
struct Pack {
    std::string pack_id, revision, digest;
};
Pack registered_pack(const ServiceProcess& service) {
    auto run = work_run(service, kFixtureIntent, "the-pack-source");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string receipt_id = text_at(parsed(run.out), {"result", "receipt_id"});
    const std::string execution_id = text_at(stored_state(service.root()), {"receipts", receipt_id, "execution_id"});
    const json::Value distilled =
        ok(service, "reuse.distillation.create",
           object({{"execution_id", json::Value(execution_id)},
                   {"request", object({{"trigger", json::Value("EXPLICIT_USER_REQUEST")},
                                       {"workspace_scope", json::Value("WORKSPACE_1")},
                                       {"repository_scope", json::Value()}})}}));
    const json::Value formed = ok(service, "reuse.user_pack.form",
                                  object({{"distillation_id", json::Value(text_at(distilled, {"distillation", "distillation_id"}))}}));
    const std::string pack_id = text_at(formed, {"pack", "pack_id"});
    ok(service, "reuse.user_pack.register",
       object({{"schema_version", json::Value("vandr.user-pack-lifecycle-command.v1")},
               {"command", json::Value("reuse.user_pack.register")},
               {"pack_id", json::Value(pack_id)},
               {"actor_identity_ref", json::Value("local-user:" + std::to_string(::geteuid()))},
               {"role", json::Value("NORMAL_USER")},
               {"enterprise_ref", json::Value("enterprise:local")},
               {"appliance_domain_ref", json::Value("appliance:local")},
               {"scope_ref", json::Value("WORKSPACE_1")},
               {"expected_revision", value_at(formed, {"current_revision"})},
               {"idempotency_key", json::Value("register-" + pack_id)},
               {"reason_ref", json::Value("reason:reuse")}}));
    const json::Value pack = value_at(stored_state(service.root()), {"user_packs", pack_id});
    EXPECT_EQ(text_at(pack, {"tresmill_state"}), "REGISTERED");
    return {pack_id, text_at(pack, {"revision"}), text_at(pack, {"digest"})};
}

// A work submitted by `command` pinning the pack, reserved and consumed: its
// ids and the consumption's answer.
struct Consumed {
    std::string work_id, execution_id;
    json::Value answer;
};
Consumed consumed_work(const ServiceProcess& service, const std::string& command, const Pack& pack) {
    const json::Value pin =
        object({{"mode", json::Value("PIN")},
                {"requested_pack", object({{"canonical_id", json::Value(pack.pack_id)}, {"revision", json::Value(pack.revision)}})},
                {"allow_fallback", json::Value(false)},
                {"workspace_scope", json::Value("WORKSPACE_1")},
                {"repository_scope", json::Value()}});
    Consumed c;
    c.work_id = text_at(ok(service, command, submission({{"user_pack_selection", pin}})), {"work_id"});
    c.execution_id = text_at(ok(service, "execution.reserve", object({{"work_id", json::Value(c.work_id)}})), {"execution_id"});
    c.answer = ok(service, "execution.local_pack.consume", object({{"execution_id", json::Value(c.execution_id)}}));
    EXPECT_EQ(text_at(c.answer, {"work_state"}), "VALIDATION_PENDING");
    return c;
}

std::string consumption_of(const std::string& execution_id) { return "consumption:" + execution_id; }

// The evidence of a consumption as the store holds it: of that work and
// execution, its content the pack's digest, its payload the consumption's
// own record.
void expect_consumption_evidence(const json::Value& state, const std::string& work_id, const std::string& execution_id,
                                 const json::Value& consumed_pack) {
    const json::Value evidence = value_at(state, {"evidence", consumption_of(execution_id)});
    ASSERT_TRUE(evidence.is_object()) << "no evidence of the consumption of " << execution_id;
    EXPECT_EQ(text_at(evidence, {"work_id"}), work_id);
    EXPECT_EQ(text_at(evidence, {"execution_id"}), execution_id);
    EXPECT_EQ(text_at(evidence, {"content_digest"}), text_at(consumed_pack, {"pack_digest"}));
    EXPECT_EQ(value_at(evidence, {"payload"}), consumed_pack);
    EXPECT_EQ(text_at(evidence, {"provenance", "producer_identity"}), text_at(consumed_pack, {"pack_id"}));
}

// A passed validation's receipt over the consumption alone, committed in
// the event of its occasion.
void expect_receipt_over_consumption(const ServiceProcess& service, const std::string& work_id,
                                     const std::string& execution_id, std::string_view occasion) {
    const json::Value state = stored_state(service.root());
    const std::string receipt_id = text_at(state, {"works", work_id, "receipt_id"});
    const json::Value receipt = value_at(state, {"receipts", receipt_id});
    ASSERT_TRUE(receipt.is_object()) << "work " << work_id << " has no receipt";
    EXPECT_EQ(text_at(state, {"works", work_id, "state"}), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(value_at(receipt, {"evidence_references"}), texts({consumption_of(execution_id)}));
    expect_binds_its_evidence_set(state, receipt);
    if (occasion == "ValidationReceiptCommitted") {
        EXPECT_EQ(receipt_id, recomputed_validation_receipt_id(state, receipt));
    }
    EXPECT_EQ(last_of(types_for(service, work_id), 1), std::vector<std::string>{std::string(occasion)});
}

TEST(ConsumedPacks, AConsumptionIsTheEvidenceItsValidationNamesAndItsReceiptBinds) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    const Pack pack = registered_pack(service);
    ASSERT_FALSE(pack.pack_id.empty() || pack.digest.empty());

    // The consumption names its evidence, recorded in its own event.
    const Consumed plain = consumed_work(service, "intent.submit", pack);
    EXPECT_EQ(value_at(plain.answer, {"execution", "evidence_references"}), texts({consumption_of(plain.execution_id)}));
    EXPECT_EQ(text_at(plain.answer, {"consumed_pack", "pack_digest"}), pack.digest);
    expect_consumption_evidence(stored_state(service.root()), plain.work_id, plain.execution_id,
                                value_at(plain.answer, {"consumed_pack"}));
    EXPECT_EQ(last_of(types_for(service, plain.work_id), 1), std::vector<std::string>{"UserPackConsumed"});

    // Anything else it names is still refused, with nothing written.
    const std::string before = slurp(service.ledger());
    const json::Value forged = send(service, "validation.record", validation(plain.execution_id, "PASSED", {pack.digest}));
    EXPECT_TRUE(text_at(forged, {"error", "message"}).starts_with("VALIDATION_EVIDENCE_NOT_RECORDED: evidence " + pack.digest))
        << forged.to_compact();
    EXPECT_EQ(slurp(service.ledger()), before);

    const json::Value passed =
        ok(service, "validation.record", validation(plain.execution_id, "PASSED", {consumption_of(plain.execution_id)}));
    EXPECT_EQ(text_at(passed, {"work_state"}), "AWAITING_HUMAN_ACCEPTANCE");
    expect_receipt_over_consumption(service, plain.work_id, plain.execution_id, "ValidationReceiptCommitted");

    // A failed or a blocked one settles nothing: no receipt, no closure.
    const struct {
        const char* disposition;
        const char* work_state;
    } stops[] = {{"FAILED", "VALIDATION_FAILED"}, {"BLOCKED", "VALIDATION_BLOCKED"}};
    for (const auto& row : stops) {
        SCOPED_TRACE(row.disposition);
        const Consumed c = consumed_work(service, "intent.submit", pack);
        const json::Value recorded =
            ok(service, "validation.record", validation(c.execution_id, row.disposition, {consumption_of(c.execution_id)}));
        EXPECT_EQ(text_at(recorded, {"work_state"}), row.work_state);
        EXPECT_EQ(value_at(recorded, {"receipt_id"}), json::Value());
        EXPECT_EQ(value_at(recorded, {"closure_id"}), json::Value());
        EXPECT_EQ(last_of(types_for(service, c.work_id), 1), std::vector<std::string>{"ValidationCompleted"});
    }

    // A consumed work that needs a product asset: its registration's receipt binds the consumption.
    const Consumed asset = consumed_work(service, "intent.submit.product_asset_required", pack);
    EXPECT_EQ(text_at(ok(service, "validation.record",
                         validation(asset.execution_id, "PASSED", {consumption_of(asset.execution_id)})),
                      {"work_state"}),
              "ASSET_REGISTRATION_PENDING");
    EXPECT_EQ(text_at(ok(service, "tresmill.product_asset.register", asset_registration(asset.work_id, "asset-1")),
                      {"work_state"}),
              "AWAITING_HUMAN_ACCEPTANCE");
    expect_receipt_over_consumption(service, asset.work_id, asset.execution_id, "ProductAssetReceiptCommitted");

    // All of it replays as it was.
    const json::Value state = stored_state(service.root());
    ASSERT_EQ(service.stop(), 0);
    ASSERT_TRUE(service.start()) << service.log_text();
    EXPECT_EQ(stored_state(service.root()), state);
    ASSERT_EQ(service.stop(), 0);
}

// A store the build before this one left, as root: "Record an audit
// artifact" run under the key `source`, its result distilled, formed and
// registered as a pack, and three works pinning it consumed, one plain and
// two that need a product asset, each waiting for its validation. Those
// consumptions recorded no evidence.
const fs::path kStoreWithConsumedPacks =
    fs::path(VANDR_SOURCE_DIR) / "core/tests/fixtures/store-an-earlier-build-left-with-consumed-packs";

TEST(ConsumedPacks, EveryWorkAnEarlierBuildConsumedMovesOn) {
    TempDir dir;
    const fs::path root = dir.path() / "state root";
    const bool own_bytes = lay_out_earlier_store(kStoreWithConsumedPacks, root, {"source"});
    // The fixture's consumed works in the order they were made, and what
    // each consumption recorded in its own event.
    const json::Value fixture_state = parsed(slurp(kStoreWithConsumedPacks / "canonical-state.json"));
    std::vector<std::string> consumed;
    for (const auto& [id, work] : fixture_state.get("works")->as_object())
        if (text_at(work, {"state"}) == "VALIDATION_PENDING") consumed.push_back(id);
    std::sort(consumed.begin(), consumed.end());
    ASSERT_EQ(consumed.size(), 3u) << "the fixture holds three consumed works";
    auto execution_of = [&](const std::string& work_id) {
        return text_at(fixture_state, {"works", work_id, "current_execution_id"});
    };
    auto consumed_pack_of = [&](const std::string& execution_id) {
        for (const auto& line : lines_of(slurp(kStoreWithConsumedPacks / "ledger/events.jsonl"))) {
            const json::Value e = parsed(line);
            if (text_at(e, {"event_type"}) == "UserPackConsumed" && text_at(e, {"execution_id"}) == execution_id)
                return value_at(e, {"payload", "consumed_pack"});
        }
        return json::Value();
    };
    const std::string plain = consumed[0], later = consumed[1], asset = consumed[2];
    EXPECT_EQ(text_at(fixture_state, {"works", plain, "product_asset_requirement"}), "NOT_REQUIRED");
    for (const auto& w : {later, asset}) EXPECT_EQ(text_at(fixture_state, {"works", w, "product_asset_requirement"}), "REQUIRED");

    ServiceProcess service(root);
    ASSERT_TRUE(service.start()) << service.log_text();
    if (own_bytes) {
        EXPECT_EQ(slurp(service.snapshot()), slurp(kStoreWithConsumedPacks / "canonical-state.json"));
    }

    // The plain one: a reference it never recorded is refused, naming its
    // consumption as the way on, with nothing written; named, the
    // consumption's own ledger record is recorded with the validation and
    // its receipt binds it.
    const std::string e_plain = execution_of(plain);
    const json::Value pack_record = consumed_pack_of(e_plain);
    ASSERT_TRUE(pack_record.is_object());
    const std::string before = slurp(service.ledger());
    const json::Value refused = send(service, "validation.record",
                                     validation(e_plain, "PASSED", {text_at(pack_record, {"pack_digest"})}));
    EXPECT_TRUE(text_at(refused, {"error", "message"})
                    .ends_with(", or the consumption of its pack, " + consumption_of(e_plain) + "; nothing was recorded"))
        << refused.to_compact();
    EXPECT_EQ(slurp(service.ledger()), before);
    ok(service, "validation.record", validation(e_plain, "PASSED", {consumption_of(e_plain)}));
    expect_consumption_evidence(stored_state(service.root()), plain, e_plain, pack_record);
    expect_receipt_over_consumption(service, plain, e_plain, "ValidationReceiptCommitted");

    // The two that need a product asset, moved on by a validation of a build
    // that took any reference: the registration settles each as a stop that
    // claims nothing, where it answered an integrity failure for good; one
    // cut off between the stop's receipt and its closure is completed by its
    // retry.
    ASSERT_EQ(service.stop(), 0);
    for (const auto& w : {later, asset})
        validate_as_before_evidence_was_bound(root, execution_of(w), {"evidence-the-earlier-build-never-recorded"});
    ASSERT_TRUE(service.start()) << service.log_text();
    auto expect_stopped = [&](const std::string& work_id, const std::string& asset_id) {
        const json::Value state = stored_state(service.root());
        const json::Value work = value_at(state, {"works", work_id});
        EXPECT_EQ(text_at(work, {"state"}), "VALIDATION_BLOCKED");
        const json::Value record = value_at(state, {"product_assets", asset_id});
        EXPECT_EQ(text_at(work, {"receipt_id"}), text_at(record, {"work_receipt_id"}));
        EXPECT_EQ(text_at(work, {"closure_id"}), text_at(record, {"work_closure_id"}));
        EXPECT_EQ(text_at(record, {"final_report", "closure_disposition"}), "BLOCKED");
        const json::Value receipt = value_at(state, {"receipts", text_at(work, {"receipt_id"})});
        EXPECT_EQ(text_at(receipt, {"claim_boundary"}), "PRODUCT_ASSET_VALIDATION_EVIDENCE_NOT_RECORDED_NOTHING_CLAIMED");
        for (const char* none : {"validation_id", "evidence_set_id", "evidence_set_digest"})
            EXPECT_EQ(value_at(receipt, {none}), json::Value()) << none;
        EXPECT_EQ(text_at(receipt, {"product_asset_ref"}), asset_id);
        const json::Value closure = value_at(state, {"closures", text_at(work, {"closure_id"})});
        EXPECT_EQ(text_at(closure, {"disposition"}), "BLOCKED");
        EXPECT_EQ(value_at(closure, {"human_acceptance_required"}), json::Value(false));
        EXPECT_EQ(last_of(types_for(service, work_id), 3),
                  (std::vector<std::string>{"ProductAssetBound", "ReceiptIssued", "ClosureEvaluated"}));
    };
    const std::size_t lines_before = lines_of(slurp(service.ledger())).size();
    const json::Value stopped = ok(service, "tresmill.product_asset.register", asset_registration(asset, "asset-2"));
    EXPECT_EQ(text_at(stopped, {"work_state"}), "VALIDATION_BLOCKED");
    expect_stopped(asset, "asset-2");
    const json::Value replayed = ok(service, "tresmill.product_asset.register", asset_registration(asset, "asset-2"));
    EXPECT_EQ(value_at(replayed, {"replayed"}), json::Value(true));
    EXPECT_EQ(text_at(replayed, {"receipt_id"}), text_at(stopped, {"receipt_id"}));

    // The lines of that registration tell where the next one's closure begins.
    const auto lines = lines_of(slurp(service.ledger()));
    ASSERT_EQ(lines.size(), lines_before + 3);
    rlimit original{};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, nullptr, &original), 0);
    const rlimit cut{static_cast<rlim_t>(fs::file_size(service.ledger()) + lines[lines_before].size() + 1 +
                                         lines[lines_before + 1].size() + 1 + lines[lines_before + 2].size() / 2),
                     original.rlim_max};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &cut, nullptr), 0);
    const json::Value cut_off = send(service, "tresmill.product_asset.register", asset_registration(later, "asset-3"));
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &original, nullptr), 0);
    EXPECT_NE(text_at(cut_off, {"status"}), "OK") << cut_off.to_compact();
    EXPECT_EQ(text_at(stored_state(service.root()), {"works", later, "state"}), "RECEIPT_ISSUED");
    EXPECT_EQ(text_at(ok(service, "tresmill.product_asset.register", asset_registration(later, "asset-3")),
                      {"work_state"}),
              "VALIDATION_BLOCKED");
    expect_stopped(later, "asset-3");

    // And so it opens again.
    const json::Value state = stored_state(service.root());
    ASSERT_EQ(service.stop(), 0);
    ASSERT_TRUE(service.start()) << service.log_text();
    EXPECT_EQ(stored_state(service.root()), state);
    ASSERT_EQ(service.stop(), 0);
}

}  // namespace consumed_packs
}  // namespace store_service
