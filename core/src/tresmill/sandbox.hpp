// The synthetic durable test sandbox that the download and third-lifecycle
// operations run in: their configuration files, loaded and checked, the
// authority snapshots the stores are opened with, and the synthetic
// operation requests those stores admit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tresmill/store.hpp"

namespace tresmill {

// The two schema names differ, so a file written for one kind of sandbox can be told from a file
// written for the other.
inline constexpr std::string_view SANDBOX_ENVIRONMENT_CLASS = "TRESMILL_TEST_DURABLE_STORAGE_SANDBOX";
inline constexpr std::string_view DOWNLOAD_SANDBOX_SCHEMA = "zantic.tresmill-download-sandbox-config.v1";
inline constexpr std::string_view THIRD_LIFECYCLE_SANDBOX_SCHEMA = "zantic.tresmill-third-lifecycle-sandbox-config.v1";

struct TresmillDownloadSandboxConfig {
    std::string schema_version;
    std::string environment_class;
    std::filesystem::path sandbox_root;
    // LocalTresmillStore::open puts its store in a `tresmill` folder under the product state root
    // it is given. The remote and local roots therefore have to be different directories to give
    // two stores; one shared path would mean one state.json and one writer.lock.
    std::filesystem::path remote_product_state_root;
    std::filesystem::path local_product_state_root;
    std::filesystem::path ets_product_state_root;
    std::filesystem::path canonical_control_plane_state_root;
    std::string canonical_instance_id;
    std::string subject_ref;
    // A store keeps the domain it was created with. Changing this value while keeping the same
    // roots makes LocalTresmillStore::open fail with TresmillDomainNotBound.
    TresmillDomain domain;
};
JSON_RECORD(TresmillDownloadSandboxConfig);

struct TresmillThirdLifecycleSandboxConfig {
    std::string schema_version;
    std::string environment_class;
    std::filesystem::path sandbox_root;
    std::filesystem::path product_state_root;
    std::filesystem::path ets_product_state_root;
    std::filesystem::path contribution_product_state_root;
    std::string subject_ref;
    GovernedAssetReference origin;
    std::string derivative_asset_id;
    std::string derivative_content_type;
    std::vector<std::uint8_t> derivative_content_bytes;  // a JSON array of bytes, never text
    std::string derivative_content_digest;
    std::string work_ref;
    std::string work_use_ets_ref;
    std::string derivation_ets_ref;
    std::string publication_authorization_ets_ref;
    std::string publication_distribution_ets_ref;
    std::string contribution_admin_subject_ref;
    std::string contribution_policy_id;
    // The initializer matters because a plain integer, unlike the strings and vectors around it,
    // would otherwise hold an indeterminate value in a default-initialized configuration.
    std::uint64_t contribution_policy_revision = 0;
    std::vector<std::string> origin_contribution_ets_refs;
    TresmillDomain domain;
};
JSON_RECORD(TresmillThirdLifecycleSandboxConfig);

// A configuration as loaded: every root canonical, beside the canonical
// path of the file itself.
template <class Config>
struct LoadedSandboxConfig {
    // This is a plain aggregate, so filling one in by hand skips the canonical form of the roots
    // that the loaders establish.
    Config config;
    std::filesystem::path config_path;
};
using LoadedDownloadSandboxConfig = LoadedSandboxConfig<TresmillDownloadSandboxConfig>;
using LoadedThirdLifecycleSandboxConfig = LoadedSandboxConfig<TresmillThirdLifecycleSandboxConfig>;

TresmillResult<LoadedDownloadSandboxConfig> load_download_sandbox_config(const std::filesystem::path& path);
TresmillResult<LoadedThirdLifecycleSandboxConfig> load_third_lifecycle_sandbox_config(
    const std::filesystem::path& path);
TresmillResult<std::string> download_sandbox_config_fingerprint(const LoadedDownloadSandboxConfig& loaded);
// The snapshot functions return a bare value and have no way to report a failure. An unusable
// snapshot shows up later, when LocalTresmillStore::open refuses revision 0, a foreign product
// authority or a reference that fails its check.
AuthoritySnapshot download_sandbox_authority_snapshot(const LoadedDownloadSandboxConfig& loaded);
AuthoritySnapshot third_lifecycle_authority_snapshot(const LoadedThirdLifecycleSandboxConfig& loaded);
TresmillResult<OperationAdmission> download_sandbox_operation(const LocalTresmillStore& store,
                                                              const LoadedDownloadSandboxConfig& loaded,
                                                              std::string_view label);

enum class ThirdLifecycleActor : std::uint8_t { Author, Service };
// The configuration holds several ETS references, so the caller names the one that goes with
// `kind`, and says which actor the request is for.
TresmillResult<OperationAdmission> third_lifecycle_operation(const LocalTresmillStore& store,
                                                             const LoadedThirdLifecycleSandboxConfig& loaded,
                                                             TresmillOperation kind, std::string_view ets_ref,
                                                             std::string_view label, ThirdLifecycleActor actor);

// Whether `path` lies under `root`, component by component (equal counts).
bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tresmill
