/*
 * Chooses between the Vertex AI runtime and the local one by looking for a bound Vertex entry in
 * the portable runtime store. Without such an entry the local runtime is the successful answer and
 * the embedded registry is not consulted. With one, any later failure is returned as an error and
 * does not fall back to the local runtime.
 */
#include "ai_settings_runtime/vertex_resolution.hpp"

#include <utility>

#include "ai_settings_runtime/portable_store.hpp"
#include "headless/portable_binding_resolver/resolver.hpp"
#include "headless/registry/bundle.hpp"
#include "portable_runtime/registry.hpp"

namespace ai_settings_runtime {

std::expected<VertexBindingResolution, std::string> resolve_user_approved_vertex_binding(
    const std::filesystem::path& app_data_dir, std::string_view input) {
    auto registry = portable_runtime::load_portable_runtime_registry();
    if (!registry) return std::unexpected(registry.error());
    const auto store_path = portable_runtime_store_path(app_data_dir);
    auto loaded = load_or_create_portable_runtime_store(store_path, *registry);
    if (!loaded) return std::unexpected(loaded.error());
    bool bound = false;
    // The store spells the runtime "vertex-ai" while the embedded bundle below uses "vertex.ai";
    // the two ids are not interchangeable. One BOUND entry is enough, and entries in other states
    // are passed over.
    for (const auto& binding : loaded->first.bindings)
        if (binding.runtime_definition_id == "vertex-ai" && binding.binding_state == "BOUND") { bound = true; break; }
    if (!bound) return VertexBindingResolution{"codex.local", "NO_VERTEX_BINDING_LOCAL_RUNTIME_PRESERVED", std::nullopt};

    auto bundle = headless::registry::HeadlessRegistryBundle::embedded();
    if (!bundle) return std::unexpected(bundle.error().to_string());
    auto runtime = bundle->runtime("vertex.ai");
    if (!runtime) return std::unexpected(runtime.error().to_string());
    auto binding = headless::portable_binding_resolver::load_and_resolve_vertex_executor_binding(store_path, *runtime, input);
    if (!binding) return std::unexpected(binding.error().to_string());
    return VertexBindingResolution{"vertex.ai", "USER_APPROVED_VERTEX_BINDING_RESOLVED_BY_VANDR_ENGINE_RUST",
                                   std::move(*binding)};
}

}  // namespace ai_settings_runtime
