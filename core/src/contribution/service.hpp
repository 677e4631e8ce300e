// The contribution service of one organization on one machine: its small
// store (policies and the export index), the administrator authority beside
// it, and the evidence ledger every figure is recomputed from.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contribution/errors.hpp"
#include "contribution/records.hpp"

namespace ets {
class EtsService;
}

namespace contribution {

class NativeCredentialVerifier;

struct ContributionServiceConfig {
    std::filesystem::path state_root;
    std::string organization_id;
    std::string generator_identity;
    std::string generator_version;
    std::vector<AdminGrant> admin_grants;
    std::vector<ContributionSubjectProfile> subjects;
    // The platform's own administrator check; without one no bootstrap succeeds.
    std::shared_ptr<NativeCredentialVerifier> native_verifier;
};

// Whether a retained export is read only when its files verify against
// each other, or as the files stand (still bound to the store's index).
enum class ExportFiles { Verified, AsStored };

class ContributionService {
public:
    static ContributionResult<ContributionService> initialize(ContributionServiceConfig config,
                                                              const std::vector<ContributionPolicy>& policies);
    static ContributionResult<ContributionService> open(ContributionServiceConfig config);

    ContributionService(ContributionService&&) noexcept;
    ContributionService& operator=(ContributionService&&) noexcept;
    ~ContributionService();

    ContributionResult<AdminBootstrapResult> bootstrap_admin(AdminBootstrapPolicy policy,
                                                             AdminBootstrapRequest request);
    ContributionResult<AdminGrant> resolve_admin_grant(std::string_view native_subject, AdminCapability capability,
                                                       const ContributionScope& scope) const;
    ContributionResult<AdminAuthorityStatus> admin_authority_status() const;

    ContributionResult<ContributionProjection> preview(std::string_view native_subject,
                                                       const ContributionQuery& query);
    ContributionResult<ContributionExportResult> export_contribution(std::string_view native_subject,
                                                                     const ContributionQuery& query);
    // A retained export, refused unless its three files verify against each
    // other; with `ExportFiles::AsStored` the files come back as they are,
    // for a verification that answers with what it found.
    ContributionResult<ContributionExportResult> read_export(std::string_view native_subject,
                                                             std::string_view export_id,
                                                             ExportFiles files = ExportFiles::Verified);
    // The index's exports inside the scope: one whose files were changed on
    // disk is still listed, so that it can be found and verified.
    ContributionResult<std::vector<ContributionExportSummary>> list_exports(std::string_view native_subject,
                                                                            const ContributionScope& scope);
    static ExportVerification verify_export(std::string_view csv, const ContributionExportManifest& manifest,
                                            const ContributionExportProvenanceReceipt& receipt);

    const ContributionServiceConfig& config() const;
    const std::filesystem::path& store_directory() const;
    std::filesystem::path store_file() const;
    ets::EtsService& ledger() const;
    ContributionResult<PersistedAdminAuthorityStore> load_admin_authority_store() const;

    struct State;
    // Held for one locked operation; see service.cpp.
    class Lock;

private:
    explicit ContributionService(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

ContributionResult<void> save_store(const std::filesystem::path& store_directory, const PersistedContributionStore& store);
ContributionResult<PersistedContributionStore> read_store(const std::filesystem::path& store_file);

ContributionResult<EvidenceSet> build_evidence_set(const ContributionService& service, const ContributionQuery& query);
ContributionResult<ContributionProjection> compute_projection(const ContributionService& service,
                                                              const PersistedContributionStore& store,
                                                              const ContributionQuery& query);

ContributionResult<std::string> manifest_digest(const ContributionExportManifest& manifest);
ContributionResult<std::string> receipt_digest(const ContributionExportProvenanceReceipt& receipt);
ContributionResult<void> materialize_export(const ContributionService& service,
                                            const ContributionExportManifest& manifest,
                                            const ContributionExportProvenanceReceipt& receipt, std::string_view csv);
ContributionResult<ContributionExportResult> load_retained_export(const ContributionService& service,
                                                                  std::string_view export_id,
                                                                  const ExportIndexRecord& record,
                                                                  ExportFiles files = ExportFiles::Verified);
ContributionResult<ContributionExportProvenanceReceipt> read_retained_receipt(const std::filesystem::path& path);

}  // namespace contribution
