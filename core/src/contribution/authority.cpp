/*
 * Resolves who holds administrator rights and keeps the answer in one JSON store. A native subject
 * is digested, the digest finds a subject binding, the binding names a user id, and that user's
 * grants are then checked for capability and scope. Changes are made to the store in memory;
 * adding an event leaves the store digest stale until a write seals it again. Both write paths
 * seal and verify before they touch the file, and reading verifies after parsing, so a store that
 * fails these checks is neither written nor handed out.
 */
#include "contribution/authority.hpp"

#include <cerrno>
#include <fcntl.h>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string_view>
#include <system_error>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "headless/util/record_digest.hpp"
#include "json/value.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/path_at.hpp"

namespace contribution {

namespace {

// Answers the void result, so it fits only functions returning ContributionResult<void>;
// authorize_admin_capability and read_admin_authority_store raise the same error code through fail
// directly.
ContributionResult<void> integrity(std::string message) {
    return fail(ContributionErrorCode::AuthorityIntegrity, std::move(message));
}

// The separator keeps part boundaries in the hashed text: "ab", "c", "d" gives "ab|c|d", while
// "a", "bc", "d" gives "a|bc|d". The user and grant ids hash this exact text, so changing it
// changes the ids formed from the same inputs.
std::string join3(std::string_view a, std::string_view b, std::string_view c) {
    std::string s;
    s.reserve(a.size() + b.size() + c.size() + 2);
    s.append(a).append("|").append(b).append("|").append(c);
    return s;
}

}  // namespace

// Bindings are stored under this digest and authorize_admin_capability looks a caller up by it, so
// another digest form would leave existing bindings unfound.
std::string digest_native_subject(std::string_view subject) { return sha256_prefixed_hex(subject); }

// Depends on nothing but its arguments, so the same three inputs give the same id again, and a
// different policy digest gives the same subject a different id.
std::string form_admin_user_id(std::string_view organization_id, std::string_view native_subject_digest,
                                    std::string_view policy_digest) {
    return "user:" + sha256_hex(join3(organization_id, native_subject_digest, policy_digest));
}

// The last part is a fixed label, so one user in one organization has one grant id. That suits the
// store, where each grant id owns a history of revisions.
std::string form_admin_grant_id(std::string_view organization_id, std::string_view user_id) {
    return "grant:" + sha256_hex(join3(organization_id, user_id, "ADMIN_GRANT"));
}

// Each identifier keeps its own refusal, in the order of the grant's members;
// whatever else is wrong is one integrity failure.
ContributionResult<void> check_canonical_admin_grant(const AdminGrant& g, std::string_view organization_id) {
    if (auto r = check_governed_reference(g.grant_id); !r) return r;
    // A grant names its administrator: the prefix alone names nobody, though
    // it passes as a stable subject elsewhere.
    if (g.subject_id == "user:")
        return fail(ContributionErrorCode::InvalidContract, "stable contribution subject must be a Quenvale user identifier");
    if (auto r = check_stable_subject(g.subject_id); !r) return r;
    // The scope's id is checked along with the grant's own texts; the first one refused ends the
    // check with its own error.
    for (const auto* text : {&g.organization_id, &g.scope.id, &g.issued_by, &g.policy_reference, &g.evidence_reference})
        if (auto r = check_governed_reference(*text); !r) return r;
    // Enabled and revoked must agree: an enabled grant has no revocation time and a disabled one
    // has to carry it. Zero counts as unset for both the revision and the issue time.
    const bool ok = g.organization_id == organization_id && !g.capabilities.empty() &&
                    is_digest_text(g.credential_digest) && g.revision != 0 && g.issued_at != 0 &&
                    g.enabled == !g.revoked_at.has_value();
    if (!ok) return integrity("invalid canonical administrator grant");
    return {};
}

// Answers whether a grant for the outer scope reaches the inner one. Membership comes from the
// subject profiles as they are now, so moving a user to another team changes the answer without
// any change to the grant.
bool scope_covers(const ContributionScope& outer, const ContributionScope& inner,
                  std::span<const ContributionSubjectProfile> subjects) {
    using K = ContributionScopeKind;
    // Identical scopes match before the profiles are consulted, so a department covers itself even
    // when the subject list is empty.
    if (outer.kind == inner.kind && outer.id == inner.id) return true;
    switch (outer.kind) {
        // Covers every narrower kind without looking at its id or at the profiles; another
        // organization is not covered, since equal ids were already accepted above.
        case K::Organization: return inner.kind != K::Organization;
        case K::Department:
            for (const auto& p : subjects) {
                if (p.current_department_id != outer.id) continue;
                // A team has no department of its own here: it belongs to the department only
                // through some profile that names both. A team without such a profile is not
                // covered.
                if (inner.kind == K::Team && p.current_team_id == inner.id) return true;
                if (inner.kind == K::User && p.user_id == inner.id) return true;
            }
            return false;
        case K::Team:
            // A team reaches its current members and, through the equality test above, itself; a
            // department or another team is refused.
            if (inner.kind != K::User) return false;
            for (const auto& p : subjects)
                if (p.user_id == inner.id && p.current_team_id == outer.id) return true;
            return false;
        // Any other kind of outer scope covers only itself.
        default: return false;
    }
}

// Finds the grant that lets a native subject use a capability on the requested scope, and answers
// a copy of it. It does not verify the store, so it relies on one that has passed
// verify_admin_authority_store, as read_admin_authority_store ensures.
ContributionResult<AdminGrant> authorize_admin_capability(const PersistedAdminAuthorityStore& store,
                                                            std::string_view native_subject, AdminCapability capability,
                                                            const ContributionScope& requested,
                                                            std::span<const ContributionSubjectProfile> subjects) {
    auto binding = store.subject_bindings.find(digest_native_subject(native_subject));
    // An inactive binding gets the same refusal as a missing one, so the caller cannot tell the
    // two apart from the error.
    if (binding == store.subject_bindings.end() || !binding->second.active)
        return fail(ContributionErrorCode::UnknownSubject,
                    "verified native subject has no canonical Quenvale identity binding");
    const auto& user_id = binding->second.user_id;
    bool has_disabled = false;
    for (const auto& [id, history] : store.grants) {
        if (history.empty()) continue;
        // Only the newest revision counts. Verification holds revisions in ascending order, so
        // with revisions 1, 2 and 3 the third decides, and an earlier enabled one cannot revive a
        // revoked grant.
        const auto& grant = history.back();
        if (grant.subject_id != user_id) continue;
        if (!grant.enabled) {
            // Remembered rather than returned, because another grant of the same user may still
            // allow the request.
            has_disabled = true;
            continue;
        }
        if (!grant.capabilities.contains(capability)) continue;
        if (grant.organization_id != store.organization_id)
            return fail(ContributionErrorCode::AuthorityIntegrity, "administrator grant organization integrity mismatch");
        // The first enabled grant holding the capability settles the request: if its scope falls
        // short the answer is ScopeDenied, and the remaining grants are not tried.
        if (!scope_covers(grant.scope, requested, subjects))
            return fail(ContributionErrorCode::ScopeDenied, "requested contribution scope exceeds administrator grant");
        return grant;
    }
    // Reached when no enabled grant of the user has the capability. One disabled grant among the
    // user's grants is enough to report GrantRevoked, whatever capabilities it had; otherwise the
    // answer is AuthorizationDenied.
    return fail(has_disabled ? ContributionErrorCode::GrantRevoked : ContributionErrorCode::AuthorizationDenied,
                "canonical administrator capability denied");
}

// The policy_digest member is blanked for the computation, so the result does not depend on the
// value it is later compared with.
ContributionResult<std::string> admin_bootstrap_policy_digest(const AdminBootstrapPolicy& policy) {
    auto hex = headless::util::record_digest_hex(policy, {json::blank(policy.policy_digest)});
    if (!hex) return fail(ContributionErrorCode::InvalidContract, hex.error().to_string());
    return "sha256:" + *hex;
}

ContributionResult<void> validate_admin_bootstrap_policy(const AdminBootstrapPolicy& p) {
    // Adapter and method class must come from the same pair; the Linux adapter with the macOS
    // method class is refused.
    const bool native_pair = (p.native_adapter_id == NATIVE_ADAPTER_ID && p.native_method_class == NATIVE_METHOD_CLASS) ||
                             (p.native_adapter_id == MACOS_NATIVE_ADAPTER_ID &&
                              p.native_method_class == MACOS_NATIVE_METHOD_CLASS);
    if (p.schema_version != BOOTSTRAP_POLICY_SCHEMA || p.policy_id != BOOTSTRAP_POLICY_ID || p.revision == 0 ||
        !native_pair || !p.initial_capabilities.contains(AdminCapability::ManageAdminGrants))
        return fail(ContributionErrorCode::PolicyInvalid, "invalid administrator bootstrap policy");
    if (auto r = check_governed_reference(p.organization_id); !r) return r;
    // An empty digest marks a policy that is not sealed, and it passes without a comparison. A
    // digest that is present has to match the recomputed one.
    if (p.policy_digest.empty()) return {};
    auto digest = admin_bootstrap_policy_digest(p);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != p.policy_digest)
        return fail(ContributionErrorCode::PolicyInvalid, "administrator bootstrap policy digest mismatch");
    return {};
}

// Ties a verification result to the policy: the flag, both labels and a nonzero time must hold
// before the texts are checked one by one. A mismatch is therefore reported as a denied
// credential, ahead of any complaint about a malformed text.
ContributionResult<void> verify_native_credential(const NativeCredentialVerification& v,
                                                   const AdminBootstrapPolicy& policy) {
    if (!v.verified || v.adapter_id != policy.native_adapter_id || v.method_class != policy.native_method_class ||
        v.verified_at == 0)
        return fail(ContributionErrorCode::CredentialVerificationDenied,
                    "native credential verification did not satisfy bootstrap policy");
    for (const auto* text : {&v.subject, &v.adapter_id, &v.method_class, &v.challenge})
        if (auto r = check_governed_reference(*text); !r) return r;
    return {};
}

// Adds one event to the store in memory and answers its id. The caller still has to write the
// store, which is also when its digest is renewed. If the detail digest fails, the store is left
// as it was.
ContributionResult<std::string> append_admin_authority_event(PersistedAdminAuthorityStore& store,
                                                             AdminAuthorityEventKind kind,
                                                             const std::optional<std::string>& actor_user_id,
                                                             const std::string& subject_user_id,
                                                             const std::optional<std::string>& grant_id,
                                                             std::uint64_t occurred_at, const std::string& request_id) {
    auto s = store.next_event_sequence;
    // An absent actor or grant goes into the digest as JSON null, which keeps it distinct from an
    // empty string.
    auto text_or_null = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
    json::Object detail;
    detail.insert_or_assign("kind", json::Value(std::string(json::enum_name(kind))));
    detail.insert_or_assign("actor_user_id", text_or_null(actor_user_id));
    detail.insert_or_assign("subject_user_id", json::Value(subject_user_id));
    detail.insert_or_assign("grant_id", text_or_null(grant_id));
    detail.insert_or_assign("occurred_at", json::Value(occurred_at));
    detail.insert_or_assign("request_id", json::Value(request_id));
    // The sequence and the request id are not copied into the event; they leave their mark only
    // through the digest, so two otherwise equal events still get different digests.
    detail.insert_or_assign("sequence", json::Value(s));
    auto digest = canonical_value_digest(json::Value(std::move(detail)));
    if (!digest) return std::unexpected(digest.error());
    AdminAuthorityEvent event;
    event.event_id = "admin-event:" + sha256_hex(*digest + "|" + std::to_string(s));
    event.kind = kind;
    event.actor_user_id = actor_user_id;
    event.subject_user_id = subject_user_id;
    event.grant_id = grant_id;
    event.occurred_at = occurred_at;
    event.detail_digest = *digest;
    store.events.push_back(event);
    // Moves together with the push above. Verification wants the counter to be one more than the
    // number of events: 1 for an empty list, 4 after three events.
    store.next_event_sequence = s + 1;
    return event.event_id;
}

// Computed with store_digest blanked, so storing the result in that member does not change what
// the next computation gives.
ContributionResult<std::string> admin_authority_store_digest(const PersistedAdminAuthorityStore& store) {
    auto hex = headless::util::record_digest_hex(store, {json::blank(store.store_digest)});
    if (!hex) return fail(ContributionErrorCode::InvalidContract, hex.error().to_string());
    return "sha256:" + *hex;
}

ContributionResult<void> verify_admin_authority_store(const PersistedAdminAuthorityStore& store,
                                                      std::string_view organization_id) {
    // These cheap checks run before the digest is computed. The organization comes from the
    // caller, so an otherwise valid store of another organization is refused here.
    bool identity = store.schema_version == AUTHORITY_STORE_SCHEMA && store.organization_id == organization_id &&
                    store.bootstrap_state != AdminBootstrapState::Uninitialized &&
                    store.next_event_sequence == store.events.size() + 1 && is_digest_text(store.store_digest);
    if (!identity) return integrity("administrator authority store identity or digest mismatch");
    auto digest = admin_authority_store_digest(store);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != store.store_digest) return integrity("administrator authority store identity or digest mismatch");
    // A malformed policy, user id or event id keeps its own refusal; the
    // store's own invariants are integrity failures.
    if (auto r = validate_admin_bootstrap_policy(store.policy); !r) return r;
    if (store.policy.organization_id != organization_id)
        return integrity("administrator bootstrap policy organization mismatch");
    for (const auto& [key, binding] : store.subject_bindings) {
        if (auto r = check_stable_subject(binding.user_id); !r) return r;
        // The map key repeats the digest inside the binding, and the two must agree, because
        // lookups go by the key alone.
        if (key != binding.native_subject_digest || !is_digest_text(key) ||
            binding.organization_id != organization_id || binding.revision == 0 || binding.created_at == 0)
            return integrity("administrator subject binding integrity failure");
    }
    for (const auto& [key, history] : store.grants) {
        if (history.empty()) return integrity("administrator grant history empty");
        for (std::size_t i = 0; i < history.size(); ++i) {
            if (auto r = check_canonical_admin_grant(history[i], organization_id); !r) return r;
            // Revisions count up from 1 without gaps: a history of three must hold 1, 2, 3 in that
            // order. A dropped, repeated or reordered entry breaks the match, and so does an entry
            // filed under another grant's id.
            if (history[i].grant_id != key || history[i].revision != i + 1)
                return integrity("administrator grant revision history mismatch");
        }
    }
    for (const auto& event : store.events) {
        if (auto r = check_governed_reference(event.event_id); !r) return r;
        if (event.occurred_at == 0 || !is_digest_text(event.detail_digest))
            return integrity("administrator authority event integrity failure");
    }
    return {};
}

std::filesystem::path admin_authority_store_path(const std::filesystem::path& state_root) {
    return state_root / "tresmill" / "admin-authority" / "admin-authority-store.json";
}

// Refuses a symbolic link at the state root, at either folder below it or at the store file. It is
// a separate step that the reading and writing functions here do not run themselves.
ContributionResult<void> check_admin_state_path(const std::filesystem::path& state_root) {
    for (const auto& p : {state_root, state_root / "tresmill", state_root / "tresmill" / "admin-authority",
                          admin_authority_store_path(state_root)}) {
        struct stat st{};
        // lstat looks at the link itself where stat would follow it. A path that does not exist
        // yet passes, so the check also works before the first write.
        if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return integrity("symlink administrator authority state path forbidden");
    }
    return {};
}

// The digest is checked on the parsed record and not on the raw bytes, so whitespace in the file
// does not matter. Nothing is returned until the whole store has been verified.
ContributionResult<PersistedAdminAuthorityStore> read_admin_authority_store(const std::filesystem::path& file,
                                                                            std::string_view organization_id) {
    auto bytes = platform::contract::read_private_file(file, platform::contract::MAX_STORE_DOCUMENT_BYTES);
    if (!bytes) return std::unexpected(contribution_read_error(bytes.error()));
    auto store = json::from_bytes<PersistedAdminAuthorityStore>(*bytes, json::Nesting::ReadValues);
    if (!store)
        return fail(ContributionErrorCode::AuthorityIntegrity,
                    "invalid administrator authority store: " + store.error().to_string());
    if (auto r = verify_admin_authority_store(*store, organization_id); !r) return std::unexpected(r.error());
    return std::move(*store);
}

namespace {

// The file replaced whole (atomic_replace_private_file), or, when `first`,
// written new (write_new_private_file), which answers false, putting
// nothing there, where anything stands already.
ContributionResult<bool> put_store_file(const platform::PathAt& file, std::string_view bytes,
                                        std::string_view parent_missing_message, bool first) {
    // A bare file name relative to the working directory names no folder and is refused. The same
    // bare name is fine when the path carries an open directory, since that is its parent.
    if (file.dir == AT_FDCWD && file.rel.parent_path().empty())
        return fail(ContributionErrorCode::InvalidContract, std::string(parent_missing_message));
    auto put = first ? platform::contract::write_new_private_file(file, bytes)
                     : platform::contract::atomic_replace_private_file(file, bytes);
    // Must come before the general error: for a first write, an existing file is an answer and not
    // a failure.
    if (!put && first && put.error().code == std::errc::file_exists) return false;
    if (!put) return std::unexpected(contribution_io_error(put.error().code));
    return true;
}

}  // namespace

ContributionResult<void> replace_store_file(const platform::PathAt& file, std::string_view bytes,
                                            std::string_view parent_missing_message) {
    // With first unset the shared writer answers either true or an error, so the boolean can be
    // dropped.
    auto put = put_store_file(file, bytes, parent_missing_message, false);
    if (!put) return std::unexpected(put.error());
    return {};
}

ContributionResult<bool> create_store_file(const platform::PathAt& file, std::string_view bytes,
                                           std::string_view parent_missing_message) {
    return put_store_file(file, bytes, parent_missing_message, true);
}

namespace {

// Seals the store's digest and verifies it; answers its text.
ContributionResult<std::string> sealed_admin_authority_text(PersistedAdminAuthorityStore& store) {
    auto digest = admin_authority_store_digest(store);
    if (!digest) return std::unexpected(digest.error());
    store.store_digest = *digest;
    // Checked against the store's own organization id, so this proves the store consistent in
    // itself; matching the organization the caller expects is left to the read.
    if (auto r = verify_admin_authority_store(store, store.organization_id); !r) return std::unexpected(r.error());
    auto text = json::to_pretty(store);
    if (!text) return fail(ContributionErrorCode::InvalidContract, text.error().to_string());
    return std::move(*text);
}

constexpr std::string_view AUTHORITY_PARENT_MISSING = "administrator authority store parent missing";

}  // namespace

ContributionResult<void> write_admin_authority_store(const std::filesystem::path& file,
                                                     PersistedAdminAuthorityStore& store) {
    auto text = sealed_admin_authority_text(store);
    if (!text) return std::unexpected(text.error());
    return replace_store_file(file, *text, AUTHORITY_PARENT_MISSING);
}

ContributionResult<bool> create_admin_authority_store(const platform::PathAt& file,
                                                      PersistedAdminAuthorityStore& store) {
    auto text = sealed_admin_authority_text(store);
    if (!text) return std::unexpected(text.error());
    return create_store_file(file, *text, AUTHORITY_PARENT_MISSING);
}

}  // namespace contribution
