// Save latency of the AI settings store against the size of its object
// registry: each iteration commits one changed settings document, so it pays
// for the checks, the digest, the atomic write, the read-back and the journal.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "ai_settings_runtime/settings.hpp"

namespace {

namespace fs = std::filesystem;

ai_settings::ObjectMetadata meta(std::string id) {
    ai_settings::ObjectMetadata m;
    m.id = std::move(id);
    m.schema_version = "1.0.0";
    m.created_at = m.updated_at = "1";
    m.source = m.status = m.canonical_type = m.provenance = "BENCH";
    m.display_name = "Bench object";
    m.enabled = true;
    m.validation_state = "NOT_VALIDATED";
    return m;
}

// `n` objects: identities with one connection and one capability each.
ai_settings::AiSettingsObjectRegistry registry(std::size_t n) {
    ai_settings::AiSettingsObjectRegistry r;
    for (std::size_t i = 0; r.identities.size() + r.connections.size() + r.capabilities.size() < n; ++i) {
        const std::string id = "identity." + std::to_string(i);
        r.identities.push_back({meta(id), "ai_cli"});
        r.connections.push_back({meta("connection." + std::to_string(i)), "cli_executable", id,
                                 "file-ref:///usr/bin/tool" + std::to_string(i), "NOT_PERFORMED", "NOT_READY"});
        r.capabilities.push_back({meta("capability." + std::to_string(i)), id, "code_review", "NOT_PROVEN", {}});
    }
    return r;
}

void BM_SettingsSave(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "vandr-settings-bench-XXXXXX").string();
    const fs::path app = ::mkdtemp(tmpl.data());
    ai_settings::AiSettingsSaveInput in;
    in.objects = registry(static_cast<std::size_t>(state.range(0)));
    std::uint64_t seq = 0;
    for (auto _ : state) {
        json::Object settings;
        settings.insert_or_assign("seq", json::Value(++seq));
        in.settings = json::Value(std::move(settings));
        auto r = ai_settings_runtime::save_ai_settings(app, in);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    std::error_code ec;
    fs::remove_all(app, ec);
}
BENCHMARK(BM_SettingsSave)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
