// Looks at file-system metadata only: it never runs, opens or writes any of
// the workers it finds, and a worker it cannot see is simply not installed.
#include "ai_settings_runtime/detection.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "ai_settings_runtime/store.hpp"
#include "headless/domain/text_checks.hpp"
#include "headless/util/util.hpp"
#include "json/utf8.hpp"

namespace ai_settings_runtime {

namespace fs = std::filesystem;

const std::vector<DetectionCandidate>& detection_candidates() {
    static const std::vector<DetectionCandidate> table{
        {"claude_code_cli", "Claude Code", "AI_IDENTITY", "LOCAL_CLI_IDENTITY", {"claude"},
         {"/Applications/Claude.app"}, "claude"},
        {"codex_cli", "Codex CLI", "AI_IDENTITY", "LOCAL_CLI_IDENTITY", {"codex"}, {}, "codex"},
        {"gemini_cli", "Gemini CLI", "AI_IDENTITY", "LOCAL_CLI_IDENTITY", {"gemini"}, {}, "gemini"},
        {"chatgpt_app", "ChatGPT", "AI_IDENTITY", "APP_HANDOFF_IDENTITY", {}, {"/Applications/ChatGPT.app"},
         "chatgpt"},
        {"ollama", "Ollama", "INFERENCE_ENGINE", "LOCAL_INFERENCE_ENGINE", {"ollama"}, {"/Applications/Ollama.app"},
         std::nullopt},
        {"llama_cpp", "llama.cpp", "INFERENCE_ENGINE", "LOCAL_INFERENCE_ENGINE", {"llama-server", "llama-cli"}, {},
         std::nullopt},
        {"vllm", "vLLM", "INFERENCE_ENGINE", "LOCAL_INFERENCE_ENGINE", {"vllm"}, {}, std::nullopt},
        {"mlx", "MLX", "INFERENCE_ENGINE", "LOCAL_INFERENCE_ENGINE", {"mlx_lm.generate", "mlx_lm.server"}, {},
         std::nullopt},
        {"transformers", "Transformers Host", "INFERENCE_ENGINE", "LOCAL_INFERENCE_ENGINE", {"transformers-cli"}, {},
         std::nullopt},
    };
    return table;
}

namespace {

std::string display_text(std::string_view bytes) { return lossy_utf8(bytes); }

std::vector<fs::path> search_directories() {
    std::vector<fs::path> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const std::size_t colon = rest.find(':');
            dirs.emplace_back(std::string(rest.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) dirs.emplace_back(fixed);
    return dirs;
}

}  // namespace

std::optional<ProbeResult> probe_installed_location(const DetectionCandidate& candidate) {
    std::error_code ec;
    for (const auto& bundle : candidate.application_bundles)
        if (fs::is_directory(bundle, ec)) return ProbeResult{bundle, "APPLICATION_BUNDLE"};
    for (const auto& name : candidate.executable_names) {
        for (const auto& dir : search_directories()) {
            const fs::path joined = dir.empty() ? fs::path(name) : dir / name;
            if (!fs::is_regular_file(joined, ec)) continue;
            fs::path canonical = fs::canonical(joined, ec);
            return ProbeResult{display_text((ec ? joined : canonical).string()), "LOCAL_EXECUTABLE"};
        }
    }
    return std::nullopt;
}

ai_settings::ObjectMetadata discovery_observation_metadata(const DetectionCandidate& candidate,
                                                           const std::optional<std::string>& found_path,
                                                           const std::string& source, const std::string& observed_at) {
    ai_settings::ObjectMetadata m;
    m.id = "discovery-" + candidate.id;
    m.schema_version = "1.0.0";
    m.created_at = observed_at;
    m.updated_at = observed_at;
    m.source = source;
    m.status = found_path ? "DISCOVERED" : "NOT_DISCOVERED";
    m.display_name = candidate.display_name;
    m.canonical_type = candidate.identity_class;
    m.enabled = false;
    m.provenance = "NATIVE_FILESYSTEM_OBSERVATION";
    m.last_observed_at = observed_at;
    m.validation_state = found_path ? "OBSERVED_NOT_VALIDATED" : "NOT_APPLICABLE";
    return m;
}

ai_settings::DiscoveryObservation observe_installed_candidate(const DetectionCandidate& candidate,
                                                              const std::string& observed_at) {
    const auto probe = probe_installed_location(candidate);
    const std::string source = probe ? probe->kind : "NATIVE_FILESYSTEM_PROBE";
    const std::optional<std::string> path = probe ? std::optional<std::string>(probe->path) : std::nullopt;
    ai_settings::DiscoveryObservation o;
    o.metadata = discovery_observation_metadata(candidate, path, source, observed_at);
    o.candidate_type = candidate.object_kind;
    o.discovery_source = source;
    o.path_or_endpoint_reference = path;
    o.confidence = probe ? "HIGH" : "NOT_APPLICABLE";
    o.existing_registration_match = candidate.registration_key;
    o.suggested_action = probe ? "REVIEW_AND_REGISTER_OR_MATCH" : "NO_ACTION_NOT_INSTALLED";
    return o;
}

namespace {

std::mutex in_flight_mutex;
std::optional<std::string> in_flight;
std::atomic<std::uint64_t> run_counter{0};

// Clears the marker when the run ends, however it ends, unless another run owns it.
struct InFlightRelease {
    std::string id;
    ~InFlightRelease() {
        std::lock_guard lock(in_flight_mutex);
        if (in_flight == id) in_flight.reset();
    }
};

}  // namespace

ai_settings::AiSettingsDiscoveryResult run_ai_worker_auto_detect() {
    return run_ai_worker_auto_detect(detection_candidates(), observe_installed_candidate);
}

ai_settings::AiSettingsDiscoveryResult run_ai_worker_auto_detect(const std::vector<DetectionCandidate>& candidates,
                                                                 const CandidateObserver& observe) {
    ai_settings::AiSettingsDiscoveryResult result;
    const std::string t0 = epoch_millis_text();
    std::string id;
    {
        std::lock_guard lock(in_flight_mutex);
        if (in_flight) {
            result.observed_at = t0;
            result.status = "ALREADY_RUNNING";
            result.active_execution_id = *in_flight;
            return result;
        }
        id = "ai-detect-" + t0 + "-" + std::to_string(run_counter.fetch_add(1) + 1);
        in_flight = id;
    }
    InFlightRelease release{id};
    const std::string t1 = epoch_millis_text();
    for (const auto& candidate : candidates) result.observations.push_back(observe(candidate, t1));
    result.observed_at = t1;
    result.status = "SUCCEEDED";
    result.execution_id = id;
    result.new_execution_started = true;
    result.worker_execution_count = 1;
    return result;
}

portable_runtime::PortableCandidateObservation observe_portable_installation(std::string_view display_name,
                                                                             const fs::path& path,
                                                                             bool several_found) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) resolved = path;
    const std::string text = display_text(resolved.string());
    const std::string last = resolved.filename().string();
    portable_runtime::PortableCandidateObservation o;
    o.candidate_identity = !last.empty() && json::utf8::valid(last) ? last : std::string(display_name);
    o.installation_or_account_reference = "file-ref://" + text;
    o.identity_reference = "installation-ref://sha256:" + headless::util::sha256_hex(text);
    o.capability_observations = {"GENERATE_TEXT"};
    o.prerequisite_observations = {{"AUTHENTICATION", "NOT_CHECKED"},
                                   {"HANDOFF_TRANSPORT", "NOT_CHECKED"},
                                   {"INSTALLATION", "READY"},
                                   {"RESULT_RETURN", "NOT_CHECKED"}};
    o.availability_state = "INSTALLED_NOT_READY";
    o.diagnostics = {"SESSION_AND_TRANSPORT_READINESS_NOT_CHECKED"};
    if (several_found) o.ambiguity_axes = {"INSTALLATION"};
    return o;
}

std::optional<std::string> catalog_model_reference(const json::Value& entry) {
    for (const char* key : {"name", "model"}) {
        const json::Value* v = entry.get(key);
        if (!v || !v->is_string()) continue;
        const std::string_view trimmed = headless::domain::trim_unicode_whitespace(v->as_string());
        if (!trimmed.empty()) return "model-ref://" + std::string(trimmed);
    }
    return std::nullopt;
}

}  // namespace ai_settings_runtime
