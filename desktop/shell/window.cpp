#include "shell/window.hpp"

#include "shell/chosen_files.hpp"
#include "shell/close_asking.hpp"
#include "shell/display_loss.hpp"
#include "shell/dispatch.hpp"
#include "shell/page_scripts.hpp"
#include "json/utf8.hpp"
#include "json/value.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>
#include <vector>
#include <expected>
#include <optional>

namespace desktop::shell {

// Named, not anonymous: the shell's Impl holds them.
namespace window_parts {

// What the shell keeps per open window.
struct WindowRecord {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowSpec spec;
    // Scripts asked for before the first page arrived run in that page, not
    // in the blank document it replaces.
    bool page_committed = false;
    std::vector<std::string> pending_scripts;
    // One native file dialog at a time per window.
    bool dialog_showing = false;
    // The addresses the drag now over the page carries (its text/uri-list,
    // as the engine asked for it on the way in), held with the drag.
    GdkDragContext* drag = nullptr;
    std::vector<std::string> drag_addresses;
    // The page's web process ended and the page is being loaded again: the
    // notice goes into the page once it has loaded. A second end before
    // then is not answered with yet another load.
    bool reload_pending = false;
    bool gave_up = false;
    // When the page last beat (monotonic microseconds), or its load
    // committed: closing waits only for a page heard from lately.
    std::int64_t last_beat = 0;
    // Which page of the window this is: one more with each load after its
    // web process ended. A call keeps the number of the page that sent it.
    unsigned page = 0;
    // The calls not yet answered, by the page that sent them.
    std::map<unsigned, std::size_t> under_way;
    // A call of an earlier page ended while the page was loading again:
    // the page hears of it once it has loaded.
    bool earlier_call_ended = false;
    // The calls of earlier pages that ended without the service's answer:
    // it may have recorded them after the page read it again.
    std::size_t earlier_unanswered = 0;

    std::size_t earlier_calls_under_way() const {
        std::size_t n = 0;
        for (const auto& [p, calls] : under_way) n += p == page ? 0 : calls;
        return n;
    }
};

}  // namespace window_parts
using window_parts::WindowRecord;

namespace {

// The page's answer: {"ok": result} or {"error": text}; the shim turns it into
// a resolved or rejected promise. A refusal naming a path that is not UTF-8
// reaches the page as text, each malformed sequence shown as U+FFFD.
std::string answer_text(const Answer& answer) {
    json::Object o;
    if (answer) o.insert_or_assign("ok", *answer);
    else o.insert_or_assign("error", json::utf8::lossy(answer.error()));
    return json::Value(std::move(o)).to_compact();
}

// The same envelope around a result already written as text; built inside
// the result's own buffer, so a large answer is not copied.
std::string answer_text(TextAnswer&& answer) {
    if (!answer) return answer_text(Answer(std::unexpected(answer.error())));
    std::string out = std::move(*answer);
    out.insert(0, "{\"ok\":");
    out.push_back('}');
    return out;
}

// Every answer travels as the text of its envelope, handed back through the
// reply's error channel; the page's bridge reads it back. A JavaScript value
// would have to be built in the JavaScript context WebKit lends with the
// message, which WebKit drops after a while idle: holding it across a slow
// command or a dialog left its virtual machine for this side to tear down,
// and that crashed the program now and then.
void reply_with(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
}

void reply_with(WebKitScriptMessageReply* reply, const Answer& answer) { reply_with(reply, answer_text(answer)); }

// "*.[tT][xX][tT]": a file chooser's pattern for an extension in any letter case.
std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (lower == upper) pattern += c;
        else pattern += std::string("[") + lower + upper + "]";
    }
    return pattern;
}

void reply_with(WebKitScriptMessageReply* reply, TextAnswer&& answer) {
    reply_with(reply, answer_text(std::move(answer)));
}

// The page's message as text. A message longer than a call may be is
// refused before it is converted or parsed. The conversion stops at a lone
// surrogate (and a C string at a NUL), which would let a prefix through as
// the whole call: the text must hold exactly the code units the page sent.
std::expected<std::string, std::string> message_text(JSCValue* message) {
    if (!jsc_value_is_string(message)) return std::unexpected(std::string("invalid command call: not a string"));
    JSCValue* length = jsc_value_object_get_property(message, "length");
    const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : -1;
    if (length) g_object_unref(length);
    if (units < 0) return std::unexpected(std::string("invalid command call: not a string"));
    if (units > double(MAX_CALL_CHARS))
        return std::unexpected("invalid command call: longer than " + std::to_string(MAX_CALL_CHARS) + " characters");
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    std::string text(data ? data : "", data ? size : 0);
    if (bytes) g_bytes_unref(bytes);
    if (double(utf16_units(text)) != units)
        return std::unexpected(std::string("invalid command call: not well-formed text (a lone surrogate)"));
    return text;
}

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    delete fn;
    return G_SOURCE_REMOVE;
}

void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace

struct Shell::Impl {
    std::string application_id;
    std::string content_security_policy{CONTENT_SECURITY_POLICY};
    std::span<const Asset> assets;
    CommandRegistry commands;
    WebKitWebContext* context = nullptr;
    std::map<std::string, WindowRecord, std::less<>> windows;
    std::unique_ptr<CommandDispatch> dispatch;
    std::optional<MenuBar> menu;
    MenuHandler menu_handler;
    std::thread::id main_thread = std::this_thread::get_id();
    std::atomic<bool> ended{false};
    bool automation = false;
    std::string automation_name, automation_version;
    std::function<std::expected<std::string, std::string>()> automation_open_first;
    // Whether a window may close, asked of its page.
    CloseAsking closing{[this](std::string_view label) { return closing_page(label); },
                        [this](std::string_view label, const char* reason) { closed_unanswered(label, reason); }};
    // The shell a lost display ends.
    static inline Impl* on_display = nullptr;

    // The display went away: the calls under way get the time quitting
    // gives them, so a store they are writing is left whole, then the
    // process ends as one that lost its display, saying so.
    [[noreturn]] static void display_lost(const char* display) {
        Impl* self = on_display;
        bool abandoned = false;
        if (self) {
            self->ended = true;
            abandoned = !self->dispatch->shutdown(std::chrono::steady_clock::now() + QUIT_GRACE);
        }
        const char* program = g_get_prgname();
        std::fprintf(stderr,
                     "%s: lost the display %s (the X server ended, or the connection to it broke); its windows are "
                     "gone%s\n",
                     program ? program : "vandr", display && *display ? display : "it showed on",
                     abandoned ? ", and the calls still under way were abandoned" : "");
        std::fflush(nullptr);
        std::_Exit(DISPLAY_LOST_STATUS);
    }

    // Signal data that names its window by label: the window may be gone by
    // the time a late signal or answer arrives.
    struct WindowRef {
        Impl* impl;
        std::string label;
    };

    // Runs `fn` on the window thread and hands back its result; called there,
    // it runs at once. Once the loop has ended nothing runs any more.
    template <class T>
    std::expected<T, std::string> on_main(std::function<std::expected<T, std::string>()> fn) {
        if (std::this_thread::get_id() == main_thread) return fn();
        auto done = std::make_shared<std::promise<std::expected<T, std::string>>>();
        auto result = done->get_future();
        post_to_main([fn = std::move(fn), done] { done->set_value(fn()); });
        while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (ended) return std::unexpected(std::string("the window loop has ended"));
        return result.get();
    }

    WindowRecord* record(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : &it->second;
    }

    static void notify(Impl* impl, const std::string& label, WindowEvent event, std::string_view detail) {
        if (WindowRecord* r = impl->record(label); r && r->spec.on_event) r->spec.on_event(event, detail);
    }

    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto key = asset_key_for_path(webkit_uri_scheme_request_get_path(request));
        const Asset* asset = key ? find_asset(self->assets, *key) : nullptr;
        std::optional<std::string> bytes = asset ? decompress_asset(*asset) : std::nullopt;
        if (!bytes) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s",
                                        webkit_uri_scheme_request_get_path(request));
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const gsize size = bytes->size();
        GBytes* owned = g_bytes_new(bytes->data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(owned);
        g_bytes_unref(owned);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        std::string type(content_type_for(asset->key));
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", self->content_security_policy.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // The application's pages, and the documents its pages frame themselves:
    // inline (srcdoc) documents and blobs they made (a blob URL carries the
    // origin that created it).
    static bool allowed_navigation(std::string_view u) {
        return u.starts_with("vandr://app/") || u == "about:srcdoc" || u.starts_with("blob:vandr://app/");
    }

    // Only the application's own pages may load in a view; every other
    // navigation, new window or download is refused.
    static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* ref = static_cast<WindowRef*>(data);
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) notify(ref->impl, ref->label, WindowEvent::Navigation, u);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed_navigation(u)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* ref = static_cast<WindowRef*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        if (event == WEBKIT_LOAD_COMMITTED) {
            if (WindowRecord* r = ref->impl->record(ref->label)) r->last_beat = g_get_monotonic_time();
            if (WindowRecord* r = ref->impl->record(ref->label); r && !r->page_committed) {
                r->page_committed = true;
                for (const std::string& script : std::exchange(r->pending_scripts, {})) run_script(view, script);
            }
        }
        if (event == WEBKIT_LOAD_STARTED) notify(ref->impl, ref->label, WindowEvent::LoadStarted, uri ? uri : "");
        if (event == WEBKIT_LOAD_FINISHED) {
            if (WindowRecord* r = ref->impl->record(ref->label); r && r->reload_pending && !r->gave_up) {
                r->reload_pending = false;
                run_script(view, reloaded_notice_script(r->earlier_calls_under_way(), r->earlier_unanswered,
                                                        r->spec.reloaded_words));
                if (std::exchange(r->earlier_call_ended, false))
                    run_script(view, earlier_page_call_ended_script(r->earlier_calls_under_way(), r->earlier_unanswered,
                                                                    r->spec.reloaded_words));
            }
            notify(ref->impl, ref->label, WindowEvent::LoadFinished, uri ? uri : "");
        }
    }

    // A page whose web process ended (it crashed, or the system ended it for
    // its memory) is loaded again, and says so once it is back; its state
    // comes back from the service as on any start, and again as each call
    // the earlier page left under way ends. Only a second end before the
    // page had loaded again leaves the window with a plain message.
    static void web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* ref = static_cast<WindowRef*>(data);
        WindowRecord* r = ref->impl->record(ref->label);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !r || r->gave_up || ref->impl->ended) return;
        const bool again = r->reload_pending;
        std::fprintf(stderr, "vandr: the page of window %s stopped (%s)%s\n", ref->label.c_str(),
                     reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed",
                     again ? " again before it had loaded; not loading it once more" : "; loading it again");
        if (again) {
            r->gave_up = true;
            std::string base = std::string(SCHEME) + "://app/" + r->spec.page;
            webkit_web_view_load_alternate_html(view, std::string(STOPPED_PAGE_HTML).c_str(), base.c_str(), nullptr);
            return;
        }
        r->reload_pending = true;
        r->earlier_unanswered = 0;
        ++r->page;
        webkit_web_view_reload(view);
    }

    // The window manager's close, Close Window and close_window: a window
    // whose page asks first stays until its page lets it go.
    static gboolean close_requested(GtkWidget*, GdkEvent*, gpointer data) {
        auto* ref = static_cast<WindowRef*>(data);
        Impl* impl = ref->impl;
        notify(impl, ref->label, WindowEvent::CloseRequested, "");
        WindowRecord* r = impl->record(ref->label);
        const ClosingPage page = impl->closing_page(ref->label);
        if (!r || !CloseAsking::waits_for(page)) return FALSE;
        if (CloseAsking::silent(page)) {
            impl->closed_unanswered(ref->label, "close");
            return FALSE;
        }
        impl->closing.ask(ref->label, "close", [impl, label = ref->label](bool may) {
            if (WindowRecord* w = impl->record(label); w && may) gtk_widget_destroy(w->window);
        });
        return TRUE;
    }

    // What closing asks of the window of `label`: its page answers only
    // once loaded, and not while it loads again after its web process ended.
    ClosingPage closing_page(std::string_view label) {
        WindowRecord* r = record(label);
        if (!r) return {};
        return {r->window, r->view, r->spec.asks_before_close && r->page_committed && !r->reload_pending && !r->gave_up,
                r->last_beat};
    }

    // The page of `label` was silent too long to be waited for: its window
    // goes as one whose page does not answer, and says so.
    void closed_unanswered(std::string_view label, const char* reason) {
        WindowRecord* r = record(label);
        if (!r) return;
        std::fprintf(stderr,
                     "vandr: the page of window %.*s did not answer for %d seconds (stopped or busy); the window %s "
                     "without its answer\n",
                     int(label.size()), label.data(), SILENT_PAGE_LIMIT_MS / 1000,
                     std::string_view(reason) == "quit" ? "quits" : "closes");
        notify(this, std::string(label), WindowEvent::ClosedUnanswered, reason);
    }

    // The page's beat, posted every BEAT_INTERVAL_MS by the script windows
    // that ask before they close carry; its content is not read.
    static void on_beat(WebKitUserContentManager*, gpointer, gpointer data) {
        auto* ref = static_cast<WindowRef*>(data);
        if (WindowRecord* r = ref->impl->record(ref->label)) r->last_beat = g_get_monotonic_time();
    }

    // Quit asks each window whose page asks, one after the other, and ends
    // the loop once every one has let it go; a window kept open ends the quit.
    void quit_asking() {
        std::vector<std::string> labels;
        for (auto& [label, r] : windows)
            if (r.spec.asks_before_close) labels.push_back(label);
        closing.ask_in_turn(std::move(labels), "quit", [] {
            if (gtk_main_level() > 0) gtk_main_quit();
        });
    }

    static void free_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

    // The framework's own operations: native file dialogs, answered when the
    // person has chosen.
    struct DialogReply {
        Impl* impl;
        std::string label;
        FileChoice kind;
        WebKitScriptMessageReply* reply;
    };
    // The page gets a token standing for the chosen file, never its path.
    static void dialog_answered(GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<DialogReply*>(data);
        json::Value chosen;  // null: nothing chosen
        if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                std::string token = ChosenFiles::process().issue(pending->label, pending->kind, file);
                if (!token.empty()) chosen = json::Value(std::move(token));
                g_free(file);
            }
        }
        if (WindowRecord* r = pending->impl->record(pending->label)) r->dialog_showing = false;
        reply_with(pending->reply, Answer(std::move(chosen)));
        webkit_script_message_reply_unref(pending->reply);
        delete pending;
        g_object_unref(dialog);
    }

    void framework_operation(WindowRecord& window, const CommandRegistry::Call& call,
                             WebKitScriptMessageReply* reply) {
        if (!window.spec.framework_access) {
            reply_with(reply, Answer(std::unexpected(call.command + " not allowed on window " + window.spec.label)));
            return;
        }
        const bool save = call.command == DIALOG_SAVE_OPERATION;
        if (!save && call.command != DIALOG_OPEN_OPERATION) {
            reply_with(reply, Answer(std::unexpected(CommandRegistry::not_found(call.command))));
            return;
        }
        if (window.dialog_showing) {
            reply_with(reply, Answer(std::unexpected(std::string(COMMAND_BUSY))));
            return;
        }
        const json::Value* options = call.args.get("options");
        auto text_of = [&](std::string_view key) -> std::string {
            const json::Value* v = options ? options->get(key) : nullptr;
            return v && v->is_string() ? v->as_string() : std::string();
        };
        std::string title = text_of("title");
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window.window),
                                        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                        save ? "_Save" : "_Open", "_Cancel");
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (std::string path = text_of("defaultPath"); !path.empty()) {
            std::filesystem::path p(path);
            if (p.is_absolute() && p.has_parent_path())
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        }
        if (const json::Value* filters = options ? options->get("filters") : nullptr; filters && filters->is_array()) {
            for (const json::Value& f : filters->as_array()) {
                GtkFileFilter* filter = gtk_file_filter_new();
                if (const json::Value* name = f.get("name"); name && name->is_string())
                    gtk_file_filter_set_name(filter, name->as_string().c_str());
                if (const json::Value* exts = f.get("extensions"); exts && exts->is_array())
                    for (const json::Value& e : exts->as_array())
                        if (e.is_string()) gtk_file_filter_add_pattern(filter, extension_pattern(e.as_string()).c_str());
                gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
            }
        }
        webkit_script_message_reply_ref(reply);
        window.dialog_showing = true;
        g_signal_connect(dialog, "response", G_CALLBACK(&Impl::dialog_answered),
                         (new DialogReply{this, window.spec.label, save ? FileChoice::Save : FileChoice::Open, reply}));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    // The page's file chooser is the shell's, in every window: with the
    // window's filter where it names its kinds by extension, else with the
    // page's own media types, as the engine would offer them.
    struct PageChooser {
        Impl* impl;
        std::string label;
        WebKitFileChooserRequest* request;
    };
    static gboolean run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
        auto* ref = static_cast<WindowRef*>(data);
        WindowRecord* r = ref->impl->record(ref->label);
        if (!r) return FALSE;
        const bool many = webkit_file_chooser_request_get_select_multiple(request);
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(many ? "Select Files" : "Select File",
                                                                   GTK_WINDOW(r->window), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                                   "_Select", "_Cancel");
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, many);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        if (!r->spec.page_file_extensions.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, r->spec.page_files_name.c_str());
            for (const auto& extension : r->spec.page_file_extensions)
                gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
        } else if (GtkFileFilter* types = webkit_file_chooser_request_get_mime_types_filter(request)) {
            gtk_file_chooser_add_filter(chooser, GTK_FILE_FILTER(g_object_ref(types)));
        }
        g_object_ref(request);
        auto* pending = new PageChooser{ref->impl, ref->label, request};
        g_signal_connect(dialog, "response", G_CALLBACK(&Impl::file_chooser_answered), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return TRUE;
    }
    // The engine is handed no file: the page hears of each chosen file as
    // the shell judged it (its shown name, its size and the token it is read
    // by, or why it was refused) in the event "vandr:page-files-chosen".
    static void file_chooser_answered(GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<PageChooser*>(data);
        GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
        webkit_file_chooser_request_cancel(pending->request);
        WindowRecord* r = pending->impl->record(pending->label);
        if (files && r) {
            json::Array chosen;
            for (GSList* f = files; f; f = f->next) chosen.push_back(chosen_page_file(pending->label, static_cast<const gchar*>(f->data)));
            run_script(r->view, "document.dispatchEvent(new CustomEvent('vandr:page-files-chosen', { detail: " +
                                    json::Value(std::move(chosen)).to_compact() + " }));");
        }
        if (files) g_slist_free_full(files, g_free);
        g_object_unref(pending->request);
        delete pending;
        g_object_unref(dialog);
    }
    static json::Value chosen_page_file(const std::string& label, const std::filesystem::path& path) {
        auto [name, size] = check_chosen_file(path);
        json::Object f;
        f.insert_or_assign("name", std::move(name));
        std::string token = size ? ChosenFiles::process().issue(label, FileChoice::Page, path) : std::string();
        if (size && token.empty()) size = std::unexpected(std::string(CHOSEN_FILE_UNREADABLE) + ": the system's random source failed");
        if (size) {
            f.insert_or_assign("size", json::Value(*size));
            f.insert_or_assign("token", std::move(token));
        } else {
            f.insert_or_assign("refusal", size.error());
        }
        return json::Value(std::move(f));
    }

    // A page file read for the page that chose it, off the window thread: a
    // slow disk never holds the window. Its bytes, or why they were not read.
    static void read_page_file(const std::string& label, const CommandRegistry::Call& call, WebKitScriptMessageReply* reply) {
        const json::Value* token = call.args.get("token");
        auto path = token && token->is_string() ? ChosenFiles::process().page_file(label, token->as_string()) : std::nullopt;
        if (!path) {
            reply_with(reply, Answer(std::unexpected(std::string(CHOSEN_FILE_UNKNOWN) +
                                                     ": this window holds no chosen file for that token")));
            return;
        }
        const auto read = [](const std::filesystem::path& file) -> Answer {
            auto bytes = read_chosen_file(file, PAGE_FILE_MAX_BYTES);
            if (!bytes) return std::unexpected(bytes.error());
            json::Array out;
            out.reserve(bytes->size());
            for (unsigned char b : *bytes) out.push_back(json::Value(static_cast<std::uint64_t>(b)));
            return json::Value(std::move(out));
        };
        webkit_script_message_reply_ref(reply);
        try {
            std::thread([read, file = std::move(*path), reply] {
                auto answer = std::make_shared<Answer>(read(file));
                post_to_main([answer, reply] {
                    reply_with(reply, *answer);
                    webkit_script_message_reply_unref(reply);
                });
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: read here rather than not at all.
            reply_with(reply, read(*path));
            webkit_script_message_reply_unref(reply);
        }
    }

    // Files dropped from another program are the shell's, as a chooser's
    // are: the engine would hand the page files it reads itself, and a
    // dropped FIFO would stop the page. The engine still follows the drag on
    // its way in (the page hears dragover, so a drop zone can show itself),
    // and asks for the drag's addresses then; the shell keeps them.
    static void drag_data_seen(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                               gpointer user) {
        auto* ref = static_cast<WindowRef*>(user);
        WindowRecord* r = ref->impl->record(ref->label);
        if (!r || gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
        forget_drag(*r);
        r->drag = GDK_DRAG_CONTEXT(g_object_ref(context));
        if (gchar** uris = gtk_selection_data_get_uris(data)) {
            for (gchar** u = uris; *u; ++u) r->drag_addresses.emplace_back(*u);
            g_strfreev(uris);
        }
    }
    static void forget_drag(WindowRecord& r) {
        if (r.drag) g_object_unref(r.drag);
        r.drag = nullptr;
        r.drag_addresses.clear();
    }
    // A drop that names a file on this computer is taken here, before the
    // engine's own handler: each address is judged as a chosen file is, and
    // the page hears of them at the element under the drop, in the event
    // "vandr:page-files-dropped" (bubbling; the part of the page that takes
    // them cancels it). Any other drop (text, a web link) is the engine's.
    struct DropAnswer {
        Impl* impl;
        std::string label;
        std::vector<std::string> tokens;
    };
    static gboolean drag_dropped(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer user) {
        auto* ref = static_cast<WindowRef*>(user);
        WindowRecord* r = ref->impl->record(ref->label);
        if (!r || r->drag != context) return FALSE;
        const std::vector<std::string> addresses = std::exchange(r->drag_addresses, {});
        forget_drag(*r);
        if (std::none_of(addresses.begin(), addresses.end(), [](const std::string& a) { return dropped_file(a).has_value(); }))
            return FALSE;
        gtk_drag_finish(context, TRUE, FALSE, time);
        auto* answer = new DropAnswer{ref->impl, ref->label, {}};
        json::Array dropped;
        for (const std::string& address : addresses) {
            if (auto file = dropped_file(address)) {
                json::Value f = chosen_page_file(ref->label, *file);
                if (const json::Value* token = f.get("token"); token && token->is_string())
                    answer->tokens.push_back(token->as_string());
                dropped.push_back(std::move(f));
                continue;
            }
            json::Object f;
            f.insert_or_assign("name", json::utf8::lossy(address));
            f.insert_or_assign("refusal", not_a_local_file());
            dropped.push_back(json::Value(std::move(f)));
        }
        // The engine's zoom scales the page under the view's pixels.
        const double zoom = webkit_web_view_get_zoom_level(r->view);
        const double scale = zoom > 0 ? zoom : 1;
        char point[64];
        std::snprintf(point, sizeof point, "%.2f, %.2f", x / scale, y / scale);
        const std::string script = "(() => { const detail = " + json::Value(std::move(dropped)).to_compact() +
                                   "; const at = document.elementFromPoint(" + point +
                                   ") || document; return !at.dispatchEvent(new CustomEvent('vandr:page-files-dropped', "
                                   "{ bubbles: true, cancelable: true, detail })); })()";
        webkit_web_view_evaluate_javascript(r->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, &Impl::drop_heard, answer);
        return TRUE;
    }
    // What no part of the page took ends with the drop.
    static void drop_heard(GObject* view, GAsyncResult* result, gpointer user) {
        std::unique_ptr<DropAnswer> answer(static_cast<DropAnswer*>(user));
        GError* error = nullptr;
        JSCValue* taken = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        const bool kept = taken && jsc_value_is_boolean(taken) && jsc_value_to_boolean(taken);
        if (taken) g_object_unref(taken);
        if (error) g_error_free(error);
        if (!kept) ChosenFiles::process().forget(answer->label, answer->tokens);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* ref = static_cast<WindowRef*>(data);
        Impl* self = ref->impl;
        auto text = message_text(message);
        if (!text) {
            reply_with(reply, Answer(std::unexpected(text.error())));
            return TRUE;
        }
        auto call = CommandRegistry::read_call(*text);
        text = {};
        if (!call) {
            reply_with(reply, Answer(std::unexpected(call.error())));
            return TRUE;
        }
        WindowRecord* window = self->record(ref->label);
        std::optional<CallingWindow> caller;
        if (window) {
            const char* uri = webkit_web_view_get_uri(window->view);
            caller = CallingWindow{ref->label, uri ? uri : ""};
        }
        if (call->command.starts_with("plugin:")) {
            if (!window) reply_with(reply, Answer(std::unexpected(std::string(NOT_A_WEBVIEW_WINDOW))));
            else if (call->command == PAGE_FILE_READ_OPERATION) read_page_file(ref->label, *call, reply);
            else self->framework_operation(*window, *call, reply);
            return TRUE;
        }
        // Held until the call is answered or dropped; a dropped call's
        // page is gone, so it only lets go of the reply.
        webkit_script_message_reply_ref(reply);
        const unsigned page = window ? window->page : 0;
        if (window) ++window->under_way[page];
        auto answered = [self, reply, label = ref->label, page](TextAnswer answer) {
            auto shared = std::make_shared<TextAnswer>(std::move(answer));
            auto deliver = [self, reply, shared, label, page] {
                const bool unanswered = went_unanswered(*shared);
                reply_with(reply, std::move(*shared));
                webkit_script_message_reply_unref(reply);
                self->call_ended(label, page, unanswered);
            };
            if (std::this_thread::get_id() == self->main_thread) deliver();
            else post_to_main(deliver);
        };
        auto dropped = [reply] {
            webkit_script_message_reply_unref(reply);
        };
        self->dispatch->dispatch(std::move(*call), std::move(caller), std::move(answered), std::move(dropped));
        return TRUE;
    }

    // A call of `page` of the window was answered. One its earlier page
    // sent was answered to a page that is gone, and may have changed what
    // the service holds: the page on show hears of it, once it has loaded.
    void call_ended(const std::string& label, unsigned page, bool unanswered) {
        WindowRecord* r = record(label);
        if (!r) return;
        if (auto it = r->under_way.find(page); it != r->under_way.end() && --it->second == 0) r->under_way.erase(it);
        if (page == r->page || r->gave_up) return;
        if (unanswered) ++r->earlier_unanswered;
        if (r->reload_pending) r->earlier_call_ended = true;
        else
            run_script(r->view, earlier_page_call_ended_script(r->earlier_calls_under_way(), r->earlier_unanswered,
                                                               r->spec.reloaded_words));
    }

    // The loop ends with the last window.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* ref = static_cast<WindowRef*>(data);
        Impl* impl = ref->impl;
        notify(impl, ref->label, WindowEvent::Destroyed, "");
        impl->dispatch->drop_window(ref->label);
        ChosenFiles::process().forget_window(ref->label);
        if (WindowRecord* r = impl->record(ref->label)) forget_drag(*r);
        impl->closing.forget(ref->label);
        impl->windows.erase(ref->label);
        if (impl->windows.empty() && gtk_main_level() > 0) gtk_main_quit();
    }

    struct MenuEntry {
        Impl* impl;
        GtkWidget* window;
        std::string id;
    };
    static void free_menu_entry(gpointer data, GClosure*) { delete static_cast<MenuEntry*>(data); }
    static void on_menu_item(GtkMenuItem*, gpointer data) {
        auto* entry = static_cast<MenuEntry*>(data);
        Impl* impl = entry->impl;
        const std::string id = entry->id;  // the entry dies with its window
        // As the window manager's close and the program's end would, asking first.
        if (id == CLOSE_WINDOW_ITEM_ID) gtk_window_close(GTK_WINDOW(entry->window));
        if (id == QUIT_ITEM_ID) impl->quit_asking();
        if (impl->menu_handler) impl->menu_handler(id);
    }

    GtkWidget* menu_bar_for(GtkWidget* window) {
        GtkAccelGroup* accels = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(window), accels);
        g_object_unref(accels);
        GtkWidget* bar = gtk_menu_bar_new();
        for (const Submenu& sub : menu->submenus) {
            GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
            gtk_widget_set_name(top, sub.id.c_str());
            GtkWidget* items = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(items), accels);
            for (const MenuItem& item : sub.items) {
                if (item.separator) {
                    gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
                    continue;
                }
                GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
                gtk_widget_set_name(widget, item.id.c_str());
                guint key = 0;
                GdkModifierType mods{};
                if (std::string accel = gtk_accelerator(item.accelerator); !accel.empty()) {
                    gtk_accelerator_parse(accel.c_str(), &key, &mods);
                    if (key != 0) gtk_widget_add_accelerator(widget, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
                }
                g_signal_connect_data(widget, "activate", G_CALLBACK(&Impl::on_menu_item),
                                      new MenuEntry{this, window, item.id}, &Impl::free_menu_entry, GConnectFlags{});
                gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        }
        return bar;
    }

    // Registers the page bridge, then the window's own scripts, into every
    // page before the page's scripts run.
    WebKitUserContentManager* content_manager(const WindowSpec& spec) {
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        g_signal_connect_data(manager, "script-message-with-reply-received::vandr", G_CALLBACK(on_message),
                              new WindowRef{this, spec.label}, &Impl::free_ref, GConnectFlags{});
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "vandr", nullptr);
        if (spec.asks_before_close) {
            g_signal_connect_data(manager, "script-message-received::vandrBeat", G_CALLBACK(on_beat),
                                  new WindowRef{this, spec.label}, &Impl::free_ref, GConnectFlags{});
            webkit_user_content_manager_register_script_message_handler(manager, "vandrBeat");
        }
        WebKitUserScript* guard =
            webkit_user_script_new(bridge_guard_script().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, guard);
        webkit_user_script_unref(guard);
        std::vector<std::string> scripts = spec.init_scripts;
        if (spec.asks_before_close) scripts.insert(scripts.begin(), heartbeat_script());
        for (const std::string& source : scripts) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(manager, script);
            webkit_user_script_unref(script);
        }
        return manager;
    }

    std::expected<void, std::string> create(const WindowSpec& spec) {
        if (ended) return std::unexpected(std::string("the window loop has ended"));
        if (WindowRecord* r = record(spec.label)) {
            gtk_window_present(GTK_WINDOW(r->window));
            return {};
        }
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
        gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
        GdkGeometry hints{};
        int mask = 0;
        if (spec.min_width > 0 || spec.min_height > 0) {
            hints.min_width = spec.min_width;
            hints.min_height = spec.min_height;
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (spec.max_width > 0 || spec.max_height > 0) {
            hints.max_width = spec.max_width;
            hints.max_height = spec.max_height;
            mask |= GDK_HINT_MAX_SIZE;
        }
        if (mask) gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GdkWindowHints(mask));
        WebKitUserContentManager* manager = content_manager(spec);
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                  manager, "is-controlled-by-automation", automation, nullptr));
        g_object_unref(manager);
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        g_signal_connect_data(view, "decide-policy", G_CALLBACK(&Impl::decide), new WindowRef{this, spec.label},
                              &Impl::free_ref, GConnectFlags{});
        g_signal_connect_data(view, "load-changed", G_CALLBACK(&Impl::load_changed), new WindowRef{this, spec.label},
                              &Impl::free_ref, GConnectFlags{});
        g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(&Impl::web_process_ended),
                              new WindowRef{this, spec.label}, &Impl::free_ref, GConnectFlags{});
        g_signal_connect_data(view, "run-file-chooser", G_CALLBACK(&Impl::run_file_chooser),
                              new WindowRef{this, spec.label}, &Impl::free_ref, GConnectFlags{});
        // Before the engine's own handlers, which it connects after.
        g_signal_connect_data(view, "drag-data-received", G_CALLBACK(&Impl::drag_data_seen),
                              new WindowRef{this, spec.label}, &Impl::free_ref, GConnectFlags{});
        g_signal_connect_data(view, "drag-drop", G_CALLBACK(&Impl::drag_dropped), new WindowRef{this, spec.label},
                              &Impl::free_ref, GConnectFlags{});
        g_signal_connect_data(window, "delete-event", G_CALLBACK(&Impl::close_requested),
                              new WindowRef{this, spec.label}, &Impl::free_ref, GConnectFlags{});
        if (menu) {
            GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            gtk_box_pack_start(GTK_BOX(column), menu_bar_for(window), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(window), column);
        } else {
            gtk_container_add(GTK_CONTAINER(window), view);
        }

        g_signal_connect_data(window, "destroy", G_CALLBACK(&Impl::on_destroy), new WindowRef{this, spec.label},
                              &Impl::free_ref, GConnectFlags{});
        WindowRecord made;
        made.window = window;
        made.view = WEBKIT_WEB_VIEW(view);
        made.spec = spec;
        windows.emplace(spec.label, std::move(made));

        std::string uri = std::string(SCHEME) + "://app/" + spec.page;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
        gtk_widget_show_all(window);
        return {};
    }

    // WebDriver's sessions: the first browsing context it asks for is the
    // application's first window.
    static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->automation_open_first) return nullptr;
        auto label = self->automation_open_first();
        if (!label) {
            std::fprintf(stderr, "vandr automation: %s\n", label.error().c_str());
            return nullptr;
        }
        WindowRecord* r = self->record(*label);
        return r ? r->view : nullptr;
    }
    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->automation_name.c_str());
        int major = 0, minor = 0, micro = 0;
        std::sscanf(self->automation_version.c_str(), "%d.%d.%d", &major, &minor, &micro);
        webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::automation_view), self);
    }
};

Shell::Shell(std::string application_id, std::span<const Asset> assets, CommandRegistry commands)
    : impl_(std::make_unique<Impl>()) {
    impl_->application_id = std::move(application_id);
    impl_->assets = assets;
    impl_->commands = std::move(commands);
    impl_->dispatch = std::make_unique<CommandDispatch>(impl_->commands);
    impl_->context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(impl_->context, std::string(SCHEME).c_str(), &Impl::serve, impl_.get(),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(SCHEME).c_str());
    if (take_display_loss(&Impl::display_lost)) Impl::on_display = impl_.get();
}

Shell::~Shell() {
    if (Impl::on_display == impl_.get()) {
        give_back_display_loss();
        Impl::on_display = nullptr;
    }
    // Calls still waiting are dropped; a running one may wait for the window
    // thread, so it is told the loop has ended, then awaited.
    impl_->ended = true;
    impl_->dispatch->shutdown();
    if (impl_->context) g_object_unref(impl_->context);
}

void Shell::set_menu(MenuBar menu, MenuHandler handler) {
    impl_->menu = std::move(menu);
    impl_->menu_handler = std::move(handler);
}

bool Shell::init_toolkit(int* argc, char*** argv) { return gtk_init_check(argc, argv); }

void Shell::enable_automation(std::string name, std::string version,
                              std::function<std::expected<std::string, std::string>()> open_first) {
    impl_->automation = true;
    impl_->automation_name = std::move(name);
    impl_->automation_version = std::move(version);
    impl_->automation_open_first = std::move(open_first);
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(&Impl::automation_started), impl_.get());
}

bool Shell::has_window(std::string_view label) {
    std::string l(label);
    auto r = impl_->on_main<bool>([this, l]() -> std::expected<bool, std::string> {
        return impl_->record(l) != nullptr;
    });
    return r && *r;
}

std::expected<void, std::string> Shell::open_window(const WindowSpec& spec) {
    return impl_->on_main<void>([this, spec] { return impl_->create(spec); });
}

namespace {
std::string no_window(std::string_view label) { return "window not found: " + std::string(label); }
}  // namespace

std::expected<void, std::string> Shell::show_window(std::string_view label) {
    std::string l(label);
    return impl_->on_main<void>([this, l]() -> std::expected<void, std::string> {
        WindowRecord* r = impl_->record(l);
        if (!r) return std::unexpected(no_window(l));
        gtk_widget_show(r->window);
        return {};
    });
}

std::expected<void, std::string> Shell::focus_window(std::string_view label) {
    std::string l(label);
    return impl_->on_main<void>([this, l]() -> std::expected<void, std::string> {
        WindowRecord* r = impl_->record(l);
        if (!r) return std::unexpected(no_window(l));
        gtk_window_present(GTK_WINDOW(r->window));
        return {};
    });
}

std::expected<void, std::string> Shell::close_window(std::string_view label) {
    std::string l(label);
    return impl_->on_main<void>([this, l]() -> std::expected<void, std::string> {
        WindowRecord* r = impl_->record(l);
        if (!r) return std::unexpected(no_window(l));
        gtk_window_close(GTK_WINDOW(r->window));  // as if the person closed it
        return {};
    });
}

std::expected<void, std::string> Shell::evaluate_script(std::string_view label, std::string_view script) {
    std::string l(label), s(script);
    return impl_->on_main<void>([this, l, s]() -> std::expected<void, std::string> {
        WindowRecord* r = impl_->record(l);
        if (!r) return std::unexpected(no_window(l));
        if (r->page_committed) run_script(r->view, s);
        else r->pending_scripts.push_back(s);
        return {};
    });
}

int Shell::run() {
    // A stop asked of the process (TERM, INT, HUP: its terminal closing)
    // quits as the Quit item does, never halfway through a write: every
    // loop level, a dialog's included. USR1 is left alone: WebKit's
    // JavaScript engine suspends its threads with it.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            sig,
            [](gpointer) -> gboolean {
                g_idle_add(
                    [](gpointer) -> gboolean {
                        if (gtk_main_level() == 0) return G_SOURCE_REMOVE;
                        gtk_main_quit();
                        return G_SOURCE_CONTINUE;
                    },
                    nullptr);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    gtk_main();
    impl_->ended = true;
    // Quitting: every window goes at once, whatever is under way.
    std::vector<GtkWidget*> open;
    for (auto& [label, r] : impl_->windows) open.push_back(r.window);
    for (GtkWidget* w : open) gtk_widget_destroy(w);
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    // Calls still running a short while later are abandoned with the
    // process: its end ends the programs they started.
    if (!impl_->dispatch->shutdown(std::chrono::steady_clock::now() + QUIT_GRACE)) {
        std::fprintf(stderr, "vandr: quitting with calls still under way; they are abandoned\n");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

void Shell::set_content_security_policy(std::string policy) { impl_->content_security_policy = std::move(policy); }

void Shell::emit(std::string_view event, const json::Value& payload) {
    const std::string script = page_event_script(event, payload);
    for (auto& [label, r] : impl_->windows) run_script(r.view, script);
}

void Shell::post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

}  // namespace desktop::shell

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its caches until exit by design; every program that shows a
// window would otherwise end a sanitizer build's run with a leak report. GTK's
// file chooser now and then drops a string or two it joined (g_strconcat) in
// its own callbacks, the dialog itself freed; none of our code calls it.
// WebKit makes a JavaScript context of its own in this process and keeps it
// in JavaScriptCore's heap, which the leak check cannot read; what that
// context holds is reported apart from it, under frames of JavaScriptCore
// that carry no names, so only the library can name them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:g_strconcat\nleak:JSGlobalContextCreateInGroup\n"
           "leak:libjavascriptcoregtk-4.1.so\n";
}
// GLib and GTK keep no frame pointers, so the fast unwinder stops at g_malloc:
// a leak made through them would name neither its caller (ours or theirs)
// nor match the suppression above.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
