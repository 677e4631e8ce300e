// The desktop's own page requests: what each reader expects when handed the
// wrong JSON type, and which of them refuse members they do not name.
#include <gtest/gtest.h>

#include "app/browser_help.hpp"
#include "app/commands.hpp"
#include "app/requests.hpp"
#include "headless/service/gui_intent_request.hpp"
#include "json/record.hpp"

namespace {

template <class T>
std::string read_error(std::string_view text) {
    auto r = json::from_value<T>(*json::parse(text), json::Dialect::Desktop);
    return r ? std::string("<ok>") : r.error().message;
}

TEST(DesktopRequestRecords, ExpectedTypeTexts) {
    using namespace desktop::app;
    const std::pair<std::string, std::string_view> cases[] = {
        {read_error<::GuiIntentRequest>("5"), "struct GuiIntentRequest"},
        {read_error<LocalComposerRequest>("5"), "struct LocalComposerRequest"},
        {read_error<ComposerSemanticPreparationRequest>("5"), "struct ComposerSemanticPreparationRequest"},
        {read_error<SourceReviewPlanRequest>("5"), "struct SourceReviewPlanRequest"},
        {read_error<BrowserHelpRoute>("5"), "struct BrowserHelpRoute"},
        {read_error<BrowserHelpProjectionContract>("5"), "struct BrowserHelpProjectionContract"},
        {read_error<HelpNavigationItem>("5"), "struct HelpNavigationItem"},
        {read_error<HelpNavigationRegistry>("5"), "struct HelpNavigationRegistry"},
    };
    for (const auto& [got, expected] : cases) {
        EXPECT_EQ(got, "invalid type: integer `5`, expected " + std::string(expected));
    }
}

TEST(DesktopRequestRecords, StrictAndLenientKeyTables) {
    using namespace desktop::app;
    EXPECT_EQ(read_error<LocalComposerRequest>(
                  R"({"raw_request":"x","operation_id":"o","requested_capabilities":[],"idempotency_key":"k"})"),
              "unknown field `raw_request`, expected one of `raw_intent`, `operation_id`, `requested_capabilities`, "
              "`idempotency_key`");
    EXPECT_EQ(read_error<LocalComposerRequest>(
                  R"({"raw_intent":"x","operation_id":"o","requested_capabilities":[],"idempotency_key":"k"})"),
              "<ok>");
    EXPECT_EQ(read_error<SourceReviewPlanRequest>(R"({"note":1})"),
              "unknown field `note`, expected one of `invocation`, `raw_intent`, `staging_receipt_refs`, "
              "`public_runtime_selection`, `user_pack_selection`");
    // The composer's intent and preparation requests skip what they do not name.
    EXPECT_EQ(read_error<ComposerSemanticPreparationRequest>(R"({"raw_request":"x","actor_id":"a","note":1})"),
              "missing field `input_materials`");
}

TEST(DesktopRequestRecords, CommandArgumentsAreReadTheDesktopsWay) {
    auto registry = desktop::app::desktop_commands();
    auto refused = registry.call("tresmill_management_command",
                                 *json::parse(R"({"request":{"schema_version":"1.0.0","command":"REQUEST_PUBLICATION",)"
                                              R"("enterprise_ref":"e","appliance_domain_ref":"d","scope_ref":"s",)"
                                              R"("target_ref":null,"expected_revision":1,"idempotency_key":"12345678",)"
                                              R"("note":"x"}})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `request` for command `tresmill_management_command`: unknown field `note`, expected one "
              "of `schema_version`, `command`, `enterprise_ref`, `appliance_domain_ref`, `scope_ref`, `target_ref`, "
              "`expected_revision`, `idempotency_key`");
}

}  // namespace
