// What the desktop's portable runtime commands take and answer.
#pragma once

#include <optional>
#include <string>

#include "portable_runtime/contracts.hpp"
#include "portable_runtime/records.hpp"

namespace ai_settings {

struct PortableRuntimeLoadResult {
    portable_runtime::PortableRuntimeRegistry registry;
    portable_runtime::PortableRuntimeStore store;
    std::string persistence_path;
    std::string persistence_state;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
};
JSON_RECORD(PortableRuntimeLoadResult);

struct PortableRuntimeDiscoveryRequest {
    std::string runtime_definition_id;
    std::optional<std::string> user_selected_installation;
};
JSON_RECORD(PortableRuntimeDiscoveryRequest);

struct PortableRuntimeDiscoveryResult {
    portable_runtime::EnvironmentDiscoveryResult discovery;
    std::string persistence_path;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
    bool environment_mutations_performed = false;
};
JSON_RECORD(PortableRuntimeDiscoveryResult);

}  // namespace ai_settings
