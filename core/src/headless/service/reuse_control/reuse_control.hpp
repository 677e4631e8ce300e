// Makes a pack downloaded from the pack store reusable: recorded under its
// pack id, indexed, and tied to the asset revision it came from, in one event.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "headless/domain/error.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/service/control_plane.hpp"
#include "tresmill/asset_reference.hpp"

namespace headless::service {

inline constexpr std::string_view DOWNLOADED_USER_PACK_EVENT = "DownloadedUserPackMadeLocallyAvailable";

// "tresmill-download:<asset>@<revision>#<payload digest>".
std::string tresmill_download_ref(const tresmill::GovernedAssetReference& reference);

// Idempotent for the same revision and digest; refuses anything that would
// contradict what the store holds. Returns the pack as stored.
std::expected<domain::GovernedUserPack, domain::ControlPlaneError> make_downloaded_user_pack_available(
    const ControlPlane& control_plane, domain::GovernedUserPack pack, const tresmill::GovernedAssetReference& reference);

}  // namespace headless::service
