/*
 * Maps the requests and results of the portable runtime commands to JSON, with one definition for
 * each struct in the header. The commands run from load through discovery, binding, admission and
 * prepared execution to result import, and later requests carry ids or whole envelopes of the kind
 * that earlier results hold. Members are named here by their C++ names, so renaming one in the
 * header also changes the JSON that callers exchange.
 */
#include "ai_settings/portable_results.hpp"

namespace ai_settings {

JSON_RECORD_DEF(PortableRuntimeLoadResult, json::Unknown::Skip, JSON_F(registry), JSON_F(store),
                JSON_F(persistence_path), JSON_F(persistence_state), JSON_F(provider_calls_performed),
                JSON_F(credentials_accessed));
JSON_RECORD_DEF(PortableRuntimeDiscoveryRequest, json::Unknown::Skip, JSON_F(runtime_definition_id),
                JSON_F(user_selected_installation));
JSON_RECORD_DEF(PortableRuntimeDiscoveryResult, json::Unknown::Skip, JSON_F(discovery), JSON_F(persistence_path),
                JSON_F(provider_calls_performed), JSON_F(credentials_accessed),
                JSON_F(environment_mutations_performed));

}  // namespace ai_settings

namespace ai_settings {

JSON_RECORD_DEF(PortableRuntimeBindingRequest, json::Unknown::Skip, JSON_F(runtime_definition_id),
                JSON_F(discovery_id), JSON_F(selection));
JSON_RECORD_DEF(PortableRuntimeBindingResult, json::Unknown::Skip, JSON_F(binding), JSON_F(persistence_path),
                JSON_F(previous_binding_id), JSON_F(execution_authorized), JSON_F(provider_calls_performed));
JSON_RECORD_DEF(PortableRuntimeAdmissionRequest, json::Unknown::Skip,
    JSON_F(runtime_definition_id),
    JSON_F(binding_id),
    JSON_F(authority),
    JSON_F(approval),
    JSON_F(budget),
    JSON_F(observation));
// The admission is nested, not flattened: its runtime_definition_id and binding_id are found under
// the admission member, beside execution_id and the other ids.
JSON_RECORD_DEF(PortableRuntimePrepareExecutionRequest, json::Unknown::Skip, JSON_F(admission), JSON_F(execution_id),
                JSON_F(work_id), JSON_F(correlation_id), JSON_F(input_digest), JSON_F(requested_at));
JSON_RECORD_DEF(PortableRuntimePrepareExecutionResult, json::Unknown::Skip, JSON_F(decision), JSON_F(execution),
                JSON_F(handoff), JSON_F(approval_consumed), JSON_F(budget_consumed), JSON_F(provider_calls_performed),
                JSON_F(persistence_path));
// Both envelopes travel whole, so the request holds the execution and the result that is to be
// matched with it.
JSON_RECORD_DEF(PortableRuntimeResultImportRequest, json::Unknown::Skip, JSON_F(execution), JSON_F(result));
JSON_RECORD_DEF(PortableRuntimeResultImportResult, json::Unknown::Skip, JSON_F(execution_id), JSON_F(correlation_id),
                JSON_F(result_digest), JSON_F(status), JSON_F(canonical_runtime_truth_updated),
                JSON_F(persistence_path));

}  // namespace ai_settings
