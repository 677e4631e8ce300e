// A command argument read by its record's reader, and a record written back
// as the page's answer; refusals worded as every other argument refusal.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/record.hpp"
#include "shell/commands.hpp"

namespace desktop::app {

// How a missing argument is refused. Most commands answer with the bare
// missing-key text; the typed settings and remote administration arguments
// carry it inside the invalid-args text, as every reader error is.
enum class MissingArg { Bare, Wrapped };

inline std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(detail);
}

template <class T>
std::expected<T, std::string> record_arg(std::string_view command, const shell::CommandArgs& args,
                                         std::string_view key, MissingArg missing = MissingArg::Bare) {
    auto value = args.value(key);
    if (!value)
        return std::unexpected(missing == MissingArg::Wrapped ? invalid_args(command, key, value.error())
                                                              : value.error());
    auto record = json::from_value<T>(std::move(*value), json::Dialect::Desktop);
    if (!record) return std::unexpected(invalid_args(command, key, record.error().to_string()));
    return std::move(*record);
}

// The same for an argument that may be absent or null: none then.
template <class T>
std::expected<std::optional<T>, std::string> optional_record_arg(std::string_view command,
                                                                 const shell::CommandArgs& args, std::string_view key) {
    auto value = args.value(key);
    if (!value || value->is_null()) return std::optional<T>{};
    auto record = record_arg<T>(command, args, key);
    if (!record) return std::unexpected(record.error());
    return std::optional<T>(std::move(*record));
}

// A request as the value it is sent as; when it cannot be written (a path
// that is not UTF-8) the writer's own text is the refusal and nothing is sent.
template <class T>
shell::Answer request_value(const T& record) {
    auto value = json::to_value(record);
    if (!value) return std::unexpected(value.error().to_string());
    return std::move(*value);
}

// A record answered to the page as a value; one that cannot be written is
// refused with the writer's text after "JSON error: ".
template <class T>
shell::Answer as_value(const T& record) {
    auto value = json::to_value(record);
    if (!value) return std::unexpected("JSON error: " + value.error().to_string());
    return std::move(*value);
}

// A record answered as the page receives it: compact text, members in their
// declared order (a value tree would sort them).
template <class T>
shell::TextAnswer as_text(const T& record) {
    auto text = json::to_compact(record);
    if (!text) return std::unexpected("JSON error: " + text.error().to_string());
    return std::move(*text);
}

template <class T>
shell::TextAnswer as_text(const std::expected<T, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return as_text(*result);
}

// Commands that wait on files, children or the network run on the shell's worker.
inline constexpr auto on_worker = shell::CommandRegistry::Mode::Async;

// Registers a command whose one argument `key` is read as T; blocking
// commands run on the shell's worker. A body answering with text (a record
// written by `as_text`) is registered as a text command.
template <class T, class Body>
void add_record_command(shell::CommandRegistry& r, std::string name, std::string_view key, Body body, bool blocking,
                        MissingArg missing = MissingArg::Bare) {
    using Result = std::invoke_result_t<const Body&, const T&>;
    auto handler = [name, key, body, missing](const shell::CommandArgs& args) -> Result {
        auto request = record_arg<T>(name, args, key, missing);
        if (!request) return std::unexpected(request.error());
        return body(*request);
    };
    if constexpr (std::is_same_v<Result, shell::TextAnswer>) {
        r.add_text(std::move(name), handler, blocking ? shell::CommandRegistry::Mode::Async
                                                      : shell::CommandRegistry::Mode::Sync);
    } else if (blocking) {
        r.add_blocking(std::move(name), handler);
    } else {
        r.add(std::move(name), handler);
    }
}

}  // namespace desktop::app
