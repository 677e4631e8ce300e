// The page commands of pack-store downloads and of the derivative lifecycle:
// each checks the page's request, finds the sandbox configuration named by
// its environment variable and answers the pack store's result, or why not.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tresmill/download.hpp"
#include "tresmill_admin_runtime/records.hpp"

namespace tresmill_admin_runtime {

inline constexpr std::string_view DOWNLOAD_NATIVE_SCHEMA = "vandr.tresmill-download-native.v1";
inline constexpr std::string_view THIRD_LIFECYCLE_NATIVE_SCHEMA = "vandr.tresmill-third-lifecycle-native.v1";

struct DownloadCatalogRequest {
    std::string schema_version;
};
JSON_RECORD(DownloadCatalogRequest);

struct DownloadBatchTransport {
    std::string schema_version;
    bool human_explicit_action = false;
    std::vector<tresmill::DownloadSelection> selections;
};
JSON_RECORD(DownloadBatchTransport);

struct ThirdLifecycleQueryRequest {
    std::string schema_version;
};
JSON_RECORD(ThirdLifecycleQueryRequest);

struct CreateDerivativeTransport {
    std::string schema_version;
    bool human_explicit_action = false;
};
JSON_RECORD(CreateDerivativeTransport);

struct PublishDerivativeTransport {
    std::string schema_version;
    bool human_explicit_action = false;
    tresmill::DerivativePublicationScope requested_scope{};
};
JSON_RECORD(PublishDerivativeTransport);

struct ThirdLifecycleContributionTransport {
    bool human_explicit_action = false;
    std::string schema_version;
    bool export_requested = false;  // "export" in JSON
    std::uint64_t policy_revision = 0;
};
JSON_RECORD(ThirdLifecycleContributionTransport);

// The configuration paths, read from the environment at every call.
std::expected<std::filesystem::path, std::string> download_sandbox_config_path();
std::expected<std::filesystem::path, std::string> third_lifecycle_sandbox_config_path();

TresmillNativeResponse download_catalog(const DownloadCatalogRequest& request);
TresmillNativeResponse download_batch(const DownloadBatchTransport& request);
TresmillNativeResponse third_lifecycle_projection(const ThirdLifecycleQueryRequest& request);
TresmillNativeResponse create_derivative(const CreateDerivativeTransport& request);
TresmillNativeResponse publish_derivative(const PublishDerivativeTransport& request);
TresmillNativeResponse third_lifecycle_contribution(const ThirdLifecycleContributionTransport& request);

}  // namespace tresmill_admin_runtime
