// The four compiled-in portable runtime documents (definitions, adapters,
// record contracts, policy), each checked against the others on every load.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "portable_runtime/contracts.hpp"

namespace portable_runtime {

struct PortableRuntimeRegistryTexts {
    std::string_view definitions;
    std::string_view adapters;
    std::string_view contracts;
    std::string_view policy;
    static PortableRuntimeRegistryTexts compiled_in();
};

std::expected<PortableRuntimeRegistry, std::string> load_portable_runtime_registry();
std::expected<PortableRuntimeRegistry, std::string> load_portable_runtime_registry(
    const PortableRuntimeRegistryTexts& texts);

// "PORTABLE_RUNTIME_ADAPTER_MANIFEST_INVALID" unless the adapter is the definition's.
std::expected<void, std::string> validate_adapter_manifest(const RuntimeDefinition& definition,
                                                           const AdapterManifest& adapter);

}  // namespace portable_runtime
