// The desktop window shell: one GTK window holding a WebKit view whose pages
// come only from the compiled-in asset table through a private, secure URI
// scheme, and whose scripts reach native code only through the command
// bridge. GTK and WebKit stay inside window.cpp (menu.hpp describes the
// menu bar without them).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/commands.hpp"
#include "shell/menu.hpp"

namespace desktop::shell {

struct Asset {
    std::string_view key;  // "/index.html"
    std::string_view bytes;
};

// Content type by the key's extension ("application/octet-stream" otherwise).
std::string_view content_type_for(std::string_view key);
// The key a scheme request path names: query and fragment stripped, "/" is
// "/index.html". None for paths that climb out ("..") or are not absolute.
std::optional<std::string> asset_key_for_path(std::string_view path);

struct WindowSpec {
    std::string label;  // "main"
    std::string page;   // asset key without the leading "/", may carry a query
    std::string title;
    int width = 1024;
    int height = 720;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
};

// The scheme every page is served from ("vandr://app/index.html").
inline constexpr std::string_view SCHEME = "vandr";

// The policy sent with every page: scripts, styles and images only from the
// application itself, no connections, frames or plugins.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src vandr:; style-src vandr:; img-src vandr: data:; font-src vandr:; "
    "connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

class Shell {
public:
    // `assets` must outlive the shell (the tables are compiled in).
    Shell(std::string application_id, std::span<const Asset> assets, CommandRegistry commands);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The menu bar of every window opened after this call; activated items
    // go to `handler` on the window thread.
    void set_menu(MenuBar menu, MenuHandler handler);

    // Initialises GTK; false when no display can be opened.
    static bool init_toolkit(int* argc, char*** argv);

    // Opens (or presents, when the label is open) a window; error text on failure.
    std::expected<void, std::string> open_window(const WindowSpec& spec);
    // Runs the event loop until the last window closes.
    int run();

    // Runs `fn` on the window thread (safe from any thread).
    static void post_to_main(std::function<void()> fn);

    // The policy sent with every page from now on (default above); an
    // application with its own policy sets it before opening a window.
    void set_content_security_policy(std::string policy);

    // Dispatches the window event "vandr:event" with detail {event, payload}
    // to every open page. Window thread only.
    void emit(std::string_view event, const json::Value& payload);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace desktop::shell
