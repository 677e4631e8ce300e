// What the workbench asks an appliance to do and the states it reports back:
// the closed set of administration operations, their decisions, the backup
// and recovery lifecycle, and the operation request itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace appliance_admin {

#define APPLIANCE_ADMIN_OPERATION_VARIANTS(X)                  \
    X(Status, "STATUS")                                         \
    X(ServiceStart, "SERVICE_START")                            \
    X(ServiceStop, "SERVICE_STOP")                              \
    X(ServiceRestart, "SERVICE_RESTART")                        \
    X(ServiceEnable, "SERVICE_ENABLE")                          \
    X(ServiceDisable, "SERVICE_DISABLE")                        \
    X(ConfigurationRead, "CONFIGURATION_READ")                  \
    X(ConfigurationUpdate, "CONFIGURATION_UPDATE")              \
    X(RuntimeBindingScopeUpdate, "RUNTIME_BINDING_SCOPE_UPDATE") \
    X(PolicyRead, "POLICY_READ")                                \
    X(PolicyUpdate, "POLICY_UPDATE")                            \
    X(UpdateCheck, "UPDATE_CHECK")                              \
    X(UpdateStage, "UPDATE_STAGE")                              \
    X(UpdateApply, "UPDATE_APPLY")                              \
    X(Rollback, "ROLLBACK")                                     \
    X(BackupCreate, "BACKUP_CREATE")                            \
    X(BackupVerify, "BACKUP_VERIFY")                            \
    X(RestoreValidate, "RESTORE_VALIDATE")                      \
    X(RestoreApply, "RESTORE_APPLY")                            \
    X(RecoveryReconcile, "RECOVERY_RECONCILE")                  \
    X(Diagnostics, "DIAGNOSTICS")                               \
    X(AuditRead, "AUDIT_READ")                                  \
    X(ApplianceRetire, "APPLIANCE_RETIRE")
JSON_ENUM(AdminOperation, APPLIANCE_ADMIN_OPERATION_VARIANTS)

#define APPLIANCE_ADMIN_DECISION_STATE_VARIANTS(X) \
    X(Applied, "APPLIED")                           \
    X(Authorized, "AUTHORIZED")                     \
    X(Denied, "DENIED")                             \
    X(Failed, "FAILED")                             \
    X(Replayed, "REPLAYED")
JSON_ENUM(AdminDecisionState, APPLIANCE_ADMIN_DECISION_STATE_VARIANTS)

#define APPLIANCE_ADMIN_RECOVERY_LIFECYCLE_STATE_VARIANTS(X) \
    X(None, "NONE")                                           \
    X(BackupCreated, "BACKUP_CREATED")                        \
    X(BackupValid, "BACKUP_VALID")                            \
    X(BackupInvalid, "BACKUP_INVALID")                        \
    X(RestoreDenied, "RESTORE_DENIED")                        \
    X(RestoreValidated, "RESTORE_VALIDATED")                  \
    X(RestoreComplete, "RESTORE_COMPLETE")                    \
    X(RestorePartial, "RESTORE_PARTIAL")                      \
    X(RestoreFailed, "RESTORE_FAILED")                        \
    X(Recovered, "RECOVERED")
JSON_ENUM(RecoveryLifecycleState, APPLIANCE_ADMIN_RECOVERY_LIFECYCLE_STATE_VARIANTS)

struct AdminOperationRequest {
    std::string schema_version;
    std::string request_id;
    std::string actor_id;
    std::string grant_id;
    std::uint64_t grant_revision = 0;
    std::string organization_id;
    std::string appliance_id;
    std::string installation_id;
    AdminOperation operation{};
    std::string target;
    std::uint64_t expected_revision = 0;
    json::Value requested_change;
    std::optional<std::string> policy_scope;
    std::uint64_t requested_at = 0;
};
JSON_RECORD(AdminOperationRequest);

}  // namespace appliance_admin
