// What application code may do with the windows of a shell, without GTK: the
// shell implements it, tests put a recorder in its place. Every operation may
// be called from any thread; the shell carries it out on the window thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::shell {

enum class WindowEvent { Navigation, LoadStarted, LoadFinished, CloseRequested, Destroyed };

struct WindowSpec {
    std::string label;  // "main"
    std::string page;   // asset key without the leading "/", may carry a query
    std::string title;
    int width = 1024;
    int height = 720;
    int min_width = 0;
    int min_height = 0;
    int max_width = 0;  // 0: no maximum
    int max_height = 0;
    bool resizable = true;
    // Run at the start of every page the window loads, before the page's own scripts.
    std::vector<std::string> init_scripts;
    // The framework's own page operations (native dialogs) are granted to this window.
    bool framework_access = false;
    // The page's own file chooser (its <input type=file>) offers only files
    // with these extensions, in any letter case, under this name; no
    // extensions: the media types the page names, if any. Either way the
    // shell judges and reads the chosen files (shell/chosen_files.hpp).
    std::string page_files_name;
    std::vector<std::string> page_file_extensions;
    // Every way of closing the window asks its page first (the window
    // manager's close, Close Window, Quit, close_window): the page's
    // window.__VANDR_MAY_CLOSE__(reason), reason "close" or "quit", answers
    // or promises false to keep the window open (it has asked the person
    // itself) and anything else to let it go. A page without the function,
    // one whose answer fails, one that stopped or no longer answers, lets
    // it go. A stop asked of the process (SIGTERM) asks nothing.
    bool asks_before_close = false;
    // Observes the window's navigations (detail: the address), page loads
    // (the address), close requests and its end; it never changes them.
    std::function<void(WindowEvent, std::string_view detail)> on_event;
};

// The page function a window that asks before it closes is asked through.
inline constexpr std::string_view MAY_CLOSE_FUNCTION = "__VANDR_MAY_CLOSE__";

class Windows {
public:
    virtual ~Windows() = default;
    virtual bool has_window(std::string_view label) = 0;
    // Creates the window; an existing label is brought to the front instead.
    virtual std::expected<void, std::string> open_window(const WindowSpec& spec) = 0;
    virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> close_window(std::string_view label) = 0;
    // Runs `script` in the window's page; the result is not awaited.
    virtual std::expected<void, std::string> evaluate_script(std::string_view label, std::string_view script) = 0;
};

}  // namespace desktop::shell
