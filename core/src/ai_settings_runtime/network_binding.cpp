// The persisted binding file is private, replaced through a fresh temporary
// file that is flushed, renamed and its folder flushed; the core decides what
// a binding must hold, here only where and how it is kept.
#include "ai_settings_runtime/network_binding.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "network_runtime_discovery/evaluation.hpp"
#include "network_runtime_discovery/persistence.hpp"
#include "network_runtime_discovery/probe.hpp"
#include "platform/contract/private_files.hpp"
#include "error/fail.hpp"

namespace ai_settings_runtime {

namespace fs = std::filesystem;
namespace pc = platform::contract;
using ai_settings::NetworkRuntimePersistenceResult;

namespace {
using error::fail;
}  // namespace

ai_settings::NetworkRuntimeCommandBoundary network_runtime_command_authority() { return {}; }

fs::path network_runtime_binding_path(const fs::path& app_data_dir) {
    return app_data_dir / nrd::BINDING_FILE_NAME;
}

std::expected<ai_settings::NetworkRuntimeContractResult, std::string> network_runtime_contract(
    const nrd::NetworkRegistryTexts& registries) {
    auto policy = nrd::load_network_runtime_registry(registries.policy);
    if (!policy) return std::unexpected(policy.error());
    auto authority = nrd::load_network_runtime_authority_registry(registries.authority);
    if (!authority) return std::unexpected(authority.error());
    return ai_settings::NetworkRuntimeContractResult{std::move(*policy), std::move(*authority),
                                                     network_runtime_command_authority()};
}

std::expected<ai_settings::NetworkRuntimeProbeResult, std::string> network_runtime_probe_registered(
    const ai_settings::NetworkRuntimeProbeCommandRequest& request, const nrd::NetworkRegistryTexts& registries) {
    auto observation = nrd::probe_registered_network_endpoint(request.scope, request.probe, registries);
    if (!observation) return std::unexpected(observation.error());
    auto boundary = network_runtime_command_authority();
    boundary.network_probe_performed = true;
    return ai_settings::NetworkRuntimeProbeResult{std::move(*observation), boundary};
}

std::expected<ai_settings::NetworkRuntimeEvaluationResult, std::string> network_runtime_evaluate(
    const ai_settings::NetworkRuntimeEvaluationRequest& request, const nrd::NetworkRegistryTexts& registries) {
    auto candidate = nrd::evaluate_network_runtime_observation(request.scope, request.observation, registries);
    if (!candidate) return std::unexpected(candidate.error());
    return ai_settings::NetworkRuntimeEvaluationResult{std::move(*candidate), network_runtime_command_authority()};
}

std::expected<ai_settings::NetworkRuntimeBindResult, std::string> network_runtime_bind(
    const ai_settings::NetworkRuntimeBindingRequest& request, const nrd::NetworkRegistryTexts& registries) {
    auto binding = nrd::bind_network_runtime_candidate(request.candidate, request.selection, registries);
    if (!binding) return std::unexpected(binding.error());
    return ai_settings::NetworkRuntimeBindResult{std::move(*binding), network_runtime_command_authority()};
}

std::expected<ai_settings::NetworkRuntimeAssessmentResult, std::string> network_runtime_assess(
    const ai_settings::NetworkRuntimeAssessmentRequest& request, const nrd::NetworkRegistryTexts& registries) {
    auto readiness = nrd::assess_network_runtime_readiness(request.scope, request.binding, request.observation,
                                                           request.freshness.evaluated_at_epoch_seconds,
                                                           request.freshness.maximum_age_seconds, registries);
    if (!readiness) return std::unexpected(readiness.error());
    return ai_settings::NetworkRuntimeAssessmentResult{std::move(*readiness), network_runtime_command_authority()};
}

std::expected<NetworkRuntimePersistenceResult, std::string> network_runtime_persist_binding(
    const fs::path& app_data_dir, const ai_settings::NetworkRuntimePersistRequest& request) {
    auto envelope = nrd::save_network_runtime_binding(request.binding);
    if (!envelope) return std::unexpected(envelope.error());
    if (app_data_dir.empty()) return fail("NETWORK_RUNTIME_APP_DATA_DIRECTORY_UNAVAILABLE");
    const fs::path path = network_runtime_binding_path(app_data_dir);
    const fs::path parent = path.parent_path();
    if (parent.empty()) return fail("NETWORK_RUNTIME_PERSISTENCE_PARENT_UNAVAILABLE");
    if (!pc::create_directory_all(parent)) return fail("NETWORK_RUNTIME_PERSISTENCE_DIRECTORY_FAILED");
    auto text = json::to_pretty(*envelope);
    if (!text) return fail("NETWORK_RUNTIME_PERSISTENCE_SERIALIZATION_FAILED");
    if (!pc::atomic_replace_private_file(path, *text)) {
        std::error_code ec;
        return fail(fs::is_directory(path, ec) ? "NETWORK_RUNTIME_PERSISTENCE_COMMIT_FAILED"
                                               : "NETWORK_RUNTIME_PERSISTENCE_WRITE_FAILED");
    }
    return NetworkRuntimePersistenceResult{"BOUND_PERSISTED", request.binding, std::move(*envelope),
                                           network_runtime_command_authority()};
}

std::expected<NetworkRuntimePersistenceResult, std::string> network_runtime_restore_binding(
    const fs::path& app_data_dir, const nrd::NetworkRegistryTexts& registries, std::uint64_t now_epoch_seconds) {
    if (app_data_dir.empty()) return fail("NETWORK_RUNTIME_APP_DATA_DIRECTORY_UNAVAILABLE");
    const fs::path path = network_runtime_binding_path(app_data_dir);
    // Anything that is not a readable regular file's status (absent, a
    // directory, a path through a file) means nothing was persisted.
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status))
        return NetworkRuntimePersistenceResult{"NO_PERSISTED_BINDING", std::nullopt, std::nullopt,
                                               network_runtime_command_authority()};
    // A binding file reached through a link is the file it names.
    auto text = pc::read_named_file(path, pc::MAX_STORE_DOCUMENT_BYTES);
    if (!text) return fail("NETWORK_RUNTIME_PERSISTENCE_READ_FAILED");
    auto envelope = json::from_text<nrd::NetworkRuntimePersistenceEnvelope>(*text);
    if (!envelope) return fail("NETWORK_RUNTIME_PERSISTENCE_PAYLOAD_INVALID");
    auto binding = nrd::restore_network_runtime_binding(*envelope, registries, now_epoch_seconds);
    if (!binding) return std::unexpected(binding.error());
    return NetworkRuntimePersistenceResult{"BOUND_RESTORED", std::move(*binding), std::move(*envelope),
                                           network_runtime_command_authority()};
}

}  // namespace ai_settings_runtime
