/*
 * Asks a window's page whether the window may close and passes the verdict to the callers waiting
 * on it. The waiting callbacks sit in one table keyed by window label, so several requests for a
 * window share one question. Two paths can end a wait: the page's answer, or a repeating timer
 * that notices a silent page or a vanished window. Both go through settle, which does nothing for
 * a label no longer waiting.
 */
#include "shell/close_asking.hpp"

#include "shell/windows.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace desktop::shell {

// The answer's way back: the window is named by label, since it may be gone
// by the time the page answers.
struct CloseAsking::Answer {
    // A raw pointer: the CloseAsking must outlive every pending answer and timer.
    CloseAsking* asking;
    std::string label;
    // Only the pointer is kept, so the text must stay valid until the wait ends; a string literal
    // does.
    const char* reason = "close";
};

CloseAsking::CloseAsking(std::function<ClosingPage(std::string_view label)> page_of,
                         std::function<void(std::string_view label, const char* reason)> unanswered)
    : page_of_(std::move(page_of)), unanswered_(std::move(unanswered)) {}

bool CloseAsking::silent(const ClosingPage& page) {
    // The monotonic clock counts microseconds and the limit is in milliseconds, hence the factor
    // 1000. last_beat must come from the same clock.
    return g_get_monotonic_time() - page.last_beat > std::int64_t{SILENT_PAGE_LIMIT_MS} * 1000;
}

void CloseAsking::settle(const std::string& label, bool may) {
    auto it = waiting_.find(label);
    if (it == waiting_.end()) return;
    auto answers = std::move(it->second);
    // The entry is removed before any callback runs, so a callback may ask about the same label
    // again without disturbing this loop.
    waiting_.erase(it);
    for (auto& then : answers) then(may);
}

// While an answer is awaited: a page that has gone silent (stopped, or busy
// in a script) would hold the close for as long as it stays so.
int CloseAsking::check_silence(void* data) {
    auto* answer = static_cast<Answer*>(data);
    CloseAsking* self = answer->asking;
    if (!self->waiting_.contains(answer->label)) {
        delete answer;
        return G_SOURCE_REMOVE;
    }
    const ClosingPage page = self->page_of_(answer->label);
    if (page.window && !silent(page)) return G_SOURCE_CONTINUE;
    // A window that is already gone is let go without this report.
    if (page.window) self->unanswered_(answer->label, answer->reason);
    // Copied out because the label dies with the answer, and settle still needs it.
    const std::string label = answer->label;
    delete answer;
    self->settle(label, true);
    return G_SOURCE_REMOVE;
}

bool CloseAsking::waits_for(const ClosingPage& page) {
    return page.window && page.view && page.asks && webkit_web_view_get_is_web_process_responsive(page.view);
}

void CloseAsking::ask(const std::string& label, const char* reason, std::function<void(bool)> then) {
    const ClosingPage page = page_of_(label);
    if (!waits_for(page)) {
        then(true);
        return;
    }
    if (silent(page)) {
        unanswered_(label, reason);
        then(true);
        return;
    }
    // Later callers join the question already put, which keeps the first caller's reason.
    auto& answers = waiting_[label];
    answers.push_back(std::move(then));
    if (answers.size() > 1) return;
    gtk_window_present(GTK_WINDOW(page.window));
    // A page without the function, a rejected promise and any answer but false all count as yes.
    // The reason travels as an argument, not as script text.
    const std::string body = "const ask = window." + std::string(MAY_CLOSE_FUNCTION) +
                             ";\nif (typeof ask !== 'function') return true;\n"
                             "return Promise.resolve(ask(reason)).then((a) => a !== false, () => true);";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "reason", g_variant_new_string(reason));
    webkit_web_view_call_async_javascript_function(
        page.view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args), nullptr, nullptr,
        nullptr, &CloseAsking::answered, new Answer{this, label, reason});
    // The timer gets its own Answer because each of the two callbacks frees the one it was given.
    g_timeout_add(BEAT_INTERVAL_MS, &CloseAsking::check_silence, new Answer{this, label, reason});
}

// Only a plain false keeps the window: an answer that failed (the page
// threw, or stopped meanwhile) lets it go.
void CloseAsking::answered(GObject* view, GAsyncResult* result, void* data) {
    std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                           result, &error);
    const bool keep = value && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    answer->asking->settle(answer->label, !keep);
}

void CloseAsking::ask_in_turn(std::vector<std::string> labels, const char* reason, std::function<void()> all_may) {
    ask_after(std::move(labels), 0, reason, std::move(all_may));
}

// Each yes moves on to the next label; a no ends the chain and all_may is not called. With two
// labels, two yeses bring next to 2, the list's size, and all_may runs; an empty list runs it at
// once.
void CloseAsking::ask_after(std::vector<std::string> labels, std::size_t next, const char* reason,
                            std::function<void()> all_may) {
    if (next == labels.size()) {
        all_may();
        return;
    }
    // Copied first, since the list itself moves into the callback below.
    const std::string label = labels[next];
    ask(label, reason, [this, labels = std::move(labels), next, reason, all_may = std::move(all_may)](bool may) mutable {
        if (may) ask_after(std::move(labels), next + 1, reason, std::move(all_may));
    });
}

// Drops the waiting callbacks without calling them, so a chain waiting on this label ends there.
// The timer frees its Answer once it finds the label gone.
void CloseAsking::forget(std::string_view label) {
    if (auto it = waiting_.find(label); it != waiting_.end()) waiting_.erase(it);
}

}  // namespace desktop::shell
