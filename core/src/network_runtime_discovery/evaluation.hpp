// An observation weighed against its endpoint, scope, grant and policy into a
// candidate with a state trail; a policy-eligible candidate bound only after a
// person chose it under a registered binding approval.
#pragma once

#include <expected>
#include <string>

#include "network_runtime_discovery/records.hpp"
#include "network_runtime_discovery/registry.hpp"

namespace network_runtime_discovery {

std::expected<NetworkRuntimeCandidate, std::string> evaluate_network_runtime_observation(
    const NetworkDiscoveryScope& scope, NetworkRuntimeObservation observation,
    const NetworkRegistryTexts& registries = NetworkRegistryTexts::compiled_in());

std::expected<NetworkRuntimeBindingRecord, std::string> bind_network_runtime_candidate(
    NetworkRuntimeCandidate candidate, NetworkBindingSelection selection,
    const NetworkRegistryTexts& registries = NetworkRegistryTexts::compiled_in());

// SHA-256 over the binding's content (its id, state, policy id, observation
// time and own digest stay out).
std::expected<std::string, std::string> binding_digest(const NetworkRuntimeBindingRecord& binding);

}  // namespace network_runtime_discovery
