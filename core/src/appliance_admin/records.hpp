// What the workbench asks an appliance to do and the states it reports back:
// the closed set of administration operations, their decisions, the backup
// and recovery lifecycle, and the operation request itself.
#pragma once

#include <cstdint>
#include <map>
#include <vector>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace appliance_admin {

// Each entry pairs an enumerator with its wire string, and the list is expanded twice: by
// JSON_ENUM below and by JSON_ENUM_DEF in records.cpp. X(ServiceStart, "SERVICE_START") thus ties
// the enumerator ServiceStart to the text SERVICE_START. Changing a string changes the JSON;
// changing an enumerator changes only the C++. A line comment inside the list would swallow the
// entries after it, because the backslashes join the lines first.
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
    // Travels beside grant_id; neither is copied into the receipt or the audit record, which hold
    // an authority_reference instead.
    std::uint64_t grant_revision = 0;
    std::string organization_id;
    std::string appliance_id;
    std::string installation_id;
    // The braces zero the enum, so a request built in code holds a defined value before this is
    // assigned; that value does not mark the field as unset.
    AdminOperation operation{};
    std::string target;
    // A plain integer, so zero cannot be told from a revision that was never filled in. The
    // receipt repeats this field, while the result and the audit record hold a before and after
    // pair.
    std::uint64_t expected_revision = 0;
    // Free-form JSON: the type sets no shape per operation, so code that reads it must check the
    // shape itself. Its key is marked as required in records.cpp, which keeps a missing change
    // apart from an explicit null.
    json::Value requested_change;
    // Optional, so having no scope stays distinct from an empty scope string.
    std::optional<std::string> policy_scope;
    std::uint64_t requested_at = 0;
};
// A member added to the struct also needs a JSON_F line in records.cpp, or it has no place in the
// JSON.
JSON_RECORD(AdminOperationRequest);

#define APPLIANCE_ADMIN_ACTOR_CLASS_VARIANTS(X)          \
    X(ApplianceAdministrator, "APPLIANCE_ADMINISTRATOR") \
    X(NormalUser, "NORMAL_USER")                         \
    X(ServiceIdentity, "SERVICE_IDENTITY")               \
    X(RuntimeIdentity, "RUNTIME_IDENTITY")
JSON_ENUM(AdminActorClass, APPLIANCE_ADMIN_ACTOR_CLASS_VARIANTS)

#define APPLIANCE_ADMIN_SERVICE_LIFECYCLE_STATE_VARIANTS(X) \
    X(Unknown, "UNKNOWN")                                    \
    X(Inactive, "INACTIVE")                                  \
    X(Active, "ACTIVE")                                      \
    X(Failed, "FAILED")
JSON_ENUM(ServiceLifecycleState, APPLIANCE_ADMIN_SERVICE_LIFECYCLE_STATE_VARIANTS)

struct ApplianceServiceState {
    ServiceLifecycleState lifecycle_state{};
    // The flags are independent of each other and of lifecycle_state: the type allows
    // lifecycle_state to be Active while active is false, so one cannot be derived from another.
    bool enabled = false;
    bool active = false;
    bool process_alive = false;
    bool product_ready = false;
    bool attention_required = false;
    // Optional here, while the audit record and the operation result hold their reason_code as a
    // plain string.
    std::optional<std::string> reason_code;
};
JSON_RECORD(ApplianceServiceState);

// One administration decision as the appliance's audit trail keeps it.
struct ApplianceAdminAuditRecord {
    std::string schema_version;
    std::string audit_id;
    std::string request_id;
    std::string actor_id;
    // Optional, unlike actor_id, so a record can name an actor without giving a class.
    std::optional<AdminActorClass> actor_class;
    std::string organization_id;
    std::string appliance_id;
    std::string installation_id;
    AdminOperation operation{};
    std::optional<std::string> authority_reference;
    std::optional<std::string> external_authority_reference;
    std::string request_digest;
    std::string pre_state_digest;
    std::string post_state_digest;
    std::optional<std::string> platform_observation_digest;
    // Both ends of the revision step are stored, with mutation_applied as a separate flag; the
    // type does not force them to agree.
    std::uint64_t pre_revision = 0;
    std::uint64_t post_revision = 0;
    AdminDecisionState decision{};
    std::string reason_code;
    bool mutation_applied = false;
    std::uint64_t observed_at = 0;
    // Optional, so a record with no predecessor, such as the first of a trail, can be expressed.
    std::optional<std::string> previous_evidence_digest;
    std::string evidence_digest;
};
JSON_RECORD(ApplianceAdminAuditRecord);

// The appliance's administration state as the console last received it.
struct ApplianceAdminStateProjection {
    std::string schema_version;
    std::string canonical_owner;
    std::string organization_id;
    std::string appliance_id;
    std::string installation_id;
    std::uint64_t revision = 0;
    std::uint64_t configuration_revision = 0;
    std::uint64_t policy_revision = 0;
    // Keys are unique and iterate in sorted order, not in the order they arrived.
    std::map<std::string, json::Value> configuration;
    std::map<std::string, json::Value> policy_values;
    ApplianceServiceState service;
    std::string active_product_revision;
    // This and the digest below are separate optionals, so one can be present without the other;
    // test each before reading it.
    std::optional<std::string> staged_product_revision;
    std::optional<std::string> staged_artifact_digest;
    std::optional<std::string> last_backup_digest;
    std::optional<std::string> last_backup_manifest_digest;
    std::optional<std::string> last_restore_digest;
    std::optional<std::string> last_recovery_authority_reference;
    std::optional<std::string> last_recovery_authority_decision_digest;
    RecoveryLifecycleState recovery_state{};
    bool reconciliation_required = false;
    bool retired = false;
    // Has no initialiser here, so its starting value is whatever json::Usize gives itself.
    json::Usize pending_operation_count;
    // No value and an empty vector are different states: the first carries no audit list at all,
    // the second a list with no records.
    std::optional<std::vector<ApplianceAdminAuditRecord>> audit;
    std::string state_digest;
};
JSON_RECORD(ApplianceAdminStateProjection);

}  // namespace appliance_admin
