// The contribution correlation of the third lifecycle: the organization's
// weighted projection over exactly the evidence the lifecycle left, computed
// by the contribution service as the sandbox's contribution administrator.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "contribution/service.hpp"
#include "tresmill/lifecycle.hpp"

namespace tresmill {

namespace fs = std::filesystem;
using Code = TresmillErrorCode;

namespace {

// Builds an active profile with the user id doubling as display name. The department and team
// literals passed in below have to agree with team_of and the department choices in
// record_third_lifecycle_contribution: originator in a1, the configured subject in a2, "user:c" in
// b1.
contribution::ContributionSubjectProfile subject(const std::string& user, const std::string& organization,
                                                 const char* department, const char* team) {
    contribution::ContributionSubjectProfile p;
    p.user_id = user;
    p.organization_id = organization;
    p.current_department_id = department;
    p.current_team_id = team;
    p.display_name = user;
    p.active = true;
    return p;
}

}  // namespace

// Runs config, projection, service, evidence and preview in that order and returns at the first
// failure, so a result exists only when each step before it succeeded. With export_result false
// the work ends at the preview.
TresmillResult<ThirdLifecycleContributionResult> tresmill_third_lifecycle_contribution_from_sandbox_config(
    const fs::path& config_path, std::uint64_t policy_revision, bool export_result) {
    auto loaded = load_third_lifecycle_sandbox_config(config_path);
    if (!loaded) return std::unexpected(loaded.error());
    // A reference into loaded, as is organization below, so loaded has to live to the end of the
    // function.
    const auto& c = loaded->config;
    // Accepts 1 up to the configured revision. With a configured revision of 2, requests for 1 and
    // 2 pass while 0 and 3 are refused, before any projection or service work starts.
    if (policy_revision == 0 || policy_revision > c.contribution_policy_revision)
        return fail(Code::RequestRevisionUnsupported, "contribution policy revision is outside the sandbox contract");

    // Only originator_ref is taken from the projection, to name the first subject; evidence comes
    // from third_lifecycle_contribution_evidence_refs instead.
    auto projection = tresmill_third_lifecycle_projection_from_sandbox_config(config_path);
    if (!projection) return std::unexpected(projection.error());

    const std::string& organization = c.domain.enterprise_ref;
    contribution::ContributionServiceConfig service_config;
    service_config.state_root = c.contribution_product_state_root;
    service_config.organization_id = organization;
    service_config.generator_identity = "vandr-engine:native-third-lifecycle";
    service_config.generator_version = "0.1.0";
    // Departments and teams as the lifecycle records its events.
    service_config.subjects = {
        subject(projection->originator_ref, organization, "synthetic:department:a", "synthetic:team:a1"),
        subject(c.subject_ref, organization, "synthetic:department:a", "synthetic:team:a2"),
        subject("user:c", organization, "synthetic:department:b", "synthetic:team:b1"),
    };
    // service_config is given up here. The query below can still use organization because that
    // refers to the loaded config, not to the moved object.
    auto service = contribution::ContributionService::open(std::move(service_config));
    if (!service) return std::unexpected(contribution_core_denied(service.error()));

    auto refs = third_lifecycle_contribution_evidence_refs(*loaded);
    if (!refs) return std::unexpected(refs.error());

    // One query object serves both preview and export, so the two ask for the same scope,
    // evidence, policy revision and period.
    contribution::ContributionQuery query;
    query.scope = {contribution::ContributionScopeKind::Organization, organization};
    query.evidence_references = std::move(*refs);
    query.policy = contribution::PolicyRef{c.contribution_policy_id, policy_revision};
    query.period = {100, 200};
    query.mode = contribution::ExportMode::Weighted;
    query.include_display_name = true;
    query.include_sso_subject = false;

    auto preview = service->preview(c.contribution_admin_subject_ref, query);
    if (!preview) return std::unexpected(contribution_core_denied(preview.error()));
    // The three empty optionals are the export manifest, the provenance receipt and the
    // verification; they stay empty for a preview-only call.
    ThirdLifecycleContributionResult result{std::move(*preview), std::nullopt, std::nullopt, std::nullopt};
    if (!export_result) return result;

    auto exported = service->export_contribution(c.contribution_admin_subject_ref, query);
    if (!exported) return std::unexpected(contribution_core_denied(exported.error()));
    // Verification has to read the manifest and receipt before the moves below empty them. Its
    // outcome is handed to the caller rather than turned into an error here, and the CSV itself is
    // not part of the result.
    result.verification =
        contribution::ContributionService::verify_export(exported->csv, exported->manifest, exported->receipt);
    result.export_manifest = std::move(exported->manifest);
    result.provenance_receipt = std::move(exported->receipt);
    return result;
}

}  // namespace tresmill
