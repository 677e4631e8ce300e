/*
 * Maps the answers of the settings commands to JSON, one definition for each struct in the header.
 * The records are assembled elsewhere and hold no logic, so what a caller sees is the header's
 * default values overlaid with what the command assigned. Several nest records defined with the
 * store or the runtime truth, whose own JSON definitions then decide the inner shape. A flag
 * missing from a list here would not reach the caller even if the command had set it.
 */
#include "ai_settings/results.hpp"

namespace ai_settings {

JSON_RECORD_DEF(AiSettingsRestorePreview, json::Unknown::Skip, JSON_F(restore_id), JSON_F(scope),
                JSON_F(custom_identity_count), JSON_F(historical_evidence_preserved), JSON_F(requires_confirmation),
                JSON_F(result));

// The preview stays under restore, and the id and scope lists stand beside it, so the count inside
// and the ids outside are separate members.
JSON_RECORD_DEF(AiSettingsRestorePreviewResult, json::Unknown::Skip, JSON_F(restore), JSON_F(custom_identity_ids),
                JSON_F(affected_scopes), JSON_F(preserved_scopes));

JSON_RECORD_DEF(AiSettingsLoadResult, json::Unknown::Skip, JSON_F(found), JSON_F(native_store), JSON_F(store_path),
                JSON_F(authoritative_readback), JSON_F(envelope));

JSON_RECORD_DEF(AiSettingsSaveResult, json::Unknown::Skip, JSON_F(native_store), JSON_F(authoritative_readback),
                JSON_F(envelope), JSON_F(persistence), JSON_F(mutation), JSON_F(mutation_log_result));

JSON_RECORD_DEF(AiSettingsValidationResult, json::Unknown::Skip, JSON_F(result), JSON_F(observed_at),
                JSON_F(input_digest), JSON_F(layers), JSON_F(provider_calls_performed),
                JSON_F(credentials_accessed));

JSON_RECORD_DEF(AiConnectionValidationResult, json::Unknown::Skip, JSON_F(identity_id), JSON_F(connection_id),
                JSON_F(result), JSON_F(reason), JSON_F(observed_at), JSON_F(path_observed),
                JSON_F(executable_observed), JSON_F(provider_calls_performed), JSON_F(credentials_accessed),
                JSON_F(execution_performed));

JSON_RECORD_DEF(AiPolicyEvaluationResult, json::Unknown::Skip, JSON_F(decision), JSON_F(decision_reason),
                JSON_F(policy_version), JSON_F(input_digest), JSON_F(authority_disposition),
                JSON_F(execution_outcome));

// execution_id and active_execution_id are separate members, so an answer can name its own run and
// one already under way.
JSON_RECORD_DEF(AiSettingsDiscoveryResult, json::Unknown::Skip, JSON_F(observed_at), JSON_F(observations),
                JSON_F(provider_calls_performed), JSON_F(credentials_accessed), JSON_F(version_commands_performed),
                JSON_F(status), JSON_F(execution_id), JSON_F(active_execution_id), JSON_F(new_execution_started),
                JSON_F(discovery_scope), JSON_F(worker_execution_count));

// Joins the write receipt, the mutation and the resulting binding in one answer.
JSON_RECORD_DEF(VertexSuccessorBindingResult, json::Unknown::Skip, JSON_F(persistence), JSON_F(mutation),
                JSON_F(binding), JSON_F(provider_calls_performed), JSON_F(credentials_accessed));

JSON_RECORD_DEF(RuntimeTruthLoadResult, json::Unknown::Skip, JSON_F(snapshot), JSON_F(persistence_path),
                JSON_F(persistence_state), JSON_F(settings_projection_state), JSON_F(result_envelope_source_state),
                JSON_F(provider_calls_performed), JSON_F(credentials_accessed));

}  // namespace ai_settings
