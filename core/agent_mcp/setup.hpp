// The register verb (private setup request -> registration directory).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "json/value.hpp"

namespace agent_mcp::setup {

// The setup summary line's value, or one failure code.
std::expected<json::Value, std::string> register_workspace(const std::filesystem::path& request_path);

}  // namespace agent_mcp::setup
