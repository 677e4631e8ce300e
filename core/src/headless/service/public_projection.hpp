// `release.public_projection.get`: the public, non-authoritative view of the
// runtimes a person may select, the execution knowledge and the packs, built
// from the compiled-in registries and the canonical revision.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "headless/ipc/protocol.hpp"
#include "headless/public_projection/records.hpp"
#include "headless/registry/bundle.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/server.hpp"

namespace headless::service {

// `bound` names, per runtime id, the binding the person approved for a runtime
// that needs one (a local model runtime bound in Settings): such a runtime
// counts as available like a built-in one.
public_projection::PublicProjection build_public_projection(const registry::HeadlessRegistryBundle& registries,
                                                            std::uint64_t canonical_revision,
                                                            const std::map<std::string, std::string>& bound = {});

ipc::ControlPlaneResponse release_public_projection(const ControlPlane& cp, const Peer& peer,
                                                    const ipc::ControlPlaneRequest& request);

}  // namespace headless::service
