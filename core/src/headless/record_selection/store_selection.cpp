/*
 * Makes one pass over ordered maps and collects the matching entries, so results come out in key
 * order and not by date or rank.
 */
#include "headless/record_selection/store_selection.hpp"

namespace headless::record_selection {

std::vector<tresmill::GovernedAssetReference> available_domain_asset_references(
    const std::map<std::string, tresmill::AssetRecord>& assets,
    const std::map<std::string, tresmill::RevisionRecord>& revisions, std::string_view enterprise_ref,
    std::string_view domain_ref) {
    std::vector<tresmill::GovernedAssetReference> out;
    for (const auto& [key, asset] : assets) {
        if (asset.enterprise_ref != enterprise_ref || asset.tresmill_domain_ref != domain_ref ||
            asset.state != tresmill::AssetState::Available)
            continue;
        // An asset names its current revision by key. When that key is not in `revisions` the
        // asset is left out without an error, so the result can be shorter than the list of
        // available assets.
        auto revision = revisions.find(asset.current_revision_ref);
        if (revision == revisions.end()) continue;
        out.push_back({asset.asset_id, revision->second.revision_id, revision->second.payload_digest});
    }
    return out;
}

std::vector<tresmill::RevisionRecord> revisions_of_asset(const std::map<std::string, tresmill::RevisionRecord>& revisions,
                                                         std::string_view asset_id) {
    std::vector<tresmill::RevisionRecord> out;
    for (const auto& [key, revision] : revisions)
        if (revision.asset_ref == asset_id) out.push_back(revision);
    return out;
}

std::vector<std::string> active_grant_user_ids(const std::map<std::string, std::vector<contribution::AdminGrant>>& grants) {
    std::vector<std::string> out;
    // The empty test must come first, since `back()` on an empty vector is undefined. A history of
    // enabled then disabled adds nothing.
    for (const auto& [key, history] : grants)
        if (!history.empty() && history.back().enabled) out.push_back(history.back().subject_id);
    return out;
}

}  // namespace headless::record_selection
