// The desktop's own page requests: what each reader expects when handed the
// wrong JSON type, and which of them refuse members they do not name.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/browser_help.hpp"
#include "app/commands.hpp"
#include "agent_mcp/records.hpp"
#include "app/requests.hpp"
#include "headless/service/gui_intent_request.hpp"
#include "json/record.hpp"
#include "sdk_engine/submit.hpp"

namespace {

// Reads JSON text as a T under the Desktop dialect and boils the result down to one string: "<ok>"
// when the record was accepted, otherwise the reader's own message. That lets a test compare
// acceptance and refusal in the same way. The text must itself be well-formed JSON, because the
// parse result is dereferenced directly and only the step from value to record is reported.
template <class T>
std::string read_error(std::string_view text) {
    auto r = json::from_value<T>(*json::parse(text), json::Dialect::Desktop);
    return r ? std::string("<ok>") : r.error().message;
}

// A bare number is neither the object nor the array form that the later tests read records from,
// so the refusal comes before any member is looked at and the message names the whole record.
TEST(DesktopRequestRecords, ExpectedTypeTexts) {
    using namespace desktop::app;
    // The reads run while this array is built, since each row has its own template argument and a
    // loop could not choose it. The leading :: picks the GuiIntentRequest of the global namespace;
    // the other records come from desktop::app.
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

// A member its format types as a path is read as one: a value of another
// type is refused expecting a path string, and a path that is not UTF-8
// cannot be written.
TEST(DesktopRequestRecords, PathMembersAreReadAndWrittenAsPaths) {
    // Each text holds just one member, so the error must come from that member's value even though
    // the rest of the record is absent. approved_vede_repositories is a list, so its 5 sits inside
    // an array and it is the element that is refused.
    const std::pair<std::string, const char*> read[] = {
        {read_error<desktop::app::IntentSubmission>(R"({"working_directory":5})"), "working_directory"},
        {read_error<desktop::app::IntentSubmission>(R"({"managed_executable_path":5})"), "managed_executable_path"},
        {read_error<agent_mcp::server::Registration>(R"({"catalog_path":5})"), "catalog_path"},
        {read_error<agent_mcp::server::Registration>(R"({"workspace_root":5})"), "workspace_root"},
        {read_error<agent_mcp::server::Registration>(R"({"control_plane_socket":5})"), "control_plane_socket"},
        {read_error<agent_mcp::server::Registration>(R"({"approved_vede_repositories":[5]})"),
         "approved_vede_repositories"},
        {read_error<agent_mcp::server::Setup>(R"({"output_directory":5})"), "output_directory"},
        {read_error<sdk_submit::SubmitConfig>(R"({"client_config_path":5})"), "client_config_path"},
        {read_error<sdk_submit::SubmitConfig>(R"({"release_manifest_path":5})"), "release_manifest_path"},
        {read_error<sdk_submit::SubmitConfig>(R"({"platform_signature_path":5})"), "platform_signature_path"},
    };
    // All the rows expect the same text, so the member name is streamed to tell which one failed.
    for (const auto& [got, member] : read) EXPECT_EQ(got, "invalid type: integer `5`, expected path string") << member;

    // The byte 0xFF never occurs in UTF-8, but a POSIX path may hold it. The path is therefore
    // built without trouble and the failure appears only on writing.
    const std::filesystem::path odd(std::string("/tmp/\xff"));
    desktop::app::IntentSubmission submission;
    submission.working_directory = odd;
    agent_mcp::server::Registration registration;
    registration.workspace_root = odd;
    sdk_submit::SubmitConfig config;
    config.client_config_path = odd;
    // Building a value and writing compact text must both refuse the path. The error is read
    // without a check first, so these rows hold only for writes that fail.
    const std::pair<std::string, const char*> written[] = {
        {json::to_value(submission).error().message, "intent submission"},
        {json::to_compact(registration).error().message, "registration"},
        {json::to_compact(config).error().message, "submit configuration"},
    };
    for (const auto& [got, record] : written) EXPECT_EQ(got, "path contains invalid UTF-8 characters") << record;
}

// An intent submission writes every member, and a request text it does not
// hold as null, never as an empty text; read back, each is what was written.
TEST(DesktopRequestRecords, AnIntentSubmissionWithoutItsTextWritesNull) {
    // Three distinct states: no text, an empty text and a real one. The second column is compact
    // JSON, so the empty text is a pair of quotes and cannot be confused with null.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "null"},
        {std::string(), R"("")"},
        {std::string("audit the registry"), R"("audit the registry")"},
    };
    for (const auto& [text, written] : cases) {
        desktop::app::IntentSubmission submission;
        submission.raw_request = text;
        submission.working_directory = "/tmp";
        auto value = json::to_value(submission);
        ASSERT_TRUE(value) << value.error().message;
        // The count includes members written as null, so leaving out an unset one would lower it.
        // Adding a member to the submission means changing this number.
        EXPECT_EQ(value->as_object().size(), 16u) << written;
        EXPECT_EQ(value->get("raw_request")->to_compact(), written);
        // Never set here, so it stays null in all three rows, whatever raw_request holds.
        EXPECT_EQ(value->get("normalized_summary")->to_compact(), "null");
        auto back = json::from_value<desktop::app::IntentSubmission>(*value, json::Dialect::Desktop);
        ASSERT_TRUE(back) << back.error().message;
        // This compares optionals, so null must come back as no value and "" as a value that is
        // empty.
        EXPECT_EQ(back->raw_request, text) << written;
    }
}

TEST(DesktopRequestRecords, StrictAndLenientKeyTables) {
    using namespace desktop::app;
    // The text lacks raw_intent as well, yet the unknown key is what gets reported. The message
    // also fixes the order in which the known members are listed.
    EXPECT_EQ(read_error<LocalComposerRequest>(
                  R"({"raw_request":"x","operation_id":"o","requested_capabilities":[],"idempotency_key":"k"})"),
              "unknown field `raw_request`, expected one of `raw_intent`, `operation_id`, `requested_capabilities`, "
              "`idempotency_key`");
    // The same text with only that key renamed is accepted, so the key was the sole ground for the
    // refusal above.
    EXPECT_EQ(read_error<LocalComposerRequest>(
                  R"({"raw_intent":"x","operation_id":"o","requested_capabilities":[],"idempotency_key":"k"})"),
              "<ok>");
    EXPECT_EQ(read_error<SourceReviewPlanRequest>(R"({"note":1})"),
              "unknown field `note`, expected one of `invocation`, `raw_intent`, `staging_receipt_refs`, "
              "`public_runtime_selection`, `user_pack_selection`");
    // The composer's intent and preparation requests skip what they do not name.
    EXPECT_EQ(read_error<ComposerSemanticPreparationRequest>(R"({"raw_request":"x","actor_id":"a","note":1})"),
              "missing field `workspace_id`");
}

// The source review plan request's array form holds all five elements, the
// pack selection's too (null for none); its object form may leave it out.
TEST(DesktopRequestRecords, SourceReviewPlanArrayFormHasNoDefaults) {
    using namespace desktop::app;
    const std::string invocation = R"(["s","r","c","p",null,"o","sess","op",0,"a","k",0,null])";
    const std::string selection = R"(["AUTO",null,"actor",0,[]])";
    // Left without its closing bracket and holding three elements, so each case adds its own tail.
    // Closed at once it has length 3, with the selection 4, and with a null after that the full 5.
    const std::string head = "[" + invocation + R"(,"intent",[])";
    const std::pair<std::string, std::string> cases[] = {
        {head + "," + selection + "]", "invalid length 4, expected struct SourceReviewPlanRequest with 5 elements"},
        {head + "]", "invalid length 3, expected struct SourceReviewPlanRequest with 5 elements"},
        {head + "," + selection + ",null]", "<ok>"},
        {head + "," + selection + R"(,["PIN",null,false,"BUSINESS",null]])", "<ok>"},
        {head + "," + selection + ",null,null]", "invalid length 6, expected fewer elements in array"},
        {R"({"invocation":)" + invocation + R"(,"raw_intent":"i","staging_receipt_refs":[],)"
             R"("public_runtime_selection":)" + selection + "}",
         "<ok>"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read_error<SourceReviewPlanRequest>(text), expected) << text;
}

// The three intent requests: a leading block of required members, then
// optional ones that may be left off the array form; absent input materials
// are an empty list.
TEST(DesktopRequestRecords, IntentRequestsTrailingOptionals) {
    using namespace desktop::app;
    // Holds results, not inputs: the three records take different texts for the same situation but
    // must all end alike.
    struct Row {
        std::string gui, composer, preparation;  // read_error of each record
        std::string expected;
    };
    // The rows are the required members alone as an array, the same as an object, and the full
    // arrays of 10, 9 and 9 elements. The revision in the second row is 2^64 - 1, the largest a
    // u64 can hold.
    const Row rows[] = {
        {read_error<::GuiIntentRequest>(R"(["x","r","a",[]])"), read_error<ComposerIntentRequest>(R"(["x","a",[]])"),
         read_error<ComposerSemanticPreparationRequest>(R"(["x","a","w",7])"), "<ok>"},
        {read_error<::GuiIntentRequest>(R"({"raw_request":"x","runtime_id":"r","actor_id":"a","requested_capabilities":[]})"),
         read_error<ComposerIntentRequest>(R"({"raw_request":"x","actor_id":"a","requested_capabilities":[]})"),
         read_error<ComposerSemanticPreparationRequest>(
             R"({"raw_request":"x","actor_id":"a","workspace_id":"w","workspace_revision":18446744073709551615})"),
         "<ok>"},
        {read_error<::GuiIntentRequest>(R"(["x","r","a",[],null,null,null,null,null,[]])"),
         read_error<ComposerIntentRequest>(R"(["x","a",[],null,null,null,null,null,[]])"),
         read_error<ComposerSemanticPreparationRequest>(R"(["x","a","w",7,null,null,[],null,null])"), "<ok>"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.gui, row.expected);
        EXPECT_EQ(row.composer, row.expected);
        EXPECT_EQ(row.preparation, row.expected);
    }
    // Four elements would do, as the first row shows, but the message for three names the full
    // length of 10.
    EXPECT_EQ(read_error<::GuiIntentRequest>(R"(["x","r","a"])"),
              "invalid length 3, expected struct GuiIntentRequest with 10 elements");
    EXPECT_EQ(read_error<ComposerIntentRequest>(R"(["x","a"])"),
              "invalid length 2, expected struct ComposerIntentRequest with 9 elements");
    EXPECT_EQ(read_error<ComposerSemanticPreparationRequest>(R"(["x","a","w"])"),
              "invalid length 3, expected struct ComposerSemanticPreparationRequest with 9 elements");
    // In object form the same gap is reported by the member's name instead of by a length.
    EXPECT_EQ(read_error<ComposerSemanticPreparationRequest>(R"({"raw_request":"x","actor_id":"a","workspace_id":"w"})"),
              "missing field `workspace_revision`");
    // For a required member null does not count as absent: the complaint is about its type, not a
    // missing field.
    EXPECT_EQ(read_error<ComposerSemanticPreparationRequest>(
                  R"({"raw_request":"x","actor_id":"a","workspace_id":null,"workspace_revision":1})"),
              "invalid type: null, expected a string");
    // An integer is the right JSON type here, so -1 is refused as an invalid value, not an invalid
    // type.
    EXPECT_EQ(read_error<ComposerSemanticPreparationRequest>(
                  R"({"raw_request":"x","actor_id":"a","workspace_id":"w","workspace_revision":-1})"),
              "invalid value: integer `-1`, expected u64");
    // Input materials may be left out, but an explicit null is refused, unlike the nulls accepted
    // for the optional members before them in the array form.
    EXPECT_EQ(read_error<::GuiIntentRequest>(
                  R"({"raw_request":"x","runtime_id":"r","actor_id":"a","requested_capabilities":[],"input_materials":null})"),
              "invalid type: null, expected a sequence");
    // Ten elements are the full record, so the eleventh is refused whatever it holds.
    EXPECT_EQ(read_error<::GuiIntentRequest>(R"(["x","r","a",[],null,null,null,null,null,[],1])"),
              "invalid length 11, expected fewer elements in array");
}

TEST(DesktopRequestRecords, CommandArgumentsAreReadTheDesktopsWay) {
    auto registry = desktop::app::desktop_commands();
    // The outer object is keyed by argument name. The request carries all eight members the
    // message lists, so the extra note is the only thing left to refuse.
    auto refused = registry.call("tresmill_management_command",
                                 *json::parse(R"({"request":{"schema_version":"1.0.0","command":"REQUEST_PUBLICATION",)"
                                              R"("enterprise_ref":"e","appliance_domain_ref":"d","scope_ref":"s",)"
                                              R"("target_ref":null,"expected_revision":1,"idempotency_key":"12345678",)"
                                              R"("note":"x"}})"));
    ASSERT_FALSE(refused);
    // The record reader's message appears after a prefix naming the argument and the command, so a
    // page can tell which call and which part of it was refused.
    EXPECT_EQ(refused.error(),
              "invalid args `request` for command `tresmill_management_command`: unknown field `note`, expected one "
              "of `schema_version`, `command`, `enterprise_ref`, `appliance_domain_ref`, `scope_ref`, `target_ref`, "
              "`expected_revision`, `idempotency_key`");
}

}  // namespace
