/*
 * Maps the runtime registry, observation and result envelope documents to JSON for the settings
 * code. A registry entry may omit its aliases and then reads as having none. The three documents
 * are separate roots, each wrapping one list, and their entries are tied together by runtime
 * names.
 */
#include "ai_settings/truth_documents.hpp"

namespace ai_settings {

JSON_RECORD_DEF(RuntimeRegistryDefinition, json::Unknown::Skip, JSON_F(runtime_id), JSON_F(aliases, json::defaulted),
                JSON_F(runtime_type));
JSON_RECORD_DEF(RuntimeRegistryDocument, json::Unknown::Skip, JSON_F(runtimes));
JSON_RECORD_DEF(RuntimeObservationDocument, json::Unknown::Skip, JSON_F(observations));
JSON_RECORD_DEF(RuntimeResultEnvelopeProjection, json::Unknown::Skip, JSON_F(runtime_ref), JSON_F(occurred_at),
                JSON_F(execution_id), JSON_F(result_id), JSON_F(result_digest_sha256), JSON_F(evidence_refs),
                JSON_F(source_result_file_sha256), JSON_F(source_receipt_file_sha256),
                JSON_F(post_execution_authorization_state), JSON_F(post_execution_readiness_state));
JSON_RECORD_DEF(RuntimeResultEnvelopeDocument, json::Unknown::Skip,
                JSON_F(provider_calls_performed_in_current_program), JSON_F(credentials_accessed_in_current_program),
                JSON_F(envelopes));

}  // namespace ai_settings
