// What ends a window program whose display went away. Xlib calls its handler
// of a lost connection once the X server is gone, and ends the process
// itself when that returns; GDK's own handler ends it without a word. Kept
// apart from the rest of the shell: Xlib's headers define names (None,
// Status, True) that no other file should see.
#pragma once

namespace desktop::shell {

// Calls `lost` with the display's name once the connection to the default
// X display is gone; `lost` ends the process. False (nothing changed) when
// the default display is not an X display.
bool take_display_loss(void (*lost)(const char* display));

// Gives the handler Xlib had before back.
void give_back_display_loss();

}  // namespace desktop::shell
