/*
 * Pins the exact outcome codes of the settings checks: secret denial, text limits, the setup
 * claim, the object registry and the layered validation report. Three of the tests walk a table of
 * inputs, and outcome turns a result into OK or its error text so that success and failure compare
 * alike. The registry cases and the failing report edit a small fixture registry, so an expected
 * code depends both on the edit and on the order in which the checks run.
 */
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "ai_settings_runtime/checks.hpp"
#include "ai_settings_runtime/validation.hpp"
#include "enterprise_binding/setup_claim.hpp"
#include "settings_fixtures.hpp"

namespace {

namespace rt = ai_settings_runtime;

std::string outcome(const std::expected<void, std::string>& r) { return r ? "OK" : r.error(); }

TEST(SecretDenial, KeysAndFragments) {
    struct Case { const char* json; const char* expected; };
    // Keys match whole and without regard to ASCII case: Api_Key is caught, while my_api_key and
    // apiKey are not. A null value passes but an empty string does not. Values are searched for
    // fragments, where a trailing space can count: "authorization: bearer" without one passes.
    // With a bad value in a and a bad key in b, the value is reported, as it comes first.
    const Case cases[] = {
        {R"({"api_key":null})", "OK"},
        {R"({"Api_Key":""})", "SECRET_BEARING_FIELD_DENIED"},
        {R"({"my_api_key":"x","apiKey":"y"})", "OK"},
        {R"({"h":"AUTHORIZATION: BEARER "})", "SECRET_BEARING_VALUE_DENIED"},
        {R"({"h":"authorization: bearer","b":"bearer"})", "OK"},
        {R"({"connections":[{"metadata":{"client_secret":1}}]})", "SECRET_BEARING_FIELD_DENIED"},
        {R"({"a":"x refresh_token=1","b":{"oauth_token":"t"}})", "SECRET_BEARING_VALUE_DENIED"},
        {"{\"\xef\xbc\xa1pi_key\":\"x\"}", "OK"},
        {R"(["Client_Secret=abc"])", "SECRET_BEARING_VALUE_DENIED"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(rt::deny_secret_bearing_values(*json::parse(c.json))), c.expected) << c.json;
}

TEST(TextValues, LengthInBytesAndControlCharacters) {
    // The limit is inclusive: 8192 bytes pass and 8193 fail.
    EXPECT_EQ(outcome(rt::validate_text_values(json::Value(std::string(8192, 'a')))), "OK");
    EXPECT_EQ(outcome(rt::validate_text_values(json::Value(std::string(8193, 'a')))), "SETTINGS_TEXT_VALUE_TOO_LONG");
    // Two-byte characters tell bytes from characters: counted as characters, this text would be
    // well inside the limit.
    std::string wide;
    while (wide.size() < 8193) wide += "\xc3\xa9";  // 4097 characters, 8194 bytes
    EXPECT_EQ(outcome(rt::validate_text_values(json::Value(wide))), "SETTINGS_TEXT_VALUE_TOO_LONG");
    // Inside the raw string the \n is a JSON escape, so the parser turns it into a real line feed,
    // which the check finds in a nested array.
    EXPECT_EQ(outcome(rt::validate_text_values(*json::parse(R"({"a":["x\ny"]})"))), "SETTINGS_CONTROL_CHARACTER_DENIED");
    // Object keys are not examined, so the same character in a key passes.
    EXPECT_EQ(outcome(rt::validate_text_values(*json::parse(R"({"a\nb":"fine"})"))), "OK");
    // The two bytes encode U+0085, a control character beyond ASCII, so a test for bytes below
    // 0x20 would not find it.
    EXPECT_EQ(outcome(rt::validate_text_values(json::Value("x\xc2\x85y"))), "SETTINGS_CONTROL_CHARACTER_DENIED");
}

TEST(SetupBindingClaim, OnlyNotBoundWordsPass) {
    struct Case { const char* json; bool ok; };
    // A missing setup, one that is not an object, and a null status make no claim and pass. Once a
    // status is present it must match an accepted word exactly, so a trailing space, lower case or
    // a non-string value fails.
    const Case cases[] = {
        {R"({})", true}, {R"({"setup":[1]})", true}, {R"({"setup":{"universal_ai_binding_status":null}})", true},
        {R"({"setup":{"universal_ai_binding_status":"CANDIDATE_NOT_VALIDATED"}})", true},
        {R"({"setup":{"universal_ai_binding_status":"NOT_BOUND "}})", false},
        {R"({"setup":{"universal_ai_binding_status":"not_bound"}})", false},
        {R"({"setup":{"universal_ai_binding_status":true}})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enterprise_binding::validate_setup_binding_claim(*json::parse(c.json)).has_value(), c.ok) << c.json;
}

TEST(ObjectRegistry, FirstProblemWins) {
    using R = ai_settings::AiSettingsObjectRegistry;
    struct Case { const char* name; void (*edit)(R&); const char* expected; };
    const Case cases[] = {
        {"valid", [](R&) {}, "OK"},
        {"blank id", [](R& r) { r.identities[0].metadata.id = "  "; }, "AI_IDENTITY_ID_REQUIRED"},
        {"leading space", [](R& r) { r.identities[0].metadata.id = " abc"; }, "AI_IDENTITY_ID_INVALID"},
        {"161 letters", [](R& r) { r.identities[0].metadata.id = std::string(161, 'a'); }, "AI_IDENTITY_ID_INVALID"},
        {"non-ASCII", [](R& r) { r.identities[0].metadata.id = "\xc3\xa9"; }, "AI_IDENTITY_ID_INVALID"},
        {"duplicate model",
         [](R& r) {
             r.models.push_back({ai_test::meta("m"), "f", {}, "local", {}});
             r.models.push_back({ai_test::meta("m"), "f", {}, "local", {}});
         },
         "DUPLICATE_MODEL_ID"},
        {"model shares a connection id",
         [](R& r) { r.models.push_back({ai_test::meta("connection.claude"), "f", {}, "local", {}}); },
         "DUPLICATE_GLOBAL_OBJECT_ID"},
        {"bad id before dangling binding",
         [](R& r) {
             // Two problems at once: the id is the one reported, so id checks come before
             // reference checks.
             r.identities[0].metadata.id = "bad id";
             r.bindings[0].model_id = "nowhere";
         },
         "AI_IDENTITY_ID_INVALID"},
        {"blank name and bad type",
         [](R& r) {
             // Again two problems, and the display name is reported before the type; the next case
             // shows the type problem on its own.
             r.identities[0].metadata.display_name = " ";
             r.identities[0].identity_type = "AI_CLI";
         },
         "AI_IDENTITY_DISPLAY_NAME_INVALID"},
        {"upper-case type", [](R& r) { r.identities[0].identity_type = "AI_CLI"; }, "AI_IDENTITY_TYPE_UNSUPPORTED"},
        {"connection type", [](R& r) { r.connections[0].connection_type = "socket"; }, "AI_CONNECTION_TYPE_UNSUPPORTED"},
        {"lower-case decision", [](R& r) { r.usage_policies[0].decision = "allow"; }, "AI_USAGE_POLICY_DECISION_UNKNOWN"},
        {"route to nowhere", [](R& r) { r.runtime_routes[0].connection_id = "x"; }, "DANGLING_ROUTE_CONNECTION_REFERENCE"},
        {"validation of a binding",
         [](R& r) {
             ai_settings::ValidationRecord v;
             v.metadata = ai_test::meta("validation.one");
             v.target_object_id = "binding.claude";
             r.validations.push_back(v);
         },
         "DANGLING_VALIDATION_TARGET_REFERENCE"},
        {"minimal binding",
         [](R& r) {
             // Replaces the fixture's binding with one that names just an identity. The references
             // left unset are accepted, so unset means absent and not dangling.
             r.bindings[0] = ai_settings::BindingRecord{};
             r.bindings[0].metadata = ai_test::meta("binding.min");
             r.bindings[0].ai_identity_id = "identity.claude";
         },
         "OK"},
        {"policy capability", [](R& r) { r.usage_policies[0].capability_id = "x"; }, "DANGLING_USAGE_POLICY_REFERENCE"},
        {"proof connection",
         [](R& r) {
             r.execution_proofs.push_back({ai_test::meta("proof"), "identity.claude", "x", "NONE", {}, {}});
         },
         "DANGLING_EXECUTION_PROOF_REFERENCE"},
    };
    for (const auto& c : cases) {
        // A fresh registry for each case keeps one edit from leaking into the next.
        R r = ai_test::small_registry();
        c.edit(r);
        EXPECT_EQ(outcome(rt::validate_object_registry(r)), c.expected) << c.name;
    }
}

// Flattens the report to its results, so that one comparison covers the number, order and outcome
// of the layers.
std::vector<std::string> results_of(const ai_settings::AiSettingsValidationResult& r) {
    std::vector<std::string> out;
    for (const auto& l : r.layers) out.push_back(l.result);
    return out;
}

TEST(ValidationReport, ElevenLayers) {
    // With empty settings and no objects, the first four layers pass and the other seven are not
    // performed; that makes the report PARTIAL, not PASS.
    ai_settings::AiSettingsValidationInput empty{*json::parse("{}"), {}};
    auto r = rt::run_settings_validation(empty);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, "PARTIAL");
    EXPECT_EQ(results_of(*r), (std::vector<std::string>{"PASS", "PASS", "PASS", "PASS", "NOT_PERFORMED",
                                                        "NOT_PERFORMED", "NOT_PERFORMED", "NOT_PERFORMED",
                                                        "NOT_PERFORMED", "NOT_PERFORMED", "NOT_PERFORMED"}));
    EXPECT_EQ(r->layers[0].layer, "SCHEMA_VALIDATION");
    EXPECT_EQ(r->layers[10].layer, "EVIDENCE_VALIDATION");

    // Every layer is still computed when earlier ones fail.
    ai_settings::AiSettingsValidationInput bad{*json::parse(R"(["token api_key=1"])"), ai_test::small_registry()};
    // Reusing a connection's id for a model gives the duplicate id reason in the third layer,
    // while the secret fragment in the settings gives the reason in the fourth.
    bad.objects.models.push_back({ai_test::meta("connection.claude"), "f", {}, "local", {}});
    bad.objects.connections[0].metadata.validation_state = "validated";
    // An observation marked NOT_PERFORMED does not count as authorization, so the sixth layer
    // stays unperformed until a GRANTED one is added further down.
    bad.objects.authorization_observations.push_back({ai_test::meta("auth.1"), "identity.claude", "NOT_PERFORMED", "r"});
    r = rt::run_settings_validation(bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, "FAIL");
    EXPECT_EQ(results_of(*r), (std::vector<std::string>{"FAIL", "PASS", "FAIL", "FAIL", "FAIL", "NOT_PERFORMED",
                                                        "PASS", "NOT_PERFORMED", "NOT_PERFORMED", "NOT_PERFORMED",
                                                        "NOT_PERFORMED"}));
    EXPECT_EQ(r->layers[2].reason, "DUPLICATE_GLOBAL_OBJECT_ID");
    EXPECT_EQ(r->layers[3].reason, "SECRET_BEARING_VALUE_DENIED");
    bad.objects.authorization_observations.push_back({ai_test::meta("auth.2"), "identity.claude", "GRANTED", "r"});
    // One granted observation is enough, even beside the unperformed one and with other layers
    // failing.
    EXPECT_EQ(rt::run_settings_validation(bad)->layers[5].result, "PASS");
    const std::string text = *json::to_compact(*r);
    // The closing brace in the searched text pins both flags as false and as the last two fields
    // of their object.
    EXPECT_NE(text.find("\"provider_calls_performed\":false,\"credentials_accessed\":false}"), std::string::npos);
}

}  // namespace
