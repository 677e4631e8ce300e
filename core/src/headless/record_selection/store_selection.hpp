// Selections over the pack store's and the administrator authority's records,
// in key order: what the download catalog offers, an asset's revisions, and
// who holds an enabled grant.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contribution/records.hpp"
#include "tresmill/asset_reference.hpp"
#include "tresmill/records.hpp"

namespace headless::record_selection {

// Each AVAILABLE asset of the enterprise and domain whose current revision is
// in `revisions`, as a reference to that revision; the others are skipped.
std::vector<tresmill::GovernedAssetReference> available_domain_asset_references(
    const std::map<std::string, tresmill::AssetRecord>& assets,
    const std::map<std::string, tresmill::RevisionRecord>& revisions, std::string_view enterprise_ref,
    std::string_view domain_ref);

// Copies of the revisions of one asset, in key order.
std::vector<tresmill::RevisionRecord> revisions_of_asset(const std::map<std::string, tresmill::RevisionRecord>& revisions,
                                                         std::string_view asset_id);

// The subject of each key's last grant when that grant is enabled, in key
// order; only the last grant of a history counts. Not deduplicated.
std::vector<std::string> active_grant_user_ids(const std::map<std::string, std::vector<contribution::AdminGrant>>& grants);

}  // namespace headless::record_selection
