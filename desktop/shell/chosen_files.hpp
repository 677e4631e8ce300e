// Files the person chose in a native file dialog. The page is handed a
// one-time token in place of the path: a command that writes or reads such a
// file takes the token, never a path, and only from the window whose dialog
// answered, so no page can name a file of its own choosing.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::shell {

enum class FileChoice { Save, Open };

class ChosenFiles {
public:
    // The most tokens kept at once; the oldest is forgotten first.
    static constexpr std::size_t MAX_LIVE = 16;

    // The one table of the process, filled by the shell's dialogs.
    static ChosenFiles& process();

    // A fresh token standing for `path`, chosen in `window`'s dialog of `kind`.
    std::string issue(std::string_view window, FileChoice kind, std::filesystem::path path);
    // The path behind a live token of this window and kind; the token is spent.
    std::optional<std::filesystem::path> take(std::string_view window, FileChoice kind, std::string_view token);
    // A closed window's tokens end with it.
    void forget_window(std::string_view window);

private:
    struct Grant {
        std::string window;
        FileChoice kind;
        std::string token;
        std::filesystem::path path;
    };
    std::mutex mutex_;
    std::deque<Grant> grants_;
};

}  // namespace desktop::shell
