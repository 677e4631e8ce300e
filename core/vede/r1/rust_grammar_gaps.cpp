// Where the Rust grammar we parse with and rustc part ways: a file the grammar
// refuses as written is offered once more as a copy of the same length, bytes
// and line breaks, with those places spelled as the grammar reads them.
// Offsets and lines of the copy's tree are the file's own, so the walker reads
// every name from the file itself; nothing here changes what a file means to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vede/r1/discovery.hpp"

namespace vede::r1::discovery {

namespace {

enum class Tok : std::uint8_t { Ident, RawIdent, Lifetime, Literal, Punct, Open, Close };

struct Token {
    Tok kind;
    std::size_t begin;
    std::size_t end;
    // Inside a macro's token tree or an attribute: tokens, whatever they spell.
    bool in_tree = false;
    // Nesting of delimiters at the token (a delimiter counts outside itself).
    std::size_t depth = 0;
    // Open and Close: the index of the other delimiter, or none.
    std::size_t partner = SIZE_MAX;
};

bool digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }
// Letters, "_" and every byte of a non-ASCII character (names in other
// scripts; rustc takes those only in names and literals).
bool name_start(unsigned char c) { return c == '_' || static_cast<unsigned>((c | 0x20) - 'a') < 26u || c >= 0x80; }
bool name_char(unsigned char c) { return name_start(c) || digit(c); }

// Words that never name a macro: `if !(x)` is no invocation.
bool never_a_macro_name(std::string_view w) {
    static constexpr std::string_view words[] = {
        "as",  "break", "const", "continue", "crate", "else",  "enum",   "extern", "false", "fn",    "for",
        "if",  "impl",  "in",    "let",      "loop",  "match", "mod",    "move",   "mut",   "pub",   "ref",
        "return", "self", "Self", "static",  "struct", "super", "trait", "true",   "type",  "unsafe", "use",
        "where", "while", "async", "await",  "dyn"};
    for (auto k : words)
        if (k == w) return true;
    return false;
}

// rustc's tokens, comments left out. Unterminated literals and comments run
// to the end of the text, as the grammar reads them too.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    std::vector<Token> run() {
        while (i_ < s_.size()) {
            const unsigned char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++i_;
            } else if (c == '/' && peek(1) == '/') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (c == '/' && peek(1) == '*') {
                block_comment();
            } else if (name_start(c)) {
                word();
            } else if (digit(c)) {
                number();
            } else if (c == '"') {
                const std::size_t b = i_;
                quoted('"');
                push(Tok::Literal, b);
            } else if (c == '\'') {
                quote();
            } else if (c == '(' || c == '[' || c == '{') {
                open();
            } else if (c == ')' || c == ']' || c == '}') {
                close();
            } else {
                ++i_;
                push(Tok::Punct, i_ - 1);
            }
        }
        return std::move(out_);
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<Token> out_;
    struct Opened {
        std::size_t index;
        bool tree;
    };
    std::vector<Opened> open_;
    std::size_t trees_ = 0;  // opened delimiters that start a token tree

    char peek(std::size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

    void push(Tok kind, std::size_t begin) {
        out_.push_back(Token{kind, begin, i_, trees_ > 0, open_.size()});
    }

    void block_comment() {
        std::size_t depth = 0;
        while (i_ < s_.size()) {
            if (s_[i_] == '/' && peek(1) == '*') {
                ++depth;
                i_ += 2;
            } else if (s_[i_] == '*' && peek(1) == '/') {
                i_ += 2;
                if (--depth == 0) return;
            } else {
                ++i_;
            }
        }
    }

    // From an opening quote to its closing one, escapes taken whole.
    void quoted(char q) {
        ++i_;
        while (i_ < s_.size() && s_[i_] != q) i_ += s_[i_] == '\\' ? 2 : 1;
        i_ = i_ < s_.size() ? i_ + 1 : s_.size();
    }

    // r"..", r#".."#: no escapes, closed by a quote and as many hashes.
    void raw_quoted() {
        std::size_t hashes = 0;
        while (i_ < s_.size() && s_[i_] == '#') ++hashes, ++i_;
        if (i_ >= s_.size() || s_[i_] != '"') return;
        ++i_;
        while (i_ < s_.size()) {
            if (s_[i_++] != '"') continue;
            std::size_t k = 0;
            while (k < hashes && i_ + k < s_.size() && s_[i_ + k] == '#') ++k;
            if (k == hashes) {
                i_ += k;
                return;
            }
        }
    }

    void word() {
        const std::size_t b = i_;
        while (i_ < s_.size() && name_char(s_[i_])) ++i_;
        const std::string_view w = s_.substr(b, i_ - b);
        const char next = i_ < s_.size() ? s_[i_] : '\0';
        if ((w == "r" || w == "br" || w == "cr") && (next == '"' || (next == '#' && raw_string_follows()))) {
            raw_quoted();
            return push(Tok::Literal, b);
        }
        if ((w == "b" || w == "c") && next == '"') {
            quoted('"');
            return push(Tok::Literal, b);
        }
        if (w == "b" && next == '\'') {
            quoted('\'');
            return push(Tok::Literal, b);
        }
        if (w == "r" && next == '#' && i_ + 1 < s_.size() && name_start(s_[i_ + 1])) {
            ++i_;
            while (i_ < s_.size() && name_char(s_[i_])) ++i_;
            return push(Tok::RawIdent, b);
        }
        push(Tok::Ident, b);
    }
    bool raw_string_follows() const {
        std::size_t k = i_;
        while (k < s_.size() && s_[k] == '#') ++k;
        return k < s_.size() && s_[k] == '"';
    }

    void number() {
        const std::size_t b = i_;
        const bool radix = s_[i_] == '0' && (peek(1) == 'x' || peek(1) == 'o' || peek(1) == 'b');
        while (i_ < s_.size()) {
            const unsigned char c = s_[i_];
            if (name_char(c)) {
                const bool exponent = !radix && (c | 0x20) == 'e';
                ++i_;
                if (exponent && i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            } else if (c == '.' && i_ + 1 < s_.size() && digit(s_[i_ + 1]) && !radix) {
                ++i_;  // 1.5, never 1..2 or 1.max()
            } else {
                break;
            }
        }
        push(Tok::Literal, b);
    }

    // A character literal or a lifetime ('a', '\n', 'é' against 'a, 'static).
    void quote() {
        const std::size_t b = i_;
        if (peek(1) == '\\') {
            quoted('\'');
            return push(Tok::Literal, b);
        }
        std::size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(peek(1));
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        if (c != '\0' && i_ + 1 + len < s_.size() && s_[i_ + 1 + len] == '\'') {
            i_ += len + 2;
            return push(Tok::Literal, b);
        }
        ++i_;
        if (i_ < s_.size() && name_start(s_[i_])) {
            if (s_[i_] == 'r' && peek(1) == '#') i_ += 2;
            while (i_ < s_.size() && name_char(s_[i_])) ++i_;
            return push(Tok::Lifetime, b);
        }
        push(Tok::Punct, b);
    }

    // A macro's arguments (`name!(`), a macro_rules body (`macro_rules! name {`)
    // and an attribute (`#[`, `#![`) are token trees.
    bool opens_tree() const {
        const std::size_t n = out_.size();
        auto text = [&](std::size_t k) { return s_.substr(out_[k].begin, out_[k].end - out_[k].begin); };
        auto punct = [&](std::size_t k, char ch) { return out_[k].kind == Tok::Punct && text(k) == std::string_view(&ch, 1); };
        if (n >= 1 && s_[i_] == '[' && punct(n - 1, '#')) return true;
        if (n >= 2 && s_[i_] == '[' && punct(n - 1, '!') && punct(n - 2, '#')) return true;
        if (n >= 2 && punct(n - 1, '!') && out_[n - 2].kind == Tok::Ident && !never_a_macro_name(text(n - 2))) return true;
        if (n >= 2 && punct(n - 1, '!') && out_[n - 2].kind == Tok::RawIdent) return true;
        if (n >= 3 && out_[n - 1].kind == Tok::Ident && punct(n - 2, '!') && text(n - 3) == "macro_rules") return true;
        return false;
    }

    void open() {
        const bool tree = opens_tree();
        ++i_;
        push(Tok::Open, i_ - 1);
        open_.push_back({out_.size() - 1, tree});
        if (tree) ++trees_;
    }

    void close() {
        ++i_;
        if (open_.empty()) return push(Tok::Close, i_ - 1);
        const Opened o = open_.back();
        open_.pop_back();
        if (o.tree) --trees_;
        push(Tok::Close, i_ - 1);
        out_.back().in_tree = trees_ > 0 || o.tree;
        out_.back().partner = o.index;
        out_[o.index].partner = out_.size() - 1;
    }
};

class Mender {
public:
    explicit Mender(std::string_view text) : s_(text), out_(text), toks_(Lexer(text).run()) {
        enclosing_.assign(toks_.size(), SIZE_MAX);
        std::vector<std::size_t> opened;
        for (std::size_t t = 0; t < toks_.size(); ++t) {
            if (toks_[t].kind == Tok::Close && !opened.empty()) opened.pop_back();
            if (!opened.empty()) enclosing_[t] = opened.back();
            if (toks_[t].kind == Tok::Open) opened.push_back(t);
        }
    }

    std::string run() {
        for (std::size_t t = 0; t < toks_.size(); ++t) {
            const Token& k = toks_[t];
            if (k.kind == Tok::Punct) punctuation(t);
            else if (!k.in_tree && k.kind == Tok::Ident) word(t);
            else if (!k.in_tree && open(t, '{')) close_where(k.depth);
        }
        return std::move(out_);
    }

private:
    std::string_view s_;
    std::string out_;
    std::vector<Token> toks_;
    // The innermost delimiter each token stands in, or none.
    std::vector<std::size_t> enclosing_;
    // Open where clauses: the depth their `where` stands at.
    std::vector<std::size_t> where_depths_;

    std::string_view text(std::size_t t) const {
        return t < toks_.size() ? s_.substr(toks_[t].begin, toks_[t].end - toks_[t].begin) : std::string_view();
    }
    bool is(std::size_t t, Tok kind, std::string_view w) const {
        return t < toks_.size() && toks_[t].kind == kind && text(t) == w;
    }
    bool punct(std::size_t t, char c) const { return is(t, Tok::Punct, std::string_view(&c, 1)); }
    bool ident(std::size_t t, std::string_view w) const { return is(t, Tok::Ident, w); }
    bool open(std::size_t t, char c) const { return is(t, Tok::Open, std::string_view(&c, 1)); }
    bool close(std::size_t t, char c) const { return is(t, Tok::Close, std::string_view(&c, 1)); }
    // Two tokens written with nothing between them (`::`, `=>`, `+=`).
    bool joined(std::size_t a, std::size_t b) const {
        return a < toks_.size() && b < toks_.size() && toks_[a].end == toks_[b].begin;
    }

    // Spaces over tokens a..b (inclusive), line breaks kept.
    void blank(std::size_t a, std::size_t b) {
        for (std::size_t i = toks_[a].begin; i < toks_[b].end; ++i)
            if (out_[i] != '\n') out_[i] = ' ';
    }
    // A keyword the grammar reserves where rustc reads a name: still a name.
    void as_name(std::size_t t) { out_[toks_[t].begin] = 'z'; }

    void punctuation(std::size_t t) {
        // Tokens the grammar's token trees lack (`Token![~]`, `[$]` in a
        // macro_rules body): another single punctuation mark, as rustc takes
        // any token there.
        if (punct(t, '~')) {
            out_[toks_[t].begin] = '@';
        } else if (punct(t, '$')) {
            const bool metavariable = t + 1 < toks_.size() && joined(t, t + 1) &&
                                      (toks_[t + 1].kind == Tok::Ident || toks_[t + 1].kind == Tok::RawIdent);
            if (!metavariable && !open(t + 1, '(')) out_[toks_[t].begin] = '@';
        }
        if (toks_[t].in_tree) return;
        if (punct(t, '#') && open(t + 1, '[')) return attributes(t);
        if (punct(t, '+')) return trailing_plus(t);
        if (punct(t, '.')) return dots(t);
        if (punct(t, ';')) close_where(toks_[t].depth);
    }

    void word(std::size_t t) {
        const std::string_view w = text(t);
        if (w == "raw") {
            // Only `&raw const` and `&raw mut` make it a keyword.
            if (!ident(t + 1, "const") && !ident(t + 1, "mut")) as_name(t);
        } else if (w == "try") {
            // A name in the 2015 edition (`try!(..)`); a keyword only before a block.
            if (!open(t + 1, '{')) as_name(t);
        } else if (w == "async") {
            async_word(t);
        } else if (w == "safe") {
            // `safe fn` / `safe static` in an `unsafe extern` block.
            if (ident(t + 1, "fn") || ident(t + 1, "static")) blank(t, t);
        } else if (w == "unsafe") {
            // `unsafe extern "C" { .. }`: a block of foreign items.
            std::size_t n = t + 1;
            if (ident(n, "extern")) {
                ++n;
                if (n < toks_.size() && toks_[n].kind == Tok::Literal) ++n;
                if (open(n, '{')) blank(t, t);
            }
        } else if (w == "where") {
            where_clause(t);
        } else if (w == "struct" || w == "type") {
            item_where(t, w == "type");
        } else if (w == "use") {
            // Precise capturing with nothing captured: `impl Trait + use<>`.
            if (punct(t + 1, '<') && punct(t + 2, '>')) {
                std::size_t a = t, b = t + 2;
                if (t > 0 && punct(t - 1, '+')) a = t - 1;
                else if (punct(t + 3, '+')) b = t + 3;
                blank(a, b);
            }
        } else if (w == "const") {
            const_default(t);
        }
    }

    void async_word(std::size_t t) {
        // An async closure (`async |x|`, `async move ||`) reads as a closure.
        if (punct(t + 1, '|') || (ident(t + 1, "move") && punct(t + 2, '|'))) return blank(t, t);
        for (std::string_view k : {"move", "fn", "unsafe", "extern", "const", "gen"})
            if (ident(t + 1, k)) return;
        if (open(t + 1, '{')) return;
        as_name(t);  // a name in the 2015 edition
    }

    // Outer attributes where the grammar takes none (struct pattern fields,
    // closure parameters, expressions): spaces, since no attribute there
    // concerns the walk. Attributes before items and statements, and those
    // of function parameters, stay.
    void attributes(std::size_t t) {
        std::size_t last = SIZE_MAX;
        for (std::size_t k = t; punct(k, '#') && open(k + 1, '[') && toks_[k + 1].partner != SIZE_MAX; k = last + 1)
            last = toks_[k + 1].partner;
        if (last == SIZE_MAX) return;
        if (t == 0) return;
        const std::size_t p = t - 1;
        bool taken_by_grammar = true;
        if (open(p, '{')) taken_by_grammar = !field_follows(last + 1);
        else if (punct(p, ',')) taken_by_grammar = fn_parameters(enclosing_[t]);
        else if (punct(p, '|') || ident(p, "return") || ident(p, "break")) taken_by_grammar = false;
        else if (punct(p, '=')) taken_by_grammar = p > 0 && punct(p - 1, '=') && joined(p - 1, p);  // ==
        else if (punct(p, '>')) taken_by_grammar = !(p > 0 && punct(p - 1, '=') && joined(p - 1, p));  // =>
        if (!taken_by_grammar) blank(t, last);
    }
    // Whether the delimiter at `open` holds a function's parameters
    // (`fn name<..>(`), where the grammar takes attributes and the
    // signature's text keeps them.
    bool fn_parameters(std::size_t open_at) const {
        if (open_at == SIZE_MAX || !open(open_at, '(') || open_at < 2) return false;
        std::size_t n = open_at - 1;
        if (punct(n, '>')) {
            std::size_t angle = 0;
            for (;; --n) {
                if (toks_[n].kind == Tok::Close && toks_[n].partner != SIZE_MAX) n = toks_[n].partner;
                else if (punct(n, '>') && !(n > 0 && (punct(n - 1, '-') || punct(n - 1, '=')) && joined(n - 1, n))) ++angle;
                else if (punct(n, '<') && --angle == 0) break;
                if (n == 0) return false;
            }
            if (n == 0) return false;
            --n;
        }
        return n > 0 && (toks_[n].kind == Tok::Ident || toks_[n].kind == Tok::RawIdent) && ident(n - 1, "fn");
    }
    // A struct field comes next: [ref] [mut] name, then `:`, `,` or `}`.
    bool field_follows(std::size_t n) const {
        if (ident(n, "ref")) ++n;
        if (ident(n, "mut")) ++n;
        if (n >= toks_.size() || (toks_[n].kind != Tok::Ident && toks_[n].kind != Tok::RawIdent &&
                                  toks_[n].kind != Tok::Literal))
            return false;
        ++n;
        if (punct(n, ':')) return !(punct(n + 1, ':') && joined(n, n + 1));
        return punct(n, ',') || close(n, '}');
    }

    // A bound list may end in `+` (`T: A + ,`, `where T: A + {`).
    void trailing_plus(std::size_t t) {
        const std::size_t n = t + 1;
        if (n < toks_.size() && joined(t, n) && toks_[n].kind == Tok::Punct && text(n) == "=") return;  // +=
        const bool ends = punct(n, ',') || punct(n, ';') || (punct(n, '>') && !(punct(n + 1, '=') && joined(n, n + 1)));
        const bool before_body = open(n, '{') && !where_depths_.empty() && where_depths_.back() == toks_[t].depth;
        if (ends || before_body) blank(t, t);
    }

    // `..=X` with no start, in a pattern; `S { a, .. } = s`, a struct
    // assigned to with the rest left out.
    void dots(std::size_t t) {
        if (!(punct(t + 1, '.') && joined(t, t + 1))) return;
        if (t > 0 && punct(t - 1, '.') && joined(t - 1, t)) return;  // the second dot of a run
        if (punct(t + 2, '.') && joined(t + 1, t + 2)) return;       // ...
        const bool inclusive = punct(t + 2, '=') && joined(t + 1, t + 2);
        const bool no_start = t > 0 && (punct(t - 1, ',') || open(t - 1, '{'));
        if (inclusive && (no_start || (t > 0 && (open(t - 1, '(') || open(t - 1, '[') || punct(t - 1, '|')))))
            blank(t, t + 2);
        else if (!inclusive && no_start && close(t + 2, '}'))
            blank(t, t + 1);
    }

    void where_clause(std::size_t t) {
        // An empty where clause (`fn f() where {}`).
        if (open(t + 1, '{') || punct(t + 1, ';')) return blank(t, t);
        where_depths_.push_back(toks_[t].depth);
    }
    void close_where(std::size_t depth) {
        while (!where_depths_.empty() && where_depths_.back() >= depth) where_depths_.pop_back();
    }

    // The index after generic parameters starting at `n` (`<...>`), or `n`.
    std::size_t after_generics(std::size_t n) const {
        if (!punct(n, '<')) return n;
        std::size_t angle = 0;
        for (; n < toks_.size(); ++n) {
            if (toks_[n].kind == Tok::Open && toks_[n].partner != SIZE_MAX) {
                n = toks_[n].partner;
                continue;
            }
            if (punct(n, '<')) ++angle;
            if (punct(n, '>') && !(n > 0 && (punct(n - 1, '-') || punct(n - 1, '=')) && joined(n - 1, n)) && --angle == 0)
                return n + 1;
        }
        return n;
    }
    // The first token from `n` on at the same nesting (angles included) that
    // is one of `stops`, or none.
    std::size_t find_at_level(std::size_t n, std::string_view stops) const {
        std::size_t angle = 0;
        for (; n < toks_.size(); ++n) {
            const Token& k = toks_[n];
            if (k.kind == Tok::Open && k.partner != SIZE_MAX) {
                if (angle == 0 && stops.find(s_[k.begin]) != std::string_view::npos) return n;
                n = k.partner;
                continue;
            }
            if (k.kind == Tok::Close) return SIZE_MAX;
            if (k.kind != Tok::Punct) continue;
            const char c = s_[k.begin];
            const bool arrow = n > 0 && (punct(n - 1, '-') || punct(n - 1, '=')) && joined(n - 1, n);
            if (c == '<') ++angle;
            else if (c == '>' && !arrow && angle > 0) --angle;
            else if (angle == 0 && stops.find(c) != std::string_view::npos) {
                const bool compound = (c == '=' && ((n + 1 < toks_.size() && joined(n, n + 1) &&
                                                     (punct(n + 1, '=') || punct(n + 1, '>'))) ||
                                                    (n > 0 && joined(n - 1, n) && toks_[n - 1].kind == Tok::Punct)));
                if (!compound) return n;
            }
        }
        return SIZE_MAX;
    }

    // `struct S<T> where T: X;` and `type A<T> where T: X = B;`: a where
    // clause the grammar takes only on other forms; the walk reads neither.
    void item_where(std::size_t t, bool alias) {
        if (t + 1 >= toks_.size() || toks_[t + 1].kind != Tok::Ident) return;
        const std::size_t w = after_generics(t + 2);
        if (!ident(w, "where")) return;
        const std::size_t end = find_at_level(w + 1, alias ? "=;" : ";{(");
        if (end == SIZE_MAX) return;
        if (alias ? punct(end, '=') : punct(end, ';')) blank(w, end - 1);
    }

    // A const generic parameter's default (`<const N: usize = 3>`).
    void const_default(std::size_t t) {
        if (t == 0 || !(punct(t - 1, '<') || punct(t - 1, ','))) return;
        if (t + 2 >= toks_.size() || toks_[t + 1].kind != Tok::Ident || !punct(t + 2, ':')) return;
        const std::size_t eq = find_at_level(t + 3, "=,>");
        if (eq == SIZE_MAX || !punct(eq, '=')) return;
        const std::size_t end = find_at_level(eq + 1, ",>");
        if (end == SIZE_MAX) return;
        blank(eq, end - 1);
    }
};

}  // namespace

std::string mend_for_grammar(std::string_view text) { return Mender(text).run(); }

}  // namespace vede::r1::discovery
