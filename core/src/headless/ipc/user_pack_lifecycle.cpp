/*
 * Defines the JSON forms of the lifecycle command and its two enums; the enum texts come from the
 * header's variant lists, while the envelope's members are listed here and must be kept in step
 * with the struct.
 */
#include "headless/ipc/user_pack_lifecycle.hpp"

namespace headless::ipc {

JSON_ENUM_DEF(UserPackLifecycleCommandKind, HEADLESS_IPC_USER_PACK_LIFECYCLE_COMMAND_KIND_VARIANTS)
JSON_ENUM_DEF(UserPackLifecycleActorRole, HEADLESS_IPC_USER_PACK_LIFECYCLE_ACTOR_ROLE_VARIANTS)

JSON_RECORD_DEF(UserPackLifecycleCommandEnvelope, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(command),
    JSON_F(pack_id),
    JSON_F(actor_identity_ref),
    JSON_F(role),
    JSON_F(enterprise_ref),
    JSON_F(appliance_domain_ref),
    JSON_F(scope_ref),
    JSON_F(expected_revision),
    JSON_F(idempotency_key),
    JSON_F(reason_ref),
    JSON_F(successor),
    JSON_F(revocation_policy_ref),
    JSON_F(revocation_ref));

}  // namespace headless::ipc
