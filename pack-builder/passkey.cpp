#include "passkey.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/process/runner.hpp"

namespace pack_builder {
namespace {

// Characters a URL may hold as written (RFC 3986 plus the percent sign).
bool url_character(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
        case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return false;
        default: return true;
    }
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The user's own opener: the first absolute PATH entry holding an executable
// xdg-open, else the system's. Relative entries are never searched.
std::optional<std::filesystem::path> find_opener() {
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            auto end = rest.find(':');
            std::string_view dir = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (dir.empty() || dir.front() != '/') continue;
            std::filesystem::path candidate = std::filesystem::path(dir) / "xdg-open";
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    return platform::process::find_program("xdg-open");
}

}  // namespace

bool is_passkey_launch_url(std::string_view url) {
    // The exact beginning fixes scheme, host, no port, path "/" and no query;
    // the fragment follows at once.
    const std::string prefix = std::string(BUILDER_WEB_ORIGIN) + "/#v=1&handoff=";
    if (url.size() > MAX_HANDOFF_URL_BYTES || !url.starts_with(prefix)) return false;
    std::size_t hashes = 0;
    for (unsigned char c : url) {
        if (!url_character(c)) return false;
        if (c == '#') ++hashes;
    }
    return hashes == 1;
}

std::expected<void, std::string> open_in_browser(const std::string& url) {
    auto program = find_opener();
    if (!program) return std::unexpected(std::string("Launcher xdg-open could not be found"));
    // The runner kills the child's whole group when the child ends, and the
    // opener leaves the browser running behind it: the opener gets a session
    // of its own, and setsid waits for it and passes on its status.
    auto setsid = platform::process::find_program("setsid");
    if (!setsid) return std::unexpected(std::string("Launcher xdg-open could not be started: no setsid"));
    platform::process::RunRequest request;
    request.program = *setsid;
    request.args = {"--wait", program->string(), url};
    // The opener needs the desktop session to find the user's browser.
    for (const char* name : {"PATH", "HOME", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_DATA_HOME",
                             "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP",
                             "DBUS_SESSION_BUS_ADDRESS", "BROWSER", "LANG"})
        if (const char* value = std::getenv(name)) request.environment.push_back(std::string(name) + "=" + value);
    request.timeout = std::chrono::seconds(60);
    request.max_stdout = 4096;
    request.max_stderr = 4096;
    auto result = platform::process::run(request);
    if (!result) return std::unexpected(result.error());
    if (!result->succeeded())
        return std::unexpected("Launcher xdg-open failed with " +
                               (result->exit_code >= 0 ? "exit status " + std::to_string(result->exit_code)
                                                       : "signal " + std::to_string(result->signal)));
    return {};
}

bool is_builder_return_url(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || !iequals(url.substr(0, colon), "vandrbuilder")) return false;
    std::string_view rest = url.substr(colon + 3);
    auto end = rest.find_first_of("/?#");
    if (rest.substr(0, end) != "passkey") return false;
    if (end == std::string_view::npos) return false;
    rest = rest.substr(end);
    return rest.substr(0, rest.find_first_of("?#")) == "/return";
}

}  // namespace pack_builder
