// Reads the repository through git and never writes to it: no optional locks,
// no system or user configuration, no filter, hook or external diff programs.
#include "code_assistant/workspace.hpp"

#include <chrono>
#include <filesystem>

#include "platform/process/runner.hpp"

namespace code_assistant {
namespace {

std::vector<std::string> git_environment() {
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C", "GIT_OPTIONAL_LOCKS=0", "GIT_CONFIG_NOSYSTEM=1",
            "GIT_CONFIG_GLOBAL=/dev/null", "GIT_TERMINAL_PROMPT=0"};
}

std::optional<platform::process::RunResult> run_git_raw(const std::filesystem::path& git, std::string_view root,
                                                        std::vector<std::string> args) {
    platform::process::RunRequest req;
    req.program = git;
    req.args = std::move(args);
    req.working_directory = std::filesystem::path(std::string(root));
    req.environment = git_environment();
    req.timeout = std::chrono::seconds(30);
    req.max_stdout = std::size_t(64) << 20;
    req.max_stderr = std::size_t(64) << 10;
    auto r = platform::process::run(req);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// A repository's own configuration may name clean, smudge or process filter
// programs that a status or diff would run; each one found is switched off.
std::vector<std::string> filter_overrides(const std::filesystem::path& git, std::string_view root) {
    std::vector<std::string> out = {"-c", "core.fsmonitor=false"};
    auto listed = run_git_raw(git, root, {"-c", "core.fsmonitor=false", "config", "--null", "--name-only",
                                          "--get-regexp", "^filter\\."});
    if (!listed || listed->exit_code != 0) return out;
    std::string_view names = listed->out;
    std::vector<std::string> drivers;
    while (!names.empty()) {
        auto nul = names.find('\0');
        std::string_view key = names.substr(0, nul);
        names = nul == std::string_view::npos ? std::string_view() : names.substr(nul + 1);
        auto last_dot = key.rfind('.');
        if (key.size() <= 7 || last_dot == std::string_view::npos || last_dot <= 7) continue;
        std::string driver(key.substr(7, last_dot - 7));
        if (driver.find('=') != std::string::npos) continue;
        bool seen = false;
        for (const auto& d : drivers) seen = seen || d == driver;
        if (!seen) drivers.push_back(driver);
    }
    for (const auto& d : drivers) {
        for (const char* part : {"clean", "smudge", "process"}) {
            out.push_back("-c");
            out.push_back("filter." + d + "." + part + "=");
        }
        out.push_back("-c");
        out.push_back("filter." + d + ".required=false");
    }
    return out;
}

}  // namespace

Outcome<std::string> resolve_workspace_root() {
    auto v = env_text("VANDR_CODE_ASSISTANT_WORKSPACE_ROOT");
    if (!v) return fail("WORKSPACE_ROOT_NOT_CONFIGURED");
    if (v->empty() || (*v)[0] != '/') return fail("WORKSPACE_ROOT_MUST_BE_ABSOLUTE");
    std::error_code ec;
    auto canonical = std::filesystem::canonical(*v, ec);
    if (ec) return fail("WORKSPACE_ROOT_UNAVAILABLE");
    return canonical.string();
}

std::optional<GitReadResult> run_fixed_git(std::string_view root, const std::vector<std::string>& args) {
    auto git = platform::process::find_program("git");
    if (!git) return std::nullopt;
    std::vector<std::string> full = filter_overrides(*git, root);
    full.insert(full.end(), args.begin(), args.end());
    auto r = run_git_raw(*git, root, std::move(full));
    if (!r) return std::nullopt;
    GitReadResult out;
    out.exit_code = (r->timed_out || r->output_exceeded || r->signal != 0) ? -1 : r->exit_code;
    out.success = r->succeeded();
    out.output = std::move(r->out);
    return out;
}

Outcome<GitReadResult> run_read_only_git(std::string_view root, ReadOnlyGitOperation op) {
    std::vector<std::string> args;
    switch (op) {
        case ReadOnlyGitOperation::ShowTopLevel: args = {"rev-parse", "--show-toplevel"}; break;
        case ReadOnlyGitOperation::HeadRevision: args = {"rev-parse", "HEAD"}; break;
        case ReadOnlyGitOperation::CurrentBranch: args = {"symbolic-ref", "--short", "-q", "HEAD"}; break;
        case ReadOnlyGitOperation::PorcelainStatus:
            args = {"status", "--porcelain=v1", "-z", "--untracked-files=all"};
            break;
    }
    auto r = run_fixed_git(root, args);
    if (!r) return fail("READ_ONLY_GIT_UNAVAILABLE");
    return std::move(*r);
}

Outcome<std::string> check_repository_relative_path(std::string_view raw) {
    if (!is_utf8(raw)) return fail("REPOSITORY_PATH_NOT_UTF8");
    if (raw.empty() || raw[0] == '/') return fail("REPOSITORY_PATH_OUTSIDE_ROOT");
    std::size_t pos = 0;
    while (pos <= raw.size()) {
        auto slash = raw.find('/', pos);
        auto comp = raw.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (comp == "..") return fail("REPOSITORY_PATH_OUTSIDE_ROOT");
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return std::string(raw);
}

}  // namespace code_assistant
