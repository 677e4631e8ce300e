// Architecture-bound planning: integration requests matched against a
// committed architecture snapshot and the canonical capability bindings, and
// the check of a bundle read back. Nothing here grants authority or runs
// anything; every plan says so.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "integration_helper/r2/architecture/records.hpp"

namespace integration_helper::r2::architecture {

inline constexpr std::size_t MAX_ARCHITECTURE_INPUT_BYTES = 2'097'152;
inline constexpr std::string_view INPUT_SCHEMA = "vandr.integration-helper-architecture.r2.v1";
inline constexpr std::string_view BUNDLE_SCHEMA = "vandr.integration-helper-architecture-bundle.r2.v1";

template <class T>
using PlanResult = std::expected<T, ArchitectureReason>;

// Each refusal's reason names no member; when `why` is given it is told
// which member broke which rule, for the person who reads standard error.
PlanResult<ArchitectureBundle> resolve_architecture(const ArchitectureBoundInput& input, std::string* why = nullptr);
PlanResult<ArchitectureBundle> resolve_architecture_bytes(std::string_view bytes, std::string* why = nullptr);

PlanResult<void> validate_architecture_bundle(const ArchitectureBundle& bundle, std::string* why = nullptr);
PlanResult<void> validate_architecture_bundle_bytes(std::string_view bytes, std::string* why = nullptr);

// Public-safe screening of one value, and the integration guide over plans.
bool is_public_safe_value(std::string_view text);
PlanResult<std::string> render_public_guide(const std::vector<BindingPlan>& plans, std::string* why = nullptr);

}  // namespace integration_helper::r2::architecture
