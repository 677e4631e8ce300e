#include "headless/service/recorded_references.hpp"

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
    if (selection && selection->requested_pack) {
        const auto& pin = *selection->requested_pack;
        auto it = s.user_packs.find(pin.canonical_id);
        if (it == s.user_packs.end() || it->second.revision != pin.revision)
            return "INTENT_USER_PACK_NOT_RECORDED: the selection pins pack " + pin.canonical_id + " at revision " +
                   pin.revision +
                   ", which the service does not hold: pin a pack local.work.query lists in `user_packs`, at its "
                   "revision, or pin none; nothing was recorded";
    }
    return std::nullopt;
}

}  // namespace headless::service
