// The Rust source walker: parses one committed file with tree-sitter and
// fills the function index, the handler registrations and the call list.
// It reads source only: no macro is expanded, no cfg evaluated, no type resolved.
#include <tree_sitter/api.h>

#include <cstring>
#include <memory>
#include <optional>

#include "vede/r1/discovery.hpp"

extern "C" const TSLanguage* tree_sitter_rust(void);

namespace vede::r1::discovery {

namespace {

std::vector<std::string> split_path(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto pos = text.find("::", start);
        out.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 2;
    }
    return out;
}

std::string join_from(const std::vector<std::string>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) out += "::";
        out += parts[i];
    }
    return out;
}

// A token inside a macro's delimiters: its syntax kind and its text.
struct ListToken {
    std::string kind;
    std::string text;
};

// One entry of a handler registration list: outer attributes, then a path.
struct HandlerEntry {
    std::size_t attributes = 0;
    std::string path;

    // Reads the entry that starts at `i` and moves `i` past it; nothing when
    // the tokens there are no entry.
    static std::optional<HandlerEntry> parse(const std::vector<ListToken>& toks, std::size_t& i) {
        HandlerEntry entry;
        while (i < toks.size() && toks[i].text == "#") {
            if (i + 1 >= toks.size() || toks[i + 1].kind != "token_tree" || !toks[i + 1].text.starts_with("["))
                return std::nullopt;
            ++entry.attributes;
            i += 2;
        }
        if (i < toks.size() && toks[i].text == "::") ++i;
        bool want_ident = true;
        while (i < toks.size()) {
            const auto& t = toks[i];
            if (want_ident && (t.kind == "identifier" || t.kind == "self" || t.kind == "super" || t.kind == "crate")) {
                entry.path += t.text;
                want_ident = false;
            } else if (!want_ident && t.text == "::") {
                entry.path += "::";
                want_ident = true;
            } else {
                break;
            }
            ++i;
        }
        if (entry.path.empty() || want_ident) return std::nullopt;
        return entry;
    }
};

struct Walker {
    const SourceFile& file;
    Indexes& indexes;
    std::string_view src;
    std::string node_id;
    std::string module_path;
    std::string current_function;
    std::map<std::string, std::string> aliases;

    std::string text(TSNode n) const {
        return std::string(src.substr(ts_node_start_byte(n), ts_node_end_byte(n) - ts_node_start_byte(n)));
    }
    static std::string_view kind(TSNode n) { return ts_node_type(n); }
    static std::uint64_t first_line(TSNode n) { return ts_node_start_point(n).row + 1; }
    static std::uint64_t last_line(TSNode n) {
        TSPoint e = ts_node_end_point(n);
        TSPoint s = ts_node_start_point(n);
        if (e.column == 0 && e.row > s.row) return e.row;  // ends at a line break
        return e.row + 1;
    }
    static std::optional<TSNode> field(TSNode n, const char* name) {
        TSNode c = ts_node_child_by_field_name(n, name, static_cast<std::uint32_t>(std::strlen(name)));
        if (ts_node_is_null(c)) return std::nullopt;
        return c;
    }

    // Segments of a path joined with "::"; generic arguments and a leading
    // "::" dropped. Empty when the node is no path.
    std::optional<std::string> path_text(TSNode n) const {
        auto k = kind(n);
        if (k == "identifier" || k == "self" || k == "super" || k == "crate" || k == "type_identifier" ||
            k == "primitive_type" || k == "metavariable")
            return text(n);
        if (k == "scoped_identifier" || k == "scoped_type_identifier") {
            auto name = field(n, "name");
            if (!name) return std::nullopt;
            auto path = field(n, "path");
            if (!path) return text(*name);
            // A qualified self (<T as Trait>::f) keeps the trait's path and
            // drops the type; a bare <T>::f keeps only the name.
            if (kind(*path) == "bracketed_type") {
                TSNode inner = ts_node_named_child(*path, 0);
                if (ts_node_is_null(inner) || kind(inner) != "qualified_type") return text(*name);
                auto alias = field(inner, "alias");
                auto head = alias ? path_text(*alias) : std::nullopt;
                if (!head) return std::nullopt;
                return *head + "::" + text(*name);
            }
            auto head = path_text(*path);
            if (!head) return std::nullopt;
            return *head + "::" + text(*name);
        }
        if (k == "generic_function") {
            auto f = field(n, "function");
            return f ? path_text(*f) : std::nullopt;
        }
        if (k == "generic_type") {
            auto t = field(n, "type");
            return t ? path_text(*t) : std::nullopt;
        }
        return std::nullopt;
    }

    // Leaf tokens of a node, rendered with single spaces; comments are no tokens.
    void tokens(TSNode n, std::string& out) const {
        std::uint32_t count = ts_node_child_count(n);
        auto k = kind(n);
        if (k == "line_comment" || k == "block_comment") return;
        if (count == 0 || k == "string_literal" || k == "raw_string_literal" || k == "char_literal") {
            if (!out.empty()) out += ' ';
            out += text(n);
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i) tokens(ts_node_child(n, i), out);
    }

    // The outer attributes written before an item, nearest last.
    std::vector<TSNode> attributes_of(TSNode item) const {
        std::vector<TSNode> out;
        for (TSNode p = ts_node_prev_named_sibling(item); !ts_node_is_null(p); p = ts_node_prev_named_sibling(p)) {
            auto k = kind(p);
            if (k == "attribute_item") {
                out.insert(out.begin(), p);
                continue;
            }
            if (k == "line_comment" || k == "block_comment") continue;
            break;
        }
        return out;
    }
    // (path text, whole token text) of an attribute item.
    std::pair<std::string, std::string> attribute_parts(TSNode item) const {
        std::string path;
        std::string all;
        tokens(item, all);
        for (std::uint32_t i = 0; i < ts_node_named_child_count(item); ++i) {
            TSNode a = ts_node_named_child(item, i);
            if (kind(a) != "attribute") continue;
            if (ts_node_named_child_count(a) > 0) {
                if (auto p = path_text(ts_node_named_child(a, 0))) path = *p;
            }
        }
        return {path, all};
    }

    void collect_use_aliases(TSNode n, const std::string& prefix, std::map<std::string, std::string>& into) const {
        auto k = kind(n);
        if (k == "use_as_clause") {
            auto path = field(n, "path");
            auto alias = field(n, "alias");
            if (!path || !alias) return;
            if (auto p = path_text(*path)) into[text(*alias)] = prefix + *p;
        } else if (k == "scoped_use_list") {
            std::string next = prefix;
            if (auto path = field(n, "path")) {
                auto p = path_text(*path);
                if (!p) return;
                next += *p + "::";
            }
            if (auto list = field(n, "list")) collect_use_aliases(*list, next, into);
        } else if (k == "use_list") {
            for (std::uint32_t i = 0; i < ts_node_named_child_count(n); ++i)
                collect_use_aliases(ts_node_named_child(n, i), prefix, into);
        } else if (k == "use_wildcard") {
            return;
        } else if (auto p = path_text(n)) {
            auto parts = split_path(*p);
            into[parts.back()] = prefix + *p;
        }
    }
    void collect_top_level_uses(TSNode container, std::map<std::string, std::string>& into) const {
        for (std::uint32_t i = 0; i < ts_node_named_child_count(container); ++i) {
            TSNode c = ts_node_named_child(container, i);
            if (kind(c) != "use_declaration") continue;
            if (auto arg = field(c, "argument")) collect_use_aliases(*arg, "", into);
        }
    }

    std::string resolve(const std::string& path) const {
        return resolve_path(path, module_path, file.repository.crate_name, aliases);
    }

    void record_function(TSNode fn, const std::string* type_text) {
        auto name = field(fn, "name");
        auto body = field(fn, "body");
        if (!name) return;
        bool command = false;
        for (TSNode attr : attributes_of(fn)) {
            auto [path, all] = attribute_parts(attr);
            if (path == "test") return;
            if (path == "tauri::command") command = true;
        }
        std::string qualified = module_path + "::" + (type_text ? *type_text + "::" : std::string()) + text(*name);

        std::string signature;
        std::optional<std::uint64_t> first, last;
        for (std::uint32_t i = 0; i < ts_node_child_count(fn); ++i) {
            TSNode c = ts_node_child(fn, i);
            auto k = kind(c);
            if (k == "visibility_modifier" || k == "block" || k == "line_comment" || k == "block_comment") continue;
            if (body && ts_node_eq(c, *body)) continue;
            tokens(c, signature);
            if (!first) first = first_line(c);
            last = last_line(c);
        }
        FunctionEntry entry;
        entry.module_node = node_id;
        entry.interface = InterfaceFact{qualified, qualified, file.repository.observed_owner,
                                        command ? "TAURI_COMMAND" : "FUNCTION", signature,
                                        command ? "TAURI_IPC" : "RUST_STATIC_CALL", std::nullopt};
        entry.provenance = provenance_of(file, qualified, first.value_or(first_line(fn)), last.value_or(last_line(fn)),
                                         "RUST_AST");
        entry.command = command;
        indexes.functions[qualified] = std::move(entry);

        if (!body) return;
        std::string saved = std::move(current_function);
        current_function = qualified;
        visit_children(*body);
        current_function = std::move(saved);
    }

    void visit_item_impl(TSNode impl) {
        auto type = field(impl, "type");
        if (!type) return;
        auto tk = kind(*type);
        // Primitive types are paths too (impl Trait for u8).
        if (tk != "type_identifier" && tk != "scoped_type_identifier" && tk != "generic_type" &&
            tk != "primitive_type")
            return;
        auto type_text = path_text(*type);
        if (!type_text) return;
        auto body = field(impl, "body");
        if (!body) return;
        for (std::uint32_t i = 0; i < ts_node_named_child_count(*body); ++i) {
            TSNode c = ts_node_named_child(*body, i);
            if (kind(c) == "function_item") record_function(c, &*type_text);
        }
    }

    void visit_item_mod(TSNode mod) {
        auto name = field(mod, "name");
        auto body = field(mod, "body");
        if (!name) return;
        std::string mod_name = text(*name);
        if (mod_name == "tests") return;
        for (TSNode attr : attributes_of(mod)) {
            auto [path, all] = attribute_parts(attr);
            if (path == "cfg" && all.find("test") != std::string::npos) return;
        }
        if (!body) return;
        // An inner #![cfg(test)] at the top of the body belongs to the module too.
        for (std::uint32_t i = 0; i < ts_node_named_child_count(*body); ++i) {
            TSNode c = ts_node_named_child(*body, i);
            if (kind(c) != "inner_attribute_item") continue;
            auto [path, all] = attribute_parts(c);
            if (path == "cfg" && all.find("test") != std::string::npos) return;
        }
        std::string saved_path = module_path;
        auto saved_aliases = aliases;
        module_path += "::" + mod_name;
        collect_top_level_uses(*body, aliases);
        visit_children(*body);
        module_path = std::move(saved_path);
        aliases = std::move(saved_aliases);
    }

    void visit_expr_call(TSNode call) {
        auto callee = field(call, "function");
        if (callee && !current_function.empty()) {
            if (auto p = path_text(*callee)) {
                CallRecord rec;
                rec.caller_node = node_id;
                rec.callee = resolve(*p);
                rec.call_provenance = provenance_of(file, current_function, first_line(call), last_line(call), "RUST_AST");
                rec.transport = "RUST_STATIC_CALL";
                rec.verified = true;
                indexes.calls.push_back(std::move(rec));
            }
        }
        visit_children(call);
    }

    // A registration list: entries of outer attributes and a path, separated
    // by commas, a trailing comma allowed.
    void visit_macro(TSNode mac) {
        auto path = field(mac, "macro");
        if (!path) return;
        auto p = path_text(*path);
        if (!p || *p != "tauri::generate_handler") return;
        TSNode body{};
        bool found = false;
        for (std::uint32_t i = 0; i < ts_node_named_child_count(mac); ++i) {
            TSNode c = ts_node_named_child(mac, i);
            if (kind(c) == "token_tree") {
                body = c;
                found = true;
            }
        }
        if (!found) return;
        std::vector<ListToken> toks;
        std::uint32_t count = ts_node_child_count(body);
        for (std::uint32_t i = 1; i + 1 < count; ++i) {  // inside the delimiters
            TSNode t = ts_node_child(body, i);
            toks.push_back({std::string(kind(t)), text(t)});
        }
        std::vector<HandlerEntry> entries;
        std::size_t i = 0;
        while (i < toks.size()) {
            auto entry = HandlerEntry::parse(toks, i);
            if (!entry) return;
            entries.push_back(std::move(*entry));
            if (i == toks.size()) break;
            if (toks[i].text != ",") return;
            ++i;
        }
        auto registration = provenance_of(file, "tauri::generate_handler", first_line(mac), last_line(mac), "RUST_AST");
        const std::string crate_prefix = file.repository.crate_name + "::";
        for (const auto& e : entries) {
            if (e.attributes > 0) continue;
            std::string resolved = resolve(e.path);
            std::string key = resolved.starts_with(crate_prefix) ? resolved : module_path + "::" + resolved;
            indexes.handlers[key] = registration;
        }
    }

    void visit(TSNode n) {
        auto k = kind(n);
        if (k == "function_item") return record_function(n, nullptr);
        if (k == "impl_item") return visit_item_impl(n);
        if (k == "mod_item") return visit_item_mod(n);
        if (k == "call_expression") return visit_expr_call(n);
        if (k == "macro_invocation") return visit_macro(n);
        if (k == "trait_item") return visit_trait(n);
        visit_children(n);
    }
    // Default methods of a trait are no functions of the index: their bodies
    // are walked as plain blocks, so their calls count only for a function
    // that encloses the whole trait, and items nested in them as anywhere else.
    void visit_trait(TSNode n) {
        auto body = field(n, "body");
        if (!body) return;
        for (std::uint32_t i = 0; i < ts_node_named_child_count(*body); ++i) {
            TSNode c = ts_node_named_child(*body, i);
            if (kind(c) == "function_item") {
                if (auto fn_body = field(c, "body")) visit_children(*fn_body);
                continue;
            }
            visit(c);
        }
    }
    void visit_children(TSNode n) {
        for (std::uint32_t i = 0; i < ts_node_named_child_count(n); ++i) visit(ts_node_named_child(n, i));
    }
};

struct ParserDeleter {
    void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
    void operator()(TSTree* t) const { ts_tree_delete(t); }
};

}  // namespace

bool walk_rust_file(const SourceFile& file, Indexes& indexes) {
    std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
    if (!ts_parser_set_language(parser.get(), tree_sitter_rust())) return false;
    std::unique_ptr<TSTree, TreeDeleter> tree(
        ts_parser_parse_string(parser.get(), nullptr, file.text.data(), static_cast<std::uint32_t>(file.text.size())));
    if (!tree) return false;
    TSNode root = ts_tree_root_node(tree.get());
    if (ts_node_has_error(root)) return false;

    Walker w{file, indexes, file.text, node_id_of(file), module_path_of(file.path, file.repository.crate_name), {}, {}};
    w.collect_top_level_uses(root, w.aliases);
    w.visit_children(root);
    return true;
}

std::string module_path_of(const std::string& path, const std::string& crate_name) {
    std::string rest = path;
    if (rest.starts_with("src-tauri/src/")) rest = rest.substr(14);
    else if (rest.starts_with("src/")) rest = rest.substr(4);
    if (rest.ends_with(".rs")) rest.resize(rest.size() - 3);
    std::string mod;
    for (char c : rest) {
        if (c == '/') mod += "::";
        else mod += c;
    }
    if (mod == "main" || mod == "lib" || mod.empty()) return crate_name;
    if (mod.ends_with("::mod")) mod.resize(mod.size() - 5);
    if (mod.empty()) return crate_name;
    return crate_name + "::" + mod;
}

std::string resolve_path(const std::string& text, const std::string& module_path, const std::string& crate_name,
                         const std::map<std::string, std::string>& aliases) {
    auto parts = split_path(text);
    const std::string& first = parts.front();
    auto with_rest = [&](std::string head) {
        std::string rest = join_from(parts, 1);
        return rest.empty() ? head : head + "::" + rest;
    };
    if (first == "self") return module_path + "::" + join_from(parts, 1);
    if (first == "crate") return crate_name + "::" + join_from(parts, 1);
    if (first == "super") {
        auto pos = module_path.rfind("::");
        std::string parent = pos == std::string::npos ? crate_name : module_path.substr(0, pos);
        return parent + "::" + join_from(parts, 1);
    }
    if (auto it = aliases.find(first); it != aliases.end())
        return resolve_path(with_rest(it->second), module_path, crate_name, {});
    if (parts.size() >= 2) return text;
    return module_path + "::" + first;
}

}  // namespace vede::r1::discovery
