/*
 * Defines how the desktop's answers and requests are read from and written to JSON, one field list
 * for each record. The lists differ in how they treat a member they do not name: the answers and
 * observations refuse it, while the two requests and the sync cursor state skip it. A field added
 * to a struct must also be added to its list here, or it does not reach the JSON.
 */
#include "desktop_model/answers.hpp"

namespace desktop_model {

JSON_RECORD_DEF(ArtifactAuthorityBoundary, json::Unknown::Refuse,
    JSON_F(haa),
    JSON_F(production_proof),
    JSON_F(final_receipt),
    JSON_F(open_release_approval),
    JSON_F(provider_api_call),
    JSON_F(sdk_invocation),
    JSON_F(runtime_mutation));

// The list is strict, so a writer that adds a member breaks readers still built with the old list.
JSON_RECORD_DEF(NativeArtifactSaveResult, json::Unknown::Refuse,
    JSON_F(status),
    JSON_F(dialog_provider),
    JSON_F(artifact_type),
    JSON_F(audit_id),
    JSON_F(work_id),
    JSON_F(execution_id),
    JSON_F(audit_registry_source),
    JSON_F(selected_audit),
    JSON_F(source_artifact_path),
    JSON_F(source_artifact_hash_sha256),
    JSON_F(proposed_filename),
    JSON_F(selected_destination),
    JSON_F(saved_artifact_path),
    JSON_F(saved_artifact_hash_sha256),
    JSON_F(extension_policy),
    JSON_F(save_state),
    JSON_F(copy_identity),
    JSON_F(source_mutated),
    JSON_F(file_created),
    JSON_F(manifest_relation),
    JSON_F(unknown_export_path_classification),
    JSON_F(authority_boundary));

JSON_RECORD_DEF(AuditReportListEntry, json::Unknown::Refuse,
    JSON_F(audit_id),
    JSON_F(audit_type),
    JSON_F(selection_class),
    JSON_F(validity),
    JSON_F(created_at),
    JSON_F(work_id),
    JSON_F(execution_id));

// The PDF's digest and length travel beside its bytes; reading the record does not compare them.
JSON_RECORD_DEF(AuditReportDocument, json::Unknown::Refuse,
    JSON_F(audit_id),
    JSON_F(work_id),
    JSON_F(execution_id),
    JSON_F(responsibility_notice_id),
    JSON_F(responsibility_notice_revision),
    JSON_F(responsibility_notice_digest),
    JSON_F(html_document),
    JSON_F(pdf_media_type),
    JSON_F(pdf_sha256),
    JSON_F(pdf_byte_length),
    JSON_F(pdf_bytes));

JSON_RECORD_DEF(AuditReportProjectionResponse, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(projection_role),
    JSON_F(state),
    JSON_F(reason),
    JSON_F(selected_audit_id),
    JSON_F(reports),
    JSON_F(document));

// Skipping lets a request with extra members through: given audit_id and one unknown member, only
// audit_id is kept.
JSON_RECORD_DEF(AuditReportProjectionRequest, json::Unknown::Skip,
    JSON_F(audit_id));

JSON_RECORD_DEF(DistributionProfileLookup, json::Unknown::Refuse,
    JSON_F(found),
    JSON_F(source_path),
    JSON_F(profile),
    JSON_F(checked_paths));

JSON_RECORD_DEF(ApplianceTlsTrustObservation, json::Unknown::Refuse,
    JSON_F(validation_status),
    JSON_F(endpoint),
    JSON_F(server_cert_fingerprint_sha256),
    JSON_F(expected_server_cert_fingerprint_sha256),
    JSON_F(verification_command),
    JSON_F(verification_error),
    JSON_F(transport_security_state),
    JSON_F(production_tls_state),
    JSON_F(trust_source));

JSON_RECORD_DEF(RuntimeReportDocument, json::Unknown::Refuse,
    JSON_F(report_id),
    JSON_F(route),
    JSON_F(media_type),
    JSON_F(byte_length),
    JSON_F(bytes));

// Unknown members are lost on reading, so a state read and written again keeps only these four.
JSON_RECORD_DEF(RuntimeSyncCursorState, json::Unknown::Skip,
    JSON_F(endpoint),
    JSON_F(cursor),
    JSON_F(updated_at_ms),
    JSON_F(source));

// Lenient like the report request above: a misspelt member is not reported as unknown.
JSON_RECORD_DEF(RuntimeEndpointJsonRequest, json::Unknown::Skip,
    JSON_F(endpoint),
    JSON_F(route),
    JSON_F(trust_validation_status),
    JSON_F(connection_mode));

}  // namespace desktop_model
