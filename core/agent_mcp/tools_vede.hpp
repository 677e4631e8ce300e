// The two architecture-snapshot tools: validation by a fresh reconstruction
// from committed source of approved repositories, and drift comparison.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent_mcp/records.hpp"
#include "json/value.hpp"

namespace agent_mcp::tools {

// A declared input's bytes and how a refusal of them names it ("the input
// the request's input_id names, \"snap\" (PATH)").
struct NamedInput {
    std::string_view bytes;
    std::string shown;
};

std::expected<json::Value, std::string> validate_snapshot(std::string_view bytes, std::string_view shown,
                                                          const server::Registration& registration);
// Reads "before" whole before it looks at "after" (none when not given).
std::expected<json::Value, std::string> compare_snapshots(const NamedInput& before,
                                                          const std::optional<NamedInput>& after);

}  // namespace agent_mcp::tools
