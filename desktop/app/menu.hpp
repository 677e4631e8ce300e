// vandr-desktop's menu bar: the shell's default menus, the "Vandr" menu
// (Administrative Console, Settings) and the application's own Help menu in
// place of the platform's, its entries taken from the
// compiled-in help navigation registry so the menu and the help agree on routes.
#pragma once

#include <string_view>

#include "shell/menu.hpp"

namespace desktop::app {

inline constexpr std::string_view OPEN_BROWSER_HELP_ITEM_ID = "vandr_open_browser_help";
inline constexpr std::string_view VANDR_SUBMENU_ID = "vandr_menu";
inline constexpr std::string_view CONSOLE_ITEM_ID = "vandr_administrative_console";
inline constexpr std::string_view SETTINGS_ITEM_ID = "vandr_settings";

shell::MenuBar build_app_menu();
// Acts on one activated menu item; ids that are not the application's do nothing.
void on_menu_event(std::string_view item_id);

}  // namespace desktop::app
