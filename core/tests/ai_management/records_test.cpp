/*
 * Pins the JSON form of the settings records, results and inputs: which keys are written while a
 * field is empty, in what order they come out, and which inputs a reader accepts. Values leave
 * through to_compact, to_pretty or to_value and come back through from_text or from_value. Several
 * expected texts are compared literally, so a renamed, reordered or differently defaulted field
 * fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ai_settings/results.hpp"
#include "settings_fixtures.hpp"

namespace {

using namespace ai_settings;

// Fields left unset must still be written, as null or as an empty list. Each searched text holds
// key and value together, so a dropped key and a changed default both fail.
TEST(AiObjectRecords, BindingWithOnlyItsIdentityWritesEveryKey) {
    BindingRecord b;
    b.metadata = ai_test::meta("binding.one");
    b.ai_identity_id = "identity.one";
    const std::string text = *json::to_compact(b);
    for (const char* key : {"\"model_id\":null", "\"inference_engine_id\":null", "\"connection_id\":null",
                            "\"runtime_route_id\":null", "\"usage_policy_id\":null", "\"validation_record_id\":null",
                            "\"workspace_id\":null", "\"capability_ids\":[]", "\"last_observed_at\":null"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

// The direct writer follows declaration order, with the metadata's fields at the record's own top
// level, so id comes first and identity_type last. Going through a json::Value sorts the keys
// instead, which puts canonical_type first and validation_state last.
TEST(AiObjectRecords, CompactKeepsDeclarationOrderAndValueFormSortsKeys) {
    AIIdentityRecord id{ai_test::meta("identity.one"), "ai_cli"};
    const std::string compact = *json::to_compact(id);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(compact.rfind("{\"id\":", 0), 0u);
    EXPECT_NE(compact.find(",\"identity_type\":\"ai_cli\"}"), std::string::npos);
    const std::string sorted = json::to_value(id)->to_compact();
    EXPECT_EQ(sorted.rfind("{\"canonical_type\":", 0), 0u);
    EXPECT_NE(sorted.find("\"validation_state\":\"NOT_VALIDATED\"}"), std::string::npos);
}

TEST(AiObjectRecords, RegistryRoundTripsAndLastObservedMayBeMissingOrNull) {
    const auto registry = ai_test::small_registry();
    auto text = *json::to_pretty(registry);
    auto back = json::from_text<AiSettingsObjectRegistry>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*json::to_compact(*back), *json::to_compact(registry));

    // last_observed_at is left out altogether here, and must read as an empty optional instead of
    // failing.
    auto missing = json::from_text<AIIdentityRecord>(
        R"({"id":"a","schema_version":"1","created_at":"1","updated_at":"1","source":"s","status":"s","display_name":"d","canonical_type":"c","enabled":true,"provenance":"p","validation_state":"v","identity_type":"ai_cli"})");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->metadata.last_observed_at);
}

TEST(AiObjectRecords, AMissingMetadataKeyMakesTheRegistryUnreadable) {
    auto value = *json::to_value(ai_test::small_registry());
    // One key is removed from one identity, and the read of the whole registry has to fail, naming
    // that key.
    value.as_object().find("identities")->as_array()[0].as_object().erase("provenance");
    auto back = json::from_value<AiSettingsObjectRegistry>(std::move(value));
    ASSERT_FALSE(back);
    EXPECT_NE(back.error().message.find("provenance"), std::string::npos) << back.error().message;
}

TEST(AiSettingsResults, ConstantsAndKeyOrder) {
    AiSettingsDiscoveryResult running;
    running.status = "ALREADY_RUNNING";
    running.active_execution_id = "ai-worker-detect-1";
    EXPECT_EQ(*json::to_compact(running),
              R"({"observed_at":"","observations":[],"provider_calls_performed":false,"credentials_accessed":false,"version_commands_performed":false,"status":"ALREADY_RUNNING","execution_id":null,"active_execution_id":"ai-worker-detect-1","new_execution_started":false,"discovery_scope":"settings.ai_workers.auto_detect","worker_execution_count":0})");
    AiSettingsRestorePreviewResult preview;
    preview.restore.restore_id = "restore-preview-5";
    EXPECT_EQ(*json::to_compact(preview),
              R"({"restore":{"restore_id":"restore-preview-5","scope":"FACTORY_DEFAULTS_PREVIEW","custom_identity_count":0,"historical_evidence_preserved":true,"requires_confirmation":true,"result":"PREVIEW_ONLY"},"custom_identity_ids":[],"affected_scopes":["GLOBAL_USER_SETTINGS","WORKSPACE_OVERRIDES"],"preserved_scopes":["HISTORICAL_EVIDENCE","RUNTIME_OBSERVATIONS","CUSTOM_IDENTITIES_UNTIL_EXPLICIT_CONFIRMATION"]})");
}

TEST(AiSettingsInputs, SaveInputWithoutObjectsAndInArrayForm) {
    auto fresh = json::from_value<AiSettingsSaveInput>(*json::parse(R"({"settings":{"a":1}})"));
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_FALSE(fresh->expected_revision);
    EXPECT_TRUE(fresh->objects.identities.empty());
    // The validation input treats `objects` the same way.
    for (const char* text : {R"({"settings":{"a":1}})", R"([{"a":1}])"}) {
        // The array form gives the fields by position: the one element fills settings, and the
        // missing second one leaves objects empty.
        auto validation = json::from_value<AiSettingsValidationInput>(*json::parse(text));
        ASSERT_TRUE(validation) << text << ": " << validation.error().message;
        EXPECT_TRUE(validation->objects.bindings.empty());
    }
    // Leaving objects out is accepted, but an explicit null is refused.
    EXPECT_FALSE(json::from_value<AiSettingsValidationInput>(*json::parse(R"({"settings":{},"objects":null})")));
    auto array = json::from_value<AiConnectionValidationInput>(*json::parse(R"(["i","c","manual",null])"));
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(array->connection_type, "manual");
}

}  // namespace
