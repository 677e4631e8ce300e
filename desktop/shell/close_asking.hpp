// Asking a window's page whether the window may close, for every way of
// closing it: the window manager's close, Close Window, the program's
// close_window and Quit. The page answers through its MAY_CLOSE_FUNCTION;
// only a plain false keeps the window. WebKit's and GTK's own types stay in
// the source file and in window.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GAsyncResult GAsyncResult;
typedef struct _GObject GObject;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace desktop::shell {

// What closing asks of one window: its view, its window, and whether its
// page is there to answer (it asks, it has loaded, it is not loading again
// after its web process ended, it was not given up on).
struct ClosingPage {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool asks = false;
    // When the page last beat, in g_get_monotonic_time()'s microseconds.
    std::int64_t last_beat = 0;
};

class CloseAsking {
public:
    // `page_of(label)`: the window of that label as it stands now, or a
    // ClosingPage with no window once it is gone. `unanswered(label, reason)`
    // hears of a page let go without its answer, before its window goes.
    CloseAsking(std::function<ClosingPage(std::string_view label)> page_of,
                std::function<void(std::string_view label, const char* reason)> unanswered);
    CloseAsking(const CloseAsking&) = delete;
    CloseAsking& operator=(const CloseAsking&) = delete;

    // Whether closing `page` waits for its page's answer: only a page that
    // asks, and only while its web process answers.
    static bool waits_for(const ClosingPage& page);
    // Whether the page has been silent for longer than closing waits.
    static bool silent(const ClosingPage& page);

    // Asks the page of `label` whether its window may close and hands the
    // answer to `then`; a window that is gone, or whose page is not to be
    // asked, may close. The window comes to the front, where the page asks.
    // Each way of closing asked while an answer is awaited hears the same
    // answer.
    void ask(const std::string& label, const char* reason, std::function<void(bool)> then);

    // Asks the windows of `labels`, one after the other, and calls `all_may`
    // once every one has let it go; a window kept open ends the asking.
    void ask_in_turn(std::vector<std::string> labels, const char* reason, std::function<void()> all_may);

    // The window of `label` is gone: the answers awaited for it are dropped.
    void forget(std::string_view label);

private:
    struct Answer;
    static void answered(GObject* view, GAsyncResult* result, void* data);
    static int check_silence(void* data);
    // Hands `may` to every answer awaited for `label`.
    void settle(const std::string& label, bool may);
    void ask_after(std::vector<std::string> labels, std::size_t next, const char* reason,
                   std::function<void()> all_may);

    std::function<ClosingPage(std::string_view)> page_of_;
    std::function<void(std::string_view, const char*)> unanswered_;
    std::map<std::string, std::vector<std::function<void(bool)>>, std::less<>> waiting_;
};

}  // namespace desktop::shell
