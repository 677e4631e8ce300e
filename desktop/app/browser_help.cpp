// Opening browser help: route normalization against the compiled-in contract,
// the bundle file check, the file URL and the hand-off to xdg-open, whose
// failure is said with its status. Never shows help inside the application
// and never waits for the browser.
#include "app/browser_help.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "desktop_native/desktop_opener.hpp"
#include "platform/proc_view.hpp"


namespace desktop::help::documents {
// The JSON texts that the two parsers below read. They are declared by hand, so a changed
// signature at the definitions must be repeated here.
std::string_view browser_help_projection_contract();
std::string_view help_navigation_registry();
}  // namespace desktop::help::documents

namespace desktop::app {

namespace fs = std::filesystem;

// Members of the JSON that are not listed in these definitions are skipped, so the documents may
// carry more than this code reads.
JSON_RECORD_DEF(BrowserHelpRoute, json::Unknown::Skip, JSON_F(id), JSON_F(path));
JSON_RECORD_DEF(BrowserHelpProjectionContract, json::Unknown::Skip, JSON_F(routes));
JSON_RECORD_DEF(HelpNavigationItem, json::Unknown::Skip, JSON_F(menu_id), JSON_F(browser_route), JSON_F(label));
JSON_RECORD_DEF(HelpNavigationRegistry, json::Unknown::Skip, JSON_F(items));

namespace {

// The route that unknown and empty requests fall back to; the contract must define it.
constexpr std::string_view OVERVIEW = "overview";

// Ends the process, since a broken compiled-in document cannot be mended at run time. Callers rely
// on it not returning: they dereference the parsed value right after the check. The length is
// printed explicitly because a string_view need not end in a NUL.
[[noreturn]] void build_defect(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
    std::abort();
}

// The pointer refers into contract.routes, so it lasts only while that contract stands unchanged.
// With duplicate ids the first entry wins; null means no such route.
const BrowserHelpRoute* find_route(const BrowserHelpProjectionContract& contract, std::string_view id) {
    for (const auto& r : contract.routes)
        if (r.id == id) return &r;
    return nullptr;
}

// A fixed set, independent of the locale, and well defined for negative char values, which
// std::isspace is not.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A contract path must stay inside the bundle: relative, with no empty, "."
// or ".." component.
bool safe_resource_path(std::string_view path) {
    // A leading slash matters because joining an absolute path with the / operator of
    // std::filesystem would discard the bundle folder altogether.
    if (path.empty() || path.front() == '/') return false;
    while (true) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        // Checked part by part: "a/../b" passes "a" and is refused at "..". A doubled or trailing
        // slash yields an empty part and is refused too.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

const BrowserHelpProjectionContract& browser_help_contract() {
    // Parsed once, on first use, with the initialization guarded by the language against
    // concurrent callers. The object lives until the program ends, so route references taken from
    // it stay valid.
    static const BrowserHelpProjectionContract contract = [] {
        auto parsed = json::from_text<BrowserHelpProjectionContract>(help::documents::browser_help_projection_contract());
        if (!parsed) build_defect("canonical Browser Help projection contract must be valid JSON");
        // Checked up front so that the fallback in browser_help_route_for cannot miss for this
        // contract.
        if (!find_route(*parsed, OVERVIEW)) build_defect("Browser Help projection contract must define the overview route");
        return std::move(*parsed);
    }();
    return contract;
}

// Parses anew on each call and hands the caller its own copy, unlike the shared contract above.
HelpNavigationRegistry help_navigation_registry() {
    auto parsed = json::from_text<HelpNavigationRegistry>(help::documents::help_navigation_registry());
    if (!parsed) build_defect("canonical Help navigation registry must be valid JSON");
    return std::move(*parsed);
}

// Turns " #/guide " into "guide", and strips a repeated "#/" as well. Blanks go first, so one that
// follows the "#/" is kept, and a lone "#" is no prefix. The result may be empty.
std::string normalize_help_route(std::string_view route) {
    while (!route.empty() && is_space(route.front())) route.remove_prefix(1);
    while (!route.empty() && is_space(route.back())) route.remove_suffix(1);
    while (route.starts_with("#/")) route.remove_prefix(2);
    return std::string(route);
}

// An unknown route is no error: it gives the overview. The result refers into the contract passed
// in, so a temporary contract must not be used.
const BrowserHelpRoute& browser_help_route_for(const BrowserHelpProjectionContract& contract, std::string_view route) {
    if (const auto* found = find_route(contract, normalize_help_route(route))) return *found;
    const auto* overview = find_route(contract, OVERVIEW);
    if (!overview) build_defect("Browser Help projection contract must define the overview route");
    return *overview;
}

std::expected<fs::path, std::string> browser_help_entry(const BrowserHelpProjectionContract& contract,
                                                        const fs::path& resource_dir, std::string_view route) {
    const BrowserHelpRoute& chosen = browser_help_route_for(contract, route);
    // Must come before the join below, which would otherwise build a path that can leave the
    // bundle.
    if (!safe_resource_path(chosen.path))
        return std::unexpected("Browser Help route has an unsafe resource path: " + chosen.path);
    fs::path entry = resource_dir / BROWSER_HELP_BUNDLE / chosen.path;
    std::error_code ec;
    // With the error_code form nothing is thrown; an entry that cannot be examined, for instance
    // for lack of permission, is reported as missing too.
    if (!fs::is_regular_file(entry, ec)) return std::unexpected("Vandr Browser Help entry is missing: " + entry.string());
    return entry;
}

std::expected<std::string, std::string> file_url_for(const fs::path& path) {
    const std::string text = path.string();
    if (!path.is_absolute() || text.find('\0') != std::string::npos)
        return std::unexpected("failed to convert Browser Help path to URL: " + text);
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The unsigned type is needed for bytes of 0x80 and above, which as negative values would
    // index outside HEX. A UTF-8 character is encoded byte by byte, so C3 A9 gives "%C3%A9".
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += char(c);
        } else {
            url += '%';
            url += HEX[c >> 4];
            url += HEX[c & 15];
        }
    }
    return url;
}

std::expected<fs::path, std::string> resource_directory() {
    auto own = platform::own_program_file();
    if (!own) return std::unexpected("failed to resolve Vandr resource directory: " + own.error());
    const fs::path& program = *own;
    const fs::path dir = program.parent_path();
    std::error_code ec;
    // For a program at /opt/x/bin/prog this tries /opt/x/bin/share/vandr first, then
    // /opt/x/share/vandr. A candidate that cannot be examined is passed over like an absent one.
    for (const fs::path& candidate : {dir / "share" / "vandr", dir.parent_path() / "share" / "vandr"}) {
        if (fs::is_directory(candidate, ec)) return candidate;
    }
    return std::unexpected("failed to resolve Vandr resource directory: no share/vandr beside " + program.string());
}

// Blocks while the opener is waited for, so it must not be called on the window's thread.
std::expected<void, std::string> open_browser_help_in(const fs::path& resource_dir, std::string_view route) {
    auto entry = browser_help_entry(browser_help_contract(), resource_dir, route);
    if (!entry) return std::unexpected(entry.error());
    auto url = file_url_for(*entry);
    if (!url) return std::unexpected(url.error());
    // A page asking again and again gets a few openers, not one per call.
    static std::atomic<std::size_t> running{0};
    // fetch_add returns the count before this call, so exactly MAX_RUNNING_OPENERS callers get
    // through at once. One that is turned away takes its own count back, or the slots would run
    // out for good.
    if (running.fetch_add(1) >= MAX_RUNNING_OPENERS) {
        running.fetch_sub(1);
        return std::unexpected(std::string("failed to open Vandr Browser Help: earlier openers are still running"));
    }
    // Waited for, so that an opener that fails (a browser that refuses to run
    // as root, none installed) is a failure with its status, not a success.
    auto opened = desktop_native::open_on_desktop(*url, HELP_OPENER_WAIT);
    // Given back before the result is looked at, so a failed opener frees its slot as well.
    running.fetch_sub(1);
    if (!opened) return std::unexpected("failed to open Vandr Browser Help: " + opened.error().text());
    return {};
}

std::expected<void, std::string> open_browser_help(std::string_view route) {
    auto dir = resource_directory();
    if (!dir) return std::unexpected(dir.error());
    return open_browser_help_in(*dir, route);
}

// For callers that can neither wait nor receive a result: failures go to standard error, led by
// the given prefix.
void open_browser_help_aside(std::string route, std::string failure_prefix) {
    // The strings are moved into the closure because the detached thread may outlive this call.
    auto open = [route = std::move(route), prefix = std::move(failure_prefix)] {
        if (auto opened = open_browser_help(route); !opened)
            std::fprintf(stderr, "%s%s\n", prefix.c_str(), opened.error().c_str());
    };
    // std::thread throws when the system grants no thread; caught here, that costs only the help
    // request.
    try {
        std::thread(std::move(open)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to open Vandr Browser Help: no thread for the opener: %s\n", e.what());
    }
}

void add_browser_help_commands(shell::CommandRegistry& registry) {
    // The opener is waited for: a thread of its own, never the window's.
    registry.add_concurrent("open_vandr_browser_help", [](const shell::CommandArgs& args) -> shell::Answer {
        // Two layers: an argument that cannot be read is an error, while an absent one becomes the
        // empty route and so opens the overview.
        auto route = args.optional_text("route");
        if (!route) return std::unexpected(route.error());
        if (auto opened = open_browser_help(route->value_or("")); !opened) return std::unexpected(opened.error());
        return json::Value();
    });
}

}  // namespace desktop::app
