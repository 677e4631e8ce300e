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
