// Reads the repository through git and never writes to it, through the
// system's reader of repositories it does not own (no optional locks, no
// system or user configuration, no transport or lazy fetch, no filter, hook
// or fsmonitor of the repository), and never inside a submodule.
#include "code_assistant/workspace.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/process/foreign_git.hpp"

namespace code_assistant {

Outcome<std::string> resolve_workspace_root() {
    auto v = env_text("VANDR_CODE_ASSISTANT_WORKSPACE_ROOT");
    if (!v) return fail("WORKSPACE_ROOT_NOT_CONFIGURED");
    if (v->empty() || (*v)[0] != '/') return fail("WORKSPACE_ROOT_MUST_BE_ABSOLUTE");
    std::error_code ec;
    auto canonical = std::filesystem::canonical(*v, ec);
    if (ec) return fail("WORKSPACE_ROOT_UNAVAILABLE");
    return canonical.string();
}

std::optional<GitReadResult> run_fixed_git(std::string_view root, const std::vector<std::string>& args,
                                           std::size_t max_stdout) {
    // The person's own git, the first on the application's PATH.
    auto git = platform::process::find_program_on_path("git");
    if (!git) return std::nullopt;
    platform::process::ForeignRepository repo;
    repo.git = *git;
    repo.root = std::string(root);
    repo.timeout = std::chrono::seconds(30);
    repo.max_stdout = max_stdout;
    repo.max_stderr = std::size_t(64) << 10;
    platform::process::ForeignGitReader reader(std::move(repo));
    std::vector<std::string> full = {"-c", "core.fsmonitor=false"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = reader.read(full);
    if (!r) return std::nullopt;
    GitReadResult out;
    out.exit_code = (r->timed_out || r->output_exceeded || r->signal != 0) ? -1 : r->exit_code;
    out.success = r->succeeded();
    out.output_exceeded = r->output_exceeded;
    out.output = std::move(r->out);
    if (platform::process::refused_as_another_users(*r)) out.another_users = std::move(r->err);
    return out;
}

std::string another_users_workspace(const GitReadResult& read) {
    return "WORKSPACE_ROOT_OWNED_BY_ANOTHER_USER: " + read.another_users.value_or(std::string()) +
           " (VANDR_CODE_ASSISTANT_WORKSPACE_ROOT)";
}

Outcome<GitReadResult> run_read_only_git(std::string_view root, ReadOnlyGitOperation op) {
    std::vector<std::string> args;
    switch (op) {
        case ReadOnlyGitOperation::ShowTopLevel: args = {"rev-parse", "--show-toplevel"}; break;
        case ReadOnlyGitOperation::HeadRevision: args = {"rev-parse", "HEAD"}; break;
        case ReadOnlyGitOperation::CurrentBranch: args = {"symbolic-ref", "--short", "-q", "HEAD"}; break;
        case ReadOnlyGitOperation::PorcelainStatus:
            // A submodule is a repository of its own, with a configuration of
            // its own that the switch-offs here do not reach: never entered.
            args = {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignore-submodules=all"};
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
