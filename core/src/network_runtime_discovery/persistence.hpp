// A bound network runtime outliving its window: sealed into its envelope,
// restored only while its grant and approval still stand, and assessed
// against a fresh observation for readiness, staleness and drift.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "network_runtime_discovery/records.hpp"
#include "network_runtime_discovery/registry.hpp"

namespace network_runtime_discovery {

inline constexpr std::string_view PERSISTENCE_SCHEMA = "zelk.vandr.network_runtime_binding_persistence.v1";
inline constexpr std::string_view BINDING_FILE_NAME = "network-runtime-binding.v1.json";

std::expected<NetworkRuntimePersistenceEnvelope, std::string> save_network_runtime_binding(
    const NetworkRuntimeBindingRecord& binding);

// `now_epoch_seconds` must lie inside the approval's window: an approval that
// expired since the binding was made no longer carries it.
std::expected<NetworkRuntimeBindingRecord, std::string> restore_network_runtime_binding(
    const NetworkRuntimePersistenceEnvelope& envelope,
    const NetworkRegistryTexts& registries = NetworkRegistryTexts::compiled_in(), std::uint64_t now_epoch_seconds = 0);

std::expected<NetworkRuntimeReadinessAssessment, std::string> assess_network_runtime_readiness(
    const NetworkDiscoveryScope& scope, const NetworkRuntimeBindingRecord& binding,
    NetworkRuntimeObservation observation, std::uint64_t evaluated_at_epoch_seconds, std::uint64_t maximum_age_seconds,
    const NetworkRegistryTexts& registries = NetworkRegistryTexts::compiled_in());

}  // namespace network_runtime_discovery
