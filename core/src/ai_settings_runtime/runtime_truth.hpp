// The application side of the canonical runtime truth: its private store,
// the compiled-in baseline, the process cache, the load and restore, truth
// events (from result envelopes and portable runtime records), and the copy
// of the truth into the AI settings.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai_settings/results.hpp"
#include "ai_settings/truth_documents.hpp"
#include "portable_runtime/contracts.hpp"
#include "runtime_truth/reducer.hpp"

namespace ai_settings_runtime {

namespace documents {
std::string_view runtime_truth_registry();
std::string_view runtime_truth_observation();
std::string_view runtime_truth_result_envelopes();
}  // namespace documents

using runtime_truth::CanonicalRuntimeTruthSnapshot;

std::filesystem::path runtime_truth_store_path(const std::filesystem::path& app_data_dir);
// Nothing when no store file exists; a store that exists but does not read
// or verify is an error, never replaced by the baseline.
std::expected<std::optional<CanonicalRuntimeTruthSnapshot>, std::string> read_runtime_truth_store(
    const std::filesystem::path& path);
// Written and read back under the hold of the store's folder
// (hold_store_folder), which every writer of the store takes, so that another
// program's save never lands between the two.
std::expected<void, std::string> write_runtime_truth_store(const std::filesystem::path& path,
                                                           const CanonicalRuntimeTruthSnapshot& snapshot);
std::expected<CanonicalRuntimeTruthSnapshot, std::string> initial_runtime_truth_snapshot();

// Checks one result envelope and turns it into the event of an imported result.
std::expected<runtime_truth::ResultEnvelopeProven, std::string> result_envelope_truth_event(
    ai_settings::RuntimeResultEnvelopeProjection envelope);

enum class ProjectionOutcome { Absent, Projected };
// Copies each runtime's truth into the settings identity (and its connections)
// named by the runtime's id or an alias; saves only when something differs.
std::expected<ProjectionOutcome, std::string> project_runtime_truth_into_settings(
    const std::filesystem::path& app_data_dir, const CanonicalRuntimeTruthSnapshot& snapshot);

std::expected<ai_settings::RuntimeTruthLoadResult, std::string> load_runtime_truth(
    const std::filesystem::path& app_data_dir);
std::expected<CanonicalRuntimeTruthSnapshot, std::string> record_runtime_truth_event(
    const std::filesystem::path& app_data_dir, runtime_truth::RuntimeTruthEvent event);

std::expected<std::string, std::string> truth_runtime_id_for_portable_runtime(std::string_view definition_id);
std::expected<CanonicalRuntimeTruthSnapshot, std::string> record_portable_discovery_truth(
    const std::filesystem::path& app_data_dir, const portable_runtime::EnvironmentDiscoveryResult& discovery);
std::expected<CanonicalRuntimeTruthSnapshot, std::string> record_portable_binding_truth(
    const std::filesystem::path& app_data_dir, const portable_runtime::UserApprovedBindingRecord& binding);
std::expected<CanonicalRuntimeTruthSnapshot, std::string> record_portable_result_truth(
    const std::filesystem::path& app_data_dir, const portable_runtime::PortableResultEnvelope& result);

}  // namespace ai_settings_runtime
