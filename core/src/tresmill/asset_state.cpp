#include "tresmill/asset_state.hpp"


namespace tresmill {

JSON_ENUM_DEF(AssetState, ASSET_STATE_VARIANTS)
}  // namespace tresmill
