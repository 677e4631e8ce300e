// Builds the application menu and turns menu clicks into actions. Opening
// help never shows a dialog: a failure is one line on stderr, with the
// opener's status.
#include "app/menu.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "ai_settings/entry_filters.hpp"
#include "app/browser_help.hpp"
#include "app/windows.hpp"

namespace desktop::app {

shell::MenuBar build_app_menu() {
    shell::MenuBar bar = shell::MenuBar::platform_default();
    bar.remove_submenu(shell::HELP_SUBMENU_ID);
    shell::Submenu vandr{std::string(VANDR_SUBMENU_ID), "Vandr", {}};
    vandr.items.push_back(shell::MenuItem{std::string(CONSOLE_ITEM_ID), "Administrative Console", "CmdOrCtrl+Shift+A"});
    vandr.items.push_back(shell::MenuItem{std::string(SETTINGS_ITEM_ID), "Vandr Settings", "CmdOrCtrl+,"});
    shell::Submenu help{std::string(shell::HELP_SUBMENU_ID), "Help", {}};
    help.items.push_back(shell::MenuItem{std::string(OPEN_BROWSER_HELP_ITEM_ID), "Open Help", ""});
    help.items.push_back(shell::MenuItem::separator_item());
    for (const HelpNavigationItem& item : help_navigation_registry().items)
        help.items.push_back(shell::MenuItem{item.menu_id, item.label, ""});
    bar.submenus.push_back(std::move(vandr));
    bar.submenus.push_back(std::move(help));
    return bar;
}

void on_menu_event(std::string_view item_id) {
    // The openers return once the window is asked for; the handler never waits on a page.
    if (item_id == SETTINGS_ITEM_ID || item_id == CONSOLE_ITEM_ID) {
        shell::Windows* windows = running_windows();
        if (!windows) return;
        if (item_id == SETTINGS_ITEM_ID) {
            if (auto opened = open_settings_window(*windows); !opened)
                report("failed to open Vandr Settings from menu: ", opened.error());
        } else if (auto opened = open_administrative_console_window(*windows); !opened) {
            report("failed to open Vandr Administrative Console from menu: ", opened.error());
        }
        return;
    }
    // Help waits for its opener, so it is opened aside from the window's thread.
    if (item_id == OPEN_BROWSER_HELP_ITEM_ID) {
        open_browser_help_aside("overview", "failed to open Vandr Help from menu: ");
        return;
    }
    // Read anew on every click; the ids of the shell's own items match nothing.
    if (auto item = ai_settings::find_help_navigation_item(help_navigation_registry().items, item_id))
        open_browser_help_aside(item->browser_route, "failed to open Vandr Help section from menu: ");
}

}  // namespace desktop::app
