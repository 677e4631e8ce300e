// Which allow-listed commands validate a file, and how one command's run is
// described; the tools are small stand-in scripts on a private search path.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "code_assistant/fixture.hpp"
#include "code_assistant/validation.hpp"
#include "store_test_support.hpp"

namespace {

using namespace code_assistant;
using namespace ca_test;

// Selection works from the path and language alone: none of these files exists on disk. Extensions
// are compared with case, so app.PY is not a Python file, and a file named like a test gets the
// test command after the basic check.
TEST(ValidationSelection, CommandsForAFile) {
    auto profiles = load_language_profile_registry().value();
    auto allowlist = load_command_allowlist().value();
    struct Case {
        const char* language;
        const char* file;
        std::vector<std::string> commands;
        // Null means the selection must succeed, even with nothing to run: config.yml has a
        // language profile but ends with an empty command list.
        const char* code;
    } cases[] = {
        {"python", "src/app.py", {"python_compile"}, nullptr},
        {"python", "tests/test_app.py", {"python_compile", "python_unittest_file"}, nullptr},
        {"python", "tests/app_test.py", {"python_compile", "python_unittest_file"}, nullptr},
        {"python", "src/app.PY", {}, "LANGUAGE_FILE_EXTENSION_MISMATCH"},
        {"javascript", "web/app.ts", {}, "LANGUAGE_FILE_EXTENSION_MISMATCH"},
        {"typescript", "web/app.ts", {"typescript_typecheck"}, nullptr},
        {"javascript", "web/a.spec.mjs", {"node_check", "node_test_file"}, nullptr},
        {"yaml", "config.yml", {}, nullptr},
        {"yaml", "config.json", {}, "LANGUAGE_FILE_EXTENSION_MISMATCH"},
        {"dart", "main.dart", {}, "LANGUAGE_PROFILE_NOT_REGISTERED"},
        {"go", "Makefile", {}, "LANGUAGE_FILE_EXTENSION_MISMATCH"},
        {"go", "cmd/main.go", {"gofmt_check", "go_test", "go_vet"}, nullptr},
    };
    for (const auto& c : cases) {
        auto r = select_validation_commands(profiles, allowlist, {"p", c.file, c.language});
        if (c.code) {
            ASSERT_FALSE(r.has_value()) << c.file;
            EXPECT_EQ(r.error(), c.code) << c.file;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.file << r.error();
        std::vector<std::string> ids;
        for (const auto& cmd : *r) ids.push_back(cmd.command_id);
        // Comparing whole vectors pins the order as well as the set, so go_test has to come before
        // go_vet.
        EXPECT_EQ(ids, c.commands) << c.file;
    }
    // The star may stand for nothing, as in test_.py, but the text around it is required, so
    // test.py fails for want of the underscore. In the last line the one "b" of "aba" serves both
    // the "ab" before the star and the "ba" after it.
    EXPECT_TRUE(file_name_matches("test_.py", "test_*.py"));
    EXPECT_FALSE(file_name_matches("test.py", "test_*.py"));
    EXPECT_TRUE(file_name_matches("aba", "ab*ba"));

    // One millisecond past 300000 is refused. The entry edited has to be the one a plain Python
    // file is bound to, or neither this error nor the next would appear.
    allowlist.commands[0].timeout_ms = 300001;
    EXPECT_EQ(select_validation_commands(profiles, allowlist, {"p", "a.py", "python"}).error(),
              "VALIDATION_TIMEOUT_CONTRACT_INVALID");
    // The timeout from the step above is still out of range here, so this also pins that a missing
    // binding is reported ahead of a bad timeout.
    allowlist.commands[0].command_id = "renamed";
    EXPECT_EQ(select_validation_commands(profiles, allowlist, {"p", "a.py", "python"}).error(),
              "VALIDATION_COMMAND_BINDING_MISSING");
}

class Runner : public ::testing::Test {
protected:
    // The private bin folder comes first, so a script written by tool() hides a real program of
    // the same name, while the system folders stay behind it for the sh, head, env and readlink
    // the scripts call.
    Runner() : path_env_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
        std::filesystem::create_directories(dir_.path() / "bin");
        std::filesystem::create_directories(root());
        write_file(root() / "src/app.py", "print('hi')\n");
    }
    std::filesystem::path root() const { return dir_.path() / "ws"; }
    // Lies beside the workspace, not inside it, so what a run writes as evidence never shows up
    // among the files being validated.
    std::filesystem::path evidence() const { return dir_.path() / "ev"; }
    // Writing the same name again replaces the earlier script, which lets one test change a tool
    // between runs. The mode is needed because the runner starts the script as a program found on
    // the search path.
    void tool(const std::string& name, const std::string& body) {
        const auto p = dir_.path() / "bin" / name;
        write_file(p, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
    }
    // Hands over the file both relative to the workspace and as a full path. The language given is
    // "python" whatever the command is; the go, node and gofmt runs below use it unchanged.
    Outcome<ValidationCommandResult> run(CommandProfile c, std::string file = "src/app.py") {
        return run_validation_command_profile(c, {"patch-1", file, "python"}, root() / file, root().string(),
                                              evidence());
    }
    // Leaves the network flag, project marker, working directory policy and project config at
    // their defaults; a test that needs one sets it on the returned profile.
    static CommandProfile command(std::string id, std::string exe, std::vector<std::string> args,
                                  std::uint64_t timeout_ms = 5000) {
        CommandProfile c;
        c.command_id = std::move(id);
        c.language_id = "python";
        c.executable = std::move(exe);
        c.arguments = std::move(args);
        c.timeout_ms = timeout_ms;
        return c;
    }

    // Must stay declared before path_env_: members are built in declaration order, and the
    // constructor makes the PATH text from this folder's path.
    ScratchDir dir_;
    ScopedEnv path_env_;
};

TEST_F(Runner, RefusalsAndTheInProcessJsonCheck) {
    // The executable is bash, which is refused by itself in the next check, so getting the network
    // code here shows that the network flag is looked at first.
    auto net = command("x", "bash", {});
    net.network = true;
    EXPECT_EQ(run(net).error(), "NETWORK_VALIDATION_COMMAND_FORBIDDEN");
    EXPECT_EQ(run(command("x", "bash", {})).error(), "VALIDATION_EXECUTABLE_NOT_ALLOWLISTED");
    // Only the bare name is accepted: a full path to python3 is refused, though "python3" runs in
    // the tests below.
    EXPECT_EQ(run(command("x", "/usr/bin/python3", {})).error(), "VALIDATION_EXECUTABLE_NOT_ALLOWLISTED");

    write_file(root() / "ok.json", "{\"a\": 1}");
    auto ok = run(command("json_parse", "INTERNAL_JSON_PARSE", {"{file}"}), "ok.json");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->status, "PASS");
    EXPECT_EQ(ok->stdout_digest, sha256_hex(""));
    EXPECT_EQ(ok->stderr_digest, sha256_hex(""));
    // The text ends right after the colon. A check that ran and failed is still a value, with
    // status FAIL and exit code 1; the error side is kept for commands that were refused or could
    // not be set up.
    write_file(root() / "bad.json", "{\"a\":");
    auto bad = run(command("json_parse", "INTERNAL_JSON_PARSE", {"{file}"}), "bad.json");
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->status, "FAIL");
    EXPECT_EQ(bad->exit_code, 1);
    EXPECT_EQ(bad->failure_reason, "JSON_PARSE_FAILED");
    EXPECT_EQ(bad->diagnostic_count, 1u);
    EXPECT_NE(bad->stderr_excerpt.find("line 1"), std::string::npos) << bad->stderr_excerpt;
}

TEST_F(Runner, ToolsThatCannotRunAreReportedNotStarted) {
    // Narrows the search path to the private folder, which holds no python3 yet, so that one
    // installed on the machine cannot be found. Held in an optional so it can end in mid-test: the
    // scripts below need the system folders again.
    std::optional<ScopedEnv> only_bin;
    only_bin.emplace("PATH", (dir_.path() / "bin").string());
    auto missing = run(command("python_compile", "python3", {"-m", "py_compile", "{file}"}));
    only_bin.reset();
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->command, "NOT_EXECUTED");
    // Codes below zero are the runner's own: -3 for a tool that never started, -2 for a timeout,
    // and -1 for a command ended by a signal or by too much output.
    EXPECT_EQ(missing->exit_code, -3);
    EXPECT_EQ(missing->failure_reason, "TOOLCHAIN_UNAVAILABLE");
    EXPECT_EQ(missing->toolchain_path, "python3");

    // The version goes to standard error on purpose; the last checks of this test expect it to be
    // picked up from there.
    tool("python3", "echo 'Python 9.9' >&2");
    // A placeholder has to be the whole argument: "{file}" is filled in further down, but
    // "x{file}" is blocked.
    auto templ = run(command("x", "python3", {"x{file}"}));
    EXPECT_EQ(templ->failure_reason, "TOOLCHAIN_BLOCKED_BY_POLICY");
    auto go = command("go_test", "go", {"test", "./..."});
    go.project_marker = "go.mod";
    // The working directory is found by looking for the marker from the file upwards. With no
    // go.mod the tool counts as INCOMPATIBLE; once ws/go.mod exists, src/app.py leads up to ws and
    // the command runs there.
    go.working_directory_policy = "NEAREST_PROJECT_ROOT";
    tool("go", "echo go version");
    auto not_run = run(go);
    EXPECT_EQ(not_run->toolchain_state, "INCOMPATIBLE");
    // A test command counts its test whether or not its tool could run.
    EXPECT_EQ(not_run->related_test_count, 1u);
    EXPECT_EQ(missing->related_test_count, 0u);
    write_file(root() / "go.mod", "module x\n");
    auto found = run(go);
    EXPECT_EQ(found->working_directory, root().string());
    EXPECT_EQ(found->status, "PASS");

    auto version = run(command("python_compile", "python3", {"{file}"}));
    EXPECT_EQ(version->toolchain_version, "Python 9.9");
    EXPECT_EQ(version->toolchain_state, "SYSTEM_AVAILABLE");
    // The placeholder is filled with the path relative to the workspace, not the full one.
    EXPECT_EQ(version->command, "python3 src/app.py");
}

// Proves that a timeout reaches the processes a command has started, and not just the command
// itself.
TEST_F(Runner, TimeOutKillsTheWholeGroup) {
    const auto marker = dir_.path() / "late-child";
    // The --version call returns at once, so only the real run hangs. That run leaves a background
    // child that would create the marker after one second, then sleeps far beyond its 300 ms
    // limit.
    tool("python3", "[ \"$1\" = --version ] && exit 0\n(sleep 1; touch " + marker.string() + ") &\nsleep 20");
    auto r = run(command("python_unittest_file", "python3", {"{file}"}, 300));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, -2);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->failure_reason, "VALIDATION_TIMEOUT");
    // The runner adds this line at the end of the captured error output, after whatever the
    // command itself wrote.
    EXPECT_TRUE(r->stderr_excerpt.ends_with("VANDR_VALIDATION_TIMEOUT\n"));
    EXPECT_EQ(r->related_test_count, 1u);
    // Counted from the kill at about 300 ms, this wait ends well past the one second the child
    // needs, so a survivor would have created the marker by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a child of the killed command lived on";
}

// Output that is not UTF-8 reads as every careful UTF-8 reader reads it: one
// replacement character for each maximal invalid subpart, so an excerpt
// counts the characters another reader of the same bytes would.
TEST_F(Runner, OutputThatIsNotUtf8GetsOneReplacementPerInvalidSubpart) {
    // U+FFFD, the replacement character, in its three UTF-8 bytes.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes, text;
    };
    // The count depends on how far a sequence could still be valid. E2 82 is a proper beginning of
    // three bytes, so both go into one replacement; after E0 the next byte must be A0 to BF, so in
    // E0 80 80 the lead stands alone and each 80 is a stray, giving three.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"a\xE2\x82\xAC" "b", "a\xE2\x82\xAC" "b"},
        {"\xE2\x82", R},                             // a sequence cut short
        {"\xFF" "x", R + "x"},                        // never a lead byte
        {"\xC0\x80", R + R},                          // an overlong form
        {"\xE0\x80\x80", R + R + R},                  // an overlong form
        {"\xED\xA0\x80", R + R + R},                  // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},          // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", R + R + R + R + R},  // a five-byte form
    };
    for (const auto& c : cases) EXPECT_EQ(bounded_output_text(c.bytes), c.text) << c.text;
    // Through a command's own output, the excerpt being that text.
    tool("node", "printf 'a\\340\\200\\200b'");
    // The octal escapes in the script are the bytes E0 80 80 from the table above, hence three
    // replacements between "a" and "b".
    auto printed = run(command("x", "node", {}));
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(printed->stdout_excerpt, "a" + R + R + R + "b");
}

TEST_F(Runner, ExitsSignalsFormatDiffsAndOutputBounds) {
    // The script kills only its real run, since the --version call exits first. A death by signal
    // shares the reason NON_ZERO_EXIT with ordinary failures, so the code -1 and the unset timeout
    // flag are what set it apart.
    tool("python3", "[ \"$1\" = --version ] && exit 0\nkill -9 $$");
    auto killed = run(command("x", "python3", {}));
    EXPECT_EQ(killed->exit_code, -1);
    EXPECT_EQ(killed->failure_reason, "NON_ZERO_EXIT");
    EXPECT_FALSE(killed->timed_out);

    // The script exits with 0, as gofmt -d may do even when it prints a diff, so for this command
    // it is the printed text that makes the result a failure.
    tool("gofmt", "echo '--- a.go'");
    auto fmt = run(command("gofmt_check", "gofmt", {"-d", "{file}"}));
    EXPECT_EQ(fmt->exit_code, 0);
    EXPECT_EQ(fmt->failure_reason, "FORMAT_DIFF_PRESENT");

    // The excerpt is cut at 12000 characters but the digest covers all 20000, so equal excerpts do
    // not imply equal output.
    tool("node", "head -c 20000 /dev/zero | tr '\\0' 'x'");
    auto big = run(command("x", "node", {}));
    EXPECT_EQ(big->status, "PASS");
    EXPECT_EQ(big->stdout_excerpt.size(), 12000u);
    EXPECT_EQ(big->stdout_digest, sha256_hex(std::string(20000, 'x')));

    // The environment is the application's own (a virtualenv, NODE_PATH),
    // with cargo and go held offline whatever it says; only the compile step
    // gets the cache prefix.
    ScopedEnv venv("VIRTUAL_ENV", "/home/person/venv");
    ScopedEnv node_path("NODE_PATH", "/home/person/node_modules");
    // Set to the opposite of what the runner must pass on, so "true" in the child's environment
    // can only come from an override.
    ScopedEnv online("CARGO_NET_OFFLINE", "false");
    // The tool prints its own environment, so the excerpt shows exactly what the runner gave it.
    tool("python3", "env");
    auto compile = run(command("python_compile", "python3", {}));
    const auto lines = store_test::lines_of(compile->stdout_excerpt);
    for (const std::string& expected :
         {"PYTHONPYCACHEPREFIX=" + (evidence() / "validation-pycache").string(), std::string("VIRTUAL_ENV=/home/person/venv"),
          std::string("NODE_PATH=/home/person/node_modules"), std::string("CARGO_NET_OFFLINE=true"),
          std::string("GOPROXY=off")})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << expected;
    // The count above would still be 1 if the old value were passed along beside the new one, so
    // its absence needs a check of its own.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CARGO_NET_OFFLINE=false"), 0);
    // The same tool under another command id: the cache prefix has to be gone while the
    // application's own variables are still there.
    auto unit = run(command("python_unittest_file", "python3", {}));
    EXPECT_EQ(unit->stdout_excerpt.find("PYTHONPYCACHEPREFIX"), std::string::npos);
    EXPECT_NE(unit->stdout_excerpt.find("VIRTUAL_ENV=/home/person/venv"), std::string::npos);
}

// A command writes its output into two files of its own in "command-output",
// named by its validation id and made new, which are read and removed once it
// ends; a file that cannot be made stops the run before anything starts, and
// output past the bound ends the command.
TEST_F(Runner, OutputGoesToFilesOfItsOwnThatAreRemovedOnceRead) {
    // The script prints where its two output descriptors point, so each captured text names the
    // very file it was written to.
    tool("node", "readlink /proc/$$/fd/1; readlink /proc/$$/fd/2 >&2");
    auto ran = run(command("x", "node", {}));
    ASSERT_TRUE(ran.has_value()) << ran.error();
    const auto folder = evidence() / "command-output";
    EXPECT_EQ(ran->stdout_excerpt, (folder / (ran->validation_id + ".stdout")).string() + "\n");
    EXPECT_EQ(ran->stderr_excerpt, (folder / (ran->validation_id + ".stderr")).string() + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The folder itself stays for later runs; only the two files go, and by now their content is
    // held in the result.
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // A name no file system takes: neither file can be made, nothing runs.
    const auto marker = dir_.path() / "started";
    // The version call leaves before the touch, so the marker can only come from the command
    // proper.
    tool("node", "[ \"$1\" = --version ] && exit 0\ntouch " + marker.string());
    // The 300 characters of the command id carry over into the validation id and so into the file
    // names, past the usual limit of 255 bytes for one name.
    EXPECT_EQ(run(command(std::string(300, 'x'), "node", {})).error(), "VALIDATION_OUTPUT_CREATE_FAILED");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // 8 << 20 is 8388608 bytes, and the script writes one more than that.
    const std::size_t bound = std::size_t(8) << 20;
    tool("node", "head -c " + std::to_string(bound + 1) + " /dev/zero");
    auto flooded = run(command("x", "node", {}));
    ASSERT_TRUE(flooded.has_value()) << flooded.error();
    EXPECT_EQ(flooded->status, "FAIL");
    EXPECT_EQ(flooded->exit_code, -1);
    EXPECT_EQ(flooded->failure_reason, "NON_ZERO_EXIT");
    // Exactly the bytes up to the bound are hashed; the one beyond it leaves no trace except the
    // failed status.
    EXPECT_EQ(flooded->stdout_digest, sha256_hex(std::string(bound, '\0')));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Walks the lookup in order: without the project config the state is INCOMPATIBLE, with the config
// but no compiler it is UNAVAILABLE, and with both it is REPOSITORY_NATIVE.
TEST_F(Runner, TypeScriptCompilerOfTheRepository) {
    // This executable is a keyword, not a program name: it turns into node followed by the tsc
    // script under the workspace's node_modules, and {project_config} into the full path of the
    // config file.
    auto tsc = command("typescript_typecheck", "TYPESCRIPT_COMPILER", {"--project", "{project_config}"});
    tsc.project_config = "web/tsconfig.json";
    auto no_config = run(tsc);
    EXPECT_EQ(no_config->toolchain_state, "INCOMPATIBLE");
    EXPECT_EQ(no_config->toolchain_source, "PROJECT_CONFIG");
    EXPECT_EQ(no_config->project_config_path, (root() / "web/tsconfig.json").string());
    write_file(root() / "web/tsconfig.json", "{}");
    EXPECT_EQ(run(tsc)->toolchain_state, "UNAVAILABLE");
    write_file(root() / "node_modules/typescript/bin/tsc", "console.log('Version 5.0.0')");
    // Node receives the compiler script as its first argument, so --version is the second here,
    // while the python3 scripts above look at $1.
    tool("node", "if [ \"$2\" = --version ]; then echo 'Version 5.0.0'; fi");
    auto ready = run(tsc);
    EXPECT_EQ(ready->toolchain_state, "REPOSITORY_NATIVE");
    EXPECT_EQ(ready->toolchain_source, "LOCAL_FILESYSTEM");
    EXPECT_EQ(ready->toolchain_version, "Version 5.0.0");
    EXPECT_EQ(ready->command, "node " + (root() / "node_modules/typescript/bin/tsc").string() + " --project " +
                                  (root() / "web/tsconfig.json").string());
}

}  // namespace
