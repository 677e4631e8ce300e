// The Rust source walker: parses one committed file with tree-sitter and
// fills the function index, the handler registrations and the call list.
// It reads source only: no macro is expanded, no cfg evaluated, no type resolved.
// Every walk over the tree keeps its own stack, so a deeply nested file costs
// memory in proportion to its size, never the program's call stack.
#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vede/r1/discovery.hpp"
#include "vede/r1/parse_memory.hpp"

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

// The syntax fields the walker reads, their ids looked up once: a lookup by
// name compares the name with every field name of the grammar.
enum class Field : std::uint8_t { Alias, Argument, Body, Function, List, Macro, Name, Path, Type };

TSFieldId field_id(Field f) {
    static const auto ids = [] {
        constexpr const char* names[] = {"alias", "argument", "body", "function", "list", "macro", "name", "path", "type"};
        std::array<TSFieldId, std::size(names)> out{};
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = ts_language_field_id_for_name(tree_sitter_rust(), names[i],
                                                   static_cast<std::uint32_t>(std::strlen(names[i])));
        return out;
    }();
    return ids[static_cast<std::size_t>(f)];
}

// What is left to do of the walk, innermost last.
struct Task {
    enum class Kind { Visit, Children, ImplFunction, RestoreFunction, RestoreModule };
    Kind kind = Kind::Visit;
    TSNode node{};
    // The outer attributes written before the node (functions and modules).
    std::vector<TSNode> attributes;
    std::string type_text;  // ImplFunction: the impl's type
};

struct Walker {
    const SourceFile& file;
    Indexes& indexes;
    std::string_view src;
    std::string node_id;
    std::string module_path;
    // The qualified name of the function whose body is walked (a key of the
    // function index, which never moves), or none.
    const std::string* current_function = nullptr;
    std::map<std::string, std::string> aliases{};

    std::vector<Task> tasks{};
    // What entering a function or module changed, undone on leaving it. Kept
    // as lengths and an undo log rather than copies, so deep nesting costs no
    // more than the source that writes it.
    std::vector<const std::string*> saved_functions{};
    std::vector<std::pair<std::size_t, std::size_t>> saved_modules{};  // module path length, alias log size
    std::vector<std::pair<std::string, std::optional<std::string>>> alias_log{};  // name, earlier target
    // One cursor for every list of children: tree-sitter's indexed child
    // access starts from the first child each time. Its memory is the
    // parse's (ParseMemory), never given back through tree-sitter.
    std::optional<TSTreeCursor> cursor{};
    std::vector<TSNode> pending_attributes{};  // push_children's own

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
    static std::optional<TSNode> field(TSNode n, Field f) {
        TSNode c = ts_node_child_by_field_id(n, field_id(f));
        if (ts_node_is_null(c)) return std::nullopt;
        return c;
    }

    // The walk's one cursor moved to the first child of `n`; false when it has none.
    bool first_child(TSNode n) {
        if (!cursor) cursor = ts_tree_cursor_new(n);
        else ts_tree_cursor_reset(&*cursor, n);
        return ts_tree_cursor_goto_first_child(&*cursor);
    }
    // The children of a node in source order (named ones only, or all).
    std::vector<TSNode> children(TSNode n, bool named_only = true) {
        std::vector<TSNode> out;
        if (!first_child(n)) return out;
        do {
            TSNode c = ts_tree_cursor_current_node(&*cursor);
            if (!named_only || ts_node_is_named(c)) out.push_back(c);
        } while (ts_tree_cursor_goto_next_sibling(&*cursor));
        return out;
    }
    // For each child, the attribute items directly before it (comments between
    // them allowed), nearest last.
    static std::vector<std::vector<TSNode>> attributes_before(const std::vector<TSNode>& kids) {
        std::vector<std::vector<TSNode>> out(kids.size());
        std::vector<TSNode> pending;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            out[i] = pending;
            carry_attributes(pending, kids[i]);
        }
        return out;
    }
    // The attribute items still directly before the sibling after `c`.
    static void carry_attributes(std::vector<TSNode>& pending, TSNode c) {
        auto k = kind(c);
        if (k == "attribute_item") pending.push_back(c);
        else if (k != "line_comment" && k != "block_comment") pending.clear();
    }

    // Segments of a path joined with "::"; generic arguments and a leading
    // "::" dropped. Empty when the node is no path.
    std::optional<std::string> path_text(TSNode n) const {
        std::vector<std::string> names;  // outermost first
        std::optional<std::string> head;
        while (!head) {
            auto k = kind(n);
            if (k == "identifier" || k == "self" || k == "super" || k == "crate" || k == "type_identifier" ||
                k == "primitive_type" || k == "metavariable") {
                head = text(n);
            } else if (k == "scoped_identifier" || k == "scoped_type_identifier") {
                auto name = field(n, Field::Name);
                if (!name) return std::nullopt;
                auto path = field(n, Field::Path);
                if (!path) {
                    head = text(*name);
                } else if (kind(*path) == "bracketed_type") {
                    // A qualified self (<T as Trait>::f) keeps the trait's path
                    // and drops the type; a bare <T>::f keeps only the name.
                    TSNode inner = ts_node_named_child(*path, 0);
                    if (ts_node_is_null(inner) || kind(inner) != "qualified_type") {
                        head = text(*name);
                    } else {
                        auto alias = field(inner, Field::Alias);
                        if (!alias) return std::nullopt;
                        names.push_back(text(*name));
                        n = *alias;
                    }
                } else {
                    names.push_back(text(*name));
                    n = *path;
                }
            } else if (k == "generic_function" || k == "generic_type") {
                auto f = field(n, k == "generic_function" ? Field::Function : Field::Type);
                if (!f) return std::nullopt;
                n = *f;
            } else {
                return std::nullopt;
            }
        }
        std::string out = std::move(*head);
        for (auto it = names.rbegin(); it != names.rend(); ++it) out += "::" + *it;
        return out;
    }

    // Leaf tokens of a node, rendered with single spaces; comments are no tokens.
    void tokens(TSNode top, std::string& out) {
        std::vector<TSNode> stack{top};
        while (!stack.empty()) {
            TSNode n = stack.back();
            stack.pop_back();
            auto k = kind(n);
            if (k == "line_comment" || k == "block_comment") continue;
            if (ts_node_child_count(n) == 0 || k == "string_literal" || k == "raw_string_literal" ||
                k == "char_literal") {
                if (!out.empty()) out += ' ';
                out += text(n);
                continue;
            }
            auto kids = children(n, false);
            stack.insert(stack.end(), kids.rbegin(), kids.rend());
        }
    }

    // The path text of an attribute item.
    std::string attribute_path(TSNode item) {
        std::string path;
        for (TSNode a : children(item)) {
            if (kind(a) != "attribute") continue;
            if (ts_node_named_child_count(a) > 0) {
                if (auto p = path_text(ts_node_named_child(a, 0))) path = *p;
            }
        }
        return path;
    }
    // (path text, whole token text) of an attribute item.
    std::pair<std::string, std::string> attribute_parts(TSNode item) {
        std::string all;
        tokens(item, all);
        return {attribute_path(item), all};
    }

    // Maps a local name to a path, noting what it replaced.
    void set_alias(const std::string& name, std::string target) {
        auto it = aliases.find(name);
        alias_log.emplace_back(name, it == aliases.end() ? std::nullopt : std::optional<std::string>(it->second));
        aliases[name] = std::move(target);
    }

    void collect_use_aliases(TSNode top) {
        std::vector<std::pair<TSNode, std::string>> stack{{top, std::string()}};
        while (!stack.empty()) {
            auto [n, prefix] = std::move(stack.back());
            stack.pop_back();
            auto k = kind(n);
            if (k == "use_as_clause") {
                auto path = field(n, Field::Path);
                auto alias = field(n, Field::Alias);
                if (!path || !alias) continue;
                if (auto p = path_text(*path)) set_alias(text(*alias), prefix + *p);
            } else if (k == "scoped_use_list") {
                std::string next = prefix;
                if (auto path = field(n, Field::Path)) {
                    auto p = path_text(*path);
                    if (!p) continue;
                    next += *p + "::";
                }
                if (auto list = field(n, Field::List)) stack.emplace_back(*list, std::move(next));
            } else if (k == "use_list") {
                auto kids = children(n);
                for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, prefix);
            } else if (k == "use_wildcard") {
                continue;
            } else if (auto p = path_text(n)) {
                auto parts = split_path(*p);
                set_alias(parts.back(), prefix + *p);
            }
        }
    }
    void collect_top_level_uses(TSNode container) {
        for (TSNode c : children(container)) {
            if (kind(c) != "use_declaration") continue;
            if (auto arg = field(c, Field::Argument)) collect_use_aliases(*arg);
        }
    }

    std::string resolve(const std::string& path) const {
        return resolve_path(path, module_path, file.repository.crate_name, aliases);
    }

    // Queues the named children of `n`, to be visited in source order; a
    // function or module takes the attribute items directly before it
    // (comments between them allowed), as attributes_before gives them.
    void push_children(TSNode n) {
        if (!first_child(n)) return;
        const std::size_t first = tasks.size();
        pending_attributes.clear();
        do {
            TSNode c = ts_tree_cursor_current_node(&*cursor);
            if (!ts_node_is_named(c)) continue;
            auto k = kind(c);
            // A node without children holds nothing to visit.
            if (ts_node_child_count(c) > 0) {
                Task& t = tasks.emplace_back();
                t.node = c;
                if (k == "function_item" || k == "mod_item") t.attributes = pending_attributes;
            }
            carry_attributes(pending_attributes, c);
        } while (ts_tree_cursor_goto_next_sibling(&*cursor));
        // Taken from the back: the first child is visited first.
        std::reverse(tasks.begin() + static_cast<std::ptrdiff_t>(first), tasks.end());
    }

    void record_function(TSNode fn, const std::vector<TSNode>& attributes, const std::string* type_text) {
        auto name = field(fn, Field::Name);
        auto body = field(fn, Field::Body);
        if (!name) return;
        bool command = false;
        for (TSNode attr : attributes) {
            const std::string path = attribute_path(attr);
            if (path == "test") return;
            if (path == "tauri::command") command = true;
        }
        std::string qualified = module_path + "::" + (type_text ? *type_text + "::" : std::string()) + text(*name);

        std::string signature;
        std::optional<std::uint64_t> first, last;
        for (TSNode c : children(fn, false)) {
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
        auto stored = indexes.functions.insert_or_assign(qualified, std::move(entry)).first;

        if (!body) return;
        saved_functions.push_back(current_function);
        current_function = &stored->first;
        tasks.push_back(Task{Task::Kind::RestoreFunction, {}, {}, {}});
        push_children(*body);
    }

    void visit_item_impl(TSNode impl) {
        auto type = field(impl, Field::Type);
        if (!type) return;
        auto tk = kind(*type);
        // Primitive types are paths too (impl Trait for u8).
        if (tk != "type_identifier" && tk != "scoped_type_identifier" && tk != "generic_type" &&
            tk != "primitive_type")
            return;
        auto type_text = path_text(*type);
        if (!type_text) return;
        auto body = field(impl, Field::Body);
        if (!body) return;
        auto kids = children(*body);
        auto attrs = attributes_before(kids);
        for (std::size_t i = kids.size(); i-- > 0;)
            if (kind(kids[i]) == "function_item")
                tasks.push_back(Task{Task::Kind::ImplFunction, kids[i], std::move(attrs[i]), *type_text});
    }

    void visit_item_mod(TSNode mod, const std::vector<TSNode>& attributes) {
        auto name = field(mod, Field::Name);
        auto body = field(mod, Field::Body);
        if (!name) return;
        std::string mod_name = text(*name);
        if (mod_name == "tests") return;
        for (TSNode attr : attributes) {
            auto [path, all] = attribute_parts(attr);
            if (path == "cfg" && all.find("test") != std::string::npos) return;
        }
        if (!body) return;
        // An inner #![cfg(test)] at the top of the body belongs to the module too.
        for (TSNode c : children(*body)) {
            if (kind(c) != "inner_attribute_item") continue;
            auto [path, all] = attribute_parts(c);
            if (path == "cfg" && all.find("test") != std::string::npos) return;
        }
        saved_modules.emplace_back(module_path.size(), alias_log.size());
        module_path += "::" + mod_name;
        collect_top_level_uses(*body);
        tasks.push_back(Task{Task::Kind::RestoreModule, {}, {}, {}});
        push_children(*body);
    }

    void visit_expr_call(TSNode call) {
        auto callee = field(call, Field::Function);
        if (callee && current_function) {
            if (auto p = path_text(*callee)) {
                CallRecord rec;
                rec.caller_node = node_id;
                rec.callee = resolve(*p);
                rec.call_provenance = provenance_of(file, *current_function, first_line(call), last_line(call), "RUST_AST");
                rec.transport = "RUST_STATIC_CALL";
                rec.verified = true;
                indexes.calls.push_back(std::move(rec));
            }
        }
        push_children(call);
    }

    // A registration list: entries of outer attributes and a path, separated
    // by commas, a trailing comma allowed.
    void visit_macro(TSNode mac) {
        auto path = field(mac, Field::Macro);
        if (!path) return;
        auto p = path_text(*path);
        if (!p || *p != "tauri::generate_handler") return;
        TSNode body{};
        bool found = false;
        for (TSNode c : children(mac)) {
            if (kind(c) == "token_tree") {
                body = c;
                found = true;
            }
        }
        if (!found) return;
        auto all = children(body, false);
        std::vector<ListToken> toks;
        for (std::size_t i = 1; i + 1 < all.size(); ++i)  // inside the delimiters
            toks.push_back({std::string(kind(all[i])), text(all[i])});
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

    // Default methods of a trait are no functions of the index: their bodies
    // are walked as plain blocks, so their calls count only for a function
    // that encloses the whole trait, and items nested in them as anywhere else.
    void visit_trait(TSNode n) {
        auto body = field(n, Field::Body);
        if (!body) return;
        auto kids = children(*body);
        auto attrs = attributes_before(kids);
        for (std::size_t i = kids.size(); i-- > 0;) {
            if (kind(kids[i]) == "function_item") {
                if (auto fn_body = field(kids[i], Field::Body)) tasks.push_back(Task{Task::Kind::Children, *fn_body, {}, {}});
                continue;
            }
            tasks.push_back(Task{Task::Kind::Visit, kids[i], std::move(attrs[i]), {}});
        }
    }

    void visit(TSNode n, const std::vector<TSNode>& attributes) {
        auto k = kind(n);
        if (k == "function_item") return record_function(n, attributes, nullptr);
        if (k == "impl_item") return visit_item_impl(n);
        if (k == "mod_item") return visit_item_mod(n, attributes);
        if (k == "call_expression") return visit_expr_call(n);
        if (k == "macro_invocation") return visit_macro(n);
        if (k == "trait_item") return visit_trait(n);
        push_children(n);
    }

    // The traversal of the whole tree in source order.
    void walk(TSNode root) {
        push_children(root);
        while (!tasks.empty()) {
            Task t = std::move(tasks.back());
            tasks.pop_back();
            switch (t.kind) {
                case Task::Kind::Visit: visit(t.node, t.attributes); break;
                case Task::Kind::Children: push_children(t.node); break;
                case Task::Kind::ImplFunction: record_function(t.node, t.attributes, &t.type_text); break;
                case Task::Kind::RestoreFunction:
                    current_function = saved_functions.back();
                    saved_functions.pop_back();
                    break;
                case Task::Kind::RestoreModule: {
                    auto [path_size, log_size] = saved_modules.back();
                    saved_modules.pop_back();
                    module_path.resize(path_size);
                    while (alias_log.size() > log_size) {
                        auto& [name, earlier] = alias_log.back();
                        if (earlier) aliases[name] = std::move(*earlier);
                        else aliases.erase(name);
                        alias_log.pop_back();
                    }
                    break;
                }
            }
        }
    }
};

// The parser and its trees live in the ParseMemory their walk opens.
TSParser* rust_parser() {
    TSParser* parser = ts_parser_new();
    return ts_parser_set_language(parser, tree_sitter_rust()) ? parser : nullptr;
}

// The tree of `text` when it parses without error. One with errors is given
// back at once, so that a second parse does not hold two trees.
TSTree* parse_whole(TSParser* parser, const std::string& text) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
    if (tree && ts_node_has_error(ts_tree_root_node(tree))) {
        ts_tree_delete(tree);
        return nullptr;
    }
    return tree;
}

void walk_tree(const SourceFile& file, TSTree* tree, Indexes& indexes) {
    TSNode root = ts_tree_root_node(tree);
    Walker w{file, indexes, file.text, node_id_of(file), module_path_of(file.path, file.repository.crate_name)};
    w.collect_top_level_uses(root);
    w.walk(root);
}

}  // namespace

bool walk_rust_file(const SourceFile& file, Indexes& indexes) {
    ParseMemory memory;
    TSParser* parser = rust_parser();
    if (!parser) return false;
    TSTree* tree = parse_whole(parser, file.text);
    // A file the grammar refuses as written is parsed from its mended copy;
    // names and lines still come from the file, which has the same offsets.
    if (!tree) tree = parse_whole(parser, mend_for_grammar(file.text));
    if (!tree) return false;
    walk_tree(file, tree, indexes);
    return true;
}

bool walk_rust_file(const SourceFile& file, const std::string& parsed_text, Indexes& indexes) {
    if (parsed_text.size() != file.text.size()) return false;
    ParseMemory memory;
    TSParser* parser = rust_parser();
    if (!parser) return false;
    TSTree* tree = parse_whole(parser, parsed_text);
    if (!tree) return false;
    walk_tree(file, tree, indexes);
    return true;
}

std::string node_id_of(const SourceFile& file) { return file.repository.revision.component + ":" + file.path; }

SourceProvenance provenance_of(const SourceFile& file, std::string symbol, std::uint64_t start, std::uint64_t end,
                               std::string method) {
    return SourceProvenance{file.repository.revision.component,
                            file.repository.revision.head,
                            file.repository.revision.tree,
                            file.path,
                            std::move(symbol),
                            json::Usize{start},
                            json::Usize{end},
                            std::move(method),
                            file.blob};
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
