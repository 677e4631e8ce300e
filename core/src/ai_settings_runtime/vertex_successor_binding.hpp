// Records the Vertex AI successor route in the AI settings under its
// compiled-in authority: one self-consistent registration saved through the
// ordinary save, then read back. It calls no provider and spends no approval.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "ai_settings/results.hpp"
#include "ai_settings_runtime/vertex_successor_authority.hpp"
#include "portable_runtime/records.hpp"

namespace ai_settings_runtime {

struct SuccessorApprovalState {
    bool approval_consumed = false;
    bool provider_execution_observed = false;
};

SuccessorApprovalState successor_approval_state(const ai_settings::AiSettingsEnvelope& envelope,
                                                const VertexSuccessorAuthority& authority);

std::expected<portable_runtime::RuntimeDisplayMetadata, std::string> vertex_portable_display_metadata();

std::expected<ai_settings::VertexSuccessorSettingsBinding, std::string> read_vertex_successor_settings_binding(
    const std::filesystem::path& store);

std::expected<ai_settings::VertexSuccessorBindingResult, std::string> bind_vertex_successor_settings(
    const std::filesystem::path& store, const std::filesystem::path& journal, const std::string& expected_work_order);

// The body of the settings command: authority, its source, then the binding.
std::expected<ai_settings::VertexSuccessorBindingResult, std::string> bind_vertex_successor(
    const std::filesystem::path& app_data_dir);

}  // namespace ai_settings_runtime
