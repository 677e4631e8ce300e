// The menu bar every window of a shell carries, described without GTK: the
// shell's default submenus, plus what the application adds. A click (or an
// accelerator) on an item hands the item's id to the application's handler.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::shell {

struct MenuItem {
    std::string id;
    std::string label;
    std::string accelerator;  // "CmdOrCtrl+Shift+A", empty for none
    bool separator = false;

    static MenuItem separator_item() { return MenuItem{"", "", "", true}; }
};

struct Submenu {
    std::string id;
    std::string label;
    std::vector<MenuItem> items;
};

// The id under which a submenu is the application's Help menu.
inline constexpr std::string_view HELP_SUBMENU_ID = "__help__";
// Items of the default menu bar that the shell itself acts on.
inline constexpr std::string_view CLOSE_WINDOW_ITEM_ID = "__close_window__";
inline constexpr std::string_view QUIT_ITEM_ID = "__quit__";

struct MenuBar {
    std::vector<Submenu> submenus;

    // File (Close Window, Quit) and an empty Help menu.
    static MenuBar platform_default();
    // Removes every submenu with this id; true when one was there.
    bool remove_submenu(std::string_view id);
};

// Receives the id of every activated item, the shell's own included.
using MenuHandler = std::function<void(std::string_view item_id)>;

// GTK's spelling of an accelerator ("CmdOrCtrl+," is "<Control>comma");
// empty when a key is not understood.
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace desktop::shell
