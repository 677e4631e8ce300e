// The pack-store administration of the main window: the short-lived
// administrator authorization context (memory only, 900 seconds, re-checked
// against the grant store on every use), the one-time administrator
// bootstrap, the authority status and the contribution commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tresmill_admin_runtime/records.hpp"

#include "contribution/service.hpp"

namespace tresmill_enterprise_admin {
struct StorageReadinessObservation;
}

namespace tresmill_admin_runtime {

inline constexpr std::uint64_t SESSION_SECONDS = 900;

class TresmillAdminRuntime {
public:
    struct Options {
        // The home directory, or none when HOME is not set.
        std::function<std::optional<std::filesystem::path>()> home;
        std::shared_ptr<contribution::NativeCredentialVerifier> verifier;
        // Seconds since the Unix epoch (0 before it).
        std::function<std::uint64_t()> now;
    };
    explicit TresmillAdminRuntime(Options options);
    ~TresmillAdminRuntime();
    // The process's own: HOME, polkit, the system clock.
    static TresmillAdminRuntime& process();

    TresmillNativeResponse establish_authorization_context(const AdminAuthorizationContextRequest& request);
    TresmillNativeResponse admin_bootstrap(const AdminBootstrapNativeRequest& request);
    TresmillNativeResponse admin_authority_status();
    TresmillNativeResponse contribution_query(const ContributionQueryRequest& request);
    TresmillNativeResponse contribution_export(const ContributionExportRequest& request);
    TresmillNativeResponse contribution_verify(const ContributionVerifyRequest& request);
    TresmillManagementResponse management_query(const ManagementQueryRequest& request);
    // Never runs a command: says why the desktop application will not.
    static TresmillManagementResponse management_command(const ManagementCommandTransport& request);
    // May provisioning go on, for this observation of the enterprise storage?
    static json::Value storage_readiness(const tresmill_enterprise_admin::StorageReadinessObservation& observation);

    std::uint64_t credential_challenge_count() const { return challenges_.load(); }

    // The opened sandbox service and the context's subject, or a code.
    struct Authorized {
        contribution::ContributionService service;
        std::string native_subject;
    };
    std::expected<Authorized, std::string> require_admin_authorization_context();

private:
    struct Context {
        std::string native_subject;
        AdminAuthorizationSession session;
    };
    std::expected<contribution::ContributionServiceConfig, std::string> sandbox_config() const;

public:
    std::expected<contribution::ContributionService, std::string> open_sandbox_service() const;

private:
    std::expected<contribution::NativeCredentialVerification, std::string> issue_native_credential_challenge(
        std::string_view purpose);
    std::expected<AdminAuthorizationSession, std::string> establish_session(contribution::ContributionService& service,
                                                                            std::uint64_t established_at,
                                                                            std::string native_subject);
    std::optional<std::string> revalidate(contribution::ContributionService& service) const;

    Options options_;
    std::mutex mutex_;
    bool poisoned_ = false;
    std::optional<Context> context_;
    std::atomic<std::uint64_t> challenges_{0};
};

// Maps a contribution failure onto the refusal form of an operation.
TresmillNativeResponse contribution_error_response(std::string operation, const contribution::ContributionError& error);
TresmillNativeResponse refusal_response(std::string status, std::string operation, std::string code);

}  // namespace tresmill_admin_runtime
