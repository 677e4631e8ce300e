/*
 * Maps the store envelope, its mutation and write records and the command arguments to JSON. The
 * envelope and two of the inputs mark the object registry as defaulted, so text without it still
 * reads and yields empty collections. The same settings and objects members appear in the
 * envelope, the save input and the validation input, and their markings should stay alike so that
 * what passes validation can also be saved and loaded.
 */
#include "ai_settings/store_records.hpp"

namespace ai_settings {

JSON_RECORD_DEF(SettingsMutationRecord, json::Unknown::Skip, JSON_F(mutation_id), JSON_F(principal),
                JSON_F(authority), JSON_F(object_type), JSON_F(object_id), JSON_F(before_digest),
                JSON_F(after_digest), JSON_F(timestamp), JSON_F(result));

// last_mutation is defaulted too, so an envelope that has not been changed yet can be read without
// one.
JSON_RECORD_DEF(AiSettingsEnvelope, json::Unknown::Skip, JSON_F(schema_version), JSON_F(store_id), JSON_F(revision),
                JSON_F(updated_at), JSON_F(settings), JSON_F(objects, json::defaulted), JSON_F(content_digest_sha256),
                JSON_F(migration_status), JSON_F(last_mutation, json::defaulted));

JSON_RECORD_DEF(SettingsPersistenceRecord, json::Unknown::Skip, JSON_F(store_path), JSON_F(revision),
                JSON_F(before_digest), JSON_F(after_digest), JSON_F(readback_digest), JSON_F(atomic_replace),
                JSON_F(durable_sync), JSON_F(result));

// Flattening puts the contract's ids at the same level as the flags and the revision. A member
// added to this struct must therefore not share a name with one of the contract's.
JSON_RECORD_DEF(VertexSuccessorSettingsBinding, json::Unknown::Skip, JSON_F(ids, json::flatten),
                JSON_F(settings_enabled), JSON_F(settings_validation_state),
                JSON_F(approval_consumed), JSON_F(provider_execution_observed), JSON_F(revision),
                JSON_F(content_digest_sha256));

JSON_RECORD_DEF(AiSettingsValidationLayer, json::Unknown::Skip, JSON_F(layer), JSON_F(result), JSON_F(reason));

JSON_RECORD_DEF(AiSettingsSaveInput, json::Unknown::Skip, JSON_F(expected_revision), JSON_F(settings),
                JSON_F(objects, json::defaulted), JSON_F(principal));

JSON_RECORD_DEF(AiSettingsValidationInput, json::Unknown::Skip, JSON_F(settings), JSON_F(objects, json::defaulted));

JSON_RECORD_DEF(AiConnectionValidationInput, json::Unknown::Skip, JSON_F(identity_id), JSON_F(connection_id),
                JSON_F(connection_type), JSON_F(endpoint_reference));

JSON_RECORD_DEF(AiPolicyEvaluationInput, json::Unknown::Skip, JSON_F(identity_id), JSON_F(connection_id),
                JSON_F(capability_id), JSON_F(workspace_id), JSON_F(policy_workspace_id), JSON_F(usage_policy_id),
                JSON_F(principal), JSON_F(authority), JSON_F(data_scope), JSON_F(execution_type),
                JSON_F(capability_registered), JSON_F(connection_bound), JSON_F(authorization_state),
                JSON_F(enabled), JSON_F(decision));

}  // namespace ai_settings
