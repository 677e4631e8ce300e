// The strict diff rules and the workspace name rules, on texts and on a small
// tree of files and links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "code_assistant/fixture.hpp"
#include "code_assistant/patch/diff.hpp"

namespace {

using namespace code_assistant;
using ca_test::ScratchDir;
using ca_test::write_file;

const std::string H = "--- a/f.txt\n+++ b/f.txt\n";

TEST(UnifiedDiff, ParserRules) {
    struct Case {
        std::string text;
        std::string code;  // empty: parses
    } cases[] = {
        {"diff --git a/f.txt b/f.txt\nindex 1..2 100644\n" + H + "@@ -1 +1 @@\n-a\n+b\n", ""},
        {"--- a/f.txt\t2026-01-01 00:00\n+++ b/f.txt\t2026-01-01\n@@ -1 +1 @@\n-a\n+b\n", ""},
        {"--- /dev/null\n+++ b/f.txt\n@@ -0,0 +1 @@\n+a\n", "MULTI_FILE_OR_CREATE_DELETE_PATCH_FORBIDDEN"},
        {"--- a/f.txt\nx\n+++ b/f.txt\n@@ -1 +1 @@\n-a\n+b\n", "MALFORMED_DIFF"},
        {H, "MALFORMED_DIFF"},
        {H + "--- a/g\n+++ b/g\n@@ -1 +1 @@\n-a\n+b\n", ""},
        {H + "@@ -1 +1 @@\n-a\n--- a/g\n", "MULTI_FILE_PATCH_FORBIDDEN"},
        {H + "@@ -1 +1 @@\n--- x\n", "MULTI_FILE_PATCH_FORBIDDEN"},
        {H + "@@ -1 +1\n-a\n+b\n", ""},
        {H + "@@ 1 +1 @@\n-a\n+b\n", "MALFORMED_DIFF"},
        {H + "@@ -1x +1 @@\n-a\n+b\n", "MALFORMED_DIFF"},
        {H + "@@ -1 @@\n-a\n", "MALFORMED_DIFF"},
        {H + "@@ -1 +1 @@\n*a\n", "MALFORMED_DIFF"},
        {"", "MALFORMED_DIFF"},
    };
    for (const auto& c : cases) {
        auto r = parse_unified_diff(c.text);
        if (c.code.empty()) {
            ASSERT_TRUE(r.has_value()) << c.text << r.error();
            EXPECT_EQ(r->old_path, "f.txt");
            EXPECT_EQ(r->new_path, "f.txt");
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.code) << c.text;
        }
    }
}

TEST(UnifiedDiff, ApplierRules) {
    struct Case {
        std::string file, patch, result;  // result starting with '!' is a code
    } cases[] = {
        {"a\nb\nc\n", H + "@@ -2,1 +2,1 @@\n-b\n+B\n", "a\nB\nc\n"},
        {"1\n2\n3\n4\n5\n", H + "@@ -5,0 +5,2 @@\n+x\n+y\n", "1\n2\n3\n4\nx\ny\n5\n"},
        {"", H + "@@ -0,0 +1,1 @@\n+only\n", "only"},
        {"a\nb\n", H + "@@ -3,0 +3,1 @@\n+c\n", "a\nb\nc\n"},
        {"a\nb\n", H + "@@ -1,2 +0,0 @@\n-a\n-b\n", "\n"},
        {"a\r\nb\r\nc\r\n", H + "@@ -2,1 +2,2 @@\n-b\n+B\n+C\n", "a\r\nB\r\nC\r\nc\r\n"},
        {"a\nb", H + "@@ -2,1 +2,1 @@\n-b\n+B\n\\ No newline at end of file\n", "a\nB"},
        {"a\nb\nc\n", H + "@@ -1,2 +1,2 @@\n a\n b\n c\n", "!PATCH_RANGE_COUNT_MISMATCH"},
        {"a\n", H + "@@ -1,0 +0,1 @@\n+x\n", "!PATCH_RANGE_INVALID"},
        {"a\n", H + "@@ -1,0 +0,0 @@\n", "a\n"},
        {"a\nb\nc\n", H + "@@ -3,1 +3,1 @@\n-c\n+C\n@@ -1,1 +1,1 @@\n-a\n+A\n", "!PATCH_CONTEXT_MISMATCH"},
        {"a\nb\n", H + "@@ -1,1 +1,1 @@\n-x\n+y\n", "!PATCH_CONTEXT_MISMATCH"},
        {"a\n", "--- a/g.txt\n+++ b/g.txt\n@@ -1 +1 @@\n-a\n+b\n", "!UNAPPROVED_ADDITIONAL_FILE"},
        {"a\n", H + "@@ -1 +1 @@\n-a\n\\ other\n", "!MALFORMED_DIFF"},
    };
    for (const auto& c : cases) {
        auto r = apply_unified_diff(c.file, c.patch, "f.txt");
        if (c.result.starts_with("!")) {
            ASSERT_FALSE(r.has_value()) << c.patch;
            EXPECT_EQ(r.error(), c.result.substr(1)) << c.patch;
        } else {
            ASSERT_TRUE(r.has_value()) << c.patch << r.error();
            EXPECT_EQ(*r, c.result) << c.patch;
        }
    }
}

TEST(UnifiedDiff, SummaryCountsChangedLines) {
    PatchRecord p;
    p.file_path = "f.txt";
    p.base_file_sha256 = "base";
    p.patch_text = H + "@@ -1,2 +1,2 @@\n a\n-b\n+B\n@@ -9,1 +9,2 @@\n c\n+d\n";
    auto s = summarize_patch(p);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->added_line_count, 2u);
    EXPECT_EQ(s->removed_line_count, 1u);
    EXPECT_EQ(s->hunk_count, 2u);
    p.file_path = "g.txt";
    EXPECT_EQ(summarize_patch(p).error(), "UNAPPROVED_ADDITIONAL_FILE");
}

TEST(WorkspaceFile, NameAndContainmentRules) {
    ScratchDir dir;
    const auto root = dir.path() / "ws";
    for (const char* f : {"src/app.py", "src/.ENV", "keys/server.PEM", "a/gcp_credentials.json", "node_modules/x.js",
                          "evidence/e.txt", "Cargo.lock", "Cargo.LOCK", "Build/out.txt", ".env.local"})
        write_file(root / f, "x\n");
    write_file(dir.path() / "secret.txt", "s\n");
    std::filesystem::create_symlink(dir.path() / "secret.txt", root / "src/link.txt");
    std::filesystem::create_symlink("../Cargo.lock", root / "src/lock.txt");
    struct Case {
        const char* path;
        const char* code;  // nullptr: resolves
    } cases[] = {
        {"src/app.py", nullptr},
        {"src//./app.py", nullptr},
        {"./src/app.py", "PATH_TRAVERSAL_REJECTED"},
        {"src/../src/app.py", "PATH_TRAVERSAL_REJECTED"},
        {"/etc/hosts", "PATH_TRAVERSAL_REJECTED"},
        {"", "PATH_TRAVERSAL_REJECTED"},
        {"src", "PATH_TRAVERSAL_REJECTED"},
        {"src/.ENV", "CREDENTIAL_FILE_CONTEXT_BLOCKED"},
        {".env.local", "CREDENTIAL_FILE_CONTEXT_BLOCKED"},
        {"keys/server.PEM", "CREDENTIAL_FILE_CONTEXT_BLOCKED"},
        {"a/gcp_credentials.json", "CREDENTIAL_FILE_CONTEXT_BLOCKED"},
        {"node_modules/x.js", "PROTECTED_FILE_MUTATION_BLOCKED"},
        {"evidence/e.txt", "PROTECTED_FILE_MUTATION_BLOCKED"},
        {"Cargo.lock", "PROTECTED_FILE_MUTATION_BLOCKED"},
        {"Cargo.LOCK", nullptr},
        {"Build/out.txt", nullptr},
        {"src/missing.py", "TARGET_FILE_NOT_FOUND"},
        {"src/link.txt", "PATH_TRAVERSAL_REJECTED"},
        {"src/lock.txt", "PROTECTED_FILE_MUTATION_BLOCKED"},
    };
    for (const auto& c : cases) {
        auto r = resolve_workspace_file(root.string(), c.path);
        if (!c.code) {
            ASSERT_TRUE(r.has_value()) << c.path << " " << r.error();
            EXPECT_TRUE(r->starts_with(root.string() + "/")) << *r;
        } else {
            ASSERT_FALSE(r.has_value()) << c.path;
            EXPECT_EQ(r.error(), c.code) << c.path;
        }
    }
    EXPECT_EQ(resolve_workspace_file((dir.path() / "none").string(), "src/app.py").error(), "WORKSPACE_ROOT_UNAVAILABLE");
}

TEST(WorkspaceFile, GeneratedFilesAreNeverChanged) {
    std::string eleven(11, '\n');
    EXPECT_EQ(reject_generated_file("a.go", eleven + "// Code GENERATED by x. DO NOT EDIT.\n").error(),
              "GENERATED_FILE_MUTATION_BLOCKED");
    EXPECT_TRUE(reject_generated_file("a.go", std::string(12, '\n') + "// @generated\n").has_value());
    EXPECT_EQ(reject_generated_file("src/x.generated.rs", "fn a() {}\n").error(), "GENERATED_FILE_MUTATION_BLOCKED");
    EXPECT_TRUE(reject_generated_file("src/x.Generated.rs", "fn a() {}\n").has_value());
}

}  // namespace
