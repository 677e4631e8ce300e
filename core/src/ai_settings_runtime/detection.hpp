// Finding installed AI workers without running them: a probe of fixed bundle
// paths and of executables along PATH, the observation each finding becomes,
// and the one detection run a process allows at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai_settings/results.hpp"
#include "json/value.hpp"
#include "portable_runtime/contracts.hpp"

namespace ai_settings_runtime {

struct DetectionCandidate {
    std::string id;
    std::string display_name;
    std::string object_kind;     // "AI_IDENTITY" or "INFERENCE_ENGINE"
    std::string identity_class;  // the observation's canonical type
    std::vector<std::string> executable_names;
    std::vector<std::string> application_bundles;
    std::optional<std::string> registration_key;
};

// The nine workers the settings look for, in probing order.
const std::vector<DetectionCandidate>& detection_candidates();

struct ProbeResult {
    std::string path;
    std::string kind;  // "APPLICATION_BUNDLE" or "LOCAL_EXECUTABLE"
};

std::optional<ProbeResult> probe_installed_location(const DetectionCandidate& candidate);

ai_settings::ObjectMetadata discovery_observation_metadata(const DetectionCandidate& candidate,
                                                           const std::optional<std::string>& found_path,
                                                           const std::string& source, const std::string& observed_at);

ai_settings::DiscoveryObservation observe_installed_candidate(const DetectionCandidate& candidate,
                                                              const std::string& observed_at);

// One run at a time per process; a second request names the running one.
ai_settings::AiSettingsDiscoveryResult run_ai_worker_auto_detect();
// The same over a given candidate table and observer (tests give their own).
using CandidateObserver =
    std::function<ai_settings::DiscoveryObservation(const DetectionCandidate&, const std::string& observed_at)>;
ai_settings::AiSettingsDiscoveryResult run_ai_worker_auto_detect(const std::vector<DetectionCandidate>& candidates,
                                                                 const CandidateObserver& observe);

portable_runtime::PortableCandidateObservation observe_portable_installation(std::string_view display_name,
                                                                             const std::filesystem::path& path,
                                                                             bool several_found);

// "model-ref://<name or model>", or nothing for an entry without either.
std::optional<std::string> catalog_model_reference(const json::Value& entry);

}  // namespace ai_settings_runtime
