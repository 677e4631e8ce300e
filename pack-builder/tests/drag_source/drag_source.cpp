// A file manager's part in the window tests' drops: a small window at (X, Y)
// whose files a drag takes as a file manager offers them (their addresses,
// text/uri-list). It says on standard output when a window under the drag
// has taken it ("accepted"), so that a test lets go only then, and how the
// drag ended ("failed: REASON" when it was not dropped, then "ended"); it
// then ends too.
//
//   vandr-test-drag-source X Y FILE...
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::vector<gchar*> uris;

void line(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

void give(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gtk_selection_data_set_uris(data, uris.data());
}

// The target's answer reaches the source as the action it chose; no signal
// says so on X11, so the drag is looked at until one is chosen.
gboolean watch(gpointer data) {
    auto* context = static_cast<GdkDragContext*>(data);
    if (gdk_drag_context_get_selected_action(context) == 0) return G_SOURCE_CONTINUE;
    line("accepted");
    g_object_unref(context);
    return G_SOURCE_REMOVE;
}

void begun(GtkWidget*, GdkDragContext* context, gpointer) {
    g_timeout_add(50, watch, g_object_ref(context));
}

void ended(GtkWidget*, GdkDragContext*, gpointer) {
    line("ended");
    gtk_main_quit();
}

gboolean failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    std::printf("failed: %s\n", result == GTK_DRAG_RESULT_NO_TARGET      ? "no target"
                                : result == GTK_DRAG_RESULT_USER_CANCELLED ? "cancelled"
                                : result == GTK_DRAG_RESULT_TIMEOUT_EXPIRED ? "timed out"
                                                                            : "refused");
    std::fflush(stdout);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv) || argc < 4) {
        std::fprintf(stderr, "usage: vandr-test-drag-source X Y FILE... (and a display)\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
        if (!uri) {
            std::fprintf(stderr, "vandr-test-drag-source: %s: %s\n", argv[i], error->message);
            return 2;
        }
        uris.push_back(uri);
    }
    uris.push_back(nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    GtkWidget* files = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(files), gtk_label_new("Files"));
    gtk_drag_source_set(files, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(files);
    g_signal_connect(files, "drag-data-get", G_CALLBACK(give), nullptr);
    g_signal_connect(files, "drag-begin", G_CALLBACK(begun), nullptr);
    g_signal_connect(files, "drag-end", G_CALLBACK(ended), nullptr);
    g_signal_connect(files, "drag-failed", G_CALLBACK(failed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), files);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
