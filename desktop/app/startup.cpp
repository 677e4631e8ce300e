/*
 * Settles where vandr-desktop keeps its data and which control-plane socket it talks to.
 * decide_task_app_data and resolve_endpoint work from the arguments and environment and store
 * nothing; their results go into mutex-guarded cells through the two setters, each of which
 * succeeds once. Later readers go through control_plane_endpoint and resolve_app_data_dir, which
 * answer with an error code until the matching setter has run. A validation root is checked again
 * on each lookup, while the configuration directory and the GUI root are worked out without the
 * cells.
 */
#include "app/startup.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/main.hpp"
#include "headless/domain/config.hpp"
#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "json/value.hpp"
#include "platform/app_data.hpp"
#include "platform/option_refusals.hpp"
#include "platform/proc_view.hpp"

namespace desktop::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view VALIDATION_MODE = "LOCAL_RC_NATIVE_VALIDATION_V1";
constexpr std::string_view ROOT_NAME = "vandr-local-rc-app-data-v1";

// Keeps unset apart from set but empty. The difference matters for the mode variable: an empty
// value still asks for validation and is then refused as the wrong mode.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// `inner` equals `outer` or lies below it, compared component by component.
bool inside(const fs::path& inner, const fs::path& outer) {
    // Comparing components keeps "/home/ab" out of "/home/a", which a plain string prefix test
    // would let in. An outer path without components holds everything.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator's empty component
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Empty when the directory lists no entry at all; none when it cannot be listed.
std::optional<bool> is_empty_directory(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    bool empty = true;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be zero before the loop.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        empty = false;
        break;
    }
    // Taken before closedir, which may change errno. Once an entry has been seen the answer is
    // known, so errno no longer counts.
    bool failed = errno != 0 && empty;
    ::closedir(d);
    if (failed) return std::nullopt;
    return empty;
}

// Start-up results shared by the whole process; every access holds the mutex. root_set is separate
// from root because a normal run stores "no root", which must differ from "not decided yet". The
// endpoint has no such case, so its optional is enough.
struct Cells {
    std::mutex mutex;
    bool root_set = false;
    std::optional<TaskAppDataRoot> root;
    std::optional<fs::path> endpoint;
};

// A function-local static is built on first use, and the language makes that first use safe across
// threads.
Cells& cells() {
    static Cells c;
    return c;
}

}  // namespace

StartupEnvironment StartupEnvironment::from_process() {
    StartupEnvironment env;
    env.mode = env_value("VUZEDUDU_LOCAL_RC_TASK_APP_DATA_MODE");
    env.tmpdir = env_value("TMPDIR");
    env.home = env_value("HOME");
    return env;
}

std::expected<fs::path, std::string> require_canonical_directory(const fs::path& path) {
    const std::string invalid = "TASK_APP_DATA_PATH_INVALID";
    // The tests below work on the path's text exactly as given, and a path that passes is returned
    // unchanged.
    const std::string& text = path.native();
    if (!path.is_absolute() || !json::utf8::valid(text)) return std::unexpected(invalid);
    char resolved[PATH_MAX];
    // realpath resolves links, "." and "..", so a result equal to the input proves that the input
    // had none of them. A trailing slash is refused too: "/tmp/x/" resolves to "/tmp/x".
    if (!::realpath(text.c_str(), resolved) || text != resolved) return std::unexpected(invalid);
    struct stat st{};
    // A regular file can have a canonical path as well, so the type needs its own test.
    if (::lstat(text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(invalid);
    return path;
}

std::expected<TaskAppDataDecision, std::string> decide_task_app_data(const std::vector<std::string>& args,
                                                                    const StartupEnvironment& env) {
    // Either the variable or one argument with the prefix is enough to ask for validation. From
    // then on a mismatch is an error and does not fall back to a normal start, so a mistyped
    // validation run cannot end up on the user's own data.
    bool validation = env.mode.has_value();
    for (const std::string& a : args) validation = validation || a.starts_with("--vandr-local-rc");
    // A normal start: no root, so the platform's directory is used, and no line to print.
    if (!validation) return TaskAppDataDecision{};

    const std::string pair_invalid = "TASK_APP_DATA_ARGUMENT_PAIR_INVALID";
    // An unset mode compares unequal to the constant. The size test stands before the indexing,
    // and short-circuiting keeps args[1] to args[4] from being read in a shorter list. The order
    // of the options is fixed as well.
    if (env.mode != VALIDATION_MODE || args.size() != 5 || args[1] != "--control-plane-socket" ||
        args[3] != "--vandr-local-rc-task-app-data-root-v1" || !fs::path(args[0]).is_absolute() ||
        !fs::path(args[2]).is_absolute())
        return std::unexpected(pair_invalid);

    // An unset variable becomes an empty path, which is not absolute, so the loop below refuses it
    // as TASK_APP_DATA_PATH_INVALID.
    const fs::path tmpdir = env.tmpdir.value_or("");
    const fs::path home = env.home.value_or("");
    const fs::path root = args[4];
    for (const fs::path* p : {&tmpdir, &home, &root})
        if (auto ok = require_canonical_directory(*p); !ok) return std::unexpected(ok.error());

    const std::string scope_invalid = "TASK_APP_DATA_SCOPE_INVALID";
    // The paths are canonical by now, so comparing their names is enough. With TMPDIR=/tmp/run and
    // HOME=/home/a, the root /tmp/run/vandr-local-rc-app-data-v1 passes; with HOME=/tmp it is
    // refused, since both the root and TMPDIR lie below it.
    if (root.parent_path() != tmpdir || root.filename() != ROOT_NAME || inside(root, home) || inside(tmpdir, home))
        return std::unexpected(scope_invalid);

    const std::string metadata_invalid = "TASK_APP_DATA_METADATA_INVALID";
    struct stat rst{}, tst{};
    if (::lstat(root.c_str(), &rst) != 0 || ::lstat(tmpdir.c_str(), &tst) != 0) return std::unexpected(metadata_invalid);
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so a folder of
    // mode 01700 is refused although its permission bits are 0700.
    if ((rst.st_mode & 07777) != 0700 || rst.st_uid != tst.st_uid) return std::unexpected(metadata_invalid);
    auto empty = is_empty_directory(root);
    // A folder that cannot be listed is refused like one with entries, since its emptiness is not
    // proved.
    if (!empty || !*empty) return std::unexpected(metadata_invalid);

    // Device, inode and owner are kept so that resolve_app_data_dir can later tell whether the
    // path still leads to this same folder.
    TaskAppDataRoot record{root, static_cast<std::int64_t>(rst.st_dev),
                           static_cast<std::uint64_t>(rst.st_ino), static_cast<std::uint32_t>(rst.st_uid)};
    json::Object o;
    o.insert_or_assign("authority", "PATH_RESOLUTION_OBSERVATION_ONLY");
    o.insert_or_assign("device", static_cast<std::uint64_t>(record.device));
    o.insert_or_assign("empty", true);
    o.insert_or_assign("inode", record.inode);
    // 448 is 0700 in decimal, the mode just required above.
    o.insert_or_assign("mode", 448);
    // The line carries a digest of the root's path, not the path itself.
    o.insert_or_assign("root_sha256", headless::util::sha256_hex(root.native()));
    o.insert_or_assign("schema", "vuzedudu.task-app-data-root.v1");
    o.insert_or_assign("uid", record.uid);
    return TaskAppDataDecision{record, "VANDR_TASK_APP_DATA_ROOT_V1 " + json::Value(std::move(o)).to_compact()};
}

std::string task_app_data_refusal(std::string_view code) {
    std::string_view why;
    if (code == "TASK_APP_DATA_ARGUMENT_PAIR_INVALID")
        why = "the local validation mode (asked for by an argument that begins with --vandr-local-rc, or by "
              "VUZEDUDU_LOCAL_RC_TASK_APP_DATA_MODE set) takes VUZEDUDU_LOCAL_RC_TASK_APP_DATA_MODE="
              "LOCAL_RC_NATIVE_VALIDATION_V1 and exactly PROGRAM --control-plane-socket SOCKET "
              "--vandr-local-rc-task-app-data-root-v1 ROOT, the program and the socket named from /; to open the "
              "window as usual, leave out that argument and unset the variable";
    else if (code == "TASK_APP_DATA_PATH_INVALID")
        why = "TMPDIR, HOME and the root must each name an existing folder from /, with no link, \".\" or \"..\" "
              "in the name";
    else if (code == "TASK_APP_DATA_SCOPE_INVALID")
        why = "the root must be TMPDIR/vandr-local-rc-app-data-v1, and neither it nor TMPDIR may lie inside HOME";
    else if (code == "TASK_APP_DATA_METADATA_INVALID")
        why = "the root must be an empty folder of mode 0700 that the owner of TMPDIR owns";
    // A code without an explanation above comes back as it is.
    return why.empty() ? std::string(code) : std::string(code) + ": " + std::string(why);
}

namespace {
constexpr std::string_view kSocketWayOn = "name the service's socket with --control-plane-socket ABSOLUTE_PATH";
}  // namespace

std::expected<fs::path, std::string> resolve_endpoint(const std::vector<std::string>& args) {
    constexpr std::string_view option = "--control-plane-socket";
    std::optional<fs::path> endpoint;
    // Starts at 1 to pass over the program's name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != option) continue;
        // Tested before the missing value, so a second option at the very end is reported as a
        // duplicate. Repeating the same socket is refused too.
        if (endpoint)
            return std::unexpected(platform::option_given_twice("DUPLICATE_CONTROL_PLANE_ENDPOINT", option,
                                                                endpoint->native(),
                                                                i + 1 < args.size() ? args[i + 1] : ""));
        if (i + 1 >= args.size()) {
            // The socket the window would use without the option is the
            // example; without a home there is none to give.
            auto config = headless::domain::ControlPlaneConfig::user_default_or(kSocketWayOn);
            return std::unexpected(platform::option_value_missing(
                "CONTROL_PLANE_ENDPOINT_VALUE_REQUIRED", option, "socket",
                config ? config->socket_path.native() : std::string()));
        }
        // Stepping over the value keeps it from being read as an option: in
        // "--control-plane-socket --control-plane-socket" the second word is the value, and is
        // refused as not absolute.
        fs::path value = args[++i];
        if (!value.is_absolute())
            return std::unexpected(
                platform::path_not_absolute("CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE", value.native(), "the socket"));
        endpoint = std::move(value);
    }
    if (endpoint) return *endpoint;
    // The default is needed here only when the option is absent, so a start with an explicit
    // socket does not depend on a home folder.
    auto config = headless::domain::ControlPlaneConfig::user_default_or(kSocketWayOn);
    if (!config) return std::unexpected(config.error().to_string());
    return config->socket_path;
}

std::vector<std::string> skipped_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> skipped;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // The extra step drops the option's value along with it. When the option comes last, the
        // index moves past the end and the loop stops.
        if (args[i] == "--control-plane-socket" || args[i] == "--vandr-local-rc-task-app-data-root-v1") ++i;
        else if (args[i] != AUTOMATION_FLAG) skipped.push_back(args[i]);
    }
    return skipped;
}

std::expected<void, std::string> set_task_app_data_root(std::optional<TaskAppDataRoot> root) {
    std::lock_guard lock(cells().mutex);
    // Tests the flag, not the root, so a second call fails even after the first stored "no root";
    // the first decision stands.
    if (cells().root_set) return std::unexpected(std::string("TASK_APP_DATA_ALREADY_INITIALIZED"));
    cells().root_set = true;
    cells().root = std::move(root);
    return {};
}

std::expected<void, std::string> set_control_plane_endpoint(fs::path endpoint) {
    std::lock_guard lock(cells().mutex);
    if (cells().endpoint) return std::unexpected(std::string("CONTROL_PLANE_ENDPOINT_ALREADY_INITIALIZED"));
    cells().endpoint = std::move(endpoint);
    return {};
}

std::expected<fs::path, std::string> control_plane_endpoint() {
    std::lock_guard lock(cells().mutex);
    if (!cells().endpoint) return std::unexpected(std::string("CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"));
    // Returns a copy made under the lock, so the caller holds no reference into the cells.
    return *cells().endpoint;
}

std::string user_folder_unknown(std::string_view code, UserFolder folder, std::string_view kept) {
    // One flag picks both the fault text and the variable named in the advice, so that the two
    // agree.
    const bool data = folder == UserFolder::Data;
    const std::string why =
        data ? platform::application_data_directory_fault() : platform::application_config_directory_fault();
    return std::string(code) + ": " + why + ", so the folder where vandr-desktop keeps " + std::string(kept) +
           " is unknown; quit vandr-desktop and start it again with HOME set to your home folder (or " +
           (data ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME") + " to an absolute folder)";
}

std::expected<fs::path, std::string> platform_app_data_dir(std::string_view application_id) {
    auto dir = platform::application_data_directory(application_id);
    if (!dir)
        return std::unexpected(user_folder_unknown("APP_DATA_PATH_UNRESOLVED", UserFolder::Data,
                                                   "its AI settings, the portable runtime store, the runtime truth "
                                                   "and the main window's runtime choice"));
    return std::move(*dir);
}

std::expected<fs::path, std::string> resolve_app_data_dir(std::string_view application_id) {
    // Copied out under the lock, which is released before the file system is touched.
    std::optional<TaskAppDataRoot> root;
    {
        std::lock_guard lock(cells().mutex);
        if (!cells().root_set) return std::unexpected(std::string("TASK_APP_DATA_NOT_INITIALIZED"));
        root = cells().root;
    }
    // No validation root was chosen at start-up, so the platform's directory applies.
    if (!root) return platform_app_data_dir(application_id);
    if (auto ok = require_canonical_directory(root->path); !ok) return std::unexpected(ok.error());
    // Proves that the path still names the folder accepted at start-up, by mode, device, inode and
    // owner, with the same casts as when they were recorded. Emptiness is not asked for again,
    // because the folder may hold data by now.
    struct stat st{};
    if (::lstat(root->path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0700 ||
        static_cast<std::int64_t>(st.st_dev) != root->device ||
        static_cast<std::uint64_t>(st.st_ino) != root->inode || st.st_uid != root->uid)
        return std::unexpected(std::string("TASK_APP_DATA_IDENTITY_CHANGED"));
    return root->path;
}

fs::path gui_root_from(const char* variable, const fs::path& executable) {
    // An empty but set variable is taken as given and yields an empty path; one that is not UTF-8
    // is passed over.
    if (variable && json::utf8::valid(variable)) return fs::path(variable);
    const fs::path folder = executable.parent_path();
    // "/opt/vandr/bin/vandr-desktop" leads to "/opt/vandr/Resources". A program directly in "/"
    // has no folder above its own, and a relative "bin/vandr-desktop" names none, so both give
    // ".".
    if (executable.empty() || folder.empty() || !folder.has_parent_path() || folder.parent_path() == folder)
        return fs::path(".");
    return folder.parent_path() / "Resources";
}

fs::path gui_root() {
    auto self = platform::own_program_file();
    // When the program's own path is unknown, an empty one is passed on, which ends in "." unless
    // the variable decides.
    return gui_root_from(std::getenv("VANDR_GUI_ROOT"), self ? *self : fs::path());
}

std::expected<fs::path, std::string> app_data_dir() { return resolve_app_data_dir(DESKTOP_APPLICATION_ID); }

std::expected<fs::path, std::string> platform_app_config_dir(std::string_view application_id) {
    auto dir = platform::application_config_directory(application_id);
    if (!dir)
        return std::unexpected(user_folder_unknown("APP_CONFIG_PATH_UNRESOLVED", UserFolder::Config,
                                                   "the record of the one Vertex AI call its successor authority "
                                                   "grants"));
    return std::move(*dir);
}

std::expected<fs::path, std::string> app_config_dir() { return platform_app_config_dir(DESKTOP_APPLICATION_ID); }

}  // namespace desktop::app
