/*
 * Looks commands up by exact name in one map and runs each body with a reader over the call's JSON
 * payload. A page message goes through `read_call`, then `admit` for a place under the command's
 * limit, then `call` or `call_text`, which refuse unknown names and NULs before the body runs. The
 * running calls themselves never consult the limit, so whoever dispatches one must hold its
 * `Admission` until it ends. The map has no lock: registration, `make_concurrent` and `limit` must
 * be finished before other threads look commands up.
 */
#include "shell/commands.hpp"

#include <atomic>
#include <limits>
#include <utility>

#include "json/record.hpp"

namespace desktop::shell {
namespace {

// What a value is, worded as the reader's "invalid type" message names it.
std::string describe(const json::Value& v) {
    switch (v.kind()) {
        case json::Value::Kind::Null: return "null";
        case json::Value::Kind::Bool: return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
        case json::Value::Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
        case json::Value::Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
        case json::Value::Kind::Float: return "floating point `" + v.to_compact() + "`";
        case json::Value::Kind::String: return "string " + v.to_compact();
        case json::Value::Kind::Array: return "sequence";
        case json::Value::Kind::Object: return "map";
    }
    return "value";
}

// The boolean true where a text is wanted reads "invalid type: boolean `true`, expected a string".
std::string invalid_type(const json::Value& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

bool text_holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Whether a NUL hides anywhere in the value. The reader bounds the depth.
bool value_holds_nul(const json::Value& v) {
    if (v.is_string()) return text_holds_nul(v.as_string());
    if (v.is_array()) {
        for (const json::Value& e : v.as_array())
            if (value_holds_nul(e)) return true;
    }
    // Keys are searched as well as values, since a body that takes a whole value with
    // `CommandArgs::value` can read both.
    if (v.is_object()) {
        for (const auto& [key, e] : v.as_object())
            if (text_holds_nul(key) || value_holds_nul(e)) return true;
    }
    return false;
}

// The refusal of the first argument that holds a NUL, if any.
std::optional<std::string> nul_refusal(std::string_view command, const json::Value& payload) {
    // A payload that is no object has no named arguments to check: `lookup` finds nothing in it,
    // so no reader hands out any of its text.
    if (!payload.is_object()) return std::nullopt;
    // The refusal names the top-level argument however deep the NUL sits: one inside {"a": {"b":
    // ["..."]}} is reported for `a`.
    for (const auto& [key, value] : payload.as_object())
        if (text_holds_nul(key) || value_holds_nul(value)) return CommandArgs(command, payload).invalid(key, NUL_REFUSAL);
    return std::nullopt;
}

}  // namespace

std::string CallingWindow::path() const {
    std::string_view u = url;
    if (auto cut = u.find_first_of("?#"); cut != std::string_view::npos) u = u.substr(0, cut);
    if (auto scheme = u.find("://"); scheme != std::string_view::npos) {
        u.remove_prefix(scheme + 3);
        auto slash = u.find('/');
        u = slash == std::string_view::npos ? std::string_view("/") : u.substr(slash);
    }
    return std::string(u);
}

std::expected<CallingWindow, std::string> CommandArgs::window() const {
    if (!window_) return std::unexpected(std::string(NOT_A_WEBVIEW_WINDOW));
    return *window_;
}

// The pointer refers into the payload and lives no longer than it does. Null stands for a missing
// key and for a payload that is no object, so both are reported as a missing key.
const json::Value* CommandArgs::lookup(std::string_view key) const {
    return payload_.is_object() ? payload_.as_object().find(key) : nullptr;
}

std::string CommandArgs::missing(std::string_view key) const {
    return "command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " +
           std::string(detail);
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
    const json::Value* v = lookup(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_string()) return std::unexpected(invalid(key, invalid_type(*v, "a string")));
    return v->as_string();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
    const json::Value* v = lookup(key);
    // An absent key and an explicit null both mean "not given"; a value of any other wrong type is
    // still refused.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(invalid(key, invalid_type(*v, "a string")));
    return v->as_string();
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
    const json::Value* v = lookup(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_bool()) return std::unexpected(invalid(key, invalid_type(*v, "a boolean")));
    return v->as_bool();
}

std::expected<std::uint64_t, std::string> CommandArgs::u64(std::string_view key) const {
    const json::Value* v = lookup(key);
    if (!v) return std::unexpected(missing(key));
    // An integer held as `Int` has the right type but the wrong range, so it is refused as an
    // invalid value; non-integers get the invalid type text below.
    if (v->kind() == json::Value::Kind::Int)
        return std::unexpected(invalid(key, "invalid value: integer `" + std::to_string(v->as_int()) +
                                                "`, expected u64"));
    if (v->kind() != json::Value::Kind::UInt) return std::unexpected(invalid(key, invalid_type(*v, "u64")));
    return v->as_uint();
}

std::expected<std::uint32_t, std::string> CommandArgs::u32(std::string_view key) const {
    const json::Value* v = lookup(key);
    if (!v) return std::unexpected(missing(key));
    // The range is checked before the cast, which would otherwise wrap: 4294967295 is taken, while
    // 4294967296 would turn into 0 and is refused below instead.
    if (v->kind() == json::Value::Kind::UInt && v->as_uint() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v->as_uint());
    if (v->kind() == json::Value::Kind::UInt || v->kind() == json::Value::Kind::Int)
        return std::unexpected(invalid(key, "invalid value: integer `" + v->to_compact() + "`, expected u32"));
    return std::unexpected(invalid(key, invalid_type(*v, "u32")));
}

std::expected<std::optional<std::uint64_t>, std::string> CommandArgs::optional_u64(std::string_view key) const {
    const json::Value* v = lookup(key);
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    // Only absence is handled here; a value that is present meets the same checks and refusal
    // texts as in `u64`.
    auto n = u64(key);
    if (!n) return std::unexpected(n.error());
    return *n;
}

std::expected<std::vector<std::string>, std::string> CommandArgs::text_array(std::string_view key) const {
    const json::Value* v = lookup(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_array()) return std::unexpected(invalid(key, invalid_type(*v, "a sequence")));
    std::vector<std::string> out;
    for (const json::Value& e : v->as_array()) {
        // One element that is no string refuses the whole array, under the array's key and without
        // its position. An empty array gives an empty vector.
        if (!e.is_string()) return std::unexpected(invalid(key, invalid_type(e, "a string")));
        out.push_back(e.as_string());
    }
    return out;
}

std::expected<json::Value, std::string> CommandArgs::value(std::string_view key) const {
    const json::Value* v = lookup(key);
    if (!v) return std::unexpected(missing(key));
    return *v;
}

std::expected<std::filesystem::path, std::string> CommandArgs::chosen_file(std::string_view key, FileChoice kind,
                                                                           std::string_view refusal) const {
    auto token = text(key);
    if (!token) return std::unexpected(token.error());
    // The token is taken for the calling window's own label and the expected kind. A call without
    // a window takes nothing and gets the same `refusal`, while a missing or non-text token has
    // already returned its ordinary argument error.
    auto path = window_ ? ChosenFiles::process().take(window_->label, kind, *token) : std::nullopt;
    if (!path) return std::unexpected(std::string(refusal));
    return std::move(*path);
}

// Shared by all commands named in one `limit` call, so their calls are counted together. The count
// is atomic because places may be taken and given back on different threads.
struct CommandRegistry::Gate {
    std::size_t at_once;
    std::atomic<std::size_t> under_way{0};
};

bool CommandRegistry::add(std::string name, SyncHandler handler) {
    // `emplace` leaves an existing entry untouched and reports false. Each registration fills
    // either `handler` or `text` and leaves the other null; `call` and `call_text` choose by
    // whether `text` is set.
    return entries_.emplace(std::move(name), Entry{Mode::Sync, std::move(handler), nullptr, false, nullptr}).second;
}

bool CommandRegistry::add_blocking(std::string name, SyncHandler handler) {
    // `Async` with `concurrent` false means the shared worker; the concurrent registrations below
    // differ only in that flag.
    return entries_.emplace(std::move(name), Entry{Mode::Async, std::move(handler), nullptr, false, nullptr}).second;
}

bool CommandRegistry::add_text(std::string name, TextHandler handler, Mode mode) {
    return entries_.emplace(std::move(name), Entry{mode, nullptr, std::move(handler), false, nullptr}).second;
}

bool CommandRegistry::add_concurrent(std::string name, SyncHandler handler) {
    return entries_.emplace(std::move(name), Entry{Mode::Async, std::move(handler), nullptr, true, nullptr}).second;
}

bool CommandRegistry::add_concurrent_text(std::string name, TextHandler handler) {
    return entries_.emplace(std::move(name), Entry{Mode::Async, nullptr, std::move(handler), true, nullptr}).second;
}

bool CommandRegistry::concurrent(std::string_view name) const {
    auto it = entries_.find(name);
    // An unknown name answers false, just like a command that is not concurrent; `contains` tells
    // them apart.
    return it != entries_.end() && it->second.concurrent;
}

bool CommandRegistry::make_concurrent(std::initializer_list<std::string_view> names) {
    // All names are checked before any entry changes, so a false return leaves the table as it
    // was.
    for (std::string_view name : names)
        if (!contains(name)) return false;
    for (std::string_view name : names) {
        Entry& entry = entries_.find(name)->second;
        entry.mode = Mode::Async;
        entry.concurrent = true;
    }
    return true;
}

bool CommandRegistry::limit(std::initializer_list<std::string_view> names, std::size_t at_once) {
    for (std::string_view name : names)
        if (!contains(name)) return false;
    // Each call makes a new gate, which replaces any earlier one on these entries. With two names
    // and `at_once` 2, one call of each already fills it.
    auto gate = std::make_shared<Gate>();
    gate->at_once = at_once;
    for (std::string_view name : names) entries_.find(name)->second.gate = gate;
    return true;
}

std::expected<CommandRegistry::Admission, std::string> CommandRegistry::admit(std::string_view name) const {
    auto it = entries_.find(name);
    // An unknown name is admitted with an empty place; `call` is what reports it as not found.
    if (it == entries_.end() || !it->second.gate) return Admission{};
    // The deleter below holds its own reference, so the count stays valid for a place still held
    // after `limit` has put another gate on the entry.
    std::shared_ptr<Gate> gate = it->second.gate;
    // Counting first and checking the previous value keeps two threads from both taking the last
    // place. With `at_once` 2, the calls that see 0 and 1 get in; the one that sees 2 takes its
    // count back and is refused.
    if (gate->under_way.fetch_add(1) >= gate->at_once) {
        gate->under_way.fetch_sub(1);
        return std::unexpected(std::string(COMMAND_BUSY));
    }
    // The place is given back when the last holder of the call lets go.
    return Admission(gate.get(), [gate](void*) { gate->under_way.fetch_sub(1); });
}

bool CommandRegistry::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::optional<CommandRegistry::Mode> CommandRegistry::mode(std::string_view name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second.mode;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
}

std::string CommandRegistry::not_found(std::string_view name) {
    // Only longer names reach the cut, so `name[cut]` below is always in range. If a two-byte
    // character fills bytes 127 and 128, byte 128 is a continuation byte, the cut moves back to
    // 127, and the whole character is dropped.
    if (name.size() <= MAX_SHOWN_NAME_BYTES) return "Command " + std::string(name) + " not found";
    // Cut before a UTF-8 continuation byte never splits a character.
    std::size_t cut = MAX_SHOWN_NAME_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return "Command " + std::string(name.substr(0, cut)) + "\u2026 not found";
}

Answer CommandRegistry::call(std::string_view name, const json::Value& payload, const CallingWindow* window) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::unexpected(not_found(name));
    if (auto refused = nul_refusal(it->first, payload)) return std::unexpected(std::move(*refused));
    // `args` only borrows the name, the payload and the window, so a body must copy whatever it
    // keeps beyond the call.
    CommandArgs args(it->first, payload, window);
    // The body runs on the calling thread whatever the entry's mode; choosing the thread is left
    // to the caller.
    if (!it->second.text) return it->second.handler(args);
    auto text = it->second.text(args);
    if (!text) return std::unexpected(std::move(text.error()));
    // A text body's answer is parsed back into a value here; `call_text` avoids that detour and
    // passes the text on unchanged.
    auto value = json::parse(*text);
    if (!value) return std::unexpected("JSON error: " + value.error().to_string());
    return std::move(*value);
}

TextAnswer CommandRegistry::call_text(std::string_view name, const json::Value& payload,
                                      const CallingWindow* window) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::unexpected(not_found(name));
    if (auto refused = nul_refusal(it->first, payload)) return std::unexpected(std::move(*refused));
    CommandArgs args(it->first, payload, window);
    if (it->second.text) return it->second.text(args);
    auto answer = it->second.handler(args);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Only a value answer needs writing out as text.
    return answer->to_compact();
}

std::expected<CommandRegistry::Call, std::string> CommandRegistry::read_call(std::string_view message) {
    auto parsed = json::parse(message);
    if (!parsed) return std::unexpected("invalid command call: " + parsed.error().to_string());
    const json::Value* command = parsed->get("command");
    if (!command || !command->is_string()) return std::unexpected(std::string("invalid command call: no command name"));
    // Absent or null `args` become an empty object, so a command without arguments can be called
    // by name alone. Any other value is passed on as it is.
    Call call{command->as_string(), json::Object{}};
    if (const json::Value* args = parsed->get("args"); args && !args->is_null()) call.args = *args;
    return call;
}

}  // namespace desktop::shell
