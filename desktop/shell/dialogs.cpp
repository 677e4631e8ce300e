/*
 * Shows GTK dialogs on the main thread and hands their answers to a thread that waits for them. A
 * call makes a `Pending`, keeps its future, posts the building of the dialog, and blocks in
 * `await` until the response handler answers or the dialog goes away. It must therefore not be
 * made on the thread that runs the GTK loop, which would block the very loop that delivers the
 * answer. `run_loop_while` provides the matching setup: the work on its own thread, the loop on
 * the caller's.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/window.hpp"

namespace desktop::shell {

namespace fs = std::filesystem;

namespace {

// One pending answer. Dropped with the dialog's response handler, so a dialog
// destroyed without an answer breaks the promise and the waiter sees "closed".
template <class T>
struct Pending {
    std::promise<T> promise;
    bool answered = false;
    // A button's position here is also its GTK response id.
    std::vector<std::string> buttons;
    void answer(T value) {
        // The first answer wins; setting a promise a second time would throw.
        if (answered) return;
        answered = true;
        promise.set_value(std::move(value));
    }
};

template <class T>
void drop_pending(gpointer data, GClosure*) {
    // GLib calls this when it releases the signal handler, the one place a connected `Pending` is
    // freed. Deleting an unanswered promise is what wakes the waiter with `broken_promise`.
    delete static_cast<Pending<T>*>(data);
}

using SaveAnswer = std::optional<fs::path>;
using AskAnswer = std::optional<std::string>;

void on_save_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending<SaveAnswer>*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        // A `fs::path` cannot be built from a null pointer, so a null name becomes an empty path.
        // `g_free` accepts null.
        pending->answer(fs::path(name ? name : ""));
        g_free(name);
    } else {
        pending->answer(std::nullopt);
    }
    // Destroying the dialog also drops this handler and with it `pending`, so the answer has to be
    // given first.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_ask_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending<AskAnswer>*>(data);
    // Buttons have ids from 0 up, while GTK's own responses are negative, such as closing the
    // window. With two buttons, 0 and 1 give their labels and anything else gives no answer.
    if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons.size())
        pending->answer(pending->buttons[static_cast<std::size_t>(response)]);
    else
        pending->answer(std::nullopt);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Waits for the answer; a broken promise is a dialog closed unanswered.
template <class T>
std::expected<T, std::string> await(std::future<T>& future) {
    try {
        return future.get();
    } catch (const std::future_error& e) {
        // `T{}` is an empty optional for both dialogs, so a dialog destroyed unanswered looks the
        // same to the caller as a cancelled one.
        if (e.code() == std::future_errc::broken_promise) return T{};
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::string GtkDialogs::provider() const { return "GTK3_NATIVE_DIALOGS"; }

std::expected<std::optional<fs::path>, std::string> GtkDialogs::save(const desktop_native::SaveDialogRequest& request) {
    auto* pending = new Pending<SaveAnswer>;
    // The future is taken before posting, because afterwards the main thread may answer and free
    // `pending` at any moment.
    auto future = pending->promise.get_future();
    Shell::post_to_main([request, pending] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                        "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT,
                                                        nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        // Replacing is asked separately, after the choice.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter_name.c_str());
        // The extension is expected without its dot: "txt" gives the pattern "*.txt".
        gtk_file_filter_add_pattern(filter, ("*." + request.extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
        if (request.starting_directory) gtk_file_chooser_set_current_folder(chooser, request.starting_directory->c_str());
        gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
        // From here on the handler owns `pending`; nothing else deletes it.
        g_signal_connect_data(dialog, "response", G_CALLBACK(on_save_response), pending, drop_pending<SaveAnswer>,
                              GConnectFlags(0));
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_widget_show_all(dialog);
    });
    return await(future);
}

std::expected<std::optional<std::string>, std::string> GtkDialogs::ask(std::string_view text, std::string_view accept,
                                                                      std::string_view decline) {
    auto* pending = new Pending<AskAnswer>;
    // The order fixes the ids: accept is 0 and decline is 1. The answer is the chosen label
    // itself, so the caller compares it with the texts it passed in.
    pending->buttons = {std::string(accept), std::string(decline)};
    auto future = pending->promise.get_future();
    Shell::post_to_main([text = std::string(text), pending] {
        // The text goes through "%s" because GTK treats this argument as a printf format, and a
        // percent sign in the text would otherwise be read as one.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                                   "%s", text.c_str());
        for (std::size_t i = 0; i < pending->buttons.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(dialog), pending->buttons[i].c_str(), static_cast<gint>(i));
        g_signal_connect_data(dialog, "response", G_CALLBACK(on_ask_response), pending, drop_pending<AskAnswer>,
                              GConnectFlags(0));
        gtk_widget_show_all(dialog);
    });
    return await(future);
}

void run_loop_while(std::function<void()> work) {
    // `work` may wait on dialogs, since the loop runs on the calling thread meanwhile. It must not
    // let an exception escape, which would end the process.
    std::thread worker([work = std::move(work)] {
        work();
        // The quit is posted because `gtk_main_quit` has to run on the loop's own thread. It comes
        // after `work` returns, so the join below has next to nothing left to wait for.
        Shell::post_to_main([] { gtk_main_quit(); });
    });
    gtk_main();
    worker.join();
}

}  // namespace desktop::shell
