/*
 * Defines the JSON form of the governed asset reference with its three members.
 */
#include "tresmill/asset_reference.hpp"

namespace tresmill {

JSON_RECORD_DEF(GovernedAssetReference, json::Unknown::Refuse,
    JSON_F(asset_id),
    JSON_F(revision_id),
    JSON_F(payload_digest));

}  // namespace tresmill
