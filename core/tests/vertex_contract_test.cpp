// The vertex program contract check and the identifier presence check.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "headless/domain/text_checks.hpp"
#include "json/record.hpp"
#include "vertex_admission/validate.hpp"

namespace {

using namespace vertex_admission;

// Builds the contract that passes, from which the tests depart one member at a time. Its values
// have to agree with each other as well as be well formed, so a change to one may need a matching
// change elsewhere.
VertexProgramAuthorityContract valid_contract() {
    // Used both for the work order and inside the approval, so the two copies agree.
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    VertexProgramAuthorityContract c;
    c.schema = "zelk.vertex_successor_execution_authority.v1";
    c.authority_id = "authority-1";
    c.canonical_owner = "VANDR_ENGINE_RUST";
    c.authority_class = "QX_APPROVED_GRAND_MASTER_WORK_ORDER";
    c.source_grants_authority = false;
    c.authority_source_path = "docs/work-order.md";
    c.work_order_sha256 = digest;
    // Upper case hex passes for this digest, which shows that letter case alone does not make a
    // digest malformed.
    c.allowed_intent_sha256 = std::string(64, 'F');
    // Filled by position, so the order of the texts matters: swapping two strings would still
    // compile. The provider scope names the same provider twice, and the repetition is accepted.
    // The capability scope is wider than what the runtime below asks for.
    c.approval = {"approval-1",
                  "ACTIVE_UNCONSUMED",
                  "QX",
                  "2026-01-01T00:00:00Z",
                  digest,
                  "WORK_ORDER_PHASE_8_EXACTLY_ONE_APPROVED_VERTEX_PROVIDER_CALL",
                  {"vertex", "vertex"},
                  {"generate", "summarize"},
                  "one approved call",
                  true,
                  "ATOMIC_ONE_SHOT"};
    // The three counts come before the sharing flag, and each is exactly 1.
    c.budget = {"budget-1", 1, 1, 1, true, "DOES_NOT_RESET_BUDGET", "FORBIDDEN"};
    // The provider and the single capability, generate, both appear in the approval's scopes
    // above.
    c.runtime = {"vertex", "project", "europe-west4", "model", "SERVICE_ACCOUNT", {"generate"}};
    c.settings_binding = {"identity", "model-object", "connection", "route", "capability", "usage", "validation"};
    c.haa = c.production_proof = c.final_receipt = "NOT_CLAIMED";
    return c;
}

TEST(VertexContractCheck, AcceptsTheOneShapeAndRefusesEachDeparture) {
    EXPECT_TRUE(validate_vertex_program_contract(valid_contract()).has_value());
    using Mutation = std::function<void(VertexProgramAuthorityContract&)>;
    // Each entry breaks one rule and leaves the rest of the contract valid, so a refusal can be
    // traced to that rule. Blank texts include tabs, newlines and a multi-byte Unicode space as
    // well as the empty string. In the digest case entry only the contract's copy is raised to
    // upper case, so it no longer matches the approval's lower case copy. The last entry asks for
    // embed, which the approved generate and summarize do not cover.
    const std::pair<const char*, Mutation> departures[] = {
        {"schema", [](auto& c) { c.schema += "x"; }},
        {"owner", [](auto& c) { c.canonical_owner = "VANDR"; }},
        {"class", [](auto& c) { c.authority_class = ""; }},
        {"grants", [](auto& c) { c.source_grants_authority = true; }},
        {"source path blank", [](auto& c) { c.authority_source_path = " \t"; }},
        {"work order not hex", [](auto& c) { c.work_order_sha256[3] = 'g'; }},
        {"intent short", [](auto& c) { c.allowed_intent_sha256.pop_back(); }},
        {"settings blank", [](auto& c) { c.settings_binding.validation_record_id = "\xe3\x80\x80"; }},
        {"runtime blank", [](auto& c) { c.runtime.credential_class = ""; }},
        {"haa", [](auto& c) { c.haa = "CLAIMED"; }},
        {"approval state", [](auto& c) { c.approval.approval_state = "CONSUMED"; }},
        {"approved by", [](auto& c) { c.approval.approved_by = "qx"; }},
        {"recorded at blank", [](auto& c) { c.approval.approval_recorded_at_utc = " "; }},
        {"digest case", [](auto& c) { for (auto& ch : c.work_order_sha256) ch = static_cast<char>(std::toupper(ch)); }},
        {"basis", [](auto& c) { c.approval.approval_basis = "ANY"; }},
        {"provider scope", [](auto& c) { c.approval.provider_scope = {"other"}; }},
        {"expires", [](auto& c) { c.approval.expires_after_consumption = false; }},
        {"consumption", [](auto& c) { c.approval.consumption_policy = "REUSABLE"; }},
        {"reason blank", [](auto& c) { c.approval.execution_reason = "\n"; }},
        {"two calls", [](auto& c) { c.budget.authorized_calls = 2; }},
        {"not shared", [](auto& c) { c.budget.shared_across_projections = false; }},
        {"reset policy", [](auto& c) { c.budget.evidence_root_change_policy = "RESETS"; }},
        {"rollover", [](auto& c) { c.budget.budget_rollover = "ALLOWED"; }},
        {"no capabilities", [](auto& c) { c.runtime.capabilities.clear(); }},
        {"capability outside scope", [](auto& c) { c.runtime.capabilities.push_back("embed"); }},
    };
    for (const auto& [name, mutate] : departures) {
        // A fresh contract for each departure keeps an earlier change from causing a later
        // refusal.
        auto c = valid_contract();
        mutate(c);
        auto r = validate_vertex_program_contract(c);
        ASSERT_FALSE(r.has_value()) << name;
        // The departures share one failure code, so the entry's name is what tells them apart when
        // a check fails.
        EXPECT_EQ(vertex_successor_failure_code(r.error()), "VERTEX_SUCCESSOR_CONTRACT_INVALID") << name;
    }
    // A broader capability scope and any non-blank time text pass.
    auto c = valid_contract();
    // The rule runs one way: the runtime's capabilities must lie within the approved scope, but
    // the scope may hold more.
    c.approval.capability_scope.push_back("embed");
    // The time is checked for being present, not parsed as a date.
    c.approval.approval_recorded_at_utc = "yesterday";
    c.approval.expires_after_consumption = true;
    EXPECT_TRUE(validate_vertex_program_contract(c).has_value());
}

// The budget's array form lists the three counts before the sharing flag.
TEST(VertexContractReading, BudgetArrayFormMatchesTheObjectForm) {
    // The extra member note is skipped when the object form is read, so it does not hinder the
    // comparison below.
    auto object = json::from_text<VertexCallBudgetContract>(
        R"({"budget_id":"vertex-successor-budget-20260728","authorized_calls":1,"native_projection_calls":1,)"
        R"("code_assistant_projection_calls":1,"shared_across_projections":true,)"
        R"("evidence_root_change_policy":"DOES_NOT_RESET_BUDGET","budget_rollover":"FORBIDDEN","note":[1]})");
    ASSERT_TRUE(object.has_value()) << object.error().message;
    const std::string array =
        R"(["vertex-successor-budget-20260728",1,1,1,true,"DOES_NOT_RESET_BUDGET","FORBIDDEN"])";
    auto from_array = json::from_text<VertexCallBudgetContract>(array);
    ASSERT_TRUE(from_array.has_value()) << from_array.error().message;
    // Comparing the rewritten texts covers all the written members at once, and note is gone from
    // both sides by then.
    EXPECT_EQ(json::to_compact(*from_array).value(), json::to_compact(*object).value());
    // Six elements of seven: the final rollover text is left out, and a short array is refused
    // rather than filled with a default.
    auto short_array = json::from_text<VertexCallBudgetContract>(
        R"(["vertex-successor-budget-20260728",1,1,1,true,"DOES_NOT_RESET_BUDGET"])");
    ASSERT_FALSE(short_array.has_value());
    // Only this part of the message is pinned, so the wording around it may change.
    EXPECT_NE(short_array.error().message.find("struct VertexCallBudgetContract with 7 elements"), std::string::npos);
    // The flag in a count's place is a type error, not a silent reading.
    EXPECT_FALSE(json::from_text<VertexCallBudgetContract>(
                     R"(["vertex-successor-budget-20260728",true,1,1,1,"DOES_NOT_RESET_BUDGET","FORBIDDEN"])")
                     .has_value());
}

TEST(IdentifierPresence, UnicodeWhiteSpaceIsBlank) {
    using headless::domain::identifiers_present;
    // Identifiers are passed as a fixed set of 15, and a single blank one makes the whole set
    // fail.
    std::array<std::string_view, 15> values;
    values.fill("id");
    EXPECT_TRUE(identifiers_present(values));
    // Besides the empty string and ASCII white space, these are single code points of two or three
    // UTF-8 bytes, which a byte-by-byte ASCII test would not recognise as blank.
    const std::string_view blanks[] = {"", " ", "\t\n\v\f\r", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80",
                                       "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
                                       "\xe3\x80\x80"};
    for (auto b : blanks) {
        // The first and last positions are tried, so a loop that skips either end is caught.
        for (std::size_t i : {std::size_t{0}, std::size_t{14}}) {
            auto v = values;
            v[i] = b;
            EXPECT_FALSE(identifiers_present(v)) << i;
        }
    }
    // Zero-width space (U+200B) is not white space; white space inside or around text is fine.
    auto v = values;
    v[7] = "\xe2\x80\x8b";
    EXPECT_TRUE(identifiers_present(v));
    v[7] = " a b\xe3\x80\x80";
    EXPECT_TRUE(identifiers_present(v));
    // Trimming works on both ends, taking the no-break space and the plain space in front and the
    // tab behind, and leaves the space between x and y.
    EXPECT_EQ(headless::domain::trim_unicode_whitespace("\xc2\xa0 x y\t"), "x y");
}

}  // namespace
