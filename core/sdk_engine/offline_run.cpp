#include "sdk_engine/offline_run.hpp"

namespace sdk_engine {

std::expected<PipelineResult, EngineError> run_pipeline_offline(std::string_view, const std::string&,
                                                                 const std::string&) {
    return std::unexpected(EngineError::TOOLCHAIN_UNAVAILABLE);
}
std::expected<PipelineResult, EngineError> run_pipeline_offline_with_developer_selection(std::string_view,
                                                                                        const std::string&,
                                                                                        const std::string&,
                                                                                        MacosDeveloperSelection) {
    return std::unexpected(EngineError::TOOLCHAIN_UNAVAILABLE);
}
std::expected<json::Value, EngineError> verify_distribution(const std::string&, const std::string&) {
    return std::unexpected(EngineError::DISTRIBUTION_DENIED);
}

}  // namespace sdk_engine
