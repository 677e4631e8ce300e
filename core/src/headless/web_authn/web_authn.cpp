/*
 * Derives the value a browser signs to approve a plan and verifies the passkey assertion that
 * comes back. approval_challenge_value validates the challenge and hashes its compact JSON;
 * decode_browser_assertion turns the browser's base64url texts into bounded bytes;
 * verify_browser_assertion then ties challenge, credential and assertion together. Verification
 * recomputes the challenge value and stops at the first failed check with that check's code.
 * Nothing is stored here: a success hands back the new counter and backup state.
 */
#include "headless/web_authn/web_authn.hpp"

#include <algorithm>
#include <utility>

#include "headless/web_authn/detail.hpp"
#include "error/fail.hpp"

namespace headless::web_authn {

// The approval value is a hash over the compact text of this record, so changing its fields
// changes what a browser is asked to sign.
JSON_RECORD_DEF(ApprovalChallenge, json::Unknown::Refuse,
    JSON_F(protocol), JSON_F(nonce), JSON_F(issued_at), JSON_F(expires_at), JSON_F(certificate_digest),
    JSON_F(binding_id), JSON_F(subject_id), JSON_F(role_context), JSON_F(customer_id), JSON_F(release_id),
    JSON_F(installation_id), JSON_F(gateway_instance), JSON_F(principal), JSON_F(session), JSON_F(work_id),
    JSON_F(approval_id), JSON_F(plan_id), JSON_F(plan_digest), JSON_F(summary), JSON_F(materials_summary),
    JSON_F(model_id), JSON_F(provider_calls), JSON_F(rp_id), JSON_F(origin), JSON_F(decision));

JSON_ENUM_DEF(ApprovalChallengeState, HEADLESS_WEB_AUTHN_APPROVAL_CHALLENGE_STATE)

JSON_RECORD_DEF(ApprovalChallengeRecord, json::Unknown::Refuse,
    JSON_F(challenge), JSON_F(challenge_value), JSON_F(state), JSON_F(consumed_at), JSON_F(credential_id_sha256));

JSON_RECORD_DEF(RegisteredCredential, json::Unknown::Refuse,
    JSON_F(credential_id), JSON_F(public_key_sec1), JSON_F(rp_id), JSON_F(origin), JSON_F(backup_eligible),
    JSON_F(backup_state), JSON_F(sign_count), JSON_F(active));

JSON_RECORD_DEF(BrowserAssertionResponse, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(operation), JSON_F(credential_id), JSON_F(client_data_json),
    JSON_F(authenticator_data), JSON_F(signature));

// Browsers may add members to client data on purpose so that relying parties
// never match it against a template (Chromium does so now and then): only the
// members we check are read, the others are skipped.
JSON_RECORD_DEF(ClientData, json::Unknown::Skip,
    JSON_F(type), JSON_F(challenge), JSON_F(origin), JSON_FK(cross_origin, "crossOrigin", json::defaulted));

namespace {

// 32 bytes of relying party hash, one of flags and four of counter. With the length fixed, no
// attested credential or extension data can follow.
constexpr std::size_t AUTHENTICATOR_DATA_LEN = 37;
// These limits count decoded bytes, not base64url characters.
constexpr std::size_t MAX_CREDENTIAL_ID = 1024;
constexpr std::size_t MAX_CLIENT_DATA = 4096;
constexpr std::size_t MAX_SIGNATURE = 128;

constexpr std::uint8_t FLAG_UP = 0x01;
constexpr std::uint8_t FLAG_UV = 0x04;
constexpr std::uint8_t FLAG_BE = 0x08;
constexpr std::uint8_t FLAG_BS = 0x10;
// Everything but BE and BS: UP and UV must be set, the reserved bits, AT and ED clear.
constexpr std::uint8_t FLAGS_FIXED_MASK = 0xE7;

using error::fail;
// Counts bytes, so a text with multi-byte UTF-8 characters reaches the limit with fewer
// characters.
bool byte_length_within(const std::string& text, std::size_t lo, std::size_t hi) {
    return text.size() >= lo && text.size() <= hi;
}

// Looks at the challenge alone: rp_id and origin need only be non-empty here, and
// verify_browser_assertion compares them with the selected relying party.
bool challenge_is_valid(const ApprovalChallenge& c) {
    if (c.protocol != APPROVAL_PROTOCOL || c.decision != "GRANT" || c.role_context != BUILDER_ROLE_CONTEXT) {
        return false;
    }
    if (!detail::is_challenge_nonce(c.nonce)) return false;
    // The first test keeps the unsigned difference from wrapping and refuses a lifetime of zero.
    if (c.issued_at >= c.expires_at || c.expires_at - c.issued_at > MAX_CHALLENGE_LIFETIME) return false;
    if (!is_sha256_digest(c.certificate_digest) || !is_sha256_digest(c.plan_digest)) return false;
    if (!byte_length_within(c.summary, 1, 512) || !byte_length_within(c.materials_summary, 1, 4096) ||
        !byte_length_within(c.model_id, 1, 256)) {
        return false;
    }
    if (c.provider_calls != 1) return false;
    for (const std::string* t : {&c.binding_id, &c.subject_id, &c.customer_id, &c.release_id, &c.installation_id,
                                 &c.gateway_instance, &c.principal, &c.session, &c.work_id, &c.approval_id,
                                 &c.plan_id, &c.rp_id, &c.origin}) {
        if (t->empty()) return false;
    }
    return true;
}

// The most characters a base64url text of at most `max` bytes can need, with slack.
constexpr std::size_t encoded_bound(std::size_t max) { return 4 * max / 3 + 4; }

// The text length is bounded before decoding, so an oversized text costs no allocation. For a
// maximum of 37 bytes the bound is 53 characters where 50 suffice; 52 characters decode to 39
// bytes, which is why the decoded size is tested again.
std::optional<Bytes> decode_bounded_base64url(std::string_view text, std::size_t max) {
    if (text.empty() || text.size() > encoded_bound(max)) return std::nullopt;
    auto bytes = base64url_decode(text);
    if (!bytes || bytes->empty() || bytes->size() > max) return std::nullopt;
    // Accepts only the spelling that base64url_encode itself would produce.
    if (base64url_encode(*bytes) != text) return std::nullopt;
    return bytes;
}

bool credential_and_assertion_fit(const RegisteredCredential& cred, const DecodedBrowserAssertion& a,
                                  const RelyingParty& rp) {
    if (!cred.active) return false;
    if (cred.credential_id.empty() || cred.credential_id.size() > MAX_CREDENTIAL_ID) return false;
    if (cred.credential_id != a.credential_id) return false;
    if (cred.public_key_sec1.size() != 65 || cred.public_key_sec1[0] != 0x04) return false;
    if (cred.rp_id.empty() || cred.origin.empty() || cred.rp_id != rp.rp_id || cred.origin != rp.origin) return false;
    // Decoding sets only an upper limit, so this is where the length of exactly 37 is established.
    // The caller's reads of bytes 0 to 36 rely on it.
    return a.client_data_json.size() <= MAX_CLIENT_DATA && a.authenticator_data.size() == AUTHENTICATOR_DATA_LEN &&
           a.signature.size() <= MAX_SIGNATURE;
}

// For a credential that is not backup eligible only 0x05 passes; for an eligible one 0x0D and 0x1D
// do. 0x15 is refused because it sets FLAG_BS without FLAG_BE, and 0x45 because the mask keeps its
// extra bit.
bool flags_acceptable(std::uint8_t flags, bool credential_backup_eligible) {
    if ((flags & FLAGS_FIXED_MASK) != (FLAG_UP | FLAG_UV)) return false;
    bool be = (flags & FLAG_BE) != 0;
    bool bs = (flags & FLAG_BS) != 0;
    if (bs && !be) return false;
    return be == credential_backup_eligible;
}

// A counter must move forward; an authenticator without a counter reports 0 forever.
bool counter_acceptable(std::uint32_t reported, std::uint32_t stored) {
    // With 5 stored, 6 passes while 5 and 0 are refused. Once a counter has been seen, falling
    // back to 0 is no longer accepted.
    return reported > stored || (reported == 0 && stored == 0);
}

}  // namespace

// Depends on the challenge alone, so verification can compute the value again and compare it with
// what the browser returned.
std::expected<std::string, std::string> approval_challenge_value(const ApprovalChallenge& challenge) {
    if (!challenge_is_valid(challenge)) return fail(CHALLENGE_INVALID);
    auto compact = json::to_compact(challenge);
    if (!compact) return fail(CHALLENGE_INVALID);
    return detail::challenge_value_of(*compact);
}

std::expected<DecodedBrowserAssertion, std::string> decode_browser_assertion(const BrowserAssertionResponse& r) {
    if (r.schema_version != BROWSER_RESPONSE_SCHEMA || r.operation != "ASSERT") return fail(BROWSER_ASSERTION_INVALID);
    DecodedBrowserAssertion out;
    // Each row refers to a text in r and to its destination in out, so the table must not outlive
    // this call.
    const struct { const std::string& text; std::size_t max; Bytes& dst; } fields[] = {
        {r.credential_id, MAX_CREDENTIAL_ID, out.credential_id},
        {r.client_data_json, MAX_CLIENT_DATA, out.client_data_json},
        {r.authenticator_data, AUTHENTICATOR_DATA_LEN, out.authenticator_data},
        {r.signature, MAX_SIGNATURE, out.signature},
    };
    for (const auto& f : fields) {
        auto bytes = decode_bounded_base64url(f.text, f.max);
        // One bad field fails the whole response; a partly filled result is never returned.
        if (!bytes) return fail(BROWSER_ASSERTION_INVALID);
        f.dst = std::move(*bytes);
    }
    return out;
}

std::expected<VerifiedAssertion, std::string> verify_browser_assertion(const ApprovalChallenge& challenge,
                                                                       const RegisteredCredential& credential,
                                                                       const DecodedBrowserAssertion& assertion,
                                                                       std::uint64_t now,
                                                                       const RelyingPartySelection& relying_party) {
    // The start counts and the end does not: issued at 100 and expiring at 160, a challenge is
    // good from 100 to 159.
    if (now < challenge.issued_at || now >= challenge.expires_at) return fail(CHALLENGE_EXPIRED);

    if (!relying_party) return std::unexpected(relying_party.error());
    const RelyingParty& rp = *relying_party;
    if (challenge.rp_id != rp.rp_id || challenge.origin != rp.origin) return fail(RELYING_PARTY_NOT_SELECTED);

    // Must come before authenticator_data is read below, as it guarantees that length.
    if (!credential_and_assertion_fit(credential, assertion, rp)) return fail(CREDENTIAL_OR_ASSERTION_INVALID);

    std::string_view client_bytes(reinterpret_cast<const char*>(assertion.client_data_json.data()),
                                  assertion.client_data_json.size());
    // Parsed from the very bytes that are hashed for the signature further down, so what is
    // checked and what was signed are the same.
    auto client = json::from_bytes<ClientData>(client_bytes);
    if (!client) return fail(CLIENT_DATA_INVALID);
    if (client->type != "webauthn.get") return fail(CLIENT_DATA_MISMATCH);

    // Worked out afresh from the challenge, which also runs its validity checks; their failure
    // code is passed on.
    auto value = approval_challenge_value(challenge);
    if (!value) return std::unexpected(std::move(value.error()));
    if (client->challenge != *value || client->origin != rp.origin || client->cross_origin) {
        return fail(CLIENT_DATA_MISMATCH);
    }

    const auto& auth = assertion.authenticator_data;
    // Authenticator data opens with the SHA-256 of the relying party id.
    auto rp_hash = detail::sha256(rp.rp_id);
    if (!std::equal(rp_hash.begin(), rp_hash.end(), auth.begin())) return fail(RP_ID_MISMATCH);

    std::uint8_t flags = auth[32];
    if (!flags_acceptable(flags, credential.backup_eligible)) return fail(AUTHENTICATOR_FLAGS_INVALID);

    // Big-endian: 00 00 01 02 is 258. Widening each byte before the shift keeps a first byte of
    // 0x80 or more out of the sign bit of an int.
    std::uint32_t counter = (std::uint32_t{auth[33]} << 24) | (std::uint32_t{auth[34]} << 16) |
                            (std::uint32_t{auth[35]} << 8) | std::uint32_t{auth[36]};
    if (!counter_acceptable(counter, credential.sign_count)) return fail(SIGN_COUNTER_REPLAY);

    // The signature covers the authenticator data followed by the SHA-256 of the client data, 69
    // bytes in this order. verify_es256 hashes them once more, so they are passed unhashed.
    Bytes message(auth.begin(), auth.end());
    auto client_hash = detail::sha256(assertion.client_data_json);
    message.insert(message.end(), client_hash.begin(), client_hash.end());
    if (!detail::verify_es256(credential.public_key_sec1, message, assertion.signature)) return fail(SIGNATURE_INVALID);

    // The counter returned is the value to compare the next assertion against, through the
    // credential's sign_count.
    return VerifiedAssertion{counter, (flags & FLAG_BS) != 0};
}

}  // namespace headless::web_authn
