// Read-only discovery of what this machine already has for one portable
// runtime: desktop applications and executables, gcloud configurations, or a
// local REST runtime on the loopback interface. Only `curl` and `gcloud` are
// ever started, with fixed arguments, a time limit and bounded output.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_settings/portable_results.hpp"
#include "ai_settings_runtime/detection.hpp"

namespace ai_settings_runtime {

struct ReadOnlyProbeResult {
    std::string stdout_text;
    std::optional<std::string> error_code;
    bool available = false;
    bool succeeded = false;
    bool timed_out = false;
};

// `program` is an absolute path or a bare name looked up along PATH.
ReadOnlyProbeResult run_read_only_probe(const std::string& program, const std::vector<std::string>& args);

std::string portable_environment_fingerprint();

// Where discovery looks; tests point it at their own servers and folders.
struct PortableDiscoverySetting {
    std::string curl = "/usr/bin/curl";
    std::string local_endpoint = "http://127.0.0.1:11434";
    // Empty: "/Applications", then "$HOME/Applications".
    std::vector<std::filesystem::path> application_roots;
};

// The detection candidate the local REST runtime answers for.
inline constexpr std::string_view LOCAL_REST_RUNTIME_CANDIDATE = "ollama";

// One detection candidate as this machine has it: the file-system look of
// the AI worker detection, and for the local inference runtime, when the file
// system shows none, the read-only metadata probes that Runtime
// Configuration's scan makes on its loopback endpoint, so that the two agree
// about a runtime that answers there. Nothing is started but `curl`.
ai_settings::DiscoveryObservation observe_detection_candidate(const DetectionCandidate& candidate,
                                                              const std::string& observed_at,
                                                              const PortableDiscoverySetting& setting = {});

// The AI worker detection over every candidate with that look.
ai_settings::AiSettingsDiscoveryResult run_ai_worker_detection_on_this_machine(const PortableDiscoverySetting& setting = {});

std::expected<ai_settings::PortableRuntimeDiscoveryResult, std::string> portable_runtime_discover(
    const std::filesystem::path& app_data_dir, const ai_settings::PortableRuntimeDiscoveryRequest& request,
    const PortableDiscoverySetting& setting = {});

}  // namespace ai_settings_runtime
