/*
 * Turns an administrative state projection and a few request details into a support package that
 * names settings without their values. The request is validated as a whole first, and nothing is
 * built from one that fails. Field names are then filtered, reason codes merged and the latest
 * audit entries copied. The digest comes last, because it covers the filled package with its own
 * member blank. Errors are returned as one of two fixed codes, so a caller does not learn which
 * check failed.
 */
#include "support_package/support_package.hpp"

#include <algorithm>
#include <utility>

#include "headless/domain/text_checks.hpp"
#include "headless/util/record_digest.hpp"
#include "headless/util/util.hpp"

namespace support_package {

JSON_ENUM_DEF(SupportTransportState, SUPPORT_TRANSPORT_STATE_VARIANTS)

JSON_RECORD_DEF(SupportPackageRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(package_id),
    JSON_F(created_at),
    JSON_F(created_by),
    JSON_F(product_revision),
    JSON_F(transport_state),
    JSON_F(transport_reason_code),
    JSON_F(state),
    JSON_F(reason_codes));

JSON_RECORD_DEF(SupportPackageRevisionSummary, json::Unknown::Refuse,
    JSON_F(state_revision),
    JSON_F(configuration_revision),
    JSON_F(policy_revision),
    JSON_F(active_product_revision),
    JSON_F(staged_product_revision));

JSON_RECORD_DEF(SupportPackageRecoverySummary, json::Unknown::Refuse,
    JSON_F(recovery_state),
    JSON_F(reconciliation_required),
    JSON_F(last_backup_digest),
    JSON_F(last_backup_manifest_digest),
    JSON_F(last_restore_digest));

JSON_RECORD_DEF(SanitizedAdminEvent, json::Unknown::Refuse,
    JSON_F(audit_id),
    JSON_F(request_id),
    JSON_F(operation),
    JSON_F(decision),
    JSON_F(reason_code),
    JSON_F(pre_revision),
    JSON_F(post_revision),
    JSON_F(mutation_applied),
    JSON_F(observed_at),
    JSON_F(evidence_digest));

JSON_RECORD_DEF(SanitizedSupportPackage, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(canonical_owner),
    JSON_F(package_id),
    JSON_F(created_at),
    JSON_F(created_by),
    JSON_F(product_revision),
    JSON_F(organization_id),
    JSON_F(appliance_id),
    JSON_F(installation_id),
    JSON_F(revisions),
    JSON_F(service),
    JSON_F(transport_state),
    JSON_F(transport_reason_code),
    JSON_F(recovery),
    JSON_F(configuration_field_names),
    JSON_F(policy_field_names),
    JSON_F(excluded_configuration_field_count),
    JSON_F(excluded_policy_field_count),
    JSON_F(reason_codes),
    JSON_F(recent_admin_events),
    JSON_F(included_categories),
    JSON_F(excluded_categories),
    JSON_F(sanitization_result),
    JSON_F(package_digest));

namespace {

// Applies to the request's codes plus the transport and service codes, counted before duplicates
// are removed.
constexpr std::size_t MAX_REASON_CODES = 32;
// Used by both the validation and the copying of audit entries. The two must cover the same
// entries, or unchecked ones would enter the package.
constexpr std::size_t RECENT_EVENTS = 20;

// Written unchanged into every built package. The list is not computed from the contents, so a new
// kind of content needs an entry here by hand.
const std::vector<std::string> INCLUDED = {
    "PRODUCT_IDENTITY",       "APPLIANCE_IDENTITY", "REVISION_SUMMARY",
    "CONFIGURATION_SCHEMA_FIELD_NAMES", "POLICY_SCHEMA_FIELD_NAMES", "SERVICE_STATE",
    "REMOTE_ADMIN_TRANSPORT_STATE",     "RECOVERY_SUMMARY",          "REASON_CODES",
    "RECENT_SANITIZED_ADMIN_EVENTS"};
// The counterpart list, also copied as it stands. It declares what is left out but does no
// filtering itself.
const std::vector<std::string> EXCLUDED = {"PASSWORDS",       "API_SECRETS",          "PRIVATE_KEYS",
                                           "REFRESH_TOKENS",  "SESSION_SECRETS",      "RAW_CUSTOMER_PAYLOAD",
                                           "CONFIGURATION_VALUES", "FULL_EVIDENCE_STORE"};

// Accepts 1 to 256 ASCII letters, digits, '-', '.', ':' or '_'. The explicit ranges keep the
// result independent of the locale, and spaces, slashes and non-ASCII bytes fail.
bool is_identifier(std::string_view s) {
    if (s.empty() || s.size() > 256) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == ':' || c == '_';
    });
}

// An identifier without lower-case letters that also mentions nothing sensitive. "DISK_FULL"
// passes, "disk_full" fails on its case, and "API_KEY_EXPIRED" fails because it contains
// "api_key".
bool is_reason_code(std::string_view s) {
    return is_identifier(s) && std::none_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
           !is_sensitive_field_name(s);
}

// 71 is the 7 characters of "sha256:" plus 64 hexadecimal digits. Digits of either case are
// accepted, and the length test runs first so that skipping 7 characters stays in range.
bool is_digest(std::string_view s) {
    if (s.size() != 71 || !s.starts_with("sha256:")) return false;
    return std::all_of(s.begin() + 7, s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// An absent digest is acceptable; a present one must be well formed.
bool optional_digest(const std::optional<std::string>& s) { return !s || is_digest(*s); }

// Checks the request before build_support_package reads it. Configuration and policy names are not
// checked here, since a bad one is left out and counted rather than failing the package.
bool valid(const SupportPackageRequest& r) {
    const auto& st = r.state;
    // Both the request and the state must carry the expected schema version, and a creation time
    // left at its default of 0 is refused.
    if (r.schema_version != SCHEMA_VERSION || st.schema_version != "vandr.appliance-admin-state.v1" ||
        st.canonical_owner != "VANDR_ENGINE_RUST" || r.created_at == 0) {
        return false;
    }
    if (!is_identifier(r.package_id) || !is_identifier(r.created_by)) return false;
    // The request must name the revision that the state reports as active, so a package cannot
    // describe one product revision and carry another's state.
    if (!is_identifier(r.product_revision) || r.product_revision != st.active_product_revision) return false;
    if (!is_identifier(st.installation_id) || !is_identifier(st.organization_id) || !is_identifier(st.appliance_id)) {
        return false;
    }
    if (st.staged_product_revision && !is_identifier(*st.staged_product_revision)) return false;
    if (!is_digest(st.state_digest) || !optional_digest(st.last_backup_digest) ||
        !optional_digest(st.last_backup_manifest_digest) || !optional_digest(st.last_restore_digest)) {
        return false;
    }
    // With 30 request codes the transport and service codes still fit, making 32. With 31 and both
    // of the others the sum is 33 and the request is refused, even if some are duplicates.
    const std::size_t codes = r.reason_codes.size() + (r.transport_reason_code ? 1 : 0) +
                              (st.service.reason_code ? 1 : 0);
    if (codes > MAX_REASON_CODES) return false;
    if (!std::all_of(r.reason_codes.begin(), r.reason_codes.end(), [](const auto& c) { return is_reason_code(c); })) {
        return false;
    }
    if (r.transport_reason_code && !is_reason_code(*r.transport_reason_code)) return false;
    if (st.service.reason_code && !is_reason_code(*st.service.reason_code)) return false;
    if (st.audit) {
        const auto& events = *st.audit;
        // For 25 entries this is 5, so entries 5 to 24 are checked. The size test comes first
        // because the unsigned subtraction would wrap for a shorter list. Older entries are not
        // exported, so a malformed one among them does not block the package.
        const std::size_t first = events.size() > RECENT_EVENTS ? events.size() - RECENT_EVENTS : 0;
        for (std::size_t i = first; i < events.size(); ++i) {
            const auto& e = events[i];
            if (!is_identifier(e.audit_id) || !is_identifier(e.request_id) || !is_reason_code(e.reason_code) ||
                !is_digest(e.evidence_digest)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Matches the words anywhere in the name and in any ASCII case, so "SMTP_Password_Hint" counts as
// sensitive. Reason codes are held to the same test as field names.
bool is_sensitive_field_name(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view word : {"password", "secret", "private_key", "api_key", "access_token", "refresh_token",
                                  "session_token", "credential"}) {
        if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
}

// Sorts each entry into one of two groups and never reads the value. From "db_password", "region"
// and "time zone" only "region" is admitted and the excluded count is 2: one name is sensitive,
// the other has a space. The map's order makes the admitted names ascending.
FieldNames collect_field_names(const std::map<std::string, json::Value>& values) {
    FieldNames out;
    for (const auto& [name, value] : values) {
        if (is_sensitive_field_name(name) || !is_identifier(name)) {
            ++out.excluded;
        } else {
            out.admitted.push_back(name);
        }
    }
    return out;
}

// Blanking the digest member lets a receiver repeat the calculation on a finished package and
// compare the result with the stored value.
std::expected<std::string, std::string> package_digest(const SanitizedSupportPackage& package) {
    auto hex = headless::util::record_digest_hex(package, {json::blank(package.package_digest)});
    if (!hex) return std::unexpected(std::string(SERIALIZATION_FAILED));
    return *hex;
}

// Takes the request by value so its strings can be moved into the package. Validation must stay
// first, because the steps after it rely on its limits.
std::expected<SanitizedSupportPackage, std::string> build_support_package(SupportPackageRequest r) {
    if (!valid(r)) return std::unexpected(std::string(REQUEST_INVALID));
    auto& st = r.state;
    auto configuration = collect_field_names(st.configuration);
    auto policy = collect_field_names(st.policy_values);

    std::vector<std::string> codes = std::move(r.reason_codes);
    // Copied rather than moved, because the package also shows the transport code in a member of
    // its own.
    if (r.transport_reason_code) codes.push_back(*r.transport_reason_code);
    if (st.service.reason_code) codes.push_back(*st.service.reason_code);
    // std::unique only drops neighbours that are equal, so sorting has to come first. Codes "B"
    // and "A" with a transport code "B" become "A", "B".
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());

    std::vector<SanitizedAdminEvent> events;
    if (st.audit) {
        const auto& audit = *st.audit;
        // Walks back from the last audit entry, at most 20 steps. With 25 entries it reads index
        // 24 first and index 5 last, the same range that was validated. The size condition also
        // keeps the index subtraction from wrapping on an empty list.
        for (std::size_t n = 0; n < audit.size() && n < RECENT_EVENTS; ++n) {
            const auto& e = audit[audit.size() - 1 - n];
            events.push_back({e.audit_id, e.request_id, e.operation, e.decision, e.reason_code, e.pre_revision,
                              e.post_revision, e.mutation_applied, e.observed_at, e.evidence_digest});
        }
    }

    // The values are matched to members by position. Many neighbours are plain strings, so
    // reordering the struct without reordering this list could still compile and put values under
    // wrong names.
    SanitizedSupportPackage p{
        std::string(SCHEMA_VERSION),
        "VANDR_ENGINE_RUST",
        std::move(r.package_id),
        r.created_at,
        std::move(r.created_by),
        std::move(r.product_revision),
        st.organization_id,
        st.appliance_id,
        st.installation_id,
        {st.revision, st.configuration_revision, st.policy_revision, st.active_product_revision,
         st.staged_product_revision},
        st.service,
        r.transport_state,
        std::move(r.transport_reason_code),
        {st.recovery_state, st.reconciliation_required, st.last_backup_digest, st.last_backup_manifest_digest,
         st.last_restore_digest},
        std::move(configuration.admitted),
        std::move(policy.admitted),
        configuration.excluded,
        policy.excluded,
        std::move(codes),
        std::move(events),
        INCLUDED,
        EXCLUDED,
        "PASS",
        {},
    };
    // Must follow every other assignment, since a later change to the package would no longer
    // match its digest.
    auto digest = package_digest(p);
    if (!digest) return std::unexpected(digest.error());
    p.package_digest = std::move(*digest);
    return p;
}

}  // namespace support_package

