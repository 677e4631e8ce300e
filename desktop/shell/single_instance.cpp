/*
 * Registers a GApplication under the given id and takes the role from the outcome. In the primary
 * instance, the open and activate signals reach the two stored callbacks through static handlers,
 * once the default main context is iterated. In a remote one, forward() sends those same requests
 * over the session bus.
 */
#include "shell/single_instance.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <utility>

namespace desktop::shell {

// The signal handlers get a raw pointer to this struct, so it lives on the heap at an address that
// stays fixed.
struct SingleInstance::Impl {
    GApplication* app = nullptr;
    Role role = Role::Alone;
    std::function<void(std::vector<std::string>)> on_open;
    std::function<void()> on_activate;

    static void opened(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::vector<std::string> uris;
        for (gint i = 0; i < count; ++i) {
            gchar* uri = g_file_get_uri(files[i]);
            uris.emplace_back(uri ? uri : "");
            g_free(uri);
        }
        if (self->on_open) self->on_open(std::move(uris));
    }
    static void activated(GApplication*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->on_activate) self->on_activate();
    }
};

SingleInstance::SingleInstance(std::string application_id, std::function<void(std::vector<std::string>)> on_open,
                               std::function<void()> on_activate)
    : impl_(std::make_unique<Impl>()) {
    impl_->on_open = std::move(on_open);
    impl_->on_activate = std::move(on_activate);
    impl_->app = g_application_new(application_id.c_str(), G_APPLICATION_HANDLES_OPEN);
    // Connected before registration, so a request that arrives once the id is owned already finds
    // its handlers.
    g_signal_connect(impl_->app, "open", G_CALLBACK(&Impl::opened), impl_.get());
    g_signal_connect(impl_->app, "activate", G_CALLBACK(&Impl::activated), impl_.get());
    GError* error = nullptr;
    // The window loop iterates the default main context, which dispatches
    // the bus calls of later invocations; no g_application_run is needed.
    if (!g_application_register(impl_->app, nullptr, &error)) {
        std::fprintf(stderr, "single instance unavailable: %s\n", error ? error->message : "no session bus");
        g_clear_error(&error);
        // The role stays Alone, which makes forward() return false; the destructor still releases
        // the application object.
        return;
    }
    impl_->role = g_application_get_is_remote(impl_->app) ? Role::Remote : Role::Primary;
}

SingleInstance::~SingleInstance() {
    if (impl_->app) g_object_unref(impl_->app);
}

SingleInstance::Role SingleInstance::role() const { return impl_->role; }

bool SingleInstance::forward(const std::vector<std::string>& uris) {
    if (impl_->role != Role::Remote) return false;
    if (uris.empty()) {
        g_application_activate(impl_->app);
    } else {
        std::vector<GFile*> files;
        for (const auto& uri : uris) files.push_back(g_file_new_for_uri(uri.c_str()));
        g_application_open(impl_->app, files.data(), static_cast<gint>(files.size()), "");
        // g_application_open does not take over the references made above, so they are released
        // here.
        for (GFile* f : files) g_object_unref(f);
    }
    GDBusConnection* bus = g_application_get_dbus_connection(impl_->app);
    // Sending only queues the message; without this flush, a process that ends right away could
    // lose it. A missing connection or a failed flush gives false.
    return bus && g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace desktop::shell
