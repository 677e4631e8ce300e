/*
 * Builds the default menu bar as plain data and translates accelerator strings into the form GTK
 * parses. The translation takes one part between '+' signs at a time: a part with text after it
 * has to be a known modifier, the last one is the key, and a part that is not recognised makes the
 * whole result empty.
 */
#include "shell/menu.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace desktop::shell {

MenuBar MenuBar::platform_default() {
    MenuBar bar;
    bar.submenus.push_back(Submenu{"__file__", "File",
                                   {MenuItem{std::string(CLOSE_WINDOW_ITEM_ID), "Close Window", "CmdOrCtrl+W"},
                                    MenuItem{std::string(QUIT_ITEM_ID), "Quit", "CmdOrCtrl+Q"}}});
    bar.submenus.push_back(Submenu{std::string(HELP_SUBMENU_ID), "Help", {}});
    return bar;
}

bool MenuBar::remove_submenu(std::string_view id) {
    return std::erase_if(submenus, [&](const Submenu& s) { return s.id == id; }) > 0;
}

std::string gtk_accelerator(std::string_view accelerator) {
    static constexpr std::pair<std::string_view, std::string_view> MODIFIERS[] = {
        {"CmdOrCtrl", "<Control>"}, {"CommandOrControl", "<Control>"}, {"Ctrl", "<Control>"},
        {"Control", "<Control>"},   {"Shift", "<Shift>"},              {"Alt", "<Alt>"},
    };
    static constexpr std::pair<std::string_view, std::string_view> KEYS[] = {
        {",", "comma"}, {".", "period"}, {"/", "slash"}, {";", "semicolon"}, {"=", "equal"}, {"-", "minus"},
    };
    std::string out;
    while (!accelerator.empty()) {
        // The search skips the first character so that a leading '+' stays in its part: "Ctrl++"
        // leaves "+", which no branch below knows, so the result is empty.
        const auto plus = accelerator.find('+', 1);
        const std::string_view part = accelerator.substr(0, plus);
        accelerator = plus == std::string_view::npos ? std::string_view{} : accelerator.substr(plus + 1);
        // Text left over marks this part as a modifier. "Ctrl+" leaves none, so "Ctrl" is tried as
        // a key and refused.
        if (!accelerator.empty()) {
            auto m = std::find_if(std::begin(MODIFIERS), std::end(MODIFIERS), [&](auto& p) { return p.first == part; });
            if (m == std::end(MODIFIERS)) return "";
            out += m->second;
            continue;
        }
        if (auto k = std::find_if(std::begin(KEYS), std::end(KEYS), [&](auto& p) { return p.first == part; });
            k != std::end(KEYS)) {
            out += k->second;
        } else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
            // Shift is spelled as its own modifier, so the letter goes in lowercase:
            // "CmdOrCtrl+Shift+A" gives "<Control><Shift>a".
            out += char(std::tolower(static_cast<unsigned char>(part[0])));
        } else if (part.size() >= 2 && part[0] == 'F' &&
                   std::all_of(part.begin() + 1, part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            out += part;
        } else {
            return "";
        }
    }
    return out;
}

}  // namespace desktop::shell
