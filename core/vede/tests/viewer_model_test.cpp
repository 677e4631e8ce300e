// The viewer's building blocks: escaping, script-safe JSON, local links, the
// public-safe model's aliases and the navigation document's checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vede/r1/snapshot.hpp"
#include "vede/r1/viewer.hpp"

namespace {

using namespace vede::r1;
using namespace vede::r1::viewer;

TEST(ViewerText, EscapingAndScriptJson) {
    // Every character is escaped once: "<" becomes "&lt;" and not "&amp;lt;", which a replacement
    // of "&" after the others would produce.
    EXPECT_EQ(escape_html("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&#39;");
    json::Object o;
    // The six bytes are U+2028 and U+2029, which JSON allows raw in strings but older JavaScript
    // treats as line ends. The é shows that other non-ASCII text passes through unescaped.
    o.insert_or_assign("label", "</script><b>&\xE2\x80\xA8\xE2\x80\xA9é");
    auto text = script_json(json::Value(std::move(o)));
    EXPECT_EQ(text, "{\"label\":\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\\u2028\\u2029é\"}");
    // The replacements are ordinary JSON escapes, so a parser gives back the original label.
    auto back = json::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get("label")->as_string(), "</script><b>&\xE2\x80\xA8\xE2\x80\xA9é");
}

// Cut anywhere, even inside a three-byte line separator, the text comes out
// as script_json makes it whole; a separator's first bytes at the very end
// stay as they are.
TEST(ViewerText, ScriptSafePiecesCutAnywhere) {
    // The euro sign shares its first byte with the separators, and the lone E2 80 before the quote
    // shares two. Bytes held back as a possible separator must therefore come out unchanged when
    // the next byte does not fit.
    const std::string compact = "[\"a\xE2\x80\xA8<b>\xE2\x80\xA9&\xE2\x82\xAC\xE2\x80\",\"\xE2\x80\xA8\"]";
    const std::string expected = "[\"a\\u2028\\u003cb\\u003e\\u2029\\u0026\xE2\x82\xAC\xE2\x80\",\"\\u2028\"]";
    struct Text final : json::TextSink {
        std::string text;
        void take(std::string_view piece) override { text += piece; }
    };
    // The two loops try every split into three pieces, empty ones included: 26 bytes have 27 cut
    // positions, which makes 27 × 28 / 2 = 378 runs. With second = cut + 1 a separator can arrive
    // one byte per piece.
    for (std::size_t cut = 0; cut <= compact.size(); ++cut) {
        for (std::size_t second = cut; second <= compact.size(); ++second) {
            Text out;
            ScriptSafeSink safe(out);
            safe.take(std::string_view(compact).substr(0, cut));
            safe.take(std::string_view(compact).substr(cut, second - cut));
            safe.take(std::string_view(compact).substr(second));
            // Without finish() a sink could still hold bytes it kept back while waiting for the
            // rest of a separator.
            safe.finish();
            EXPECT_EQ(out.text, expected) << cut << " " << second;
        }
    }
    // The text ends inside a possible separator, so here it is finish() that has to settle the
    // bytes held back.
    for (std::string_view tail : {"\xE2", "\xE2\x80"}) {
        Text out;
        ScriptSafeSink safe(out);
        safe.take("\"x");
        safe.take(tail);
        safe.finish();
        EXPECT_EQ(out.text, "\"x" + std::string(tail));
    }
}

TEST(ViewerText, LocalLinks) {
    // Accepted are relative paths, with or without a fragment, and file URLs with an empty host.
    // "C:/x" is refused along with web addresses and absolute paths, and so are backslashes, empty
    // text and control characters. C2 85 is U+0085, a control character beyond ASCII; its literal
    // is split because "\x851" would read as one longer hex escape.
    struct Case {
        const char* text;
        bool local;
    } cases[] = {{"guide.html", true},          {"docs/a.html#part-2", true},  {"file:///home/u/repo", true},
                 {"/abs/guide.html", false},    {"https://example.com", false}, {"C:/x", false},
                 {"file://host/share", false},  {"a\\b", false},               {"", false},
                 {"line\nbreak", false},        {"c\xC2\x85" "1", false}};
    for (const auto& c : cases) EXPECT_EQ(is_local_link(c.text), c.local) << c.text;
}

// Makes nodes "na", "nb", "nc" and so on. The first is the root and the parent of all the others.
// Ids are one letter counted up from 'a', so more than 26 nodes would run past 'z'.
Projection projection_with(int nodes) {
    Projection p;
    p.snapshot_id = "sha256:x";
    for (int i = 0; i < nodes; ++i) {
        std::string id = "n" + std::string(1, static_cast<char>('a' + i));
        p.nodes[id] = NodeFact{id, vede::model::EntityKind::Module, "OWNER", "src/" + id + ".rs",
                               i == 0 ? std::nullopt : std::optional<std::string>("na"), "app", "rev"};
    }
    return p;
}

TEST(PublicSafeModel, AliasesAreSharedAndOrderedByteWise) {
    // Twelve nodes bring in two-digit aliases, without which byte order and number order would
    // look the same.
    auto p = projection_with(12);
    EdgeFact e;
    e.id = "e1";
    e.from = "nb";
    e.to = "nc";
    p.edges["e1"] = e;
    // The same nodes under another kind and without edges, to check that the model holds one entry
    // per projection in the order given.
    auto second = p;
    second.kind = ProjectionKind::Drift;
    second.edges.clear();
    auto model = public_safe_model({p, second});
    ASSERT_EQ(model.as_array().size(), 2u);
    const auto& first = model.as_array()[0];
    std::vector<std::string> keys;
    for (const auto& m : first.get("nodes")->as_object()) keys.push_back(m.key);
    // Keys compare as text, so "component-1" is followed by "component-10", "component-11" and
    // "component-12", and "component-2" comes after those.
    EXPECT_EQ(keys.front(), "component-1");
    EXPECT_EQ(keys[1], "component-10");
    const auto& root = *first.get("nodes")->get("component-1");
    EXPECT_TRUE(root.get("parent")->is_null());
    EXPECT_EQ(root.get("owner")->as_string(), "REDACTED");
    // "nb" has become component-2, and its parent is given by alias as well, so no original id
    // shows through.
    EXPECT_EQ(first.get("nodes")->get("component-2")->get("parent")->as_string(), "component-1");
    // Edge aliases count from 0, component aliases from 1.
    const auto& edge = *first.get("edges")->get("edge-0");
    EXPECT_EQ(edge.get("from")->as_string(), "component-2");
    // The interface is left out altogether, whereas the owner stays as a member with a placeholder
    // value.
    EXPECT_EQ(edge.get("interface"), nullptr);
    EXPECT_EQ(model.as_array()[1].get("kind")->as_string(), "DRIFT");
}

SourceProvenance sourced_place() { return {"app", "rev", "tree", "src/nb.rs", "app::f", {3}, {4}, "RUST_AST", "blob"}; }

// Two nodes and one edge from na to nb whose provenance is sourced_place().
Projection projection_with_sourced_edge() {
    auto p = projection_with(2);
    EdgeFact e;
    e.id = "e";
    e.from = "na";
    e.to = "nb";
    // This list is what makes a navigation target valid: its source has to equal one of the places
    // listed on an edge.
    e.provenance = {sourced_place()};
    p.edges["e"] = e;
    return p;
}

TEST(NavigationContext, ChecksInTheirOrder) {
    const SourceProvenance src = sourced_place();
    auto p = projection_with_sourced_edge();
    // The initialiser is positional, so a new or moved member in NavigationContext has to be
    // followed here and in the rendering test.
    NavigationContext base{"quenvale.code-navigation.v1", "sha256:x", "t", "s", {}, "guide.html", "nb",
                           {{"app", "file:///repo"}}, {}};
    NavigationFunction fn{"save-note", "Save", "Stores", "PARTIAL_SOURCE_MAPPING", "note",
                          {NavigationTarget{"nb", src, "why"}}, {NavigationReference{"Doc", "docs/a.html#x", "DOCUMENTATION", "all"}}};
    base.functions = {fn};
    // The unchanged document must pass first; otherwise a case below could fail for a reason other
    // than its own change.
    ASSERT_TRUE(base.validate_for(p));

    const std::string E1 = "navigation target lacks exact snapshot source provenance";
    const std::string E2 = "invalid navigation function coverage or reference";
    const std::string E3 = "navigation snapshot, node or local link mismatch";
    const std::string E4 = "unknown navigation node";
    // Each message, then the member and the rule it broke.
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each gets a
        // fresh copy of the valid document and breaks one thing in it.
        void (*change)(NavigationContext&);
        std::string message, member;
    } cases[] = {
        {"other snapshot", [](NavigationContext& n) { n.snapshot_id = "sha256:y"; }, E3,
         "`snapshot_id` is \"sha256:y\", not the snapshot's \"sha256:x\"; take it from the snapshot"},
        {"fragment in start", [](NavigationContext& n) { n.start_here_href = "guide.html#top"; }, E3,
         "`start_here_href` \"guide.html#top\" holds a fragment (#)"},
        {"root with a host", [](NavigationContext& n) { n.repository_roots["app"] = "file://host/repo"; }, E3,
         "`repository_roots` \"app\" is \"file://host/repo\", not a file:/// URL"},
        {"upper-case id", [](NavigationContext& n) { n.functions[0].id = "Save"; }, E2,
         "function `id` \"Save\" is not one or more lower-case letters, digits and \"-\""},
        {"same id twice", [](NavigationContext& n) { n.functions.push_back(n.functions[0]); }, E2,
         "function \"save-note\": its `id` is given to another function before it"},
        {"future with target", [](NavigationContext& n) { n.functions[0].status = "FUTURE_REQUIREMENT"; }, E2,
         "function \"save-note\": its `status` \"FUTURE_REQUIREMENT\" with one target; PARTIAL_SOURCE_MAPPING takes at "
         "least one target, UNMAPPED_IN_BASELINE and FUTURE_REQUIREMENT none"},
        {"unknown reference kind", [](NavigationContext& n) { n.functions[0].references[0].kind = "WIKI"; }, E2,
         "function \"save-note\": the `kind` \"WIKI\" of its reference \"Doc\" is none of TEST_SOURCE"},
        {"unknown node", [](NavigationContext& n) { n.functions[0].targets[0].node_id = "zz"; }, E4,
         "function \"save-note\": its target \"zz\" is no node of the snapshot"},
        {"same target twice", [](NavigationContext& n) { n.functions[0].targets.push_back(n.functions[0].targets[0]); }, E1,
         "function \"save-note\": its target \"nb\" is given twice with the `source.symbol`"},
        {"end line differs", [](NavigationContext& n) { n.functions[0].targets[0].source.end_line.value = 5; }, E1,
         "function \"save-note\": its target \"nb\" has a `source` that no edge of the snapshot lists"},
    };
    for (const auto& c : cases) {
        auto n = base;
        c.change(n);
        auto r = n.validate_for(p);
        ASSERT_FALSE(r) << c.name;
        // Only the beginning is compared, the general message, a colon and the member at fault, so
        // the rest of the sentence may change. The reference kind case relies on this: its
        // expected text stops after the first allowed kind.
        EXPECT_TRUE(r.error().message.starts_with(c.message + ": " + c.member)) << c.name << ": " << r.error().message;
    }
}

TEST(RenderViewer, FillsEveryPlaceholderAndEmbedsNoMarkupFromData) {
    auto p = projection_with(2);
    // The path carries markup and also the text of one of the template's placeholders, to show
    // that data put into the page is not itself searched for placeholders.
    p.nodes["na"].canonical_path = "<img src=x onerror=alert(1)>__VEDE_PROFILE__";
    auto eng = render_navigation_viewer({p}, false, nullptr);
    ASSERT_TRUE(eng);
    EXPECT_EQ(eng->find("__VEDE_JSON__"), std::string::npos);
    EXPECT_EQ(eng->find("<img src=x"), std::string::npos);
    // The markup arrives escaped and the placeholder text is still there unfilled, so the path was
    // inserted as data.
    EXPECT_NE(eng->find("&lt;img src=x onerror=alert(1)&gt;__VEDE_PROFILE__"), std::string::npos);
    EXPECT_NE(eng->find("VEDE · READ-ONLY CODE NAVIGATION · ENGINEERING"), std::string::npos);
    EXPECT_NE(eng->find("<script type=\"application/json\" id=\"navigation-data\">null</script>"), std::string::npos);
    // No projections at all is valid as long as there is no navigation document; the data block is
    // then an empty array.
    auto empty = render_navigation_viewer({}, true, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_NE(empty->find("id=\"vede-data\">[]</script>"), std::string::npos);
    EXPECT_NE(empty->find("data-profile=\"PUBLIC_SAFE\""), std::string::npos);
}

TEST(RenderViewer, NavigationDocumentRulesAndFunctionList) {
    const SourceProvenance src = sourced_place();
    auto p = projection_with_sourced_edge();
    NavigationContext nav{"quenvale.code-navigation.v1", "sha256:x", "t", "s", {}, "guide.html", "nb", {}, {}};
    // The label holds characters that matter in HTML, in JSON strings and to the end of a script
    // element, as it is written both into the visible list and into a script block.
    nav.functions = {NavigationFunction{"save-note", "Save & \"keep\" </script>", "Stores", "PARTIAL_SOURCE_MAPPING",
                                        "note", {NavigationTarget{"nb", src, "why"}}, {}}};

    auto eng = render_navigation_viewer({p}, false, &nav);
    ASSERT_TRUE(eng) << eng.error().message;
    // The link is start_here_href plus "#function-" and the function's id. The target line shows
    // node, rationale and path with the start line, hence "src/nb.rs:3".
    EXPECT_NE(eng->find("<h3>기능 연결 상태</h3><details><summary>Save &amp; &quot;keep&quot; &lt;/script&gt;</summary>"
                        "<p>Stores</p><p>PARTIAL_SOURCE_MAPPING</p><p>note</p><a href=\"guide.html#function-save-note\">"
                        "기능 설명 열기</a><p><code>nb</code> · why · src/nb.rs:3</p></details>"),
              std::string::npos);
    // In the navigation block the label cannot close the script element.
    EXPECT_NE(eng->find("Save \\u0026 \\\"keep\\\" \\u003c/script\\u003e"), std::string::npos);
    // The label ends in "</script>" and a JSON string ends in a quote, so this sequence would
    // appear if the label had been written raw.
    EXPECT_EQ(eng->find("</script>\""), std::string::npos);

    // The public-safe page never carries the document, even an invalid one.
    auto other = nav;
    other.snapshot_id = "sha256:other";
    // Rendering succeeds although the document names another snapshot, which shows that the
    // public-safe page does not validate it.
    auto pub = render_navigation_viewer({p}, true, &other);
    ASSERT_TRUE(pub);
    EXPECT_NE(pub->find("id=\"navigation-data\">null</script>"), std::string::npos);
    EXPECT_EQ(pub->find("기능 연결 상태"), std::string::npos);

    // Differs from p in kind and snapshot id. The document matches p, so the third case fails for
    // the mixture and not for the document.
    auto drift = p;
    drift.kind = ProjectionKind::Drift;
    drift.snapshot_id = "sha256:y";
    struct Case {
        const char* name;
        std::vector<Projection> projections;
        const NavigationContext* document;
        std::string message;
    } cases[] = {
        {"no projection", {}, &nav, "navigation requires snapshot projection"},
        {"document of another snapshot", {p}, &other,
         "navigation snapshot, node or local link mismatch: `snapshot_id` is \"sha256:other\", not the snapshot's "
         "\"sha256:x\"; take it from the snapshot"},
        {"projections of two snapshots", {p, drift}, &nav, "mixed navigation projection snapshots"},
    };
    for (const auto& c : cases) {
        auto r = render_navigation_viewer(c.projections, false, c.document);
        ASSERT_FALSE(r) << c.name;
        // Here the whole message is compared, including the advice after the semicolon, so a
        // change of wording has to be made in this table too.
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_EQ(r.error().code, vede::model::VedeErrorCode::InvalidProvenance) << c.name;
    }
}

// The page written piece by piece into a sink is the page as one text, and
// its data block the projections' value tree made script-safe, however the
// pieces fall across an escape or a three-byte line separator.
TEST(RenderViewer, APageWrittenInPiecesIsThePageAsOneText) {
    std::vector<Projection> projections{projection_with(1)};
    Projection& p = projections.front();
    // The last two marks begin like a separator without being one. The list wraps round, so the
    // lone E2 is followed by E2 80 A8: after a false start the second E2 must count as a new
    // beginning.
    const std::string marks[] = {"\xE2\x80\xA8", "\xE2\x80\xA9", "<", ">", "&", "\xE2\x82\xAC", "\xE2"};
    for (int i = 0; i < 4000; ++i) {
        std::string id = "n" + std::to_string(i);
        // The padding runs through 13 lengths and the marks through 7 starting points. The numbers
        // share no factor, so the pairing repeats only after 91 nodes, which moves the marks
        // against the piece boundaries.
        std::string path = "src/" + std::string(static_cast<std::size_t>(i % 13), 'x');
        for (int k = 0; k < 20; ++k) path += marks[(i + k) % 7];
        path += ".rs";
        p.nodes[id] = NodeFact{id, vede::model::EntityKind::Module, "OWNER", path, std::nullopt, "app", "rev"};
    }
    // The copy is taken before push_back, which may move the vector's storage and leave p
    // dangling; p must not be used after that.
    auto second = p;
    second.kind = ProjectionKind::Drift;
    projections.push_back(second);

    // The reference text comes from the value tree and the loop below, not from ScriptSafeSink, so
    // a mistake in the sink cannot hide in the expectation.
    const std::string expected_data = json::to_value(projections).value().to_compact();
    std::string safe;
    // For a separator i moves on by 2 and the loop adds 1, which skips its three bytes. Near the
    // end compare() looks at the bytes that are left, so a cut separator does not match and is
    // copied as it is.
    for (std::size_t i = 0; i < expected_data.size(); ++i) {
        const char c = expected_data[i];
        if (c == '&') safe += "\\u0026";
        else if (c == '<') safe += "\\u003c";
        else if (c == '>') safe += "\\u003e";
        else if (expected_data.compare(i, 3, "\xE2\x80\xA8") == 0) safe += "\\u2028", i += 2;
        else if (expected_data.compare(i, 3, "\xE2\x80\xA9") == 0) safe += "\\u2029", i += 2;
        else safe += c;
    }

    struct Pieces final : json::TextSink {
        std::vector<std::string> pieces;
        // Each piece is copied into a string, because a view is only good for as long as the
        // memory behind it, which the writer may reuse after the call.
        void take(std::string_view piece) override { pieces.emplace_back(piece); }
    };
    for (bool public_safe : {false, true}) {
        auto whole = render_navigation_viewer(projections, public_safe, nullptr);
        ASSERT_TRUE(whole) << whole.error().message;
        Pieces sink;
        ASSERT_TRUE(render_navigation_viewer(projections, public_safe, nullptr, sink));
        std::string joined;
        for (const auto& piece : sink.pieces) joined += piece;
        EXPECT_EQ(joined, *whole);
        // Joining the pieces would also match if the page came as a single one; this makes sure
        // that it really is written in parts.
        EXPECT_GT(sink.pieces.size(), 20u);
        if (!public_safe) {
            EXPECT_NE(whole->find("id=\"vede-data\">" + safe + "</script>"), std::string::npos);
        } else {
            Pieces model_page;
            // Building the public-safe model first and rendering it afterwards must give the same
            // page, byte for byte, as rendering the projections directly.
            ASSERT_TRUE(render_public_safe_viewer(public_safe_model(projections), model_page));
            std::string from_model;
            for (const auto& piece : model_page.pieces) from_model += piece;
            EXPECT_EQ(from_model, *whole);
        }
    }
}

}  // namespace
