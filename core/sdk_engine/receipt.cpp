/*
 * Computes the digests of an offline execution receipt and accepts a receipt only when it agrees
 * with its own digest, with the manifest given beside it and with the native tool policy of its
 * platform. validate_receipt recomputes both digests through the helpers here and compares them
 * with the stored ones. Reading a candidate manifest is a separate step that works on the raw
 * bytes.
 */
#include "sdk_engine/receipt.hpp"

#include "offline_rust/native_tools/identity.hpp"
#include "offline_rust/native_tools/route.hpp"

namespace sdk_engine {
namespace {

using Fail = std::unexpected<EngineError>;
const Fail kInvalid{EngineError::VALIDATION_FAILED};

}  // namespace

std::expected<std::string, EngineError> receipt_sha256(const OfflineExecutionReceipt& receipt) {
    auto v = json::to_value(receipt);
    if (!v || !v->is_object()) return kInvalid;
    // The digest cannot cover itself, so its field is removed first. The result is therefore the
    // same before and after the field is filled in.
    v->as_object().erase("receipt_sha256");
    return offline_rust::native_tools::canonical_sha256(*v);
}

std::expected<std::string, EngineError> stage_digests_sha256(const std::vector<StageDigest>& digests) {
    auto v = json::to_value(digests);
    if (!v) return kInvalid;
    return offline_rust::native_tools::canonical_sha256(*v);
}

// Order counts: the same digests in another sequence are not equal.
bool stage_digests_equal(const std::vector<StageDigest>& a, const std::vector<StageDigest>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].stage != b[i].stage || a[i].input_sha256 != b[i].input_sha256 ||
            a[i].output_sha256 != b[i].output_sha256)
            return false;
    return true;
}

std::expected<void, EngineError> validate_receipt(const OfflineExecutionReceipt& r, const PackageManifest& m,
                                                  offline_rust::Documents docs) {
    namespace nt = offline_rust::native_tools;
    // The tree report is checked before its platform_id is used to choose the policy.
    if (!offline_rust::verify_tree_report(r.tree_before, docs)) return kInvalid;
    auto policy = nt::load_native_policy(r.tree_before.platform_id, docs);
    if (!policy) return kInvalid;
    // Before and after must be equal, which is why the later checks look only at the before side.
    // A receipt that claims writer resistance is refused.
    if (r.schema != "vandr.sdk-engine.offline-execution.v1" || !(r.tree_before == r.tree_after) ||
        !(r.native_before == r.native_after) || r.native_before.privileged_or_same_user_writer_resistance ||
        r.external_network != "NOT_REQUIRED_NO_DOWNLOAD_OR_PROVIDER_ROUTE" || r.release_authority != "NONE" ||
        r.source_request_sha256 != m.source_request_sha256 || r.candidate_files != m.files)
        return kInvalid;
    auto stages = stage_digests_sha256(m.stage_digests);
    auto self = receipt_sha256(r);
    if (!stages || r.stage_digests_sha256 != *stages || !self || r.receipt_sha256 != *self) return kInvalid;
    if (r.children.size() != 4 || r.tree_before.compiler_version != m.compiler_version ||
        r.native_before.policy_sha256 != nt::policy_sha256(*policy) || r.native_before.tools.empty() ||
        r.native_before.trust_class != nt::TRUST_CLASS || !offline_rust::native_tools::lower_hex(r.stage_identity_sha256, 64))
        return kInvalid;
    if (!nt::validate_children(r.tree_before.platform_id, r.native_before, r.children, docs)) return kInvalid;
    return {};
}

std::expected<PackageManifest, json::Error> read_canonical_manifest(std::string_view bytes) {
    auto v = json::parse_bytes(bytes);
    if (!v) return std::unexpected(v.error());
    // Writing the parsed value back must give the same bytes, so extra whitespace such as a space
    // after a colon is refused even though the JSON is valid.
    if (v->to_compact() != bytes) return std::unexpected(json::Error{"manifest is not in canonical form"});
    return json::from_text<PackageManifest>(bytes);
}

}  // namespace sdk_engine
