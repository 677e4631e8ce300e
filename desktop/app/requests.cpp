#include "app/requests.hpp"

namespace desktop::app {

JSON_RECORD_DEF(IntentSubmission, json::Unknown::Skip,
    JSON_F(source), JSON_F(raw_request), JSON_F(normalized_summary), JSON_F(runtime_id), JSON_F(actor_id),
    JSON_F(working_directory), JSON_F(requested_capabilities), JSON_F(execution_mode),
    JSON_F(managed_executable_path), JSON_F(managed_executable_digest), JSON_F(executor_binding),
    JSON_F(runtime_selection), JSON_F(semantic_intent), JSON_F(execution_intelligence), JSON_F(input_materials),
    JSON_F(user_pack_selection));

// The composer's requests may leave their trailing optional members off the
// end of the array form; an absent list of input materials is empty.
JSON_RECORD_DEF(ComposerIntentRequest, json::Unknown::Skip,
    JSON_F(raw_request), JSON_F(actor_id), JSON_F(requested_capabilities), JSON_F(runtime_selection, json::defaulted),
    JSON_F(public_runtime_selection, json::defaulted), JSON_F(semantic_intent, json::defaulted),
    JSON_F(execution_intelligence, json::defaulted), JSON_F(user_pack_selection, json::defaulted),
    JSON_F(input_materials, json::defaulted));

JSON_RECORD_DEF(ComposerSemanticPreparationRequest, json::Unknown::Skip,
    JSON_F(raw_request), JSON_F(actor_id), JSON_F(workspace_id), JSON_F(workspace_revision),
    JSON_F(runtime_selection, json::defaulted), JSON_F(public_runtime_selection, json::defaulted),
    JSON_F(input_materials, json::defaulted), JSON_F(pack_domain_selection, json::defaulted),
    JSON_F(user_pack_selection, json::defaulted));

// The composer's local work request refuses members it does not name.
JSON_RECORD_DEF(LocalComposerRequest, json::Unknown::Refuse,
    JSON_F(raw_intent), JSON_F(operation_id), JSON_F(requested_capabilities), JSON_F(idempotency_key));

}  // namespace desktop::app
