// Requests and answers of the pack-store administration commands, the
// short-lived administrator session, and the sandbox bootstrap policy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contribution/errors.hpp"
#include "contribution/records.hpp"
#include "json/record.hpp"

namespace tresmill_admin_runtime {

inline constexpr std::string_view CONTRIBUTION_NATIVE_SCHEMA = "vandr.tresmill-contribution-native.v1";
inline constexpr std::string_view AUTH_SESSION_SCHEMA = "vandr.tresmill-admin-auth-session-native.v1";
inline constexpr std::string_view BOOTSTRAP_NATIVE_SCHEMA = "vandr.tresmill-admin-bootstrap-native.v1";
inline constexpr std::string_view SANDBOX_ORGANIZATION = "organization:tresmill-sandbox";
inline constexpr std::string_view CANONICAL_OWNER = "VANDR_ENGINE_RUST";

// The result record of every pack-store administration command; `data` is a
// generic value, so its object members stand in byte order of their names.
struct TresmillNativeResponse {
    std::string schema_version;
    std::string status;
    std::string canonical_owner;
    std::string operation;
    json::Value data;
    std::optional<std::string> error_code;
};
JSON_RECORD(TresmillNativeResponse);

struct AdminAuthorizationContextRequest {
    std::string schema_version;
    bool human_explicit_action = false;
};
JSON_RECORD(AdminAuthorizationContextRequest);

struct AdminBootstrapNativeRequest {
    std::string schema_version;
    bool human_explicit_action = false;
};
JSON_RECORD(AdminBootstrapNativeRequest);

// What a contribution query or export projects, as the page sends it: the
// page's member order, nothing it does not name.
struct ContributionProjectionTransport {
    contribution::ReportingPeriod period;
    contribution::ContributionScope scope;
    std::vector<std::string> evidence_references;
    contribution::ExportMode mode{};
    std::optional<contribution::PolicyRef> policy;
    bool include_display_name = false;
    bool include_sso_subject = false;

    contribution::ContributionQuery query() const;
};
JSON_RECORD(ContributionProjectionTransport);

struct ContributionQueryRequest {
    std::string schema_version;
    std::string query;
    std::optional<ContributionProjectionTransport> projection;
    std::optional<std::string> export_id;
};
JSON_RECORD(ContributionQueryRequest);

struct ContributionExportRequest {
    std::string schema_version;
    ContributionProjectionTransport projection;
};
JSON_RECORD(ContributionExportRequest);

struct ContributionVerifyRequest {
    std::string schema_version;
    std::string export_id;
};
JSON_RECORD(ContributionVerifyRequest);

struct AdminAuthorizationSession {
    std::string schema_version;
    std::string session_reference;
    std::string organization_id;
    std::string user_id;
    std::string grant_id;
    std::uint64_t grant_revision = 0;
    std::vector<contribution::AdminCapability> capabilities;
    std::uint64_t established_at = 0;
    std::uint64_t expires_at = 0;
    bool reused = false;
};
JSON_RECORD(AdminAuthorizationSession);

// The answer of the enterprise management query and command.
struct TresmillManagementResponse {
    std::string schema_version;
    std::string status;
    std::string canonical_owner;
    std::string query;
    json::Value data;
    std::optional<std::string> error_code;
};
JSON_RECORD(TresmillManagementResponse);

struct ManagementQueryRequest {
    std::string schema_version;
    std::string query;
    std::string enterprise_ref;
    std::string appliance_domain_ref;
    std::string scope_ref;
};
JSON_RECORD(ManagementQueryRequest);

struct ManagementCommandTransport {
    std::string schema_version;
    std::string command;
    std::string enterprise_ref;
    std::string appliance_domain_ref;
    std::string scope_ref;
    std::string idempotency_key;
    std::optional<std::string> target_ref;
    std::uint64_t expected_revision = 0;
};
JSON_RECORD(ManagementCommandTransport);

// The sandbox's bootstrap policy for an organization, sealed by its digest.
contribution::ContributionResult<contribution::AdminBootstrapPolicy> sandbox_admin_bootstrap_policy(
    std::string organization_id);

}  // namespace tresmill_admin_runtime
