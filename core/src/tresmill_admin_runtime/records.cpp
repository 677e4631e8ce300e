/*
 * Ties the administration records to their JSON keys and builds the sandbox's bootstrap policy.
 * Records decoded as requests use Unknown::Refuse, while the answers and the session use
 * Unknown::Skip. A projection sent by the page passes through query() to become the service's own
 * query type, which previews and exports take. The policy builder fills, validates and digests a
 * policy, and admin_bootstrap then hands it to the service.
 */
#include "tresmill_admin_runtime/records.hpp"

#include <expected>
#include <utility>

#include "contribution/authority.hpp"

namespace tresmill_admin_runtime {

JSON_RECORD_DEF(TresmillNativeResponse, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(status),
    JSON_F(canonical_owner),
    JSON_F(operation),
    JSON_F(data, json::key_required),
    JSON_F(error_code, json::key_required));

JSON_RECORD_DEF(AdminAuthorizationContextRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(human_explicit_action));

JSON_RECORD_DEF(AdminBootstrapNativeRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(human_explicit_action));

JSON_RECORD_DEF(ContributionProjectionTransport, json::Unknown::Refuse,
    JSON_F(period),
    JSON_F(scope),
    JSON_F(evidence_references),
    JSON_F(mode),
    JSON_F(policy),
    JSON_F(include_display_name),
    JSON_F(include_sso_subject));

// Copies the members by position into the service's query, whose order differs from the
// transport's: scope comes first and period fourth. The two flags at the end are both bool, so
// swapping them would still compile and would exchange display name and SSO subject.
contribution::ContributionQuery ContributionProjectionTransport::query() const {
    return {scope, evidence_references, policy, period, mode, include_display_name, include_sso_subject};
}

// The query word decides which optional member is needed: READ_EXPORT needs export_id, PREVIEW the
// projection, HISTORY the projection for its scope, and STATUS neither. That check is made in
// contribution_query, not while decoding.
JSON_RECORD_DEF(ContributionQueryRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(query),
    JSON_F(projection),
    JSON_F(export_id));

JSON_RECORD_DEF(ContributionExportRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(projection));

JSON_RECORD_DEF(ContributionVerifyRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(export_id));

JSON_RECORD_DEF(AdminAuthorizationSession, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(session_reference),
    JSON_F(organization_id),
    JSON_F(user_id),
    JSON_F(grant_id),
    JSON_F(grant_revision),
    JSON_F(capabilities),
    JSON_F(established_at),
    JSON_F(expires_at),
    JSON_F(reused));

JSON_RECORD_DEF(TresmillManagementResponse, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(status),
    JSON_F(canonical_owner),
    JSON_F(query),
    JSON_F(data, json::key_required),
    JSON_F(error_code, json::key_required));

JSON_RECORD_DEF(ManagementQueryRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(query),
    JSON_F(enterprise_ref),
    JSON_F(appliance_domain_ref),
    JSON_F(scope_ref));

JSON_RECORD_DEF(ManagementCommandTransport, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(command),
    JSON_F(enterprise_ref),
    JSON_F(appliance_domain_ref),
    JSON_F(scope_ref),
    JSON_F(target_ref),
    JSON_F(expected_revision),
    JSON_F(idempotency_key));

contribution::ContributionResult<contribution::AdminBootstrapPolicy> sandbox_admin_bootstrap_policy(
    std::string organization_id) {
    using contribution::AdminCapability;
    contribution::AdminBootstrapPolicy p;
    p.schema_version = std::string(contribution::BOOTSTRAP_POLICY_SCHEMA);
    p.policy_id = std::string(contribution::BOOTSTRAP_POLICY_ID);
    p.revision = 1;
    p.organization_id = std::move(organization_id);
    p.enabled = true;
    p.native_adapter_id = std::string(contribution::NATIVE_ADAPTER_ID);
    p.native_method_class = std::string(contribution::NATIVE_METHOD_CLASS);
    p.initial_capabilities = {AdminCapability::ViewContribution, AdminCapability::ExportContribution,
                              AdminCapability::ManageContributionPolicy, AdminCapability::ManageAdminGrants};
    // Validation runs before the digest, so a policy with an unacceptable organization_id returns
    // an error and is never sealed.
    if (auto r = contribution::validate_admin_bootstrap_policy(p); !r) return std::unexpected(r.error());
    auto digest = contribution::admin_bootstrap_policy_digest(p);
    if (!digest) return std::unexpected(digest.error());
    // Stored last, because the digest is taken while this member still has its default value. A
    // field changed after this point would not be reflected in the digest.
    p.policy_digest = *digest;
    return p;
}

}  // namespace tresmill_admin_runtime
