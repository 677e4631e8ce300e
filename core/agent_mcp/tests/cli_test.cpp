#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "mcp_support.hpp"
#include "platform/process/runner.hpp"
#include "waiting.hpp"

namespace {

using mcp_test::kHandshake;
using mcp_test::run_program;

const std::string kUsage =
    "USAGE: vandr-agent-mcp catalog RELEASE_ID NEW_CATALOG_JSON | register PRIVATE_SETUP_REQUEST_JSON | serve "
    "PRIVATE_REGISTRATION_JSON REGISTRATION_SHA256 | --version\n";

TEST(AgentCommandLine, UsageAndVersion) {
    EXPECT_EQ(kUsage.size(), 163u);
    const std::vector<std::vector<std::string>> usage = {
        {}, {"--version", "x"}, {"Serve", "a", "b"}, {"serve", "a"}, {"serve", "a", "b", "c"}, {"catalog", "r"}, {"reg"}};
    for (const auto& args : usage) {
        auto r = run_program(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
    auto v = run_program({"--version"});
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(v.out, "vandr-agent-mcp 0.1.0\n");
}

TEST(AgentCommandLine, CatalogIsWrittenOnceAndBoundToTheExecutable) {
    test_support::TempDir d;
    auto path = d.path() / "catalog.json";
    auto r = run_program({"catalog", "rel-7", path.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json::Value record = mcp_test::parse(r.out);
    const std::string digest = record.get("catalog_digest")->as_string();
    EXPECT_EQ(r.out, R"({"actual_runtime_binding":false,"catalog_digest":")" + digest +
                         R"(","schema_version":"vandr.agent-mcp.catalog-generation.v1"})"
                         "\n");
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string bytes = mcp_test::read_file(path);
    auto verified = agent_mcp::catalog::verify_catalog(bytes, digest, mcp_test::program_digest());
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->release_id, "rel-7");

    auto again = run_program({"catalog", "rel-7", path.string()});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "JOURNAL_CREATE_NEW_DENY: " + path.string() +
                             " could not be made: it exists already; name a file that does not exist yet\n");
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(mcp_test::read_file(path), bytes);

    auto second = run_program({"catalog", "rel-7", (d.path() / "c2.json").string()});
    EXPECT_EQ(mcp_test::parse(second.out).get("catalog_digest")->as_string(), digest);
    auto bad = run_program({"catalog", "rel/7", (d.path() / "c3.json").string()});
    EXPECT_EQ(bad.err, "CATALOG_RELEASE_IDENTITY_DENY: the release id \"rel/7\" holds '/' (byte 4); a release id is 1 "
                       "to 128 bytes of letters, digits, '.', '_', ':' and '-'\n");
}

// Where the system shows no /proc, the program cannot tell which file it
// runs from, so it binds no catalog to it: it says why and how to mount
// /proc, and writes nothing.
TEST(AgentCommandLine, WithoutProcACatalogIsRefusedSayingWhy) {
    const auto line = test_support::without_proc({mcp_test::kProgram});
    if (!line) GTEST_SKIP() << test_support::why_not_without_proc();
    test_support::TempDir d;
    const auto path = d.path() / "catalog.json";
    auto args = *line;
    args.erase(args.begin());
    args.insert(args.end(), {"catalog", "rel-7", path.string()});
    const auto r = test_support::run_program(line->front(), args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ADAPTER_IDENTITY_UNAVAILABLE: the path of this program could not be read: this system shows "
                     "no /proc (no proc file system is mounted there, as in a chroot or a container without one); "
                     "mount it (mount -t proc proc /proc) and try again\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A bare file name is written into the working directory, and succeeds.
TEST(AgentCommandLine, CatalogNamedRelativeToTheWorkingDirectory) {
    test_support::TempDir d;
    auto r = run_program({"catalog", "rel-7", "catalog.json"}, {}, std::chrono::seconds(60), d.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(std::filesystem::exists(d.path() / "catalog.json"));
    EXPECT_EQ(mcp_test::parse(r.out).get("catalog_digest")->as_string(),
              mcp_test::parse(mcp_test::read_file(d.path() / "catalog.json")).get("catalog_digest")->as_string());
}

struct Registered {
    test_support::TempDir d;
    std::filesystem::path out = d.path() / "setup";
    std::filesystem::path root = d.path() / "ws";
    std::string catalog_digest;

    std::string request(const std::string& extra_registration = "", const std::string& out_dir = "") {
        auto cat = run_program({"catalog", "rel-1", (d.path() / "catalog.json").string()});
        if (catalog_digest.empty() && cat.exit_code == 0)
            catalog_digest = mcp_test::parse(cat.out).get("catalog_digest")->as_string();
        return R"({"output_directory":")" + (out_dir.empty() ? out.string() : out_dir) +
               R"(","runtime_profile":"GENERIC_STDIO_DESCRIPTOR","schema_version":"vandr.agent-mcp.setup-request.v1",)"
               R"("registration":{"schema_version":"vandr.agent-mcp.registration.v1","catalog_path":")" +
               (d.path() / "catalog.json").string() + R"(","expected_release_catalog_digest":")" + catalog_digest +
               R"(","workspace_id":"w","workspace_root":")" + root.string() +
               R"(","inputs":{},"approved_vede_repositories":[])" + extra_registration + "}}";
    }
    platform::process::RunResult register_with(const std::string& text, const std::filesystem::path& cwd = {}) {
        auto p = d.path() / "setup-request.json";
        std::filesystem::remove(p);
        mcp_test::write_file(p, text);
        return run_program({"register", p.string()}, {}, std::chrono::seconds(60),
                           cwd.empty() ? std::nullopt : std::optional<std::filesystem::path>(cwd));
    }
};

// Output that could not be written never ends in success: catalog, register
// and --version with standard output full or closed fail with the code
// `serve` answers it with, and why.
TEST(AgentCommandLine, OutputThatCannotBeWrittenFails) {
    Registered s;
    const std::string request = s.request();
    mcp_test::write_file(s.d.path() / "setup-request.json", request);
    int n = 0;
    for (auto how : {test_support::BrokenOutput::Full, test_support::BrokenOutput::Closed}) {
        const std::string why = how == test_support::BrokenOutput::Full
                                    ? "standard output could not be written: No space left on device (os error 28)"
                                    : "standard output could not be written: it is closed";
        ++n;
        const std::vector<std::vector<std::string>> runs = {
            {"--version"},
            {"catalog", "rel-1", (s.d.path() / ("c" + std::to_string(n) + ".json")).string()},
            {"register", (s.d.path() / "setup-request.json").string()},
        };
        for (auto args : runs) {
            args.insert(args.begin(), mcp_test::kProgram);
            auto r = test_support::run_with_broken_output(args, how, test_support::current_environment());
            EXPECT_EQ(r.exit_status, 1) << args[1];
            EXPECT_EQ(r.err, "STDOUT_WRITE_DENY: " + why + "\n") << args[1];
        }
        std::filesystem::remove_all(s.out);
    }
}

// A file-size limit is a failed write with its code, never a signal, and
// the temporary file it met goes with the run.
TEST(AgentCommandLine, AFileSizeLimitLeavesNoTemporaryFile) {
    test_support::TempDir d;
    auto r = test_support::run_program("/usr/bin/prlimit",
                                       {"--fsize=100", mcp_test::kProgram, "catalog", "rel-1",
                                        (d.path() / "catalog.json").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "JOURNAL_WRITE_DENY: " + (d.path() / "catalog.json").string() +
                         " could not be written: File too large (os error 27)\n");
    EXPECT_TRUE(std::filesystem::is_empty(d.path()));
}

// A write the system refuses, or a file or folder in the way, is one line
// that keeps its code first and names the file and the cause; `serve`
// answers the peer with the code alone, as before, and says the cause in the
// host's log.
TEST(AgentCommandLine, ARefusedWriteNamesTheFileAndTheCause) {
    Registered s;
    const std::string request = s.request();
    const auto& dir = s.d.path();
    std::filesystem::create_directory(dir / "full");
    mcp_test::write_file(dir / "taken.json", "{}");
    // Command lines whose first word is the program to run.
    auto limited = [](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/prlimit", "--fsize=100"});
        return std::optional<std::vector<std::string>>(std::move(argv));
    };
    auto plain = [](std::vector<std::string> argv) { return std::optional<std::vector<std::string>>(std::move(argv)); };
    auto request_file = [&](const std::string& name, const std::string& text) {
        mcp_test::write_file(dir / name, text);
        return (dir / name).string();
    };
    const std::filesystem::path missing_parent = dir / "absent" / "ws";
    std::string missing_root = request;
    missing_root.replace(missing_root.find(s.root.string()), s.root.string().size(), missing_parent.string());
    const std::string p = mcp_test::kProgram;
    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> command;  // none: this user may not make a full disk
        std::string err;
    };
    const Case cases[] = {
        {"a catalog past a file-size limit", limited({p, "catalog", "rel-1", (dir / "c1.json").string()}),
         "JOURNAL_WRITE_DENY: " + (dir / "c1.json").string() + " could not be written: File too large (os error 27)\n"},
        {"a catalog on a full disk",
         test_support::on_a_full_disk(dir / "full", {p, "catalog", "rel-1", (dir / "full/c.json").string()}),
         "JOURNAL_WRITE_DENY: " + (dir / "full/c.json").string() +
             " could not be written: No space left on device (os error 28)\n"},
        {"a catalog in a folder that is not there", plain({p, "catalog", "rel-1", (dir / "absent/c.json").string()}),
         "JOURNAL_CREATE_NEW_DENY: " + (dir / "absent/c.json").string() +
             " could not be made: No such file or directory (os error 2)\n"},
        {"a catalog in a folder whose name holds a terminal's escape",
         plain({p, "catalog", "rel-1", (dir / "\x1b[2Jgone/c.json").string()}),
         "JOURNAL_CREATE_NEW_DENY: " + dir.string() + "/\\u001b[2Jgone/c.json" +
             " could not be made: No such file or directory (os error 2)\n"},
        {"a catalog onto a file that is there", plain({p, "catalog", "rel-1", (dir / "taken.json").string()}),
         "JOURNAL_CREATE_NEW_DENY: " + (dir / "taken.json").string() +
             " could not be made: it exists already; name a file that does not exist yet\n"},
        {"a registration past a file-size limit", limited({p, "register", request_file("r1.json", request)}),
         "JOURNAL_WRITE_DENY: " + (s.out / "registration.json").string() +
             " could not be written: File too large (os error 27)\n"},
        {"a workspace whose folder is not there", plain({p, "register", request_file("r2.json", missing_root)}),
         "NEW_WORKSPACE_CREATE_DENY: " + missing_parent.string() +
             " could not be made: No such file or directory (os error 2)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.command) continue;
        const std::vector<std::string> args(c.command->begin() + 1, c.command->end());
        auto r = test_support::run_program(c.command->front(), args, {}, platform::process::fixed_environment());
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // A refused register takes away what it made.
        EXPECT_FALSE(std::filesystem::exists(s.out));
    }

    // Its output folder there already: refused before anything is written.
    std::filesystem::create_directory(s.out);
    auto there = s.register_with(request);
    EXPECT_EQ(there.err, "NEW_SETUP_DIRECTORY_REQUIRED: " + s.out.string() +
                             " could not be made: it exists already; name a folder that does not exist yet\n");
    std::filesystem::remove(s.out);

    // A call whose reservation the limit refuses: the peer hears the code,
    // the log names the file, and the reference stays free for the retry.
    mcp_test::Workspace ws(mcp_test::program_digest());
    ws.write_registration();
    auto op_dir = ws.root / agent_mcp::operation_directory_name("op-1").value();
    const std::string call =
        kHandshake + mcp_test::call_line(2, "quenvale.headless.status", mcp_test::call_args("op-1", ws.catalog_digest, "{}"));
    auto served = test_support::run_program("/usr/bin/prlimit",
                                            {"--fsize=100", p, "serve", ws.registration_path.string(), ws.pin}, call,
                                            platform::process::fixed_environment());
    EXPECT_EQ(served.exit_code, 0) << served.err;
    const auto lines = mcp_test::lines_of(served.out);
    ASSERT_EQ(lines.size(), 2u) << served.out;
    EXPECT_EQ(mcp_test::error_of(mcp_test::parse(lines[1])), "JOURNAL_WRITE_DENY");
    EXPECT_EQ(served.err, "vandr-agent-mcp: quenvale.headless.status: JOURNAL_WRITE_DENY: " +
                              (op_dir / "reservation.json").string() +
                              " could not be written: File too large (os error 27)\n");
    EXPECT_FALSE(std::filesystem::exists(op_dir));
}

// What a writer killed before its rename left beside the catalog goes with
// the next writer of that name; another name's leftover stays.
TEST(AgentCommandLine, AKilledWritersTemporaryFileIsCleared) {
    test_support::TempDir d;
    const std::string gone = std::to_string(test_support::ended_process_id());
    mcp_test::write_file(d.path() / (".catalog.json.tmp-" + gone + "-0"), "{\"half\":");
    mcp_test::write_file(d.path() / (".other.json.tmp-" + gone + "-0"), "{\"half\":");
    auto r = run_program({"catalog", "rel-1", (d.path() / "catalog.json").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path())) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{".other.json.tmp-" + gone + "-0", "catalog.json"}));
}

// A leftover whose name carries the id of a living process that started
// after the leftover was last written is no writer's, and goes with the next
// writer of that name: the first process of a process namespace started
// again (a container's, where the writer that left it had been the first
// too) among them. One whose process started before it was last written
// stays, as an earlier build's write under way may be that process's.
TEST(AgentCommandLine, ALeftoverOfAProcessStartedAfterItWasWrittenIsCleared) {
    pid_t living = test_support::spawn({"/bin/sleep", "600"});
    ASSERT_GT(living, 0);
    // The first process of a namespace of its own, with its own /proc, is the
    // shell that runs the program, started after the leftover.
    std::vector<std::string> renewed = {"/usr/bin/unshare"};
    if (::geteuid() != 0) renewed.emplace_back("--map-root-user");
    for (const char* option :
         {"--pid", "--fork", "--kill-child", "--mount-proc", "/bin/sh", "-c", "\"$0\" \"$@\"; exit $?"})
        renewed.emplace_back(option);
    struct Row {
        std::string name;
        std::string writer;
        bool an_hour_ago;  // last written an hour ago, else just now
        bool renewed_namespace;
        bool stays;
    };
    const Row rows[] = {
        {"the first process of a namespace started after it", "1", true, true, false},
        {"a living process started after it was last written", std::to_string(living), true, false, false},
        {"a living process started before it was last written", std::to_string(living), false, false, true},
        {"the first process of this system, started before it", "1", false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::TempDir d;
        const std::string leftover = ".catalog.json.tmp-" + row.writer + "-0";
        mcp_test::write_file(d.path() / leftover, "{\"half\":");
        if (row.an_hour_ago) {
            const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (d.path() / leftover).c_str(), times, 0), 0);
        }
        const std::vector<std::string> args = {"catalog", "rel-1", (d.path() / "catalog.json").string()};
        platform::process::RunResult r;
        if (row.renewed_namespace) {
            std::vector<std::string> line(renewed.begin() + 1, renewed.end());
            line.push_back(mcp_test::kProgram);
            line.insert(line.end(), args.begin(), args.end());
            r = test_support::run_program(renewed.front(), line, {}, platform::process::fixed_environment());
            if (r.exit_code != 0 && r.err.find("unshare") != std::string::npos) {
                std::printf("[ SKIPPED  ] the row \"%s\": this system refuses a process namespace of its own: %s",
                            row.name.c_str(), r.err.c_str());
                continue;
            }
        } else {
            r = run_program(args);
        }
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(std::filesystem::exists(d.path() / "catalog.json"));
        EXPECT_EQ(std::filesystem::exists(d.path() / leftover), row.stays);
    }
    test_support::stop(living, SIGKILL);
}

TEST(SetupCommand, WritesRegistrationDescriptorAndReceipt) {
    Registered s;
    auto r = s.register_with(s.request());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"catalog_digest":")" + s.catalog_digest +
                         R"(","ordinary_worker_edits_required":false,"release_id":"rel-1","status":"PRIVATE_DESCRIPTOR_CREATED_REQUIRES_HOST_IMPORT_AND_LIVE_CHECK"})"
                         "\n");
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(s.out)) {
        names.insert(e.path().filename());
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(names, (std::set<std::string>{"SETUP_RECEIPT.json", "mcp-server.json", "registration.json"}));
    const std::string reg = mcp_test::read_file(s.out / "registration.json");
    EXPECT_TRUE(reg.starts_with(R"({"approved_vede_repositories":[],"catalog_path":")"));
    EXPECT_NE(reg.find(R"("control_plane_socket":null)"), std::string::npos);
    const std::string pin = agent_mcp::workspace::digest(reg);

    json::Value descriptor = mcp_test::parse(mcp_test::read_file(s.out / "mcp-server.json"));
    EXPECT_EQ(descriptor.get("args")->to_compact(),
              R"(["serve",")" + (s.out / "registration.json").string() + R"(",")" + pin + R"("])");
    EXPECT_EQ(descriptor.get("env")->to_compact(), "{}");
    json::Value receipt = mcp_test::parse(mcp_test::read_file(s.out / "SETUP_RECEIPT.json"));
    EXPECT_EQ(receipt.as_object().size(), 16u);
    EXPECT_EQ(receipt.get("registration_sha256")->as_string(), pin);
    EXPECT_EQ(receipt.get("adapter_sha256")->as_string(), mcp_test::program_digest());
    EXPECT_EQ(receipt.get("descriptor_sha256")->as_string(),
              agent_mcp::workspace::digest(mcp_test::read_file(s.out / "mcp-server.json")));
    EXPECT_EQ(receipt.get("registered_tool_ids")->as_array().size(), 13u);

    // Serve exactly as the descriptor says.
    platform::process::RunRequest req;
    req.program = descriptor.get("command")->as_string();
    for (const auto& a : descriptor.get("args")->as_array()) req.args.push_back(a.as_string());
    req.input = kHandshake + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n";
    auto served = platform::process::run(req);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->exit_code, 0) << served->err;
    auto lines = mcp_test::lines_of(served->out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");

    // Member order and spacing do not change the registration's bytes.
    Registered t;
    t.catalog_digest = s.catalog_digest;
    std::string other = t.request();
    auto pos = other.find(R"("registration":)");
    other.insert(pos + 16, " \n ");
    ASSERT_EQ(t.register_with(other).exit_code, 0);
    std::string treg = mcp_test::read_file(t.out / "registration.json");
    std::string expect = reg;
    auto replace_all = [](std::string s, const std::string& a, const std::string& b) {
        for (std::size_t p = 0; (p = s.find(a, p)) != std::string::npos; p += b.size()) s.replace(p, a.size(), b);
        return s;
    };
    expect = replace_all(expect, s.d.path().string(), t.d.path().string());
    EXPECT_EQ(treg, expect);
}

// register killed with SIGKILL at random moments of its run, then run again
// with the same request, as a person would: the retry makes the setup, or
// answers the one the killed run made whole (its answer lost), and the
// folder holds the three whole files, never part of a setup that refuses
// every later register of that folder.
TEST(SetupCommand, ARegisterKilledAtAnyMomentIsTakenUpByItsRetry) {
    auto whole_setup = [](const Registered& s) -> std::string {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(s.out)) names.insert(e.path().filename());
        if (names != std::set<std::string>{"SETUP_RECEIPT.json", "mcp-server.json", "registration.json"})
            return "the setup folder holds " + std::to_string(names.size()) + " files";
        const std::string pin = agent_mcp::workspace::digest(mcp_test::read_file(s.out / "registration.json"));
        auto descriptor = json::parse(mcp_test::read_file(s.out / "mcp-server.json"));
        auto receipt = json::parse(mcp_test::read_file(s.out / "SETUP_RECEIPT.json"));
        if (!descriptor || descriptor->get("args")->as_array().at(2).as_string() != pin) return "the descriptor is not whole";
        if (!receipt || receipt->get("registration_sha256")->as_string() != pin) return "the receipt is not whole";
        // Nothing a killed run staged is left beside the folder.
        for (const auto& e : std::filesystem::directory_iterator(s.d.path()))
            if (e.path().filename().string().starts_with(".setup")) return e.path().string() + " is left";
        return "";
    };
    const auto start = std::chrono::steady_clock::now();
    {
        Registered first;
        auto r = first.register_with(first.request());
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    const long span_us = long(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    std::mt19937 rng(20270103u);
    const char* trials_text = std::getenv("VANDR_CRASH_TRIALS");
    const int trials = trials_text ? std::max(1, std::atoi(trials_text)) : 8;
    for (int t = 0; t < trials; ++t) {
        Registered s;
        const std::string request = s.request();
        const auto request_path = s.d.path() / "setup-request.json";
        mcp_test::write_file(request_path, request);
        pid_t pid = test_support::spawn({mcp_test::kProgram, "register", request_path.string()},
                                        {.inherit_environment = true, .stdout_file = s.d.path() / "killed.out",
                                         .stderr_file = s.d.path() / "killed.err"});
        ASSERT_GT(pid, 0);
        const long delay = std::uniform_int_distribution<long>(0, span_us)(rng);
        timespec ts{delay / 1000000, (delay % 1000000) * 1000};
        ::nanosleep(&ts, nullptr);
        test_support::stop(pid, SIGKILL, std::chrono::milliseconds(0));
        auto again = s.register_with(request);
        EXPECT_EQ(again.exit_code, 0) << "trial " << t << " (killed after " << delay << " us): " << again.err;
        EXPECT_EQ(whole_setup(s), "") << "trial " << t;
    }
}

// A register of the same request while another is writing its stage: the
// first of this build and the second in another process namespace (a
// sandboxed or containerised agent host), where the first's id names no
// process or another one; or the first of an earlier build, which held no
// lock on its stage (the program with the unheld preload stands in for one),
// and the second beside it. The stage stays, the second makes the setup,
// and the first, let go on, answers the setup it finds whole. No stage is
// left.
TEST(SetupCommand, ARegisterLeavesAStageAnotherIsWriting) {
    struct Case {
        const char* what;
        bool first_earlier, second_elsewhere;
    };
    for (const Case& c : {Case{"in another process namespace", false, true},
                          Case{"beside a register of an earlier build", true, false}}) {
        SCOPED_TRACE(c.what);
        if (c.second_elsewhere && test_support::no_other_pid_namespace()) continue;
        Registered s;
        const std::string request = s.request();
        const auto request_path = s.d.path() / "setup-request.json";
        mcp_test::write_file(request_path, request);
        // The first register stops itself at its first flush, of a file in its stage.
        const auto disk = s.d.path() / "disk";
        mcp_test::write_file(disk, "stop");
        test_support::SpawnOptions options{.stdout_file = s.d.path() / "first.out",
                                           .stderr_file = s.d.path() / "first.err"};
        options.environment = platform::process::fixed_environment();
        if (c.first_earlier) {
            options.environment = test_support::with_preload(std::move(options.environment), VANDR_UNHELD_PRELOAD);
            options.environment.push_back("UNHELD_FOLDERS=1");
        }
        options.environment = test_support::with_preload(std::move(options.environment), VANDR_SLOW_FSYNC_PRELOAD);
        options.environment.push_back("SLOW_FSYNC_MS_FILE=" + disk.string());
        pid_t first = test_support::spawn({mcp_test::kProgram, "register", request_path.string()}, options);
        ASSERT_GT(first, 0);
        ASSERT_TRUE(test_support::eventually([&] { return test_support::is_stopped(first); }, std::chrono::minutes(2)))
            << mcp_test::read_file(s.d.path() / "first.err");
        auto stages = [&] {
            std::set<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(s.d.path()))
                if (e.path().filename().string().starts_with(".setup.setup-")) names.insert(e.path().filename());
            return names;
        };
        const auto staged = stages();
        ASSERT_EQ(staged.size(), 1u);
        mcp_test::write_file(disk, "0");

        std::vector<std::string> line = {mcp_test::kProgram, "register", request_path.string()};
        if (c.second_elsewhere) {
            auto elsewhere = test_support::in_another_pid_namespace(line);
            ASSERT_TRUE(elsewhere);
            line = std::move(*elsewhere);
        }
        platform::process::RunRequest second;
        second.program = line.front();
        second.args.assign(line.begin() + 1, line.end());
        second.timeout = std::chrono::seconds(60);
        second.environment = platform::process::fixed_environment();
        auto made = platform::process::run(second);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->exit_code, 0) << made->err;
        EXPECT_EQ(stages(), staged);

        ASSERT_EQ(::kill(first, SIGCONT), 0);
        EXPECT_EQ(test_support::wait_exit(first, std::chrono::minutes(2)), 0)
            << mcp_test::read_file(s.d.path() / "first.err");
        first = -1;
        EXPECT_EQ(mcp_test::read_file(s.d.path() / "first.out"), made->out);
        EXPECT_TRUE(stages().empty());
        EXPECT_TRUE(std::filesystem::is_regular_file(s.out / "SETUP_RECEIPT.json"));
    }
}

// What an earlier build's killed register left at the folder's name, or
// another setup there, is refused before anything is written, each saying
// what stands there and the way on; nothing of it changes.
TEST(SetupCommand, WhatStandsAtTheFolderIsSaid) {
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        // From the three files a whole register of the same request made.
        std::function<Files(Files)> left;
        std::string said;
        // Then done to the folder (`beside` is a free name next to it).
        std::function<void(const std::filesystem::path& out, const std::filesystem::path& beside)> then = nullptr;
        bool root_only = false;
        // What the refusal says to do to make the folder this setup, done;
        // register then answers the setup as made (nullptr: none is said).
        std::function<void(const std::filesystem::path& out)> mend = nullptr;
    };
    const auto same = [](Files f) { return f; };
    const std::string not_own = " holds files that are not this program's own: ";
    const std::string own_way = "; it is left as it is: do so and register again, or name a folder that does not "
                                "exist yet";
    // The way on a refusal names, at `OUT`, the folder's path, said in full.
    const auto chmod_way = [](std::string name) { return ": chmod 600 OUT/" + name; };
    const auto copy_way = [](std::string name) {
        const std::string at = "OUT/" + name;
        return ": put a private copy of your own in its place (install -m 600 " + at + " " + at + ".own && mv " + at +
               ".own " + at + ")";
    };
    // A private copy of one's own in its place, as install and mv make it.
    const auto own_copy = [](const std::filesystem::path& file) {
        const std::string bytes = mcp_test::read_file(file);
        std::filesystem::remove(file);
        mcp_test::write_file(file, bytes, 0600);
    };
    const Case cases[] = {
        {"the registration alone", [](Files f) { return Files{{"registration.json", f["registration.json"]}}; },
         " holds a setup an interrupted register of an earlier build left unfinished (only registration.json); remove "
         "it and register again"},
        {"all three, the receipt cut short",
         [](Files f) {
             f["SETUP_RECEIPT.json"].resize(40);
             return f;
         },
         " holds this setup with SETUP_RECEIPT.json cut short, as an interrupted register of an earlier build left it; "
         "remove it and register again"},
        {"another registration's setup",
         [](Files f) {
             f["registration.json"] = "{}";
             return f;
         },
         " holds another setup (its registration.json differ from this request's), left as it is; name a folder that "
         "does not exist yet"},
        // This very setup, but in files anyone could have put there: never
        // answered as this register's.
        // A setup restored from a backup is this setup's bytes: the way on
        // makes each file this program's own again.
        {"this setup, its receipt open to everyone", same,
         not_own + "SETUP_RECEIPT.json is open to everyone (mode 0666)" + chmod_way("SETUP_RECEIPT.json") +
             own_way,
         [](const std::filesystem::path& out, const std::filesystem::path&) {
             ::chmod((out / "SETUP_RECEIPT.json").c_str(), 0666);
         },
         false, [](const std::filesystem::path& out) { ::chmod((out / "SETUP_RECEIPT.json").c_str(), 0600); }},
        {"this setup, its registration a second name of one file", same,
         not_own + "registration.json is one of 2 names of one file (hard links)" + copy_way("registration.json") +
             own_way,
         [](const std::filesystem::path& out, const std::filesystem::path& beside) {
             std::filesystem::create_hard_link(out / "registration.json", beside);
         },
         false, [&](const std::filesystem::path& out) { own_copy(out / "registration.json"); }},
        {"this setup, its descriptor another user's", same,
         not_own + "mcp-server.json is another user's (uid 65534)" + copy_way("mcp-server.json") + own_way,
         [](const std::filesystem::path& out, const std::filesystem::path&) {
             ASSERT_EQ(::chown((out / "mcp-server.json").c_str(), 65534, 65534), 0);
         },
         true, [&](const std::filesystem::path& out) { own_copy(out / "mcp-server.json"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root_only && ::geteuid() != 0) {
            std::fprintf(stderr, "skipped as user %u (another user's file is made by root): %s\n", unsigned(::geteuid()),
                         c.name);
            continue;
        }
        Registered s;
        const std::string request = s.request();
        ASSERT_EQ(s.register_with(request).exit_code, 0);
        Files whole;
        for (const auto& e : std::filesystem::directory_iterator(s.out))
            whole[e.path().filename()] = mcp_test::read_file(e.path());
        std::filesystem::remove_all(s.out);
        ::mkdir(s.out.c_str(), 0700);
        const Files left = c.left(whole);
        for (const auto& [name, bytes] : left) mcp_test::write_file(s.out / name, bytes);
        if (c.then) c.then(s.out, s.d.path() / "beside.json");
        auto r = s.register_with(request);
        EXPECT_EQ(r.exit_code, 1);
        std::string said = c.said;
        for (std::size_t at; (at = said.find("OUT")) != std::string::npos;) said.replace(at, 3, s.out.string());
        EXPECT_EQ(r.err, "NEW_SETUP_DIRECTORY_REQUIRED: " + s.out.string() + said + "\n");
        for (const auto& [name, bytes] : left) EXPECT_EQ(mcp_test::read_file(s.out / name), bytes) << name;
        if (!c.mend) continue;
        c.mend(s.out);
        auto again = s.register_with(request);
        EXPECT_EQ(again.exit_code, 0) << again.err;
        for (const auto& [name, bytes] : left) EXPECT_EQ(mcp_test::read_file(s.out / name), bytes) << name;
    }
}

TEST(SetupCommand, Refusals) {
    {
        Registered s;
        auto r = s.register_with(s.request(R"(,"zz":1)"));
        EXPECT_EQ(r.err, "SETUP_REQUEST_SCHEMA_DENY: " + (s.d.path() / "setup-request.json").string() +
                             " is not a setup request: unknown field `zz`, expected one of `schema_version`, "
                             "`catalog_path`, `expected_release_catalog_digest`, `workspace_id`, `workspace_root`, "
                             "`inputs`, `control_plane_socket`, `approved_vede_repositories` in its registration; "
                             "mend that member\n");
        EXPECT_FALSE(std::filesystem::exists(s.out));
        EXPECT_FALSE(std::filesystem::exists(s.root));
    }
    {
        Registered s;
        EXPECT_EQ(s.register_with(s.request("", "relative/dir")).err,
                  "SETUP_PROFILE_OR_PATH_DENY: output_directory \"relative/dir\" is not an absolute path; name the new "
                  "setup folder from /\n");
        EXPECT_FALSE(std::filesystem::exists(s.root));
    }
    {
        Registered s;
        ::mkdir(s.out.c_str(), 0700);
        EXPECT_EQ(s.register_with(s.request()).err,
                  "NEW_SETUP_DIRECTORY_REQUIRED: " + s.out.string() +
                      " could not be made: it exists already; name a folder that does not exist yet\n");
        // The workspace root this run made is taken away again; the folder it found stays.
        EXPECT_FALSE(std::filesystem::exists(s.root));
        EXPECT_TRUE(std::filesystem::is_directory(s.out));
    }
    {
        Registered s;
        ::mkdir(s.root.c_str(), 0755);
        ::chmod(s.root.c_str(), 0755);
        EXPECT_EQ(s.register_with(s.request()).err,
                  "WORKSPACE_PRIVATE_DIRECTORY_DENY: " + s.root.string() +
                      " may be used by its group or others (mode 0755); a private folder has mode 0700: chmod 700 " +
                      s.root.string() + "\n");
        EXPECT_FALSE(std::filesystem::exists(s.out));
    }
}

// Each refusal a person meets on the command line says, after its code,
// which file or word it is about, what is wrong with it and the way on.
TEST(AgentCommandLine, EachRefusalNamesWhatIsWrongAndTheWayOn) {
    Registered s;
    mcp_test::Workspace ws(mcp_test::program_digest());
    ws.write_registration();
    const auto at = [&](const std::string& name) { return (s.d.path() / name).string(); };
    struct Case {
        std::string name;
        std::function<std::vector<std::string>()> args;  // makes what the row needs, gives the command line
        std::vector<std::string> said;                   // in the one line on standard error, in this order
    };
    const Case cases[] = {
        {"a setup request that does not exist", [] { return std::vector<std::string>{"register", "/no/such.json"}; },
         {"PRIVATE_FILE_MISSING: /no/such.json does not exist; name a file that does\n"}},
        {"a setup request of no member",
         [&] {
             mcp_test::write_file(at("empty.json"), "{}");
             return std::vector<std::string>{"register", at("empty.json")};
         },
         {"SETUP_REQUEST_SCHEMA_DENY: " + at("empty.json") +
          " is not a setup request: missing field `schema_version`; mend that member\n"}},
        {"a setup request others may read",
         [&] {
             mcp_test::write_file(at("open.json"), s.request(), 0644);
             return std::vector<std::string>{"register", at("open.json")};
         },
         {"PRIVATE_FILE_PERMISSIONS_DENY: " + at("open.json") +
          " may be used by its group or others (mode 0644); a private file has mode 0600: chmod 600 " + at("open.json") +
          "\n"}},
        {"a folder named as the setup request",
         [&] { return std::vector<std::string>{"register", s.d.path().string()}; },
         {"PRIVATE_FILE_TYPE_OR_SIZE_DENY: " + s.d.path().string() + " is a folder, not a regular file; name the file itself\n"}},
        {"a setup request that is not JSON",
         [&] {
             mcp_test::write_file(at("torn.json"), "{\"schema_version\": ");
             return std::vector<std::string>{"register", at("torn.json")};
         },
         {"JSON_PARSE_DENY: " + at("torn.json") + " is not one JSON text: ", " at line 1 column "}},
        {"a declared input of an unknown format",
         [&] {
             std::string text = s.request();
             text.replace(text.find(R"("inputs":{})"), 11,
                          R"("inputs":{"notes":{"relative_path":"notes.json","sha256":")" + std::string(64, 'a') +
                              R"(","maximum_bytes":5,"format":"MARKDOWN"}})");
             mcp_test::write_file(at("format.json"), text);
             return std::vector<std::string>{"register", at("format.json")};
         },
         {"REGISTERED_INPUT_DENY: the input \"notes\": its format \"MARKDOWN\" is neither HELPER_REQUEST_V2 nor "
          "VEDE_SNAPSHOT_R1\n"}},
        {"a pin that is not the registration's SHA-256",
         [&] { return std::vector<std::string>{"serve", ws.registration_path.string(), std::string(64, '0')}; },
         {"REGISTRATION_PIN_DENY: \"" + std::string(64, '0') + "\" is not the SHA-256 of the registration " +
              ws.registration_path.string() + ", the file that was read;",
          "the SHA-256 that register wrote together into mcp-server.json beside it"}},
        {"a pin of another form",
         [&] { return std::vector<std::string>{"serve", ws.registration_path.string(), "abc"}; },
         {"REGISTRATION_PIN_DENY: \"abc\" is not a SHA-256: the word after the registration " +
          ws.registration_path.string() + " is its SHA-256, 64 lower-case hexadecimal characters;"}},
        {"a registration whose catalog is gone",
         [&] {
             std::filesystem::rename(ws.catalog_path, ws.dir.path() / "moved.json");
             return std::vector<std::string>{"serve", ws.registration_path.string(), ws.pin};
         },
         {"CATALOG_MISSING: the catalog " + ws.catalog_path.string() +
          " does not exist; write it with vandr-agent-mcp catalog RELEASE_ID FILE"}},
        {"a release id with a blank",
         [&] { return std::vector<std::string>{"catalog", "bad id!", at("c.json")}; },
         {"CATALOG_RELEASE_IDENTITY_DENY: the release id \"bad id!\" holds a blank (byte 4); a release id is 1 to 128 "
          "bytes of letters, digits, '.', '_', ':' and '-'\n"}},
        {"an empty release id", [&] { return std::vector<std::string>{"catalog", "", at("c.json")}; },
         {"CATALOG_RELEASE_IDENTITY_DENY: the release id is empty; a release id is 1 to 128 bytes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_program(c.args());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        std::size_t from = 0;
        for (const std::string& part : c.said) {
            const std::size_t found = r.err.find(part, from);
            EXPECT_NE(found, std::string::npos) << "\"" << part << "\" in " << r.err;
            from = found == std::string::npos ? from : found + part.size();
        }
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

// A refused registration leaves nothing it made: no half-built output
// folder, no workspace root, and no folder in the working directory.
TEST(SetupCommand, RefusalLeavesNothingBehind) {
    Registered s;
    const auto cwd = s.d.path() / "cwd";
    std::filesystem::create_directory(cwd);
    const std::string good = s.request();
    auto with = [&](std::string from, const std::string& text) {
        std::string r = good;
        r.replace(r.find(from), from.size(), text);
        return r;
    };
    const std::string bad_input = R"("inputs":{"a/b":{"relative_path":"x","sha256":")" + std::string(64, 'a') +
                                  R"(","maximum_bytes":5,"format":"HELPER_REQUEST_V2"}})";
    const std::string slash_id = "OPERATION_REFERENCE_DENY: the input id \"a/b\" holds '/' (0x2f) at byte 2; it takes 1 "
                                 "to 128 bytes, each an ASCII letter, a digit, _, ., : or -\n";
    struct Case {
        std::string name, text, said;
    };
    const Case cases[] = {
        {"old registration schema", with("vandr.agent-mcp.registration.v1", "vandr.agent-mcp.registration.v0"),
         "REGISTRATION_IDENTITY_DENY: the registration's schema_version is \"vandr.agent-mcp.registration.v0\", not "
         "\"vandr.agent-mcp.registration.v1\"\n"},
        {"relative workspace root", with(R"("workspace_root":")" + s.root.string(), R"("workspace_root":"ws-here)"),
         "REGISTRATION_IDENTITY_DENY: the registration's workspace_root \"ws-here\" is not an absolute path; name it "
         "from /\n"},
        {"input id with a slash", with(R"("inputs":{})", bad_input), slash_id},
        {"catalog missing", with(R"(catalog.json")", R"(missing.json")"),
         "CATALOG_MISSING: the catalog " + (s.d.path() / "missing.json").string() +
             " does not exist; write it with vandr-agent-mcp catalog RELEASE_ID FILE, or name in catalog_path the one "
             "you wrote\n"},
    };
    for (const auto& c : cases) {
        auto r = s.register_with(c.text, cwd);
        EXPECT_EQ(r.err, c.said) << c.name;
        EXPECT_FALSE(std::filesystem::exists(s.out)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(s.root)) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(cwd)) << c.name;
    }
    // A workspace root that was there before stays, with what it holds.
    ::mkdir(s.root.c_str(), 0700);
    mcp_test::write_file(s.root / "kept", "x");
    EXPECT_EQ(s.register_with(with(R"("inputs":{})", bad_input), cwd).err, slash_id);
    EXPECT_FALSE(std::filesystem::exists(s.out));
    EXPECT_EQ(mcp_test::read_file(s.root / "kept"), "x");
    // And the same request, mended, registers.
    EXPECT_EQ(s.register_with(good, cwd).exit_code, 0);
}

}  // namespace
