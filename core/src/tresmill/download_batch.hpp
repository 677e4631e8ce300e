// The download entry points of the sandbox: the catalog of what the subject
// may download, the batch that downloads exact revisions with their
// dependencies, and the import that hands downloaded user packs to an
// isolated control plane so canonical discovery sees them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tresmill/download.hpp"
#include "tresmill/sandbox.hpp"

namespace tresmill {

// The import compares this for exact equality with the envelope's content_type, so a pack stored
// under another spelling is not handed over.
inline constexpr std::string_view USER_PACK_CONTENT_TYPE = "application/vnd.vandr.governed-user-pack+json";

// One revision the subject can acquire. asset_class comes from the asset record; owner, content
// type, sequence and dependencies come from the transfer envelope.
struct DownloadCatalogItem {
    DownloadSelection selection;
    std::string asset_class;
    std::string owner_subject_ref;
    std::string owner_enterprise_ref;
    std::string content_type;
    std::uint64_t revision_sequence = 0;
    std::vector<GovernedAssetReference> dependencies;
    // Ascending by sequence. Revisions the subject may not acquire, or whose object cannot be
    // read, are left out, so gaps are possible.
    std::vector<GovernedAssetReference> revision_history;
    // The catalog builder sets AlreadyLocal or NotLocal and does not use the other two values.
    LocalAvailability local_availability{};
};
JSON_RECORD(DownloadCatalogItem);

// remote_service_identity is derived from the configuration's fingerprint: "sha256:ab12" gives
// "tresmill-test-sandbox:ab12". The two counters stay 0, as the builder does not set them.
struct DownloadCatalog {
    std::string schema_version;
    std::string canonical_owner;
    std::string remote_service_identity;
    std::string subject_ref;
    std::vector<DownloadCatalogItem> items;
    std::uint64_t work_binding_event_count = 0;
    std::uint64_t execution_authority_count = 0;
};
JSON_RECORD(DownloadCatalog);

// Assembled by the batch from the configured subject and the caller's selections, both as the
// input of the request digest and for the context checks.
struct DownloadBatchRequest {
    std::string schema_version;
    std::string subject_ref;
    std::vector<DownloadSelection> selections;
};
JSON_RECORD(DownloadBatchRequest);

// batch_id follows from the request alone, while manifest_digest covers the results too, so
// repeating a request keeps the id but can change the digest.
struct DownloadManifest {
    std::string schema_version;
    std::string batch_id;
    std::string subject_ref;
    // One item per requested selection, in request order.
    std::vector<DownloadItem> items;
    std::uint64_t work_binding_event_count = 0;
    std::uint64_t execution_authority_count = 0;
    std::uint64_t canonical_discovery_count = 0;
    std::string manifest_digest;
};
JSON_RECORD(DownloadManifest);

// The names the desktop's answers go by.
using DownloadCatalogEntry = DownloadCatalogItem;
using DownloadManifestItem = DownloadItem;

TresmillResult<std::vector<DownloadCatalogItem>> build_download_catalog_items(const LocalTresmillStore& source,
                                                                              const OperationAdmission& source_admission,
                                                                              const LocalTresmillStore& local,
                                                                              const OperationAdmission& local_admission);
TresmillResult<DownloadCatalog> tresmill_download_catalog_from_sandbox_config(const std::filesystem::path& config);

TresmillResult<std::string> download_batch_request_digest(const DownloadBatchRequest& request);
TresmillResult<std::string> download_manifest_digest(const DownloadManifest& manifest);
TresmillResult<DownloadManifest> tresmill_download_batch_from_sandbox_config(
    const std::filesystem::path& config, const std::vector<DownloadSelection>& selections);

TresmillResult<std::uint64_t> import_downloaded_user_packs(const LoadedDownloadSandboxConfig& loaded,
                                                           const LocalTresmillStore& local,
                                                           const OperationAdmission& local_admission,
                                                           const std::vector<DownloadItem>& items);

}  // namespace tresmill
