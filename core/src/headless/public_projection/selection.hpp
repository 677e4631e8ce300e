// A runtime choice in public terms, and its resolution into the internal
// selection constraint sent with control-plane requests.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "headless/public_projection/records.hpp"
#include "headless/runtime_selection/records.hpp"

namespace public_projection {

inline constexpr std::string_view RUNTIME_SELECTION_POLICY = "registry://runtime_selection_policy_registry";

struct PublicRuntimeSelectionRequest {
    PublicRuntimeSelectionMode mode{};
    std::optional<PublicRuntimeReference> requested_runtime_ref;
    std::string requesting_actor;
    std::uint64_t work_revision = 0;
    std::vector<std::string> required_capabilities;
};
JSON_RECORD(PublicRuntimeSelectionRequest);

// The constraint, or "PUBLIC_RUNTIME_SELECTION_ACTOR_REQUIRED",
// "PUBLIC_RUNTIME_SELECTION_REFERENCE_REQUIRED" or "PUBLIC_RUNTIME_SELECTION_AUTO_REFERENCE_FORBIDDEN".
std::expected<headless::runtime_selection::RuntimeSelectionConstraint, std::string>
resolve_public_runtime_selection_request(PublicRuntimeSelectionRequest request);

}  // namespace public_projection
