// The response contract: one object bound to its request, one file, one
// patch that needs approval; the producer's metadata never survives.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "code_assistant/commands.hpp"

namespace {

using namespace code_assistant;

// Fixes the request id, path and digest to the same literals that response() and patch() write by
// default, so a case disagrees with its request only in the field it changes.
CodeAssistantRequest request(std::string capability) {
    CodeAssistantRequest r;
    r.request_id = "req-1";
    r.capability = std::move(capability);
    r.file_path = "src/app.py";
    r.file_sha256 = std::string(64, 'a');
    return r;
}

// Pastes its arguments into raw JSON text: `patches` and `files` must already be JSON, `risk` gets
// its quotes here, and `extra` lands just before the closing brace, so a further field there has
// to begin with a comma.
std::string response(std::string_view patches, std::string_view extra = "", std::string_view risk = "LOW",
                     std::string_view files = R"(["src/app.py"])") {
    return std::string(R"({"response_id":"r","request_id":"req-1","capability":"CODE_FIX","summary":"Fix it.",)") +
           R"("analysis_notes":[],"risk_level":")" + std::string(risk) + R"(","affected_files":)" + std::string(files) +
           R"(,"patches":)" + std::string(patches) +
           R"(,"validation_recommendations":[],"assumptions":[],"limitations":[],"provider_metadata":{"model":"x"})" +
           std::string(extra) + "}";
}

// Gives an array holding one patch. `approval` goes in unquoted, so "false" becomes a JSON
// boolean, and an empty `base` stands for the digest in request().
std::string patch(std::string_view approval = "true", std::string_view base = "") {
    std::string b = base.empty() ? std::string(64, 'a') : std::string(base);
    return R"([{"patch_id":"p","file_path":"src/app.py","base_file_sha256":")" + b +
           R"(","patch_format":"UNIFIED_DIFF","patch_text":"--- a/x","target_ranges":[],"change_summary":"s",)"
           R"("risk_level":"LOW","requires_user_approval":)" +
           std::string(approval) + "}]";
}

// The codes tell malformed from disallowed: two affected files break the schema, while a single
// file other than the requested one gets UNAPPROVED_ADDITIONAL_FILE.
TEST(ResponseContract, Cases) {
    struct Case {
        std::string text;
        std::string capability;
        std::string code;  // empty: accepted
    } cases[] = {
        {"Here it is:\n" + response(patch()) + "\nThanks.", "CODE_FIX", ""},
        {response(patch()) + " " + response(patch()), "CODE_FIX", "INVALID_RESPONSE_SCHEMA"},
        {"no object", "CODE_FIX", "INVALID_RESPONSE_SCHEMA"},
        {response(patch()), "CODE_REVIEW", "PROVIDER_RESPONSE_IDENTITY_MISMATCH"},
        {response(patch(), "", "low"), "CODE_FIX", "INVALID_RESPONSE_SCHEMA"},
        {response(patch(), "", "LOW", R"(["a","b"])"), "CODE_FIX", "INVALID_RESPONSE_SCHEMA"},
        {response(patch(), "", "LOW", R"(["other.py"])"), "CODE_FIX", "UNAPPROVED_ADDITIONAL_FILE"},
        {response("[]", "", "LOW", "[]"), "CODE_FIX", "REQUIRED_PATCH_MISSING"},
        {response(patch("false")), "CODE_FIX", "INVALID_PATCH_CONTRACT"},
        {response(patch("true", std::string(64, 'b'))), "CODE_FIX", "INVALID_PATCH_CONTRACT"},
    };
    for (const auto& c : cases) {
        auto r = check_assistant_response(c.text, request(c.capability));
        if (c.code.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            // The text sent in carried {"model":"x"}, so an empty object here means the check
            // dropped it.
            EXPECT_TRUE(r->provider_metadata.is_object() && r->provider_metadata.as_object().empty());
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.code) << c.text;
        }
    }
    std::string review = response("[]");
    // The first "CODE_FIX" in the text is the capability field, and 8 is its length. An empty
    // patch list is accepted for a review, though a fix without patches is refused.
    review.replace(review.find("CODE_FIX"), 8, "CODE_REVIEW");
    EXPECT_TRUE(check_assistant_response(review, request("CODE_REVIEW")).has_value());
}

}  // namespace
