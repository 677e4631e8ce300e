/*
 * Defines the JSON fields of the shared metadata and of two records that flatten it, so id or
 * status sits beside a record's own members.
 */
#include "ai_settings/object_metadata.hpp"

namespace ai_settings {

JSON_RECORD_DEF(ObjectMetadata, json::Unknown::Skip, JSON_F(id), JSON_F(schema_version), JSON_F(created_at),
                JSON_F(updated_at), JSON_F(source), JSON_F(status), JSON_F(display_name), JSON_F(canonical_type),
                JSON_F(enabled), JSON_F(provenance), JSON_F(last_observed_at), JSON_F(validation_state));

// Flattening puts both sets of names on one level, so a new member must not reuse an
// ObjectMetadata name such as source.
JSON_RECORD_DEF(AIIdentityRecord, json::Unknown::Skip, JSON_F(metadata, json::flatten), JSON_F(identity_type));

JSON_RECORD_DEF(AIModelRecord, json::Unknown::Skip, JSON_F(metadata, json::flatten), JSON_F(family),
                JSON_F(provider_or_engine_id), JSON_F(local_or_remote), JSON_F(artifact_reference));

}  // namespace ai_settings
