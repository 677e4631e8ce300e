// The page-command inputs are read by form alone: required and defaulted
// members, null handling and the first error in key order.
#include <gtest/gtest.h>

#include "code_assistant/records.hpp"
#include "json/record.hpp"

namespace {

using namespace code_assistant;

template <class T>
std::string read_error(std::string_view text) {
    auto r = json::from_value<T>(json::parse(text).value(), json::Dialect::Desktop);
    return r ? std::string("<ok>") : r.error().message;
}

TEST(CommandInputs, FormRules) {
    EXPECT_NE(read_error<ValidationInput>("{}").find("patch_id"), std::string::npos);
    EXPECT_NE(read_error<ApplyInput>("{}").find("apply_id"), std::string::npos);
    EXPECT_EQ(read_error<StateInput>("{}"), "<ok>");
    EXPECT_EQ(read_error<StateInput>(R"({"request_id":null})"), "<ok>");
    EXPECT_NE(read_error<StateInput>(R"({"request_id":1})").find("a string"), std::string::npos);
    EXPECT_EQ(read_error<RejectInput>(R"({"proposal_id":"p"})"), "<ok>");
    EXPECT_NE(read_error<RejectInput>(R"({"proposal_id":"p","reason":null})").find("a string"), std::string::npos);
    const std::string apply = R"({"apply_id":"a","proposal_id":"p","patch_id":"x","file_path":"f",)"
                              R"("base_file_sha256":"b","authority_level":"L2","requested_at":"t")";
    EXPECT_NE(read_error<ApplyInput>(apply + "}").find("user_approval"), std::string::npos);
    EXPECT_NE(read_error<ApplyInput>(apply + R"(,"user_approval":"true"})").find("a boolean"), std::string::npos);
    auto empty_override = json::from_value<ApplyInput>(
        json::parse(apply + R"(,"user_approval":true,"patch_text_override":"","extra":[1]})").value());
    ASSERT_TRUE(empty_override.has_value());
    EXPECT_EQ(empty_override->patch_text_override, std::optional<std::string>(""));
    // Several wrong types: the first key in byte order is named.
    EXPECT_EQ(read_error<ValidationInput>(R"({"patch_id":1,"file_path":2})"),
              "invalid type: integer `2`, expected a string");
}

TEST(CommandInputs, EditorRequest) {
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
    negative.replace(negative.find("\"selection_start\":0"), 19, "\"selection_start\":-1");
    EXPECT_NE(read_error<CodeAssistantRequest>(negative + "}").find("usize"), std::string::npos);
    EXPECT_NE(read_error<CodeAssistantRequest>(full + R"(,"diagnostics":null})").find("a sequence"), std::string::npos);
    EXPECT_NE(read_error<CodeAssistantRequest>("{}").find("request_id"), std::string::npos);
}

TEST(CodeAssistantDocuments, DefaultedListsAndArrayForms) {
    auto patch = json::from_text<PatchRecord>(R"({"patch_id":"p","file_path":"f","base_file_sha256":"b",)"
                                              R"("patch_format":"UNIFIED_DIFF","patch_text":"t","change_summary":"s",)"
                                              R"("risk_level":"LOW","requires_user_approval":true,"x":1})");
    ASSERT_TRUE(patch.has_value()) << patch.error().message;
    EXPECT_TRUE(patch->target_ranges.empty());
    EXPECT_NE(json::from_text<PatchRecord>(R"(["p","f","b","U","t",[],"s","LOW"])").error().message.find(
                  "struct PatchRecord with 9 elements"),
              std::string::npos);
    auto allowlist = json::from_text<CommandAllowlist>(R"([[["c","python","python3",["{file}"],[],1,false]]])");
    ASSERT_TRUE(allowlist.has_value()) << allowlist.error().message;
    EXPECT_FALSE(allowlist->commands[0].project_config.has_value());
    EXPECT_NE(json::from_text<CommandAllowlist>("{}").error().message.find("commands"), std::string::npos);
    auto response = json::from_text<AssistantResponse>(
        R"({"response_id":"r","request_id":"q","capability":"CODE_REVIEW","summary":"s","risk_level":"LOW"})");
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_TRUE(response->patches.empty());
    EXPECT_TRUE(response->provider_metadata.is_null());
}

}  // namespace
