// The page-command inputs are read by form alone: required and defaulted
// members, null handling and the first error in key order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "code_assistant/documents.hpp"
#include "code_assistant/records.hpp"
#include "json/record.hpp"

namespace {

using namespace code_assistant;

// Turns a read into one string to compare: the reader's message, or "<ok>" when the value was
// accepted. The text itself must be well-formed JSON, because the parse result is unwrapped before
// the conversion to T, so only errors of form reach the caller.
template <class T>
std::string read_error(std::string_view text) {
    auto r = json::from_value<T>(json::parse(text).value(), json::Dialect::Desktop);
    return r ? std::string("<ok>") : r.error().message;
}

TEST(CommandInputs, FormRules) {
    // An empty object lacks several required members, and the message has to name the first of
    // them. Searching for the name leaves the rest of the wording free.
    EXPECT_NE(read_error<ValidationInput>("{}").find("patch_id"), std::string::npos);
    EXPECT_NE(read_error<ApplyInput>("{}").find("apply_id"), std::string::npos);
    EXPECT_EQ(read_error<StateInput>("{}"), "<ok>");
    // For this member null counts the same as leaving it out. The reason of a RejectInput below
    // differs: it may be absent, but a null in its place is refused as not being a string.
    EXPECT_EQ(read_error<StateInput>(R"({"request_id":null})"), "<ok>");
    EXPECT_NE(read_error<StateInput>(R"({"request_id":1})").find("a string"), std::string::npos);
    EXPECT_EQ(read_error<RejectInput>(R"({"proposal_id":"p"})"), "<ok>");
    EXPECT_NE(read_error<RejectInput>(R"({"proposal_id":"p","reason":null})").find("a string"), std::string::npos);
    // The object is left without its closing brace, so each check below can append its own last
    // members and then close it.
    const std::string apply = R"({"apply_id":"a","proposal_id":"p","patch_id":"x","file_path":"f",)"
                              R"("base_file_sha256":"b","authority_level":"L2","requested_at":"t")";
    EXPECT_NE(read_error<ApplyInput>(apply + "}").find("user_approval"), std::string::npos);
    EXPECT_NE(read_error<ApplyInput>(apply + R"(,"user_approval":"true"})").find("a boolean"), std::string::npos);
    // An unknown member, here "extra", is ignored whatever its type. No dialect is passed, so this
    // read uses the default one.
    auto empty_override = json::from_value<ApplyInput>(
        json::parse(apply + R"(,"user_approval":true,"patch_text_override":"","extra":[1]})").value());
    ASSERT_TRUE(empty_override.has_value());
    // An empty override stays a present, empty string; it must not collapse into the "no override"
    // state.
    EXPECT_EQ(empty_override->patch_text_override, std::optional<std::string>(""));
    // Several wrong types: the first key in byte order is named.
    EXPECT_EQ(read_error<ValidationInput>(R"({"patch_id":1,"file_path":2})"),
              "invalid type: integer `2`, expected a string");
}

// Array forms: a trailing optional member may be left off; the state input
// has nothing else, so an empty array is a state input without a request.
TEST(CommandInputs, ArrayFormsMayEndBeforeATrailingOptional) {
    // Values go by position, and the order is not that of the object text above: "x" is the
    // patch_id and comes before the file path "f", and the approval precedes the authority level.
    // These eight are the required members; the bracket is left open for the rows to close.
    const std::string apply = R"(["a","p","x","f","b",true,"L2","t")";
    // Eight values pass, and so does a ninth that is null or a string. Seven fail because the
    // missing eighth is required, though the message still counts all nine members. Ten fail with
    // a different wording, as too many elements.
    const std::pair<std::string, std::string> apply_rows[] = {
        {apply + "]", "<ok>"},
        {apply + R"(,null])", "<ok>"},
        {apply + R"(,"o"])", "<ok>"},
        {R"(["a","p","x","f","b",true,"L2"])", "invalid length 7, expected struct ApplyInput with 9 elements"},
        {apply + R"(,null,1])", "invalid length 10, expected fewer elements in array"},
    };
    // The whole message is compared here, so a change of wording or of a count in the reader fails
    // the row.
    for (const auto& [input, error] : apply_rows) EXPECT_EQ(read_error<ApplyInput>(input), error) << input;
    EXPECT_EQ(read_error<StateInput>("[]"), "<ok>");
    EXPECT_EQ(read_error<StateInput>(R"(["r"])"), "<ok>");
    // "<ok>" alone would not show what the missing ninth element became, so the value is read
    // again: it has to be an absent override, not an empty one.
    auto none = json::from_value<ApplyInput>(json::parse(apply + "]").value(), json::Dialect::Desktop);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->patch_text_override);
}

TEST(CommandInputs, EditorRequest) {
    // Holds every member that the read below needs, but neither diagnostics nor user_instruction,
    // so that read also shows their defaults: an empty list and an empty string. The brace stays
    // open for the variants.
    const std::string full =
        R"({"request_id":"r","session_id":"s","workspace_id":"w","project_id":"p","capability":"CODE_FIX",)"
        R"("language_id":"python","file_path":"f","file_identity":"i","file_sha256":"h","selection_start":0,)"
        R"("selection_end":0,"selected_text":"","selection_sha256":"h","cursor_position":0,"repository_state":"c",)"
        R"("authority_level":"L1","requested_output_format":"STRUCTURED_JSON","created_at":"t","buffer_content":"")";
    auto r = json::from_value<CodeAssistantRequest>(json::parse(full + "}").value());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->diagnostics.empty());
    EXPECT_EQ(r->user_instruction, "");
    std::string negative = full;
    // The 19 characters replaced are exactly "selection_start":0 with its quotes, so only the
    // number changes. The member is unsigned, and -1 has to be refused, not wrapped to a huge
    // offset.
    negative.replace(negative.find("\"selection_start\":0"), 19, "\"selection_start\":-1");
    EXPECT_NE(read_error<CodeAssistantRequest>(negative + "}").find("usize"), std::string::npos);
    // Being defaulted does not make the list nullable: absent reads as empty, null is an error.
    EXPECT_NE(read_error<CodeAssistantRequest>(full + R"(,"diagnostics":null})").find("a sequence"), std::string::npos);
    EXPECT_NE(read_error<CodeAssistantRequest>("{}").find("request_id"), std::string::npos);
}

TEST(CodeAssistantDocuments, DefaultedListsAndArrayForms) {
    auto patch = json::from_text<PatchRecord>(R"({"patch_id":"p","file_path":"f","base_file_sha256":"b",)"
                                              R"("patch_format":"UNIFIED_DIFF","patch_text":"t","change_summary":"s",)"
                                              R"("risk_level":"LOW","requires_user_approval":true,"x":1})");
    ASSERT_TRUE(patch.has_value()) << patch.error().message;
    EXPECT_TRUE(patch->target_ranges.empty());
    // Eight values, with the target ranges present as the empty list in sixth place; the ninth,
    // required one is missing. In array form a member in the middle cannot be skipped as it can in
    // an object.
    EXPECT_NE(json::from_text<PatchRecord>(R"(["p","f","b","U","t",[],"s","LOW"])").error().message.find(
                  "struct PatchRecord with 9 elements"),
              std::string::npos);
    // The outer bracket is the allow-list record, the next its list of commands, the innermost one
    // command of seven values. It ends before the optional project_config, which must then read as
    // absent.
    auto allowlist = json::from_text<CommandAllowlist>(R"([[["c","python","python3",["{file}"],[],1,false]]])");
    ASSERT_TRUE(allowlist.has_value()) << allowlist.error().message;
    EXPECT_FALSE(allowlist->commands[0].project_config.has_value());
    EXPECT_NE(json::from_text<CommandAllowlist>("{}").error().message.find("commands"), std::string::npos);
    // Patches and provider metadata are left out: the first defaults to an empty list, the second
    // to a JSON null.
    auto response = json::from_text<AssistantResponse>(
        R"({"response_id":"r","request_id":"q","capability":"CODE_REVIEW","summary":"s","risk_level":"LOW"})");
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_TRUE(response->patches.empty());
    EXPECT_TRUE(response->provider_metadata.is_null());
}

// The budget projection is compared field by field with the authority, so
// its field order is the array form's order and every field is required.
TEST(CodeAssistantDocuments, ProviderCallBudgetReading) {
    const std::string doc(documents::code_assistant_budget_projection());
    auto embedded = json::from_text<ProviderCallBudget>(doc);
    ASSERT_TRUE(embedded.has_value()) << embedded.error().message;
    EXPECT_EQ(embedded->final_receipt, "NOT_CLAIMED");
    EXPECT_TRUE(embedded->shared_across_projections);

    // The same document as the embedded one with its keys dropped, sixteen values in field order.
    const std::string array = R"(["zelk.vertex_successor.code_assistant_budget_projection.v1",true,)"
                              R"("VANDR_ENGINE_RUST","vertex-successor-authority-20260728",)"
                              R"("vertex-successor-budget-20260728","vertex-code-assistant-primary",1,1,1,true,)"
                              R"("DOES_NOT_RESET_BUDGET","FORBIDDEN","VANDR_ENGINE_RUST_ATOMIC_STATE",)"
                              R"("NOT_CLAIMED","NOT_CLAIMED","NOT_CLAIMED"])";
    auto from_array = json::from_text<ProviderCallBudget>(array);
    ASSERT_TRUE(from_array.has_value()) << from_array.error().message;
    // Writing both back to compact JSON compares every field at once, so a value read into the
    // wrong field shows up as a difference.
    EXPECT_EQ(json::to_compact(*from_array).value(), json::to_compact(*embedded).value());

    // Edits a fresh copy of the document at the first match, so the cases do not affect each
    // other. The searched text must occur exactly as spelled, spaces included; otherwise find
    // gives npos and replace throws.
    auto swap = [&](std::string from, std::string to) {
        std::string s = doc;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    auto err = [](const std::string& text) {
        auto r = json::from_text<ProviderCallBudget>(text);
        return r ? std::string("<ok>") : r.error().message;
    };
    // Form is checked, not meaning: a budget of 0 and a different schema name are both accepted.
    // For numbers, -1 and 4294967296, one past the largest 32-bit unsigned value, are invalid
    // values, while 1.5 and "1" are invalid types. The last row reopens the array to add a
    // seventeenth value.
    struct Case {
        std::string text, expect;
    } cases[] = {
        {swap("\"haa\": \"NOT_CLAIMED\",", ""), "missing field `haa`"},
        {swap("\"projection_only\"", "\"schema\": \"x\", \"projection_only\""), "duplicate field `schema`"},
        {swap("\"authorized_calls\": 1,", "\"authorized_calls\": 0,"), "<ok>"},
        {swap("\"authorized_calls\": 1,", "\"authorized_calls\": -1,"), "invalid value"},
        {swap("\"authorized_calls\": 1,", "\"authorized_calls\": 4294967296,"), "invalid value"},
        {swap("\"authorized_calls\": 1,", "\"authorized_calls\": 1.5,"), "invalid type"},
        {swap("\"authorized_calls\": 1,", "\"authorized_calls\": \"1\","), "invalid type"},
        {swap("\"shared_across_projections\": true", "\"shared_across_projections\": 1"), "invalid type"},
        {swap("\"final_receipt\": \"NOT_CLAIMED\"", "\"final_receipt\": null"), "invalid type"},
        {swap("code_assistant_budget_projection.v1", "other.v9"), "<ok>"},
        {R"(["a",true,"b","c","d","e",1,1,1])", "invalid length 9"},
        {array.substr(0, array.size() - 1) + R"(,"extra"])", "trailing characters"},
    };
    // "<ok>" has to match exactly; any other expectation is a fragment that the message must
    // contain.
    for (const auto& c : cases) {
        auto got = err(c.text);
        if (c.expect == "<ok>") EXPECT_EQ(got, "<ok>") << c.text;
        else EXPECT_NE(got.find(c.expect), std::string::npos) << got << "\n" << c.text;
    }
}

}  // namespace
