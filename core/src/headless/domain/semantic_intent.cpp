/*
 * Supplies the JSON definition for the semantic reading of an intent, matching the JSON_RECORD
 * declaration in the header.
 */
#include "headless/domain/semantic_intent.hpp"


namespace headless::domain {

// The five entries marked json::defaulted are exactly the std::optional members of the struct. The
// eight before them carry no such mark, so a new optional member should be given it to follow the
// same pattern.
JSON_RECORD_DEF(CanonicalSemanticIntentCandidate, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(intent_type),
    JSON_F(polarity),
    JSON_F(constraints),
    JSON_F(source_language),
    JSON_F(raw_intent_digest),
    JSON_F(semantic_fingerprint),
    JSON_F(interpreter_revision),
    JSON_F(workspace_id, json::defaulted),
    JSON_F(workspace_revision, json::defaulted),
    JSON_F(runtime_selection_mode, json::defaulted),
    JSON_F(pack_domain_selection, json::defaulted),
    JSON_F(pack_domain_resolution, json::defaulted));

}  // namespace headless::domain
