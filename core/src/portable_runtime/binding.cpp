/*
 * Turns a person's confirmed choice of one discovered candidate into a filled binding record whose
 * id is a hash of its contents. `create_portable_binding` first checks the definition, adapter,
 * discovery and consent, then settles each reference through the helpers, and only then moves the
 * results into the record and has its identity computed. A single observed value is merged with
 * the selected one, while a list of offers must contain the selection or leave just one
 * possibility. Failures come back as code strings, the first failing check deciding which. Nothing
 * is stored here; the caller receives the record.
 */
#include "portable_runtime/binding.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/text_checks.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "portable_runtime/registry.hpp"
#include "portable_runtime/store.hpp"
#include "error/fail.hpp"

namespace portable_runtime {

std::expected<std::string, std::string> portable_binding_identity(const UserApprovedBindingRecord& b) {
    // Only values go in, without field names, so the position tells which choice a value is.
    // Reordering, adding or removing an entry changes the ids of bindings already made.
    // `approval_reference` is among them, so equal choices under another approval reference get
    // another id.
    const std::vector<std::optional<std::string>> identity = {
        b.runtime_definition_id,  b.selected_candidate_id,       b.identity_reference,
        b.organization_reference, b.project_reference,           b.location_reference,
        b.model_reference,        b.credential_reference,        b.installation_identity,
        b.installation_path_reference, b.handoff_transport,      b.result_return_transport,
        b.approval_reference};
    auto text = json::to_compact(identity);
    if (!text) return std::unexpected(std::string("PORTABLE_RUNTIME_SERIALIZATION_FAILED"));
    // The id is always 28 characters long: 8 for the prefix and 20 hexadecimal digits, which keep
    // 80 bits of the hash.
    return "binding:" + headless::util::sha256_hex(*text).substr(0, 20);
}

namespace {

using headless::domain::is_blank;
using Text = std::optional<std::string>;

using error::fail;
// Only two present and different values conflict. Selected "a" with nothing observed gives "a",
// nothing selected with "b" observed gives "b", "a" against "b" fails with `code`, and two absent
// values succeed with an empty result.
std::expected<Text, std::string> merge_optional_reference(Text selected, const Text& observed, std::string_view code) {
    if (selected && observed && *selected != *observed) return fail(code);
    return selected ? selected : observed;
}

// With offers {"x", "y"} and no selection the result is ambiguous; with {"x"} alone it is "x". A
// selected "z" fails against {"x"} even where free values are allowed, since those count only when
// nothing was offered.
std::expected<Text, std::string> resolve_reference_choice(Text selected, const std::vector<std::string>& offered,
                                                          std::string_view code, bool free_value_allowed) {
    if (selected) {
        if (std::ranges::find(offered, *selected) != offered.end()) return selected;
        if (offered.empty() && free_value_allowed && !is_blank(*selected)) return selected;
        return fail(code);
    }
    // No offer and no selection is a success without a value; the ambiguity check in
    // `create_portable_binding` may still refuse it.
    if (offered.empty()) return Text{};
    if (offered.size() == 1) return offered.front();
    return fail("PORTABLE_BINDING_AMBIGUOUS_SELECTION");
}

}  // namespace

// The selection is taken by value so that its strings can be moved into the record at the end.
std::expected<UserApprovedBindingRecord, std::string> create_portable_binding(const RuntimeDefinition& definition,
                                                                             const AdapterManifest& adapter,
                                                                             const EnvironmentDiscoveryResult& discovery,
                                                                             BindingSelection s,
                                                                             const std::string& now) {
    if (auto ok = validate_runtime_definition(definition); !ok) return std::unexpected(ok.error());
    if (auto ok = validate_adapter_manifest(definition, adapter); !ok) return std::unexpected(ok.error());
    const auto& state = discovery.state;
    // The discovery must be for this very definition and have run to its end: a timed-out or
    // cancelled one is refused even if its state is in the list. `PREREQUISITE_MISSING` is
    // accepted, so a binding alone does not mean the runtime is ready.
    if (discovery.runtime_definition_id != definition.runtime_definition_id || discovery.timed_out ||
        discovery.cancelled ||
        (state != "CANDIDATE_FOUND" && state != "PREREQUISITE_MISSING" && state != "READY_FOR_SELECTION" &&
         state != "MULTIPLE_CANDIDATES")) {
        return fail("PORTABLE_BINDING_DISCOVERY_NOT_SELECTABLE");
    }
    if (!s.confirmed_by_user) return fail("PORTABLE_BINDING_EXPLICIT_SELECTION_REQUIRED");
    if (is_blank(s.approval_reference)) return fail("PORTABLE_BINDING_APPROVAL_REFERENCE_REQUIRED");
    if (is_blank(now)) return fail("PORTABLE_BINDING_TIMESTAMP_REQUIRED");
    // Should two candidates share an id, the first one is taken.
    auto found = std::ranges::find(discovery.candidates, s.selected_candidate_id, &RuntimeCandidate::candidate_id);
    if (found == discovery.candidates.end()) return fail("PORTABLE_BINDING_CANDIDATE_NOT_FOUND");
    const RuntimeCandidate& c = *found;
    // Refused even though the person picked it; no other availability state stops a binding here.
    if (c.availability_state == "POLICY_BLOCKED") return fail("PORTABLE_BINDING_POLICY_BLOCKED");

    auto identity = merge_optional_reference(s.identity_reference, c.identity_reference, "PORTABLE_BINDING_IDENTITY_MISMATCH");
    if (!identity) return std::unexpected(identity.error());
    auto organization = merge_optional_reference(s.organization_reference, c.organization_reference,
                                                 "PORTABLE_BINDING_ORGANIZATION_MISMATCH");
    if (!organization) return std::unexpected(organization.error());
    auto project = merge_optional_reference(s.project_reference, c.project_reference, "PORTABLE_BINDING_PROJECT_MISMATCH");
    if (!project) return std::unexpected(project.error());
    // Lets a typed location or model stand for this family, but only when the candidate offers no
    // list to check it against.
    const bool free_values = definition.runtime_family == "CLOUD_PROVIDER";
    auto location = resolve_reference_choice(s.location_reference, c.location_candidates,
                                             "PORTABLE_BINDING_LOCATION_MISMATCH", free_values);
    if (!location) return std::unexpected(location.error());
    auto model = resolve_reference_choice(s.model_reference, c.model_candidates, "PORTABLE_BINDING_MODEL_MISMATCH",
                                          free_values);
    if (!model) return std::unexpected(model.error());
    // Follows the rule of `resolve_reference_choice` without free values, written out because the
    // offers are records compared by `reference_id`. No offer and no selection leaves it empty.
    Text credential;
    const auto& offered = c.credential_reference_candidates;
    if (s.credential_reference) {
        if (std::ranges::find(offered, *s.credential_reference, &CredentialReference::reference_id) == offered.end()) {
            return fail("PORTABLE_BINDING_CREDENTIAL_REFERENCE_MISMATCH");
        }
        credential = s.credential_reference;
    } else if (offered.size() == 1) {
        credential = offered.front().reference_id;
    } else if (offered.size() > 1) {
        return fail("PORTABLE_BINDING_AMBIGUOUS_SELECTION");
    }
    // Each axis the discovery marked as ambiguous must now have a value: "SESSION" without a
    // `session_reference` is refused, and so is an axis name not listed here. The pointers look
    // into the resolved locals and `s`, so this has to run before anything is moved out of them.
    for (const auto& axis : c.ambiguity_axes) {
        const Text* resolved = axis == "MODEL"          ? &*model
                               : axis == "PROJECT"      ? &*project
                               : axis == "SESSION"      ? &s.session_reference
                               : axis == "IDENTITY"     ? &*identity
                               : axis == "LOCATION"     ? &*location
                               : axis == "CREDENTIAL"   ? &credential
                               : axis == "ORGANIZATION" ? &*organization
                               : axis == "INSTALLATION" ? &s.installation_identity
                                                        : nullptr;
        if (resolved == nullptr || !*resolved) return fail("PORTABLE_BINDING_AMBIGUOUS_SELECTION");
    }
    // Both transports must come from the selection; those declared in the adapter manifest are not
    // used as a fallback.
    if (adapter.requires_human_transfer && (!s.handoff_transport || !s.result_return_transport)) {
        return fail("PORTABLE_BINDING_TRANSPORT_REQUIRED");
    }

    UserApprovedBindingRecord b;
    b.runtime_definition_id = definition.runtime_definition_id;
    b.selected_candidate_id = c.candidate_id;
    b.identity_reference = std::move(*identity);
    b.organization_reference = std::move(*organization);
    b.project_reference = std::move(*project);
    b.location_reference = std::move(*location);
    b.model_reference = std::move(*model);
    b.credential_reference = std::move(credential);
    b.installation_identity = std::move(s.installation_identity);
    b.installation_path_reference = std::move(s.installation_path_reference);
    b.adapter_version = adapter.adapter_version;
    b.capability_set = c.capability_observations;
    b.handoff_transport = std::move(s.handoff_transport);
    b.result_return_transport = std::move(s.result_return_transport);
    b.session_reference = std::move(s.session_reference);
    b.correlation_contract = "PORTABLE_RUNTIME_CORRELATION_V1";
    b.policy_state = "USER_APPROVED_BINDING";
    b.approval_reference = std::move(s.approval_reference);
    b.binding_state = "BOUND";
    b.schema_version = "1.0.0";
    b.created_at = now;
    b.updated_at = now;
    // Computed last, because it hashes fields set above. `binding_id` is not part of its own hash.
    auto id = portable_binding_identity(b);
    if (!id) return std::unexpected(id.error());
    b.binding_id = std::move(*id);
    return b;
}

}  // namespace portable_runtime
