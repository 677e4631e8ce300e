// What the settings window's commands answer, one record each. They are
// written once as compact text and never read back; the flags that could be
// taken for provider work are constants, never copied from input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai_settings/store_records.hpp"
#include "runtime_truth/records.hpp"

namespace ai_settings {

// The defaults already describe a preview that restores nothing and still needs confirmation. A
// command has to supply just the restore id and the count.
struct AiSettingsRestorePreview {
    std::string restore_id;
    std::string scope = "FACTORY_DEFAULTS_PREVIEW";
    std::uint64_t custom_identity_count = 0;
    bool historical_evidence_preserved = true;
    bool requires_confirmation = true;
    std::string result = "PREVIEW_ONLY";
};
JSON_RECORD(AiSettingsRestorePreview);

// custom_identity_ids should hold as many entries as restore.custom_identity_count says; nothing
// in the struct ties the two, so both must be filled from the same list.
struct AiSettingsRestorePreviewResult {
    AiSettingsRestorePreview restore;
    std::vector<std::string> custom_identity_ids;
    std::vector<std::string> affected_scopes{"GLOBAL_USER_SETTINGS", "WORKSPACE_OVERRIDES"};
    // These defaults come from a braced initializer. Assigning a new list replaces them all, while
    // push_back adds to them.
    std::vector<std::string> preserved_scopes{"HISTORICAL_EVIDENCE", "RUNTIME_OBSERVATIONS",
                                              "CUSTOM_IDENTITIES_UNTIL_EXPLICIT_CONFIRMATION"};
};
JSON_RECORD(AiSettingsRestorePreviewResult);

// A default record already gives the answer for a missing store: found is false and there is no
// envelope. On success, found, authoritative_readback and envelope have to be set together, as
// nothing here links them.
struct AiSettingsLoadResult {
    bool found = false;
    bool native_store = true;
    std::string store_path;
    bool authoritative_readback = false;
    std::optional<AiSettingsEnvelope> envelope;
};
JSON_RECORD(AiSettingsLoadResult);

// The envelope is not optional and authoritative_readback starts true, the reverse of the load
// result. Build this record after the written store has been read back, or the default will claim
// more than was done.
struct AiSettingsSaveResult {
    bool native_store = true;
    bool authoritative_readback = true;
    AiSettingsEnvelope envelope;
    SettingsPersistenceRecord persistence;
    SettingsMutationRecord mutation;
    std::string mutation_log_result;
};
JSON_RECORD(AiSettingsSaveResult);

struct AiSettingsValidationResult {
    std::string result;
    std::string observed_at;
    std::string input_digest;
    // A list of named layers with their own result and reason, so a caller can see which layer led
    // to the overall result.
    std::vector<AiSettingsValidationLayer> layers;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
};
JSON_RECORD(AiSettingsValidationResult);

// The five flags start false, so a check that stops early reports nothing as observed or
// performed. The path and the executable have separate flags, as a path may exist without being
// executable.
struct AiConnectionValidationResult {
    std::string identity_id;
    std::string connection_id;
    std::string result;
    std::string reason;
    std::string observed_at;
    bool path_observed = false;
    bool executable_observed = false;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
    bool execution_performed = false;
};
JSON_RECORD(AiConnectionValidationResult);

// No member has a useful default: one left unassigned goes out as an empty string. The decision is
// kept apart from the execution outcome, so that allowing a use is not mistaken for having run it.
struct AiPolicyEvaluationResult {
    std::string decision;
    std::string decision_reason;
    std::string policy_version;
    std::string input_digest;
    std::string authority_disposition;
    std::string execution_outcome;
};
JSON_RECORD(AiPolicyEvaluationResult);

struct AiSettingsDiscoveryResult {
    std::string observed_at;
    std::vector<DiscoveryObservation> observations;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
    bool version_commands_performed = false;
    std::string status;
    // Both ids are optional because an answer may concern no run at all; new_execution_started
    // tells whether this request began one.
    std::optional<std::string> execution_id;
    std::optional<std::string> active_execution_id;
    bool new_execution_started = false;
    std::string discovery_scope = "settings.ai_workers.auto_detect";
    std::uint64_t worker_execution_count = 0;
};
JSON_RECORD(AiSettingsDiscoveryResult);

struct VertexSuccessorBindingResult {
    SettingsPersistenceRecord persistence;
    SettingsMutationRecord mutation;
    VertexSuccessorSettingsBinding binding;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
};
JSON_RECORD(VertexSuccessorBindingResult);

// Keeps the state of the stored file and the state of the settings projection as separate texts,
// so trouble in one can be reported without hiding the other.
struct RuntimeTruthLoadResult {
    runtime_truth::CanonicalRuntimeTruthSnapshot snapshot;
    std::string persistence_path;
    std::string persistence_state;
    std::string settings_projection_state;
    std::string result_envelope_source_state = "SOURCE_BOUND_RESULT_AND_RECEIPT";
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
};
JSON_RECORD(RuntimeTruthLoadResult);

}  // namespace ai_settings
