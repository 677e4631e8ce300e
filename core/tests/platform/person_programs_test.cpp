// The outside programs the system starts as the person's own (git for the
// code assistant and for vandr-vede, openssl for file digests, xdg-open for
// documents): each is the first of its name in an absolute entry of the
// process's PATH, never one a relative entry names, and with none there the
// caller says so with its own code.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "code_assistant/workspace.hpp"
#include "desktop_native/desktop_opener.hpp"
#include "desktop_native/file_digest.hpp"
#include "desktop_native/report_opener.hpp"
#include "json/value.hpp"
#include "platform/process/runner.hpp"
#include "scoped_env.hpp"
#include "store_test_support.hpp"
#include "temp_dir.hpp"
#include "vede/r1/discovery.hpp"

namespace fs = std::filesystem;

namespace {

void script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

// A stand-in that notes its own place and name, then runs the real program
// (or, without one, succeeds).
void stand_in(const fs::path& dir, const std::string& name, const fs::path& log, const std::string& real) {
    script(dir / name, "echo \"" + dir.filename().string() + " " + name + "\" >> '" + log.string() + "'\n" +
                           (real.empty() ? std::string("exit 0\n") : "exec " + real + " \"$@\"\n"));
}

struct Row {
    const char* entry;
    const char* program;
    const char* real;
    // The entry point run once; "ok" or its refusal.
    std::function<std::string()> run;
    // Its refusal when no absolute PATH entry holds the program; empty where
    // the entry falls back to the system's own copy.
    std::string without;
};

}  // namespace

TEST(PersonsPrograms, EachIsTheFirstOnTheAbsolutePathEntries) {
    test_support::TempDir tmp("vandr-own-programs");
    const fs::path dir = tmp.path(), log = dir / "ran.txt", repo = dir / "repo", file = dir / "digested.txt";
    platform::process::RunRequest init;
    init.program = *platform::process::find_program("git");
    init.args = {"init", "-q", repo.string()};
    init.environment = platform::process::fixed_environment();
    ASSERT_TRUE(platform::process::run(init).value().succeeded());
    std::ofstream(file) << "abc";

    const Row rows[] = {
        {"code assistant's git", "git", "/usr/bin/git",
         [&] {
             auto r = code_assistant::run_read_only_git(repo.string(), code_assistant::ReadOnlyGitOperation::ShowTopLevel);
             return r ? std::string("ok") : r.error();
         },
         "READ_ONLY_GIT_UNAVAILABLE"},
        {"vandr-vede's git", "git", "/usr/bin/git",
         [&] {
             auto r = vede::r1::discovery::bounded_git_read(vede::r1::discovery::GitAccess::system(), repo.string(),
                                                            {"rev-parse", "--git-dir"});
             return r ? std::string("ok") : r.error().message;
         },
         "git not found: no absolute folder on PATH holds an executable git"},
        {"file digest's openssl", "openssl", "/usr/bin/openssl",
         [&] {
             auto r = desktop_native::openssl_file_sha256(file);
             return r ? std::string("ok") : r.error();
         },
         "failed to run openssl sha256 for " + file.string() + ": No such file or directory"},
        {"document opener's xdg-open", "xdg-open", "",
         [&] {
             auto r = desktop_native::open_on_desktop(file.string(), std::chrono::seconds(30));
             return r ? std::string("ok") : r.error().text();
         },
         ""},
    };

    // A relative entry first, whose folder (from the working folder) holds
    // the same names: it is passed over, and the absolute entry after it wins.
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    for (const Row& row : rows) {
        stand_in(dir / "relative-bin", row.program, log, row.real);
        stand_in(dir / "own-bin", row.program, log, row.real);
    }
    {
        test_support::ScopedEnv path("PATH", "relative-bin:" + (dir / "own-bin").string() + ":/usr/bin:/bin");
        for (const Row& row : rows) {
            fs::remove(log);
            EXPECT_EQ(row.run(), "ok") << row.entry;
            const std::string ran = store_test::slurp(log);
            EXPECT_TRUE(ran.starts_with(std::string("own-bin ") + row.program + "\n")) << row.entry << ": " << ran;
            EXPECT_EQ(ran.find("relative-bin"), std::string::npos) << row.entry << ": " << ran;
        }
        // With none on an absolute entry, the entry says so; the relative one is still never run.
        path.set("PATH", "relative-bin:" + (dir / "empty").string());
        for (const Row& row : rows) {
            if (row.without.empty()) continue;
            fs::remove(log);
            std::string answer = row.run();
            EXPECT_NE(answer.find(row.without), std::string::npos) << row.entry << ": " << answer;
            EXPECT_FALSE(fs::exists(log)) << row.entry << ": " << store_test::slurp(log);
        }
    }
    fs::current_path(previous);
}

// The report opener hands the viewer only a file the service named by an
// absolute path: a relative one would be taken from the desktop's working
// folder, and a URL or an option word is no report file; each is answered
// CANONICAL_REPORT_NOT_AVAILABLE without starting the opener.
TEST(PersonsPrograms, TheReportOpenerHandsOnOnlyAbsolutePaths) {
    test_support::TempDir tmp("vandr-report-opener");
    const fs::path dir = tmp.path(), log = dir / "opened.txt", report = dir / "final-report.pdf";
    std::ofstream(report) << "%PDF-";
    script(dir / "bin/xdg-open", "printf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    test_support::ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    auto answer = [](const json::Value& pdf_path) {
        json::Object selected;
        selected.insert_or_assign("pdf_path", pdf_path);
        json::Object query;
        query.insert_or_assign("selected_report", json::Value(std::move(selected)));
        auto r = desktop_native::open_selected_report(json::Value(std::move(query)), "pdf_path");
        return r ? r->to_compact() : r.error();
    };
    const std::pair<json::Value, std::string> cases[] = {
        {json::Value(report.string()),
         R"({"canonical_mutation":false,"report_projection":null,"viewer_launch_requested":true})"},
        {json::Value("final-report.pdf"), "CANONICAL_REPORT_NOT_AVAILABLE"},
        {json::Value("reports/final-report.pdf"), "CANONICAL_REPORT_NOT_AVAILABLE"},
        {json::Value("https://example.test/final-report.pdf"), "CANONICAL_REPORT_NOT_AVAILABLE"},
        {json::Value("--help"), "CANONICAL_REPORT_NOT_AVAILABLE"},
        {json::Value(""), "CANONICAL_REPORT_NOT_AVAILABLE"},
        {json::Value(), "CANONICAL_REPORT_NOT_AVAILABLE"},
    };
    for (const auto& [pdf_path, expected] : cases) EXPECT_EQ(answer(pdf_path), expected) << pdf_path.to_compact();
    EXPECT_EQ(store_test::slurp(log), report.string() + "\n");
}
