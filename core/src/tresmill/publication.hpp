// Publication of a new asset with its first revision in one all-or-nothing
// step, the asset state transition table, receipts and idempotent replays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tresmill/store.hpp"

namespace tresmill {

// What a caller hands in for publication. The four references have to pass
// validate_bounded_reference, and payload_digest has to equal the digest recomputed from payload.
struct AssetSubmission {
    std::string asset_id;
    std::string work_ref;
    std::string originating_artifact_ref;
    std::string asset_class;
    std::vector<std::uint8_t> payload;
    std::string payload_digest;
};
JSON_RECORD(AssetSubmission);

// Where a publication stops as a crash would (None never stops).
enum class PublicationCheckpoint : std::uint8_t {
    // The payload has been staged but not committed, and no record names it.
    AfterStage,
    // The object is committed while the store file is still unchanged.
    AfterPayloadDurable,
    // The asset is saved as Registered, not yet Available.
    AfterMetadataWrite,
    // Reached first in spite of its place here: it stops after authorization, before the locks and
    // before AfterStage.
    AfterEtsVerify,
    // The asset is saved as Available, but its event is not yet logged.
    AfterAssetCommit,
    // The event is logged, but the receipt is not yet stored under its idempotency key.
    AfterEventBeforeReply,
    None,
};
std::string_view checkpoint_name(PublicationCheckpoint checkpoint);
TresmillError checkpoint_stop_error(PublicationCheckpoint checkpoint);

// Events, not states: the same event can start from several states, as Quarantine does from
// Available and Archived.
enum class AssetTransitionEvent : std::uint8_t {
    Stage, Validate, MarkEligible, Register, MakeAvailable, Archive, Restore, Quarantine, ReleaseFromQuarantine,
    Retire, DeletePayload, Fail
};
// Pure lookup; a refused pair returns InvalidTransition.
TresmillResult<AssetState> canonical_asset_transition(AssetState current, AssetTransitionEvent event);

TresmillResult<std::string> publication_fingerprint(const OperationAdmission& admission,
                                                    const AssetSubmission& submission);
TresmillResult<OperationReceipt> build_operation_receipt(const OperationAdmission& admission,
                                                         std::string_view asset_id, std::string_view revision_id,
                                                         AssetState previous_state, AssetState state,
                                                         std::uint64_t state_revision, std::string_view payload_digest);
// "revision:sha256:" and the SHA-256 of asset id, ":" and payload digest.
std::string publication_revision_id(std::string_view asset_id, std::string_view payload_digest);
TresmillResult<std::string> asset_metadata_digest(std::string_view asset_id, std::string_view revision_id,
                                                  std::string_view asset_class, std::string_view ets_ref);

// kind is the operation the admission is authorized for. A repeated identical request returns the
// earlier receipt and writes nothing.
TresmillResult<OperationReceipt> publish_asset_revision(const LocalTresmillStore& store,
                                                        const OperationAdmission& admission,
                                                        const AssetSubmission& submission,
                                                        PublicationCheckpoint checkpoint, TresmillOperation kind);
TresmillResult<void> verify_revision_object(const LocalTresmillStore& store, const RevisionRecord& revision);
bool revision_matches(std::string_view asset_id, std::string_view payload_digest, const RevisionRecord& revision);

}  // namespace tresmill
