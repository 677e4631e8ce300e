// The pack store's reference to one revision of a governed asset.
#pragma once

#include <string>

#include "json/record.hpp"

namespace tresmill {

struct GovernedAssetReference {
    std::string asset_id;
    std::string revision_id;
    std::string payload_digest;
    friend bool operator==(const GovernedAssetReference&, const GovernedAssetReference&) = default;
};
JSON_RECORD(GovernedAssetReference);

}  // namespace tresmill
