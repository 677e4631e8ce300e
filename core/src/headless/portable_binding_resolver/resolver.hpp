// The executor binding of managed Vertex work, taken only from the one binding
// the user approved in the portable runtime store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "headless/domain/error.hpp"
#include "headless/domain/executor_records.hpp"
#include "headless/registry/records.hpp"

namespace headless::portable_binding_resolver {

// Reads the store at the absolute path, restores it, and resolves its single
// approved and bound "vertex-ai" binding against the registered Vertex runtime
// and the discovery candidate the user selected. Every refusal is a security
// failure "CODE: message"; nothing is written. The input bytes enter only as
// their digest.
std::expected<domain::ExecutorBinding, domain::ControlPlaneError> load_and_resolve_vertex_executor_binding(
    const std::filesystem::path& store_path, const registry::RuntimeDefinition& runtime,
    std::span<const std::uint8_t> input_bytes);

std::expected<domain::ExecutorBinding, domain::ControlPlaneError> load_and_resolve_vertex_executor_binding(
    const std::filesystem::path& store_path, const registry::RuntimeDefinition& runtime, std::string_view input_bytes);

// The model the user bound to a local runtime on this machine ("ollama.local"):
// its single approved and bound binding, whose selected discovery candidate is
// the runtime found on the loopback interface and whose model that runtime
// listed. Refusals as above; no binding, and no store file at all, are
// "PORTABLE_BINDING_UNKNOWN"; a store that is there but cannot be read
// "PORTABLE_BINDING_STORE_UNAVAILABLE".
struct LocalModelBinding {
    std::string binding_id;
    std::string model_id;
    std::string endpoint_reference;
};
std::expected<LocalModelBinding, domain::ControlPlaneError> load_and_resolve_local_model_binding(
    const std::filesystem::path& store_path, std::string_view runtime_id);

}  // namespace headless::portable_binding_resolver
