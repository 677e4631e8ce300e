// A support package request with an admitted and two excluded configuration
// fields, for the tests of the package and of the commands that build it.
#pragma once

#include <string>

#include "support_package/support_package.hpp"

namespace fixtures {

inline support_package::SupportPackageRequest support_package_request() {
    const std::string DIGEST = "sha256:" + std::string(64, 'a');
    support_package::SupportPackageRequest r;
    r.schema_version = "vandr.support-package.v1";
    r.package_id = "pkg-1";
    r.created_at = 1765900000;
    r.created_by = "admin:alice";
    r.product_revision = "2026.12.1";
    r.transport_state = support_package::SupportTransportState::Connected;
    r.transport_reason_code = "TLS_OK";
    auto& s = r.state;
    s.schema_version = "vandr.appliance-admin-state.v1";
    s.canonical_owner = "VANDR_ENGINE_RUST";
    s.organization_id = "org-1";
    s.appliance_id = "appliance-1";
    s.installation_id = "install-1";
    s.active_product_revision = "2026.12.1";
    s.state_digest = DIGEST;
    s.configuration = {{"api_key", json::Value("sk-live")}, {"Region", json::Value("eu")}, {"db password", json::Value("x")}};
    s.policy_values = {{"retention_days", json::Value(30)}};
    s.service.reason_code = "SERVICE_OK";
    r.reason_codes = {"B_CODE", "A_CODE", "B_CODE"};
    return r;
}

}  // namespace fixtures
