/*
 * Supplies the JSON form of the records: a field list per struct, and a hand-made operation table
 * for ByteArray. That table passes reading, conversion to a value and pretty printing on to the
 * operations of the plain byte vector, and has its own code only for compact text. The field lists
 * repeat the members in the header's order, so a member added there has to be added here too.
 */
#include "desktop_native/records.hpp"

#include <cstring>
#include <utility>

#include "json/writer.hpp"

namespace desktop_native {

namespace {

using Plain = json::Ops<std::vector<std::uint8_t>>;

// "0," to "255," once, so each byte is one copy.
struct ByteTexts {
    // Not null-terminated: "255," fills all four places, while "7," uses two and leaves padding.
    char text[256][4];
    std::uint8_t length[256];
    ByteTexts() {
        for (int b = 0; b < 256; ++b) {
            std::string t = std::to_string(b) + ",";
            std::memcpy(text[b], t.data(), t.size());
            length[b] = static_cast<std::uint8_t>(t.size());
        }
    }
};

// dst must point to a ByteArray; the void pointer is cast without a check, as in the three
// functions after it.
bool bytes_from_value(void* dst, json::Value&& v, json::Error& err) {
    return Plain::ops.from_value(&static_cast<ByteArray*>(dst)->bytes, std::move(v), err);
}
bool bytes_from_text(void* dst, json::Reader& r) { return Plain::ops.from_text(&static_cast<ByteArray*>(dst)->bytes, r); }
bool bytes_to_value(const void* src, json::Value& out, json::Error& err) {
    return Plain::ops.to_value(&static_cast<const ByteArray*>(src)->bytes, out, err);
}
// Writes compact text straight into the writer's buffer: room for the worst case is reserved,
// filled through p, and the length really used is reported. For {7, 255} it asks for 10 characters
// and writes "[7,255]", which is 7.
bool bytes_write_text(const void* src, json::TextWriter& w) {
    const auto& bytes = static_cast<const ByteArray*>(src)->bytes;
    // The table has no line breaks or indentation, so pretty output goes through the vector's
    // writer.
    if (w.pretty) return Plain::ops.write_text(&bytes, w);
    // Built on the first compact write and shared after that; the language lets only one thread
    // build it.
    static const ByteTexts table;
    // At most four characters a byte, comma included, plus the two brackets.
    char* p = w.need(bytes.size() * 4 + 2);
    char* start = p;
    *p++ = '[';
    for (std::uint8_t b : bytes) {
        // Copies four places whatever the length, a fixed size being cheap; the next entry
        // overwrites the padding because p moves by the true length only. The last copy still ends
        // inside the reserved room.
        std::memcpy(p, table.text[b], 4);
        p += table.length[b];
    }
    // Without bytes p stands just after the opening bracket, and stepping back would erase it; the
    // result is "[]".
    if (!bytes.empty()) --p;  // the last comma
    *p++ = ']';
    w.advance(static_cast<std::size_t>(p - start));
    return true;
}
bool bytes_empty(const void*) { return false; }

// Filled by position, with the text writer ahead of the conversion to a value, unlike the order of
// the functions above.
constexpr json::KindOps kByteArrayOps{bytes_from_value, bytes_from_text, bytes_write_text, bytes_to_value, bytes_empty};

}  // namespace

// The pointer serves only to pick this overload by type and is not read, so it may be null.
const json::KindOps& json_ops(const ByteArray*) { return kByteArrayOps; }

JSON_RECORD_DEF(AuditRegistryPdfReference, json::Unknown::Skip, JSON_F(path), JSON_F(default_filename),
                JSON_F(sha256), JSON_F(bytes))
JSON_RECORD_DEF(AuditRegistryPublicationPreviewReference, json::Unknown::Skip, JSON_F(source_html))
JSON_RECORD_DEF(AuditRegistryEntry, json::Unknown::Skip, JSON_F(audit_id), JSON_F(audit_type), JSON_F(selection_class),
                JSON_F(validity), JSON_F(created_at), JSON_F(work_id), JSON_F(execution_id),
                JSON_F(responsibility_notice_id), JSON_F(responsibility_notice_revision),
                JSON_F(responsibility_notice_digest), JSON_F(object_path), JSON_F(pdf_reference),
                JSON_F(publication_preview_reference))
JSON_RECORD_DEF(AuditRegistry, json::Unknown::Skip, JSON_F(selected_audit_id), JSON_F(audits))
JSON_RECORD_DEF(AuditReportProjectionRequest, json::Unknown::Skip, JSON_F(audit_id))
JSON_RECORD_DEF(AuditReportSummary, json::Unknown::Skip, JSON_F(audit_id), JSON_F(audit_type), JSON_F(selection_class),
                JSON_F(validity), JSON_F(created_at), JSON_F(work_id), JSON_F(execution_id))
JSON_RECORD_DEF(AuditReportDocument, json::Unknown::Skip, JSON_F(audit_id), JSON_F(work_id), JSON_F(execution_id),
                JSON_F(responsibility_notice_id), JSON_F(responsibility_notice_revision),
                JSON_F(responsibility_notice_digest), JSON_F(html_document), JSON_F(pdf_media_type),
                JSON_F(pdf_sha256), JSON_F(pdf_byte_length), JSON_F(pdf_bytes))
JSON_RECORD_DEF(AuditReportProjection, json::Unknown::Skip, JSON_F(schema_version), JSON_F(projection_role),
                JSON_F(state), JSON_F(reason), JSON_F(selected_audit_id), JSON_F(reports), JSON_F(document))
JSON_RECORD_DEF(DistributionProfileLookup, json::Unknown::Skip, JSON_F(found), JSON_F(source_path), JSON_F(profile),
                JSON_F(checked_paths))
JSON_RECORD_DEF(RuntimeEndpointJsonRequest, json::Unknown::Skip, JSON_F(endpoint), JSON_F(route),
                JSON_F(trust_validation_status), JSON_F(connection_mode))
JSON_RECORD_DEF(RuntimeReportDocument, json::Unknown::Skip, JSON_F(report_id), JSON_F(route), JSON_F(media_type),
                JSON_F(byte_length), JSON_F(bytes))
JSON_RECORD_DEF(RuntimeSyncCursorState, json::Unknown::Skip, JSON_F(endpoint), JSON_F(cursor), JSON_F(updated_at_ms),
                JSON_F(source))
JSON_RECORD_DEF(ApplianceTlsTrustVerification, json::Unknown::Skip, JSON_F(validation_status), JSON_F(endpoint),
                JSON_F(server_cert_fingerprint_sha256), JSON_F(expected_server_cert_fingerprint_sha256),
                JSON_F(verification_command), JSON_F(verification_error), JSON_F(transport_security_state),
                JSON_F(production_tls_state), JSON_F(trust_source))
JSON_RECORD_DEF(ArtifactAuthorityBoundary, json::Unknown::Skip, JSON_F(haa), JSON_F(production_proof),
                JSON_F(final_receipt), JSON_F(open_release_approval), JSON_F(provider_api_call),
                JSON_F(sdk_invocation), JSON_F(runtime_mutation))
JSON_RECORD_DEF(NativeAuditPdfExport, json::Unknown::Skip, JSON_F(status), JSON_F(dialog_provider),
                JSON_F(artifact_type), JSON_F(audit_id), JSON_F(work_id), JSON_F(execution_id),
                JSON_F(audit_registry_source), JSON_F(selected_audit), JSON_F(source_artifact_path),
                JSON_F(source_artifact_hash_sha256), JSON_F(proposed_filename), JSON_F(selected_destination),
                JSON_F(saved_artifact_path), JSON_F(saved_artifact_hash_sha256), JSON_F(extension_policy),
                JSON_F(save_state), JSON_F(copy_identity), JSON_F(source_mutated), JSON_F(file_created),
                JSON_F(manifest_relation), JSON_F(unknown_export_path_classification), JSON_F(authority_boundary))

}  // namespace desktop_native
