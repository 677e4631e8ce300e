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

// ClosedUnanswered: the window closes without its page's answer, the page
// having been silent too long (its detail: the reason, "close" or "quit").
enum class WindowEvent { Navigation, LoadStarted, LoadFinished, CloseRequested, ClosedUnanswered, Destroyed };

// The words of the bar a window shows after its page stopped and was loaded
// again: what was lost, the way on while one, or more, of the steps its
// earlier page had sent are still under way, and after one went unanswered. Empty: the main window's words
// (the work as the service recorded it, which the window reads again).
struct ReloadedWords {
    std::string lost;
    std::string after_one;
    std::string after_many;
    std::string after_unanswered;
};
inline constexpr std::string_view DEFAULT_RELOADED_LOST =
    "Your work as the service recorded it is shown again; anything not yet submitted has to be entered again.";
inline constexpr std::string_view DEFAULT_RELOADED_AFTER_ONE = "the window reads the service again once it has ended.";
inline constexpr std::string_view DEFAULT_RELOADED_AFTER_MANY = "the window reads the service again as each ends.";
inline constexpr std::string_view DEFAULT_RELOADED_AFTER_UNANSWERED =
    "Vandr Engine may have recorded it since this window last read it. Refresh (in the Vandr Engine details) shows what "
    "it recorded.";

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
    // it go. A stop asked of the process (SIGTERM) asks nothing. Such a
    // page beats every BEAT_INTERVAL_MS; one silent for SILENT_PAGE_LIMIT_MS
    // (stopped, or busy with a script) is not waited for: the window closes
    // as for a page that does not answer, and says so (ClosedUnanswered).
    bool asks_before_close = false;
    ReloadedWords reloaded_words;
    // Observes the window's navigations (detail: the address), page loads
    // (the address), close requests and its end; it never changes them.
    std::function<void(WindowEvent, std::string_view detail)> on_event;
};

inline constexpr int BEAT_INTERVAL_MS = 500;
inline constexpr int SILENT_PAGE_LIMIT_MS = 10000;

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
