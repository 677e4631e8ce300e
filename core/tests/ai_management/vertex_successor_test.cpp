#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "ai_settings_runtime/settings.hpp"
#include "ai_settings_runtime/store.hpp"
#include "ai_settings_runtime/vertex_successor_binding.hpp"
#include "settings_fixtures.hpp"
#include "store_test_support.hpp"

namespace {

namespace rt = ai_settings_runtime;
namespace fs = std::filesystem;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;

const fs::path WORK_ORDER = fs::path(VANDR_SOURCE_DIR) / "core/assets/ai_settings/vertex-successor-work-order.txt";

struct SourceScope {
    explicit SourceScope(const std::optional<std::string>& value) {
        if (value) ::setenv(rt::VERTEX_SUCCESSOR_SOURCE_VARIABLE, value->c_str(), 1);
        else ::unsetenv(rt::VERTEX_SUCCESSOR_SOURCE_VARIABLE);
    }
    ~SourceScope() { ::unsetenv(rt::VERTEX_SUCCESSOR_SOURCE_VARIABLE); }
};

TEST(VertexSuccessorAuthority, LoadsAndChecksItsWorkOrderSource) {
    auto authority = rt::load_vertex_successor_authority();
    ASSERT_TRUE(authority) << authority.error();
    EXPECT_EQ(authority->authority_id, "vertex-successor-authority-20260728");
    EXPECT_EQ(authority->budget.authorized_calls, 1u);
    TempDir tmp;
    const fs::path copy = tmp.path() / "order.txt", changed = tmp.path() / "changed.txt", link = tmp.path() / "link";
    spit(copy, slurp(WORK_ORDER));
    std::string bytes = slurp(WORK_ORDER);
    bytes[0] ^= 1;
    spit(changed, bytes);
    fs::create_symlink(copy, link);
    struct Case { std::optional<std::string> value; const char* expected; };
    const Case cases[] = {
        {std::nullopt, "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_NOT_CONFIGURED"},
        {"relative/order.txt", "VERTEX_SUCCESSOR_AUTHORITY_PATH_INVALID"},
        {(tmp.path() / "x" / ".." / "order.txt").string(), "VERTEX_SUCCESSOR_AUTHORITY_PATH_INVALID"},
        {(tmp.path() / "absent").string(), "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_MISSING"},
        {link.string(), "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_INVALID"},
        {tmp.path().string(), "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_INVALID"},
        {changed.string(), "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_DIGEST_MISMATCH"},
        {copy.string(), "OK"},
    };
    for (const auto& c : cases) {
        SourceScope scope(c.value);
        auto r = rt::verify_vertex_successor_authority_source(*authority);
        EXPECT_EQ(r ? std::string("OK") : r.error(), c.expected) << c.value.value_or("(unset)");
    }
}

std::string consumption(const std::string& calls = "1", const std::string& budget = "vertex-successor-budget-20260728") {
    return R"({"schema":"zelk.vertex_successor.shared_consumption.v1","authority_id":"vertex-successor-authority-20260728","approval_id":"vertex-successor-approval-20260728","budget_id":")" +
           budget + R"(","projection_id":"code-assistant","provider_id":"google_vertex_ai","work_order_sha256":")" +
           rt::load_vertex_successor_authority()->work_order_sha256 + R"(","calls_consumed":)" + calls +
           R"(,"approval_consumed":true,"consumed_before_provider_call":true,"evidence_root_changes_reset_budget":false,"haa":"NOT_CLAIMED","production_proof":"NOT_CLAIMED","final_receipt":"NOT_CLAIMED"})";
}

TEST(VertexSuccessorAuthority, ConsumptionFailsClosed) {
    SourceScope scope(WORK_ORDER.string());
    TempDir tmp;
    EXPECT_EQ(*rt::vertex_successor_consumption_state(tmp.path()), 0u);
    const fs::path record = rt::vertex_successor_consumption_record_path(tmp.path(), *rt::load_vertex_successor_authority());
    fs::create_directories(record.parent_path());
    struct Case { std::string text; std::string expected; };
    const Case cases[] = {
        {consumption(), "1"},
        {consumption("2"), "VERTEX_SUCCESSOR_CONSUMPTION_RECORD_MISMATCH"},
        {consumption("1", "another-budget"), "VERTEX_SUCCESSOR_CONSUMPTION_RECORD_MISMATCH"},
        {R"({"schema":"x"})", "VERTEX_SUCCESSOR_CONSUMPTION_RECORD_INVALID"},
        {"", "VERTEX_SUCCESSOR_CONSUMPTION_RECORD_INVALID"},
    };
    for (const auto& c : cases) {
        spit(record, c.text);
        auto r = rt::vertex_successor_consumption_state(tmp.path());
        EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.expected) << c.text;
    }
    // A record that exists but cannot be reached is not "unspent".
    fs::remove(record);
    fs::remove(record.parent_path());
    spit(record.parent_path(), "a file where the folder should be");
    EXPECT_EQ(rt::vertex_successor_consumption_state(tmp.path()).error(), "VERTEX_SUCCESSOR_CONSUMPTION_RECORD_READ_FAILED");
}

void seed_settings(const fs::path& app, std::string_view settings) {
    ai_settings::AiSettingsSaveInput in;
    in.settings = *json::parse(settings);
    in.objects = ai_test::small_registry();
    ASSERT_TRUE(rt::save_ai_settings(app, in));
}

TEST(VertexSuccessorBinding, BindsOnceOrAgainUntilConsumed) {
    SourceScope scope(WORK_ORDER.string());
    TempDir tmp;
    EXPECT_EQ(rt::bind_vertex_successor(tmp.path()).error(), "VERTEX_SUCCESSOR_SETTINGS_STORE_MISSING");
    EXPECT_FALSE(fs::exists(rt::settings_store_path(tmp.path())));
    seed_settings(tmp.path(), R"({"theme":"dark","ai_identities":{"vertex_ai":{"runtime_truth_projection":{"x":1}}}})");
    auto first = rt::bind_vertex_successor(tmp.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->binding.settings_enabled);
    EXPECT_EQ(first->binding.settings_validation_state, "VALIDATED");
    EXPECT_EQ(first->mutation.principal, "QX_WORK_ORDER_VERTEX_SUCCESSOR_BINDING");
    EXPECT_EQ(first->binding.revision, 2u);
    EXPECT_EQ(json::to_compact(first->binding)->rfind(R"({"identity_id":"vertex_ai","model_object_id":)", 0), 0u);
    auto second = rt::bind_vertex_successor(tmp.path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->binding.revision, 3u);
    const auto envelope = *rt::load_ai_settings(tmp.path())->envelope;
    EXPECT_EQ(envelope.objects.identities.size(), 2u);
    EXPECT_EQ(envelope.objects.identities.back().metadata.id, "vertex_ai");
    EXPECT_EQ(envelope.objects.bindings.back().metadata.id, "vertex_ai::binding");
    const auto& identity = *envelope.settings.get("ai_identities")->get("vertex_ai");
    EXPECT_FALSE(identity.get("runtime_truth_projection"));
    EXPECT_TRUE(identity.get("user_registered")->as_bool());
    EXPECT_EQ(envelope.settings.get("theme")->as_string(), "dark");
    EXPECT_EQ(envelope.settings.get("ai_bindings")->get("vertex_ai")->get("workspace_id")->as_string(), "GLOBAL");
    const std::string text = *json::to_compact(*second);
    EXPECT_NE(text.find("\"provider_calls_performed\":false,\"credentials_accessed\":false}"), std::string::npos);

    // The settings show the approval spent: every later binding is refused.
    ai_settings::AiSettingsSaveInput in;
    in.expected_revision = envelope.revision;
    in.settings = envelope.settings;
    in.objects = envelope.objects;
    in.objects.authorization_observations.back().authorization_state = "PROGRAM_APPROVAL_CONSUMED";
    ASSERT_TRUE(rt::save_ai_settings(tmp.path(), in));
    EXPECT_EQ(rt::bind_vertex_successor(tmp.path()).error(), "VERTEX_SUCCESSOR_APPROVAL_ALREADY_CONSUMED");
}

TEST(VertexSuccessorBinding, RefusesDocumentsItCannotExtend) {
    SourceScope scope(WORK_ORDER.string());
    struct Case { const char* settings; const char* expected; };
    const Case cases[] = {{R"([1])", "SETTINGS_ROOT_OBJECT_REQUIRED"},
                          {R"({"ai_models":[]})", "AI_MODELS_OBJECT_REQUIRED"},
                          {R"({"ai_identities":"x"})", "AI_IDENTITIES_OBJECT_REQUIRED"}};
    for (const auto& c : cases) {
        TempDir tmp;
        seed_settings(tmp.path(), c.settings);
        const std::string before = slurp(rt::settings_store_path(tmp.path()));
        EXPECT_EQ(rt::bind_vertex_successor(tmp.path()).error(), c.expected);
        EXPECT_EQ(slurp(rt::settings_store_path(tmp.path())), before);
    }
    TempDir tmp;
    seed_settings(tmp.path(), "{}");
    EXPECT_EQ(rt::bind_vertex_successor_settings(rt::settings_store_path(tmp.path()),
                                                 rt::settings_mutation_log_path(tmp.path()), std::string(64, '0'))
                  .error(),
              "VERTEX_SUCCESSOR_SETTINGS_AUTHORITY_MISMATCH");
    ::unsetenv(rt::VERTEX_SUCCESSOR_SOURCE_VARIABLE);
    EXPECT_EQ(rt::bind_vertex_successor(tmp.path()).error(), "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_NOT_CONFIGURED");
}

}  // namespace
