/*
 * Checks that a customer-facing final audit report carries the responsibility notice unaltered and
 * makes none of the claims the notice forbids. The notice contract and its registry are first
 * parsed and verified against each other and against a recomputed digest. The report's binding is
 * then compared with the verified contract, and last the report text is searched. Each stage
 * relies on the one before it, and the first failure ends the check with its error. The overloads
 * without documents use the embedded ones.
 */
#include "report_product_truth/responsibility.hpp"

#include <cstddef>
#include <utility>

#include "headless/util/util.hpp"

namespace report_product_truth::documents {
extern const unsigned char responsibility_notice_contract[];
extern const std::size_t responsibility_notice_contract_size;
extern const unsigned char report_product_truth_registry[];
extern const std::size_t report_product_truth_registry_size;
}  // namespace report_product_truth::documents

namespace report_product_truth {

namespace {

using E = ResponsibilityValidationError;

constexpr std::string_view CONTRACT_SCHEMA = "zantic.final-audit-report-responsibility-notice.v1";
constexpr std::string_view REGISTRY_SCHEMA = "zantic.report-product-truth-registry.v1";
constexpr std::string_view ENGINE_OWNER = "VANDR_ENGINE_RUST";
constexpr std::string_view CONTRACT_PATH =
    "Zantic-Contract/contracts/reporting/final_audit_report_responsibility_notice.json";

// The view copies nothing and takes its length from the size, so the bytes need no terminator but
// must outlive the view.
std::string_view text_of(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// Lower-cases for the claim search. The claims are ASCII, and the only
// non-ASCII characters that lower-case to ASCII letters are the Kelvin sign
// (to k) and the capital I with dot (to i and a combining dot), so folding
// ASCII letters and the Kelvin sign finds exactly what full Unicode
// lower-casing would.
std::string fold(std::string_view s) {
    std::string out;
    // A hint and not a limit: U+0130 takes two bytes in and three out, so the result can be longer
    // than the input.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(char(c - 'A' + 'a'));
        } else if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {  // U+212A KELVIN SIGN
            out.push_back('k');
            // Together with the loop's own step this passes the sign's three bytes. Near the end
            // of the text compare shortens its range, so a cut-off sequence is unequal and is
            // copied byte by byte.
            i += 2;
        } else if (s.compare(i, 2, "\xC4\xB0") == 0) {  // U+0130 to i + U+0307
            out += "i\xCC\x87";
            i += 1;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// An empty needle is found in any text, so an empty prohibited claim would refuse each report that
// reaches the claim search.
bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::string_view name(ResponsibilityValidationError e) {
    switch (e) {
        case E::ContractMalformed: return "ContractMalformed";
        case E::RegistryMalformed: return "RegistryMalformed";
        case E::CanonicalOwnerMismatch: return "CanonicalOwnerMismatch";
        case E::ContractDigestMismatch: return "ContractDigestMismatch";
        case E::RegistryIdentityMismatch: return "RegistryIdentityMismatch";
        case E::NoticeRequired: return "NoticeRequired";
        case E::NoticeIdMismatch: return "NoticeIdMismatch";
        case E::NoticeRevisionMismatch: return "NoticeRevisionMismatch";
        case E::NoticeDigestMismatch: return "NoticeDigestMismatch";
        case E::NoticeTextMismatch: return "NoticeTextMismatch";
        case E::NoticeInvariantMismatch: return "NoticeInvariantMismatch";
        case E::ProhibitedFinalAuthorityClaim: return "ProhibitedFinalAuthorityClaim";
    }
    // Reached by a value that is none of the enumerators. With no default in the switch, a
    // compiler can warn when a new one is left out.
    return "ContractMalformed";
}

NoticeDocuments embedded_documents() {
    return {text_of(documents::responsibility_notice_contract, documents::responsibility_notice_contract_size),
            text_of(documents::report_product_truth_registry, documents::report_product_truth_registry_size)};
}

std::expected<std::string, ResponsibilityValidationError> notice_digest(const ResponsibilityNoticePayload& payload) {
    // Hashing the compact form of the parsed record makes the digest independent of spacing and
    // member order in the document.
    auto value = json::to_value(payload);  // objects hold their keys in ascending byte order
    if (!value) return std::unexpected(E::ContractMalformed);
    return headless::util::sha256_prefixed(value->to_compact());
}

std::expected<VerifiedNoticeContract, ResponsibilityValidationError> load_verified_notice_contract() {
    return load_verified_notice_contract(embedded_documents());
}

std::expected<VerifiedNoticeContract, ResponsibilityValidationError> load_verified_notice_contract(
    const NoticeDocuments& documents) {
    auto contract = json::from_text<ResponsibilityNoticeContract>(documents.contract, json::Nesting::ReadValues);
    if (!contract) return std::unexpected(E::ContractMalformed);
    auto registry = json::from_text<ReportProductTruthRegistry>(documents.registry, json::Nesting::ReadValues);
    if (!registry) return std::unexpected(E::RegistryMalformed);

    // A wrong schema or digest algorithm gives the same error as a wrong owner. The algorithm is
    // settled here, before the digest is computed.
    if (contract->schema != CONTRACT_SCHEMA || contract->canonical_authority_owner != ENGINE_OWNER ||
        contract->product_truth_source != "ZANTIC_CONTRACT" || contract->digest_algorithm != "SHA-256_CANONICAL_JSON_V1" ||
        registry->schema != REGISTRY_SCHEMA || registry->canonical_semantic_owner != ENGINE_OWNER)
        return std::unexpected(E::CanonicalOwnerMismatch);

    auto digest = notice_digest(contract->digest_payload);
    if (!digest) return std::unexpected(digest.error());
    // The comparison is on the whole string, so the contract must write its digest with the same
    // prefix and letter case as sha256_prefixed.
    if (*digest != contract->digest) return std::unexpected(E::ContractDigestMismatch);

    const auto& payload = contract->digest_payload;
    for (auto& entry : registry->notices) {
        if (entry.notice_id != payload.notice_id) continue;
        if (entry.current_revision != payload.notice_revision || entry.digest != contract->digest ||
            entry.contract_path != CONTRACT_PATH || entry.applies_to != payload.applies_to ||
            entry.missing_notice_policy != "INVALID_FINAL_AUDIT_REPORT" || entry.unknown != "DENY")
            return std::unexpected(E::RegistryIdentityMismatch);
        // The loop variable is a non-const reference so that the entry can be moved out. Since
        // payload refers into the contract, it must not be used after this move.
        return VerifiedNoticeContract{std::move(*contract), std::move(entry)};
    }
    // A registry without an entry for this notice fails just like one whose entry disagrees.
    return std::unexpected(E::RegistryIdentityMismatch);
}

std::expected<void, ResponsibilityValidationError> validate_final_audit_report_responsibility(
    std::string_view report_class, std::string_view report_text,
    const std::optional<FinalAuditReportResponsibilityBinding>& binding) {
    return validate_final_audit_report_responsibility(embedded_documents(), report_class, report_text, binding);
}

std::expected<void, ResponsibilityValidationError> validate_final_audit_report_responsibility(
    const NoticeDocuments& documents, std::string_view report_class, std::string_view report_text,
    const std::optional<FinalAuditReportResponsibilityBinding>& binding) {
    // Other report classes pass at once, without the documents being read or a binding being
    // looked at.
    if (report_class != CUSTOMER_FACING_REPORT_CLASS) return {};
    // The documents are verified before the binding, so a broken contract is reported even when
    // the binding is missing.
    auto verified = load_verified_notice_contract(documents);
    if (!verified) return std::unexpected(verified.error());
    if (!binding) return std::unexpected(E::NoticeRequired);

    const auto& contract = verified->contract;
    const auto& payload = contract.digest_payload;
    if (binding->responsibility_notice_id != payload.notice_id) return std::unexpected(E::NoticeIdMismatch);
    if (binding->responsibility_notice_revision != payload.notice_revision)
        return std::unexpected(E::NoticeRevisionMismatch);
    if (binding->responsibility_notice_digest != contract.digest) return std::unexpected(E::NoticeDigestMismatch);
    if (binding->canonical_text != payload.canonical_text) return std::unexpected(E::NoticeTextMismatch);
    if (binding->short_invariants != payload.short_invariants) return std::unexpected(E::NoticeInvariantMismatch);

    const std::string_view canonical = payload.canonical_text;
    // Splits the notice at blank lines and looks for each paragraph separately, so the report may
    // place other text between them. For "A\n\nBC" the first cut is at 1 and gives "A"; from
    // becomes 3, no further cut is found, and "BC" is the last piece.
    for (std::size_t from = 0;;) {
        const std::size_t cut = canonical.find("\n\n", from);
        if (!contains(report_text, canonical.substr(from, cut == std::string_view::npos ? cut : cut - from)))
            return std::unexpected(E::NoticeTextMismatch);
        if (cut == std::string_view::npos) break;
        from = cut + 2;
    }
    // Unlike the claims below, the invariants must appear with their exact letter case.
    for (const auto& invariant : payload.short_invariants)
        if (!contains(report_text, invariant)) return std::unexpected(E::NoticeInvariantMismatch);
    // Both sides are folded, the report just once. The search covers the notice paragraphs too, so
    // a claim whose wording occurs inside one of them would refuse every report that carries the
    // notice. Matches inside longer words count: "final" is found in "Finally".
    const std::string folded = fold(report_text);
    for (const auto& claim : payload.prohibited_claims)
        if (contains(folded, fold(claim))) return std::unexpected(E::ProhibitedFinalAuthorityClaim);
    return {};
}

}  // namespace report_product_truth
