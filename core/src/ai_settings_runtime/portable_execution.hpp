// From a discovered candidate to an imported result on the desktop side: the
// person's explicit binding, admission, the prepared execution with its
// hand-off packet, and the result import. None of these starts a runtime,
// calls a provider or reads a credential; the decisions are the core's.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "ai_settings/portable_results.hpp"

namespace ai_settings_runtime {

// Confirms a work id through the control plane and answers its canonical id.
using WorkLineageCheck = std::function<std::expected<std::string, std::string>(const std::string& work_id)>;

std::expected<ai_settings::PortableRuntimeBindingResult, std::string> portable_runtime_bind(
    const std::filesystem::path& app_data_dir, ai_settings::PortableRuntimeBindingRequest request);

std::expected<portable_runtime::PortableAdmissionDecision, std::string> portable_runtime_admit(
    const std::filesystem::path& app_data_dir, const ai_settings::PortableRuntimeAdmissionRequest& request);

// A hand-off runtime's work id must be confirmed by `lineage`; without one the
// preparation is refused rather than trusting the page's work id.
std::expected<ai_settings::PortableRuntimePrepareExecutionResult, std::string> portable_runtime_prepare_execution(
    const std::filesystem::path& app_data_dir, const ai_settings::PortableRuntimePrepareExecutionRequest& request,
    const WorkLineageCheck& lineage = {});

std::expected<ai_settings::PortableRuntimeResultImportResult, std::string> portable_runtime_import_result(
    const std::filesystem::path& app_data_dir, const ai_settings::PortableRuntimeResultImportRequest& request);

}  // namespace ai_settings_runtime
