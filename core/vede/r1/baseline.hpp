// Integrity validation of a retained architecture baseline.
#pragma once

#include <string>
#include <string_view>

#include "vede/r1/records.hpp"

namespace vede::r1 {

inline constexpr std::string_view BASELINE_VALIDATED = "VEDE_R1_BASELINE_INTEGRITY_VALIDATED; PRODUCT_RELEASE_AUTHORITY=NONE";

// Recomputes what it can and compares; reads files only.
model::VedeResult<void> validate_baseline(const ArchitectureBaseline& baseline, const std::string& root);

}  // namespace vede::r1
