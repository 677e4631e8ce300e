// The read-only projection of published audit reports: the audit registry
// under the GUI root, the selected report's object, PDF and HTML preview, each
// confined to the source root and checked against what the registry records.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_native/records.hpp"

namespace desktop_native {

inline constexpr std::size_t AUDIT_REGISTRY_MAX_BYTES = std::size_t(1) << 20;
inline constexpr std::size_t AUDIT_OBJECT_MAX_BYTES = std::size_t(4) << 20;
inline constexpr std::size_t AUDIT_PDF_MAX_BYTES = std::size_t(32) << 20;
inline constexpr std::size_t AUDIT_HTML_MAX_BYTES = std::size_t(16) << 20;

// The current operational entry, else the newest valid non-historical one,
// else the newest historical candidate; equal times: the later entry wins.
const AuditRegistryEntry* resolve_selected_audit_entry(const std::vector<AuditRegistryEntry>& audits);

// A registry-relative path resolved to its canonical place inside the source root.
std::expected<std::filesystem::path, std::string> resolve_audit_report_resource(const std::filesystem::path& gui_root,
                                                                                const std::string& relative);

std::expected<AuditReportProjection, std::string> audit_report_projection(
    const std::filesystem::path& gui_root, const std::optional<AuditReportProjectionRequest>& request);

// What the export copies: the selected entry's PDF as the registry names it.
struct AuditRegistryPdfExportSource {
    std::string audit_id;
    std::filesystem::path registry_path;
    std::filesystem::path pdf_path;
    std::string file_name;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
};
std::expected<AuditRegistryPdfExportSource, std::string> resolve_audit_registry_pdf(const std::filesystem::path& gui_root);

}  // namespace desktop_native
