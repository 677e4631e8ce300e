// The offline candidate run and the engine's release-tree verification.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sdk_engine/records.hpp"

namespace sdk_engine {

// Declares the two entry points of an offline run, which share one implementation and differ only
// in the macOS developer selection; both return a result only after the candidate has been
// published.
std::expected<PipelineResult, EngineError> run_pipeline_offline(std::string_view request, const std::string& output,
                                                                 const std::string& dependency_root);
std::expected<PipelineResult, EngineError> run_pipeline_offline_with_developer_selection(
    std::string_view request, const std::string& output, const std::string& dependency_root,
    MacosDeveloperSelection selection);


}  // namespace sdk_engine
