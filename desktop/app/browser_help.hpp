// Browser help: turns a help route into the bundle page that serves it and
// hands that page to the user's default browser (never the app's own view).
// Only routes the compiled-in projection contract names can be opened, and no
// contract path can leave the bundle folder.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "shell/commands.hpp"

namespace desktop::app {

struct BrowserHelpRoute {
    std::string id;
    std::string path;  // relative to the bundle folder
};
JSON_RECORD(BrowserHelpRoute);

// Only the routes of the contract are read here; its other sections describe
// the bundle for the help builder.
struct BrowserHelpProjectionContract {
    std::vector<BrowserHelpRoute> routes;
};
JSON_RECORD(BrowserHelpProjectionContract);

struct HelpNavigationItem {
    std::string menu_id;
    std::string browser_route;
    std::string label;
};
JSON_RECORD(HelpNavigationItem);

struct HelpNavigationRegistry {
    std::vector<HelpNavigationItem> items;
};
JSON_RECORD(HelpNavigationRegistry);

// The bundle's folder inside the application's resource folder.
inline constexpr std::string_view BROWSER_HELP_BUNDLE = "browser-help";

// The compiled-in contract, read once; a contract that cannot be read or has
// no overview route is a defect of the build and stops the process.
const BrowserHelpProjectionContract& browser_help_contract();
// The compiled-in help navigation registry, parsed on every call.
HelpNavigationRegistry help_navigation_registry();

// Trims white space and every leading "#/".
std::string normalize_help_route(std::string_view route);
// The contract route whose id equals the normalized route, else "overview".
const BrowserHelpRoute& browser_help_route_for(const BrowserHelpProjectionContract& contract, std::string_view route);
// The bundle file that serves a route, checked to be a safe relative path
// naming an existing regular file.
std::expected<std::filesystem::path, std::string> browser_help_entry(const BrowserHelpProjectionContract& contract,
                                                                     const std::filesystem::path& resource_dir,
                                                                     std::string_view route);
// "file://" and the percent-encoded absolute path.
std::expected<std::string, std::string> file_url_for(const std::filesystem::path& path);

// The application's resource folder: "share/vandr" beside the program (the
// build tree), else "../share/vandr" from the program's folder (an install).
std::expected<std::filesystem::path, std::string> resource_directory();

// Openers under way, at most; a call beyond is refused.
inline constexpr std::size_t MAX_RUNNING_OPENERS = 4;
// How long an opening waits for the opener to end: one still running then
// keeps the browser in the foreground, so the page is up.
inline constexpr std::chrono::seconds HELP_OPENER_WAIT{10};

// Opens a route of the bundle under `resource_dir` with the person's
// `xdg-open` (desktop_native/desktop_opener.hpp) and waits for it; an opener
// that fails is "failed to open Vandr Browser Help: xdg-open failed with
// exit status N".
std::expected<void, std::string> open_browser_help_in(const std::filesystem::path& resource_dir, std::string_view route);
// The same in the application's own resource folder.
std::expected<void, std::string> open_browser_help(std::string_view route);
// The same on a thread of its own, for the window's own thread (the menu, the
// start-up hooks): a failure is one stderr line, `failure_prefix` then the text.
void open_browser_help_aside(std::string route, std::string failure_prefix);

// The page command open_vandr_browser_help (optional `route`): null, or the
// failure text as the rejection. It runs off the window's thread.
void add_browser_help_commands(shell::CommandRegistry& registry);

}  // namespace desktop::app
