// Answer records of the desktop's own page commands (audit report projection
// and PDF export, runtime documents and sync cursor, distribution profile,
// appliance TLS trust) and the small requests those commands read. The
// answers are written only; every optional member is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace desktop_model {

// What an exported artifact does not claim or do.
struct ArtifactAuthorityBoundary {
    std::string haa;
    std::string production_proof;
    std::string final_receipt;
    std::string open_release_approval;
    std::string provider_api_call;
    std::string sdk_invocation;
    std::string runtime_mutation;
};
JSON_RECORD(ArtifactAuthorityBoundary);

// The answer of the native export of the selected audit report's PDF.
struct NativeArtifactSaveResult {
    std::string status;
    std::string dialog_provider;
    std::string artifact_type;
    std::string audit_id;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
    std::string audit_registry_source;
    std::string selected_audit;
    std::string source_artifact_path;
    std::optional<std::string> source_artifact_hash_sha256;
    std::string proposed_filename;
    std::optional<std::string> selected_destination;
    std::optional<std::string> saved_artifact_path;
    std::optional<std::string> saved_artifact_hash_sha256;
    std::string extension_policy;
    std::string save_state;
    std::string copy_identity;
    bool source_mutated = false;
    bool file_created = false;
    std::string manifest_relation;
    std::uint8_t unknown_export_path_classification = 0;
    ArtifactAuthorityBoundary authority_boundary;
};
JSON_RECORD(NativeArtifactSaveResult);

// One report of the audit registry as the report viewer lists it.
struct AuditReportListEntry {
    std::string audit_id;
    std::optional<std::string> audit_type;
    std::string selection_class;
    std::string validity;
    std::string created_at;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
};
JSON_RECORD(AuditReportListEntry);

// The displayed report: its notice, its HTML and its PDF bytes.
struct AuditReportDocument {
    std::string audit_id;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
    std::optional<std::string> responsibility_notice_id;
    std::optional<std::string> responsibility_notice_revision;
    std::optional<std::string> responsibility_notice_digest;
    std::optional<std::string> html_document;
    std::string pdf_media_type;
    std::string pdf_sha256;
    std::uint64_t pdf_byte_length = 0;
    std::vector<std::uint8_t> pdf_bytes;
};
JSON_RECORD(AuditReportDocument);

struct AuditReportProjectionResponse {
    std::string schema_version;
    std::string projection_role;
    std::string state;
    std::optional<std::string> reason;
    std::optional<std::string> selected_audit_id;
    std::vector<AuditReportListEntry> reports;
    std::optional<AuditReportDocument> document;
};
JSON_RECORD(AuditReportProjectionResponse);

// The page's choice of report; every object is a valid request.
struct AuditReportProjectionRequest {
    std::optional<std::string> audit_id;
};
JSON_RECORD(AuditReportProjectionRequest);

struct DistributionProfileLookup {
    bool found = false;
    std::optional<std::string> source_path;
    json::Value profile;  // null when nothing was found
    std::vector<std::string> checked_paths;
};
JSON_RECORD(DistributionProfileLookup);

struct ApplianceTlsTrustObservation {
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
JSON_RECORD(ApplianceTlsTrustObservation);

// A fetched report document; the bytes travel as an array of numbers.
struct RuntimeReportDocument {
    std::string report_id;
    std::string route;
    std::string media_type;
    std::uint64_t byte_length = 0;
    std::vector<std::uint8_t> bytes;
};
JSON_RECORD(RuntimeReportDocument);

// The stored position of the runtime synchronisation of one endpoint.
struct RuntimeSyncCursorState {
    std::optional<std::string> endpoint;
    std::uint64_t cursor = 0;
    std::optional<unsigned __int128> updated_at_ms;
    std::string source;
};
JSON_RECORD(RuntimeSyncCursorState);

// A runtime endpoint and a route on it, for the two fetch commands.
struct RuntimeEndpointJsonRequest {
    std::string endpoint;
    std::string route;
    std::string trust_validation_status;
    std::optional<std::string> connection_mode;
};
JSON_RECORD(RuntimeEndpointJsonRequest);

}  // namespace desktop_model
