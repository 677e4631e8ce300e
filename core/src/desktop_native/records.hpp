// Records of the desktop's native routines: the audit registry and the
// report projection, the client distribution profile lookup, runtime fetches
// and the sync cursor, the appliance trust check and the audit PDF export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace desktop_native {

// Bytes written as a JSON array of numbers 0 to 255, the form the pages read
// a PDF in; written by a table rather than number by number, as a report may
// hold 32 MiB of them.
struct ByteArray {
    std::vector<std::uint8_t> bytes;
    std::size_t size() const { return bytes.size(); }
    friend bool operator==(const ByteArray&, const ByteArray&) = default;
};
const json::KindOps& json_ops(const ByteArray*);

// Only path is required by type; the other members can be absent, which differs from present but
// empty.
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

// One audit as the registry lists it. The work, notice and object members can be absent, so test
// them before use; pdf_reference is held by value, so an entry has one even when the optional
// members inside it are absent.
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

struct AuditRegistry {
    // Names an entry of audits by id. The type does not tie the two, so a reader has to look the
    // id up and deal with finding none.
    std::string selected_audit_id;
    std::vector<AuditRegistryEntry> audits;
};
JSON_RECORD(AuditRegistry);

struct AuditReportProjectionRequest {
    std::optional<std::string> audit_id;
};
JSON_RECORD(AuditReportProjectionRequest);

// The first seven members of AuditRegistryEntry with the same types, leaving out the notice, the
// paths and the PDF reference.
struct AuditReportSummary {
    std::string audit_id;
    std::optional<std::string> audit_type;
    std::string selection_class;
    std::string validity;
    std::string created_at;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
};
JSON_RECORD(AuditReportSummary);

// Carries the whole PDF, so holding or copying it is costly; the PDF export drops its projection
// as soon as it has the selected id.
struct AuditReportDocument {
    std::string audit_id;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
    std::optional<std::string> responsibility_notice_id;
    std::optional<std::string> responsibility_notice_revision;
    std::optional<std::string> responsibility_notice_digest;
    std::optional<std::string> html_document;
    std::string pdf_media_type = "application/pdf";
    std::string pdf_sha256;
    // Separate from pdf_bytes and not derived from it: whoever fills one must fill the other.
    std::uint64_t pdf_byte_length = 0;
    ByteArray pdf_bytes;
};
JSON_RECORD(AuditReportDocument);

struct AuditReportProjection {
    std::string schema_version = "vuzedudu.audit-report-projection.v1";
    std::string projection_role = "READ_ONLY_AUDIT_REGISTRY_PROJECTION";
    std::string state;
    std::optional<std::string> reason;
    std::optional<std::string> selected_audit_id;
    std::vector<AuditReportSummary> reports;
    std::optional<AuditReportDocument> document;
};
JSON_RECORD(AuditReportProjection);

// Test found before reading profile: a default-made lookup says false and holds a default
// json::Value.
struct DistributionProfileLookup {
    bool found = false;
    std::optional<std::string> source_path;
    json::Value profile;
    std::vector<std::string> checked_paths;
};
JSON_RECORD(DistributionProfileLookup);

// What the caller states, unchecked at this stage. runtime_fetch.cpp accepts TRUSTED or
// HTTPS_VERIFIED for https, and SSH_TUNNEL_BOUND_LOCAL_HTTP for loopback http, the last only with
// connection_mode SSH_LOCAL_FORWARD.
struct RuntimeEndpointJsonRequest {
    std::string endpoint;
    std::string route;
    std::string trust_validation_status;
    std::optional<std::string> connection_mode;
};
JSON_RECORD(RuntimeEndpointJsonRequest);

struct RuntimeReportDocument {
    std::string report_id;
    std::string route;
    std::string media_type = "application/pdf";
    // Set from the received body together with bytes, so both agree; an empty body is refused
    // before a record is made.
    std::uint64_t byte_length = 0;
    ByteArray bytes;
};
JSON_RECORD(RuntimeReportDocument);

// With no cursor file the reader returns no endpoint, cursor 0 and no time, and source tells that
// apart from a stored cursor of 0.
struct RuntimeSyncCursorState {
    std::optional<std::string> endpoint;
    std::uint64_t cursor = 0;
    std::optional<unsigned __int128> updated_at_ms;  // milliseconds, as wide as the writer's clock
    std::string source;
};
JSON_RECORD(RuntimeSyncCursorState);

struct ApplianceTlsTrustVerification {
    std::string validation_status;
    std::string endpoint;
    std::optional<std::string> server_cert_fingerprint_sha256;
    std::optional<std::string> expected_server_cert_fingerprint_sha256;
    std::string verification_command;
    std::optional<std::string> verification_error;
    std::string transport_security_state;
    std::string production_tls_state;
    std::string trust_source;
};
JSON_RECORD(ApplianceTlsTrustVerification);

// The PDF export changes none of these, so its record goes out with the defaults as they stand.
struct ArtifactAuthorityBoundary {
    std::string haa = "NOT_CLAIMED";
    std::string production_proof = "NOT_CLAIMED";
    std::string final_receipt = "NOT_CLAIMED";
    std::string open_release_approval = "NOT_CLAIMED";
    std::string provider_api_call = "NOT_PERFORMED";
    std::string sdk_invocation = "NOT_PERFORMED";
    std::string runtime_mutation = "NOT_PERFORMED";
};
JSON_RECORD(ArtifactAuthorityBoundary);

// status, save_state and copy_identity are set together: SAVED goes with EXACT_HASH_MATCH, ERROR
// with HASH_MISMATCH, and CANCELLED with one of two NOT_COPIED texts that tell which dialog ended
// it.
struct NativeAuditPdfExport {
    std::string status;
    std::string dialog_provider;
    std::string artifact_type = "CURRENT_OPERATIONAL_AUDIT_PDF";
    std::string audit_id;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
    std::string audit_registry_source;
    std::string selected_audit;
    std::string source_artifact_path;
    std::optional<std::string> source_artifact_hash_sha256;
    std::string proposed_filename;
    std::optional<std::string> selected_destination;
    // Filled, like the digest after it, only once the copy was made and hashed; a cancelled export
    // leaves both absent.
    std::optional<std::string> saved_artifact_path;
    std::optional<std::string> saved_artifact_hash_sha256;
    std::string extension_policy = "PDF_ONLY";
    std::string save_state;
    std::string copy_identity;
    bool source_mutated = false;
    bool file_created = false;
    std::string manifest_relation = "AUDIT_REGISTRY_SELECTED_SOURCE_BOUND";
    std::uint8_t unknown_export_path_classification = 0;
    ArtifactAuthorityBoundary authority_boundary;
};
JSON_RECORD(NativeAuditPdfExport);

}  // namespace desktop_native
