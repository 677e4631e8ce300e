// The one place network runtime discovery touches the network: one plain GET
// to one registered endpoint, its answer turned into an observation. Never
// follows redirects, never speaks TLS, never sends a credential.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "network_runtime_discovery/records.hpp"
#include "network_runtime_discovery/registry.hpp"

namespace network_runtime_discovery {

// SHA-256 of [endpoint_id, observed_at, protocol, runtime_version, serving_engine].
std::expected<std::string, std::string> observation_digest(const std::string& endpoint_id,
                                                           std::uint64_t observed_at_epoch_seconds,
                                                           const ProbeMetadata& metadata);

std::expected<NetworkRuntimeObservation, std::string> probe_registered_network_endpoint(
    const NetworkDiscoveryScope& scope, NetworkProbeRequest request,
    const NetworkRegistryTexts& registries = NetworkRegistryTexts::compiled_in());

}  // namespace network_runtime_discovery
