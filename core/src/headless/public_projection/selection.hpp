// A runtime choice in public terms, and its resolution into the internal
// selection constraint sent with control-plane requests.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/public_projection/records.hpp"
#include "headless/runtime_selection/records.hpp"

namespace public_projection {

inline constexpr std::string_view RUNTIME_SELECTION_POLICY = "registry://runtime_selection_policy_registry";

// The constraint, or "PUBLIC_RUNTIME_SELECTION_ACTOR_REQUIRED",
// "PUBLIC_RUNTIME_SELECTION_REFERENCE_REQUIRED" or "PUBLIC_RUNTIME_SELECTION_AUTO_REFERENCE_FORBIDDEN".
std::expected<headless::runtime_selection::RuntimeSelectionConstraint, std::string>
resolve_public_runtime_selection_request(PublicRuntimeSelectionRequest request);

}  // namespace public_projection
