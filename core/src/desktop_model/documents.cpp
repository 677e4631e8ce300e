#include "desktop_model/documents.hpp"

namespace desktop_model {

// The registry is written by other tools: members it does not name are
// skipped.
JSON_RECORD_DEF(AuditRegistryPdfReference, json::Unknown::Skip,
    JSON_F(path),
    JSON_F(default_filename),
    JSON_F(sha256),
    JSON_F(bytes));

JSON_RECORD_DEF(AuditRegistryPublicationPreviewReference, json::Unknown::Skip,
    JSON_F(source_html));

JSON_RECORD_DEF(AuditRegistryEntry, json::Unknown::Skip,
    JSON_F(audit_id),
    JSON_F(audit_type),
    JSON_F(selection_class),
    JSON_F(validity),
    JSON_F(created_at),
    JSON_F(work_id),
    JSON_F(execution_id),
    JSON_F(responsibility_notice_id),
    JSON_F(responsibility_notice_revision),
    JSON_F(responsibility_notice_digest),
    JSON_F(object_path),
    JSON_F(pdf_reference),
    JSON_F(publication_preview_reference));

JSON_RECORD_DEF(AuditRegistry, json::Unknown::Skip,
    JSON_F(selected_audit_id),
    JSON_F(audits));

JSON_RECORD_DEF(PendingMarker, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(handle),
    JSON_F(request_id),
    JSON_F(action_digest));

}  // namespace desktop_model
