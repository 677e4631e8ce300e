// Downloads from a source asset store into the local one: the three steps
// for one exact revision (acquire at the source, check locally, materialize)
// and the dependency closure that applies them to a selection.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tresmill/envelope.hpp"
#include "tresmill/store.hpp"

namespace tresmill {

struct DownloadSelection {
    std::string asset_id;
    std::string revision_id;
    std::string payload_digest;
    friend auto operator<=>(const DownloadSelection&, const DownloadSelection&) = default;
};
JSON_RECORD(DownloadSelection);

#define TRESMILL_DOWNLOAD_ITEM_STATUS(X)                                                             \
    X(Requested, "REQUESTED") X(Authorized, "AUTHORIZED") X(Denied, "DENIED")                        \
    X(AlreadyLocal, "ALREADY_LOCAL") X(Dependencies, "DEPENDENCIES") X(Downloaded, "DOWNLOADED") \
    X(Failed, "FAILED")
JSON_ENUM(DownloadItemStatus, TRESMILL_DOWNLOAD_ITEM_STATUS)

#define TRESMILL_LOCAL_AVAILABILITY(X) \
    X(NotLocal, "NOT_LOCAL") X(AlreadyLocal, "ALREADY_LOCAL") X(Downloaded, "DOWNLOADED") X(Incomplete, "INCOMPLETE")
JSON_ENUM(LocalAvailability, TRESMILL_LOCAL_AVAILABILITY)

struct DownloadItem {
    DownloadSelection selection;
    std::vector<DownloadItemStatus> status_history;
    std::vector<GovernedAssetReference> dependencies;
    LocalAvailability local_availability{};
    std::string reason_code;
    bool download_event_emitted = false;
};
JSON_RECORD(DownloadItem);

struct SourceBundle {
    AssetRecord asset;
    RevisionRecord revision;
    GovernedTransferEnvelope envelope;
    std::string payload;
};

GovernedAssetReference as_reference(const DownloadSelection& selection);
DownloadSelection as_selection(const GovernedAssetReference& reference);
TresmillResult<void> validate_download_selection(const DownloadSelection& selection);

// The DownloadAsset grant and a verified entitlement on this store.
TresmillResult<void> authorize_download(const LocalTresmillStore& store, const OperationAdmission& admission);

TresmillResult<SourceBundle> acquire_download_source(const LocalTresmillStore& source, const OperationAdmission& admission,
                                                     const DownloadSelection& selection);
TresmillResult<bool> local_exact_revision_present(const LocalTresmillStore& local, const OperationAdmission& admission,
                                                  const DownloadSelection& selection);
// Whether the object of this exact revision, as the store records it, can
// no longer be read back (missing, damaged, not a private regular file):
// such a revision fails the items that need it and no others.
TresmillResult<bool> revision_object_damaged(const LocalTresmillStore& store, const DownloadSelection& selection);
TresmillResult<bool> materialize_download(const LocalTresmillStore& local, const OperationAdmission& admission,
                                          const SourceBundle& bundle);

using DownloadPath = std::set<DownloadSelection>;
std::string_view download_reason(TresmillErrorCode code);
DownloadItem resolve_download_closure(const LocalTresmillStore& source, const OperationAdmission& source_admission,
                                      const LocalTresmillStore& local, const OperationAdmission& local_admission,
                                      const DownloadSelection& selection, DownloadPath& path);

}  // namespace tresmill
