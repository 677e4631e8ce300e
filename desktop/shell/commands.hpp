// The page bridge's command table: page scripts call a command by exact name
// with one JSON object of camelCase arguments; the answer is a JSON result or
// an error text handed to the page unchanged. No GTK here, so both desktop
// programs and the tests use it directly.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/value.hpp"
#include "shell/chosen_files.hpp"

namespace desktop::shell {

// A command's answer: the JSON result, or the error text the page's promise
// rejects with.
using Answer = std::expected<json::Value, std::string>;

// The window whose page made a call: its label and the address it shows.
struct CallingWindow {
    std::string label;
    std::string url;
    // The address's path ("/settings.html"), query and fragment cut off.
    std::string path() const;
};

// Refusal of a command that needs its calling window when the call came from
// no window of the shell.
inline constexpr std::string_view NOT_A_WEBVIEW_WINDOW = "current webview is not a webview window";

// The detail of the invalid-args refusal of an argument holding a NUL.
inline constexpr std::string_view NUL_REFUSAL = "invalid value: text holding a NUL character, expected text without NUL";

// Refusal of a call beyond the calls its command may have under way at once.
inline constexpr std::string_view COMMAND_BUSY = "DESKTOP_COMMAND_BUSY";

// The longest message a page may send, in UTF-16 code units as the page
// counts them: the largest call the pages make (a few hundred kilobytes of
// staged source text) fits many times over; a longer one is refused before
// it is converted or parsed.
inline constexpr std::size_t MAX_CALL_CHARS = std::size_t(16) << 20;

// At most this much of an unknown command's name is shown back in its refusal.
inline constexpr std::size_t MAX_SHOWN_NAME_BYTES = 128;

// Reads named arguments out of one call's payload, with the refusal texts the
// page sees when an argument cannot be taken.
class CommandArgs {
public:
    CommandArgs(std::string_view command, const json::Value& payload, const CallingWindow* window = nullptr)
        : command_(command), payload_(payload), window_(window) {}

    // The calling window, read before any keyed argument.
    std::expected<CallingWindow, std::string> window() const;

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    std::expected<bool, std::string> boolean(std::string_view key) const;
    std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
    std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
    std::expected<std::optional<std::uint64_t>, std::string> optional_u64(std::string_view key) const;
    std::expected<std::vector<std::string>, std::string> text_array(std::string_view key) const;
    // Any value, null included; only a missing key is refused.
    std::expected<json::Value, std::string> value(std::string_view key) const;
    // The file a native dialog of the calling window answered with, for the
    // token under `key`; taken once. Anything but a live token of this
    // window and kind is refused with `refusal`, before any file is touched.
    std::expected<std::filesystem::path, std::string> chosen_file(std::string_view key, FileChoice kind,
                                                                  std::string_view refusal) const;

    // The invalid-args text for `key`, with the reader's message as detail.
    std::string invalid(std::string_view key, std::string_view detail) const;

private:
    const json::Value* lookup(std::string_view key) const;
    std::string missing(std::string_view key) const;

    std::string_view command_;
    const json::Value& payload_;
    const CallingWindow* window_;
};

using SyncHandler = std::function<Answer(const CommandArgs&)>;

// An answer already written as compact JSON text: a record keeps its declared
// member order, and a large byte array never becomes a value tree.
using TextAnswer = std::expected<std::string, std::string>;
using TextHandler = std::function<TextAnswer(const CommandArgs&)>;

class CommandRegistry {
public:
    enum class Mode { Sync, Async };

    // A name may be registered once; a second registration is a programming
    // fault and is refused with false.
    bool add(std::string name, SyncHandler handler);
    // Runs on the shell's one serialized worker so a slow peer never blocks
    // the window; the answer is delivered back on the window's thread.
    bool add_blocking(std::string name, SyncHandler handler);
    // A body that answers with JSON text belongs to `add_text`: through the
    // value-answer registrations its text would reach the page as one string.
    template <class F>
        requires std::same_as<std::invoke_result_t<F, const CommandArgs&>, TextAnswer>
    bool add(std::string, F) = delete;
    template <class F>
        requires std::same_as<std::invoke_result_t<F, const CommandArgs&>, TextAnswer>
    bool add_blocking(std::string, F) = delete;
    template <class F>
        requires std::same_as<std::invoke_result_t<F, const CommandArgs&>, TextAnswer>
    bool add_concurrent(std::string, F) = delete;
    // A command answering with JSON text, synchronous or on the worker.
    bool add_text(std::string name, TextHandler handler, Mode mode = Mode::Sync);
    // Off the window thread like `add_blocking`, but on a thread of its own:
    // a window opener or a long exchange never waits behind the worker's
    // queue, and the worker's jobs never wait behind it. The body takes any
    // lock it needs itself.
    bool add_concurrent(std::string name, SyncHandler handler);
    bool add_concurrent_text(std::string name, TextHandler handler);

    // Moves registered commands off the window thread and off the worker,
    // each call on a thread of its own as `add_concurrent` places it. False
    // when a name is not registered.
    bool make_concurrent(std::initializer_list<std::string_view> names);

    // At most `at_once` calls of these commands, together, may be under way
    // (waiting or running); a call beyond is refused with COMMAND_BUSY and
    // never runs. False when a name is not registered.
    bool limit(std::initializer_list<std::string_view> names, std::size_t at_once);

    // A call's place among its command's calls under way, held until the
    // last copy is gone; empty for a command without a limit.
    using Admission = std::shared_ptr<void>;
    // A place for one call of `name`, or the COMMAND_BUSY refusal.
    std::expected<Admission, std::string> admit(std::string_view name) const;

    bool contains(std::string_view name) const;
    std::optional<Mode> mode(std::string_view name) const;
    // Whether an asynchronous command runs on a thread of its own rather
    // than on the shell's one worker.
    bool concurrent(std::string_view name) const;
    std::vector<std::string> names() const;

    // An argument holding a NUL character anywhere (in a text or a key, at
    // any depth) is refused with NUL_REFUSAL before the body runs: no such
    // text ever reaches a file name, a URL or a child's arguments.
    // Runs a synchronous command to completion, or refuses the call. Calls of
    // blocking commands go through `run_blocking` on the worker instead.
    Answer call(std::string_view name, const json::Value& payload, const CallingWindow* window = nullptr) const;
    // The same call answered as compact JSON text, as the page receives it.
    TextAnswer call_text(std::string_view name, const json::Value& payload,
                         const CallingWindow* window = nullptr) const;

    // Parses the page's message text ({"command": ..., "args": {...}}) and
    // names the command; refusals are the texts the page sees.
    struct Call {
        std::string command;
        json::Value args;
    };
    static std::expected<Call, std::string> read_call(std::string_view message);

    // "Command NAME not found"; a name longer than MAX_SHOWN_NAME_BYTES is
    // shown cut, ending in "…".
    static std::string not_found(std::string_view name);

private:
    struct Gate;
    struct Entry {
        Mode mode;
        SyncHandler handler;
        TextHandler text;
        bool concurrent = false;
        std::shared_ptr<Gate> gate;
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace desktop::shell
