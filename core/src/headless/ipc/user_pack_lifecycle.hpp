// One step in the governed life of a user pack, as a client asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "headless/domain/pack_records.hpp"
#include "json/record.hpp"

namespace headless::ipc {

// One list feeds both the declaration below and the definition in the .cpp, so a command added
// here reaches both. Each entry pairs the enumerator with its text in JSON, which is part of the
// wire form: renaming the enumerator is harmless there, changing the text is not.
#define HEADLESS_IPC_USER_PACK_LIFECYCLE_COMMAND_KIND_VARIANTS(X) \
    X(Register, "reuse.user_pack.register") \
    X(Index, "reuse.user_pack.index") \
    X(Supersede, "reuse.user_pack.supersede") \
    X(Revoke, "reuse.user_pack.revoke")
JSON_ENUM(UserPackLifecycleCommandKind, HEADLESS_IPC_USER_PACK_LIFECYCLE_COMMAND_KIND_VARIANTS)

#define HEADLESS_IPC_USER_PACK_LIFECYCLE_ACTOR_ROLE_VARIANTS(X) \
    X(EnterpriseAssetAdministrator, "ENTERPRISE_ASSET_ADMINISTRATOR") \
    X(TeamPublisher, "TEAM_PUBLISHER") \
    X(NormalUser, "NORMAL_USER") \
    X(ServicePrincipal, "SERVICE_PRINCIPAL")
JSON_ENUM(UserPackLifecycleActorRole, HEADLESS_IPC_USER_PACK_LIFECYCLE_ACTOR_ROLE_VARIANTS)

struct UserPackLifecycleCommandEnvelope {
    std::string schema_version;
    UserPackLifecycleCommandKind command{};
    std::string pack_id;
    std::string actor_identity_ref;
    UserPackLifecycleActorRole role{};
    std::string enterprise_ref;
    std::string appliance_domain_ref;
    std::string scope_ref;
    // Starts at 0 when the caller sets nothing, and unlike the optionals below it cannot say that
    // it was left out.
    std::uint64_t expected_revision = {};
    std::string idempotency_key;
    std::string reason_ref;
    // This and the two references below may each be absent whatever the command is; the struct
    // itself ties none of them to a kind.
    std::optional<headless::domain::RevisionedExecutionIntelligenceRef> successor;
    std::optional<std::string> revocation_policy_ref;
    std::optional<std::string> revocation_ref;
};
JSON_RECORD(UserPackLifecycleCommandEnvelope);

}  // namespace headless::ipc
