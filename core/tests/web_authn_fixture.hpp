// Registrations and assertions recorded from Chromium's virtual authenticator
// (scripts/make-webauthn-fixtures.sh).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/web_authn/registration.hpp"
#include "headless/web_authn/web_authn.hpp"
#include "json/record.hpp"

namespace web_authn_fixture {

// One recorded session, with both challenges stored beside the values expected from them. Tests
// recompute a value from the challenge and compare it with the stored one, so the members belong
// together and must come from the same recording.
struct Recorded {
    headless::web_authn::RelyingParty relying_party;
    headless::web_authn::registration::RegistrationChallenge registration_challenge;
    std::string registration_challenge_value;
    headless::web_authn::registration::BrowserRegistrationResponse registration_response;
    // The challenge as it stands in the browser's client data, kept apart from the stored value so
    // that the two can be compared.
    std::string registration_client_challenge;
    headless::web_authn::RegisteredCredential credential;
    headless::web_authn::ApprovalChallenge approval_challenge;
    std::string approval_challenge_value;
    std::vector<headless::web_authn::BrowserAssertionResponse> assertions;
    std::vector<std::uint32_t> counters;
    headless::web_authn::BrowserAssertionResponse greased_assertion;
};

// Reads one top-level member as T and throws with the key in the message when it is absent or does
// not fit, so a bad fixture is named at once.
template <class T>
T member(const json::Value& doc, std::string_view key) {
    const json::Value* v = doc.get(key);
    if (v == nullptr) throw std::runtime_error("fixture lacks " + std::string(key));
    auto r = json::from_value<T>(*v);
    if (!r) throw std::runtime_error("fixture member " + std::string(key) + ": " + r.error().to_string());
    return std::move(*r);
}

inline Recorded load(const std::string& name) {
    // VANDR_SOURCE_DIR has to be defined by the build as a string. If the file cannot be opened,
    // the text stays empty, parsing fails, and the exception below names the fixture.
    std::ifstream in(std::string(VANDR_SOURCE_DIR) + "/core/tests/fixtures/web_authn/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto doc = json::parse(ss.str());
    if (!doc) throw std::runtime_error("fixture " + name + ": " + doc.error().to_string());
    Recorded r;
    const json::Value& rp = *doc->get("relying_party");
    r.relying_party = {rp.get("rp_id")->as_string(), rp.get("origin")->as_string()};
    r.registration_challenge =
        member<headless::web_authn::registration::RegistrationChallenge>(*doc, "registration_challenge");
    r.registration_challenge_value = doc->get("registration_challenge_value")->as_string();
    r.registration_response =
        member<headless::web_authn::registration::BrowserRegistrationResponse>(*doc, "registration_response");
    r.registration_client_challenge = doc->get("registration_client_data")->get("challenge")->as_string();
    r.credential = member<headless::web_authn::RegisteredCredential>(*doc, "credential");
    r.approval_challenge = member<headless::web_authn::ApprovalChallenge>(*doc, "approval_challenge");
    r.approval_challenge_value = doc->get("approval_challenge_value")->as_string();
    r.assertions = member<std::vector<headless::web_authn::BrowserAssertionResponse>>(*doc, "assertions");
    r.counters = member<std::vector<std::uint32_t>>(*doc, "assertion_counters");
    r.greased_assertion = member<headless::web_authn::BrowserAssertionResponse>(*doc, "greased_assertion");
    return r;
}

// Loaded on the first call and shared by later ones, so a test that wants to change something has
// to copy it first. If loading throws, the next call tries again.
inline const Recorded& plain() {
    static const Recorded r = load("plain_authenticator.json");
    return r;
}
inline const Recorded& backed_up() {
    static const Recorded r = load("backed_up_authenticator.json");
    return r;
}

}  // namespace web_authn_fixture
