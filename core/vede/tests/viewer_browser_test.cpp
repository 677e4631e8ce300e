// The exported viewer pages in headless chromium: they load under their
// content security policy without errors or network requests, and search,
// filters, projections, the SVG diagram and deep links work.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "vede/r1/records.hpp"
#include "vede/r1/viewer.hpp"
#include "vede_fixture.hpp"

namespace {

using namespace vede_test;

// Runs a Node script on one page and returns the JSON it prints on standard output. The script
// gets the page, the screenshot path and a browser profile folder as arguments, and its variable
// inputs, such as the search text, through extra_env. Give each call its own work folder, so that
// pages do not share a profile or home.
json::Value check_page(const fs::path& page, const fs::path& screenshot, const fs::path& work,
                       std::vector<std::string> extra_env = {}, const char* script = "viewer_check.mjs") {
    auto node = platform::process::find_program("node");
    EXPECT_TRUE(node.has_value());
    auto env = platform::process::fixed_environment();
    env.push_back("HOME=" + work.string());
    env.push_back("NODE_PATH=" + (fs::path(VANDR_SOURCE_DIR) / "core/vede/tests/node_modules").string());
    for (auto& e : extra_env) env.push_back(std::move(e));
    // Makes the work folder along with the profile, so the HOME set above exists before Node
    // starts.
    fs::create_directories(work / "profile");
    auto r = run_program(*node,
                         {(fs::path(VANDR_SOURCE_DIR) / "core/vede/tests" / script).string(), page.string(),
                          screenshot.string(), (work / "profile").string()},
                         fs::path(VANDR_SOURCE_DIR) / "core/vede/tests", env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Parsed even after a bad exit code, so that a failure shows both the script's output and its
    // error text. Output that is not JSON gives a default Value instead of a dereferenced empty
    // result.
    auto v = json::parse(r.out);
    EXPECT_TRUE(v.has_value()) << r.out << r.err;
    return v ? *v : json::Value();
}

// A null pointer or a non-array gives an empty list. Elements that are not strings are kept as
// compact JSON, so a structured entry is still readable in a failed comparison.
std::vector<std::string> strings(const json::Value* v) {
    std::vector<std::string> out;
    if (v && v->is_array())
        for (const auto& e : v->as_array()) out.push_back(e.is_string() ? e.as_string() : e.to_compact());
    return out;
}

// Gives an empty string when the text is not JSON or has no such member.
std::string parse_snapshot_id(const std::string& text) {
    auto v = json::parse(text);
    return v && v->get("snapshot_id") ? v->get("snapshot_id")->as_string() : std::string();
}

TEST(ViewerPage, WorksOfflineInChromium) {
    // A machine without the browser or its driver skips the test instead of failing it.
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    if (!fs::exists(fs::path(VANDR_SOURCE_DIR) / "core/vede/tests/node_modules/playwright-core"))
        GTEST_SKIP() << "playwright-core is not installed (scripts/setup.sh)";
    TempDir tmp;
    GitRepo repo(tmp.path() / "app");
    write_sample_app(repo);
    repo.commit("first");
    write_text(tmp.path() / "m.json", manifest_json(repo, "app", "APP_TEAM"));
    // The program runs inside the temporary folder, so both relative paths land there. ASSERT,
    // because everything after this reads the files it writes.
    auto run = run_vede({"snapshot", "m.json", "out"}, tmp.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;

    // Screenshots go to the build's program folder and not into the test's temporary one.
    const fs::path shots(VANDR_BIN_DIR);
    // The search text decides search_list below, and the deep node decides deep_link_crumb.
    auto eng = check_page(tmp.path() / "out/vede-architecture-viewer.html", shots / "vede-viewer-engineering.png",
                          tmp.path() / "eng", {"VEDE_SEARCH=app::net::client::connect", "VEDE_DEEP_NODE=app:src/net/client.rs"});
    // Comparing with an empty list, rather than testing for emptiness, prints the collected
    // messages when the check fails.
    EXPECT_EQ(strings(eng.get("console_errors")), std::vector<std::string>{});
    EXPECT_EQ(strings(eng.get("page_errors")), std::vector<std::string>{});
    EXPECT_EQ(strings(eng.get("external_requests")), std::vector<std::string>{});
    const json::Value* c = eng.get("checks");
    ASSERT_NE(c, nullptr);
    // The policy is compared as a whole, so any change to it has to be made here too. Inline
    // script and style must be allowed because the page carries both itself; connect-src 'none'
    // makes the browser refuse fetches.
    EXPECT_EQ(c->get("csp")->as_string(),
              "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'none'; "
              "img-src 'none'; font-src 'none'; base-uri 'none'; form-action 'none'");
    EXPECT_TRUE(c->get("interactive_visible")->as_bool());
    EXPECT_FALSE(c->get("static_open")->as_bool());
    EXPECT_EQ(c->get("profile")->as_string(), "ENGINEERING");
    // The sample has five source files; the other two entries are the external operations, which
    // the public-safe page below leaves out of its list of 5.
    EXPECT_EQ(c->get("list")->as_array().size(), 7u);  // modules and external operations, no root
    // Searching an interface symbol finds both ends of its edges.
    EXPECT_EQ(strings(c->get("search_list")),
              (std::vector<std::string>{"src/commands.rs", "src/main.rs", "src/net/client.rs"}));
    EXPECT_GE(c->get("graph_boxes")->as_uint(), 2u);
    EXPECT_GE(c->get("graph_connectors")->as_uint(), 1u);
    // The empty entry stands for no filter. FILE comes from the reads in main.rs, SOCKET from the
    // client's TcpStream call, RUST_STATIC_CALL from calls between modules and TAURI_IPC from the
    // page script.
    EXPECT_EQ(strings(c->get("transport_options")),
              (std::vector<std::string>{"", "FILE", "RUST_STATIC_CALL", "SOCKET", "TAURI_IPC"}));
    EXPECT_EQ(c->get("finding_filter_connectors")->as_uint(), 0u);  // no findings without rules
    EXPECT_NE(c->get("drift_summary")->as_string().find(" 0 interfaces"), std::string::npos);
    // %3A is a percent-encoded colon, so the address holds an edge id beginning with "sha256:".
    EXPECT_TRUE(c->get("edge_hash")->as_string().starts_with("#edge=sha256%3A"));
    EXPECT_GE(c->get("edge_sources")->as_uint(), 2u);
    EXPECT_TRUE(c->get("drill_hash")->as_string().starts_with("#node="));
    // Going back has to leave the address that drilling down had set.
    EXPECT_NE(c->get("back_hash")->as_string(), c->get("drill_hash")->as_string());
    EXPECT_TRUE(c->get("overview_crumb")->as_string().starts_with("저장소 전체 구조"));
    EXPECT_GE(c->get("overview_boxes")->as_uint(), 1u);
    // Two in, from main.rs and commands.rs, and one out, the TcpStream call. The crumb is checked
    // only at its start, so text may follow the counts.
    EXPECT_TRUE(c->get("deep_link_crumb")->as_string().starts_with("src/net/client.rs · 들어옴 2 / 나감 1"))
        << c->get("deep_link_crumb")->as_string();

    auto pub = check_page(tmp.path() / "out/vede-public-safe-viewer.html", shots / "vede-viewer-public-safe.png",
                          tmp.path() / "pub", {"VEDE_SEARCH=component-1"});
    EXPECT_EQ(strings(pub.get("page_errors")), std::vector<std::string>{});
    EXPECT_EQ(strings(pub.get("console_errors")), std::vector<std::string>{});
    EXPECT_EQ(strings(pub.get("external_requests")), std::vector<std::string>{});
    const json::Value* p = pub.get("checks");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->get("profile")->as_string(), "PUBLIC_SAFE");
    // With just the empty option left, the filters give away no repository or transport names.
    EXPECT_EQ(strings(p->get("repository_options")), std::vector<std::string>{""});
    EXPECT_EQ(strings(p->get("transport_options")), std::vector<std::string>{""});
    for (const auto& item : strings(p->get("list"))) EXPECT_TRUE(item.starts_with("component-")) << item;
    EXPECT_EQ(p->get("list")->as_array().size(), 5u);  // external operations are roots there too

    // A navigation document links a product function to code; a deep link opens it.
    const std::string snapshot_text = read_text(tmp.path() / "out/vede-architecture-snapshot.json");
    // The navigation document must name exactly this snapshot; another id is refused with a
    // mismatch message.
    std::string snapshot_id = parse_snapshot_id(snapshot_text);
    // A second function points at the code of a recorded call site: the
    // client module's call out, with that call's exact provenance.
    auto snapshot = vede::r1::read_snapshot(snapshot_text);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    std::string target;
    // Takes the first recorded place in the client file; the empty() test keeps later ones from
    // replacing it. The place is written out unchanged because a target's source must equal one
    // that an edge lists, down to its line numbers.
    for (const auto& [id, edge] : snapshot->edges)
        for (const auto& place : edge.provenance)
            if (target.empty() && place.file == "src/net/client.rs")
                target = R"({"node_id":"app:src/net/client.rs","rationale":"sends the note","source":)" +
                         *json::to_compact(place) + "}";
    ASSERT_FALSE(target.empty());
    // A FUTURE_REQUIREMENT function must have no targets and a PARTIAL_SOURCE_MAPPING one needs at
    // least one, so the two functions cover both shapes. The start link carries no fragment, since
    // one would be refused.
    write_text(tmp.path() / "nav.json",
               R"({"schema":"quenvale.code-navigation.v1","snapshot_id":")" + snapshot_id +
                   R"(","title":"Notes app map","scope":"Saving notes","limitations":["Only the save path"],)"
                   R"("start_here_href":"guide.html","preferred_node_id":"app:src/main.rs","repository_roots":{},)"
                   R"("functions":[{"id":"sync","label":"Sync","definition":"Later","status":"FUTURE_REQUIREMENT",)"
                   R"("scope_note":"not built","targets":[],"references":[]},)"
                   R"({"id":"send","label":"Send","definition":"Sends a note","status":"PARTIAL_SOURCE_MAPPING",)"
                   R"("scope_note":"client only","targets":[)" + target + R"(],"references":[]}]})");
    auto linked = run_vede({"export-navigation", "out/vede-architecture-snapshot.json", "nav.json", "linked"}, tmp.path());
    ASSERT_EQ(linked.exit_code, 0) << linked.err;
    auto nav = check_page(tmp.path() / "linked/vede-architecture-viewer.html", shots / "vede-viewer-navigation.png",
                          tmp.path() / "nav", {"VEDE_DEEP_FEATURE=sync", "VEDE_MAPPED_FEATURE=send"});
    EXPECT_EQ(strings(nav.get("page_errors")), std::vector<std::string>{});
    const json::Value* n = nav.get("checks");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->get("title")->as_string(), "Notes app map");
    // The page adds its own fragment to the document's start_here_href.
    EXPECT_EQ(n->get("start_link")->as_string(), "guide.html#function-navigation");
    // Options keep the document's order: sorted by id, "send" would come before "sync".
    EXPECT_EQ(strings(n->get("feature_options")), (std::vector<std::string>{"", "sync", "send"}));
    // Opening a mapped function selects its first target's code.
    EXPECT_TRUE(n->get("mapped_crumb")->as_string().starts_with("src/net/client.rs · ")) << n->get("mapped_crumb")->as_string();
    // The note joins the label, the status in Korean and the scope note. A future requirement, as
    // in the next check, also says that no implementation is linked.
    EXPECT_EQ(n->get("mapped_note")->as_string(), "Send · 부분 소스 연결 — client only");
    EXPECT_EQ(n->get("feature_note")->as_string(), "Sync · 미래 요구사항 · 구현 연결 없음 — not built");
}

// A hub with nine callers and one callee: the diagram draws eight callers and
// says how many neighbours there are in all; "이전 선택" with nothing behind it
// and a deep link to an unknown feature leave the first selection alone.
TEST(ViewerPage, CrowdedNeighbourhoodAndEmptyHistory) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    if (!fs::exists(fs::path(VANDR_SOURCE_DIR) / "core/vede/tests/node_modules/playwright-core"))
        GTEST_SKIP() << "playwright-core is not installed (scripts/setup.sh)";
    using namespace vede::r1;
    // The projection is built by hand and rendered in this process, so neither git nor the
    // vandr-vede program is needed.
    Projection p;
    p.snapshot_id = "sha256:hub";
    auto add_node = [&](const std::string& id, std::optional<std::string> parent) {
        // The initialiser is positional: the path "src/<id>.rs" is what the crumbs show, and the
        // value after it is the parent, which is empty for the root.
        p.nodes[id] = NodeFact{id, vede::model::EntityKind::Module, "TEAM", "src/" + id + ".rs", parent, "app", "rev"};
    };
    add_node("app:ROOT", std::nullopt);
    // This id sorts before all others here, "app:ROOT" included, and the page is expected to start
    // on it.
    add_node("a-hub", "app:ROOT");
    auto add_edge = [&](const std::string& from, const std::string& to) {
        EdgeFact e;
        // The id is built from both ends, as in "edge:caller-1>a-hub", so a second edge between
        // the same two nodes would replace the first in the map.
        e.id = "edge:" + from + ">" + to;
        e.from = from;
        e.to = to;
        e.interface.symbol = "app::" + to;
        e.interface.transport = "RUST_STATIC_CALL";
        p.edges[e.id] = e;
    };
    // Nine is one more than the diagram draws for a direction, the smallest number that makes it
    // leave a caller out.
    for (int i = 1; i <= 9; ++i) {
        std::string id = "caller-" + std::to_string(i);
        add_node(id, "app:ROOT");
        add_edge(id, "a-hub");
    }
    add_node("z-leaf", "app:ROOT");
    add_edge("a-hub", "z-leaf");
    auto html = viewer::render_navigation_viewer({p}, false, nullptr);
    ASSERT_TRUE(html) << html.error().message;
    TempDir tmp;
    write_text(tmp.path() / "hub.html", *html);

    auto v = check_page(tmp.path() / "hub.html", fs::path(VANDR_BIN_DIR) / "vede-viewer-crowded.png", tmp.path() / "w",
                        {"VEDE_LEAF=z-leaf"}, "viewer_edges.mjs");
    EXPECT_EQ(strings(v.get("page_errors")), std::vector<std::string>{});
    const json::Value* c = v.get("checks");
    ASSERT_NE(c, nullptr);
    const json::Value* start = c->get("start");
    ASSERT_NE(start, nullptr);
    // Nine callers come in but eight are drawn; the crumb below still counts all nine.
    EXPECT_EQ(start->get("left")->as_uint(), 8u);
    EXPECT_EQ(start->get("right")->as_uint(), 1u);
    // The fuller side sets the height: 8 × 96 + 70 = 838.
    EXPECT_EQ(start->get("height")->as_string(), "838");  // 8 rows of 96 and 70
    // The 10 is nine callers plus one callee, not the nine boxes drawn.
    EXPECT_EQ(start->get("note")->as_string(),
              "도식은 방향별 최대 8개 이웃 표시 · 전체 10개 이웃의 관계는 아래 상세 목록에서 확인");
    EXPECT_EQ(c->get("start_crumb")->as_string(), "src/a-hub.rs · 들어옴 9 / 나감 1");
    EXPECT_EQ(c->get("after_empty_back")->get("crumb")->as_string(), "src/a-hub.rs · 들어옴 9 / 나감 1");
    // Going back with no history must not write an address either.
    EXPECT_EQ(c->get("after_empty_back")->get("hash")->as_string(), "");
    EXPECT_EQ(c->get("unknown_feature_crumb")->as_string(), "src/a-hub.rs · 들어옴 9 / 나감 1");
    const json::Value* leaf = c->get("leaf");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->get("left")->as_uint(), 1u);
    // One neighbour would need 96 + 70 = 166; the minimum of two rows gives 2 × 96 + 70 = 262.
    EXPECT_EQ(leaf->get("height")->as_string(), "262");  // at least two rows
    // No note appears when the diagram leaves nobody out.
    EXPECT_TRUE(leaf->get("note")->is_null());
    EXPECT_FALSE(c->get("leaf_panel_hidden")->as_bool());
}

}  // namespace
