// The one configured workspace: its root, every read of its repository state
// (git with a fixed, read-only configuration) and the repository-path rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_assistant/support.hpp"

namespace code_assistant {

enum class ReadOnlyGitOperation { ShowTopLevel, HeadRevision, CurrentBranch, PorcelainStatus };

struct GitReadResult {
    std::string output;  // raw standard output
    bool success = false;
    int exit_code = -1;  // -1 when git did not exit by itself
    // Git wrote more than the caller keeps and was stopped there.
    bool output_exceeded = false;
    // Git refused the repository as another user's: what to tell the person.
    std::optional<std::string> another_users;
};

// The refusal of a workspace that belongs to another user, with what to do.
std::string another_users_workspace(const GitReadResult& read);

Outcome<std::string> resolve_workspace_root();
Outcome<GitReadResult> run_read_only_git(std::string_view root, ReadOnlyGitOperation op);
// git in the workspace with the fixed prefix, environment and time-out, and
// the given arguments after the prefix, keeping at most `max_stdout` bytes of
// its output; nothing when git cannot be started.
std::optional<GitReadResult> run_fixed_git(std::string_view root, const std::vector<std::string>& args,
                                           std::size_t max_stdout = std::size_t(64) << 20);
Outcome<std::string> check_repository_relative_path(std::string_view raw);

}  // namespace code_assistant
