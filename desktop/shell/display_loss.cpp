/*
 * Swaps Xlib's process-wide I/O error handler for one that passes the display's name to a
 * registered function, and puts the earlier handler back on request.
 */
#include "shell/display_loss.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace desktop::shell {
namespace {

void (*on_loss)(const char*) = nullptr;
XIOErrorHandler earlier = nullptr;

int connection_lost(Display* display) {
    if (on_loss) on_loss(display ? DisplayString(display) : "");
    return 0;  // Xlib ends the process
}

}  // namespace

bool take_display_loss(void (*lost)(const char* display)) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    // Set before the handler goes in, so connection_lost finds it from the start.
    on_loss = lost;
    earlier = XSetIOErrorHandler(&connection_lost);
    return true;
}

void give_back_display_loss() {
    XSetIOErrorHandler(earlier);
    on_loss = nullptr;
}

}  // namespace desktop::shell
