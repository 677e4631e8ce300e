// The reuse road of the service: distilling validated work, forming a
// candidate user pack from it, the pack's governed lifecycle (register,
// index, revoke, supersede) and resolving which live packs could serve a new
// work. Every step records candidates and references only: none grants
// execution authority or accepts anything on a person's behalf.
#pragma once

#include <string_view>

#include "headless/ipc/protocol.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/server.hpp"

namespace headless::service {

// The version is part of each schema string, so an exact comparison treats a ".v2" text as a
// different schema. Changing one of these values changes the identifier itself for whatever stores
// or compares it, while renaming the constant does not.
inline constexpr std::string_view VALIDATED_WORK_DISTILLATION_SCHEMA = "vandr.validated-work-distillation.v1";
inline constexpr std::string_view GOVERNED_USER_PACK_SCHEMA = "vandr.governed-user-pack.v1";
inline constexpr std::string_view REUSE_DECISION_SCHEMA = "vandr.reuse-decision.v1";
inline constexpr std::string_view REUSE_RESULT_SCHEMA = "vandr.reuse-result.v1";
// The enterprise of packs formed on this machine.
inline constexpr std::string_view LOCAL_ENTERPRISE = "enterprise:local";

// Each value is the constant's name with CODE_ replaced by VANDR_, so CODE_REUSE_NOT_FOUND reads
// "VANDR_REUSE_NOT_FOUND". The views point at string literals, which live for the whole program,
// so a view can be kept or returned without copying the text.
inline constexpr std::string_view CODE_REUSE_NOT_FOUND = "VANDR_REUSE_NOT_FOUND";
inline constexpr std::string_view CODE_REUSE_SOURCE_NOT_ELIGIBLE = "VANDR_REUSE_SOURCE_NOT_ELIGIBLE";
inline constexpr std::string_view CODE_REUSE_SOURCE_MISMATCH = "VANDR_REUSE_SOURCE_MISMATCH";
inline constexpr std::string_view CODE_USER_PACK_LIFECYCLE_REFUSED = "VANDR_USER_PACK_LIFECYCLE_REFUSED";
// Revision and idempotency conflicts have distinct codes, so a caller can tell them apart without
// parsing a message.
inline constexpr std::string_view CODE_USER_PACK_REVISION_CONFLICT = "VANDR_USER_PACK_REVISION_CONFLICT";
inline constexpr std::string_view CODE_USER_PACK_IDEMPOTENCY_CONFLICT = "VANDR_USER_PACK_IDEMPOTENCY_CONFLICT";
inline constexpr std::string_view CODE_USER_PACK_AUTHORITY_DENIED = "VANDR_USER_PACK_AUTHORITY_DENIED";

// Every handler here has this same signature, so one function pointer type fits them all; changing
// the parameters of one breaks that. The control plane, peer and request arrive as const
// references, and the outcome comes back in the returned response because there is no output
// parameter. None is declared noexcept, so the signature does not promise that failures stay
// inside the response.
ipc::ControlPlaneResponse reuse_distillation_create(const ControlPlane& cp, const Peer& peer,
                                                    const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse reuse_user_pack_form(const ControlPlane& cp, const Peer& peer,
                                               const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse reuse_user_pack_register(const ControlPlane& cp, const Peer& peer,
                                                   const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse reuse_user_pack_index(const ControlPlane& cp, const Peer& peer,
                                                const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse reuse_user_pack_revoke(const ControlPlane& cp, const Peer& peer,
                                                 const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse reuse_user_pack_supersede(const ControlPlane& cp, const Peer& peer,
                                                    const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse reuse_user_pack_resolve(const ControlPlane& cp, const Peer& peer,
                                                  const ipc::ControlPlaneRequest& request);
// The local_ entry points still take the peer, so their callers must supply the same three
// arguments as for the reuse_ handlers.
ipc::ControlPlaneResponse local_work_reuse_form(const ControlPlane& cp, const Peer& peer,
                                                const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse local_user_pack_register(const ControlPlane& cp, const Peer& peer,
                                                   const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse local_user_pack_index(const ControlPlane& cp, const Peer& peer,
                                                const ipc::ControlPlaneRequest& request);

}  // namespace headless::service
