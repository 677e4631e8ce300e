// The two architecture-snapshot tools: validation by a fresh reconstruction
// from committed source of approved repositories, and drift comparison.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "agent_mcp/records.hpp"
#include "json/value.hpp"

namespace agent_mcp::tools {

std::expected<json::Value, std::string> validate_snapshot(std::string_view bytes,
                                                          const server::Registration& registration);
// Reads "before" whole before it looks at "after" (null when not given).
std::expected<json::Value, std::string> compare_snapshots(std::string_view before, const std::string* after);

}  // namespace agent_mcp::tools
