// Enrolment of a builder's passkey: the registration challenge and its value,
// the store's challenge and credential records, and the browser's
// registration response, which is carried to the remote service unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "headless/web_authn/web_authn.hpp"
#include "json/record.hpp"

namespace headless::web_authn::registration {

inline constexpr std::string_view REGISTRATION_CHALLENGE_INVALID = "WEBAUTHN_REGISTRATION_CHALLENGE_INVALID";
inline constexpr std::string_view REGISTRATION_PROTOCOL = "vandr.builder-registration.webauthn.v1";
inline constexpr std::string_view CREDENTIAL_ADMIN_ROLE = "customer-access-role:builder-credential-admin";

// Members in this order form the compact JSON that the challenge value hashes.
struct RegistrationChallenge {
    std::string protocol;
    std::string nonce;
    std::uint64_t issued_at = 0;
    std::uint64_t expires_at = 0;
    std::string admin_certificate_digest;
    std::string admin_binding_id;
    std::string admin_subject_id;
    std::string admin_role;
    std::string gateway_instance;
    std::string target_certificate_digest;
    std::string target_binding_id;
    std::string target_subject_id;
    std::string target_role;
    std::string customer_id;
    std::string release_id;
    std::string installation_id;
    std::string rp_id;
    std::string origin;
    friend bool operator==(const RegistrationChallenge&, const RegistrationChallenge&) = default;
};
JSON_RECORD(RegistrationChallenge);

#define HEADLESS_WEB_AUTHN_REGISTRATION_CHALLENGE_STATE(X) X(Issued, "ISSUED") X(Consumed, "CONSUMED")
JSON_ENUM(RegistrationChallengeState, HEADLESS_WEB_AUTHN_REGISTRATION_CHALLENGE_STATE)

#define HEADLESS_WEB_AUTHN_BUILDER_CREDENTIAL_STATE(X) X(Active, "ACTIVE") X(Revoked, "REVOKED")
JSON_ENUM(BuilderCredentialState, HEADLESS_WEB_AUTHN_BUILDER_CREDENTIAL_STATE)

// The last two members stand in the reverse order of ApprovalChallengeRecord's.
struct RegistrationChallengeRecord {
    RegistrationChallenge challenge;
    std::string challenge_value;
    RegistrationChallengeState state = RegistrationChallengeState::Issued;
    std::optional<std::string> credential_id_sha256;
    std::optional<std::uint64_t> consumed_at;
    friend bool operator==(const RegistrationChallengeRecord&, const RegistrationChallengeRecord&) = default;
};
JSON_RECORD(RegistrationChallengeRecord);

struct BuilderCredentialRecord {
    std::string credential_id_sha256;
    std::string target_certificate_digest;
    std::string target_binding_id;
    std::string target_subject_id;
    std::string customer_id;
    std::string release_id;
    std::string installation_id;
    std::string enrolled_by_admin_binding_id;
    RegisteredCredential credential;
    BuilderCredentialState state = BuilderCredentialState::Active;
    std::uint64_t enrolled_at = 0;
    std::optional<std::uint64_t> revoked_at;
    friend bool operator==(const BuilderCredentialRecord&, const BuilderCredentialRecord&) = default;
};
JSON_RECORD(BuilderCredentialRecord);

// The browser's answer to a registration challenge; the last three members
// hold unpadded base64url.
struct BrowserRegistrationResponse {
    std::string schema_version;
    std::string operation;
    std::string credential_id;
    std::string client_data_json;
    std::string attestation_object;
    friend bool operator==(const BrowserRegistrationResponse&, const BrowserRegistrationResponse&) = default;
};
JSON_RECORD(BrowserRegistrationResponse);

// The value the browser signs when it creates the passkey; or
// REGISTRATION_CHALLENGE_INVALID, or the registry's failure code. A challenge
// for a relying party other than the selected one has no value.
std::expected<std::string, std::string> registration_challenge_value(const RegistrationChallenge& challenge,
                                                                     const RelyingPartySelection& relying_party);

}  // namespace headless::web_authn::registration
