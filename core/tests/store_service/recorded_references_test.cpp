// What a step of the real service names that the service itself did not
// record: evidence a validation names, of any outcome, a staging receipt an
// intent's input names and a pack its selection pins. Each is refused with
// nothing written (the ledger and the snapshot as they were); what the
// service did record is still taken, and the record that keeps it names it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "held_work.hpp"
#include "headless/domain/work_enums.hpp"
#include "headless/input_staging/requests.hpp"
#include "headless/ipc/client.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "receipt_checks.hpp"
#include "service_process.hpp"

namespace store_service {
namespace recorded_references {

using held_work::hold_execution;
using held_work::HeldExecution;
using held_work::object;
using held_work::ok;
using held_work::send;
using held_work::submission;
using held_work::texts;
using held_work::validation;
using store_test::slurp;
using store_test::TempDir;
using test_support::list_at;
using test_support::stored_state;
using test_support::text_at;
using test_support::value_at;

// What the store holds on disk: a refused step leaves both as they were.
struct Stored {
    std::string ledger, snapshot;
    bool operator==(const Stored&) const = default;
};
Stored stored(const ServiceProcess& s) { return {slurp(s.ledger()), slurp(s.snapshot())}; }

// The refusal of a step, by its code and the start of its message, and that
// it wrote nothing.
void expect_refused_unwritten(const ServiceProcess& s, const json::Value& answer, const std::string& lead,
                              const Stored& before) {
    EXPECT_EQ(text_at(answer, {"status"}), "ERROR") << answer.to_compact();
    EXPECT_EQ(text_at(answer, {"error", "code"}), "VANDR_IPC_MALFORMED_REQUEST") << answer.to_compact();
    const std::string message = text_at(answer, {"error", "message"});
    EXPECT_TRUE(message.starts_with(lead)) << message;
    EXPECT_TRUE(message.ends_with("; nothing was recorded")) << message;
    EXPECT_TRUE(stored(s) == before) << "the refused step wrote to the store";
}

// A validation the desktop records for an execution it ran elsewhere names
// evidence: forged ids, another work's evidence, or its own beside a forged
// one are refused on every outcome, as a passed one always was; its own is
// recorded on every outcome and is all the execution names.
TEST(RecordedReferences, AValidationOfAnyOutcomeNamesOnlyEvidenceTheServiceRecordedForItsExecution) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    const auto pending = headless::domain::WorkState::ValidationPending;
    const HeldExecution a = hold_execution(service, pending);
    const HeldExecution b = hold_execution(service, pending);
    const HeldExecution c = hold_execution(service, pending);
    ASSERT_FALSE(a.evidence_id.empty() || b.evidence_id.empty() || c.evidence_id.empty());

    const struct {
        std::vector<std::string> refs;
        std::string unrecorded;
    } forged[] = {
        {{"evidence-forged-2"}, "evidence-forged-2"},
        {{b.evidence_id}, b.evidence_id},
        {{a.evidence_id, "evidence-forged-2"}, "evidence-forged-2"},
    };
    const Stored before = stored(service);
    for (const char* disposition : {"BLOCKED", "FAILED", "PASSED"})
        for (const auto& f : forged) {
            SCOPED_TRACE(std::string(disposition) + " naming " + texts(f.refs).to_compact());
            expect_refused_unwritten(service, send(service, "validation.record", validation(a.execution_id, disposition, f.refs)),
                                     "VALIDATION_EVIDENCE_NOT_RECORDED: evidence " + f.unrecorded +
                                         " is not recorded for execution " + a.execution_id,
                                     before);
        }

    const struct {
        const HeldExecution& held;
        const char* disposition;
        const char* work_state;
    } genuine[] = {
        {a, "PASSED", "AWAITING_HUMAN_ACCEPTANCE"},
        {b, "FAILED", "VALIDATION_FAILED"},
        {c, "BLOCKED", "VALIDATION_BLOCKED"},
    };
    for (const auto& g : genuine) {
        SCOPED_TRACE(g.disposition);
        const json::Value recorded =
            ok(service, "validation.record", validation(g.held.execution_id, g.disposition, {g.held.evidence_id}));
        EXPECT_EQ(text_at(recorded, {"work_state"}), g.work_state);
        EXPECT_EQ(text_at(recorded, {"validation_disposition"}), g.disposition);
    }
    // Read back after a restart: each execution names its own evidence alone.
    ASSERT_EQ(service.stop(), 0);
    ASSERT_TRUE(service.start()) << service.log_text();
    const json::Value state = stored_state(service.root());
    for (const auto& g : genuine) {
        SCOPED_TRACE(g.disposition);
        EXPECT_EQ(value_at(state, {"executions", g.held.execution_id, "evidence_references"}), texts({g.held.evidence_id}));
        EXPECT_EQ(text_at(state, {"executions", g.held.execution_id, "validation"}), g.disposition);
        auto shown = service.ctl({"work", "show", g.held.work_id, "--json"});
        ASSERT_EQ(shown.exit_code, 0) << shown.err;
        EXPECT_EQ(shown.out.find("evidence-forged-2"), std::string::npos) << shown.out;
    }
    ASSERT_EQ(service.stop(), 0);
}

// The material of the one file the service staged for a source review
// session, as its staging receipt holds it.
json::Value staged_material(const ServiceProcess& service) {
    headless::ipc::ControlPlaneClient client(service.socket(), std::chrono::seconds(30));
    auto session = client.local_context("VANDR_GUI", "VALIDATE_CHANGE", "staged-for-an-intent");
    EXPECT_TRUE(session.has_value()) << (session ? "" : session.error().to_string());
    if (!session) return {};
    const std::string text = "The runtime registry lists seven runtimes.\n";
    headless::input_staging::LocalInputStageRequest stage{
        *session, {{"input-1", "bundle-1", "notes.txt", "text/plain", std::vector<std::uint8_t>(text.begin(), text.end())}}};
    auto payload = json::to_value(stage);
    EXPECT_TRUE(payload.has_value());
    if (!payload) return {};
    auto staged = client.local_request("local.work.stage-inputs", std::move(*payload));
    EXPECT_TRUE(staged.has_value()) << (staged ? "" : staged.error().to_string());
    if (!staged) return {};
    const auto receipts = list_at(*staged, "receipts");
    return receipts.size() == 1 ? value_at(receipts.front(), {"material"}) : json::Value();
}

// The one pack the service forms from the passed validation of a held work.
std::pair<std::string, std::string> formed_pack(ServiceProcess& service) {
    const HeldExecution held = hold_execution(service, headless::domain::WorkState::ValidationPending);
    ok(service, "validation.record", validation(held.execution_id, "PASSED", {held.evidence_id}));
    const json::Value distilled =
        ok(service, "reuse.distillation.create",
           object({{"execution_id", json::Value(held.execution_id)},
                   {"request", object({{"trigger", json::Value("EXPLICIT_USER_REQUEST")},
                                       {"workspace_scope", json::Value("WORKSPACE_1")},
                                       {"repository_scope", json::Value()}})}}));
    const json::Value formed = ok(service, "reuse.user_pack.form",
                                  object({{"distillation_id", json::Value(text_at(distilled, {"distillation", "distillation_id"}))}}));
    return {text_at(formed, {"pack", "pack_id"}), text_at(formed, {"pack", "revision"})};
}

json::Value selected(const std::string& mode, const std::string& pack_id, const std::string& revision,
                     bool allow_fallback) {
    return object({{"mode", json::Value(mode)},
                   {"requested_pack", object({{"canonical_id", json::Value(pack_id)}, {"revision", json::Value(revision)}})},
                   {"allow_fallback", json::Value(allow_fallback)},
                   {"workspace_scope", json::Value("WORKSPACE_1")},
                   {"repository_scope", json::Value()}});
}

json::Value pinned(const std::string& pack_id, const std::string& revision) {
    return selected("PIN", pack_id, revision, false);
}

// An intent the desktop submits keeps the inputs and the pin it names in the
// intent and its work: a staging receipt the service did not answer for that
// material, or a pack it does not hold at that revision, is refused with
// nothing written, on both submission commands; what it recorded is kept.
TEST(RecordedReferences, AnIntentNamesOnlyTheStagedInputsAndPacksTheServiceRecorded) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    const json::Value material = staged_material(service);
    ASSERT_TRUE(material.is_object()) << "nothing was staged";
    const std::string receipt = text_at(material, {"staging_receipt_ref"});
    const auto [pack_id, revision] = formed_pack(service);
    ASSERT_FALSE(pack_id.empty() || revision.empty());

    auto changed = [&](std::string member, json::Value value) {
        json::Value m = material;
        m.as_object().insert_or_assign(std::move(member), std::move(value));
        return json::Value(json::Array{m});
    };
    const std::string receipt_lead = "INTENT_INPUT_RECEIPT_NOT_RECORDED: input input-1 names staging receipt ";
    const std::string pack_lead = "INTENT_USER_PACK_NOT_RECORDED: the selection pins pack ";
    const struct {
        const char* what;
        std::pair<std::string, json::Value> member;
        std::string lead;
    } forged[] = {
        {"a receipt never issued", {"input_materials", changed("staging_receipt_ref", json::Value("staged-input-forged"))},
         receipt_lead + "staged-input-forged, which the service did not record"},
        {"other bytes under the receipt",
         {"input_materials", changed("sha256", json::Value("sha256:" + std::string(64, '0')))},
         receipt_lead + receipt + ", which the service did not record"},
        {"another name under the receipt", {"input_materials", changed("display_name", json::Value("secrets.txt"))},
         receipt_lead + receipt + ", which the service did not record"},
        {"a pack never formed", {"user_pack_selection", pinned("pack:user-forged", revision)},
         pack_lead + "pack:user-forged at revision " + revision + ", which the service does not hold"},
        {"a revision the pack never had", {"user_pack_selection", pinned(pack_id, "9.9.9")},
         pack_lead + pack_id + " at revision 9.9.9, which the service does not hold"},
    };
    const Stored before = stored(service);
    for (const char* command : {"intent.submit", "intent.submit.product_asset_required"})
        for (const auto& f : forged) {
            SCOPED_TRACE(std::string(command) + ": " + f.what);
            expect_refused_unwritten(service, send(service, command, submission({f.member})), f.lead, before);
        }

    const json::Value submitted = ok(service, "intent.submit",
                                     submission({{"input_materials", json::Value(json::Array{material})},
                                                 {"user_pack_selection", pinned(pack_id, revision)}}));
    const json::Value state = stored_state(service.root());
    const json::Value work = value_at(state, {"works", text_at(submitted, {"work_id"})});
    EXPECT_EQ(value_at(work, {"input_materials"}), json::Value(json::Array{material}));
    EXPECT_EQ(text_at(work, {"user_pack_selection", "requested_pack", "canonical_id"}), pack_id);
    EXPECT_EQ(value_at(state, {"intents", text_at(submitted, {"intent_id"}), "input_materials"}),
              json::Value(json::Array{material}));
    ASSERT_EQ(service.stop(), 0);
}

// A selection bound to its pack (pinned, or allowing no fallback) names only
// a pack the service holds, and its refusal names its mode; a preference
// that allows its fallback (AUTO or PREFER) may name one the service does not
// hold yet: it is admitted, keeps its selection, and its work runs without
// the pack to a passed validation.
TEST(RecordedReferences, APreferenceWithItsFallbackMayNameAPackTheServiceDoesNotHold) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    const std::string pack = "pack:user-not-held-yet", named = pack + " at revision 1.0.0";
    const struct {
        const char* mode;
        bool allow_fallback;
        std::string lead;  // empty: admitted
    } cases[] = {
        {"PIN", false, "INTENT_USER_PACK_NOT_RECORDED: the selection pins pack " + named},
        {"PIN", true, "INTENT_USER_PACK_NOT_RECORDED: the selection pins pack " + named},
        {"PREFER", false, "INTENT_USER_PACK_NOT_RECORDED: the selection in mode PREFER allows no fallback from pack " + named},
        {"AUTO", false, "INTENT_USER_PACK_NOT_RECORDED: the selection in mode AUTO allows no fallback from pack " + named},
        {"PREFER", true, ""},
        {"AUTO", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.allow_fallback ? " with" : " without") + " a fallback");
        const json::Value selection = selected(c.mode, pack, "1.0.0", c.allow_fallback);
        if (!c.lead.empty()) {
            for (const char* command : {"intent.submit", "intent.submit.product_asset_required"}) {
                SCOPED_TRACE(command);
                const Stored before = stored(service);
                const json::Value refused = send(service, command, submission({{"user_pack_selection", selection}}));
                expect_refused_unwritten(service, refused, c.lead, before);
            }
            continue;
        }
        const json::Value submitted = ok(service, "intent.submit", submission({{"user_pack_selection", selection}}));
        EXPECT_EQ(text_at(submitted, {"admission_decision"}), "ALLOW");
        const std::string work_id = text_at(submitted, {"work_id"});
        const json::Value reserved = ok(service, "execution.reserve", object({{"work_id", json::Value(work_id)}}));
        const json::Value invoked = ok(service, "executor.invoke",
                                       object({{"execution_id", json::Value(text_at(reserved, {"execution_id"}))}}));
        EXPECT_EQ(text_at(invoked, {"validation_disposition"}), "PASSED");
        EXPECT_EQ(text_at(invoked, {"work_state"}), "AWAITING_HUMAN_ACCEPTANCE");
        const json::Value state = stored_state(service.root());
        EXPECT_EQ(value_at(state, {"works", work_id, "user_pack_selection"}), selection);
        EXPECT_EQ(value_at(state, {"intents", text_at(submitted, {"intent_id"}), "user_pack_selection"}), selection);
    }
    ASSERT_EQ(service.stop(), 0);
}

// A registered product asset's correlation record names, as the receipt of
// its registration, the receipt the service issues for it: one the store
// holds, for that work and execution. No pack asset store operation takes
// place, so its asset store operation receipt says none was issued, and
// names neither that receipt nor any other.
TEST(RecordedReferences, AProductAssetsRegistrationNamesTheReceiptTheServiceIssuedForIt) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    const auto [work_id, execution_id] = held_work::reserved_work(service, "intent.submit.product_asset_required");
    ok(service, "executor.invoke", object({{"execution_id", json::Value(execution_id)}}));
    ok(service, "tresmill.product_asset.register",
       object({{"work_id", json::Value(work_id)},
               {"asset_id", json::Value("asset-1")},
               {"asset_class", json::Value("REPORT")},
               {"payload", json::Value(json::Array{json::Value(std::uint64_t(104)), json::Value(std::uint64_t(105))})},
               {"idempotency_key", json::Value("key-asset-1")}}));
    const json::Value state = stored_state(service.root());
    const std::string named = text_at(state, {"product_assets", "asset-1", "work_receipt_id"});
    const json::Value receipt = value_at(state, {"receipts", named});
    ASSERT_TRUE(receipt.is_object()) << named << " names no receipt the service holds";
    EXPECT_EQ(text_at(receipt, {"work_id"}), work_id);
    EXPECT_EQ(text_at(receipt, {"execution_id"}), execution_id);
    EXPECT_EQ(text_at(receipt, {"product_asset_ref"}), "asset-1");
    const std::string operation = text_at(state, {"product_assets", "asset-1", "tresmill", "operation_receipt_id"});
    EXPECT_EQ(operation, "NOT_ISSUED");
    EXPECT_TRUE(value_at(state, {"receipts", operation}).is_null()) << operation;
    ASSERT_EQ(service.stop(), 0);
}

}  // namespace recorded_references
}  // namespace store_service
