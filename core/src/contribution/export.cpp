// Preview and export of a contribution projection, the export directory
// with its three files, and reading retained exports back (each read checks
// the files against the store's index, and against each other unless a
// verification asks for them as they stand).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "contribution/authority.hpp"
#include "contribution/csv.hpp"
#include "contribution/service_state.hpp"
#include "headless/util/util.hpp"
#include "platform/contract/made_folder.hpp"
#include "platform/contract/private_files.hpp"

namespace contribution {

namespace fs = std::filesystem;

namespace {

ContributionResult<std::string> read_file(const fs::path& path) {
    // The read is bounded by the store's document limit. A failure of the system is reported by
    // its kind, while a refusal by the reader keeps its own message.
    auto bytes = platform::contract::read_private_file(path, platform::contract::MAX_STORE_DOCUMENT_BYTES);
    if (!bytes) return std::unexpected(contribution_read_error(bytes.error()));
    return std::move(*bytes);
}

ContributionResult<void> write_new_file(const fs::path& path, std::string_view bytes) {
    // Only the error's code is passed on, so the message is a fixed phrase without the path.
    if (auto r = platform::contract::write_new_private_file(path, bytes); !r)
        return std::unexpected(contribution_io_error(r.error().code));
    return {};
}

}  // namespace

// Authorizes the query's scope first, then computes the projection from the store as it stands
// under the lock. Nothing is written, and no export sequence number is used up.
ContributionResult<ContributionProjection> ContributionService::preview(std::string_view native_subject,
                                                                        const ContributionQuery& query) {
    auto grant = resolve_admin_grant(native_subject, AdminCapability::ViewContribution, query.scope);
    if (!grant) return std::unexpected(grant.error());
    auto guard = ProcessLockGuard::take(state_->lock);
    if (!guard) return std::unexpected(guard.error());
    auto store = read_store(store_file());
    if (!store) return std::unexpected(store.error());
    return compute_projection(*this, *store, query);
}

// Writes one export's folder: the CSV first, then the manifest and the receipt that describe it.
// An export id is materialized once; an existing folder is a conflict and is never reused or
// overwritten. Success means that both the folder and its parent have been synced.
ContributionResult<void> materialize_export(const ContributionService& service,
                                            const ContributionExportManifest& manifest,
                                            const ContributionExportProvenanceReceipt& receipt, std::string_view csv) {
    auto exports = service.store_directory() / "exports";
    auto dir = exports / platform::contract::canonical_identifier_path_component(manifest.export_id);
    struct stat st{};
    // lstat does not follow links, so even a dangling link at this name counts as taken. Another
    // lstat failure falls through to the folder creation, which reports its own error.
    if (::lstat(dir.c_str(), &st) == 0)
        return fail(ContributionErrorCode::ExportConflict, "export identity already materialized");
    // Made in the folder held as its parent, and closed on the folder made.
    auto made = platform::contract::make_folder_held(dir, 0700, 0700, platform::contract::Parents::Required);
    if (!made) return std::unexpected(contribution_io_errno(made.error().code.value()));
    // Covers a folder that appeared between the lstat and the creation: finding one there is as
    // much a conflict as seeing it beforehand.
    if (!made->made) return fail(ContributionErrorCode::ExportConflict, "export identity already materialized");
    // The mode given at creation is subject to the process umask; setting it on the open
    // descriptor makes it exactly 0700, on the very folder just made.
    if (::fchmod(made->fd.get(), 0700) != 0) return std::unexpected(contribution_io_errno(errno));
    auto manifest_text = json::to_pretty(manifest);
    auto receipt_text = json::to_pretty(receipt);
    if (!manifest_text || !receipt_text)
        return fail(ContributionErrorCode::InvalidContract, "contribution export record cannot be written");
    if (auto r = write_new_file(dir / manifest.csv_filename, csv); !r) return r;
    if (auto r = write_new_file(dir / "manifest.json", *manifest_text); !r) return r;
    if (auto r = write_new_file(dir / "provenance-receipt.json", *receipt_text); !r) return r;
    // The folder is synced for the names of the three files, then exports for the name of the
    // folder itself. Without the second sync a crash could lose the whole folder although its
    // contents were flushed.
    if (auto r = sync_path(dir); !r) return r;
    return sync_path(exports);
}

// Builds the export in a fixed chain: projection, CSV, manifest, receipt, files, index. Each link
// holds digests of earlier ones, so the order cannot be changed. The index entry is saved last, so
// the store never names an export whose files were not written.
ContributionResult<ContributionExportResult> ContributionService::export_contribution(std::string_view native_subject,
                                                                                      const ContributionQuery& query) {
    auto grant = resolve_admin_grant(native_subject, AdminCapability::ExportContribution, query.scope);
    if (!grant) return std::unexpected(grant.error());
    // Held until return, so the sequence number read from the store and the one saved back belong
    // to the same step.
    auto guard = ProcessLockGuard::take(state_->lock);
    if (!guard) return std::unexpected(guard.error());
    auto store = read_store(store_file());
    if (!store) return std::unexpected(store.error());
    auto projection = compute_projection(*this, *store, query);
    if (!projection) return std::unexpected(projection.error());
    const auto& cfg = state_->config;

    auto generated_at = headless::util::epoch_seconds();
    // Time counts in whole seconds, so two equal exports within one second differ only by the
    // sequence number. The separators keep neighbouring fields from running together.
    auto export_id = "export:" + sha256_hex(cfg.organization_id + "|" + projection->projection_digest + "|" +
                                            grant->grant_id + "|" + std::to_string(generated_at) + "|" +
                                            std::to_string(store->next_export_sequence));
    // Hashes the whole id text, prefix included, so these digits differ from the ones inside
    // export_id.
    auto id_hash = sha256_hex(export_id);
    auto artifact_id = "evidence-artifact:" + id_hash;
    // For a period of 100 to 200 the name is "tresmill-contribution-100-200-", 12 hexadecimal
    // digits and ".csv". It holds no separator or comma and so passes the reference check that
    // load_retained_export makes.
    auto csv_filename = "tresmill-contribution-" + std::to_string(query.period.start_inclusive) + "-" +
                        std::to_string(query.period.end_exclusive) + "-" + id_hash.substr(0, 12) + ".csv";
    auto csv = render_contribution_csv(*projection, export_id);

    // Null when the projection used no policy; the policy fields of the manifest, and the
    // receipt's copies, then keep their defaults.
    const auto* policy = projection->policy ? &*projection->policy : nullptr;
    ContributionExportManifest m;
    m.schema_version = std::string(MANIFEST_SCHEMA);
    m.csv_schema_version = std::string(CSV_SCHEMA);
    m.export_id = export_id;
    m.projection_id = projection->projection_id;
    m.projection_digest = projection->projection_digest;
    m.period = projection->period;
    m.organization_scope = query.scope;
    // Both counts come from the rows, as the projection has one row per credited user.
    m.subject_count.value = projection->rows.size();
    m.row_count.value = projection->rows.size();
    m.evidence_set_id = projection->evidence_set.evidence_set_id;
    m.evidence_set_digest = projection->evidence_set.evidence_set_digest;
    m.evidence_event_count.value = projection->evidence_set.selected_event_count;
    if (policy) {
        m.policy_id = policy->policy_id;
        m.policy_revision = policy->revision;
        m.policy_digest = policy->policy_digest;
    }
    m.generator_identity = cfg.generator_identity;
    m.generator_version = cfg.generator_version;
    m.csv_filename = csv_filename;
    // Digest and size are taken from the same text that is written to disk and returned, so the
    // CSV must not be changed after this point.
    m.csv_sha256 = sha256_prefixed_hex(csv);
    m.csv_size = csv.size();
    m.generated_at = generated_at;
    m.requesting_admin = grant->subject_id;
    m.authorization_grant_id = grant->grant_id;
    m.authorization_grant_revision = grant->revision;
    // The manifest names the receipt by an id derived from export_id, not by the receipt's digest.
    // The receipt holds the manifest's digest, so a digest in both directions could not be
    // computed.
    m.provenance_receipt_ref = artifact_id;
    // Computed once the other fields are filled in; setting one of them later would leave the
    // digest out of step.
    auto md = manifest_digest(m);
    if (!md) return std::unexpected(md.error());
    m.manifest_digest = *md;

    ContributionExportProvenanceReceipt r;
    r.schema_version = std::string(RECEIPT_SCHEMA);
    r.artifact_id = artifact_id;
    r.canonical_owner = "VANDR_ENGINE_RUST";
    r.evidence_profile = "ZELK_ARTIFACT_EVIDENCE_PROFILE_V1";
    r.export_id = export_id;
    // Shared values are copied from the finished manifest, not worked out again, so the two
    // documents cannot disagree when written.
    r.manifest_digest = m.manifest_digest;
    r.csv_sha256 = m.csv_sha256;
    r.evidence_set_id = m.evidence_set_id;
    r.evidence_set_digest = m.evidence_set_digest;
    r.policy_id = m.policy_id;
    r.policy_revision = m.policy_revision;
    r.policy_digest = m.policy_digest;
    r.projection_id = m.projection_id;
    r.projection_digest = m.projection_digest;
    r.period = m.period;
    r.organization_scope = m.organization_scope;
    r.generator_identity = m.generator_identity;
    r.generator_version = m.generator_version;
    r.requesting_admin = m.requesting_admin;
    r.authorization_grant_id = m.authorization_grant_id;
    // The same clock reading as the manifest's generated_at; a second reading could fall in the
    // next second.
    r.issued_at = generated_at;
    r.claim_boundary = "EXPORT_PROVENANCE_AND_INTEGRITY_ONLY_NO_HR_JUDGMENT";
    auto rd = receipt_digest(r);
    if (!rd) return std::unexpected(rd.error());
    r.receipt_digest = *rd;

    // Files come before the index: if this fails, the store is left unsaved and the new sequence
    // number is not kept.
    if (auto done = materialize_export(*this, m, r, csv); !done) return std::unexpected(done.error());
    // These are the values load_retained_export compares with the files on each read, so a field
    // added here for binding needs its comparison there.
    store->exports[export_id] = ExportIndexRecord{export_id,         "exports/" + export_id, query.scope,
                                                  m.requesting_admin, m.csv_sha256,          m.manifest_digest,
                                                  r.receipt_digest,   generated_at};
    // Stops at the largest value instead of wrapping to 0, which would bring back numbers already
    // used.
    if (store->next_export_sequence != std::numeric_limits<std::uint64_t>::max()) ++store->next_export_sequence;
    if (auto saved = save_store(store_directory(), *store); !saved) return std::unexpected(saved.error());
    return ContributionExportResult{std::move(m), std::move(r), std::move(csv)};
}

// Two kinds of failure stay apart: a file that cannot be read gives the read error, while one that
// reads but does not parse as a receipt gives StoreIntegrity.
ContributionResult<ContributionExportProvenanceReceipt> read_retained_receipt(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto receipt = json::from_bytes<ContributionExportProvenanceReceipt>(*bytes);
    if (!receipt)
        return fail(ContributionErrorCode::StoreIntegrity,
                    "invalid retained contribution artifact: " + receipt.error().to_string());
    return std::move(*receipt);
}

// Loads the three files of one indexed export and returns them only if they match the index entry.
// The caller chooses whether they are also verified against each other; the comparison with the
// index is made in either case.
ContributionResult<ContributionExportResult> load_retained_export(const ContributionService& service,
                                                                  std::string_view export_id,
                                                                  const ExportIndexRecord& record,
                                                                  ExportFiles files) {
    // The entry must name the id it was looked up by, and its directory must be the one derived
    // from that id. The path opened below is built from the id, not from the stored text.
    if (record.export_id != export_id || record.relative_directory != "exports/" + std::string(export_id))
        return fail(ContributionErrorCode::StoreIntegrity, "contribution export index identity mismatch");
    auto dir = service.store_directory() / "exports" /
               platform::contract::canonical_identifier_path_component(export_id);
    auto manifest_bytes = read_file(dir / "manifest.json");
    if (!manifest_bytes) return std::unexpected(manifest_bytes.error());
    auto manifest = json::from_bytes<ContributionExportManifest>(*manifest_bytes, json::Nesting::ReadValues);
    if (!manifest)
        return fail(ContributionErrorCode::StoreIntegrity,
                    "invalid retained contribution artifact: " + manifest.error().to_string());
    auto receipt = read_retained_receipt(dir / "provenance-receipt.json");
    if (!receipt) return std::unexpected(receipt.error());
    // The file name comes from the manifest: it must stay one name inside the directory.
    if (!check_governed_reference(manifest->csv_filename))
        return fail(ContributionErrorCode::StoreIntegrity, "contribution export index artifact binding mismatch");
    auto csv = read_file(dir / manifest->csv_filename);
    if (!csv) return std::unexpected(csv.error());
    // In the other mode the CSV bytes are not hashed here, so a caller gets files that may
    // disagree and has to run verify_export itself to learn whether they do.
    if (files == ExportFiles::Verified) {
        auto verification = ContributionService::verify_export(*csv, *manifest, *receipt);
        if (verification.status != ExportVerificationStatus::Valid)
            return fail(ContributionErrorCode::StoreIntegrity, verification.reason_code);
    }
    // Files that agree among themselves may still belong to another export or replace the original
    // set; the digests kept in the index tell them apart. The manifest and the receipt are each
    // held to their own recorded digest.
    if (manifest->export_id != export_id || manifest->organization_scope != record.scope ||
        manifest->requesting_admin != record.requesting_admin || manifest->csv_sha256 != record.csv_sha256 ||
        manifest->manifest_digest != record.manifest_digest || receipt->receipt_digest != record.receipt_digest ||
        manifest->generated_at != record.generated_at)
        return fail(ContributionErrorCode::StoreIntegrity, "contribution export index artifact binding mismatch");
    return ContributionExportResult{std::move(*manifest), std::move(*receipt), std::move(*csv)};
}

// Looks the id up in the store, loads the files, then authorizes. The scope to authorize is the
// one recorded with the export, not one the caller names, so the grant cannot be resolved before
// the entry is found.
ContributionResult<ContributionExportResult> ContributionService::read_export(std::string_view native_subject,
                                                                              std::string_view export_id,
                                                                              ExportFiles files) {
    auto guard = ProcessLockGuard::take(state_->lock);
    if (!guard) return std::unexpected(guard.error());
    auto store = read_store(store_file());
    if (!store) return std::unexpected(store.error());
    auto it = store->exports.find(std::string(export_id));
    if (it == store->exports.end()) return fail(ContributionErrorCode::ExportNotFound, "export not found");
    auto loaded = load_retained_export(*this, export_id, it->second, files);
    if (!loaded) return std::unexpected(loaded.error());
    // Nothing loaded is handed out until this passes; on refusal the result is dropped and just
    // the error goes back.
    auto grant = resolve_admin_grant(native_subject, AdminCapability::ExportContribution, it->second.scope);
    if (!grant) return std::unexpected(grant.error());
    return loaded;
}

// Authorizes the requested scope once and then filters the index by it, without opening any
// export's files. An empty list is a normal result, not an error.
ContributionResult<std::vector<ContributionExportSummary>> ContributionService::list_exports(
    std::string_view native_subject, const ContributionScope& scope) {
    auto grant = resolve_admin_grant(native_subject, AdminCapability::ExportContribution, scope);
    if (!grant) return std::unexpected(grant.error());
    auto guard = ProcessLockGuard::take(state_->lock);
    if (!guard) return std::unexpected(guard.error());
    auto store = read_store(store_file());
    if (!store) return std::unexpected(store.error());
    // The summaries are the index's own (the store read checks it whole):
    // one export damaged on disk hides none of the others, and is refused
    // only where its files are read.
    std::vector<ContributionExportSummary> out;
    for (const auto& [id, record] : store->exports) {
        if (record.export_id != id || record.relative_directory != "exports/" + id)
            return fail(ContributionErrorCode::StoreIntegrity, "contribution export index identity mismatch");
        // An export outside the requested scope is skipped silently, so the caller is not told
        // that it exists.
        if (!scope_covers(scope, record.scope, state_->config.subjects)) continue;
        out.push_back(ContributionExportSummary{record.export_id, record.scope, record.requesting_admin,
                                                record.csv_sha256, record.manifest_digest, record.receipt_digest,
                                                record.generated_at});
    }
    // Oldest first. Exports of the same second are ordered by id, and as ids are unique map keys
    // the order is the same on every call.
    std::ranges::sort(out, [](const auto& a, const auto& b) {
        return a.generated_at != b.generated_at ? a.generated_at < b.generated_at : a.export_id < b.export_id;
    });
    return out;
}

}  // namespace contribution
