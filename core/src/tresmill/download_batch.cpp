// Catalog, batch and discovery import. The catalog and the import only read
// the asset stores; the batch writes through the download steps alone.
#include "tresmill/download_batch.hpp"

#include <algorithm>
#include <expected>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "headless/domain/config.hpp"
#include "headless/record_selection/store_selection.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/reuse_control/reuse_control.hpp"
#include "headless/util/record_digest.hpp"

namespace tresmill {

using Code = TresmillErrorCode;

JSON_RECORD_DEF(DownloadCatalogItem, json::Unknown::Refuse,
    JSON_F(selection), JSON_F(asset_class), JSON_F(owner_subject_ref), JSON_F(owner_enterprise_ref),
    JSON_F(content_type), JSON_F(revision_sequence), JSON_F(dependencies), JSON_F(revision_history),
    JSON_F(local_availability));
JSON_RECORD_DEF(DownloadCatalog, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(canonical_owner), JSON_F(remote_service_identity), JSON_F(subject_ref),
    JSON_F(items), JSON_F(work_binding_event_count), JSON_F(execution_authority_count));
// The compact form of this record is hashed into batch_id, so a change to what is written here
// gives the same request a different id.
JSON_RECORD_DEF(DownloadBatchRequest, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(subject_ref), JSON_F(selections));
JSON_RECORD_DEF(DownloadManifest, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(batch_id), JSON_F(subject_ref), JSON_F(items), JSON_F(work_binding_event_count),
    JSON_F(execution_authority_count), JSON_F(canonical_discovery_count), JSON_F(manifest_digest));

namespace {

// Strips the seven characters of the algorithm prefix when present: "sha256:ab12" gives "ab12",
// and a digest without the prefix comes back whole.
std::string hex_of(std::string_view digest) {
    return std::string(digest.starts_with("sha256:") ? digest.substr(7) : digest);
}

// One short read of a store's state under its locks.
TresmillResult<PersistedStore> locked_state(const LocalTresmillStore& store) {
    // The locks live until the return value has been built and end with this call, so callers work
    // on a snapshot that a later operation may already have outdated.
    auto locks = OperationLocks::take(store);
    if (!locks) return std::unexpected(locks.error());
    return load_store(store.directory());
}

// Keeps the configuration, both stores and their admissions together for one call. Each admission
// was made against its own store, so source_admission goes with source and local_admission with
// local.
struct OpenedDownloadStores {
    LoadedDownloadSandboxConfig loaded;
    LocalTresmillStore source;
    LocalTresmillStore local;
    OperationAdmission source_admission;
    OperationAdmission local_admission;
};

// Opens both stores under one authority snapshot, then admits one operation on each under the
// caller's label. The first step that fails ends the call with its own error, so a result holds
// all five parts.
TresmillResult<OpenedDownloadStores> open_download_stores(const std::filesystem::path& path, std::string_view source_label,
                                                          std::string_view local_label) {
    auto loaded = load_download_sandbox_config(path);
    if (!loaded) return std::unexpected(loaded.error());
    const auto snapshot = download_sandbox_authority_snapshot(*loaded);
    // A reference into loaded: it must not be used once loaded is moved into the result below, so
    // the stores and admissions are made first.
    const auto& c = loaded->config;
    auto source = LocalTresmillStore::open(c.remote_product_state_root, c.ets_product_state_root, c.domain, snapshot);
    if (!source) return std::unexpected(source.error());
    auto local = LocalTresmillStore::open(c.local_product_state_root, c.ets_product_state_root, c.domain, snapshot);
    if (!local) return std::unexpected(local.error());
    auto sa = download_sandbox_operation(*source, *loaded, source_label);
    if (!sa) return std::unexpected(sa.error());
    auto la = download_sandbox_operation(*local, *loaded, local_label);
    if (!la) return std::unexpected(la.error());
    return OpenedDownloadStores{std::move(*loaded), std::move(*source), std::move(*local), std::move(*sa),
                                std::move(*la)};
}

}  // namespace

// Lists what sa may acquire from source, with its revision history and whether local holds the
// exact revision. The import below passes the same store for both sides, so this code must not
// assume that they differ.
TresmillResult<std::vector<DownloadCatalogItem>> build_download_catalog_items(const LocalTresmillStore& source,
                                                                              const OperationAdmission& sa,
                                                                              const LocalTresmillStore& local,
                                                                              const OperationAdmission& la) {
    if (auto r = authorize_download(source, sa); !r) return std::unexpected(r.error());
    if (auto r = authorize_download(local, la); !r) return std::unexpected(r.error());
    std::vector<DownloadSelection> candidates;
    {
        auto state = locked_state(source);
        if (!state) return std::unexpected(state.error());
        for (auto& ref : headless::record_selection::available_domain_asset_references(
                 state->assets, state->revisions, sa.request.enterprise_ref, source.domain().tresmill_domain_id))
            candidates.push_back({std::move(ref.asset_id), std::move(ref.revision_id), std::move(ref.payload_digest)});
    }
    // A revision whose object can no longer be read is left out, as one the
    // subject may not acquire is: one damaged object fails its own entry,
    // never the whole catalog.
    auto left_out = [](const LocalTresmillStore& store, const DownloadSelection& selection,
                       const TresmillError& error) -> TresmillResult<bool> {
        // True means skip this entry and an error means stop the catalog; false is not returned.
        // The call sites therefore test !skip for the error and do not look at the value.
        if (error.code == Code::AcquisitionNotAuthorized) return true;
        auto damaged = revision_object_damaged(store, selection);
        if (!damaged) return std::unexpected(damaged.error());
        // The object can be read, so the failure has another cause: the original error goes up
        // instead of being hidden as a missing entry.
        if (!*damaged) return std::unexpected(error);
        return true;
    };
    std::vector<DownloadCatalogItem> items;
    for (const auto& candidate : candidates) {
        auto bundle = acquire_download_source(source, sa, candidate);
        if (!bundle) {
            if (auto skip = left_out(source, candidate, bundle.error()); !skip) return std::unexpected(skip.error());
            continue;
        }
        std::vector<RevisionRecord> revisions;
        {
            // Loaded again for each candidate, so the history may include a revision added after
            // the candidates were listed.
            auto state = locked_state(source);
            if (!state) return std::unexpected(state.error());
            revisions = headless::record_selection::revisions_of_asset(state->revisions, candidate.asset_id);
        }
        std::stable_sort(revisions.begin(), revisions.end(),
                         [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
        DownloadCatalogItem item;
        for (const auto& r : revisions) {
            const DownloadSelection older{candidate.asset_id, r.revision_id, r.payload_digest};
            auto acquired = acquire_download_source(source, sa, older);
            if (!acquired) {
                // Leaving out an older revision costs the history one reference, not the item:
                // with sequences 1, 2 and 3 and 2 refused, the history holds 1 and 3.
                if (auto skip = left_out(source, older, acquired.error()); !skip) return std::unexpected(skip.error());
                continue;
            }
            item.revision_history.push_back(as_reference(older));
        }
        auto present = local_exact_revision_present(local, la, candidate);
        if (!present) {
            // Here the local store is the one checked for damage. A local object that cannot be
            // read removes the whole item, although the source copy was acquired above.
            if (auto skip = left_out(local, candidate, present.error()); !skip) return std::unexpected(skip.error());
            continue;
        }
        item.selection = candidate;
        item.asset_class = bundle->asset.asset_class;
        item.owner_subject_ref = bundle->envelope.owner_subject_ref;
        item.owner_enterprise_ref = bundle->envelope.owner_enterprise_ref;
        item.content_type = bundle->envelope.content_type;
        item.revision_sequence = bundle->envelope.revision_sequence;
        item.dependencies = bundle->envelope.dependencies;
        item.local_availability = *present ? LocalAvailability::AlreadyLocal : LocalAvailability::NotLocal;
        items.push_back(std::move(item));
    }
    // Selections compare by asset_id, then revision_id, then payload_digest, so the result does
    // not depend on the order in which the store lists its revisions.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.selection < b.selection; });
    return items;
}

TresmillResult<DownloadCatalog> tresmill_download_catalog_from_sandbox_config(const std::filesystem::path& path) {
    auto opened = open_download_stores(path, "catalog-source", "catalog-local");
    if (!opened) return std::unexpected(opened.error());
    auto items = build_download_catalog_items(opened->source, opened->source_admission, opened->local,
                                              opened->local_admission);
    if (!items) return std::unexpected(items.error());
    auto fingerprint = download_sandbox_config_fingerprint(opened->loaded);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    DownloadCatalog catalog;
    catalog.schema_version = "zantic.tresmill-download-catalog.v1";
    catalog.canonical_owner = "VANDR_ENGINE_RUST";
    catalog.remote_service_identity = "tresmill-test-sandbox:" + hex_of(*fingerprint);
    catalog.subject_ref = opened->loaded.config.subject_ref;
    catalog.items = std::move(*items);
    return catalog;
}

// Hashes the compact JSON of the whole request, so the order of selections counts: [A, B] and [B,
// A] give different digests and different batch ids.
TresmillResult<std::string> download_batch_request_digest(const DownloadBatchRequest& request) {
    auto text = json::to_compact(request);
    if (!text) return fail(Code::StorageUnavailable, "fingerprint serialization failed");
    return digest_payload(*text);
}

TresmillResult<std::string> download_manifest_digest(const DownloadManifest& manifest) {
    // A digest cannot cover its own value, so manifest_digest is blanked for the hash. That lets a
    // reader recompute it from a finished manifest and compare.
    auto hex = headless::util::record_digest_hex(manifest, {json::blank(manifest.manifest_digest)});
    if (!hex) return fail(Code::StorageUnavailable, "fingerprint serialization failed");
    return "sha256:" + *hex;
}

// Checks the whole request before resolving the first selection, so a refused batch applies no
// download. After that, a selection that fails is reported in its own manifest item, while an
// error from the import or the final digest fails the call when downloads may already have been
// made.
TresmillResult<DownloadManifest> tresmill_download_batch_from_sandbox_config(
    const std::filesystem::path& path, const std::vector<DownloadSelection>& selections) {
    auto opened = open_download_stores(path, "batch-source", "batch-local");
    if (!opened) return std::unexpected(opened.error());
    const auto& o = *opened;
    DownloadBatchRequest request{"zantic.tresmill-download-batch-request.v1", o.loaded.config.subject_ref, selections};
    if (auto r = validate_bounded_reference(request.subject_ref); !r) return std::unexpected(r.error());
    // Accepts 1 to 100 selections; 0 and 101 are refused. The bound also limits the pairwise
    // duplicate search below to 4950 comparisons.
    if (selections.empty() || selections.size() > 100)
        return fail(Code::InvalidReference, "download batch must contain between one and one hundred selections");
    if (auto r = authorize_download(o.source, o.source_admission); !r) return std::unexpected(r.error());
    if (auto r = authorize_download(o.local, o.local_admission); !r) return std::unexpected(r.error());
    if (o.source.directory() == o.local.directory())
        return fail(Code::InvalidReference, "download source and local durable roots must differ");
    const auto& sr = o.source_admission.request;
    const auto& lr = o.local_admission.request;
    // The configured subject must be the actor of both admissions, and both sides must agree on
    // enterprise and domain. Otherwise assets could be read under one context and stored under
    // another.
    if (request.subject_ref != sr.actor_ref || request.subject_ref != lr.actor_ref ||
        sr.enterprise_ref != lr.enterprise_ref ||
        o.source.domain().tresmill_domain_id != o.local.domain().tresmill_domain_id ||
        o.source.domain().enterprise_ref != o.local.domain().enterprise_ref)
        return fail(Code::EnterpriseContextMismatch, "download subject or domain context mismatch");
    for (auto it = selections.begin(); it != selections.end(); ++it) {
        if (auto r = validate_download_selection(*it); !r) return std::unexpected(r.error());
        // Searches only the part before it, so an element does not match itself: in [A, B, A] the
        // third finds the first. All three fields must be equal, so two revisions of one asset may
        // share a batch.
        if (std::find(selections.begin(), it, *it) != it)
            return fail(Code::InvalidReference, "duplicate download selection");
    }
    auto request_digest = download_batch_request_digest(request);
    if (!request_digest) return std::unexpected(request_digest.error());

    DownloadManifest manifest;
    manifest.schema_version = "zantic.tresmill-download-manifest.v1";
    manifest.batch_id = "download-batch:" + hex_of(*request_digest);
    manifest.subject_ref = request.subject_ref;
    for (const auto& selection : selections) {
        // Each selection starts with an empty path, so revisions recorded while resolving one do
        // not affect the next.
        DownloadPath path;
        manifest.items.push_back(
            resolve_download_closure(o.source, o.source_admission, o.local, o.local_admission, selection, path));
    }
    auto discovered = import_downloaded_user_packs(o.loaded, o.local, o.local_admission, manifest.items);
    if (!discovered) return std::unexpected(discovered.error());
    manifest.canonical_discovery_count = *discovered;
    // Must follow the last change to the other fields: a count set after this point would not be
    // covered by the digest.
    auto digest = download_manifest_digest(manifest);
    if (!digest) return std::unexpected(digest.error());
    manifest.manifest_digest = *digest;
    return manifest;
}

// Hands the user packs among the items and their transitive dependencies to the control plane. A
// pack must belong to that closure and be readable in the local store. The first failure ends the
// call; packs already handed over are not taken back here.
TresmillResult<std::uint64_t> import_downloaded_user_packs(const LoadedDownloadSandboxConfig& loaded,
                                                           const LocalTresmillStore& local,
                                                           const OperationAdmission& la,
                                                           const std::vector<DownloadItem>& items) {
    // With local on both sides, the catalog lists what this subject can acquire from the local
    // store, so a download that did not arrive has no entry.
    auto catalog = build_download_catalog_items(local, la, local, la);
    if (!catalog) return std::unexpected(catalog.error());
    // The pointers refer to elements of catalog, which must stay alive and unchanged while this
    // map is used.
    std::map<DownloadSelection, const DownloadCatalogItem*> by_identity;
    for (const auto& entry : *catalog) by_identity.emplace(entry.selection, &entry);

    std::set<DownloadSelection> closure;
    std::vector<DownloadSelection> work;
    // Items are added whatever their status; one without a local entry drops out at the lookup
    // below. A selection enters work only on its first insertion, so a cycle ends: A adds B, and B
    // finds A already in closure.
    for (const auto& item : items)
        if (closure.insert(item.selection).second) work.push_back(item.selection);
    while (!work.empty()) {
        const DownloadSelection next = work.back();
        work.pop_back();
        auto entry = by_identity.find(next);
        if (entry == by_identity.end()) continue;
        for (const auto& dependency : entry->second->dependencies)
            if (closure.insert(as_selection(dependency)).second) work.push_back(as_selection(dependency));
    }

    auto config = headless::domain::ControlPlaneConfig::isolated(loaded.config.canonical_control_plane_state_root);
    config.instance_label = loaded.config.canonical_instance_id;
    auto control_plane = headless::service::ControlPlane::open(std::move(config));
    if (!control_plane)
        return fail(Code::UnknownProtectedState,
                    "canonical discovery store unavailable: " + control_plane.error().to_string());

    std::uint64_t count = 0;
    for (const auto& [identity, entry] : by_identity) {
        if (!closure.contains(identity)) continue;
        // Unlike in the catalog, a revision that cannot be acquired is not skipped: it was listed
        // as readable just before, so the import stops.
        auto bundle = acquire_download_source(local, la, identity);
        if (!bundle) return std::unexpected(bundle.error());
        if (bundle->envelope.content_type != USER_PACK_CONTENT_TYPE) continue;
        auto pack = json::from_bytes<headless::domain::GovernedUserPack>(content_text(bundle->envelope), json::Nesting::ReadValues);
        if (!pack) return fail(Code::UnknownProtectedState, "downloaded governed User Pack payload is invalid");
        auto made = headless::service::make_downloaded_user_pack_available(*control_plane, std::move(*pack),
                                                                           as_reference(identity));
        if (!made)
            return fail(Code::UnknownProtectedState,
                        "downloaded User Pack discovery import denied: " + made.error().to_string());
        // Counts successful hand-overs and stays at the maximum instead of wrapping to 0.
        if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
    }
    return count;
}

}  // namespace tresmill
