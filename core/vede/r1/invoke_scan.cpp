// The page-script invoke scan: a small lexer of its own finds invoke calls
// with a literal command name and matches them to registered command
// functions. It parses no script and runs none.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vede/r1/discovery.hpp"

namespace vede::r1::discovery {

namespace {

// The ctype functions are undefined for negative values other than EOF, so both predicates take
// unsigned char and lex_script casts each byte before asking.
bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$'; }
bool ident_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$'; }

// Index of the token closing the opener at `open`, or npos.
std::size_t closing(const std::vector<ScriptToken>& t, std::size_t open, std::string_view o, std::string_view c) {
    // The token at `open` is itself counted, so over `( a ( b ) )` depth runs 1, 2, 1, 0 and the
    // last index is returned. String tokens are skipped: a literal ")" closes nothing.
    int depth = 0;
    for (std::size_t i = open; i < t.size(); ++i) {
        if (t[i].is_string) continue;
        if (t[i].text == o) ++depth;
        else if (t[i].text == c && --depth == 0) return i;
    }
    return std::string::npos;
}

// Lines of the wrapper's `const` and of its closing brace; scan_page_script copies them into the
// extra provenance of a verified call.
struct Wrapper {
    std::uint64_t start_line = 0;
    std::uint64_t end_line = 0;
};

// Every check is one pass over the tokens (or over the wrapper's body), so the
// cost stays in proportion to the file. String tokens stand for "<literal>"
// and so never equal a word of the checks.
std::optional<Wrapper> invoke_wrapper_verified(const std::vector<ScriptToken>& t) {
    // An index past the end answers false, so the lookahead below needs no bounds test of its own.
    auto is = [&](std::size_t i, std::string_view s) { return i < t.size() && !t[i].is_string && t[i].text == s; };

    std::size_t w = std::string::npos;
    int declarations = 0;
    for (std::size_t i = 0; i + 3 < t.size(); ++i)
        if (is(i, "const") && is(i + 1, "invoke") && is(i + 2, "=") && is(i + 3, "(")) {
            ++declarations;
            w = i;
        }
    if (declarations != 1) return std::nullopt;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Any other plain `invoke` must be called on the spot; passing it on or assigning to it
        // refuses the file. `x.invoke` is a member of something else and is passed over, and w + 1
        // is the declared name itself.
        if (!is(i, "invoke") || i == w + 1) continue;
        if (i > 0 && is(i - 1, ".")) continue;
        if (!is(i + 1, "(")) return std::nullopt;
    }
    std::size_t p = closing(t, w + 3, "(", ")");
    // Punctuation is lexed one byte at a time, so `=>` is two tokens. In `const invoke = (cmd,
    // args) => {` with w = 0, cmd is token 4, p is 7 and the body starts at p + 4 = 11.
    if (p == std::string::npos || !is(p + 1, "=") || !is(p + 2, ">") || !is(p + 3, "{") || p + 4 >= t.size())
        return std::nullopt;
    if (w + 4 >= t.size() || t[w + 4].is_string) return std::nullopt;
    std::string param = t[w + 4].text;
    std::size_t close = closing(t, p + 3, "{", "}");
    if (close == std::string::npos || close - (p + 4) < 3) return std::nullopt;
    std::size_t body_begin = p + 4, body_end = close;

    // The alias: a const whose initializer, "?" left out, is exactly the
    // chain. Each comparison stops at the first token that differs, so no
    // token is looked at for more than a few declarations.
    std::string alias;
    static const std::vector<std::string_view> chain{"window", ".", "__TAURI__", ".", "core", ".", "invoke"};
    for (std::size_t i = body_begin; i + 2 < body_end; ++i) {
        if (!is(i, "const") || !is(i + 2, "=")) continue;
        std::size_t matched = 0;
        bool same = true;
        // `window.__TAURI__?.core?.invoke` has nine tokens; the two "?" are skipped and matched
        // ends at 7, the chain's size. A longer initializer fails inside the loop, a shorter one
        // at the test after it.
        for (std::size_t j = i + 3; j < body_end && !is(j, ";"); ++j) {
            if (is(j, "?")) continue;
            if (matched == chain.size() || !is(j, chain[matched])) {
                same = false;
                break;
            }
            ++matched;
        }
        if (same && matched == chain.size()) alias = t[i + 1].is_string ? "<literal>" : t[i + 1].text;
    }
    if (alias.empty()) return std::nullopt;
    // Counted over the whole file, not just the body, so a second declaration of the alias in any
    // scope refuses the wrapper.
    int alias_declarations = 0;
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if ((is(i, "let") || is(i, "var") || is(i, "const") || is(i, "function")) && is(i + 1, alias))
            ++alias_declarations;
    if (alias_declarations != 1) return std::nullopt;
    bool returns = false;
    // The wrapper must hand its first parameter on as the first argument; only then is the literal
    // at a call site the command that reaches Tauri.
    for (std::size_t i = body_begin; i + 3 < body_end; ++i)
        if (is(i, "return") && is(i + 1, alias) && is(i + 2, "(") && is(i + 3, param)) returns = true;
    if (!returns) return std::nullopt;
    // That also needs the parameter to keep its value, so assigning or redeclaring it in the body
    // refuses. As "=" is a token alone, `cmd === x` refuses too.
    for (std::size_t i = body_begin; i < body_end; ++i) {
        if (is(i, param) && i + 1 < body_end && is(i + 1, "=")) return std::nullopt;
        if ((is(i, "let") || is(i, "var") || is(i, "const") || is(i, "function")) && i + 1 < body_end && is(i + 1, param))
            return std::nullopt;
    }
    return Wrapper{t[w].line, t[close].line};
}

std::vector<std::pair<std::string, std::uint64_t>> invoke_calls(const std::vector<ScriptToken>& t) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    // Empty literals are skipped, which covers templates and strings with escapes, since
    // lex_script gives those no text. The token before `invoke` is not looked at, so
    // `core.invoke("save")` counts as well.
    for (std::size_t i = 0; i + 2 < t.size(); ++i)
        if (!t[i].is_string && t[i].text == "invoke" && !t[i + 1].is_string && t[i + 1].text == "(" &&
            t[i + 2].is_string && !t[i + 2].text.empty())
            out.emplace_back(t[i + 2].text, t[i].line);
    return out;
}

}  // namespace

std::vector<ScriptToken> lex_script(std::string_view s) {
    std::vector<ScriptToken> out;
    std::uint64_t line = 1;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\t' || c == '\f' || c == '\r' || c == ' ') {
            ++i;
        } else if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            auto nl = s.find('\n', i);
            if (nl == std::string_view::npos) break;
            // Stops on the line break, not after it, so the branch for '\n' still counts the line.
            i = nl;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            auto end = s.find("*/", i + 2);
            std::size_t stop = end == std::string_view::npos ? s.size() : end + 2;
            line += std::count(s.begin() + i, s.begin() + stop, '\n');
            i = stop;
        } else if (c == '"' || c == '\'' || c == '`') {
            // A string's token carries the line it starts on; the breaks inside it are added to
            // `line` only after the token is pushed.
            std::uint64_t start_line = line;
            std::uint64_t newlines = 0;
            bool escaped = false;
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != static_cast<char>(c)) {
                // A backslash takes the next byte with it, so `\"` does not end the string. The
                // bounds are tested again because the backslash may be the last byte.
                if (s[j] == '\\') {
                    escaped = true;
                    ++j;
                    if (j < s.size() && s[j] == '\n') ++newlines;
                    if (j < s.size()) ++j;
                    continue;
                }
                if (s[j] == '\n') ++newlines;
                ++j;
            }
            std::size_t content_end = std::min(j, s.size());
            std::string text = (c == '`' || escaped) ? std::string() : std::string(s.substr(i + 1, content_end - i - 1));
            out.push_back({std::move(text), start_line, true});
            line += newlines;
            i = j < s.size() ? j + 1 : s.size();
        } else if (ident_start(c)) {
            std::size_t j = i + 1;
            while (j < s.size() && ident_char(static_cast<unsigned char>(s[j]))) ++j;
            out.push_back({std::string(s.substr(i, j - i)), line, false});
            i = j;
        } else {
            // A byte of a multi-byte character carries no text of its own.
            out.push_back({c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(), line, false});
            ++i;
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::uint64_t>> scan_invoke_calls(std::string_view text) {
    return invoke_calls(lex_script(text));
}

// Keys are the last path segment: `app::cmd::save` is filed under `save`. Functions of the same
// short name share one entry, which scan_page_script then treats as ambiguous.
CommandNames command_names(const Indexes& indexes) {
    CommandNames names;
    for (const auto& [name, entry] : indexes.functions) {
        if (!entry.command || !indexes.handlers.contains(name)) continue;
        auto pos = name.rfind("::");
        names[pos == std::string::npos ? name : name.substr(pos + 2)].push_back(name);
    }
    return names;
}

// Builds the table anew on each call; for several files, build it once and use the other overload.
void scan_page_script(const SourceFile& file, Indexes& indexes, std::vector<std::string>& limitations) {
    scan_page_script(file, command_names(indexes), indexes, limitations);
}

// The file is lexed once; the wrapper check does not depend on the call, so
// it runs once, for the first call that matches.
void scan_page_script(const SourceFile& file, const CommandNames& commands, Indexes& indexes,
                      std::vector<std::string>& limitations) {
    const auto tokens = lex_script(file.text);
    // The outer optional tells whether the check has run, the inner one what it found, so a failed
    // check is not repeated either.
    std::optional<std::optional<Wrapper>> wrapper;
    for (const auto& [command, line] : invoke_calls(tokens)) {
        auto found = commands.find(command);
        // An unknown name and one shared by several functions both end as a limitation, with no
        // call recorded, because no single callee can be named.
        if (found == commands.end() || found->second.size() != 1) {
            limitations.push_back("TAURI_COMMAND_UNRESOLVED:" + file.repository.revision.component + ":" + file.path + ":" +
                                  command);
            continue;
        }
        CallRecord rec;
        rec.caller_node = node_id_of(file);
        rec.callee = found->second.front();
        rec.call_provenance = provenance_of(file, "invoke:" + command, line, line, "TAURI_LITERAL_LEXER");
        rec.transport = "TAURI_IPC";
        // Every name in `commands` needs an entry in `handlers`; command_names keeps only such
        // names, so the table must come from these same indexes.
        rec.extra_provenance.insert(indexes.handlers.at(rec.callee));
        if (!wrapper) wrapper = invoke_wrapper_verified(tokens);
        // Without a proven wrapper the call is still recorded below, only without this second
        // provenance and the verified mark.
        if (*wrapper) {
            auto p = rec.call_provenance;
            p.symbol = "invoke->window.__TAURI__.core.invoke";
            p.start_line.value = (*wrapper)->start_line;
            p.end_line.value = (*wrapper)->end_line;
            rec.extra_provenance.insert(std::move(p));
            rec.verified = true;
        }
        indexes.calls.push_back(std::move(rec));
    }
}

}  // namespace vede::r1::discovery
