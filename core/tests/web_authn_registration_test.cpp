/*
 * Checks the registration challenge value against recorded browser sessions, the conditions a
 * challenge must meet, and the JSON forms of the stored records. The recordings come from
 * web_authn_fixture and are loaded once, so tests copy a challenge before changing it. The
 * condition tests feed altered copies to registration_challenge_value and compare the error code;
 * the record tests write a value, read it back, and then disturb its JSON to see what the reader
 * refuses.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "headless/util/util.hpp"
#include "headless/web_authn/registration.hpp"
#include "web_authn_fixture.hpp"

using namespace headless::web_authn;
using namespace headless::web_authn::registration;
using web_authn_fixture::backed_up;
using web_authn_fixture::plain;
using web_authn_fixture::Recorded;

// Two comparisons close the loop: the computed value must equal the one stored with the recording
// and also the one found in the browser's client data. A change to how the value is derived would
// break both.
TEST(RegistrationChallengeValue, MatchesWhatTheBrowserSigned) {
    for (const Recorded* f : {&plain(), &backed_up()}) {
        auto value = registration_challenge_value(f->registration_challenge, f->relying_party);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(*value, f->registration_challenge_value);
        EXPECT_EQ(*value, f->registration_client_challenge);
    }
}

TEST(RegistrationChallengeValue, ConditionsOfAValidChallenge) {
    const RegistrationChallenge good = plain().registration_challenge;
    const RelyingPartySelection rp = plain().relying_party;
    // Stands for a registry in which no relying party is selected; the selection holds an error in
    // place of a relying party.
    const RelyingPartySelection none = std::unexpected(std::string(RELYING_PARTY_NOT_SELECTED));
    struct Case {
        const char* name;
        std::function<void(RegistrationChallenge&)> mutate;
        // The error is the code itself, so it is compared directly with this text.
        std::string_view code;  // empty: accepted
        // Null means the recorded relying party is used; only the cases about a missing selection
        // set it.
        const RelyingPartySelection* selection = nullptr;
    };
    // Together the cases fix the order of checks. An undecodable nonce is reported even with
    // nothing selected, but a nonce that decodes to 31 bytes is then reported as a missing
    // selection, so its length is checked only after the selection. The lifetime limit is
    // inclusive: 120 passes, while 121 and 0 are refused.
    const Case cases[] = {
        {"unchanged", [](RegistrationChallenge&) {}, {}},
        // the nonce is decoded before the registry is asked
        {"undecodable nonce, nothing selected", [](auto& c) { c.nonce += "="; }, REGISTRATION_CHALLENGE_INVALID,
         &none},
        {"short nonce, nothing selected", [](auto& c) { c.nonce = base64url_encode(Bytes(31, 9)); }, RELYING_PARTY_NOT_SELECTED, &none},
        {"valid, nothing selected", [](auto&) {}, RELYING_PARTY_NOT_SELECTED, &none},
        {"nonce 31 bytes", [](auto& c) { c.nonce = base64url_encode(Bytes(31, 9)); }, REGISTRATION_CHALLENGE_INVALID},
        {"protocol", [](auto& c) { c.protocol = "vandr.builder-approval.webauthn.v1"; },
         REGISTRATION_CHALLENGE_INVALID},
        {"admin role is the builder's", [](auto& c) { c.admin_role = "customer-access-role:builder"; },
         REGISTRATION_CHALLENGE_INVALID},
        {"target role is the admin's", [](auto& c) { c.target_role = CREDENTIAL_ADMIN_ROLE; },
         REGISTRATION_CHALLENGE_INVALID},
        {"target digest upper case",
         [](auto& c) {
             // Raises the whole text to upper case, prefix included; the next line puts the seven
             // characters of the prefix back, so only the hex digits are wrong.
             for (auto& ch : c.target_certificate_digest) ch = static_cast<char>(std::toupper(ch));
             c.target_certificate_digest.replace(0, 7, "sha256:");
         },
         REGISTRATION_CHALLENGE_INVALID},
        {"admin digest without prefix", [](auto& c) { c.admin_certificate_digest.erase(0, 7); },
         REGISTRATION_CHALLENGE_INVALID},
        {"lifetime 120", [](auto& c) { c.expires_at = c.issued_at + 120; }, {}},
        {"lifetime 121", [](auto& c) { c.expires_at = c.issued_at + 121; }, REGISTRATION_CHALLENGE_INVALID},
        {"lifetime 0", [](auto& c) { c.expires_at = c.issued_at; }, REGISTRATION_CHALLENGE_INVALID},
        {"rp id not selected", [](auto& c) { c.rp_id = "example.com"; }, REGISTRATION_CHALLENGE_INVALID},
        {"origin not selected", [](auto& c) { c.origin = "https://localhost"; }, REGISTRATION_CHALLENGE_INVALID},
        {"admin binding empty", [](auto& c) { c.admin_binding_id.clear(); }, REGISTRATION_CHALLENGE_INVALID},
        {"admin subject empty", [](auto& c) { c.admin_subject_id.clear(); }, REGISTRATION_CHALLENGE_INVALID},
        {"gateway empty", [](auto& c) { c.gateway_instance.clear(); }, REGISTRATION_CHALLENGE_INVALID},
        {"target binding empty", [](auto& c) { c.target_binding_id.clear(); }, REGISTRATION_CHALLENGE_INVALID},
        {"target subject empty", [](auto& c) { c.target_subject_id.clear(); }, REGISTRATION_CHALLENGE_INVALID},
        {"customer empty", [](auto& c) { c.customer_id.clear(); }, REGISTRATION_CHALLENGE_INVALID},
        {"release empty", [](auto& c) { c.release_id.clear(); }, REGISTRATION_CHALLENGE_INVALID},
        {"installation empty", [](auto& c) { c.installation_id.clear(); }, REGISTRATION_CHALLENGE_INVALID},
    };
    for (const auto& c : cases) {
        // The change is made to a copy, so good stays valid for the next case and for the
        // comparison after the loop.
        RegistrationChallenge ch = good;
        c.mutate(ch);
        auto v = registration_challenge_value(ch, c.selection ? *c.selection : rp);
        if (c.code.empty()) {
            EXPECT_TRUE(v) << c.name << ": " << (v ? "" : v.error());
        } else {
            ASSERT_FALSE(v) << c.name;
            EXPECT_EQ(v.error(), c.code) << c.name;
        }
    }

    RegistrationChallenge other = good;
    other.installation_id = "installation-7f3b";
    // Both challenges are valid and differ only in the installation, so the value has to depend on
    // it; otherwise a response for one installation would fit another.
    EXPECT_NE(registration_challenge_value(other, rp).value(), registration_challenge_value(good, rp).value());
}

TEST(RegistrationRecords, BuilderCredentialRecordRoundTrip) {
    const Recorded& f = plain();
    const RegistrationChallenge& ch = f.registration_challenge;
    // The stored id is a prefixed digest of the raw credential bytes, not of their base64url text.
    // Bindings, subjects and the release are copied from the challenge, which ties the record to
    // the request it came from.
    BuilderCredentialRecord rec{
        .credential_id_sha256 = headless::util::sha256_prefixed(
            std::string_view(reinterpret_cast<const char*>(f.credential.credential_id.data()),
                             f.credential.credential_id.size())),
        .target_certificate_digest = ch.target_certificate_digest,
        .target_binding_id = ch.target_binding_id,
        .target_subject_id = ch.target_subject_id,
        .customer_id = ch.customer_id,
        .release_id = ch.release_id,
        .installation_id = ch.installation_id,
        .enrolled_by_admin_binding_id = ch.admin_binding_id,
        .credential = f.credential,
        .state = BuilderCredentialState::Active,
        .enrolled_at = ch.issued_at + 5,
        .revoked_at = std::nullopt,
    };
    auto pretty = json::to_pretty(rec).value();
    // Members are written in the record's own order, not sorted, and an empty revoked_at is
    // written as null. The recorded issue time is 1781600000, and the 5 seconds added above give
    // 1781600005.
    EXPECT_TRUE(pretty.ends_with("\"state\": \"ACTIVE\",\n  \"enrolled_at\": 1781600005,\n  \"revoked_at\": null\n}"))
        << pretty;
    EXPECT_EQ(json::from_text<BuilderCredentialRecord>(pretty).value(), rec);

    json::Value v = json::to_value(rec).value();
    // An absent revoked_at reads the same as null, so the result still equals the record.
    v.as_object().erase("revoked_at");
    EXPECT_EQ(json::from_value<BuilderCredentialRecord>(v).value(), rec);
    v.as_object().insert_or_assign("extra", json::Value(true));
    // Unknown members are refused here, unlike in the call budget, and the message lists the known
    // ones in their written order. Renaming or reordering a member changes this text.
    EXPECT_EQ(json::from_value<BuilderCredentialRecord>(v).error().message,
              "unknown field `extra`, expected one of `credential_id_sha256`, `target_certificate_digest`, "
              "`target_binding_id`, `target_subject_id`, `customer_id`, `release_id`, `installation_id`, "
              "`enrolled_by_admin_binding_id`, `credential`, `state`, `enrolled_at`, `revoked_at`");
    // The extra member is taken out first, so the missing state is the only thing left to report.
    v.as_object().erase("extra");
    v.as_object().erase("state");
    EXPECT_EQ(json::from_value<BuilderCredentialRecord>(v).error().message, "missing field `state`");
    v.as_object().insert_or_assign("state", json::Value("REVOKED"));
    // Only the spelling of the state is judged: revoked_at is still absent at this point, and the
    // record is read all the same.
    EXPECT_EQ(json::from_value<BuilderCredentialRecord>(v).value().state, BuilderCredentialState::Revoked);
    v.as_object().insert_or_assign("state", json::Value("DELETED"));
    // A spelling outside the known states is refused instead of falling back to a default.
    EXPECT_FALSE(json::from_value<BuilderCredentialRecord>(v));
    EXPECT_EQ(json::from_value<BuilderCredentialRecord>(json::Value(1)).error().message,
              "invalid type: integer `1`, expected struct BuilderCredentialRecord");
}

TEST(RegistrationRecords, RegistrationChallengeRecordOrderAndMembers) {
    const Recorded& f = plain();
    // A challenge that has only been issued has neither a credential digest nor a time of use, so
    // both optional members start empty.
    RegistrationChallengeRecord rec{f.registration_challenge, f.registration_challenge_value,
                                    RegistrationChallengeState::Issued, std::nullopt, std::nullopt};
    auto compact = json::to_compact(rec).value();
    // Empty optional members are written as null rather than left out, which keeps the set of
    // members the same in each state.
    EXPECT_TRUE(compact.ends_with(",\"state\":\"ISSUED\",\"credential_id_sha256\":null,\"consumed_at\":null}"))
        << compact;
    EXPECT_EQ(json::from_text<RegistrationChallengeRecord>(compact).value(), rec);

    // The required members are missing as well, yet the unknown one is what gets reported.
    auto extra = json::from_value<RegistrationChallengeRecord>(json::parse(R"({"extra":1})").value());
    EXPECT_EQ(extra.error().message,
              "unknown field `extra`, expected one of `challenge`, `challenge_value`, `state`, "
              "`credential_id_sha256`, `consumed_at`");

    auto challenge = json::to_compact(f.registration_challenge).value();
    // Only the start and the end are pinned, which fixes protocol and nonce as the first members
    // and rp_id and origin as the last without repeating the recorded values between them.
    EXPECT_TRUE(challenge.starts_with("{\"protocol\":\"vandr.builder-registration.webauthn.v1\",\"nonce\":"));
    EXPECT_TRUE(challenge.ends_with(",\"rp_id\":\"localhost\",\"origin\":\"" + f.relying_party.origin + "\"}"));
    json::Value no_role = json::to_value(f.registration_challenge).value();
    no_role.as_object().erase("target_role");
    // Unlike the optional members of the records, the target role has no default when it is
    // absent.
    EXPECT_EQ(json::from_value<RegistrationChallenge>(no_role).error().message, "missing field `target_role`");
}

TEST(RegistrationRecords, BrowserRegistrationResponseCompactForm) {
    const auto& r = plain().registration_response;
    // The recorded texts are put between quotes without escaping, so this comparison relies on
    // their holding no character that JSON would escape.
    EXPECT_EQ(json::to_compact(r).value(),
              "{\"schema_version\":\"" + r.schema_version + "\",\"operation\":\"" + r.operation +
                  "\",\"credential_id\":\"" + r.credential_id + "\",\"client_data_json\":\"" + r.client_data_json +
                  "\",\"attestation_object\":\"" + r.attestation_object + "\"}");
    // The credential id the browser reported is the one stored for the builder.
    EXPECT_EQ(base64url_decode(r.credential_id).value(), plain().credential.credential_id);
}
