// Integrity of a user-distilled pack and its index entry for reuse.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "headless/domain/error.hpp"
#include "headless/domain/reuse_records.hpp"

namespace headless::reuse {

inline constexpr std::string_view kUserPackIndexEntrySchema = "vandr.user-pack-index-entry.v1";
inline constexpr std::string_view kUserPackSemanticPurpose = "REUSE_VALIDATED_EXECUTION_METHOD";

// "sha256:" and the hex SHA-256 of the pack's content members in compact text.
std::expected<std::string, domain::ControlPlaneError> user_pack_content_digest(const domain::GovernedUserPack& pack);

// Integrity failure "USER_PACK_INTEGRITY_INVALID" unless the pack is a user-distilled
// pack whose payload and content still match their recorded digests.
std::expected<void, domain::ControlPlaneError> validate_user_pack_integrity(const domain::GovernedUserPack& pack);

std::expected<domain::UserPackIndexEntry, domain::ControlPlaneError> build_user_pack_index_entry(
    const domain::GovernedUserPack& pack, std::uint64_t sequence);

}  // namespace headless::reuse
