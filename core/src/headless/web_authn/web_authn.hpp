// Passkey (WebAuthn) approvals of builders: the approval challenge and its
// value, the browser's assertion, and its verification against the builder's
// registered credential. Everything here is pure: no files, no clock, no
// state. Failures are bare upper-snake-case codes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace headless::web_authn {

using Bytes = std::vector<std::uint8_t>;

// ---- failure codes -----------------------------------------------------------
inline constexpr std::string_view CHALLENGE_INVALID = "WEBAUTHN_CHALLENGE_INVALID";
inline constexpr std::string_view CHALLENGE_EXPIRED = "WEBAUTHN_CHALLENGE_EXPIRED";
inline constexpr std::string_view RELYING_PARTY_NOT_SELECTED = "WEBAUTHN_RELYING_PARTY_NOT_SELECTED";
inline constexpr std::string_view CREDENTIAL_OR_ASSERTION_INVALID = "WEBAUTHN_CREDENTIAL_OR_ASSERTION_INVALID";
inline constexpr std::string_view CLIENT_DATA_INVALID = "WEBAUTHN_CLIENT_DATA_INVALID";
inline constexpr std::string_view CLIENT_DATA_MISMATCH = "WEBAUTHN_CLIENT_DATA_MISMATCH";
inline constexpr std::string_view RP_ID_MISMATCH = "WEBAUTHN_RP_ID_MISMATCH";
inline constexpr std::string_view AUTHENTICATOR_FLAGS_INVALID = "WEBAUTHN_AUTHENTICATOR_FLAGS_INVALID";
inline constexpr std::string_view SIGN_COUNTER_REPLAY = "WEBAUTHN_SIGN_COUNTER_REPLAY";
inline constexpr std::string_view SIGNATURE_INVALID = "WEBAUTHN_SIGNATURE_INVALID";
inline constexpr std::string_view BROWSER_ASSERTION_INVALID = "WEBAUTHN_BROWSER_ASSERTION_INVALID";

inline constexpr std::string_view APPROVAL_PROTOCOL = "vandr.builder-approval.webauthn.v1";
inline constexpr std::string_view BUILDER_ROLE_CONTEXT = "customer-access-role:builder";
inline constexpr std::string_view BROWSER_RESPONSE_SCHEMA = "vandr.builder-passkey-browser-response.v1";
inline constexpr std::uint64_t MAX_CHALLENGE_LIFETIME = 120;

// ---- records -------------------------------------------------------------------

// The remote approval challenge. Its compact JSON, members in this order, is
// what the challenge value hashes.
struct ApprovalChallenge {
    std::string protocol;
    std::string nonce;
    std::uint64_t issued_at = 0;
    std::uint64_t expires_at = 0;
    std::string certificate_digest;
    std::string binding_id;
    std::string subject_id;
    std::string role_context;
    std::string customer_id;
    std::string release_id;
    std::string installation_id;
    std::string gateway_instance;
    std::string principal;
    std::string session;
    std::string work_id;
    std::string approval_id;
    std::string plan_id;
    std::string plan_digest;
    std::string summary;
    std::string materials_summary;
    std::string model_id;
    std::uint32_t provider_calls = 0;
    std::string rp_id;
    std::string origin;
    std::string decision;
    friend bool operator==(const ApprovalChallenge&, const ApprovalChallenge&) = default;
};
JSON_RECORD(ApprovalChallenge);

#define HEADLESS_WEB_AUTHN_APPROVAL_CHALLENGE_STATE(X) X(Issued, "ISSUED") X(Consumed, "CONSUMED")
JSON_ENUM(ApprovalChallengeState, HEADLESS_WEB_AUTHN_APPROVAL_CHALLENGE_STATE)

struct ApprovalChallengeRecord {
    ApprovalChallenge challenge;
    std::string challenge_value;
    ApprovalChallengeState state = ApprovalChallengeState::Issued;
    std::optional<std::uint64_t> consumed_at;
    std::optional<std::string> credential_id_sha256;
    friend bool operator==(const ApprovalChallengeRecord&, const ApprovalChallengeRecord&) = default;
};
JSON_RECORD(ApprovalChallengeRecord);

// A builder's enrolled passkey. The byte strings are JSON arrays of numbers.
struct RegisteredCredential {
    Bytes credential_id;
    Bytes public_key_sec1;
    std::string rp_id;
    std::string origin;
    bool backup_eligible = false;
    bool backup_state = false;
    std::uint32_t sign_count = 0;
    bool active = false;
    friend bool operator==(const RegisteredCredential&, const RegisteredCredential&) = default;
};
JSON_RECORD(RegisteredCredential);

// The browser's answer to an approval challenge; the last four members hold
// unpadded base64url.
struct BrowserAssertionResponse {
    std::string schema_version;
    std::string operation;
    std::string credential_id;
    std::string client_data_json;
    std::string authenticator_data;
    std::string signature;
    friend bool operator==(const BrowserAssertionResponse&, const BrowserAssertionResponse&) = default;
};
JSON_RECORD(BrowserAssertionResponse);

// The browser's client data; members keep the browser's names.
struct ClientData {
    std::string type;
    std::string challenge;
    std::string origin;
    bool cross_origin = false;
    friend bool operator==(const ClientData&, const ClientData&) = default;
};
JSON_RECORD(ClientData);

// ---- values of the checks --------------------------------------------------------

// The relying party that the embedded policy registry selects.
struct RelyingParty {
    std::string rp_id;
    std::string origin;
};
// The registry's answer: the selected relying party, or its failure code.
using RelyingPartySelection = std::expected<RelyingParty, std::string>;

struct DecodedBrowserAssertion {
    Bytes credential_id;
    Bytes client_data_json;  // the exact bytes the browser hashed
    Bytes authenticator_data;
    Bytes signature;
};

struct VerifiedAssertion {
    std::uint32_t sign_count = 0;
    bool backup_state = false;
    friend bool operator==(const VerifiedAssertion&, const VerifiedAssertion&) = default;
};

// ---- operations ----------------------------------------------------------------

// "sha256:" and 64 lower-case hexadecimal digits, nothing else.
bool is_sha256_digest(std::string_view text);

// Unpadded base64url (URL-safe alphabet). The decoder refuses "=", characters
// outside the alphabet and non-zero trailing bits.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<Bytes> base64url_decode(std::string_view text);

// The value the browser signs: unpadded base64url of the SHA-256 of the
// challenge's compact JSON; or CHALLENGE_INVALID.
std::expected<std::string, std::string> approval_challenge_value(const ApprovalChallenge& challenge);

// The four encoded members as bytes, bounded and canonical; or BROWSER_ASSERTION_INVALID.
std::expected<DecodedBrowserAssertion, std::string> decode_browser_assertion(const BrowserAssertionResponse& response);

// Verdict on one assertion at time `now` against the relying party the
// registry selected. On success the caller stores the returned counter and
// backup state into the credential.
std::expected<VerifiedAssertion, std::string> verify_browser_assertion(const ApprovalChallenge& challenge,
                                                                       const RegisteredCredential& credential,
                                                                       const DecodedBrowserAssertion& assertion,
                                                                       std::uint64_t now,
                                                                       const RelyingPartySelection& relying_party);

}  // namespace headless::web_authn
