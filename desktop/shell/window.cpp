#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace desktop::shell {

std::string_view content_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {".html", "text/html"}, {".js", "text/javascript"},
        {".css", "text/css"},{".json", "application/json"},
        {".png", "image/png"},                 {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
    };
    for (const auto& [ext, type] : TYPES)
        if (key.ends_with(ext)) return type;
    return "application/octet-stream";
}

std::optional<std::string> asset_key_for_path(std::string_view path) {
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.empty() || path == "/") return std::string("/index.html");
    if (path.front() != '/') return std::nullopt;
    // Keys are exact; a path naming a parent is never a key.
    std::string_view rest = path;
    while (!rest.empty()) {
        rest.remove_prefix(1);
        auto seg = rest.substr(0, rest.find('/'));
        if (seg == ".." || seg == ".") return std::nullopt;
        rest.remove_prefix(seg.size());
    }
    return std::string(path);
}

namespace {

// One serialized worker for blocking command bodies: calls never overlap, and
// the window thread never waits on a peer.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// The page's answer: {"ok": result} or {"error": text}; the shim turns it into
// a resolved or rejected promise.
std::string answer_text(const Answer& answer) {
    json::Object o;
    if (answer) o.insert_or_assign("ok", *answer);
    else o.insert_or_assign("error", answer.error());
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

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const Answer& answer) {
    std::string text = answer_text(answer);
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, TextAnswer&& answer) {
    std::string text = answer_text(std::move(answer));
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    delete fn;
    return G_SOURCE_REMOVE;
}

}  // namespace

struct Shell::Impl {
    std::string application_id;
    std::string content_security_policy{CONTENT_SECURITY_POLICY};
    std::span<const Asset> assets;
    CommandRegistry commands;
    WebKitWebContext* context = nullptr;
    std::map<std::string, GtkWidget*> windows;
    std::map<std::string, WebKitWebView*> views;
    std::unique_ptr<Worker> worker = std::make_unique<Worker>();
    std::optional<MenuBar> menu;
    MenuHandler menu_handler;

    const Asset* find(std::string_view key) const {
        for (const Asset& a : assets)
            if (a.key == key) return &a;
        return nullptr;
    }

    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto key = asset_key_for_path(webkit_uri_scheme_request_get_path(request));
        const Asset* asset = key ? self->find(*key) : nullptr;
        if (!asset) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s",
                                        webkit_uri_scheme_request_get_path(request));
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                                   static_cast<gssize>(asset->bytes.size()), nullptr);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
        std::string type(content_type_for(asset->key));
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", self->content_security_policy.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // Only the application's own pages may load in a view; every other
    // navigation, new window or download is refused.
    static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.starts_with("vandr://app/")) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* self = static_cast<Impl*>(data);
        JSCContext* context = jsc_value_get_context(message);
        if (!jsc_value_is_string(message)) {
            reply_with(reply, context, Answer(std::unexpected(std::string("invalid command call: not a string"))));
            return TRUE;
        }
        gchar* raw = jsc_value_to_string(message);
        auto call = CommandRegistry::read_call(raw);
        g_free(raw);
        if (!call) {
            reply_with(reply, context, Answer(std::unexpected(call.error())));
            return TRUE;
        }
        auto mode = self->commands.mode(call->command);
        if (mode != CommandRegistry::Mode::Async) {
            reply_with(reply, context, self->commands.call_text(call->command, call->args));
            return TRUE;
        }
        webkit_script_message_reply_ref(reply);
        g_object_ref(context);
        self->worker->post([self, reply, context, call = std::move(*call)] {
            auto answer = std::make_shared<TextAnswer>(self->commands.call_text(call.command, call.args));
            post_to_main([reply, context, answer] {
                reply_with(reply, context, std::move(*answer));
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        });
        return TRUE;
    }

    struct WindowEntry {
        Impl* impl;
        std::string label;
    };
    // The loop ends with the last window.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        entry->impl->windows.erase(entry->label);
        entry->impl->views.erase(entry->label);
        if (entry->impl->windows.empty()) gtk_main_quit();
    }
    static void free_entry(gpointer data, GClosure*) { delete static_cast<WindowEntry*>(data); }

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
        if (id == CLOSE_WINDOW_ITEM_ID) gtk_widget_destroy(entry->window);
        if (id == QUIT_ITEM_ID) gtk_main_quit();
        if (impl->menu_handler) impl->menu_handler(id);
    }

    GtkWidget* menu_bar_for(GtkWidget* window) {
        GtkAccelGroup* accels = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(window), accels);
        g_object_unref(accels);
        GtkWidget* bar = gtk_menu_bar_new();
        for (const Submenu& sub : menu->submenus) {
            GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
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

    // Registers the page bridge into every page before its own scripts run.
    WebKitUserContentManager* content_manager() {
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        g_signal_connect(manager, "script-message-with-reply-received::vandr", G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "vandr", nullptr);
        return manager;
    }
};

Shell::Shell(std::string application_id, std::span<const Asset> assets, CommandRegistry commands)
    : impl_(std::make_unique<Impl>()) {
    impl_->application_id = std::move(application_id);
    impl_->assets = assets;
    impl_->commands = std::move(commands);
    impl_->context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(impl_->context, std::string(SCHEME).c_str(), &Impl::serve, impl_.get(),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(SCHEME).c_str());
}

Shell::~Shell() {
    // Answers still queued on the worker refer to the shell; finish them first.
    impl_->worker.reset();
    if (impl_->context) g_object_unref(impl_->context);
}

void Shell::set_menu(MenuBar menu, MenuHandler handler) {
    impl_->menu = std::move(menu);
    impl_->menu_handler = std::move(handler);
}

bool Shell::init_toolkit(int* argc, char*** argv) { return gtk_init_check(argc, argv); }

std::expected<void, std::string> Shell::open_window(const WindowSpec& spec) {
    if (auto it = impl_->windows.find(spec.label); it != impl_->windows.end()) {
        gtk_window_present(GTK_WINDOW(it->second));
        return {};
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    WebKitUserContentManager* manager = impl_->content_manager();
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                              "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::decide), nullptr);
    if (impl_->menu) {
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(column), impl_->menu_bar_for(window), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), column);
    } else {
        gtk_container_add(GTK_CONTAINER(window), view);
    }

    g_signal_connect_data(window, "destroy", G_CALLBACK(&Impl::on_destroy), new Impl::WindowEntry{impl_.get(), spec.label},
                          &Impl::free_entry, GConnectFlags{});
    impl_->windows.emplace(spec.label, window);
    impl_->views.emplace(spec.label, WEBKIT_WEB_VIEW(view));

    std::string uri = std::string(SCHEME) + "://app/" + spec.page;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_widget_show_all(window);
    return {};
}

int Shell::run() {
    gtk_main();
    return 0;
}

void Shell::set_content_security_policy(std::string policy) { impl_->content_security_policy = std::move(policy); }

void Shell::emit(std::string_view event, const json::Value& payload) {
    json::Object detail;
    detail.insert_or_assign("event", std::string(event));
    detail.insert_or_assign("payload", payload);
    // JSON text is a script expression; the page's policy does not govern
    // scripts the application itself evaluates.
    std::string script = "window.dispatchEvent(new CustomEvent(\"vandr:event\", {detail: " +
                         json::Value(std::move(detail)).to_compact() + "}));";
    for (auto& [label, view] : impl_->views)
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

void Shell::post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

}  // namespace desktop::shell
