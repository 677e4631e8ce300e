/*
 * Defines the JSON field lists of the network command requests and answers declared in the header.
 * A new member there also needs an entry here to be part of the JSON form.
 */
#include "ai_settings/network_commands.hpp"

namespace ai_settings {

// Lists the fields in the order of the struct. The Skip setting concerns members that the list
// does not name.
JSON_RECORD_DEF(NetworkRuntimeCommandBoundary, json::Unknown::Skip, JSON_F(canonical_semantic_owner),
                JSON_F(renderer_role), JSON_F(read_only_discovery), JSON_F(explicit_scope_required),
                JSON_F(registered_authority_grant_required), JSON_F(registered_binding_approval_required),
                JSON_F(unrestricted_scan_performed), JSON_F(automatic_binding_performed),
                JSON_F(secret_material_stored), JSON_F(provider_inference_performed),
                JSON_F(network_probe_performed));
// Candidate comes first, as in the struct.
JSON_RECORD_DEF(NetworkRuntimeBindingRequest, json::Unknown::Skip, JSON_F(candidate), JSON_F(selection));
// Array forms follow the page's order: scope first.
JSON_RECORD_DEF(NetworkRuntimeAssessmentRequest, json::Unknown::Skip, JSON_F(scope), JSON_F(binding),
                JSON_F(observation), JSON_F(freshness));
JSON_RECORD_DEF(NetworkRuntimeProbeCommandRequest, json::Unknown::Skip, JSON_F(scope), JSON_F(probe));
// Scope leads here although the struct declares observation first, so reordering this list to
// match the struct would change the array form.
JSON_RECORD_DEF(NetworkRuntimeEvaluationRequest, json::Unknown::Skip, JSON_F(scope), JSON_F(observation));
JSON_RECORD_DEF(NetworkRuntimePersistRequest, json::Unknown::Skip, JSON_F(binding));
JSON_RECORD_DEF(NetworkRuntimeContractResult, json::Unknown::Skip, JSON_F(registry), JSON_F(authority_registry),
                JSON_F(boundary));
JSON_RECORD_DEF(NetworkRuntimeProbeResult, json::Unknown::Skip, JSON_F(observation), JSON_F(boundary));
JSON_RECORD_DEF(NetworkRuntimeEvaluationResult, json::Unknown::Skip, JSON_F(candidate), JSON_F(boundary));
JSON_RECORD_DEF(NetworkRuntimeBindResult, json::Unknown::Skip, JSON_F(binding), JSON_F(boundary));
JSON_RECORD_DEF(NetworkRuntimeAssessmentResult, json::Unknown::Skip, JSON_F(readiness), JSON_F(boundary));
// Binding and envelope are optional in the struct, whereas state and boundary are always present.
JSON_RECORD_DEF(NetworkRuntimePersistenceResult, json::Unknown::Skip, JSON_F(state), JSON_F(binding),
                JSON_F(envelope), JSON_F(boundary));

}  // namespace ai_settings
