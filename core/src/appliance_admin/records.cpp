#include "appliance_admin/records.hpp"

namespace appliance_admin {

JSON_ENUM_DEF(AdminOperation, APPLIANCE_ADMIN_OPERATION_VARIANTS)
JSON_ENUM_DEF(AdminDecisionState, APPLIANCE_ADMIN_DECISION_STATE_VARIANTS)
JSON_ENUM_DEF(RecoveryLifecycleState, APPLIANCE_ADMIN_RECOVERY_LIFECYCLE_STATE_VARIANTS)

JSON_RECORD_DEF(AdminOperationRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(request_id),
    JSON_F(actor_id),
    JSON_F(grant_id),
    JSON_F(grant_revision),
    JSON_F(organization_id),
    JSON_F(appliance_id),
    JSON_F(installation_id),
    JSON_F(operation),
    JSON_F(target),
    JSON_F(expected_revision),
    JSON_F(requested_change, json::key_required),
    JSON_F(policy_scope),
    JSON_F(requested_at));

}  // namespace appliance_admin
