// Renders the offline viewer page from its embedded template and builds the
// public-safe page model. Writes nothing; all data reaches the page as JSON
// inside inert script blocks or as escaped text.
#include "vede/r1/viewer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "json/utf8.hpp"

namespace vede::r1::viewer {

// The page's text, which render_page copies to the sink from start to end. It fills four names
// there, __VEDE_JSON__, __VEDE_NAV_JSON__, __VEDE_PROFILE__ and __VEDE_STATIC__; whatever else
// follows the prefix __VEDE_ is written as it stands.
std::string_view viewer_template();

namespace {

// The fixed words that validate_for's refusals begin with. E3 covers the head of the navigation
// document, E2 a function and its references, E4 a target whose node is not in the projection, and
// E1 a repeated target, an empty rationale or a source that does not fit. The command-line tests
// spell out the same words, so changing one here breaks them.
constexpr std::string_view E1 = "navigation target lacks exact snapshot source provenance";
constexpr std::string_view E2 = "invalid navigation function coverage or reference";
constexpr std::string_view E3 = "navigation snapshot, node or local link mismatch";
constexpr std::string_view E4 = "unknown navigation node";

model::VedeError fail(std::string_view m) { return model::provenance_error(std::string(m)); }

class StringSink final : public json::TextSink {
public:
    // Holds a reference, so the string must outlive the sink. Pieces are appended to what the
    // string already holds; nothing is cleared first.
    explicit StringSink(std::string& out) : out_(out) {}
    void take(std::string_view piece) override { out_.append(piece); }

private:
    std::string& out_;
};

void write_script_json(const json::Value& value, json::TextSink& out) {
    ScriptSafeSink safe(out);
    json::TextWriter w(safe, false, {});
    w.value(value);
    // The writer is finished before the filter below it: whatever the writer still hands on must
    // pass through `safe` before safe.finish() releases the held bytes.
    w.finish();
    safe.finish();
}

}  // namespace

void ScriptSafeSink::take(std::string_view piece) {
    // With nothing held back the piece goes on without a copy. Otherwise the held bytes are put in
    // front of it and the whole is scanned again, so a separator cut as E2 | 80 A8 is seen in one
    // stretch. pass may hold bytes back again, which is why held_ is emptied before it is called.
    if (held_.empty()) return pass(piece);
    std::string joined = std::move(held_) + std::string(piece);
    held_.clear();
    pass(joined);
}

void ScriptSafeSink::finish() {
    // What is held is one or two bytes beginning with E2, too few for a separator, so it goes out
    // unescaped. Without this call a text that ends in such bytes would lose them.
    if (!held_.empty()) out_.take(held_);
    held_.clear();
}

namespace {

// The escape of the character at i, and its length; none for any other.
std::pair<std::string_view, std::size_t> escape_at(std::string_view s, std::size_t i) {
    // The caller must make sure that two more bytes follow an E2, since both are read here without
    // a check of the length; pass does so by holding back an E2 too near the end. U+2028 is E2 80
    // A8 in UTF-8 and U+2029 is E2 80 A9, hence the length of 3. Other characters that begin with
    // E2 get an empty escape and stay as they are.
    switch (s[i]) {
        case '&': return {"\\u0026", 1};
        case '<': return {"\\u003c", 1};
        case '>': return {"\\u003e", 1};
        case '\xE2':
            if (s[i + 1] == '\x80' && s[i + 2] == '\xA8') return {"\\u2028", 3};
            if (s[i + 1] == '\x80' && s[i + 2] == '\xA9') return {"\\u2029", 3};
            return {};
        default: return {};
    }
}

}  // namespace

void ScriptSafeSink::pass(std::string_view s) {
    // `run` is the start of the text not yet handed on. Unescaped stretches go out in one piece
    // each instead of byte by byte.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A separator's first bytes at the end of a piece wait for the next.
        if (s[i] == '\xE2' && i + 2 >= s.size()) {
            out_.take(s.substr(run, i - run));
            held_.assign(s.substr(i));
            return;
        }
        auto [escape, length] = escape_at(s, i);
        if (escape.empty()) continue;
        out_.take(s.substr(run, i - run));
        out_.take(escape);
        // Steps to the last byte of what was escaped; the loop's own ++i then leaves it. For a
        // separator at i = 5 the length is 3, so i becomes 7 and the next run starts at 8.
        i += length - 1;
        run = i + 1;
    }
    out_.take(s.substr(run));
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Both kinds of quotes are escaped along with the markup characters, so the result fits in an
    // attribute value as well as between tags. render_page uses it for both.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string script_json(const json::Value& value) {
    std::string out;
    StringSink sink(out);
    write_script_json(value, sink);
    return out;
}

bool is_local_link(std::string_view text) {
    std::size_t i = 0;
    // Walks whole code points, not bytes, because the control characters 128 to 159 take two bytes
    // in UTF-8. Text that does not decode is refused at the first bad byte.
    while (i < text.size()) {
        std::uint32_t cp = 0;
        std::size_t len = json::utf8::decode(text.substr(i), cp);
        if (len == 0) return false;
        if (cp <= 31 || (cp >= 127 && cp <= 159) || cp == '\\') return false;
        i += len;
    }
    if (text.size() >= 8 && text.starts_with("file:///")) return true;
    // The ban on ":" keeps out every URL with a scheme, and the ban on a leading "/" keeps out
    // "/guide.html" as well as "//host/guide.html". "docs/a.html#part-2" passes; empty text does
    // not.
    return !text.empty() && text.find(':') == std::string_view::npos && text.front() != '/';
}

json::Value public_safe_model(const std::vector<Projection>& projections) {
    // The ids of all projections are gathered before an alias is given, so a node that stands in
    // several projections has the same alias in each. Numbers follow the ascending order of the
    // ids, from 1: with the ids "a" and "b", "a" becomes component-1.
    std::set<std::string> ids;
    for (const auto& p : projections)
        for (const auto& [id, n] : p.nodes) ids.insert(id);
    std::map<std::string, std::string> alias;
    std::size_t n = 0;
    for (const auto& id : ids) alias[id] = "component-" + std::to_string(++n);

    // The aliases do not sort as the ids they stand for ("component-10"
    // before "component-2"): members are gathered first and sorted once,
    // since placing each in turn would move all the others, at every one.
    json::Array out;
    for (const auto& p : projections) {
        std::vector<json::Member> nodes;
        nodes.reserve(p.nodes.size());
        for (const auto& [id, node] : p.nodes) {
            json::Object o;
            // The path is replaced by the alias as well, since it would otherwise tell what the
            // alias hides. The kind is kept as it is.
            o.insert_or_assign("canonical_path", alias[id]);
            o.insert_or_assign("id", alias[id]);
            o.insert_or_assign("kind", std::string(json::enum_name(node.kind)));
            o.insert_or_assign("owner", "REDACTED");
            json::Value parent;
            // A parent that is among no projection's nodes has no alias; `parent` then keeps its
            // default value, and the real id does not reach the model.
            if (node.parent)
                if (auto it = alias.find(*node.parent); it != alias.end()) parent = it->second;
            o.insert_or_assign("parent", std::move(parent));
            nodes.push_back(json::Member{alias[id], std::move(o)});
        }
        std::vector<json::Member> edges;
        edges.reserve(p.edges.size());
        std::size_t e = 0;
        for (const auto& [id, edge] : p.edges) {
            // Edge numbers start at 0 again in each projection, unlike the component numbers, so
            // "edge-0" of two projections need not be the same edge.
            std::string a = "edge-" + std::to_string(e++);
            json::Object o;
            o.insert_or_assign("findings", json::Array{});
            o.insert_or_assign("from", alias[edge.from]);
            o.insert_or_assign("id", a);
            o.insert_or_assign("reconciliation_state", std::string(json::enum_name(edge.reconciliation_state)));
            o.insert_or_assign("relationship", std::string(json::enum_name(edge.relationship)));
            o.insert_or_assign("to", alias[edge.to]);
            edges.push_back(json::Member{std::move(a), std::move(o)});
        }
        json::Object obj;
        obj.insert_or_assign("edges", json::Object::from_unsorted(std::move(edges)));
        obj.insert_or_assign("findings", json::Array{});
        obj.insert_or_assign("kind", std::string(json::enum_name(p.kind)));
        obj.insert_or_assign("nodes", json::Object::from_unsorted(std::move(nodes)));
        obj.insert_or_assign("snapshot_id", p.snapshot_id);
        out.emplace_back(std::move(obj));
    }
    return out;
}

namespace {

// One of the four navigation messages, then the member and the rule it
// broke: the message stays what a caller matches on, the rest is the way on.
model::VedeError refuse(std::string_view message, const std::string& why) {
    return fail(std::string(message) + ": " + why);
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Words for a count inside a refusal: 0 gives "no target", 1 "one target" and 3 "3 targets".
std::string targets_text(std::size_t n) {
    return n == 0 ? "no target" : n == 1 ? "one target" : std::to_string(n) + " targets";
}

// The rule of is_local_link in words, for the refusals. Keep the two in step when either changes.
constexpr std::string_view LOCAL_LINK = "a relative reference (no \":\", not beginning with \"/\") or a file:/// URL, "
                                        "with no control character or backslash";

}  // namespace

model::VedeResult<void> NavigationContext::validate_for(const Projection& projection) const {
    // Checks run from the head of the document down to each function's targets, and the first rule
    // broken ends them. Nothing is gathered, so a document with two mistakes is refused for the
    // earlier one.
    if (schema != "quenvale.code-navigation.v1")
        return std::unexpected(refuse(E3, "`schema` is " + in_quotes(schema) + ", not \"quenvale.code-navigation.v1\""));
    if (snapshot_id != projection.snapshot_id)
        return std::unexpected(refuse(E3, "`snapshot_id` is " + in_quotes(snapshot_id) + ", not the snapshot's " +
                                              in_quotes(projection.snapshot_id) + "; take it from the snapshot"));
    if (!projection.nodes.contains(preferred_node_id))
        return std::unexpected(refuse(E3, "`preferred_node_id` " + in_quotes(preferred_node_id) +
                                              " is no node of the snapshot; name one of the keys of its `nodes`"));
    if (!is_local_link(start_here_href))
        return std::unexpected(
            refuse(E3, "`start_here_href` " + in_quotes(start_here_href) + " is not a local link: " + std::string(LOCAL_LINK)));
    // render_page appends "#function-" and the id to this link, so "guide.html" becomes
    // "guide.html#function-save-note". A fragment already in it would leave two in one link.
    if (start_here_href.find('#') != std::string::npos)
        return std::unexpected(refuse(E3, "`start_here_href` " + in_quotes(start_here_href) +
                                              " holds a fragment (#); name the page alone, the viewers add "
                                              "#function-ID to it"));
    for (const auto& [name, root] : repository_roots)
        if (root.size() < 8 || !root.starts_with("file:///") || !is_local_link(root))
            return std::unexpected(refuse(E3, "`repository_roots` " + in_quotes(name) + " is " + in_quotes(root) +
                                                  ", not a file:/// URL of a local folder"));
    std::set<std::string> seen;
    for (const auto& fn : functions) {
        const std::string of = "function " + in_quotes(fn.id) + ": ";
        // The narrow alphabet lets the id stand unchanged in a link's fragment. The emptiness test
        // is needed because all_of is true for an empty range.
        bool id_ok = !fn.id.empty() && std::all_of(fn.id.begin(), fn.id.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        });
        if (!id_ok)
            return std::unexpected(refuse(E2, "function `id` " + in_quotes(fn.id) +
                                                  " is not one or more lower-case letters, digits and \"-\""));
        if (!seen.insert(fn.id).second)
            return std::unexpected(refuse(E2, of + "its `id` is given to another function before it; each is unique"));
        for (const auto& [member, text] : {std::pair<std::string_view, const std::string*>{"label", &fn.label},
                                           {"definition", &fn.definition},
                                           {"scope_note", &fn.scope_note}})
            if (text->empty()) return std::unexpected(refuse(E2, of + "its `" + std::string(member) + "` is empty"));
        // Status and targets must agree in both directions: a partial mapping without targets is
        // refused, and so is a future requirement that has one. Any other status fails whatever
        // its targets.
        bool status_ok = (fn.status == "PARTIAL_SOURCE_MAPPING" && !fn.targets.empty()) ||
                         ((fn.status == "UNMAPPED_IN_BASELINE" || fn.status == "FUTURE_REQUIREMENT") && fn.targets.empty());
        if (!status_ok)
            return std::unexpected(refuse(
                E2, of + "its `status` " + in_quotes(fn.status) + " with " + targets_text(fn.targets.size()) +
                        "; PARTIAL_SOURCE_MAPPING takes at least one target, UNMAPPED_IN_BASELINE and "
                        "FUTURE_REQUIREMENT none"));
        for (const auto& ref : fn.references) {
            if (!is_local_link(ref.href))
                return std::unexpected(refuse(E2, of + "the `href` " + in_quotes(ref.href) + " of its reference " +
                                                      in_quotes(ref.label) + " is not a local link: " +
                                                      std::string(LOCAL_LINK)));
            if (ref.kind != "TEST_SOURCE" && ref.kind != "DOCUMENTATION" && ref.kind != "RETAINED_EVIDENCE")
                return std::unexpected(refuse(E2, of + "the `kind` " + in_quotes(ref.kind) + " of its reference " +
                                                      in_quotes(ref.label) +
                                                      " is none of TEST_SOURCE, DOCUMENTATION and RETAINED_EVIDENCE"));
        }
        // Duplicates are judged by node and symbol together, so a function may name one node twice
        // as long as the symbols differ.
        std::set<std::pair<std::string, std::string>> targets;
        for (const auto& t : fn.targets) {
            const std::string target = of + "its target " + in_quotes(t.node_id);
            auto node = projection.nodes.find(t.node_id);
            if (node == projection.nodes.end())
                return std::unexpected(
                    refuse(E4, target + " is no node of the snapshot; name one of the keys of its `nodes`"));
            if (!targets.insert({t.node_id, t.source.symbol}).second)
                return std::unexpected(refuse(E1, target + " is given twice with the `source.symbol` " +
                                                      in_quotes(t.source.symbol) + "; give each once"));
            if (t.rationale.empty()) return std::unexpected(refuse(E1, target + " has an empty `rationale`"));
            const NodeFact& n = node->second;
            // Ties the source to the node it is given for. The provenance check below would also
            // accept a source that belongs to some other node of the snapshot.
            if (n.repository != t.source.repository || n.canonical_path != t.source.file || n.revision != t.source.revision)
                return std::unexpected(refuse(
                    E1, target + " has a `source` of the repository " + in_quotes(t.source.repository) + ", file " +
                            in_quotes(t.source.file) + " and revision " + in_quotes(t.source.revision) +
                            ", where the node is of " + in_quotes(n.repository) + ", " + in_quotes(n.canonical_path) +
                            " and " + in_quotes(n.revision)));
            // The whole source record must be found, not just its file and symbol. This looks
            // through the edges once for every target.
            bool listed = std::any_of(projection.edges.begin(), projection.edges.end(),
                                      [&](const auto& e) { return e.second.provenance.contains(t.source); });
            if (!listed)
                return std::unexpected(refuse(E1, target + " has a `source` that no edge of the snapshot lists in "
                                                           "its `provenance`; copy it, member for member, from one "
                                                           "of the snapshot's edges"));
        }
    }
    return {};
}

model::VedeResult<std::string> render_navigation_viewer(const std::vector<Projection>& projections, bool public_safe,
                                                        const NavigationContext* navigation) {
    std::string out;
    StringSink sink(out);
    // On failure the error is returned and the text gathered so far is dropped, so this overload
    // yields a whole page or none.
    if (auto r = render_navigation_viewer(projections, public_safe, navigation, sink); !r)
        return std::unexpected(r.error());
    return out;
}

namespace {

void directory_entry(std::string& directory, std::size_t index, std::string_view path, std::string_view id,
                     std::string_view kind) {
    // Callers pass plain text: path, id and kind are escaped here. Escaping them beforehand would
    // show "&amp;amp;" on the page.
    directory += "<details id=\"static-node-" + std::to_string(index) + "\"><summary>" + escape_html(path) +
                 "</summary><p><code>" + escape_html(id) + "</code></p><p>" + escape_html(kind) + "</p></details>";
}

// The page of one profile: the engineering page of `projections` (with its
// navigation document, if any), or the public-safe page of its model.
model::VedeResult<void> render_page(const std::vector<Projection>* projections, const json::Value* public_model,
                                    const NavigationContext* nav, json::TextSink& page) {
    // Exactly one of `projections` and `public_model` is set, and which one decides the profile.
    // `nav` may be given only with `projections`, which is dereferenced without a test of its own.
    const bool public_safe = public_model != nullptr;
    if (nav) {
        if (projections->empty()) return std::unexpected(fail("navigation requires snapshot projection"));
        if (auto v = nav->validate_for(projections->front()); !v) return std::unexpected(v.error());
        // validate_for has compared the first projection alone; this holds the others to the same
        // snapshot. Emptiness was ruled out before front() was called.
        for (const auto& p : *projections)
            if (p.snapshot_id != nav->snapshot_id) return std::unexpected(fail("mixed navigation projection snapshots"));
    }

    // The directory of the first projection's nodes, in the order of their ids.
    std::string directory;
    std::size_t index = 0;
    if (public_safe) {
        const json::Value& model = *public_model;
        // The public model can come straight from a caller of render_public_safe_viewer, so its
        // shape is tested at each step. A model of another shape gives an empty directory, and a
        // node without a string path is listed under its key.
        const json::Value* nodes =
            model.is_array() && !model.as_array().empty() ? model.as_array().front().get("nodes") : nullptr;
        if (nodes && nodes->is_object()) {
            for (const auto& m : nodes->as_object()) {
                const json::Value* path = m.value.get("canonical_path");
                const json::Value* kind = m.value.get("kind");
                directory_entry(directory, index++, path && path->is_string() ? path->as_string() : m.key, m.key,
                                kind && kind->is_string() ? kind->as_string() : "");
            }
        }
    } else if (!projections->empty()) {
        for (const auto& [id, node] : projections->front().nodes)
            directory_entry(directory, index++, node.canonical_path, id, json::enum_name(node.kind));
    }
    // Stays a default value when there is no navigation document, and is still written where the
    // template asks for it.
    json::Value nav_value;
    if (nav) {
        directory += "<h3>기능 연결 상태</h3>";
        for (const auto& fn : nav->functions) {
            // The element opened here is closed after the loop over the targets, so their lines
            // stand inside it. Document text is escaped piece by piece as it is joined in.
            directory += "<details><summary>" + escape_html(fn.label) + "</summary><p>" + escape_html(fn.definition) +
                         "</p><p>" + escape_html(fn.status) + "</p><p>" + escape_html(fn.scope_note) + "</p><a href=\"" +
                         escape_html(nav->start_here_href) + "#function-" + escape_html(fn.id) + "\">기능 설명 열기</a>";
            for (const auto& t : fn.targets)
                directory += "<p><code>" + escape_html(t.node_id) + "</code> · " + escape_html(t.rationale) + " · " +
                             escape_html(t.source.file) + ":" + std::to_string(t.source.start_line.value) + "</p>";
            directory += "</details>";
        }
        // Converted before the template is started, so a failure here leaves the sink untouched.
        auto v = json::to_value(*nav);
        if (!v) return std::unexpected(fail(v.error().to_string()));
        nav_value = std::move(*v);
    }
    // The engineering page's data is the projections' value tree, written
    // straight from them.
    auto write_data = [&]() -> model::VedeResult<void> {
        if (public_safe) {
            write_script_json(*public_model, page);
            return {};
        }
        ScriptSafeSink safe(page);
        json::Error err;
        // The one step that can fail after output has begun: the sink may by then hold the start
        // of a page, and its owner has to discard it.
        if (!json::write_value_form(*projections, safe, err)) return std::unexpected(fail(err.to_string()));
        safe.finish();
        return {};
    };

    // Each placeholder is filled at its template position only, so data that
    // happens to spell a placeholder's name stays as written.
    std::string_view tpl = viewer_template();
    const std::string_view profile = public_safe ? "PUBLIC_SAFE" : "ENGINEERING";
    std::size_t pos = 0;
    // Copies the text up to the next "__VEDE_", fills the name found there and goes on after it.
    // The steps are the lengths of the names: "__VEDE_JSON__" is 13 characters, so a placeholder
    // at 100 continues at 113. A changed name needs its number changed too.
    while (pos < tpl.size()) {
        auto next = tpl.find("__VEDE_", pos);
        if (next == std::string_view::npos) {
            page.take(tpl.substr(pos));
            break;
        }
        page.take(tpl.substr(pos, next - pos));
        std::string_view rest = tpl.substr(next);
        if (rest.starts_with("__VEDE_JSON__")) {
            if (auto r = write_data(); !r) return r;
            pos = next + 13;
        } else if (rest.starts_with("__VEDE_NAV_JSON__")) {
            write_script_json(nav_value, page);
            pos = next + 17;
        } else if (rest.starts_with("__VEDE_PROFILE__")) {
            page.take(profile);
            pos = next + 16;
        } else if (rest.starts_with("__VEDE_STATIC__")) {
            page.take(directory);
            pos = next + 15;
        } else {
            // An unknown name keeps its prefix and the search goes on 7 characters later. Without
            // that step the same prefix would be found again without end.
            page.take("__VEDE_");
            pos = next + 7;
        }
    }
    return {};
}

}  // namespace

model::VedeResult<void> render_navigation_viewer(const std::vector<Projection>& projections, bool public_safe,
                                                 const NavigationContext* navigation, json::TextSink& page) {
    // The public-safe branch drops `navigation` without checking it, so a document that would be
    // refused for the engineering page does not stop this one.
    if (!public_safe) return render_page(&projections, nullptr, navigation, page);
    const json::Value model = public_safe_model(projections);
    return render_page(nullptr, &model, nullptr, page);
}

model::VedeResult<void> render_public_safe_viewer(const json::Value& public_model, json::TextSink& page) {
    return render_page(nullptr, &public_model, nullptr, page);
}

}  // namespace vede::r1::viewer
