// The engine's verbs as functions: policy and request analysis, candidate
// source generation and the five-stage candidate pipeline.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integration_helper/r2/definition.hpp"
#include "platform/process/runner.hpp"
#include "sdk_engine/records.hpp"

namespace sdk_engine {

inline constexpr std::size_t MAX_REQUEST_BYTES = 262'144;

std::expected<Policy, EngineError> load_policy();
// The embedded policy text; `load_policy` checks this.
std::string_view embedded_policy_text();
std::expected<Policy, EngineError> check_policy_text(std::string_view text);

std::expected<AnalysisReport, EngineError> analyze_bytes(std::string_view request);
// A refusal of the analysis, and why in the integration helper's words (the
// step and its status and reason, what the document or identity breaks).
struct AnalysisRefusal {
    EngineError code;
    std::string why;
};
// `analyze_bytes`, saying why on standard error when it refuses: what the
// engine's own verbs use; other programs keep to the code.
std::expected<AnalysisReport, EngineError> analyze_saying_why(std::string_view request);
// The analysis proper of a request read by the integration helper's reader.
std::expected<AnalysisReport, EngineError> analyze_request(const integration_helper::r2::OnboardingRequest& request,
                                                           std::string_view bytes);
struct AnalysedRequest {
    integration_helper::r2::OnboardingRequest request;
    AnalysisReport report;
};
// The size limit, the helper's strict reader, then the analysis: what
// `analyze_bytes` and the generators start from.
std::expected<AnalysedRequest, EngineError> read_and_analyze(std::string_view bytes);
std::expected<AnalysedRequest, AnalysisRefusal> read_and_analyze_explained(std::string_view bytes);
std::expected<AnalysisReport, AnalysisRefusal> analyze_request_explained(
    const integration_helper::r2::OnboardingRequest& request, std::string_view bytes);
// The report's compact text in declaration order (the ANALYZE_GAP digest input).
std::string analysis_compact(const AnalysisReport& report);

std::expected<std::string, EngineError> generate_mapping_source(std::string_view request);
std::expected<std::string, EngineError> generate_fixture_test_source(std::string_view request);
// The `adapter.rs` text of a parsed request; the two generators share it.
std::expected<std::string, EngineError> mapping_field_code(const integration_helper::r2::Draft& draft);
std::expected<std::string, EngineError> rust_value_literal(const json::Value& value);
extern const std::string_view README_TEXT;

// What an offline run adds to the pipeline.
struct OfflineContext {
    std::filesystem::path stage;          // the private stage: the remap source
    std::filesystem::path linker_driver;  // passed to the fixture build
    // Re-checks the route, records the child and fills in its environment and
    // working directory; a code stops the child before it starts.
    std::function<std::expected<void, EngineError>(std::string_view label, platform::process::RunRequest&)> prepare;
};

struct Candidate {
    PipelineResult result;
    PackageManifest manifest;
};

// The compiler of this build's route for `run`: Debian's rustc-web at its
// fixed system path, never a `rustc` found through the caller's PATH (which
// would make the build digest depend on it).
inline constexpr std::string_view ROUTE_COMPILER = "/usr/bin/rustc";

// `run`: the route's compiler, no offline context, manifest written.
std::expected<PipelineResult, EngineError> run_pipeline(std::string_view request, const std::string& output_directory);
std::expected<Candidate, EngineError> generate_candidate(std::string_view request, const std::string& output_directory,
                                                         const std::filesystem::path& compiler,
                                                         const OfflineContext* offline, bool write_manifest);
std::expected<PackageManifest, EngineError> build_package_manifest(std::string_view request,
                                                                   const std::map<std::string, std::string>& files,
                                                                   const std::string& compiler_version,
                                                                   const std::vector<StageDigest>& digests);

// The value-tree form of a record, written compactly: the manifest's bytes.
template <class T>
std::expected<std::string, EngineError> sorted_compact(const T& record) {
    auto v = json::to_value(record);
    if (!v) return std::unexpected(EngineError::GENERATION_INVALID);
    return v->to_compact();
}

}  // namespace sdk_engine
