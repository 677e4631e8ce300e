// Steps a person or the desktop takes on work after its execution: reviewing
// an executor's result, recording a validation, consuming the pinned user
// pack, and registering the product asset the work waits for; plus the
// read-only answers the main window asks for (projection since a revision,
// pack domain options, a semantic preparation). Every change is one or more
// canonical events; nothing is decided outside the store's lock.
#pragma once

#include <string_view>

#include "headless/ipc/protocol.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/server.hpp"

namespace headless::service {

inline constexpr std::string_view EXECUTOR_REVIEW_RESULT_SCHEMA = "vandr.executor-review-result.v1";
inline constexpr std::string_view VALIDATION_RECORD_RESULT_SCHEMA = "vandr.validation-record-result.v1";
inline constexpr std::string_view LOCAL_PACK_CONSUMPTION_SCHEMA = "vandr.local-pack-consumption.v1";
inline constexpr std::string_view PRODUCT_ASSET_REGISTRATION_SCHEMA = "vandr.product-asset-registration.v1";
inline constexpr std::string_view PRODUCT_ASSET_CORRELATION_SCHEMA = "vandr.product-asset-correlation.v1";
inline constexpr std::string_view CONTROL_PLANE_PROJECTION_SCHEMA = "vandr.control-plane-projection.v1";
inline constexpr std::string_view PACK_DOMAIN_OPTIONS_SCHEMA = "vandr.pack-domain-options.v1";
inline constexpr std::string_view SEMANTIC_PREPARATION_SCHEMA = "vandr.semantic-preparation.v1";
inline constexpr std::string_view CODE_USER_PACK_UNAVAILABLE = "VANDR_USER_PACK_UNAVAILABLE";

ipc::ControlPlaneResponse executor_review(const ControlPlane& cp, const Peer& peer,
                                          const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse validation_record(const ControlPlane& cp, const Peer& peer,
                                            const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse local_pack_consume(const ControlPlane& cp, const Peer& peer,
                                             const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse product_asset_register(const ControlPlane& cp, const Peer& peer,
                                                 const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse projection_get(const ControlPlane& cp, const Peer& peer,
                                         const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse pack_domain_options(const ControlPlane& cp, const Peer& peer,
                                              const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse semantic_prepare(const ControlPlane& cp, const Peer& peer,
                                           const ipc::ControlPlaneRequest& request);

}  // namespace headless::service
