/*
 * Supplies the JSON definition for the semantic preparation request.
 */
#include "headless/domain/semantic_preparation.hpp"

namespace headless::domain {

// Only input_materials, a vector, is marked json::defaulted; the optional members are listed
// without it, unlike those of CanonicalSemanticIntentCandidate.
JSON_RECORD_DEF(SemanticPreparationRequest, json::Unknown::Skip,
    JSON_F(raw_request),
    JSON_F(actor_id),
    JSON_F(workspace_id),
    JSON_F(workspace_revision),
    JSON_F(input_materials, json::defaulted),
    JSON_F(runtime_selection),
    JSON_F(pack_domain_selection),
    JSON_F(user_pack_selection));

}  // namespace headless::domain
