// The documents compiled into the library (core/registry/*.json), one function
// per document returning its exact text.
#pragma once

#include <string_view>

namespace embedded {

// These functions return non-owning views, so callers should rely on the view's size and not on a
// terminating null. They hand out plain text: parsing and validation belong to the caller, as
// `load_enterprise_binding_policy` does for the document it takes from this same namespace.
std::string_view headless_runtime_definition_registry();
std::string_view headless_contract_registry();
std::string_view headless_policy_registry();
std::string_view execution_intelligence_registry();
std::string_view executable_pack_registry();
std::string_view execution_knowledge_asset_catalog();
std::string_view ziz_runtime_compatibility_registry();
std::string_view ziz_schema_version_registry();
std::string_view network_runtime_discovery_policy_registry();
std::string_view network_runtime_authority_registry();
std::string_view ai_detect_v2_policy_registry();
std::string_view runtime_discovery_adapter_registry();
std::string_view runtime_capability_contract_registry();
std::string_view portable_runtime_definition_registry();
std::string_view portable_runtime_adapter_registry();
std::string_view portable_runtime_contract_registry();
std::string_view portable_runtime_policy_registry();

}  // namespace embedded
