// Runs one allow-listed validation command and describes its outcome. The
// child runs with no shell, in its own process group, in the application's
// environment kept offline, its output written to two files of its own that
// are read back and removed, bounded, and a time-out that kills the whole group.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "code_assistant/validation.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"
#include "platform/process/runner.hpp"

namespace code_assistant {
namespace {

constexpr std::string_view TIMEOUT_MARKER = "\nVANDR_VALIDATION_TIMEOUT\n";
// The most of each output stream a command may write: past it the command is
// ended (a signal's exit code) and what it wrote up to there is what counts.
constexpr std::size_t OUTPUT_LIMIT = std::size_t(8) << 20;

// What the command wrote to one of its output files, at most the bound; a
// read error counts as no output. The file goes once read.
std::string take_output(const std::filesystem::path& path) {
    std::string bytes;
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || !platform::read_at_most(fd.get(), OUTPUT_LIMIT, bytes)) bytes.clear();
    ::unlink(path.c_str());
    return bytes;
}

void copy_toolchain(ValidationCommandResult& r, const ToolchainOutcome& t) {
    r.toolchain_state = t.state;
    r.toolchain_source = t.source;
    r.toolchain_path = t.path;
    r.toolchain_version = t.version;
    r.project_config_path = t.project_config_path;
}

// A command whose id names a test counts one, whether or not its tool ran.
std::uint64_t related_tests(std::string_view command_id) {
    return command_id.find("test") != std::string_view::npos ? 1 : 0;
}

std::string validation_id(std::string_view command_id) {
    return "validation-" + std::string(command_id) + "-" + std::to_string(current_epoch_millis());
}

}  // namespace

std::string bounded_output_text(std::string_view bytes) {
    std::string out;
    out.reserve(std::min<std::size_t>(bytes.size(), 48000));
    std::size_t chars = 0, i = 0;
    while (i < bytes.size() && chars < 12000) {
        std::uint32_t cp = 0;
        std::size_t len = json::utf8::decode(bytes.substr(i), cp);
        if (len == 0) {
            // One replacement for each maximal invalid subpart, as every
            // careful UTF-8 reader replaces it.
            out.append("\xEF\xBF\xBD");
            i += json::utf8::invalid_subpart(bytes.substr(i));
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
        ++chars;
    }
    return out;
}

Outcome<ValidationCommandResult> run_validation_command_profile(const CommandProfile& command,
                                                                const ValidationInput& input,
                                                                const std::filesystem::path& file,
                                                                const std::string& workspace_root,
                                                                const std::filesystem::path& evidence_root) {
    if (command.network) return fail("NETWORK_VALIDATION_COMMAND_FORBIDDEN");
    const std::string& exe = command.executable;
    const bool internal = exe == "INTERNAL_JSON_PARSE";
    if (!internal && exe != "TYPESCRIPT_COMPILER" && exe != "go" && exe != "node" && exe != "gofmt" && exe != "cargo" &&
        exe != "python3")
        return fail("VALIDATION_EXECUTABLE_NOT_ALLOWLISTED");

    ValidationCommandResult r;
    r.patch_id = input.patch_id;
    r.command_id = command.command_id;
    const std::string empty_digest = sha256_hex("");

    if (internal) {
        r.started_at = epoch_ms_text();
        std::string bytes = read_file_bytes(file).value_or("");
        auto parsed = json::parse_bytes(bytes);
        r.validation_id = validation_id(command.command_id);
        r.completed_at = epoch_ms_text();
        r.command = "INTERNAL_JSON_PARSE " + input.file_path;
        r.working_directory = workspace_root;
        r.status = parsed ? "PASS" : "FAIL";
        r.exit_code = parsed ? 0 : 1;
        if (!parsed) r.failure_reason = "JSON_PARSE_FAILED";
        r.stdout_digest = empty_digest;
        r.stderr_excerpt = parsed ? std::string() : parsed.error().to_string();
        r.stderr_digest = sha256_hex(r.stderr_excerpt);
        r.diagnostic_count = parsed ? 0 : 1;
        copy_toolchain(r, {"REPOSITORY_NATIVE", "INTERNAL_JSON_PARSE", "IN_PROCESS", "0.99.0", std::nullopt});
        return r;
    }

    auto resolved = resolve_validation_toolchain(command, input, file, workspace_root);
    if (!resolved.launch) {
        const std::string reason = "TOOLCHAIN_" + resolved.outcome.state;
        r.validation_id = validation_id(command.command_id);
        r.started_at = epoch_ms_text();
        r.completed_at = epoch_ms_text();
        r.command = "NOT_EXECUTED";
        r.working_directory = workspace_root;
        r.status = "FAIL";
        r.exit_code = -3;
        r.failure_reason = reason;
        r.stderr_excerpt = reason;
        r.stderr_digest = sha256_hex(reason);
        r.stdout_digest = empty_digest;
        r.diagnostic_count = 1;
        r.related_test_count = related_tests(command.command_id);
        copy_toolchain(r, resolved.outcome);
        return r;
    }

    const LaunchPlan& plan = *resolved.launch;
    r.started_at = epoch_ms_text();
    r.validation_id = validation_id(command.command_id);
    const std::filesystem::path output_dir = evidence_root / "command-output";
    if (!platform::contract::create_directory_all(output_dir))
        return fail("VALIDATION_OUTPUT_DIRECTORY_CREATE_FAILED");
    const std::filesystem::path out_path = output_dir / (r.validation_id + ".stdout");
    const std::filesystem::path err_path = output_dir / (r.validation_id + ".stderr");
    auto out_file = platform::contract::create_new_private_file(out_path);
    if (!out_file) return fail("VALIDATION_OUTPUT_CREATE_FAILED");
    auto err_file = platform::contract::create_new_private_file(err_path);
    if (!err_file) {
        ::unlink(out_path.c_str());
        return fail("VALIDATION_OUTPUT_CREATE_FAILED");
    }

    std::vector<std::string> set = plan.environment;
    platform::process::RunRequest req;
    req.program = plan.program;
    req.args = plan.arguments;
    req.working_directory = plan.working_directory;
    if (command.command_id == "python_compile") {
        const std::string cache = (evidence_root / "validation-pycache").string();
        set.push_back("PYTHONPYCACHEPREFIX=" + cache);
        // A module run looks its module up in the working directory first,
        // where a file of the workspace could stand in for the checker.
        // Isolated mode keeps the workspace off the module path; it also
        // ignores PYTHON* variables, so the cache folder is given once more.
        if (!req.args.empty() && req.args.front() == "-m")
            req.args.insert(req.args.begin(), {"-I", "-X", "pycache_prefix=" + cache});
    }
    req.environment = validation_environment(set);
    req.timeout = std::chrono::milliseconds(command.timeout_ms);
    req.max_stdout = req.max_stderr = OUTPUT_LIMIT;
    req.stdout_file = out_file->fd();
    req.stderr_file = err_file->fd();
    auto ran = platform::process::run(req);
    (void)out_file->close();
    (void)err_file->close();
    std::string out = take_output(out_path);
    std::string err = take_output(err_path);
    if (!ran) return fail("VALIDATION_COMMAND_UNAVAILABLE:" + command.command_id);

    if (ran->timed_out) err.append(TIMEOUT_MARKER);
    r.exit_code = ran->timed_out ? -2 : (ran->signal != 0 || ran->output_exceeded) ? -1 : ran->exit_code;
    r.timed_out = ran->timed_out;
    const bool exited = !ran->timed_out && ran->signal == 0 && !ran->output_exceeded;
    const bool format_diff = command.command_id == "gofmt_check" && !out.empty();
    const bool pass = exited && ran->exit_code == 0 && !format_diff;
    r.status = pass ? "PASS" : "FAIL";
    if (!pass) r.failure_reason = ran->timed_out ? "VALIDATION_TIMEOUT" : format_diff ? "FORMAT_DIFF_PRESENT" : "NON_ZERO_EXIT";
    r.stdout_excerpt = bounded_output_text(out);
    r.stderr_excerpt = bounded_output_text(err);
    r.diagnostic_count = count_non_blank_lines(r.stdout_excerpt) + count_non_blank_lines(r.stderr_excerpt);
    r.command = plan.shown_program + " ";
    for (std::size_t i = 0; i < req.args.size(); ++i) r.command += (i ? " " : "") + req.args[i];
    r.working_directory = plan.working_directory.string();
    r.completed_at = epoch_ms_text();
    r.stdout_digest = sha256_hex(out);
    r.stderr_digest = sha256_hex(err);
    r.related_test_count = related_tests(command.command_id);
    copy_toolchain(r, resolved.outcome);
    return r;
}

}  // namespace code_assistant
