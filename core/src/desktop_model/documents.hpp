// Documents the desktop reads from its own files: the audit registry of the
// report publication folder and the remote audit's pending marker.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace desktop_model {

// Where an audit report's PDF lies and, when known, what it must be.
struct AuditRegistryPdfReference {
    std::string path;
    std::optional<std::string> default_filename;
    std::optional<std::string> sha256;
    std::optional<json::Usize> bytes;
};
JSON_RECORD(AuditRegistryPdfReference);

struct AuditRegistryPublicationPreviewReference {
    std::optional<std::string> source_html;
};
JSON_RECORD(AuditRegistryPublicationPreviewReference);

struct AuditRegistryEntry {
    std::string audit_id;
    std::optional<std::string> audit_type;
    std::string selection_class;
    std::string validity;
    std::string created_at;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
    std::optional<std::string> responsibility_notice_id;
    std::optional<std::string> responsibility_notice_revision;
    std::optional<std::string> responsibility_notice_digest;
    std::optional<std::string> object_path;
    AuditRegistryPdfReference pdf_reference;
    std::optional<AuditRegistryPublicationPreviewReference> publication_preview_reference;
};
JSON_RECORD(AuditRegistryEntry);

// "report-publication/audit_registry.json": the known audit reports and the
// one recorded as selected.
struct AuditRegistry {
    std::string selected_audit_id;
    std::vector<AuditRegistryEntry> audits;
};
JSON_RECORD(AuditRegistry);

// "pending.json" of the remote audit: the one request whose outcome is not
// yet known. Only the four members are accepted.
struct PendingMarker {
    std::string schema_version;
    std::string handle;
    std::string request_id;
    std::string action_digest;
    friend bool operator==(const PendingMarker&, const PendingMarker&) = default;
};
JSON_RECORD(PendingMarker);

}  // namespace desktop_model
