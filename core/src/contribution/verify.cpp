// Export digests and the comparison of a CSV file, its manifest and its
// provenance receipt. The digests are unkeyed SHA-256: they show that the
// three files agree and were not changed by accident, not who made them.
#include <string>
#include <string_view>

#include "contribution/service.hpp"
#include "headless/util/record_digest.hpp"

namespace contribution {

// The digest field is blanked before hashing, since a record cannot contain its own hash. The
// stored value therefore has no effect on the result, and the same function serves to fill the
// field and to check it.
ContributionResult<std::string> manifest_digest(const ContributionExportManifest& manifest) {
    auto hex = headless::util::record_digest_hex(manifest, {json::blank(manifest.manifest_digest)});
    if (!hex) return fail(ContributionErrorCode::InvalidContract, hex.error().to_string());
    return "sha256:" + *hex;
}

// The receipt carries the manifest's digest, so that must be final before this is computed. The
// manifest refers back by artifact id, not by receipt digest, which keeps the two from depending
// on each other in a circle.
ContributionResult<std::string> receipt_digest(const ContributionExportProvenanceReceipt& receipt) {
    auto hex = headless::util::record_digest_hex(receipt, {json::blank(receipt.receipt_digest)});
    if (!hex) return fail(ContributionErrorCode::InvalidContract, hex.error().to_string());
    return "sha256:" + *hex;
}

// The first check that fails decides the status, so the order matters: a manifest whose
// policy_revision alone was edited gives PolicyMismatch, though its own digest would no longer
// match either.
ExportVerification ContributionService::verify_export(std::string_view csv, const ContributionExportManifest& m,
                                                      const ContributionExportProvenanceReceipt& r) {
    using S = ExportVerificationStatus;
    // The id reported is the manifest's, even when the receipt names another.
    auto outcome = [&](S status, std::string_view reason) {
        return ExportVerification{status, std::string(reason), m.export_id};
    };
    if (m.export_id != r.export_id) return outcome(S::ExportIdMismatch, "CONTRIBUTION_EXPORT_ID_MISMATCH");
    if (m.policy_id != r.policy_id || m.policy_revision != r.policy_revision || m.policy_digest != r.policy_digest)
        return outcome(S::PolicyMismatch, "CONTRIBUTION_EXPORT_POLICY_MISMATCH");
    if (m.evidence_set_id != r.evidence_set_id || m.evidence_set_digest != r.evidence_set_digest)
        return outcome(S::EvidenceSetMismatch, "CONTRIBUTION_EXPORT_EVIDENCE_SET_MISMATCH");
    // The CSV is hashed afresh and compared with the manifest, and the manifest with the receipt,
    // so all three agree.
    if (sha256_prefixed_hex(csv) != m.csv_sha256 || m.csv_sha256 != r.csv_sha256 || csv.size() != m.csv_size)
        return outcome(S::DigestMismatch, "CONTRIBUTION_EXPORT_CSV_DIGEST_MISMATCH");
    auto md = manifest_digest(m);
    // A digest that cannot be computed counts as a mismatch; testing md first also keeps the
    // dereference valid.
    if (!md || *md != m.manifest_digest || m.manifest_digest != r.manifest_digest ||
        m.provenance_receipt_ref != r.artifact_id || m.projection_id != r.projection_id ||
        m.projection_digest != r.projection_digest || m.period != r.period ||
        m.organization_scope != r.organization_scope || m.generator_identity != r.generator_identity ||
        m.generator_version != r.generator_version)
        return outcome(S::ManifestMismatch, "CONTRIBUTION_EXPORT_MANIFEST_MISMATCH");
    // Reached only when the shared fields agree, so this catches changes to what the receipt alone
    // holds.
    auto rd = receipt_digest(r);
    if (r.schema_version != RECEIPT_SCHEMA || r.canonical_owner != "VANDR_ENGINE_RUST" || !rd ||
        *rd != r.receipt_digest)
        return outcome(S::ReceiptInvalid, "CONTRIBUTION_EXPORT_RECEIPT_INVALID");
    return outcome(S::Valid, "CONTRIBUTION_EXPORT_VALID");
}

}  // namespace contribution
