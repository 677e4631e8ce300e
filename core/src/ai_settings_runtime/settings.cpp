// Load and save of the AI settings store. A save writes only content that
// passed every check; a load never replaces a store it could not verify.
#include "ai_settings_runtime/settings.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "ai_settings_runtime/checks.hpp"
#include "ai_settings_runtime/store.hpp"
#include "error/fail.hpp"
#include "enterprise_binding/setup_claim.hpp"

namespace ai_settings_runtime {

namespace fs = std::filesystem;
using ai_settings::AiSettingsEnvelope;
using ai_settings::SettingsMutationRecord;
using ai_settings::SettingsPersistenceRecord;

namespace {

// Refuses a save at the first failed check, before commit_settings_mutation takes the folder hold.
// As hold_store_folder may create the folder, a refused input leaves the disk as it was. The
// settings are already JSON and are checked directly. The typed objects are first turned into JSON
// so that the same secret and text checks can walk them, and then go through their own registry
// check.
std::expected<void, std::string> check_content(const AiSettingsSaveInput& input) {
    if (auto r = enterprise_binding::validate_setup_binding_claim(input.settings); !r)
        return std::unexpected(std::string(r.error()));
    if (auto r = deny_secret_bearing_values(input.settings); !r) return r;
    if (auto r = validate_text_values(input.settings); !r) return r;
    auto registry = json::to_value(input.objects);
    if (!registry) return std::unexpected(std::string("SETTINGS_OBJECT_REGISTRY_SERIALIZATION_FAILED"));
    if (auto r = deny_secret_bearing_values(*registry); !r) return r;
    if (auto r = validate_text_values(*registry); !r) return r;
    return validate_object_registry(input.objects);
}

}  // namespace

// The steps depend on their order: the revision is compared and the store replaced under one hold,
// the read-back proves the write, and only then is the mutation journaled. The local that keeps
// the hold is never read, yet it must live to the end of the function, since a shorter scope would
// let another program save between the read and the write.
std::expected<AiSettingsSaveResult, std::string> commit_settings_mutation(const fs::path& store,
                                                                          const fs::path& journal,
                                                                          const AiSettingsSaveInput& input) {
    if (auto r = check_content(input); !r) return std::unexpected(r.error());
    // Another program on the same home saves under the same hold.
    const auto held = hold_store_folder(store.parent_path());
    auto current = load_settings_store(store);
    if (!current) return std::unexpected(current.error());
    // A store that does not exist counts as revision 0, so a caller that expects 0 saves only when
    // there is nothing to overwrite. Without an expected revision the save goes on over whatever
    // revision is there.
    const std::uint64_t current_revision = *current ? (*current)->revision : 0;
    if (input.expected_revision && *input.expected_revision != current_revision)
        return std::unexpected(std::string("SETTINGS_REVISION_CONFLICT"));
    // Copied out rather than referenced, because the unchanged branch below moves the current
    // envelope away while the records still need this digest.
    const std::string before = *current ? (*current)->content_digest_sha256 : empty_store_digest();
    auto after = settings_content_digest(input.settings, input.objects);
    if (!after) return std::unexpected(after.error());
    const std::string now = epoch_millis_text();
    // Only the digest of settings and objects is compared, so a different principal or time alone
    // does not make a new revision. With no store nothing is unchanged, and even a first save of
    // empty settings is written.
    const bool unchanged = *current && (*current)->content_digest_sha256 == *after;

    SettingsMutationRecord mutation{"settings-mutation-" + now,
                                    input.principal.value_or("LOCAL_USER"),
                                    "LOCAL_SETTINGS_MUTATION_ONLY",
                                    "AI_MANAGEMENT_SETTINGS",
                                    std::string(STORE_ID),
                                    before,
                                    *after,
                                    now,
                                    unchanged ? "NOT_APPLIED_NO_CHANGE" : "COMMITTED"};
    AiSettingsSaveResult result;
    if (unchanged) {
        // The same settings again may be the retry of a save whose store was
        // replaced but whose folder could not be flushed: they are answered
        // as kept only once the folder is flushed.
        if (auto flushed = flush_settings_store_folder(store); !flushed) return std::unexpected(flushed.error());
        // The answer carries the envelope as it was loaded, with its revision and last mutation
        // untouched. Nothing is written to the journal on this path; the mutation goes back to the
        // caller only.
        result.envelope = std::move(**current);
        result.persistence = SettingsPersistenceRecord{path_display_text(store), current_revision, before, *after, *after,
                                                       false, true, "NO_CHANGE"};
        result.mutation = std::move(mutation);
        result.mutation_log_result = "NOT_APPLICABLE_NO_CHANGE";
        return result;
    }

    AiSettingsEnvelope next;
    next.schema_version = std::string(STORE_SCHEMA_VERSION);
    next.store_id = std::string(STORE_ID);
    // The first save gets revision 1, and a save over revision 7 gets 8. For a 0.9.0 file the
    // loaded revision is already one above the file's: 4 on disk loads as 5 and is saved as 6.
    next.revision = current_revision + 1;
    next.updated_at = now;
    next.settings = input.settings;
    next.objects = input.objects;
    next.content_digest_sha256 = *after;
    // The status moves one step with each written save: no store gives INITIALIZED, a store just
    // lifted from 0.9.0 gives MIGRATED_AND_UPDATED_FROM_0.9.0, and the save after either of these
    // gives CURRENT. Once it has left MIGRATED_FROM_0.9.0, load_ai_settings no longer writes the
    // store back on account of its status.
    next.migration_status = !*current ? "INITIALIZED"
                            : (*current)->migration_status == "MIGRATED_FROM_0.9.0" ? "MIGRATED_AND_UPDATED_FROM_0.9.0"
                                                                                    : "CURRENT";
    // A copy, because the same record is still needed for the journal line and for the answer.
    next.last_mutation = mutation;
    auto text = store_file_text(next);
    if (!text) return std::unexpected(text.error());
    if (auto w = write_settings_store_atomically(store, *text); !w) {
        // Replaced, its folder not flushed: the new settings stand all the
        // same, so the journal records them before the failure is answered.
        if (error::failed_with(w.error(), "SETTINGS_DIRECTORY_SYNC_FAILED")) (void)append_settings_mutation(journal, mutation);
        return std::unexpected(w.error());
    }
    // The file is read again through the normal load, which checks its text, digest and version.
    // An error from here on does not undo the replacement: the new file stays in place although
    // the caller gets a failure.
    auto readback = load_settings_store(store);
    if (!readback) return std::unexpected(readback.error());
    if (!*readback) return std::unexpected(std::string("SETTINGS_READBACK_MISSING"));
    // The load has only shown that the file agrees with its own digest. This comparison shows that
    // it holds the content of this save and not some other valid store.
    if ((*readback)->content_digest_sha256 != *after)
        return std::unexpected(std::string("SETTINGS_READBACK_DIGEST_MISMATCH"));
    // By now the store is committed, so a journal failure cannot turn the save into an error; it
    // is reported in mutation_log_result with its cause after the colon.
    auto logged = append_settings_mutation(journal, mutation);
    result.mutation_log_result = logged ? "APPENDED" : "SECONDARY_LOG_FAILED:" + logged.error();
    // Filled before the envelope is moved into the result on the next statement, since it still
    // reads the revision from it.
    result.persistence = SettingsPersistenceRecord{path_display_text(store), next.revision, before, *after,
                                                   (*readback)->content_digest_sha256, true, true, "PASS"};
    result.envelope = std::move(next);
    result.mutation = std::move(mutation);
    return result;
}

std::expected<AiSettingsSaveResult, std::string> save_ai_settings(const fs::path& app_data_dir,
                                                                  const AiSettingsSaveInput& input) {
    return commit_settings_mutation(settings_store_path(app_data_dir), settings_mutation_log_path(app_data_dir),
                                    input);
}

namespace {

// Brings `settings.execution` up to the current default-run-mode contract;
// true when it changed anything.
bool migrate_run_mode(json::Value& settings) {
    if (!settings.is_object()) return false;
    json::Value* execution = settings.as_object().find("execution");
    if (!execution || !execution->is_object()) return false;
    json::Object& e = execution->as_object();
    const json::Value* mode_v = e.find("default_run_mode");
    const json::Value* source_v = e.find("default_run_mode_source");
    const json::Value* version_v = e.find("default_run_mode_contract_version");
    // Mode and source are copied out as values because the assignments below change the object
    // that the found pointers lead into. A missing or non-text mode is read as "auto".
    const std::string mode = mode_v && mode_v->is_string() ? mode_v->as_string() : "auto";
    const std::optional<std::string> source =
        source_v && source_v->is_string() ? std::optional<std::string>(source_v->as_string()) : std::nullopt;
    // Only an unsigned integer 1 counts as the current contract. A version held as text or as any
    // other kind of value makes the metadata be written again.
    const bool current = version_v && version_v->kind() == json::Value::Kind::UInt && version_v->as_uint() == 1;
    // With the current version these two sources are accepted for every mode. The two default
    // sources on the next line are accepted only together with "auto", so a mode of "x" marked
    // PRODUCT_DEFAULT is relabelled.
    if (current && (source == "USER_SELECTED" || source == "LEGACY_PRESERVED_UNKNOWN")) return false;
    if (current && mode == "auto" && (source == "MIGRATED_AUTO_DEFAULT" || source == "PRODUCT_DEFAULT")) return false;
    e.insert_or_assign("default_run_mode", json::Value(mode));
    // The mode itself is kept and only its origin is restated. For example, mode "x" without a
    // version becomes LEGACY_PRESERVED_UNKNOWN with version 1, even if its source said
    // USER_SELECTED, while a missing mode becomes "auto" with PRODUCT_DEFAULT.
    e.insert_or_assign("default_run_mode_source",
                       json::Value(mode != "auto" ? "LEGACY_PRESERVED_UNKNOWN" : "PRODUCT_DEFAULT"));
    e.insert_or_assign("default_run_mode_contract_version", json::Value(std::uint64_t{1}));
    return true;
}

}  // namespace

std::expected<AiSettingsLoadResult, std::string> load_ai_settings(const fs::path& app_data_dir) {
    const fs::path store = settings_store_path(app_data_dir);
    const fs::path journal = settings_mutation_log_path(app_data_dir);
    AiSettingsLoadResult result;
    result.store_path = path_display_text(store);
    // A load may write the store back (a migration): it does so under the
    // hold a save takes.
    const auto held = hold_store_folder(store.parent_path(), false);
    auto loaded = load_settings_store(store);
    if (!loaded) return std::unexpected(loaded.error());
    // No store is a normal answer: only the path is filled in, and no store file is created by
    // loading.
    if (!*loaded) return result;
    AiSettingsEnvelope envelope = std::move(**loaded);
    // The status alone decides: a store written back keeps "MIGRATED_FROM_0.9.0"
    // until a save or the run-mode migration changes it, and until then every
    // load writes it again and journals its migration record again.
    bool write_back = envelope.migration_status == "MIGRATED_FROM_0.9.0";
    if (migrate_run_mode(envelope.settings)) {
        // Taken before the envelope is changed, so that the migration record can name the digest
        // on both sides of the change.
        const std::string before = envelope.content_digest_sha256;
        auto digest = settings_content_digest(envelope.settings, envelope.objects);
        if (!digest) return std::unexpected(digest.error());
        // The digest has the last word on whether content changed. If it is equal, revision,
        // status and last mutation stay as loaded and no run-mode migration is recorded.
        if (*digest != before) {
            const std::string now = epoch_millis_text();
            envelope.revision += 1;
            envelope.updated_at = now;
            envelope.content_digest_sha256 = *digest;
            // This replaces the status and the last mutation that a lift from 0.9.0 may have set
            // in the same load. Such a store at revision 4 is lifted to 5 in memory, written once
            // as 6, and gets only the run-mode record in the journal.
            envelope.migration_status = "MIGRATED_DEFAULT_RUN_MODE_METADATA";
            envelope.last_mutation = SettingsMutationRecord{"settings-run-mode-migration-" + now,
                                                            "VANDR_ENGINE_RUST_SETTINGS_MIGRATOR",
                                                            "LOCAL_SETTINGS_SCHEMA_MIGRATION_ONLY",
                                                            "AI_MANAGEMENT_SETTINGS",
                                                            envelope.store_id,
                                                            before,
                                                            *digest,
                                                            now,
                                                            "MIGRATED"};
            write_back = true;
        }
    }
    if (write_back) {
        auto text = store_file_text(envelope);
        if (!text) return std::unexpected(text.error());
        // Unlike the journal line below, a failed write fails the whole load, so the caller is
        // never handed migrated settings that were not confirmed on disk.
        if (auto w = write_settings_store_atomically(store, *text); !w) return std::unexpected(w.error());
        auto readback = load_settings_store(store);
        if (!readback) return std::unexpected(readback.error());
        if (!*readback) return std::unexpected(std::string("SETTINGS_READBACK_MISSING"));
        // From here the answer is what the file holds, not the copy that was built in memory.
        envelope = std::move(**readback);
        // The journal is secondary: a failed line never fails the load.
        if (envelope.last_mutation) (void)append_settings_mutation(journal, *envelope.last_mutation);
    }
    result.found = true;
    result.authoritative_readback = true;
    result.envelope = std::move(envelope);
    return result;
}

}  // namespace ai_settings_runtime
