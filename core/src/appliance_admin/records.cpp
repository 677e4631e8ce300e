/*
 * Lists which members of the administration records go into and come out of JSON, and how strictly
 * unknown keys are met. The enum definitions reuse the variant lists of the header, so names and
 * wire strings have one source, while each record's field list is written out here and must be
 * kept in step with its struct by hand. Requests, service states and audit records refuse a key
 * they do not list; the state projection skips it.
 */
#include "appliance_admin/records.hpp"

namespace appliance_admin {

// Expands the same list that declares the enum, so a variant added in the header needs no edit
// here.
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

JSON_ENUM_DEF(AdminActorClass, APPLIANCE_ADMIN_ACTOR_CLASS_VARIANTS)
JSON_ENUM_DEF(ServiceLifecycleState, APPLIANCE_ADMIN_SERVICE_LIFECYCLE_STATE_VARIANTS)

JSON_RECORD_DEF(ApplianceServiceState, json::Unknown::Refuse,
    JSON_F(lifecycle_state),
    JSON_F(enabled),
    JSON_F(active),
    JSON_F(process_alive),
    JSON_F(product_ready),
    JSON_F(attention_required),
    JSON_F(reason_code));

// A reader whose list lacks a newly added key refuses the whole record, so writers and readers of
// the audit form must change together.
JSON_RECORD_DEF(ApplianceAdminAuditRecord, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(audit_id),
    JSON_F(request_id),
    JSON_F(actor_id),
    JSON_F(actor_class),
    JSON_F(organization_id),
    JSON_F(appliance_id),
    JSON_F(installation_id),
    JSON_F(operation),
    JSON_F(authority_reference),
    JSON_F(external_authority_reference),
    JSON_F(request_digest),
    JSON_F(pre_state_digest),
    JSON_F(post_state_digest),
    JSON_F(platform_observation_digest),
    JSON_F(pre_revision),
    JSON_F(post_revision),
    JSON_F(decision),
    JSON_F(reason_code),
    JSON_F(mutation_applied),
    JSON_F(observed_at),
    JSON_F(previous_evidence_digest),
    JSON_F(evidence_digest));

// Skip covers the keys of this object alone: service and the audit entries carry their own Refuse,
// so a new key beside revision passes while one inside service does not.
JSON_RECORD_DEF(ApplianceAdminStateProjection, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(canonical_owner),
    JSON_F(organization_id),
    JSON_F(appliance_id),
    JSON_F(installation_id),
    JSON_F(revision),
    JSON_F(configuration_revision),
    JSON_F(policy_revision),
    JSON_F(configuration),
    JSON_F(policy_values),
    JSON_F(service),
    JSON_F(active_product_revision),
    JSON_F(staged_product_revision),
    JSON_F(staged_artifact_digest),
    JSON_F(last_backup_digest),
    JSON_F(last_backup_manifest_digest),
    JSON_F(last_restore_digest),
    JSON_F(last_recovery_authority_reference),
    JSON_F(last_recovery_authority_decision_digest),
    JSON_F(recovery_state),
    JSON_F(reconciliation_required),
    JSON_F(retired),
    JSON_F(pending_operation_count),
    JSON_F(audit),
    JSON_F(state_digest));

}  // namespace appliance_admin
