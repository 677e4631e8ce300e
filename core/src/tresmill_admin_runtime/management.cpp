// The enterprise management query (the effective authority of the person at
// this machine) and the management command, which is never run here: the
// answer only says why not.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "contribution/errors.hpp"
#include "contribution/service.hpp"
#include "headless/domain/text_checks.hpp"
#include "tresmill_enterprise_admin/records.hpp"
#include "tresmill_admin_runtime/runtime.hpp"
#include "tresmill_enterprise_admin/commands.hpp"

namespace tresmill_admin_runtime {

namespace {

bool blank(std::string_view text) { return contribution::is_blank_text(text); }

// Builds the shape shared by queries and commands; for a command, the `query` field carries the
// command name. `code` is empty only for an authorized query.
TresmillManagementResponse answer(std::string status, std::string query, json::Object data,
                                  std::optional<std::string> code) {
    return TresmillManagementResponse{"1.0.0", std::move(status), std::string(CANONICAL_OWNER), std::move(query),
                                      json::Value(std::move(data)), std::move(code)};
}

json::Object refusal() {
    json::Object o;
    o.insert_or_assign("authority_inferred", json::Value(false));
    return o;
}

json::Object references(const ManagementQueryRequest& r) {
    json::Object o;
    o.insert_or_assign("enterprise_ref", json::Value(r.enterprise_ref));
    o.insert_or_assign("appliance_domain_ref", json::Value(r.appliance_domain_ref));
    o.insert_or_assign("scope_ref", json::Value(r.scope_ref));
    return o;
}

// Uses the same `effective_authority` key as the authorized answer, so a caller can read `allowed`
// in both cases.
json::Object not_initialized(const ManagementQueryRequest& r) {
    auto o = references(r);
    json::Object authority;
    authority.insert_or_assign("allowed", json::Value(false));
    o.insert_or_assign("effective_authority", json::Value(std::move(authority)));
    return o;
}

// The name only decides whether a query is admitted: each of these yields the same data, with the
// name echoed back. Matching is exact, so "audit" is refused.
constexpr std::string_view ACCEPTED[] = {"AUDIT",     "OVERVIEW",     "POLICIES",     "AUTHORITY",
                                         "READINESS", "ASSET_DETAIL", "ORGANIZATION", "PUBLICATION_INBOX"};

}  // namespace

// The checks run from cheap to costly: the request's form, the query name, the state of the
// authority, then the person and the grant. The first one that fails decides the answer.
TresmillManagementResponse TresmillAdminRuntime::management_query(const ManagementQueryRequest& r) {
    if (r.schema_version != "1.0.0" || blank(r.enterprise_ref) || blank(r.appliance_domain_ref) || blank(r.scope_ref))
        return answer("DENIED", r.query, {}, "ADMIN_STANDALONE_DOMAIN_REQUIRED");
    if (std::ranges::find(ACCEPTED, r.query) == std::end(ACCEPTED))
        return answer("DENIED", r.query, refusal(), "ADMIN_UNKNOWN_QUERY");
    {
        // The enclosing braces end this service's lifetime before the authorization context below
        // supplies the one used to resolve the grant.
        auto service = open_sandbox_service();
        if (!service) {
            // A store that was never set up is reported as NOT_INITIALIZED, not as a failure, just
            // like an existing store whose bootstrap has not happened. Other errors pass their own
            // code through.
            if (service.error() == "CONTRIBUTION_STORE_NOT_INITIALIZED")
                return answer("NOT_INITIALIZED", r.query, not_initialized(r), "ADMIN_AUTHORITY_NOT_INITIALIZED");
            return answer("FAILED", r.query, refusal(), service.error());
        }
        auto status = service->admin_authority_status();
        if (!status) return answer("FAILED", r.query, refusal(), "ADMIN_AUTHORITY_INTEGRITY_FAILED");
        if (status->bootstrap_state == contribution::AdminBootstrapState::Uninitialized)
            return answer("NOT_INITIALIZED", r.query, not_initialized(r), "ADMIN_AUTHORITY_NOT_INITIALIZED");
    }
    auto authorized = require_admin_authorization_context();
    if (!authorized) return answer("DENIED", r.query, refusal(), authorized.error());
    // The grant is resolved for the subject found by the authorization context, not for anything
    // named in the request. The references in the request are only echoed.
    auto grant = authorized->service.resolve_admin_grant(
        authorized->native_subject, contribution::AdminCapability::ViewContribution,
        {contribution::ContributionScopeKind::Organization, std::string(SANDBOX_ORGANIZATION)});
    // The resolver's own error is replaced by this one code, so the answer does not tell why no
    // grant applied.
    if (!grant) return answer("DENIED", r.query, refusal(), "TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED");
    json::Array capabilities;
    // Lists what the grant carries in full, not just the ViewContribution capability that was
    // asked for.
    for (auto c : grant->capabilities) capabilities.push_back(json::Value(std::string(json::enum_name(c))));
    json::Object authority;
    authority.insert_or_assign("allowed", json::Value(true));
    authority.insert_or_assign("code", json::Value("ADMIN_COMMAND_AUTHORIZED"));
    authority.insert_or_assign("user_id", json::Value(grant->subject_id));
    authority.insert_or_assign("grant_id", json::Value(grant->grant_id));
    authority.insert_or_assign("grant_revision", json::Value(grant->revision));
    authority.insert_or_assign("capabilities", json::Value(std::move(capabilities)));
    auto data = references(r);
    data.insert_or_assign("auto_register", json::Value(true));
    data.insert_or_assign("auto_enterprise_publish", json::Value(false));
    data.insert_or_assign("effective_authority", json::Value(std::move(authority)));
    return answer("AUTHORIZED", r.query, std::move(data), std::nullopt);
}

// The status is DENIED on every path; only the code varies. `target_ref` is present even when the
// request has none, and is then null.
TresmillManagementResponse TresmillAdminRuntime::management_command(const ManagementCommandTransport& r) {
    json::Object data;
    data.insert_or_assign("target_ref", r.target_ref ? json::Value(*r.target_ref) : json::Value());
    data.insert_or_assign("expected_revision", json::Value(r.expected_revision));
    data.insert_or_assign("authority_inferred", json::Value(false));
    // Despite the function's name, a result that holds a value is taken here to mean that the
    // command is known.
    bool known = tresmill_enterprise_admin::reject_raw_admin_command(r.command).has_value();
    // The key is measured after trimming and needs a size of at least 8: "abc-1234" passes, while
    // " abc1234 " is cut to 7 and fails.
    bool well_formed = r.schema_version == "1.0.0" && !blank(r.enterprise_ref) && !blank(r.appliance_domain_ref) &&
                       !blank(r.scope_ref) && headless::domain::trim_unicode_whitespace(r.idempotency_key).size() > 7;
    // An unknown command outranks a malformed request, so an unknown name with a blank scope gets
    // the unknown-command code.
    std::string code = !known         ? "ADMIN_RAW_OR_UNKNOWN_COMMAND_DENIED"
                       : well_formed ? "ADMIN_RUNTIME_BINDING_REQUIRED"
                                     : "ADMIN_MALFORMED_SCOPE";
    return answer("DENIED", r.command, std::move(data), std::move(code));
}

// The pack store's own provisioning rule decides; its answer goes out unchanged.
json::Value TresmillAdminRuntime::storage_readiness(const tresmill_enterprise_admin::StorageReadinessObservation& o) {
    // If the evaluation cannot be serialized, the object below is answered instead, with `ready`
    // false, so a failure is never read as readiness.
    if (auto value = json::to_value(tresmill_enterprise_admin::evaluate_storage_readiness(o))) return std::move(*value);
    json::Object failed;
    failed.insert_or_assign("failure_code", json::Value("SERIALIZATION_FAILED"));
    failed.insert_or_assign("ready", json::Value(false));
    failed.insert_or_assign("state", json::Value("FAILED"));
    return json::Value(std::move(failed));
}

}  // namespace tresmill_admin_runtime
