/*
 * Expands the shared state list into the JSON text mapping for AssetState.
 */
#include "tresmill/asset_state.hpp"


namespace tresmill {

JSON_ENUM_DEF(AssetState, TRESMILL_ASSET_STATE_VARIANTS)
}  // namespace tresmill
