// Read-only discovery of what this machine already has for one portable
// runtime: desktop applications and executables, gcloud configurations, or a
// local REST runtime on the loopback interface. Only `curl` and `gcloud` are
// ever started, with fixed arguments, a time limit and bounded output.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai_settings/portable_results.hpp"

namespace ai_settings_runtime {

struct ReadOnlyProbeResult {
    std::string stdout_text;
    std::optional<std::string> error_code;
    bool available = false;
    bool succeeded = false;
    bool timed_out = false;
};

// The most standard output a probe keeps: a child that writes more is ended
// and its probe fails with READ_ONLY_PROBE_OUTPUT_FAILED.
inline constexpr std::size_t MAX_PROBE_OUTPUT_BYTES = std::size_t(4) << 20;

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

std::expected<ai_settings::PortableRuntimeDiscoveryResult, std::string> portable_runtime_discover(
    const std::filesystem::path& app_data_dir, const ai_settings::PortableRuntimeDiscoveryRequest& request,
    const PortableDiscoverySetting& setting = {});

}  // namespace ai_settings_runtime
