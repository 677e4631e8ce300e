/*
 * Holds one JSON_ENUM_DEF line for each runtime selection vocabulary that the header declares with
 * JSON_ENUM, in the same order as there.
 */
#include "headless/runtime_selection/enums.hpp"


namespace headless::runtime_selection {

JSON_ENUM_DEF(RuntimeClass, RUNTIME_CLASS_VARIANTS)
JSON_ENUM_DEF(RuntimeSelectionMode, RUNTIME_SELECTION_MODE_VARIANTS)
JSON_ENUM_DEF(FallbackPolicy, FALLBACK_POLICY_VARIANTS)
JSON_ENUM_DEF(SelectionScope, SELECTION_SCOPE_VARIANTS)
JSON_ENUM_DEF(BindingSource, BINDING_SOURCE_VARIANTS)
JSON_ENUM_DEF(CandidateFreshness, CANDIDATE_FRESHNESS_VARIANTS)
JSON_ENUM_DEF(RuntimeSelectionState, RUNTIME_SELECTION_STATE_VARIANTS)
}  // namespace headless::runtime_selection
