// The one way the system reads a git repository it does not own (a scanned
// source tree, the code assistant's workspace): git runs with no program of
// the repository's choosing, whatever its configuration says.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process/runner.hpp"

namespace platform::process {

// Where the repository is and how git reaches it.
struct ForeignRepository {
    std::filesystem::path git;  // absolute (find_program("git"))
    std::string root;           // the repository's folder
    // "-C" and the root before the arguments; otherwise the root is git's
    // working directory.
    bool root_as_argument = false;
    std::chrono::milliseconds timeout{30'000};
    std::size_t max_stdout = std::size_t(16) << 20;
    std::size_t max_stderr = std::size_t(1) << 20;
};

// What git's refusal of a repository another user owns ("detected dubious
// ownership") means here, in words that name the repository, its owner and
// what to do: git's own advice (safe.directory in the global configuration)
// cannot work, since these reads take no user configuration. They begin
// with ANOTHER_USERS_REPOSITORY. Nothing for any other result.
inline constexpr std::string_view ANOTHER_USERS_REPOSITORY = "another user's repository: ";
std::optional<std::string> another_users_repository(const RunResult& result);
// Whether a read's result is that refusal, in those words.
bool refused_as_another_users(const RunResult& result);

// Reads of one repository. Every read runs with:
// - what was committed, and nothing in its place: no replace refs (also when
//   the repository's configuration asks for them), no grafts, no commit-graph
//   (a cache whose trees git trusts over the commits'); alternates stay, since
//   they only lend objects a repository lacks, under the same content names;
// - no system or user configuration, no terminal prompt, no optional locks
//   (so a repository of another user is refused, in the words of
//   another_users_repository, which the result's `err` then holds);
// - no transport at all (GIT_ALLOW_PROTOCOL names none, which no
//   configuration of the repository can widen) and no lazy fetching, so a
//   partial clone's missing object is an error, never a fetch;
// - no hooks and no file-system monitor;
// - every clean, smudge and process filter the repository's configuration
//   names switched off, by the environment form of configuration, which can
//   name any driver (a name with "=" included).
// The filter names are listed once, with the same protections, on first use.
class ForeignGitReader {
public:
    explicit ForeignGitReader(ForeignRepository repository) : repository_(std::move(repository)) {}

    // Runs git with `args` (after "-C root" when so configured). An error only
    // when git could not be started; a failed listing of the filter names is
    // answered with that listing's result.
    std::expected<RunResult, std::string> read(const std::vector<std::string>& args);

    // Starts git with `args` as a conversation (`cat-file --batch`), with the
    // environment of every read. An error when git could not be started, or
    // the filter names could not be listed.
    std::expected<LongLivedChild, std::string> start(const std::vector<std::string>& args);

    // The environment every read gets, before the filter names are known.
    static std::vector<std::string> base_environment();

private:
    std::vector<std::string> argv(const std::vector<std::string>& args) const;
    std::optional<std::filesystem::path> working_directory() const;
    std::expected<RunResult, std::string> run(const std::vector<std::string>& args,
                                              const std::vector<std::string>& environment) const;
    // Lists the filter names on first use; what the listing answered when it failed.
    std::optional<std::expected<RunResult, std::string>> prepare();

    ForeignRepository repository_;
    std::optional<std::vector<std::string>> environment_;
};

}  // namespace platform::process
