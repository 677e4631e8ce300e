// The execution core's compiled-in compatibility and schema version registries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ziz/compatibility.hpp"
#include "ziz/schema.hpp"

namespace {

using ziz::compatibility::CompatibilityRequirement;
using ziz::compatibility::CompatibilityState;

// A requirement in which each field is on its list; the tests change single fields of it. The
// values are given by position, so they depend on the order of the struct's members.
CompatibilityRequirement supported() {
    return {"ziz.ipc.v1", "0.1.0", "v1", "v1", "v1", "v1", "ziz.execution_envelope.v1"};
}

// Three outcomes are told apart: all fields listed is compatible, a value not on its list is
// incompatible, and a blank field makes the answer unknown.
TEST(ZizCompatibility, ResolvesEachFieldAgainstItsOwnList) {
    struct Case {
        const char* name;
        std::function<void(CompatibilityRequirement&)> change;
        CompatibilityState expected;
    };
    // Values are compared untrimmed, so "0.1.0 " is not "0.1.0", yet a field of spaces alone
    // counts as blank. Blank wins over unsupported: an empty report schema together with engine
    // 9.9.9 gives unknown, not incompatible.
    const std::vector<Case> cases = {
        {"all supported", [](auto&) {}, CompatibilityState::Compatible},
        {"engine with trailing blank", [](auto& r) { r.engine_version = "0.1.0 "; }, CompatibilityState::Incompatible},
        {"later engine", [](auto& r) { r.engine_version = "0.2.0"; }, CompatibilityState::Incompatible},
        // Lists are not interchangeable: "v1" is a runtime API version, not a client API version.
        {"value of another list", [](auto& r) { r.client_api_version = "v1"; }, CompatibilityState::Incompatible},
        {"plan schema", [](auto& r) { r.plan_schema_version = "ziz.ipc.v1"; }, CompatibilityState::Incompatible},
        {"blank report schema beats an unsupported field",
         [](auto& r) {
             r.report_schema_version = "";
             r.engine_version = "9.9.9";
         },
         CompatibilityState::UnknownCompatibility},
        {"spaces only", [](auto& r) { r.sync_protocol_version = "  "; }, CompatibilityState::UnknownCompatibility},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a change does not carry over to the next.
        auto req = supported();
        c.change(req);
        auto state = ziz::compatibility::resolve(req);
        // An incompatible requirement is still a successful result; the error side is for a
        // registry that cannot be read, as the next test shows.
        ASSERT_TRUE(state);
        EXPECT_EQ(*state, c.expected);
    }
}

TEST(ZizCompatibility, MalformedRegistry) {
    // An object without its lists, one with a single empty list, text that is not JSON, and JSON
    // that is not an object. They share one message, so a caller cannot tell bad syntax from a
    // missing list.
    for (const char* text : {"{}", "{\"supported\": {\"engine_versions\": []}}", "[", "null"}) {
        auto state = ziz::compatibility::resolve_against(text, supported());
        ASSERT_FALSE(state) << text;
        EXPECT_EQ(state.error().message, "compatibility registry is malformed");
        EXPECT_EQ(state.error().code, error::VandrErrorCode::RuntimeIncompatible);
        EXPECT_EQ(state.error().category, 3);
        // The same registry text would fail again, so the error must not invite a retry.
        EXPECT_FALSE(state.error().retryable);
    }
}

TEST(ZizSchema, AcceptsOnlyTheListedVersions) {
    EXPECT_TRUE(ziz::schema::validate_ipc_schema("ziz.ipc.v1"));
    // A later version, a version from the other schema's list, an empty string and a change of
    // case are all refused, so the match is exact and the two lists stay separate.
    for (const char* other : {"ziz.ipc.v2", "ziz.execution_envelope.v1", "", "ZIZ.IPC.V1"}) {
        auto r = ziz::schema::validate_ipc_schema(other);
        ASSERT_FALSE(r) << other;
        EXPECT_EQ(r.error().message, "ZIZ IPC schema version is unsupported");
        EXPECT_EQ(r.error().code, error::VandrErrorCode::IpcSchemaVersionMismatch);
        EXPECT_EQ(r.error().category, 2);
    }
    EXPECT_TRUE(ziz::schema::validate_execution_plan_schema("ziz.execution_envelope.v1"));
    // The IPC version is refused here, the mirror of the envelope version refused above.
    auto plan = ziz::schema::validate_execution_plan_schema("ziz.ipc.v1");
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, "execution plan schema version is unsupported");
}

TEST(ZizSchema, PoliciesAndMalformedRegistry) {
    // A well-formed registry that lists both versions but sets the policy for unknown fields to
    // IGNORE.
    const std::string lenient = R"({"execution_plan_schema_versions":["ziz.execution_envelope.v1"],)"
                                R"("ipc_schema_versions":["ziz.ipc.v1"],"unknown_field_policy":"IGNORE",)"
                                R"("missing_required_field_policy":"REJECT"})";
    // The version is listed, and the plan is refused all the same: plan validation also depends on
    // the registry's policies. The message is the one for an unlisted version, so it does not
    // point to the policy.
    auto plan = ziz::schema::validate_execution_plan_schema_against(lenient, "ziz.execution_envelope.v1");
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, "execution plan schema version is unsupported");
    // The IPC check accepts the same registry, so the lenient policy does not matter to it.
    EXPECT_TRUE(ziz::schema::validate_ipc_schema_against(lenient, "ziz.ipc.v1"));

    // The wanted version is listed, but the plan list and both policies are absent. The registry
    // has to be complete before a version is looked up, even for a check that uses only one list.
    auto broken = ziz::schema::validate_ipc_schema_against(R"({"ipc_schema_versions":["ziz.ipc.v1"]})", "ziz.ipc.v1");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "ZIZ schema registry is malformed");
    EXPECT_EQ(broken.error().category, 2);
}

TEST(ZizErrors, SecretsInMessagesAreRedacted) {
    // The whole message is replaced, not just the part after the equals sign, so "bad" is lost
    // too. The word token on its own, as in the next line, does not set this off.
    EXPECT_EQ(error::sanitize_message("bad TOKEN=abc"), "redacted sensitive diagnostic");
    EXPECT_EQ(error::sanitize_message("no token here"), "no token here");
    EXPECT_EQ(error::sanitize_message("password: x"), "password: x");
}

}  // namespace
