// Which runtime a managed call goes to: the Vertex AI binding the person
// approved in the portable runtime store, or the local runtime when there is
// none. Only reads.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "headless/domain/executor_records.hpp"

namespace ai_settings_runtime {

struct VertexBindingResolution {
    std::string selected_runtime_id;  // "vertex.ai" or "codex.local"
    std::string reason_code;
    std::optional<headless::domain::ExecutorBinding> composer_binding;
};

// `input` is the request's text, handed to the core resolver unchanged.
std::expected<VertexBindingResolution, std::string> resolve_user_approved_vertex_binding(
    const std::filesystem::path& app_data_dir, std::string_view input);

}  // namespace ai_settings_runtime
