// Context resolution: the identities of buffer, disk and selection, the size
// limits, the bounded window with redaction, and the state it leaves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "code_assistant/commands.hpp"
#include "code_assistant/fixture.hpp"
#include "code_assistant/state.hpp"

namespace {

using namespace code_assistant;
using namespace ca_test;

class Context : public AssistantTest {
protected:
    // Writes the text to disk before building the request: make_request receives the path but not
    // the text, so the file must already hold it. The language is always python here, whatever the
    // path's extension.
    CodeAssistantRequest request_for(const std::string& path, const std::string& text, std::string_view selection,
                                     std::string_view capability = "CODE_FIX") {
        write_file(root() / path, text);
        return make_request(root(), path, "python", capability, selection);
    }
};

TEST_F(Context, WindowIsBoundedRedactedAndNeverSplitsACharacter) {
    std::string text;
    text += "token = 'x'  # access_token\n";
    // Pads the text to exactly 30000 bytes, so the target starts at byte 30001 and the token line
    // ends about 29970 bytes before it. A redaction count of 2 would mean the window had reached
    // back to that line.
    text += std::string(30000 - text.size(), 'a') + "\n";
    text += "def target():\n    return 1\n";
    text += "client_secret = 'x'\n";
    auto req = request_for("src/big.py", text, "def target():");
    auto ctx = resolve_context_command(req);
    ASSERT_TRUE(ctx.has_value()) << ctx.error();
    EXPECT_TRUE(ctx->truncated);
    EXPECT_EQ(ctx->redaction_count, 1u) << "only the secret inside the window is counted";
    EXPECT_NE(ctx->surrounding_context.find("[REDACTED SENSITIVE LINE]"), std::string::npos);
    EXPECT_EQ(ctx->surrounding_context.find("client_secret"), std::string::npos);
    EXPECT_EQ(ctx->surrounding_context.find("access_token"), std::string::npos);
    // The hash still identifies the complete file, although the context carries just a window of
    // it.
    EXPECT_EQ(ctx->file_sha256, req.file_sha256);

    auto small = request_for("src/small.py", "def f():\n    return 'é'\n", "def f():", "CODE_FIX");
    auto whole = resolve_context_command(small);
    ASSERT_TRUE(whole.has_value());
    EXPECT_FALSE(whole->truncated);
    EXPECT_EQ(whole->surrounding_context, small.buffer_content);
    auto state = snapshot_state();
    EXPECT_EQ(state->status, "CONTEXT_RESOLVED");
    EXPECT_EQ(state->request->file_path, "src/small.py");
}

TEST_F(Context, IdentitiesAndLimits) {
    auto base = request_for("src/app.py", "def f():\n    return 'é'\n", "def f():");
    // Each edit breaks one property of a valid request, so the expected code belongs to that
    // property alone. "é" takes two bytes in UTF-8: if it starts at byte p, p + 1 falls inside it,
    // and an empty selection there is refused too. A space followed by a no-break space counts as
    // blank, and "Code_Fix" shows that capability names are matched by case.
    struct Case {
        const char* name;
        std::function<void(CodeAssistantRequest&)> edit;
        const char* code;
    } cases[] = {
        {"unsaved buffer", [](auto& r) { r.buffer_content += "\n"; }, "EDITOR_BUFFER_DIVERGED_FROM_DISK"},
        {"inside a character", [](auto& r) { r.selection_start.value = r.buffer_content.find("é") + 1; r.selection_end.value = r.selection_start.value; }, "SELECTION_RANGE_INVALID"},
        {"selection differs", [](auto& r) { r.selected_text += "\n"; }, "SELECTION_IDENTITY_MISMATCH"},
        {"output format", [](auto& r) { r.requested_output_format = "JSON"; }, "CODE_ASSISTANT_REQUEST_CONTRACT_INVALID"},
        {"blank session", [](auto& r) { r.session_id = " \u00a0"; }, "CODE_ASSISTANT_REQUEST_CONTRACT_INVALID"},
        {"21 references", [](auto& r) { r.related_context_refs.assign(21, "x"); }, "CODE_ASSISTANT_REQUEST_CONTRACT_INVALID"},
        {"51 diagnostics", [](auto& r) { r.diagnostics.assign(51, json::Value(1)); }, "CODE_ASSISTANT_REQUEST_CONTRACT_INVALID"},
        {"selection past the end", [](auto& r) { r.selection_end.value = r.buffer_content.size() + 1; }, "CODE_ASSISTANT_REQUEST_CONTRACT_INVALID"},
        {"claims L2", [](auto& r) { r.authority_level = "L2"; }, "CODE_ASSISTANT_AUTHORITY_OR_SELECTION_INVALID"},
        {"unknown capability", [](auto& r) { r.capability = "Code_Fix"; }, "UNSUPPORTED_CODE_ASSISTANT_CAPABILITY"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one edit from leaking into the next.
        CodeAssistantRequest r = base;
        c.edit(r);
        auto got = resolve_context_command(r);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.code) << c.name;
    }
    EXPECT_EQ(snapshot_state()->status, "FAILED");

    // Here the secret lies in the selection itself. That blocks the request, whereas a secret in
    // the surrounding text is merely replaced by a marker.
    auto secret = request_for("src/s.py", "x = 1\npassword=hunter2\n", "x = 1\npassword=hunter2");
    EXPECT_EQ(resolve_context_command(secret).error(), "SECRET_CONTEXT_BLOCKED");
    EXPECT_EQ(snapshot_state()->status, "BLOCKED");

    // The limit is inclusive: 256000 bytes resolve and 256001 do not.
    std::string exact(256000, 'x');
    EXPECT_TRUE(resolve_context_command(request_for("src/exact.py", exact, "x")).has_value());
    EXPECT_EQ(resolve_context_command(request_for("src/over.py", exact + "x", "x")).error(),
              "CODE_ASSISTANT_CONTEXT_LIMIT_EXCEEDED");
}

TEST_F(Context, AnAbandonedLockRefusesEveryReaderButFailuresAreStillJournalled) {
    // The poison must be lifted before the test ends, because the state is reached through free
    // functions and not held by the fixture. The checks in between are EXPECT, which do not return
    // early, so the last line runs even when one of them fails.
    poison_state_for_testing(true);
    EXPECT_EQ(get_proposal({"p"}).error(), STATE_LOCK_FAILED);
    record_failure("req-lock", "SOMETHING_FAILED");
    EXPECT_EQ(event_types("req-lock"), std::vector<std::string>{"failed"});
    poison_state_for_testing(false);
}

}  // namespace
