/*
 * Admits a downloaded pack into the local store by checking it against its asset reference, then
 * appending a single event that carries the pack, its index entry and the reference. Checks that
 * need no store run first; the lookup, the append and the final read all happen under one store
 * guard. Each refusal before the append leaves the store as it was.
 */
#include "headless/service/reuse_control/reuse_control.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "headless/reuse/user_pack_index.hpp"
#include "json/record.hpp"

namespace headless::service {

using domain::ControlPlaneError;

std::string tresmill_download_ref(const tresmill::GovernedAssetReference& r) {
    return "tresmill-download:" + r.asset_id + "@" + r.revision_id + "#" + r.payload_digest;
}

std::expected<domain::GovernedUserPack, ControlPlaneError> make_downloaded_user_pack_available(
    const ControlPlane& control_plane, domain::GovernedUserPack pack, const tresmill::GovernedAssetReference& reference) {
    if (reference.asset_id != pack.pack_id || pack.tresmill_state != tresmill::AssetState::Available)
        return std::unexpected(ControlPlaneError::security("DOWNLOADED_USER_PACK_TRANSFER_IDENTITY_MISMATCH"));
    if (auto r = reuse::validate_user_pack_integrity(pack); !r) return std::unexpected(r.error());

    // Held until return, so the conflict checks below still hold when the event is appended.
    auto guard = control_plane.lock_store();
    if (!guard) return std::unexpected(guard.error());
    auto& store = guard->store();
    const auto& snapshot = store.snapshot();

    if (auto found = snapshot.user_packs.find(pack.pack_id); found != snapshot.user_packs.end()) {
        // A repeat gets the stored record, not the caller's copy, so counts and references
        // gathered since are kept and no second event is appended.
        if (found->second.revision == pack.revision && found->second.digest == pack.digest) return found->second;
        return std::unexpected(ControlPlaneError::security("DOWNLOADED_USER_PACK_IDENTITY_CONFLICT"));
    }
    // The pack is not stored here, so an index entry naming it would contradict the store.
    for (const auto& [id, entry] : snapshot.user_pack_index)
        if (entry.pack_id == pack.pack_id)
            return std::unexpected(ControlPlaneError::security("DOWNLOADED_USER_PACK_INDEX_CONFLICT"));

    pack.tresmill_ref = tresmill_download_ref(reference);
    // What lies outside the pack's content digest is the sender's bookkeeping,
    // not the pack: here it starts from this store's own counts and references.
    pack.registry_ref.reset();
    pack.superseded_by.reset();
    pack.revocation_ref.reset();
    pack.validated_consumption_count = 0;
    pack.validated_reuse_count = 0;
    pack.failed_reuse_count = 0;
    const std::uint64_t cursor = snapshot.projection_cursor;
    // One past the cursor, so 41 gives 42; at the maximum it stays there instead of wrapping to 0.
    const std::uint64_t sequence = cursor == std::numeric_limits<std::uint64_t>::max() ? cursor : cursor + 1;
    auto entry = reuse::build_user_pack_index_entry(pack, sequence);
    if (!entry) return std::unexpected(entry.error());
    // The id exists only once the entry is built, and must be set before the pack is serialized
    // below, or the event would carry a pack without it.
    pack.index_ref = entry->index_entry_id;

    auto pack_value = json::to_value(pack);
    if (!pack_value) return std::unexpected(ControlPlaneError::from_json(pack_value.error()));
    auto entry_value = json::to_value(*entry);
    if (!entry_value) return std::unexpected(ControlPlaneError::from_json(entry_value.error()));
    auto reference_value = json::to_value(reference);
    if (!reference_value) return std::unexpected(ControlPlaneError::from_json(reference_value.error()));
    json::Object payload;
    payload.insert_or_assign("execution_authority_count", 0);
    payload.insert_or_assign("existing_core_resolver_required", true);
    payload.insert_or_assign("tresmill_download_ref", std::move(*reference_value));
    payload.insert_or_assign("user_pack", std::move(*pack_value));
    payload.insert_or_assign("user_pack_index_entry", std::move(*entry_value));
    payload.insert_or_assign("work_binding_event_count", 0);

    storage::EventContext context;
    context.correlation_id = reference.revision_id;
    if (auto r = store.append(std::string(DOWNLOADED_USER_PACK_EVENT), context, json::Value(std::move(payload))); !r)
        return std::unexpected(r.error());

    // Read back from the snapshot as it stands after the append. The event is already recorded by
    // now, so the integrity error below does not mean that nothing was written.
    if (auto found = store.snapshot().user_packs.find(pack.pack_id); found != store.snapshot().user_packs.end())
        return found->second;
    return std::unexpected(ControlPlaneError::integrity("DOWNLOADED_USER_PACK_CANONICAL_DISCOVERY_MISSING"));
}

}  // namespace headless::service
