/*
 * Assembles git command lines, working directories and environments for one repository, and hands
 * them to the process runner. The first read() or start() passes through prepare(), which lists
 * the configured filter names with git itself, turns them into overriding settings and keeps the
 * finished environment in environment_; later calls reuse it. A failed listing leaves environment_
 * unset, so the next call lists again. read() goes through run(), which replaces git's ownership
 * refusal in err with this system's words, while start() gives the caller a running child whose
 * stderr is left as git wrote it.
 */
#include "platform/process/foreign_git.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/contract/shell_word.hpp"
#include "platform/folder_access.hpp"

namespace platform::process {

namespace {

using Setting = std::pair<std::string, std::string>;

// Switched off for every read, whatever the repository configures. Settings
// given this way are read after the repository's own, so they win; the
// environment's GIT_NO_REPLACE_OBJECTS alone does not, since a repository's
// core.useReplaceRefs=true turns replacement on again after it.
const std::vector<Setting>& fixed_settings() {
    static const std::vector<Setting> settings{
        {"core.commitGraph", "false"},
        {"core.fsmonitor", "false"},
        {"core.hooksPath", "/dev/null"},
        {"core.useReplaceRefs", "false"},
        {"protocol.allow", "never"},
    };
    return settings;
}

// Git reads the count first and then the pairs numbered from 0, so count and numbering must agree:
// a missing pair is an error to git. Two settings become five entries: the count, KEY_0, VALUE_0,
// KEY_1 and VALUE_1. Entries are appended, not replaced, so `env` must not hold numbered settings
// already.
std::vector<std::string> with_settings(std::vector<std::string> env, const std::vector<Setting>& settings) {
    env.push_back("GIT_CONFIG_COUNT=" + std::to_string(settings.size()));
    for (std::size_t i = 0; i < settings.size(); ++i) {
        env.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + settings[i].first);
        env.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + settings[i].second);
    }
    return env;
}

// The driver names of "filter.<name>.<key>" entries, NUL-separated keys.
std::vector<std::string> filter_drivers(std::string_view keys) {
    std::vector<std::string> drivers;
    while (!keys.empty()) {
        auto nul = keys.find('\0');
        std::string_view key = keys.substr(0, nul);
        // Every key in git's --null output ends with a NUL, so the remainder after the last one is
        // empty and ends the loop. A final key without its NUL is still taken whole.
        keys = nul == std::string_view::npos ? std::string_view() : keys.substr(nul + 1);
        // The last dot is the one that counts, because a driver name may hold dots itself: in
        // filter.a.b.clean it sits at index 10, so the three characters from index 7 give "a.b".
        auto last_dot = key.rfind('.');
        if (!key.starts_with("filter.") || last_dot == std::string_view::npos || last_dot <= 7) continue;
        std::string driver(key.substr(7, last_dot - 7));
        // A driver usually has several keys, such as clean and smudge; without this test its
        // settings would be added once for each.
        if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
    }
    return drivers;
}

std::vector<std::string> plain_environment() {
    // Starting from the fixed list rather than this process's environment keeps a GIT_DIR or
    // similar variable set for the caller from reaching git.
    std::vector<std::string> env = fixed_environment();
    for (const char* e : {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "GIT_OPTIONAL_LOCKS=0",
                          "GIT_TERMINAL_PROMPT=0", "GIT_NO_LAZY_FETCH=1",
                          // A list that names no protocol: every transport is refused, and
                          // unlike protocol.allow no protocol.<name>.allow can open one again.
                          "GIT_ALLOW_PROTOCOL=",
                          // Objects as committed: no replacement, and a graft file that
                          // cannot exist (a path below a device), so the repository's
                          // info/grafts is never read and git says nothing about it.
                          "GIT_NO_REPLACE_OBJECTS=1", "GIT_GRAFT_FILE=/dev/null/grafts"})
        env.emplace_back(e);
    return env;
}

}  // namespace

std::optional<std::string> another_users_repository(const RunResult& result) {
    // This is git's untranslated wording; the LC_ALL value in fixed_environment() keeps git from
    // translating it.
    constexpr std::string_view refusal = "detected dubious ownership in repository at '";
    if (result.exit_code == 0) return std::nullopt;
    const auto at = result.err.find(refusal);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + refusal.size();
    const auto end = result.err.find('\'', start);
    // Without the closing quote the path may be cut short, so git's own text is left in place.
    if (end == std::string::npos) return std::nullopt;
    const std::string repository = result.err.substr(start, end - start);
    struct stat st {};
    const std::string owner = ::stat(repository.c_str(), &st) == 0 ? platform::user_name(st.st_uid) : std::string("another user");
    return std::string(ANOTHER_USERS_REPOSITORY) + "the repository at " + repository + " belongs to " + owner +
           ", not to " + platform::user_name(::geteuid()) +
           ", and git reads no repository of another user here (git's safe.directory advice does not reach these "
           "reads): clone it as yourself (git clone " + contract::shell_word(repository) +
           " NEW_FOLDER) and name the clone instead";
}

// The prefix test holds for results that passed through ForeignGitReader::run(), which replaces
// the whole of err; git's raw refusal does not match.
bool refused_as_another_users(const RunResult& result) {
    return result.exit_code != 0 && result.err.starts_with(ANOTHER_USERS_REPOSITORY);
}

std::vector<std::string> ForeignGitReader::base_environment() {
    return with_settings(plain_environment(), fixed_settings());
}

// With root "/r" and args {"status"} this gives {"-C", "/r", "status"} or just {"status"}. The
// program's name is absent because ExecVectors puts it in front.
std::vector<std::string> ForeignGitReader::argv(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    if (repository_.root_as_argument) out = {"-C", repository_.root};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// Counterpart of argv(): the root travels by one of the two ways, never both, so a relative root
// is not applied twice.
std::optional<std::filesystem::path> ForeignGitReader::working_directory() const {
    if (repository_.root_as_argument) return std::nullopt;
    return std::filesystem::path(repository_.root);
}

std::expected<RunResult, std::string> ForeignGitReader::run(const std::vector<std::string>& args,
                                                            const std::vector<std::string>& environment) const {
    RunRequest req;
    req.program = repository_.git;
    req.args = argv(args);
    req.working_directory = working_directory();
    req.environment = environment;
    req.timeout = repository_.timeout;
    req.max_stdout = repository_.max_stdout;
    req.max_stderr = repository_.max_stderr;
    // The qualified name is needed: a plain run would find this member function instead.
    auto result = process::run(req);
    if (result)
        if (auto words = another_users_repository(*result)) result->err = std::move(*words);
    return result;
}

std::optional<std::expected<RunResult, std::string>> ForeignGitReader::prepare() {
    // A set environment_ marks a listing that succeeded; nullopt tells the caller to go on.
    if (environment_) return std::nullopt;
    auto listed = run({"config", "--null", "--name-only", "--get-regexp", "^filter\\."}, base_environment());
    if (!listed) return listed;
    // 1: the repository names no filter.
    if (listed->timed_out || listed->output_exceeded || (listed->exit_code != 0 && listed->exit_code != 1))
        return listed;
    std::vector<Setting> settings = fixed_settings();
    for (const auto& d : filter_drivers(listed->exit_code == 0 ? std::string_view(listed->out) : std::string_view())) {
        // Each driver adds four settings, so one driver on top of the five fixed ones makes a
        // count of nine.
        for (const char* part : {"clean", "smudge", "process"}) settings.emplace_back("filter." + d + "." + part, "");
        // With required left true, git would fail on a file whose filter did not run.
        settings.emplace_back("filter." + d + ".required", "false");
    }
    environment_ = with_settings(plain_environment(), settings);
    return std::nullopt;
}

std::expected<RunResult, std::string> ForeignGitReader::read(const std::vector<std::string>& args) {
    // The listing's result stands in for the read's own, so a refused repository is reported
    // without `args` being run.
    if (auto failed = prepare()) return std::move(*failed);
    return run(args, *environment_);
}

std::expected<LongLivedChild, std::string> ForeignGitReader::start(const std::vector<std::string>& args) {
    if (auto failed = prepare()) {
        // Two layers: the optional says that the listing failed, the expected inside it whether
        // git failed to start or ran and failed.
        if (!*failed) return std::unexpected((*failed).error());
        return std::unexpected("listing the repository's filters failed: " + (*failed)->err);
    }
    // No timeout is handed on: a conversation takes a deadline with each write and read, and
    // repository_.timeout bounds the listing alone here.
    LongLivedRequest req;
    req.program = repository_.git;
    req.args = argv(args);
    req.working_directory = working_directory();
    req.environment = *environment_;
    req.max_stderr = repository_.max_stderr;
    return LongLivedChild::start(req);
}

}  // namespace platform::process
