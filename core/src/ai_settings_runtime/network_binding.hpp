// The desktop side of network runtime discovery: the boundary descriptor every
// command answers with, the thin command bodies over the core, and the one
// persisted binding file, replaced whole and read back through the core's checks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "ai_settings/network_commands.hpp"
#include "network_runtime_discovery/registry.hpp"

namespace ai_settings_runtime {

namespace nrd = network_runtime_discovery;

ai_settings::NetworkRuntimeCommandBoundary network_runtime_command_authority();
std::filesystem::path network_runtime_binding_path(const std::filesystem::path& app_data_dir);

std::expected<ai_settings::NetworkRuntimeContractResult, std::string> network_runtime_contract(
    const nrd::NetworkRegistryTexts& registries = nrd::NetworkRegistryTexts::compiled_in());
std::expected<ai_settings::NetworkRuntimeProbeResult, std::string> network_runtime_probe_registered(
    const ai_settings::NetworkRuntimeProbeCommandRequest& request,
    const nrd::NetworkRegistryTexts& registries = nrd::NetworkRegistryTexts::compiled_in());
std::expected<ai_settings::NetworkRuntimeEvaluationResult, std::string> network_runtime_evaluate(
    const ai_settings::NetworkRuntimeEvaluationRequest& request,
    const nrd::NetworkRegistryTexts& registries = nrd::NetworkRegistryTexts::compiled_in());
std::expected<ai_settings::NetworkRuntimeBindResult, std::string> network_runtime_bind(
    const ai_settings::NetworkRuntimeBindingRequest& request,
    const nrd::NetworkRegistryTexts& registries = nrd::NetworkRegistryTexts::compiled_in());
std::expected<ai_settings::NetworkRuntimeAssessmentResult, std::string> network_runtime_assess(
    const ai_settings::NetworkRuntimeAssessmentRequest& request,
    const nrd::NetworkRegistryTexts& registries = nrd::NetworkRegistryTexts::compiled_in());

std::expected<ai_settings::NetworkRuntimePersistenceResult, std::string> network_runtime_persist_binding(
    const std::filesystem::path& app_data_dir, const ai_settings::NetworkRuntimePersistRequest& request);
// Only a missing file means no binding; `now_epoch_seconds` 0 reads the clock.
std::expected<ai_settings::NetworkRuntimePersistenceResult, std::string> network_runtime_restore_binding(
    const std::filesystem::path& app_data_dir,
    const nrd::NetworkRegistryTexts& registries = nrd::NetworkRegistryTexts::compiled_in(),
    std::uint64_t now_epoch_seconds = 0);

}  // namespace ai_settings_runtime
