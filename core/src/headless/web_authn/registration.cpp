/*
 * Checks a builder registration challenge and derives the value the browser has to sign, and
 * defines how the registration records map to JSON. registration_challenge_value tests that the
 * nonce decodes, then that a relying party is selected, then the whole challenge against that
 * party. Only a challenge that passes is written as compact JSON and hashed. No clock is read, so
 * whether a challenge has expired is not decided here.
 */
#include "headless/web_authn/registration.hpp"

#include "headless/web_authn/detail.hpp"

namespace headless::web_authn::registration {

// The challenge value hashes the compact text of this record, so changing a field here changes the
// values computed from it.
JSON_RECORD_DEF(RegistrationChallenge, json::Unknown::Refuse,
    JSON_F(protocol), JSON_F(nonce), JSON_F(issued_at), JSON_F(expires_at), JSON_F(admin_certificate_digest),
    JSON_F(admin_binding_id), JSON_F(admin_subject_id), JSON_F(admin_role), JSON_F(gateway_instance),
    JSON_F(target_certificate_digest), JSON_F(target_binding_id), JSON_F(target_subject_id), JSON_F(target_role),
    JSON_F(customer_id), JSON_F(release_id), JSON_F(installation_id), JSON_F(rp_id), JSON_F(origin));

JSON_ENUM_DEF(RegistrationChallengeState, HEADLESS_WEB_AUTHN_REGISTRATION_CHALLENGE_STATE)
JSON_ENUM_DEF(BuilderCredentialState, HEADLESS_WEB_AUTHN_BUILDER_CREDENTIAL_STATE)

JSON_RECORD_DEF(RegistrationChallengeRecord, json::Unknown::Refuse,
    JSON_F(challenge), JSON_F(challenge_value), JSON_F(state), JSON_F(credential_id_sha256), JSON_F(consumed_at));

JSON_RECORD_DEF(BuilderCredentialRecord, json::Unknown::Refuse,
    JSON_F(credential_id_sha256), JSON_F(target_certificate_digest), JSON_F(target_binding_id),
    JSON_F(target_subject_id), JSON_F(customer_id), JSON_F(release_id), JSON_F(installation_id),
    JSON_F(enrolled_by_admin_binding_id), JSON_F(credential), JSON_F(state), JSON_F(enrolled_at),
    JSON_F(revoked_at));

JSON_RECORD_DEF(BrowserRegistrationResponse, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(operation), JSON_F(credential_id), JSON_F(client_data_json),
    JSON_F(attestation_object));

namespace {

std::unexpected<std::string> invalid() { return std::unexpected(std::string(REGISTRATION_CHALLENGE_INVALID)); }

// Roles and protocol must equal fixed constants, while the remaining identifiers need only be
// non-empty.
bool challenge_is_valid(const RegistrationChallenge& c, const RelyingParty& rp) {
    if (c.protocol != REGISTRATION_PROTOCOL || c.admin_role != CREDENTIAL_ADMIN_ROLE ||
        c.target_role != BUILDER_ROLE_CONTEXT) {
        return false;
    }
    if (!detail::is_challenge_nonce(c.nonce)) return false;
    // Order is tested first, so the unsigned subtraction cannot wrap. Equal times are refused; a
    // lifetime of exactly MAX_CHALLENGE_LIFETIME passes.
    if (c.issued_at >= c.expires_at || c.expires_at - c.issued_at > MAX_CHALLENGE_LIFETIME) return false;
    if (!is_sha256_digest(c.admin_certificate_digest) || !is_sha256_digest(c.target_certificate_digest)) return false;
    for (const std::string* t : {&c.admin_binding_id, &c.admin_subject_id, &c.gateway_instance, &c.target_binding_id,
                                 &c.target_subject_id, &c.customer_id, &c.release_id, &c.installation_id}) {
        if (t->empty()) return false;
    }
    // Exact byte comparison, with no folding of case or trailing slashes.
    return c.rp_id == rp.rp_id && c.origin == rp.origin;
}

}  // namespace

std::expected<std::string, std::string> registration_challenge_value(const RegistrationChallenge& challenge,
                                                                     const RelyingPartySelection& relying_party) {
    // The nonce is looked at before the registry, so a malformed challenge is
    // reported as such even when no relying party is selected.
    if (!base64url_decode(challenge.nonce)) return invalid();
    if (!relying_party) return std::unexpected(relying_party.error());
    // The nonce's length is tested only here. One that decodes to 16 bytes therefore yields the
    // registry's code when no relying party is selected, and REGISTRATION_CHALLENGE_INVALID when
    // one is.
    if (!challenge_is_valid(challenge, *relying_party)) return invalid();
    auto compact = json::to_compact(challenge);
    if (!compact) return invalid();
    return detail::challenge_value_of(*compact);
}

}  // namespace headless::web_authn::registration
