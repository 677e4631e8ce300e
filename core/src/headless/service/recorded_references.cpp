#include "headless/service/recorded_references.hpp"

#include <optional>
#include <string>
#include <vector>

#include "headless/domain/pack_enums.hpp"
#include "headless/service/work_steps.hpp"
#include "json/record.hpp"

namespace headless::service {

const std::string* unrecorded_evidence(const storage::CanonicalSnapshot& s, const domain::ExecutionProjection& exec,
                                       const domain::EvidenceRecord* recorded_with_it) {
    for (const auto& ref : exec.evidence_references)
        if (recorded_evidence(s, exec, ref) == nullptr &&
            (recorded_with_it == nullptr || recorded_with_it->evidence_id.value != ref))
            return &ref;
    return nullptr;
}

namespace {

// Whether the material is the one the staging receipt recorded: the same
// input, name, type and bytes, as the service answered its staging.
bool staged_as(const storage::CanonicalSnapshot& s, const domain::CanonicalInputMaterial& m) {
    auto it = s.staged_inputs.find(*m.staging_receipt_ref);
    if (it == s.staged_inputs.end()) return false;
    auto recorded = json::to_compact(it->second.material);
    auto named = json::to_compact(m);
    return recorded && named && *recorded == *named;
}

// Whether the work may run only with the requested pack: it is pinned, or
// no fallback is allowed.
bool binds_requested_pack(const domain::UserPackSelection& selection) {
    return selection.mode == domain::ReuseSelectionMode::Pin || !selection.allow_fallback;
}

}  // namespace

std::optional<std::string> unrecorded_intent_reference(const storage::CanonicalSnapshot& s,
                                                       const std::vector<domain::CanonicalInputMaterial>& materials,
                                                       const std::optional<domain::UserPackSelection>& selection) {
    for (const auto& m : materials)
        if (m.staging_receipt_ref && !staged_as(s, m))
            return "INTENT_INPUT_RECEIPT_NOT_RECORDED: input " + m.input_id + " names staging receipt " +
                   *m.staging_receipt_ref +
                   ", which the service did not record for that material: send it without `staging_receipt_ref`, "
                   "or as the receipt of its staging holds it; nothing was recorded";
    // A preference whose fallback is allowed goes on without a pack the
    // service does not hold; only a selection bound to its pack cannot.
    if (selection && selection->requested_pack && binds_requested_pack(*selection)) {
        const auto& pack = *selection->requested_pack;
        auto it = s.user_packs.find(pack.canonical_id);
        if (it == s.user_packs.end() || it->second.revision != pack.revision) {
            const std::string named = pack.canonical_id + " at revision " + pack.revision;
            if (selection->mode == domain::ReuseSelectionMode::Pin)
                return "INTENT_USER_PACK_NOT_RECORDED: the selection pins pack " + named +
                       ", which the service does not hold: pin a pack local.work.query lists in `user_packs`, at "
                       "its revision, or pin none; nothing was recorded";
            return "INTENT_USER_PACK_NOT_RECORDED: the selection in mode " + std::string(json::enum_name(selection->mode)) +
                   " allows no fallback from pack " + named +
                   ", which the service does not hold: name a pack local.work.query lists in `user_packs`, at its "
                   "revision, or allow the fallback; nothing was recorded";
        }
    }
    return std::nullopt;
}

}  // namespace headless::service
