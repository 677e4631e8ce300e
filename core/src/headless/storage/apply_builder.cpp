// Passkey state of builders: approval challenges, registration challenges and
// enrolled credentials change only along these rules. Every check runs before
// the first store, so a refused event leaves the snapshot as it was.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "headless/registry/bundle.hpp"
#include "headless/storage/apply.hpp"
#include "headless/util/util.hpp"

namespace headless::storage {

using domain::ControlPlaneError;
namespace wa = web_authn;
namespace reg = web_authn::registration;

namespace {

// Marks a broken rule as an integrity error. Payloads that cannot be read as a record take the
// from_json route in read_member() instead, so the two kinds of refusal stay apart.
std::unexpected<ControlPlaneError> fail(std::string detail) {
    return std::unexpected(ControlPlaneError::integrity(std::move(detail)));
}

// The parsed record belongs to the caller, who can change it or move it into the snapshot while
// the event's payload stays untouched.
template <class R>
std::expected<R, ControlPlaneError> read_member(const json::Value& v) {
    auto r = json::from_value<R>(v);
    if (!r) return std::unexpected(ControlPlaneError::from_json(r.error()));
    return std::move(*r);
}

// A failed lookup is not reported here: the error travels inside the returned selection to the
// function that takes it.
wa::RelyingPartySelection relying_party() {
    auto rp = registry::webauthn_relying_party();
    if (!rp) return std::unexpected(rp.error());
    return wa::RelyingParty{rp->first, rp->second};
}

// Builds the key under which builder_credentials files a credential: the prefix and 64 hex digits,
// 71 characters in all. An assertion finds its credential by this key, and an enrollment has to
// state the same one.
std::string credential_digest(const wa::Bytes& id) {
    return "sha256:" + util::sha256_hex(std::span<const std::uint8_t>(id.data(), id.size()));
}

// An issue stores a new challenge. The other type consumes one and changes two records together:
// the challenge and the credential that signed for it.
std::expected<void, ControlPlaneError> approval_event(CanonicalSnapshot& s, std::string_view t,
                                                      const json::Value& p) {
    const json::Value* raw = p.get("builder_approval_challenge");
    if (raw == nullptr) return fail("Builder approval challenge payload missing");
    auto record = read_member<wa::ApprovalChallengeRecord>(*raw);
    if (!record) return std::unexpected(record.error());
    // The value is recomputed from the challenge because it is also the map key: a record cannot
    // be filed under a value that its own content does not yield.
    auto value = wa::approval_challenge_value(record->challenge);
    if (!value) return fail(value.error());
    if (*value != record->challenge_value) return fail("BUILDER_CHALLENGE_DIGEST_MISMATCH");

    if (t == "BuilderApprovalChallengeIssued") {
        // A consumed challenge keeps its entry, so issuing it again is refused too; otherwise a
        // repeated issue would set it back to Issued.
        if (s.builder_approval_challenges.contains(record->challenge_value) ||
            record->state != wa::ApprovalChallengeState::Issued || record->consumed_at || record->credential_id_sha256)
            return fail("BUILDER_CHALLENGE_STATE_INVALID");
        // Copied out first, as the key would otherwise be a reference into the record that the
        // same call moves from.
        std::string key = record->challenge_value;
        s.builder_approval_challenges.insert_or_assign(std::move(key), std::move(*record));
        return {};
    }

    auto prior = s.builder_approval_challenges.find(record->challenge_value);
    if (prior == s.builder_approval_challenges.end()) return fail("BUILDER_CHALLENGE_NOT_ISSUED");
    if (!record->consumed_at) return fail("BUILDER_CHALLENGE_NOT_CONSUMED");
    const std::uint64_t at = *record->consumed_at;
    const auto& ch = record->challenge;
    // The stored state must still be Issued, which lets a challenge be consumed once. The time
    // window is half open: with issued_at 100 and expires_at 160, consumption at 100 or 159 passes
    // and at 160 is refused.
    if (prior->second.state != wa::ApprovalChallengeState::Issued || !(prior->second.challenge == ch) ||
        record->state != wa::ApprovalChallengeState::Consumed || at < ch.issued_at || at >= ch.expires_at)
        return fail("BUILDER_CHALLENGE_STATE_INVALID");

    const json::Value* raw_assertion = p.get("browser_assertion");
    if (raw_assertion == nullptr) return fail("BUILDER_ASSERTION_MISSING");
    auto assertion = read_member<wa::BrowserAssertionResponse>(*raw_assertion);
    if (!assertion) return std::unexpected(assertion.error());
    auto decoded = wa::decode_browser_assertion(*assertion);
    if (!decoded) return fail(decoded.error());
    // Taken from the id inside the assertion, not from the record's claim, so that the record, the
    // assertion and the enrolled credential all have to name the same credential.
    const std::string digest = credential_digest(decoded->credential_id);
    if (!record->credential_id_sha256 || *record->credential_id_sha256 != digest)
        return fail("BUILDER_ASSERTION_CREDENTIAL_MISMATCH");
    auto stored = s.builder_credentials.find(digest);
    if (stored == s.builder_credentials.end()) return fail("BUILDER_CREDENTIAL_NOT_ENROLLED");
    const auto& cred = stored->second;
    // A credential answers for challenges of its own certificate, binding, subject, customer,
    // release and installation. A revoked one is still found by the lookup above and is turned
    // away here by its state.
    if (cred.state != reg::BuilderCredentialState::Active || cred.target_certificate_digest != ch.certificate_digest ||
        cred.target_binding_id != ch.binding_id || cred.target_subject_id != ch.subject_id ||
        cred.customer_id != ch.customer_id || cred.release_id != ch.release_id ||
        cred.installation_id != ch.installation_id)
        return fail("BUILDER_ASSERTION_BINDING_MISMATCH");
    // Judged at the consumption time the event carries, not at the current clock, so the time used
    // does not depend on when the event is applied.
    auto verified = wa::verify_browser_assertion(ch, cred.credential, *decoded, at, relying_party());
    if (!verified) return fail(verified.error());

    const json::Value* raw_cred = p.get("builder_credential");
    if (raw_cred == nullptr) return fail("BUILDER_CREDENTIAL_MISSING");
    auto updated = read_member<reg::BuilderCredentialRecord>(*raw_cred);
    if (!updated) return std::unexpected(updated.error());
    // Beyond the two verified values the credential may not change. With sign count 7 stored and 8
    // verified, a payload that carries 7 or 9 is refused.
    reg::BuilderCredentialRecord expected = cred;
    expected.credential.sign_count = verified->sign_count;
    expected.credential.backup_state = verified->backup_state;
    if (!(*updated == expected)) return fail("BUILDER_ASSERTION_CREDENTIAL_TRANSITION_INVALID");

    // Both iterators still hold, as nothing was inserted or erased since they were found. `cred`
    // and `ch` refer to the records replaced and moved from here, so read neither for its earlier
    // content after this point.
    stored->second = std::move(*updated);
    prior->second = std::move(*record);
    return {};
}

// An issue stores the challenge; an enrollment consumes it and adds the new credential in the same
// event.
std::expected<void, ControlPlaneError> registration_event(CanonicalSnapshot& s, std::string_view t,
                                                          const json::Value& p) {
    const json::Value* raw = p.get("builder_registration_challenge");
    if (raw == nullptr) return fail("BUILDER_REGISTRATION_CHALLENGE_MISSING");
    auto record = read_member<reg::RegistrationChallengeRecord>(*raw);
    if (!record) return std::unexpected(record.error());
    // Here the relying party goes into the value itself, whereas approval_event() brings it in at
    // the verification of the assertion.
    auto value = reg::registration_challenge_value(record->challenge, relying_party());
    if (!value) return fail(value.error());
    if (*value != record->challenge_value) return fail("BUILDER_REGISTRATION_CHALLENGE_MISMATCH");
    // Looked up ahead of the branch because both types depend on it: an issue demands that no
    // entry exists, an enrollment that one does.
    auto prior = s.builder_registration_challenges.find(record->challenge_value);

    if (t == "BuilderRegistrationChallengeIssued") {
        if (prior != s.builder_registration_challenges.end() ||
            record->state != reg::RegistrationChallengeState::Issued || record->consumed_at ||
            record->credential_id_sha256)
            return fail("BUILDER_REGISTRATION_STATE_INVALID");
        std::string key = record->challenge_value;
        s.builder_registration_challenges.insert_or_assign(std::move(key), std::move(*record));
        return {};
    }

    const json::Value* raw_cred = p.get("builder_credential");
    if (raw_cred == nullptr) return fail("BUILDER_CREDENTIAL_MISSING");
    auto cred = read_member<reg::BuilderCredentialRecord>(*raw_cred);
    if (!cred) return std::unexpected(cred.error());
    const auto& ch = record->challenge;
    // The order of the terms matters: `prior` is tested before it is dereferenced, and each
    // optional before it is read. Consumption and enrollment are one moment, so a challenge
    // consumed at 120 needs enrolled_at 120. A credential id that is already on file cannot be
    // enrolled again, even once revoked, since revocation keeps the entry.
    const bool valid =
        prior != s.builder_registration_challenges.end() &&
        prior->second.state == reg::RegistrationChallengeState::Issued && prior->second.challenge.nonce == ch.nonce &&
        record->state == reg::RegistrationChallengeState::Consumed && record->consumed_at &&
        *record->consumed_at >= ch.issued_at && *record->consumed_at < ch.expires_at &&
        *record->consumed_at == cred->enrolled_at && record->credential_id_sha256 &&
        *record->credential_id_sha256 == cred->credential_id_sha256 &&
        cred->credential_id_sha256 == credential_digest(cred->credential.credential_id) &&
        !s.builder_credentials.contains(cred->credential_id_sha256) &&
        cred->state == reg::BuilderCredentialState::Active && !cred->revoked_at && cred->credential.active &&
        cred->target_certificate_digest == ch.target_certificate_digest &&
        cred->target_binding_id == ch.target_binding_id && cred->target_subject_id == ch.target_subject_id &&
        cred->customer_id == ch.customer_id && cred->release_id == ch.release_id &&
        cred->installation_id == ch.installation_id && cred->enrolled_by_admin_binding_id == ch.admin_binding_id &&
        cred->credential.rp_id == ch.rp_id && cred->credential.origin == ch.origin;
    if (!valid) return fail("BUILDER_CREDENTIAL_ENROLLMENT_INVALID");
    std::string digest = cred->credential_id_sha256;
    // This adds an entry rather than replacing one, as a known digest was refused above. `prior`
    // points into the other map and is not affected.
    s.builder_credentials.insert_or_assign(std::move(digest), std::move(*cred));
    prior->second = std::move(*record);
    return {};
}

// The payload carries the whole record as it should stand after revocation. The entry is
// overwritten, not erased, which keeps its id taken.
std::expected<void, ControlPlaneError> revocation_event(CanonicalSnapshot& s, const json::Value& p) {
    const json::Value* raw = p.get("builder_credential");
    if (raw == nullptr) return fail("BUILDER_CREDENTIAL_MISSING");
    auto revoked = read_member<reg::BuilderCredentialRecord>(*raw);
    if (!revoked) return std::unexpected(revoked.error());
    auto stored = s.builder_credentials.find(revoked->credential_id_sha256);
    if (stored == s.builder_credentials.end()) return fail("BUILDER_CREDENTIAL_NOT_ENROLLED");
    // The expected record takes revoked_at from the payload, so the comparison cannot judge that
    // field; its presence and its time are tested separately below.
    reg::BuilderCredentialRecord expected = stored->second;
    expected.state = reg::BuilderCredentialState::Revoked;
    expected.revoked_at = revoked->revoked_at;
    expected.credential.active = false;
    // A second revocation fails, as the stored state is then no longer Active. Revoking at the
    // moment of enrollment is allowed: with enrolled_at 50, a revoked_at of 50 passes and 49 does
    // not.
    if (stored->second.state != reg::BuilderCredentialState::Active ||
        revoked->state != reg::BuilderCredentialState::Revoked || revoked->credential.active ||
        !revoked->revoked_at || *revoked->revoked_at < revoked->enrolled_at || !(*revoked == expected))
        return fail("BUILDER_CREDENTIAL_REVOCATION_INVALID");
    stored->second = std::move(*revoked);
    return {};
}

}  // namespace

std::expected<void, ControlPlaneError> apply_builder_event(CanonicalSnapshot& s, std::string_view t,
                                                           const json::Value& p) {
    if (t == "BuilderApprovalChallengeIssued" || t == "BuilderApprovalChallengeConsumed")
        return approval_event(s, t, p);
    if (t == "BuilderRegistrationChallengeIssued" || t == "BuilderCredentialEnrolled")
        return registration_event(s, t, p);
    // The fifth type arrives here without being named, so the caller must already know that the
    // type is a builder one: any other string would be handled as a revocation.
    return revocation_event(s, p);
}

}  // namespace headless::storage
