/*
 * Checks the responsibility notice that a customer-facing audit report must carry. Two embedded
 * documents, a contract and a registry, are loaded and verified against each other, and a report
 * is then judged by its class, its binding to the notice and its text. The tests start from a
 * binding and a text that pass and spoil one thing at a time, so that each outcome has a single
 * cause. The passing binding takes its digest from the loaded contract, so those cases rely on the
 * embedded documents verifying. The last test reads the underlying records directly.
 */
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_product_truth/responsibility.hpp"

using namespace report_product_truth;
using E = ResponsibilityValidationError;

namespace {

// The three paragraphs are written out here and not taken from the contract, so a change of
// wording in the document has to be repeated here before the tests pass.
const std::string kP1 =
    "This report contains technical evidence, validation results, execution records, audit information, and "
    "provenance generated or collected through Quenvale.";
const std::string kP2 =
    "This report does not constitute legal advice, regulatory advice, compliance certification, professional "
    "judgment, or final organizational acceptance.";
const std::string kP3 =
    "Final review, authorization, acceptance, deployment, business use, and resulting legal or regulatory decisions "
    "remain with the authorized human and organizational authorities.";
const std::vector<std::string> kInvariants = {"Evidence \u2260 Judgment", "Validation \u2260 Acceptance",
                                              "Receipt \u2260 Authorization",
                                              "Quenvale \u2260 Final Decision Authority"};

// Builds a binding that passes. The values follow the order of the struct's members: id, revision,
// digest, text, invariants. If the documents do not load, the failure is recorded and the digest
// left empty, so nothing is read from a missing contract.
FinalAuditReportResponsibilityBinding good_binding() {
    auto contract = load_verified_notice_contract();
    EXPECT_TRUE(contract.has_value());
    return {"QUENVALE_FINAL_AUDIT_RESPONSIBILITY", "1.0.0", contract ? contract->contract.digest : "",
            kP1 + "\n\n" + kP2 + "\n\n" + kP3, kInvariants};
}

// Here the paragraphs are separated by one newline, while the binding's canonical text has a blank
// line between them. The report still passes, so its text is not required to contain the canonical
// text as one piece, only its parts.
std::string good_text() {
    std::string t = "Final audit report\n" + kP1 + "\n" + kP2 + "\n" + kP3 + "\n";
    for (const auto& i : kInvariants) t += i + "\n";
    return t;
}

// Changes the first occurrence only. A `from` that is not found is recorded as a failure, since
// otherwise a case would run on unchanged input and test nothing.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Turns success and each error into a plain string, so that the case tables can hold the expected
// outcome and a failure prints readable names.
std::string name_of(const std::expected<void, E>& r) { return r ? "ok" : std::string(name(r.error())); }

}  // namespace

TEST(ReportProductTruth, EmbeddedDocumentsVerify) {
    auto v = load_verified_notice_contract();
    ASSERT_TRUE(v.has_value()) << name(v.error());
    EXPECT_EQ(v->entry.notice_id, "QUENVALE_FINAL_AUDIT_RESPONSIBILITY");
    // The registry's copy of the digest has to match the contract's, and the next check recomputes
    // it from the payload. Editing the payload therefore means updating the digest in both
    // documents.
    EXPECT_EQ(v->entry.digest, v->contract.digest);
    EXPECT_EQ(notice_digest(v->contract.digest_payload).value(), v->contract.digest);
    EXPECT_EQ(v->contract.digest_payload.short_invariants, kInvariants);
    EXPECT_EQ(v->contract.digest_payload.canonical_text, kP1 + "\n\n" + kP2 + "\n\n" + kP3);
    EXPECT_TRUE(v->contract.digest_payload.authority_boundary.governance_controls_remain_enforced);
}

TEST(ReportProductTruth, OtherReportClassesNeedNoNotice) {
    // No text and no binding are needed, because the class settles the result first.
    EXPECT_EQ(name_of(validate_final_audit_report_responsibility("FINAL_WORK_REPORT", "", std::nullopt)), "ok");
    // Even broken documents are not read for them.
    EXPECT_EQ(name_of(validate_final_audit_report_responsibility({"{", "{"}, "final_customer_facing_audit_report", "",
                                                                 std::nullopt)),
              "ok");
}

TEST(ReportProductTruth, BindingAndText) {
    const auto b = good_binding();
    const std::string text = good_text();
    struct Case {
        const char* name;
        std::optional<FinalAuditReportResponsibilityBinding> binding;
        std::string text;
        const char* want;
    };
    // Copies the good binding, applies one change to the copy and wraps it as an optional. `b`
    // itself stays intact for the cases that follow.
    auto with = [&b](auto change) {
        auto c = b;
        change(c);
        return std::optional(c);
    };
    std::string digest_off = b.responsibility_notice_digest;
    // Swaps the last digit for one that surely differs: '0' becomes '1' and anything else becomes
    // '0'. The length stays the same, so the refusal comes from the value and not from the form.
    digest_off.back() = digest_off.back() == '0' ? '1' : '0';
    // The binding has to equal the notice exactly, down to the blank lines and the order of the
    // invariants. The report text is then searched for the paragraphs, the invariants and the
    // prohibited claims. Claims are found in any of the tested letter cases, but only when written
    // on one line: with a newline inside, "approves\nthis action" does not match and the report
    // passes.
    const Case cases[] = {
        {"intact", b, text, "ok"},
        {"no binding", std::nullopt, text, "NoticeRequired"},
        {"other id", with([](auto& c) { c.responsibility_notice_id = "OTHER"; }), text, "NoticeIdMismatch"},
        {"other revision", with([](auto& c) { c.responsibility_notice_revision = "1.0.1"; }), text,
         "NoticeRevisionMismatch"},
        {"digest off by one digit", with([&](auto& c) { c.responsibility_notice_digest = digest_off; }), text,
         "NoticeDigestMismatch"},
        {"paragraphs joined by one newline",
         with([](auto& c) { c.canonical_text = replaced(c.canonical_text, "\n\n", "\n"); }), text, "NoticeTextMismatch"},
        {"invariants reordered", with([](auto& c) { std::swap(c.short_invariants[0], c.short_invariants[1]); }), text,
         "NoticeInvariantMismatch"},
        {"one invariant missing", with([](auto& c) { c.short_invariants.pop_back(); }), text,
         "NoticeInvariantMismatch"},
        {"text lacks second paragraph", b, replaced(text, kP2, ""), "NoticeTextMismatch"},
        {"text lacks an invariant", b, replaced(text, "Receipt \u2260 Authorization", "Receipt != Authorization"),
         "NoticeInvariantMismatch"},
        {"claim in capitals", b, text + "QUENVALE APPROVES THIS ACTION.", "ProhibitedFinalAuthorityClaim"},
        {"claim as written", b, text + "Quenvale assumes final legal responsibility",
         "ProhibitedFinalAuthorityClaim"},
        {"claim broken by a line", b, text + "Quenvale approves\nthis action", "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_of(validate_final_audit_report_responsibility(CUSTOMER_FACING_REPORT_CLASS, c.text, c.binding)),
                  c.want)
            << c.name;
    }
    // The three bytes are the UTF-8 form of the Kelvin sign, U+212A, whose Unicode lower case is
    // the one-byte letter k. Text after a claim that changes length when folded must not keep the
    // claim from being found. The escape ends before "now" only because n is not a hexadecimal
    // digit; a letter from a to f there would be read as part of it.
    const std::string kelvin = text + "Quenvale guarantees legal compliance, as we \xE2\x84\xAAnow";
    EXPECT_EQ(name_of(validate_final_audit_report_responsibility(CUSTOMER_FACING_REPORT_CLASS, kelvin, b)),
              "ProhibitedFinalAuthorityClaim");
}

// A broken document fails every customer-facing report with its own variant.
TEST(ReportProductTruth, BrokenDocuments) {
    // The documents are copied into strings, since every case edits its own copy.
    const auto docs = embedded_documents();
    const std::string contract(docs.contract), registry(docs.registry);
    // Taken from the intact contract, so the registry case below finds the current digest without
    // repeating it here.
    const std::string digest = load_verified_notice_contract()->contract.digest;
    struct Case {
        const char* name;
        std::string contract;
        std::string registry;
        const char* want;
    };
    // Each case spoils one document and leaves the other as embedded. Cutting the contract to 40
    // characters breaks its syntax, while `[]` is valid JSON that cannot be read as the registry,
    // and both kinds count as malformed. Changing one full stop in the payload leaves the stored
    // digest behind, so the recomputed one differs. The replacement registry digest keeps the
    // usual shape, a prefix and 64 digits, so that only its value is wrong.
    const Case cases[] = {
        {"contract not JSON", contract.substr(0, 40), registry, "ContractMalformed"},
        {"contract lacks a field", replaced(contract, "\"final_report_requirement\"", "\"final_report_requirements\""),
         registry, "ContractMalformed"},
        {"registry not JSON", contract, "[]", "RegistryMalformed"},
        {"foreign owner", replaced(contract, "\"VANDR_ENGINE_RUST\"", "\"SOMEONE_ELSE\""), registry,
         "CanonicalOwnerMismatch"},
        {"registry schema", contract,
         replaced(registry, "zantic.report-product-truth-registry.v1", "zantic.report-product-truth-registry.v2"),
         "CanonicalOwnerMismatch"},
        {"payload edited, digest kept", replaced(contract, "through Quenvale.", "through Quenvale!"), registry,
         "ContractDigestMismatch"},
        {"registry names another notice", contract,
         replaced(registry, "\"QUENVALE_FINAL_AUDIT_RESPONSIBILITY\"", "\"OTHER\""), "RegistryIdentityMismatch"},
        {"registry digest differs", contract, replaced(registry, digest, "sha256:" + std::string(64, '0')),
         "RegistryIdentityMismatch"},
        {"registry contract path", contract, replaced(registry, "responsibility_notice.json", "notice.json"),
         "RegistryIdentityMismatch"},
        {"registry policy", contract, replaced(registry, "\"unknown\": \"DENY\"", "\"unknown\": \"ALLOW\""),
         "RegistryIdentityMismatch"},
    };
    for (const auto& c : cases) {
        // Text and binding are good here, so the outcome can come only from the documents. The
        // binding is built from the embedded contract, not from the edited one.
        EXPECT_EQ(name_of(validate_final_audit_report_responsibility({c.contract, c.registry},
                                                                     CUSTOMER_FACING_REPORT_CLASS, good_text(),
                                                                     good_binding())),
                  c.want)
            << c.name;
    }
}

TEST(ReportProductTruth, RecordsSkipUnknownKeysAndRefuseWrongTypes) {
    // "consumers" is not a declared member and is skipped along with its nested values. The line
    // break inside the raw string is ordinary JSON whitespace.
    auto entry = json::from_text<ReportProductTruthRegistryEntry>(
        R"({"notice_id":"n","current_revision":"1","digest":"d","contract_path":"p","applies_to":[],
            "consumers":[{"x":[1]}],"missing_notice_policy":"m","unknown":"DENY"})");
    ASSERT_TRUE(entry.has_value()) << entry.error().to_string();
    EXPECT_TRUE(entry->applies_to.empty());

    // In the array form the seven values follow declaration order. The last one fills the member
    // called `unknown`, which is a declared field and has nothing to do with undeclared keys.
    auto positional = json::from_text<ReportProductTruthRegistryEntry>(R"(["n","1","d","p",["A"],"m","DENY"])");
    ASSERT_TRUE(positional.has_value());
    EXPECT_EQ(positional->unknown, "DENY");

    struct Case {
        const char* text;
        const char* message;
    };
    // Keys are case-sensitive: "Notice_id" is skipped as undeclared, and the real `notice_id` is
    // then reported missing. The array with six elements lacks `unknown`, which has no default in
    // either form.
    const Case cases[] = {
        {R"({"Notice_id":"n","current_revision":"1","digest":"d","contract_path":"p","applies_to":[],"missing_notice_policy":"m","unknown":"DENY"})",
         "missing field `notice_id`"},
        {R"({"notice_id":"n","current_revision":"1","digest":"d","contract_path":"p","applies_to":[],"missing_notice_policy":"m"})",
         "missing field `unknown`"},
        {R"(["n","1","d","p",[],"m"])", "invalid length 6, expected struct ReportProductTruthRegistryEntry with 7 elements"},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<ReportProductTruthRegistryEntry>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        // Only the start of the message is compared, so anything that follows it is left open.
        EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().to_string();
    }
    // All members are present and only the last has the wrong type, a string where a boolean
    // belongs. It must be refused and not read as true.
    auto boundary = json::from_text<ResponsibilityAuthorityBoundary>(
        R"({"technical_evidence":"a","validation_results":"a","execution_records":"a","provenance":"a",
            "legal_judgment":"a","regulatory_judgment":"a","business_acceptance":"a","human_final_authority":"a",
            "governance_controls_remain_enforced":"true"})");
    ASSERT_FALSE(boundary.has_value());
    EXPECT_NE(boundary.error().message.find("a boolean"), std::string::npos) << boundary.error().to_string();
}
