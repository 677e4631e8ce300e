// Files the person chose in a native file dialog. The page is handed a
// one-time token in place of the path: a command that writes or reads such a
// file takes the token, never a path, and only from the window whose dialog
// answered, so no page can name a file of its own choosing.
//
// Files chosen in a page's own file chooser (its <input type=file>), and
// files dropped on a page from another program, are judged and read here
// too, by one rule for both windows: the shell hands the page each file's
// name as it can be shown and a token it reads the file by, or the reason
// the file cannot be taken, and the engine never opens them (a FIFO there
// would stop the page until something wrote to it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::shell {

// Page: chosen in a page's own chooser, read as often as the page asks.
enum class FileChoice { Save, Open, Page };

// The most a file chosen in a page's own chooser may hold when it is read:
// both windows' choosers take the source files of a review, and the service
// takes a reviewed file of at most this many bytes (its policy's
// `maximum_input_bytes`, whose numbers the clients keep).
inline constexpr std::uint64_t PAGE_FILE_MAX_BYTES = 65536;

// The refusals of a chosen file, each "CODE: detail"; the pages say them in
// words (the windows' failure sentences), with the file's shown name.
inline constexpr std::string_view CHOSEN_FILE_NAME_NOT_UTF8 = "CHOSEN_FILE_NAME_NOT_UTF8";
// The service's own code for a name it does not take (a control character,
// more than 255 bytes), so both say the same.
inline constexpr std::string_view CHOSEN_FILE_NAME_INVALID = "LOCAL_INPUT_NAME_INVALID";
inline constexpr std::string_view CHOSEN_FILE_NOT_A_FILE = "CHOSEN_FILE_NOT_A_FILE";
// No file of the name chosen where it was chosen (a name typed that no file
// has); once chosen, one gone from there is CHOSEN_FILE_GONE.
inline constexpr std::string_view CHOSEN_FILE_NOT_FOUND = "CHOSEN_FILE_NOT_FOUND";
inline constexpr std::string_view CHOSEN_FILE_GONE = "CHOSEN_FILE_GONE";
inline constexpr std::string_view CHOSEN_FILE_UNREADABLE = "CHOSEN_FILE_UNREADABLE";
inline constexpr std::string_view CHOSEN_FILE_TOO_LARGE = "LOCAL_INPUT_TOO_LARGE";
inline constexpr std::string_view CHOSEN_FILE_GREW = "CHOSEN_FILE_GREW";
// A token this window holds no file for (never issued, or forgotten).
inline constexpr std::string_view CHOSEN_FILE_UNKNOWN = "CHOSEN_FILE_UNKNOWN";

// The file's name as a window shows it: its bytes that are not UTF-8 text as
// \xNN, so a name that is not text is still named, never dropped.
std::string shown_file_name(const std::filesystem::path& path);

// What a file chosen in a page's chooser is, before anything is read: its
// name as shown, and its size when that name is one a review can carry and
// it is a regular file this user may open (links followed: the person chose
// what the link names), else why it is not taken.
struct ChosenFileCheck {
    std::string name;
    std::expected<std::uint64_t, std::string> size;
};
ChosenFileCheck check_chosen_file(const std::filesystem::path& path);

// The whole content of a chosen file, judged again on the descriptor it is
// read from: at most `limit` bytes, and a file that grows past them while it
// is read is refused as such.
std::expected<std::string, std::string> read_chosen_file(const std::filesystem::path& path, std::uint64_t limit);

// A file dropped on a page, as the drag names it (one address of its
// text/uri-list): the file on this computer, else nullopt (a web address, a
// file of another host).
std::optional<std::filesystem::path> dropped_file(std::string_view uri);
// The refusal of a dropped address that is no file on this computer.
std::string not_a_local_file();

class ChosenFiles {
public:
    // The most dialog tokens (Save, Open) kept at once; the oldest is forgotten first.
    static constexpr std::size_t MAX_LIVE = 16;
    // The most page files kept at once, apart from the dialogs' tokens.
    static constexpr std::size_t MAX_PAGE_FILES = 64;

    // The one table of the process, filled by the shell's dialogs.
    static ChosenFiles& process();

    // A fresh token standing for `path`, chosen in `window`'s dialog of `kind`.
    std::string issue(std::string_view window, FileChoice kind, std::filesystem::path path);
    // The path behind a live token of this window and kind; the token is spent.
    std::optional<std::filesystem::path> take(std::string_view window, FileChoice kind, std::string_view token);
    // The path behind a page file's token of this window; the token stays.
    std::optional<std::filesystem::path> page_file(std::string_view window, std::string_view token);
    // Page files handed to no page (a drop no part of the page took) end at once.
    void forget(std::string_view window, const std::vector<std::string>& tokens);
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
