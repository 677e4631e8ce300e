// Copies runtime truth into the settings document for display. It never
// changes the truth, and it saves only when a projection actually differs.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai_settings_runtime/runtime_truth.hpp"
#include "ai_settings_runtime/settings.hpp"
#include "ai_settings_runtime/store.hpp"

namespace ai_settings_runtime {

namespace {

// The projection carries the id and digest of the whole snapshot beside the state of one runtime.
// A new snapshot therefore makes the projection differ for each matched identity, even where that
// runtime's own record is the same, and leads to a new settings revision.
json::Value projection_of(const CanonicalRuntimeTruthSnapshot& s, const runtime_truth::RuntimeTruthRecord& r) {
    // An absent value becomes an explicit null instead of a left-out member, so the projection
    // always has the same members and a proof that went away replaces the old text.
    auto opt = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
    json::Object status;
    status.insert_or_assign("group", json::Value(r.derived_status.group));
    status.insert_or_assign("label", json::Value(r.derived_status.label));
    status.insert_or_assign("reason", json::Value(r.derived_status.reason));
    status.insert_or_assign("tone", json::Value(r.derived_status.tone));
    json::Object p;
    p.insert_or_assign("authorization_state", json::Value(r.authorization_state));
    p.insert_or_assign("canonical_owner", json::Value(s.canonical_owner));
    p.insert_or_assign("derived_status", json::Value(std::move(status)));
    p.insert_or_assign("evidence_binding_state", json::Value(r.evidence_binding_state));
    p.insert_or_assign("execution_proof_ref", opt(r.execution_proof_ref));
    p.insert_or_assign("execution_state", json::Value(r.execution_state));
    p.insert_or_assign("projection_only", json::Value(true));
    p.insert_or_assign("readiness_state", json::Value(r.readiness_state));
    p.insert_or_assign("result_digest_sha256", opt(r.result_digest_sha256));
    p.insert_or_assign("result_recovery_state", json::Value(r.result_recovery_state));
    p.insert_or_assign("runtime_id", json::Value(r.runtime_id));
    p.insert_or_assign("runtime_truth_snapshot_digest_sha256", json::Value(s.snapshot_digest_sha256));
    p.insert_or_assign("runtime_truth_snapshot_id", json::Value(s.snapshot_id));
    return json::Value(std::move(p));
}

// Sets `key` to `value` when it is missing or differs; true when it changed.
bool set_if_differs(json::Object& o, std::string_view key, const json::Value& value) {
    // A member present with an equal value is not touched. This is what lets a repeated projection
    // of the same snapshot end without a save.
    if (const json::Value* v = o.find(key); v && *v == value) return false;
    o.insert_or_assign(std::string(key), value);
    return true;
}

}  // namespace

// Works on a copy of the loaded settings without holding the folder, because
// commit_settings_mutation takes the hold itself. A save that lands in between is caught by the
// revision passed to it. Absent means that there is no store or no object of identities, and
// neither is created.
std::expected<ProjectionOutcome, std::string> project_runtime_truth_into_settings(
    const std::filesystem::path& app_data_dir, const CanonicalRuntimeTruthSnapshot& snapshot) {
    const auto store = settings_store_path(app_data_dir);
    auto loaded = load_settings_store(store);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return ProjectionOutcome::Absent;
    ai_settings::AiSettingsEnvelope& envelope = **loaded;
    json::Value settings = envelope.settings;
    json::Value* identities = settings.is_object() ? settings.as_object().find("ai_identities") : nullptr;
    if (!identities || !identities->is_object()) return ProjectionOutcome::Absent;
    bool changed = false;
    for (auto& [key, identity] : identities->as_object()) {
        // The lookup runs from the settings side, so a runtime without an identity here is passed
        // over and no identity is added for it. An identity unknown to the snapshot keeps any
        // projection it already has.
        const auto* record = snapshot.runtime(key);
        if (!record || !identity.is_object()) continue;
        const json::Value projection = projection_of(snapshot, *record);
        json::Object& fields = identity.as_object();
        // The compound assignment always makes the call, even when something has changed already.
        // Written as changed || set_if_differs(...), it would skip the remaining updates after the
        // first difference.
        changed |= set_if_differs(fields, "runtime_truth_projection", projection);
        json::Value* connections = fields.find("connections");
        if (!connections || !connections->is_array()) continue;
        for (auto& connection : connections->as_array()) {
            if (!connection.is_object()) continue;
            json::Object& c = connection.as_object();
            // An empty metadata object is added only where the member is missing, and it counts as
            // a change. Metadata of another type is left as it is, and that connection gets no
            // projection.
            if (!c.find("metadata")) {
                c.insert_or_assign("metadata", json::Value(json::Object{}));
                changed = true;
            }
            // Looked up again so that the pointer is valid whether or not the member was just
            // inserted; it cannot be null here.
            json::Value* metadata = c.find("metadata");
            if (metadata->is_object()) changed |= set_if_differs(metadata->as_object(), "runtime_truth", projection);
        }
    }
    // Returning here keeps the revision and the journal still when the settings already show this
    // truth.
    if (!changed) return ProjectionOutcome::Projected;
    ai_settings::AiSettingsSaveInput input;
    // If another program saved since the load above, the commit answers SETTINGS_REVISION_CONFLICT
    // instead of writing this older copy over that save. The projection is not tried again here;
    // the error goes to the caller.
    input.expected_revision = envelope.revision;
    input.settings = std::move(settings);
    input.objects = std::move(envelope.objects);
    input.principal = "VANDR_ENGINE_RUST_RUNTIME_TRUTH_PROJECTION";
    // The projected settings pass the same content checks as a user's save, so settings that these
    // checks refuse make the projection fail too.
    auto saved = commit_settings_mutation(store, settings_mutation_log_path(app_data_dir), input);
    if (!saved) return std::unexpected(saved.error());
    return ProjectionOutcome::Projected;
}

}  // namespace ai_settings_runtime
