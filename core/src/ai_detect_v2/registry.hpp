// The three compiled-in detection registries, read and checked code by code
// each time an operation needs them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ai_detect_v2/records.hpp"
#include "network_runtime_discovery/registry.hpp"

namespace ai_detect_v2 {

struct AiDetectV2RegistryTexts {
    std::string_view capability_contracts;
    std::string_view adapters;
    std::string_view policy;
    static AiDetectV2RegistryTexts compiled_in();
};

std::expected<AiDetectV2Registry, std::string> load_ai_detect_v2_registry();
std::expected<AiDetectV2Registry, std::string> load_ai_detect_v2_registry(const AiDetectV2RegistryTexts& texts);

// The code when the text is blank; one rule for detection and network discovery.
using network_runtime_discovery::require_nonblank;

}  // namespace ai_detect_v2
