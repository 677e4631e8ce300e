/*
 * Checks that a user-distilled pack still matches its recorded digests and turns it into an index
 * entry. The digest is taken over a private copy of the covered members, written as compact JSON
 * and hashed. Validation runs the fixed-value checks first, then the payload digest, then the
 * content digest, and building an entry starts with that validation. Errors from serialising or
 * hashing the payload are passed on as they are, while a mismatch becomes one shared integrity
 * error.
 */
#include "headless/reuse/user_pack_index.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "headless/domain/digests.hpp"
#include "headless/executable_pack/executable_pack.hpp"
#include "headless/util/util.hpp"

namespace headless::reuse {

using domain::ControlPlaneError;
using domain::RevisionedExecutionIntelligenceRef;

namespace {

// The members of a pack that its content digest covers, in this order.
struct UserPackContent {
    std::string schema_version;
    std::string pack_id;
    std::string pack_kind;
    std::string origin;
    std::string revision;
    std::string source_distillation_id;
    std::string source_work_id;
    std::string source_validation_ref;
    std::string source_consumption_ref;
    std::vector<std::string> intent_bindings;
    std::vector<std::string> context_constraints;
    std::vector<std::string> enterprise_constraints;
    std::string workspace_scope;
    std::optional<std::string> repository_scope;
    std::vector<std::string> capability_requirements;
    std::vector<std::string> interface_requirements;
    RevisionedExecutionIntelligenceRef pattern_binding;
    RevisionedExecutionIntelligenceRef method_binding;
    RevisionedExecutionIntelligenceRef capsule_binding;
    std::vector<RevisionedExecutionIntelligenceRef> dependency_manifest;
    std::vector<std::string> runtime_compatibility;
    domain::CanonicalExecutablePackPayload payload;
    std::string validation_profile;
    std::vector<std::string> lineage;
    std::string owning_enterprise;
};
JSON_RECORD(UserPackContent);
// The digest is taken over this JSON text, so adding, removing, renaming or reordering a member
// changes the digest computed for existing packs, and they would then fail validation against the
// digest they recorded.
JSON_RECORD_DEF(UserPackContent, json::Unknown::Skip, JSON_F(schema_version), JSON_F(pack_id), JSON_F(pack_kind),
                JSON_F(origin), JSON_F(revision), JSON_F(source_distillation_id), JSON_F(source_work_id),
                JSON_F(source_validation_ref), JSON_F(source_consumption_ref), JSON_F(intent_bindings),
                JSON_F(context_constraints), JSON_F(enterprise_constraints), JSON_F(workspace_scope),
                JSON_F(repository_scope), JSON_F(capability_requirements), JSON_F(interface_requirements),
                JSON_F(pattern_binding), JSON_F(method_binding), JSON_F(capsule_binding),
                JSON_F(dependency_manifest), JSON_F(runtime_compatibility), JSON_F(payload),
                JSON_F(validation_profile), JSON_F(lineage), JSON_F(owning_enterprise));

ControlPlaneError integrity_invalid() {
    return {ControlPlaneError::Kind::Integrity, "USER_PACK_INTEGRITY_INVALID"};
}

}  // namespace

std::expected<std::string, ControlPlaneError> user_pack_content_digest(const domain::GovernedUserPack& p) {
    // Initialisation goes by position, so this list must follow the field order of
    // UserPackContent. Most neighbours are plain strings, and two swapped ones would still compile
    // but give a different digest.
    UserPackContent c{p.schema_version,
                      p.pack_id,
                      p.pack_kind,
                      p.origin,
                      p.revision,
                      p.source_distillation_id,
                      p.source_work_id,
                      p.source_validation_ref,
                      p.source_consumption_ref,
                      p.intent_bindings,
                      p.context_constraints,
                      p.enterprise_constraints,
                      p.workspace_scope,
                      p.repository_scope,
                      p.capability_requirements,
                      p.interface_requirements,
                      p.pattern_binding,
                      p.method_binding,
                      p.capsule_binding,
                      p.dependency_manifest,
                      p.runtime_compatibility,
                      p.payload,
                      p.validation_profile,
                      p.lineage,
                      p.owning_enterprise};
    auto text = json::to_compact(c);
    // Serialising can fail; the JSON error is converted so that callers deal with a single error
    // type.
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    return headless::util::sha256_prefixed(*text);
}

std::expected<void, ControlPlaneError> validate_user_pack_integrity(const domain::GovernedUserPack& p) {
    // The ownership, visibility and training flags are not among the digested members, so the
    // digest cannot reveal a change to them; they are tested here directly. The payload must also
    // name the same pack and revision as the pack around it.
    if (p.schema_version != "vandr.governed-user-pack.v1" || p.pack_kind != "USER" ||
        p.origin != "USER_DISTILLED_PACK" || p.vendor_ownership || p.cross_customer_visibility ||
        p.central_vendor_training_use || p.payload.pack_id != p.pack_id || p.payload.pack_revision != p.revision) {
        return std::unexpected(integrity_invalid());
    }
    auto payload_digest = headless::executable_pack::payload_digest(p.payload);
    if (!payload_digest) return std::unexpected(std::move(payload_digest.error()));
    // The payload carries its own digest, separate from the pack's. Both are recomputed, since the
    // content digest alone would accept a payload whose recorded digest was already wrong when the
    // pack was digested.
    if (*payload_digest != p.payload.pack_digest) return std::unexpected(integrity_invalid());
    auto content_digest = user_pack_content_digest(p);
    if (!content_digest) return std::unexpected(std::move(content_digest.error()));
    // `p.digest` is not part of the digested content, so the recomputed value can be compared with
    // it directly.
    if (*content_digest != p.digest) return std::unexpected(integrity_invalid());
    return {};
}

std::expected<domain::UserPackIndexEntry, ControlPlaneError> build_user_pack_index_entry(
    const domain::GovernedUserPack& p, std::uint64_t sequence) {
    // Validation has to come first: it proves that `p.digest` equals a freshly computed digest,
    // and the substring taken below relies on that form.
    if (auto ok = validate_user_pack_integrity(p); !ok) return std::unexpected(std::move(ok.error()));
    // A pack that binds no intent has nothing to index under.
    if (p.intent_bindings.empty()) return std::unexpected(integrity_invalid());
    domain::UserPackIndexEntry e;
    e.schema_version = std::string(kUserPackIndexEntrySchema);
    // Skips the seven characters of "sha256:" and takes the next 24 hex digits, so
    // "sha256:ab12..." gives "user-pack-index:ab12...". The full digest is kept in `pack_digest`.
    e.index_entry_id = "user-pack-index:" + p.digest.substr(7, 24);
    e.pack_id = p.pack_id;
    e.pack_revision = p.revision;
    e.pack_digest = p.digest;
    // Only the first binding becomes the intent class; further ones do not reach the entry, so
    // their order in the pack matters.
    e.intent_class = p.intent_bindings.front();
    e.semantic_purpose = std::string(kUserPackSemanticPurpose);
    e.pattern_ref = p.pattern_binding;
    e.method_ref = p.method_binding;
    e.context_constraints = p.context_constraints;
    e.capability_requirements = p.capability_requirements;
    e.interface_requirements = p.interface_requirements;
    e.enterprise_scope = p.owning_enterprise;
    e.workspace_scope = p.workspace_scope;
    e.repository_scope = p.repository_scope;
    e.validation_class = p.validation_profile;
    // This state is not part of the digested content, so the entry holds its value at the time of
    // indexing, and a later change leaves the pack digest as it was.
    e.tresmill_state = p.tresmill_state;
    e.indexed_sequence = sequence;
    return e;
}

}  // namespace headless::reuse
