// Validation of an applied file with allow-listed local tools: the language
// profiles and the allow-list (compiled in), the selection of commands for one
// file, the runner of one command and how its tool is found.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_assistant/documents.hpp"
#include "code_assistant/records.hpp"
#include "code_assistant/support.hpp"

namespace code_assistant {

Outcome<LanguageProfileRegistry> load_language_profile_registry(std::string_view text =
                                                                    documents::language_profile_registry());
Outcome<CommandAllowlist> load_command_allowlist(std::string_view text = documents::command_allowlist());
Outcome<std::vector<CommandProfile>> select_validation_commands(const LanguageProfileRegistry& profiles,
                                                                const CommandAllowlist& allowlist,
                                                                const ValidationInput& input);
bool file_name_matches(std::string_view name, std::string_view pattern);
Outcome<ValidationRunResult> run_language_validation(const std::string& workspace_root,
                                                     const std::filesystem::path& evidence_root,
                                                     const ValidationInput& input);

struct ToolchainOutcome {
    std::string state, source, path, version;
    std::optional<std::string> project_config_path;
};
struct LaunchPlan {
    std::filesystem::path program;  // absolute
    std::vector<std::string> arguments;
    std::filesystem::path working_directory;
    std::string shown_program;      // as the command line names it
    // Added to the validation environment: what the system pins for this
    // tool so the workspace cannot choose it (RUSTUP_TOOLCHAIN).
    std::vector<std::string> environment{};
};
struct ToolchainResolution {
    ToolchainOutcome outcome;
    std::optional<LaunchPlan> launch;  // present only when the tool can run
};

ToolchainResolution resolve_validation_toolchain(const CommandProfile& command, const ValidationInput& input,
                                                 const std::filesystem::path& file,
                                                 const std::filesystem::path& workspace_root);
Outcome<std::vector<std::string>> expand_argument_templates(const std::vector<std::string>& arguments,
                                                            std::string_view file,
                                                            const std::optional<std::string>& project_config);
std::optional<std::filesystem::path> find_on_path(std::string_view name);
std::optional<std::string> probe_tool_version(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const std::vector<std::string>& pinned_environment = {});
// For a cargo started through rustup: the toolchain rustup itself names as
// its default, so that a rust-toolchain file of the workspace cannot name
// another; empty when nothing needs pinning (no rustup, or RUSTUP_TOOLCHAIN
// already set); nothing when rustup names no default.
std::optional<std::string> pinned_rust_toolchain(const std::filesystem::path& cargo);
// The environment validation tools run with: the application's own, with
// cargo and go kept offline and the given "NAME=value" entries set.
std::vector<std::string> validation_environment(const std::vector<std::string>& set = {});

Outcome<ValidationCommandResult> run_validation_command_profile(const CommandProfile& command,
                                                                const ValidationInput& input,
                                                                const std::filesystem::path& file,
                                                                const std::string& workspace_root,
                                                                const std::filesystem::path& evidence_root);
// First 12,000 characters, invalid UTF-8 replaced.
std::string bounded_output_text(std::string_view bytes);

}  // namespace code_assistant
