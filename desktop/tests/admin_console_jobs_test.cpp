// The administrative console's local jobs through the desktop's command
// table: the architecture projection and the integration pipeline agree with
// the real vandr-vede and vandr-integration-helper programs on the same
// files, input references are judged before they are read, and the support
// package is only ever created new.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "app/commands.hpp"
#include "code_assistant/audit_history.hpp"
#include "child_process.hpp"
#include "crash_support.hpp"
#include "shell/chosen_files.hpp"
#include "integration_helper/tests/ih_fixture.hpp"
#include "json/record.hpp"
#include "plain_fuse.hpp"
#include "platform/process/runner.hpp"
#include "support_package/support_package.hpp"
#include "support_package_fixture.hpp"
#include "vede_request.hpp"

namespace desktop::app {
namespace {

namespace fs = std::filesystem;
using vede_test::read_text;
using vede_test::write_text;
using desktop_test::VEDE_REQUEST;

support_package::SupportPackageRequest package_request() { return fixtures::support_package_request(); }

// The console's files come from its dialogs: each path here is first chosen
// in a dialog of the console window, and the call carries the token.
class AdminConsoleJobs : public ::testing::Test {
protected:
    vede_test::TempDir tmp;
    shell::CommandRegistry commands = desktop_commands();
    const shell::CallingWindow console{"vandr-administrative-console", "vandr://app/administrative-console.html"};

    shell::Answer call(const char* name, json::Object args, const shell::CallingWindow* window = nullptr) {
        return commands.call(name, json::Value(std::move(args)), window ? window : &console);
    }
    std::string chosen(shell::FileChoice kind, const fs::path& p) {
        return shell::ChosenFiles::process().issue(console.label, kind, p);
    }
    shell::Answer path_call(const char* name, const char* key, const fs::path& p) {
        json::Object args;
        args.insert_or_assign(key, chosen(shell::FileChoice::Open, p));
        return call(name, std::move(args));
    }
    std::string error_of(const shell::Answer& a) { return a ? "ok" : a.error(); }
    shell::Answer save_as(const std::string& destination, const shell::CallingWindow* window = nullptr) {
        json::Object args;
        args.insert_or_assign("request", json::to_value(package_request()).value());
        args.insert_or_assign("destination", destination);
        return call("admin_console_save_support_package", std::move(args), window);
    }
    shell::Answer save(const fs::path& destination) { return save_as(chosen(shell::FileChoice::Save, destination)); }
};

TEST_F(AdminConsoleJobs, VedeProjectionMatchesTheProgramsArtifacts) {
    write_text(tmp.path() / "request.json", VEDE_REQUEST);
    auto answer = path_call("admin_console_vede_project", "requestPath", tmp.path() / "request.json");
    ASSERT_TRUE(answer) << answer.error();
    auto run = vede_test::run_program(fs::path(VANDR_BIN_DIR) / "vandr-vede",
                                      {"project", "request.json", "out"}, tmp.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto written = json::parse(read_text(tmp.path() / "out" / "fact-set.json"));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(answer->get("fact_set")->get("semantic_digest")->as_string(),
              written->get("semantic_digest")->as_string());
    EXPECT_TRUE(answer->get("reconciliation_report")->get("conflicts")->is_array());
    // All ten artifacts in one document, in the run's own order.
    json::Object args;
    args.insert_or_assign("requestPath", chosen(shell::FileChoice::Open, tmp.path() / "request.json"));
    auto text = commands.call_text("admin_console_vede_project", json::Value(std::move(args)), &console);
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with(R"({"fact_set":{)")) << text->substr(0, 80);
    EXPECT_LT(text->find(R"("provenance_set":)"), text->find(R"("architecture_projection":)"));
    // The command wrote nothing: only the request and the program's output are there.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);

    write_text(tmp.path() / "two.json", VEDE_REQUEST + VEDE_REQUEST);
    EXPECT_EQ(error_of(path_call("admin_console_vede_project", "requestPath", tmp.path() / "two.json")),
              "ADMIN_INPUT_CONTRACT_INVALID");
    auto bad = json::parse(VEDE_REQUEST).value();
    bad.as_object().insert_or_assign("engine_version", "vede-r9");
    write_text(tmp.path() / "bad.json", bad.to_compact());
    EXPECT_EQ(error_of(path_call("admin_console_vede_project", "requestPath", tmp.path() / "bad.json")),
              "VEDE_PROJECTION_FAILED");
}

TEST_F(AdminConsoleJobs, IntegrationPipelineRunsInProcessLikeTheProgram) {
    write_text(tmp.path() / "source.json", ih_test::passing_source().to_compact());
    auto answer = path_call("admin_console_integration_helper_process", "sourcePath", tmp.path() / "source.json");
    ASSERT_TRUE(answer) << answer.error();
    auto run = ih_test::run_helper({"inspect", "source.json"}, tmp.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto program = ih_test::parse(run.out);
    EXPECT_EQ(*answer->get("inspection"), *program.get("inspection"));
    EXPECT_EQ(*answer->get("handoff"), *program.get("handoff"));
    EXPECT_EQ(answer->get("validation")->get("passed")->as_bool(), true);
    EXPECT_FALSE(answer->get("candidate")->get("candidate_id")->as_string().empty());
    EXPECT_EQ(answer->as_object().size(), 6u);
    auto discovered = ih_test::run_helper({"discover", "source.json"}, tmp.path());
    EXPECT_EQ(answer->get("discovery")->get("discovery_id")->as_string(),
              ih_test::field(ih_test::parse(discovered.out), "discovery_id"));
    EXPECT_EQ(answer->get("prepared")->get("candidate")->get("candidate_id")->as_string(),
              answer->get("candidate")->get("candidate_id")->as_string());

    auto failing = ih_test::passing_source();
    ih_test::set(failing, "adapter_revision", json::Value());
    write_text(tmp.path() / "failing.json", failing.to_compact());
    EXPECT_EQ(error_of(path_call("admin_console_integration_helper_process", "sourcePath", tmp.path() / "failing.json")),
              "INTEGRATION_HELPER_PROCESS_FAILED");
}

TEST_F(AdminConsoleJobs, InputReferencesAreJudgedBeforeTheyAreRead) {
    const fs::path exact = tmp.path() / "exact.json";
    write_text(exact, std::string(1'048'576, ' '));
    write_text(tmp.path() / "over.json", std::string(1'048'577, ' '));
    write_text(tmp.path() / "empty.json", "");
    write_text(tmp.path() / "good.json", ih_test::passing_source().to_compact());
    fs::create_symlink(tmp.path() / "good.json", tmp.path() / "link.json");
    const std::pair<fs::path, const char*> cases[] = {
        {exact, "ADMIN_INPUT_CONTRACT_INVALID"},  // read whole: white space only is no document
        {tmp.path() / "over.json", "ADMIN_INPUT_REFERENCE_INVALID"},
        {tmp.path() / "empty.json", "ADMIN_INPUT_REFERENCE_INVALID"},
        {tmp.path() / "link.json", "ADMIN_INPUT_REFERENCE_INVALID"},
        {tmp.path(), "ADMIN_INPUT_REFERENCE_INVALID"},
        {tmp.path() / "absent.json", "ADMIN_INPUT_REFERENCE_UNAVAILABLE"},
        {fs::path("relative.json"), "ADMIN_INPUT_REFERENCE_INVALID"},
    };
    for (const auto& [p, code] : cases) {
        EXPECT_EQ(error_of(path_call("admin_console_integration_helper_process", "sourcePath", p)), code) << p;
        EXPECT_EQ(error_of(path_call("admin_console_vede_project", "requestPath", p)), code) << p;
    }
}

TEST_F(AdminConsoleJobs, SupportPackageIsSavedOnlyAsANewPrivateFile) {
    const fs::path target = tmp.path() / "vandr-support-1765900000.json";
    auto saved = save(target);
    ASSERT_TRUE(saved) << saved.error();
    const std::string text = read_text(target);
    auto expected = support_package::build_support_package(package_request()).value();
    EXPECT_EQ(text, json::to_pretty(expected).value() + "\n");
    EXPECT_EQ(saved->get("package_digest")->as_string(), expected.package_digest);
    EXPECT_EQ(text.find("sk-live"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file is never replaced: another file is refused, naming
    // it and the way on; this very package again (a save whose answer was
    // lost) is answered as saved.
    write_text(tmp.path() / "kept.json", "kept");
    EXPECT_EQ(error_of(save(tmp.path() / "kept.json")),
              "SUPPORT_PACKAGE_DESTINATION_UNAVAILABLE:" + (tmp.path() / "kept.json").string() +
                  " exists and holds another file (4 bytes), left as it is; choose a new file");
    EXPECT_EQ(read_text(tmp.path() / "kept.json"), "kept");
    auto again = save(target);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get("package_digest")->as_string(), expected.package_digest);
    EXPECT_EQ(read_text(target), text);

    for (const fs::path& p : {tmp.path() / "upper.JSON", tmp.path() / "noext", fs::path("relative.json"),
                              tmp.path() / ".json"})
        EXPECT_EQ(error_of(save(p)), "SUPPORT_PACKAGE_DESTINATION_INVALID") << p;
    EXPECT_EQ(error_of(save(tmp.path() / "missing" / "p.json")), "SUPPORT_PACKAGE_DESTINATION_UNAVAILABLE");

    // A parent that is a link to a directory: the file lands in its target.
    fs::create_directories(tmp.path() / "real");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "via");
    ASSERT_TRUE(save(tmp.path() / "via" / "p.json"));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "real" / "p.json"));

    auto bad = package_request();
    bad.schema_version = "other";
    json::Object args;
    args.insert_or_assign("request", json::to_value(bad).value());
    args.insert_or_assign("destination", chosen(shell::FileChoice::Save, tmp.path() / "never.json"));
    EXPECT_FALSE(call("admin_console_save_support_package", std::move(args)));
    EXPECT_FALSE(fs::exists(tmp.path() / "never.json"));
}

// Saves killed with SIGKILL at random moments, one destination after
// another, then saved again by the next process as a person would press
// Save once more: every save is answered, and each destination holds the
// whole package, never a file torn at its name that refuses every later save.
TEST_F(AdminConsoleJobs, ASaveKilledAtAnyMomentIsTakenUpByItsRetry) {
    constexpr int SAVES = 40;
    auto destination = [](const fs::path& dir, int i) { return dir / ("support-" + std::to_string(i) + ".json"); };
    const std::string whole = json::to_pretty(support_package::build_support_package(package_request()).value()).value() + "\n";
    auto saver = [&](const fs::path& dir, int report_fd) {
        for (int i = 0; i < SAVES; ++i) {
            if (!save(destination(dir, i))) ::_exit(4);
            const std::uint64_t done = std::uint64_t(i) + 1;
            if (report_fd >= 0 && ::write(report_fd, &done, sizeof done) != sizeof done) ::_exit(5);
        }
        ::_exit(0);
    };
    const auto start = std::chrono::steady_clock::now();
    {
        vede_test::TempDir run;
        ASSERT_EQ(test_support::run_forked(
                      [&]() -> int {
                          saver(run.path(), -1);
                          return 0;
                      },
                      std::chrono::minutes(5)),
                  0);
    }
    const long span_us = long(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    std::mt19937 rng(20270102u);
    for (int t = 0; t < crash_test::trials(8); ++t) {
        vede_test::TempDir dir;
        const auto killed = crash_test::kill_writer_after(std::uniform_int_distribution<long>(0, span_us)(rng),
                                                          [&](int fd) { saver(dir.path(), fd); });
        ASSERT_TRUE(killed.started);
        for (int i = 0; i < SAVES; ++i) {
            auto again = save(destination(dir.path(), i));
            EXPECT_TRUE(again) << "trial " << t << ", save " << i << " (killed after " << killed.acknowledged
                               << "): " << again.error();
            EXPECT_EQ(read_text(destination(dir.path(), i)), whole) << "trial " << t << ", save " << i;
        }
        // Nothing a killed save left stands beside the packages.
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, std::size_t(SAVES)) << "trial " << t;
    }
}

// A file an earlier build's save left cut short at the chosen name is told
// apart from another file there, each refused with its way on and kept.
TEST_F(AdminConsoleJobs, WhatStandsAtTheChosenNameIsSaid) {
    const std::string whole = json::to_pretty(support_package::build_support_package(package_request()).value()).value() + "\n";
    const struct {
        std::string planted, said;
    } cases[] = {
        {whole.substr(0, whole.size() / 3),
         " holds only the first " + std::to_string(whole.size() / 3) + " of this package's " +
             std::to_string(whole.size()) + " bytes, cut short by an interrupted save of an earlier build; remove it and "
                                            "save again"},
        {"", " holds only the first 0 of this package's " + std::to_string(whole.size()) +
                 " bytes, cut short by an interrupted save of an earlier build; remove it and save again"},
        {"{\"other\":true}\n", " exists and holds another file (15 bytes), left as it is; choose a new file"},
    };
    for (const auto& c : cases) {
        const fs::path target = tmp.path() / "standing.json";
        fs::remove(target);
        write_text(target, c.planted);
        // As a save of this program leaves its file: its user's alone.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(error_of(save(target)), "SUPPORT_PACKAGE_DESTINATION_UNAVAILABLE:" + target.string() + c.said);
        EXPECT_EQ(read_text(target), c.planted);
    }
}

// This very package, or its beginning, in a file this program did not save:
// one open to others, a second name of one file, or (as root) another
// user's. Anyone may have put those bytes there, so it is refused, saying
// why and how to make the file this program's own (a package restored from
// a backup is its bytes), never answered as saved, and left as it is; made
// so, the same save again is answered as saved.
TEST_F(AdminConsoleJobs, ThisPackageInAFileNotItsOwnIsNeverAnsweredAsSaved) {
    const std::string whole = json::to_pretty(support_package::build_support_package(package_request()).value()).value() + "\n";
    const fs::path target = tmp.path() / "standing.json", elsewhere = tmp.path() / "elsewhere.json";
    const auto plant = [](const fs::path& p, const std::string& bytes, unsigned mode) {
        write_text(p, bytes);
        fs::permissions(p, static_cast<fs::perms>(mode));
    };
    const std::string copy = "put a private copy of your own in its place (install -m 600 " + target.string() + " " +
                             target.string() + ".own && mv " + target.string() + ".own " + target.string() + ")";
    const struct {
        const char* what;
        bool root_only;
        std::function<void(const std::string&)> make;
        std::string fault;
        std::string own_it;
    } cases[] = {
        {"open to everyone", false, [&](const std::string& b) { plant(target, b, 0666); },
         "open to everyone (mode 0666)", "chmod 600 " + target.string()},
        {"a second name of one file", false,
         [&](const std::string& b) {
             plant(elsewhere, b, 0600);
             fs::create_hard_link(elsewhere, target);
         },
         "one of 2 names of one file (hard links)", copy},
        {"a hard link to another user's file open to everyone", true,
         [&](const std::string& b) {
             plant(elsewhere, b, 0666);
             ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
             fs::create_hard_link(elsewhere, target);
         },
         "another user's (uid 65534), open to everyone (mode 0666), one of 2 names of one file (hard links)",
         copy},
    };
    for (const auto& c : cases) {
        if (c.root_only && ::geteuid() != 0) {
            std::fprintf(stderr, "skipped as user %u (another user's file is made by root): %s\n", unsigned(::geteuid()),
                         c.what);
            continue;
        }
        for (const std::string& planted : {whole, whole.substr(0, whole.size() / 2)}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(planted.size()) + " bytes");
            fs::remove(target);
            fs::remove(elsewhere);
            c.make(planted);
            const std::string said =
                planted.size() == whole.size()
                    ? " holds this very package, but in a file that is " + c.fault +
                          ", where this program keeps what it saves private, at one name; it is left as it is: " +
                          c.own_it + " and save again, or choose a new file"
                    : " holds only the first " + std::to_string(planted.size()) + " of this package's " +
                          std::to_string(whole.size()) + " bytes, in a file that is " + c.fault +
                          "; it is left as it is: remove it and save again, or choose a new file";
            EXPECT_EQ(error_of(save(target)), "SUPPORT_PACKAGE_DESTINATION_UNAVAILABLE:" + target.string() + said);
            EXPECT_EQ(read_text(target), planted);
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, c.fault.find("names") == std::string::npos ? 1u : 2u);
        }
    }
}

// A real file system with neither a rename that never replaces nor hard
// links (a FUSE one held in memory, core/tests/support/plain_fuse.py, as
// vfat and exfat lack links): the support package saved there, and an
// audit-history record kept there, are refused naming the path, what the
// file system lacks and the way on, and leave nothing behind. Mounting needs
// root and /dev/fuse.
TEST_F(AdminConsoleJobs, AFileSystemWithoutARenameThatNeverReplacesNorHardLinksIsNamed) {
    if (const auto why = test_support::no_plain_fuse()) GTEST_SKIP() << *why;
    const fs::path mount = tmp.path() / "plain fs";
    const test_support::PlainFuse mounted(mount, tmp.path() / "plain_fuse.err");
    ASSERT_EQ(mounted.said(), "mounted") << test_support::output_of(tmp.path() / "plain_fuse.err");
    const std::string lacks = ": Operation not permitted (os error 1); the file system holding it has neither a rename "
                              "that never replaces nor hard links, one of which a file put there whole needs; use a "
                              "folder on a file system that has them (ext4, xfs, btrfs, tmpfs)";

    const fs::path target = mount / "vandr-support-1765900000.json";
    EXPECT_EQ(error_of(save(target)), "SUPPORT_PACKAGE_DESTINATION_UNAVAILABLE:" + target.string() +
                                          " could not be saved: putting in place " + target.string() + lacks);
    for (const auto& e : fs::directory_iterator(mount)) ADD_FAILURE() << "left: " << e.path();

    const auto reference = json::parse(R"({"reference_id":"ref-1","current_audit_id":"audit-2",
      "historical_audit_id":"audit-1","historical_state":"ARCHIVED","reference_type":"HISTORICAL_AUDIT_REFERENCE",
      "allowed_usage":"REFERENCE_ONLY","current_evidence_status":"NOT_CURRENT_EVIDENCE"})");
    ASSERT_TRUE(reference);
    auto bound = code_assistant::audit_history::bind_reference(mount / "app data", *reference);
    ASSERT_FALSE(bound) << "answered as stored";
    const fs::path records = mount / "app data" / "audit-history" / "references";
    EXPECT_TRUE(bound.error().starts_with("AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:putting in place " +
                                          (records / "ref-1-").string()))
        << bound.error();
    EXPECT_TRUE(bound.error().ends_with(".json" + lacks)) << bound.error();
    for (const auto& e : fs::directory_iterator(records)) ADD_FAILURE() << "left: " << e.path();
}

TEST_F(AdminConsoleJobs, OnlyAFileTheConsolesDialogAnsweredWithIsWrittenOrRead) {
    const fs::path planted = tmp.path() / ".gitconfig";
    // A path in place of a token, however it is dressed, touches nothing.
    for (const std::string& destination : {planted.string() + ".json", (tmp.path() / "x.json").string(),
                                           std::string("chosen-file-") + std::string(32, '0'), std::string()})
        EXPECT_EQ(error_of(save_as(destination)), "SUPPORT_PACKAGE_DESTINATION_INVALID") << destination;
    json::Object nul;
    nul.insert_or_assign("request", json::to_value(package_request()).value());
    nul.insert_or_assign("destination", planted.string() + std::string(1, '\0') + ".json");
    EXPECT_EQ(error_of(call("admin_console_save_support_package", std::move(nul))),
              "invalid args `destination` for command `admin_console_save_support_package`: " +
                  std::string(shell::NUL_REFUSAL));
    EXPECT_FALSE(fs::exists(planted));
    EXPECT_FALSE(fs::exists(planted.string() + ".json"));

    // A token is the console's, for saving, and good once.
    const std::string token = chosen(shell::FileChoice::Save, tmp.path() / "p.json");
    const shell::CallingWindow main{"main", "vandr://app/index.html"};
    EXPECT_EQ(error_of(save_as(token, &main)), "SUPPORT_PACKAGE_DESTINATION_INVALID");
    EXPECT_FALSE(fs::exists(tmp.path() / "p.json"));
    EXPECT_EQ(error_of(path_call("admin_console_vede_project", "requestPath", tmp.path() / "p.json")),
              "ADMIN_INPUT_REFERENCE_UNAVAILABLE") << "an open token of the same file is another token";
    ASSERT_TRUE(save_as(token));
    EXPECT_EQ(error_of(save_as(token)), "SUPPORT_PACKAGE_DESTINATION_INVALID");

    // The jobs read nothing but a chosen file: for any other they say the
    // same whether it exists, cannot be read, or is a device.
    write_text(tmp.path() / "unreadable.json", "{}");
    fs::permissions(tmp.path() / "unreadable.json", fs::perms::none);
    for (const std::string& path : {(tmp.path() / "unreadable.json").string(), (tmp.path() / "absent.json").string(),
                                    std::string("/dev/zero"), std::string("/proc/1/environ")}) {
        json::Object args;
        args.insert_or_assign("sourcePath", path);
        EXPECT_EQ(error_of(call("admin_console_integration_helper_process", std::move(args))),
                  "ADMIN_INPUT_REFERENCE_INVALID") << path;
    }
    const std::string open_token = chosen(shell::FileChoice::Open, tmp.path() / "absent.json");
    json::Object elsewhere;
    elsewhere.insert_or_assign("sourcePath", open_token);
    EXPECT_EQ(error_of(call("admin_console_integration_helper_process", std::move(elsewhere), &main)),
              "ADMIN_INPUT_REFERENCE_INVALID");
}

}  // namespace
}  // namespace desktop::app
