// The support package of the administrative console: a sanitized snapshot of
// one appliance (identities, revisions, states, field names, reason codes,
// recent decisions) that never carries values, secrets or customer payloads,
// with a digest of its own canonical form.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appliance_admin/records.hpp"
#include "json/record.hpp"

namespace support_package {

// Required of the incoming request and written into the package, so a change affects both
// directions.
inline constexpr std::string_view SCHEMA_VERSION = "vandr.support-package.v1";
// Returned when validation fails, before any part of the package is built.
inline constexpr std::string_view REQUEST_INVALID = "SUPPORT_PACKAGE_REQUEST_INVALID";
// Returned when the finished package cannot be digested.
inline constexpr std::string_view SERIALIZATION_FAILED = "SUPPORT_PACKAGE_SERIALIZATION_FAILED";

// Pairs each enumerator with its JSON text. The list is expanded here and again in the source
// file, so an entry added once reaches both.
#define SUPPORT_TRANSPORT_STATE_VARIANTS(X)               \
    X(Disconnected, "DISCONNECTED")                       \
    X(Connecting, "CONNECTING")                           \
    X(Authenticating, "AUTHENTICATING")                   \
    X(Connected, "CONNECTED")                             \
    X(ReauthRequired, "REAUTH_REQUIRED")                  \
    X(TrustFailed, "TRUST_FAILED")                        \
    X(TargetMismatch, "TARGET_MISMATCH")                  \
    X(ApplianceUnavailable, "APPLIANCE_UNAVAILABLE")      \
    X(LocalAdminUnavailable, "LOCAL_ADMIN_UNAVAILABLE")
JSON_ENUM(SupportTransportState, SUPPORT_TRANSPORT_STATE_VARIANTS)

struct SupportPackageRequest {
    std::string schema_version;
    std::string package_id;
    // Zero is refused, so a caller has to set it.
    std::uint64_t created_at = 0;
    std::string created_by;
    // Must equal the active product revision inside the state.
    std::string product_revision;
    SupportTransportState transport_state{};
    // Counts towards the limit on reason codes and must pass the same check as they do.
    std::optional<std::string> transport_reason_code;
    // Carries full configuration and policy values. Only admitted names and counts of the rest are
    // taken from those maps.
    appliance_admin::ApplianceAdminStateProjection state;
    std::vector<std::string> reason_codes;
};
JSON_RECORD(SupportPackageRequest);

// Copied from the state; the active revision also appears as the package's product revision, since
// validation requires the two to be equal.
struct SupportPackageRevisionSummary {
    std::uint64_t state_revision = 0;
    std::uint64_t configuration_revision = 0;
    std::uint64_t policy_revision = 0;
    std::string active_product_revision;
    std::optional<std::string> staged_product_revision;
};
JSON_RECORD(SupportPackageRevisionSummary);

// Each digest may be absent. One that is present has passed the "sha256:" form check.
struct SupportPackageRecoverySummary {
    appliance_admin::RecoveryLifecycleState recovery_state{};
    bool reconciliation_required = false;
    std::optional<std::string> last_backup_digest;
    std::optional<std::string> last_backup_manifest_digest;
    std::optional<std::string> last_restore_digest;
};
JSON_RECORD(SupportPackageRecoverySummary);

// Filled member by member from an audit entry, by position. Anything else the entry holds stays
// behind, so a new member here needs a deliberate copy in build_support_package.
struct SanitizedAdminEvent {
    std::string audit_id;
    std::string request_id;
    appliance_admin::AdminOperation operation{};
    appliance_admin::AdminDecisionState decision{};
    std::string reason_code;
    std::uint64_t pre_revision = 0;
    std::uint64_t post_revision = 0;
    bool mutation_applied = false;
    std::uint64_t observed_at = 0;
    std::string evidence_digest;
};
JSON_RECORD(SanitizedAdminEvent);

// The member order is a contract with the positional initializer in build_support_package; change
// both together.
struct SanitizedSupportPackage {
    std::string schema_version;
    std::string canonical_owner;
    std::string package_id;
    std::uint64_t created_at = 0;
    std::string created_by;
    std::string product_revision;
    std::string organization_id;
    std::string appliance_id;
    std::string installation_id;
    SupportPackageRevisionSummary revisions;
    appliance_admin::ApplianceServiceState service;
    SupportTransportState transport_state{};
    // Shown here on its own and also merged into the reason codes.
    std::optional<std::string> transport_reason_code;
    SupportPackageRecoverySummary recovery;
    std::vector<std::string> configuration_field_names;
    std::vector<std::string> policy_field_names;
    // Names withheld, so that this count plus the number of listed names equals the size of the
    // configuration map.
    std::uint64_t excluded_configuration_field_count = 0;
    std::uint64_t excluded_policy_field_count = 0;
    // Ascending and without duplicates, including the transport and service codes, at most 32.
    std::vector<std::string> reason_codes;
    // At most 20, starting with the last entry of the audit list.
    std::vector<SanitizedAdminEvent> recent_admin_events;
    std::vector<std::string> included_categories;
    std::vector<std::string> excluded_categories;
    // Set to "PASS" by build_support_package; a refused request yields an error and no package.
    std::string sanitization_result;
    // Empty while the digest is being computed, then filled in.
    std::string package_digest;
};
JSON_RECORD(SanitizedSupportPackage);

// A name that mentions a password, secret, key or token.
bool is_sensitive_field_name(std::string_view name);

// Splits a settings map into names that may be shown and a bare count of the others, so a withheld
// name is not revealed.
struct FieldNames {
    std::vector<std::string> admitted;  // ascending
    std::uint64_t excluded = 0;
};
// Looks at keys only; an empty map gives an empty list and a count of 0.
FieldNames collect_field_names(const std::map<std::string, json::Value>& values);

// The package, or one of the two error codes above.
std::expected<SanitizedSupportPackage, std::string> build_support_package(SupportPackageRequest request);
// SHA-256 of the package's compact form with an empty digest member.
std::expected<std::string, std::string> package_digest(const SanitizedSupportPackage& package);

}  // namespace support_package

