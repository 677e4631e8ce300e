// The runtime truth as the desktop keeps it. The compiled-in documents are a
// baseline from a reference machine: they seed a fresh store, never overwrite
// what this machine has recorded since.
#include "ai_settings_runtime/runtime_truth.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "ai_settings_runtime/store.hpp"
#include "headless/domain/text_checks.hpp"
#include "platform/contract/private_files.hpp"
#include "portable_runtime/store.hpp"
#include "error/fail.hpp"

namespace ai_settings_runtime {

namespace fs = std::filesystem;
namespace pc = platform::contract;
using runtime_truth::RuntimeTruthReducer;

namespace {
using error::fail;
}  // namespace

fs::path runtime_truth_store_path(const fs::path& app_data_dir) {
    return app_data_dir / "runtime-truth" / "canonical-runtime-truth.json";
}

std::expected<std::optional<CanonicalRuntimeTruthSnapshot>, std::string> read_runtime_truth_store(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return std::optional<CanonicalRuntimeTruthSnapshot>{};
        return fail("RUNTIME_TRUTH_STORE_READ_FAILED");
    }
    if (!fs::is_regular_file(status)) return std::optional<CanonicalRuntimeTruthSnapshot>{};
    // A store reached through a link is the file it names.
    auto text = pc::read_named_file(path, pc::MAX_STORE_DOCUMENT_BYTES);
    if (!text) return fail("RUNTIME_TRUTH_STORE_READ_FAILED");
    // Bytes, not text: a string that is not UTF-8 refuses the file.
    auto snapshot = json::from_bytes<CanonicalRuntimeTruthSnapshot>(*text);
    if (!snapshot) return fail("RUNTIME_TRUTH_STORE_INVALID");
    if (auto ok = snapshot->verify_integrity(); !ok) return std::unexpected(ok.error());
    return std::optional<CanonicalRuntimeTruthSnapshot>(std::move(*snapshot));
}

namespace {

// The write and its read-back, under the hold of the store's folder that
// every writer of the store takes: what reads back is this write, never
// another program's save landed in between.
std::expected<void, std::string> write_held_store(const fs::path& path, const CanonicalRuntimeTruthSnapshot& snapshot) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return fail("RUNTIME_TRUTH_STORE_PARENT_MISSING");
    if (auto made = pc::create_directory_all(parent); !made)
        return fail("RUNTIME_TRUTH_STORE_DIRECTORY_CREATE_FAILED", made.error().message);
    auto text = json::to_pretty(snapshot);
    if (!text) return fail("RUNTIME_TRUTH_STORE_SERIALIZATION_FAILED");
    if (auto replaced = pc::atomic_replace_private_file(path, *text); !replaced)
        return fail("RUNTIME_TRUTH_STORE_ATOMIC_RENAME_FAILED", replaced.error().message);
    auto back = read_runtime_truth_store(path);
    if (!back) return std::unexpected(back.error());
    if (!*back) return fail("RUNTIME_TRUTH_STORE_READBACK_MISSING");
    if (**back != snapshot) return fail("RUNTIME_TRUTH_STORE_READBACK_MISMATCH");
    return {};
}

}  // namespace

std::expected<void, std::string> write_runtime_truth_store(const fs::path& path,
                                                           const CanonicalRuntimeTruthSnapshot& snapshot) {
    const auto held = hold_store_folder(path.parent_path());
    return write_held_store(path, snapshot);
}

std::expected<CanonicalRuntimeTruthSnapshot, std::string> initial_runtime_truth_snapshot() {
    auto registry = json::from_text<ai_settings::RuntimeRegistryDocument>(documents::runtime_truth_registry());
    if (!registry) return fail("RUNTIME_TRUTH_REGISTRY_INVALID");
    auto observation = json::from_text<ai_settings::RuntimeObservationDocument>(documents::runtime_truth_observation());
    if (!observation) return fail("RUNTIME_TRUTH_OBSERVATION_INVALID");
    CanonicalRuntimeTruthSnapshot s;
    s.schema = std::string(runtime_truth::SNAPSHOT_SCHEMA);
    s.canonical_owner = "VANDR_ENGINE_RUST";
    s.snapshot_revision = 1;
    for (auto& record : observation->observations) {
        const ai_settings::RuntimeRegistryDefinition* definition = nullptr;
        for (const auto& d : registry->runtimes)
            if (d.runtime_id == record.runtime_id) { definition = &d; break; }
        if (!definition) return fail("RUNTIME_TRUTH_REGISTRY_DEFINITION_MISSING:" + record.runtime_id);
        record.aliases = definition->aliases;
        record.runtime_type = definition->runtime_type;
        s.runtimes.push_back(std::move(record));
    }
    if (auto ok = s.validate(); !ok) return std::unexpected(ok.error());
    if (auto ok = s.seal(); !ok) return std::unexpected(ok.error());
    return s;
}

namespace {

// A digest is 64 hexadecimal digits; a longer reference binds it by containing it.
bool refers_to(const std::string& reference, const std::string& digest) {
    if (reference.size() == 64) return reference == digest;
    return reference.size() > 64 && reference.find(digest) != std::string::npos;
}

}  // namespace

std::expected<runtime_truth::ResultEnvelopeProven, std::string> result_envelope_truth_event(
    ai_settings::RuntimeResultEnvelopeProjection e) {
    if (headless::domain::is_blank(e.execution_id) || headless::domain::is_blank(e.result_id))
        return fail("RUNTIME_TRUTH_RESULT_ENVELOPE_IDENTITY_REQUIRED");
    for (const auto* d : {&e.result_digest_sha256, &e.source_result_file_sha256, &e.source_receipt_file_sha256})
        if (!portable_runtime::is_hex_digest64(*d)) return fail("RUNTIME_TRUTH_RESULT_ENVELOPE_DIGEST_INVALID");
    auto bound = [&](const std::string& digest) {
        for (const auto& r : e.evidence_refs)
            if (refers_to(r, digest)) return true;
        return false;
    };
    if (e.evidence_refs.size() < 2 || !bound(e.source_result_file_sha256) || !bound(e.source_receipt_file_sha256))
        return fail("RUNTIME_TRUTH_RESULT_ENVELOPE_SOURCE_BINDING_INVALID");
    runtime_truth::ResultEnvelopeProven event;
    event.runtime_id = std::move(e.runtime_ref);
    event.observed_at = std::move(e.occurred_at);
    event.result_digest_sha256 = std::move(e.result_digest_sha256);
    event.evidence_references = std::move(e.evidence_refs);
    event.authorization_state = std::move(e.post_execution_authorization_state);
    event.readiness_state = std::move(e.post_execution_readiness_state);
    return event;
}

namespace {

// One cell per store: a process serves one application-data directory, and
// keeping them apart keeps one directory's truth out of another's.
std::mutex cache_mutex;
std::map<fs::path, CanonicalRuntimeTruthSnapshot>& cache() {
    static std::map<fs::path, CanonicalRuntimeTruthSnapshot> cells;
    return cells;
}

// The restore at a process's first use of the truth, under the hold of the
// store's folder its caller took: read, rebuilt on the baseline, written and
// read back, with no other program's save between the read and the write.
std::expected<ai_settings::RuntimeTruthLoadResult, std::string> restore_held_runtime_truth(const fs::path& app_data_dir) {
    const fs::path store = runtime_truth_store_path(app_data_dir);
    // The first use in a process opens the store: writes a crash cut short
    // left their temporary files, which go now.
    pc::remove_interrupted_replacements(store.parent_path(), store.filename().native());
    auto stored = read_runtime_truth_store(store);
    if (!stored) return std::unexpected(stored.error());
    ai_settings::RuntimeTruthLoadResult result;
    result.persistence_path = path_display_text(store);
    result.persistence_state = *stored ? "RESTORED" : "CREATED";
    auto baseline = initial_runtime_truth_snapshot();
    if (!baseline) return std::unexpected(baseline.error());
    CanonicalRuntimeTruthSnapshot current = *stored ? std::move(**stored) : *baseline;
    for (const auto& record : baseline->runtimes) {
        if (current.runtime(record.runtime_id)) continue;
        auto next = RuntimeTruthReducer::apply(std::move(current),
                                               runtime_truth::RuntimeRegistered{record, record.last_observed});
        if (!next) return std::unexpected(next.error());
        current = std::move(*next);
    }
    auto envelopes =
        json::from_text<ai_settings::RuntimeResultEnvelopeDocument>(documents::runtime_truth_result_envelopes());
    if (!envelopes) return fail("RUNTIME_TRUTH_RESULT_ENVELOPE_INPUT_INVALID");
    if (envelopes->provider_calls_performed_in_current_program != 0)
        return fail("RUNTIME_TRUTH_RESULT_ENVELOPE_PROVIDER_CALL_FORBIDDEN");
    if (envelopes->credentials_accessed_in_current_program)
        return fail("RUNTIME_TRUTH_RESULT_ENVELOPE_CREDENTIAL_ACCESS_FORBIDDEN");
    std::vector<runtime_truth::ResultEnvelopeProven> events;
    for (auto& envelope : envelopes->envelopes) {
        auto event = result_envelope_truth_event(std::move(envelope));
        if (!event) return std::unexpected(event.error());
        events.push_back(std::move(*event));
    }
    for (auto& event : events) {
        // The compiled-in result is a baseline: it fills a runtime with no
        // result at all, and never replaces a result this machine recorded.
        const auto* record = current.runtime(event.runtime_id);
        if (record && record->result_digest_sha256) continue;
        auto next = RuntimeTruthReducer::apply(std::move(current), std::move(event));
        if (!next) return std::unexpected(next.error());
        current = std::move(*next);
    }
    auto restored = RuntimeTruthReducer::apply(std::move(current), runtime_truth::SnapshotRestored{epoch_millis_text()});
    if (!restored) return std::unexpected(restored.error());
    if (auto w = write_held_store(store, *restored); !w) return std::unexpected(w.error());
    result.snapshot = std::move(*restored);
    return result;
}

// The truth is stored now: a settings document that cannot take the copy is
// told, and the restore stands. Done once the store's folder is let go.
void project_restored_runtime_truth(const fs::path& app_data_dir, ai_settings::RuntimeTruthLoadResult& result) {
    auto projected = project_runtime_truth_into_settings(app_data_dir, result.snapshot);
    if (!projected) {
        std::fprintf(stderr, "runtime truth restored; settings projection failed: %s\n", projected.error().c_str());
        result.settings_projection_state = "PROJECTION_FAILED";
    } else {
        result.settings_projection_state =
            *projected == ProjectionOutcome::Absent ? "SETTINGS_STORE_NOT_PRESENT" : "PROJECTED";
    }
}

}  // namespace

std::expected<ai_settings::RuntimeTruthLoadResult, std::string> load_runtime_truth(const fs::path& app_data_dir) {
    std::lock_guard lock(cache_mutex);
    const fs::path store = runtime_truth_store_path(app_data_dir);
    if (auto it = cache().find(store); it != cache().end()) {
        ai_settings::RuntimeTruthLoadResult result;
        result.snapshot = it->second;
        result.persistence_path = path_display_text(store);
        result.persistence_state = "PROCESS_CACHE";
        result.settings_projection_state = "PROJECTED";
        return result;
    }
    // Another program on the same home writes the same store: the restore
    // reads and writes it under the hold their writes take.
    auto held = hold_store_folder(store.parent_path());
    auto restored = restore_held_runtime_truth(app_data_dir);
    held.reset();
    if (!restored) return restored;
    project_restored_runtime_truth(app_data_dir, *restored);
    cache()[store] = restored->snapshot;
    return restored;
}

std::expected<CanonicalRuntimeTruthSnapshot, std::string> record_runtime_truth_event(const fs::path& app_data_dir,
                                                                                     runtime_truth::RuntimeTruthEvent event) {
    std::lock_guard lock(cache_mutex);
    const fs::path store = runtime_truth_store_path(app_data_dir);
    // Another program on the same home records its events in the same
    // store: the event goes on top of the store as it stands, read and
    // written under one hold, never on top of what this process cached.
    auto held = hold_store_folder(store.parent_path());
    CanonicalRuntimeTruthSnapshot current;
    auto stored = held ? read_runtime_truth_store(store) : decltype(read_runtime_truth_store(store)){};
    if (stored && *stored) {
        current = std::move(**stored);
    } else if (auto it = cache().find(store); it != cache().end()) {
        current = it->second;
    } else {
        // The event's own projection below copies the restored truth too.
        auto restored = restore_held_runtime_truth(app_data_dir);
        if (!restored) return std::unexpected(restored.error());
        current = std::move(restored->snapshot);
    }
    auto next = RuntimeTruthReducer::apply(std::move(current), std::move(event));
    if (!next) return std::unexpected(next.error());
    if (auto w = write_held_store(store, *next); !w) return std::unexpected(w.error());
    held.reset();
    // The store now holds the new snapshot whatever the projection does; the
    // cache follows the store, and the event stands.
    cache()[store] = *next;
    if (auto projected = project_runtime_truth_into_settings(app_data_dir, *next); !projected)
        std::fprintf(stderr, "runtime truth event recorded; settings projection failed: %s\n",
                     projected.error().c_str());
    return std::move(*next);
}

std::expected<std::string, std::string> truth_runtime_id_for_portable_runtime(std::string_view definition_id) {
    if (definition_id == "vertex-ai") return std::string("vertex_ai_route");
    if (definition_id == "antigravity") return std::string("antigravity_cli");
    if (definition_id == "ollama.local") return std::string("local_offline_runtime");
    return fail("RUNTIME_TRUTH_PORTABLE_RUNTIME_NOT_REGISTERED");
}

std::expected<CanonicalRuntimeTruthSnapshot, std::string> record_portable_discovery_truth(
    const fs::path& app_data_dir, const portable_runtime::EnvironmentDiscoveryResult& d) {
    auto runtime = truth_runtime_id_for_portable_runtime(d.runtime_definition_id);
    if (!runtime) return std::unexpected(runtime.error());
    const bool found = !d.candidates.empty();
    runtime_truth::DiscoveryObserved event;
    event.runtime_id = *runtime;
    event.observed_at = d.observed_at;
    event.discovery_state = found ? "DISCOVERED" : "NOT_DISCOVERED";
    event.installation_state =
        d.runtime_definition_id == "antigravity" ? (found ? "INSTALLED" : "NOT_INSTALLED") : "NOT_APPLICABLE";
    event.evidence_references = {"portable-discovery:" + d.discovery_id};
    return record_runtime_truth_event(app_data_dir, std::move(event));
}

std::expected<CanonicalRuntimeTruthSnapshot, std::string> record_portable_binding_truth(
    const fs::path& app_data_dir, const portable_runtime::UserApprovedBindingRecord& b) {
    auto runtime = truth_runtime_id_for_portable_runtime(b.runtime_definition_id);
    if (!runtime) return std::unexpected(runtime.error());
    runtime_truth::BindingObserved event{*runtime, b.updated_at, "BOUND", "AUTHORIZATION_REQUIRED", "NOT_READY",
                                         {"portable-binding:" + b.binding_id}};
    return record_runtime_truth_event(app_data_dir, std::move(event));
}

std::expected<CanonicalRuntimeTruthSnapshot, std::string> record_portable_result_truth(
    const fs::path& app_data_dir, const portable_runtime::PortableResultEnvelope& e) {
    auto runtime = truth_runtime_id_for_portable_runtime(e.runtime_definition_id);
    if (!runtime) return std::unexpected(runtime.error());
    if (e.status == "SUCCESS") {
        runtime_truth::ResultEnvelopeProven event;
        event.runtime_id = *runtime;
        event.observed_at = e.completed_at;
        event.result_digest_sha256 = e.result_digest;
        event.evidence_references = e.evidence_refs;
        event.authorization_state = "AUTHORIZATION_REQUIRED";
        event.readiness_state = "NOT_READY";
        return record_runtime_truth_event(app_data_dir, std::move(event));
    }
    runtime_truth::ExecutionFailed event{*runtime, e.completed_at,
                                         e.error_contract ? e.error_contract->code : e.status, e.evidence_refs,
                                         "AUTHORIZATION_REQUIRED", "NOT_READY"};
    return record_runtime_truth_event(app_data_dir, std::move(event));
}

}  // namespace ai_settings_runtime
