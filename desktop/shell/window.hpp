// The desktop window shell: GTK windows holding WebKit views whose pages come
// only from the compiled-in asset table through a private, secure URI scheme,
// and whose scripts reach native code only through the command bridge. GTK
// and WebKit stay inside window.cpp, close_asking.cpp and dialogs.cpp
// (menu.hpp and windows.hpp describe the menu bar and the window operations
// without them).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/commands.hpp"
#include "shell/menu.hpp"
#include "shell/windows.hpp"

namespace desktop::shell {

// The scheme every page is served from ("vandr://app/index.html").
inline constexpr std::string_view SCHEME = "vandr";

// The policy sent with every page: scripts and images only from the
// application itself, no connections or plugins. Frames only for documents
// the page made itself (blobs; inline documents need no source), and inline
// styles, because those documents inherit this policy: a report's own HTML
// and the engine's PDF viewer size and colour themselves inline.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src vandr:; style-src vandr: 'unsafe-inline'; img-src vandr: data:; font-src vandr:; "
    "connect-src 'none'; frame-src blob:; object-src 'none'; base-uri 'none'; form-action 'none'";

// The framework's own page operations, answered by the shell itself and only
// in windows granted them (WindowSpec::framework_access).
inline constexpr std::string_view DIALOG_SAVE_OPERATION = "plugin:dialog|save";
inline constexpr std::string_view DIALOG_OPEN_OPERATION = "plugin:dialog|open";
// Reads a file the window's page chooser answered with, by its token
// (argument `token`); any window may read its own.
inline constexpr std::string_view PAGE_FILE_READ_OPERATION = "plugin:page-file|read";

// How long quitting waits for calls under way.
inline constexpr std::chrono::seconds QUIT_GRACE{2};

// The exit status of a program whose display went away while it ran (the X
// server ended, or the connection to it broke): as one that could not open
// it. It says so in one line on standard error first.
inline constexpr int DISPLAY_LOST_STATUS = 101;

class Shell : public Windows {
public:
    // `assets` must outlive the shell (the tables are compiled in). Construct
    // on the thread that will run the event loop.
    Shell(std::string application_id, std::span<const Asset> assets, CommandRegistry commands);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The menu bar of every window opened after this call; activated items
    // go to `handler` on the window thread.
    void set_menu(MenuBar menu, MenuHandler handler);

    // Initialises GTK; false when no display can be opened.
    static bool init_toolkit(int* argc, char*** argv);

    // Lets WebKit's WebDriver drive this process: every view is then
    // controlled by automation, and a browsing context the driver asks for is
    // the window `open_first` opens (it returns that window's label). Call
    // before any window exists.
    void enable_automation(std::string name, std::string version,
                           std::function<std::expected<std::string, std::string>()> open_first);

    bool has_window(std::string_view label) override;
    std::expected<void, std::string> open_window(const WindowSpec& spec) override;
    std::expected<void, std::string> show_window(std::string_view label) override;
    std::expected<void, std::string> focus_window(std::string_view label) override;
    std::expected<void, std::string> close_window(std::string_view label) override;
    std::expected<void, std::string> evaluate_script(std::string_view label, std::string_view script) override;

    // Runs the event loop until the last window closes or the person quits;
    // then every window goes at once. Calls still running QUIT_GRACE later
    // are abandoned: the process ends at once, and the programs they started
    // end with it.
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
