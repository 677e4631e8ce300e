// A snapshot's own logic: merging, reconciliation against rules, digest,
// structural validation and projections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vede/r1/snapshot.hpp"

namespace {

using namespace vede::r1;
using vede::model::RelationKind;

// The one revision these tests share: nodes, provenance and the snapshot's `revision_set` all take
// their component, head and tree from here. A provenance with another tree, such as forty `d`,
// then falls outside the set and is refused by validate_structure().
const RecoverySourceRevision REV{"app", std::string(40, 'a'), std::string(40, 'b')};

SourceProvenance prov(std::string file, std::uint64_t line, std::string method = "RUST_AST") {
    return {REV.component, REV.head, REV.tree, std::move(file), "app::f", {line}, {line}, std::move(method), std::string(40, 'c')};
}

// Each node names "app:ROOT" as its parent, the id of the Subsystem node that base() adds; that
// root itself has no parent.
NodeFact node(const std::string& id, const std::string& owner, const std::string& path) {
    return {id, vede::model::EntityKind::Module, owner, path, std::string("app:ROOT"), "app", REV.head};
}

// Leaves `id` unset, since merge_edge() derives it from the endpoints, the relationship and the
// interface id. The edge is verified by static source and has one materiality reason, because
// validate_structure() refuses an edge without any.
EdgeFact edge(const std::string& from, const std::string& to, const std::string& symbol, const std::string& target_owner) {
    EdgeFact e;
    e.from = from;
    e.to = to;
    e.relationship = RelationKind::Invokes;
    // `symbol` goes in twice, first as the interface id, which takes part in the edge's identity.
    // The signature does not, so two edges that differ only there collide on one id.
    e.interface = {symbol, symbol, target_owner, "FUNCTION", "fn f ( )", "RUST_STATIC_CALL", std::nullopt};
    e.provenance = {prov("src/a.rs", 3)};
    e.materiality_reason = {"CROSS_MODULE"};
    e.actual_kind = "STATIC_SOURCE";
    e.verified = true;
    e.observed_owner = "APP_TEAM";
    return e;
}

// A snapshot with nodes but no edges, findings or rules yet. The two modules have different
// owners, so an edge from a.rs to b.rs crosses from APP_TEAM to STORE_TEAM. Tests add edges and
// rules first, then call reconcile(), then validate or project.
ArchitectureSnapshot base() {
    ArchitectureSnapshot s;
    s.schema_version = "VEDE_ARCHITECTURE_IR_V1";
    s.ruleset_version = "vede-r1-rules.1";
    s.revision_set = {REV};
    s.nodes["app:ROOT"] = {"app:ROOT", vede::model::EntityKind::Subsystem, "APP_TEAM", "app", std::nullopt, "app", REV.head};
    s.nodes["app:src/a.rs"] = node("app:src/a.rs", "APP_TEAM", "src/a.rs");
    s.nodes["app:src/b.rs"] = node("app:src/b.rs", "STORE_TEAM", "src/b.rs");
    return s;
}

// The id comes from the prefix, so "src/" gives "rule-src/" and two rules need different prefixes
// to have different ids. The interface and owner sets stay empty; a test that wants a contract
// fills them in.
ExpectedRule rule(ReconciliationScope scope, std::string prefix, std::string owner) {
    ExpectedRule r;
    r.comparison_scope = scope;
    r.id = "rule-" + prefix;
    r.repository = "app";
    r.path_prefix = std::move(prefix);
    r.expected_owner = std::move(owner);
    r.reference = prov("contracts/rules.json", 1, "CONTRACT_INPUT");
    return r;
}

// A repository's root is a path: a value that is not a string is refused as
// such, from text and from a parsed value; the other texts are plain strings.
TEST(ManifestRecords, RootIsReadAsAPath) {
    const std::string rev = R"({"component":"app","head":"h","tree":"t"})";
    // Both arguments are raw JSON, not text to be quoted: `7` puts a number there, and a string
    // must bring its own quotes.
    auto repository = [&](const std::string& root, const std::string& crate) {
        return R"({"revision":)" + rev + R"(,"root":)" + root + R"(,"source_roots":["src"],"excluded":[],)"
               R"("crate_name":)" + crate + R"(,"observed_owner":"o"})";
    };
    // `error` is matched as a prefix when reading from text, where more may follow it, and as the
    // whole message when reading from a parsed value. The fourth text writes the record as an
    // array in field order, with `{}` in the place of the root.
    struct Case {
        std::string text, error;
    } cases[] = {
        {repository("7", R"("c")"), "invalid type: integer `7`, expected path string"},
        {repository("null", R"("c")"), "invalid type: null, expected path string"},
        {repository(R"(["/r"])", R"("c")"), "invalid type: sequence, expected path string"},
        {"[" + rev + R"(,{},["src"],[],"c","o"])", "invalid type: map, expected path string"},
        {repository(R"("/r")", "7"), "invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        auto from_text = json::from_text<RepositoryInput>(c.text);
        ASSERT_FALSE(from_text) << c.text;
        EXPECT_TRUE(from_text.error().message.starts_with(c.error)) << from_text.error().message;
        // The dereference needs the text to be valid JSON, so each case must be wrong in a type
        // and never in its syntax.
        auto from_value = json::from_value<RepositoryInput>(*json::parse(c.text));
        ASSERT_FALSE(from_value) << c.text;
        EXPECT_EQ(from_value.error().message, c.error);
    }
    // The path holds a space and a two-byte UTF-8 character, and must come back byte for byte. The
    // text therefore has to keep the compact form and the field order that to_compact() writes.
    const std::string kept = repository("\"/work/r \xc3\xa9\"", R"("c")");
    auto read = json::from_text<RepositoryInput>(kept);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->root, std::filesystem::path("/work/r \xc3\xa9"));
    EXPECT_EQ(*json::to_compact(*read), kept);
}

TEST(MergeEdge, DuplicatesUniteTheirSetsAndConflictsAreRefused) {
    auto s = base();
    auto a = edge("app:src/a.rs", "app:src/b.rs", "app::b::f", "STORE_TEAM");
    // A wrong id on the way in shows that merging computes the id itself and ignores the one it is
    // given.
    a.id = "wrong";
    auto b = a;
    b.provenance = {prov("src/a.rs", 9)};
    b.materiality_reason = {"CROSS_OWNER"};
    b.verified = false;
    ASSERT_TRUE(s.merge_edge(a));
    ASSERT_TRUE(s.merge_edge(b));
    ASSERT_EQ(s.edges.size(), 1u);
    const auto& merged = s.edges.begin()->second;
    EXPECT_EQ(merged.id, s.edges.begin()->first);
    EXPECT_EQ(merged.id, *edge_id("app:src/a.rs", "app:src/b.rs", RelationKind::Invokes, "app::b::f"));
    EXPECT_EQ(merged.provenance.size(), 2u);
    EXPECT_EQ(merged.materiality_reason, (std::set<std::string>{"CROSS_MODULE", "CROSS_OWNER"}));
    // One verified and one unverified observation leave the merged edge unverified, whichever sets
    // it gained.
    EXPECT_FALSE(merged.verified);

    auto c = a;
    // The id is still the same, as the signature is no part of it, but the interface now
    // contradicts the stored one.
    c.interface.signature = "fn f ( x : u8 )";
    // A copy, not a reference, so that the comparison below can show a refused merge leaves the
    // edges untouched.
    auto before = s.edges;
    auto r = s.merge_edge(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "conflicting semantic duplicate");
    EXPECT_EQ(s.edges, before);
}

// The rows are filled by position, so a new field has to be added to every row. The four sets
// reach only rules of scope OwnerAndInterfaceContract, and `classes` is compared in the order in
// which the edge lists its findings.
struct ReconcileCase {
    const char* name;
    std::vector<ExpectedRule> rules;
    std::set<std::string> forbidden, trust, declared, allowed;
    bool verified;
    std::optional<std::string> evidence_revision;
    std::vector<std::string> classes;
    ReconciliationState owner, authority, overall;
};

TEST(Reconcile, StatesAndFindingsFollowTheRules) {
    using S = ReconciliationState;
    using Scope = ReconciliationScope;
    auto contract = rule(Scope::OwnerAndInterfaceContract, "src/", "APP_TEAM");
    // In the overall state a violation outranks staleness, and staleness outranks unresolved: the
    // last row is stale with a wrong owner and ends as Violation. An equal owner alone stays
    // Unresolved, as no contract settles the authority. The prefixes "src/" and "src/a" both match
    // src/a.rs, and the longer one does not win. EVIDENCE_GAP appears in the one row whose edge is
    // unverified.
    std::vector<ReconcileCase> cases = {
        {"no rule", {}, {}, {}, {}, {}, true, std::nullopt, {}, S::Unresolved, S::Unresolved, S::Unresolved},
        {"two candidate rules", {rule(Scope::OwnerOnly, "src/", "APP_TEAM"), rule(Scope::OwnerOnly, "src/a", "APP_TEAM")},
         {}, {}, {}, {}, false, std::nullopt, {"EVIDENCE_GAP"}, S::Unresolved, S::Unresolved, S::Unresolved},
        {"owner only, owner equal", {rule(Scope::OwnerOnly, "src/", "APP_TEAM")}, {}, {}, {}, {}, true, std::nullopt, {},
         S::Consistent, S::Unresolved, S::Unresolved},
        {"owner mismatch", {rule(Scope::OwnerOnly, "src/", "OTHER")}, {}, {}, {}, {}, true, std::nullopt,
         {"OWNER_MISMATCH"}, S::Violation, S::Unresolved, S::Violation},
        {"contract consistent", {contract}, {}, {}, {"app::b::f"}, {"STORE_TEAM"}, true, std::nullopt, {},
         S::Consistent, S::Consistent, S::Consistent},
        {"forbidden and trust forbidden", {contract}, {"app::b::f"}, {"app::b::f"}, {}, {"STORE_TEAM"}, true,
         std::nullopt, {"AUTHORITY_BYPASS", "TRUST_BOUNDARY_VIOLATION"}, S::Consistent, S::Violation, S::Violation},
        {"undeclared, empty allowed owners", {contract}, {}, {}, {"app::b::other"}, {}, true, std::nullopt,
         {"UNDECLARED_INTERFACE", "CONTRACT_MISMATCH"}, S::Consistent, S::Violation, S::Violation},
        {"stale revision alone", {}, {}, {}, {}, {}, true, std::string(40, 'f'), {"REVISION_MISMATCH"}, S::Unresolved,
         S::Unresolved, S::Stale},
        {"stale revision and owner mismatch", {rule(Scope::OwnerOnly, "src/", "OTHER")}, {}, {}, {}, {}, true,
         std::string(40, 'f'), {"REVISION_MISMATCH", "OWNER_MISMATCH"}, S::Violation, S::Unresolved, S::Violation},
    };
    for (auto& c : cases) {
        auto s = base();
        // By reference, because a contract rule gets the row's sets before it is copied into the
        // manifest, and this has to happen before reconcile() reads it.
        for (auto& r : c.rules) {
            if (r.comparison_scope == Scope::OwnerAndInterfaceContract) {
                r.forbidden_interfaces = c.forbidden;
                r.trust_forbidden_interfaces = c.trust;
                r.declared_interfaces = c.declared;
                r.allowed_target_owners = c.allowed;
            }
            s.input_manifest.expected.push_back(r);
        }
        auto e = edge("app:src/a.rs", "app:src/b.rs", "app::b::f", "STORE_TEAM");
        e.verified = c.verified;
        // Forty `f` differ from the revision's head of forty `a`, which makes the edge stale;
        // nullopt raises no finding.
        e.evidence_revision = c.evidence_revision;
        ASSERT_TRUE(s.merge_edge(e)) << c.name;
        ASSERT_TRUE(s.reconcile()) << c.name;
        const auto& got = s.edges.begin()->second;
        std::vector<std::string> classes;
        // The edge holds only finding ids, so each is looked up in the snapshot. An id that
        // matches no finding adds no class and fails the comparison below.
        for (const auto& id : got.findings)
            for (const auto& f : s.findings)
                if (f.id == id) classes.push_back(f.classification);
        EXPECT_EQ(classes, c.classes) << c.name;
        EXPECT_EQ(got.owner_reconciliation, c.owner) << c.name;
        EXPECT_EQ(got.authority_reconciliation, c.authority) << c.name;
        EXPECT_EQ(got.reconciliation_state, c.overall) << c.name;
        EXPECT_TRUE(s.validate_structure()) << c.name;
        // Reconciling again changes nothing.
        auto id = s.snapshot_id;
        // A second run that added findings again or changed a state would alter the digest, which
        // the snapshot id shows.
        ASSERT_TRUE(s.reconcile());
        EXPECT_EQ(s.snapshot_id, id) << c.name;
    }
}

TEST(Reconcile, FindingTextsNameTheRule) {
    auto s = base();
    auto r = rule(ReconciliationScope::OwnerAndInterfaceContract, "src/", "OTHER");
    // Given out of order and with a quote inside, to show that the text lists the owners sorted
    // and escapes the quote.
    r.allowed_target_owners = {"Z\"q", "A"};
    s.input_manifest.expected.push_back(r);
    ASSERT_TRUE(s.merge_edge(edge("app:src/a.rs", "app:src/b.rs", "app::b::f", "STORE_TEAM")));
    ASSERT_TRUE(s.reconcile());
    ASSERT_FALSE(s.findings.empty());
    EXPECT_EQ(s.findings[0].expected, "owner OTHER; targets {\"A\", \"Z\\\"q\"}; declared {}");
    EXPECT_EQ(s.findings[0].actual, "APP_TEAM -> STORE_TEAM via app::b::f");
    EXPECT_EQ(s.findings[0].contract_ref, std::optional<std::string>("rule-src/"));
    EXPECT_TRUE(std::is_sorted(s.findings.begin(), s.findings.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));
}

TEST(ValidateStructure, RefusesEachBrokenInvariant) {
    // This snapshot has to pass first, so that each refusal below can come only from the case's
    // own change.
    auto valid = base();
    ASSERT_TRUE(valid.merge_edge(edge("app:src/a.rs", "app:src/b.rs", "app::b::f", "STORE_TEAM")));
    ASSERT_TRUE(valid.reconcile());
    ASSERT_TRUE(valid.validate_structure());

    // `change` is a plain function pointer, so the lambdas can capture nothing; they use only
    // their argument and names at namespace scope.
    struct Case {
        const char* name;
        void (*change)(ArchitectureSnapshot&);
        const char* message;
        const char* found;  // what the message names after it
    } cases[] = {
        {"ruleset", [](ArchitectureSnapshot& s) { s.ruleset_version = "other"; }, "invalid snapshot version/revisions",
         "its `ruleset_version` is \"other\", not \"vede-r1-rules.1\""},
        {"schema", [](ArchitectureSnapshot& s) { s.schema_version = "V2"; }, "invalid snapshot version/revisions",
         "its `schema_version` is \"V2\", not \"VEDE_ARCHITECTURE_IR_V1\""},
        {"no revisions", [](ArchitectureSnapshot& s) { s.revision_set.clear(); }, "invalid snapshot version/revisions",
         "its `revision_set` is empty"},
        {"missing target", [](ArchitectureSnapshot& s) { s.nodes.erase("app:src/b.rs"); },
         "invalid material edge identity/endpoints", "has the `to` \"app:src/b.rs\", no node of the snapshot"},
        {"missing source", [](ArchitectureSnapshot& s) { s.nodes.erase("app:src/a.rs"); },
         "invalid material edge identity/endpoints", "has the `from` \"app:src/a.rs\", no node of the snapshot"},
        {"no reason", [](ArchitectureSnapshot& s) { s.edges.begin()->second.materiality_reason.clear(); },
         "invalid material edge identity/endpoints", "has no `materiality_reason`"},
        {"identity", [](ArchitectureSnapshot& s) { s.edges.begin()->second.interface.id = "x"; }, "nonsemantic edge identity",
         "is not the digest of its endpoints, relationship and interface id, which is \"sha256:"},
        {"proposed", [](ArchitectureSnapshot& s) { s.edges.begin()->second.actual_kind = "LLM_PROPOSED"; },
         "unproven/proposed/LLM fact cannot be verified",
         "is `verified` with the `actual_kind` \"LLM_PROPOSED\", not \"STATIC_SOURCE\""},
        {"contract input",
         [](ArchitectureSnapshot& s) { s.edges.begin()->second.provenance = {prov("c.json", 1, "CONTRACT_INPUT")}; },
         "contract reference is not source observation", "is `verified` by the contract \"c.json\""},
        {"line zero", [](ArchitectureSnapshot& s) { s.edges.begin()->second.provenance = {prov("src/a.rs", 0)}; },
         "source provenance missing, unsupported or revision mismatched",
         "the source provenance of \"src/a.rs\" (\"app::f\") names lines 0 to 0, no range of lines counted from 1, "
         "in the edge \"sha256:"},
        {"other tree",
         [](ArchitectureSnapshot& s) {
             auto p = prov("src/a.rs", 2);
             p.tree = std::string(40, 'd');
             s.edges.begin()->second.provenance = {p};
         },
         "source provenance missing, unsupported or revision mismatched",
         "and tree \"dddddddddddddddddddddddddddddddddddddddd\", which the revision set does not hold"},
        {"limitation edited", [](ArchitectureSnapshot& s) { s.limitations.push_back("x"); }, "snapshot digest mismatch",
         "\", but what it holds has the digest \"sha256:"},
    };
    // Each names what it found after the message a caller matches on, and
    // the way to a snapshot as vandr-vede writes one.
    for (const auto& c : cases) {
        // A fresh copy for each case, and no reconcile() after the change. The digest is thus out
        // of date in other cases too, yet they expect their own message, so the digest must be
        // checked after the structure.
        auto s = valid;
        c.change(s);
        auto r = s.validate_structure();
        ASSERT_FALSE(r) << c.name;
        const std::string& message = r.error().message;
        EXPECT_TRUE(message.starts_with(std::string(c.message) + ": ")) << c.name << ": " << message;
        EXPECT_TRUE(message.ends_with(vede::r1::TAKE_A_NEW_SNAPSHOT)) << c.name << ": " << message;
        EXPECT_NE(message.find(c.found), std::string::npos) << c.name << ": " << message;
        // The code is the same for all cases, so only the message tells them apart.
        EXPECT_EQ(r.error().code, vede::model::VedeErrorCode::InvalidProvenance) << c.name;
    }
    // Creation times are outside the digest.
    auto s = valid;
    // Changed without reconciling again, unlike the limitation above, whose edit breaks the
    // digest.
    s.created_at = "later";
    s.input_manifest.generated_at = "later";
    EXPECT_TRUE(s.validate_structure());
}

TEST(Project, SelectsEdgesAndFindingsByKind) {
    auto s = base();
    // Has the same owner as a.rs, so the edge to it stays within APP_TEAM and Authority must leave
    // it out.
    s.nodes["app:src/c.rs"] = node("app:src/c.rs", "APP_TEAM", "src/c.rs");
    ASSERT_TRUE(s.merge_edge(edge("app:src/a.rs", "app:src/b.rs", "app::b::f", "STORE_TEAM")));  // crosses owners
    auto same = edge("app:src/a.rs", "app:src/c.rs", "app::c::g", "APP_TEAM");
    same.verified = false;  // gets an evidence gap
    ASSERT_TRUE(s.merge_edge(same));
    // With no rules in the manifest, the unverified edge is the only source of a finding, which
    // gives Drift exactly one edge and one finding.
    ASSERT_TRUE(s.reconcile());
    auto snap = project(s, ProjectionKind::Snapshot);
    auto auth = project(s, ProjectionKind::Authority);
    auto drift = project(s, ProjectionKind::Drift);
    ASSERT_TRUE(snap && auth && drift);
    EXPECT_EQ(snap->edges.size(), 2u);
    ASSERT_EQ(auth->edges.size(), 1u);
    EXPECT_EQ(auth->edges.begin()->second.to, "app:src/b.rs");
    ASSERT_EQ(drift->edges.size(), 1u);
    EXPECT_EQ(drift->edges.begin()->second.to, "app:src/c.rs");
    EXPECT_EQ(drift->findings.size(), 1u);
    // Nodes are kept whole even when edges are dropped: Drift has one edge but still all the
    // nodes, c.rs and b.rs included.
    EXPECT_EQ(drift->nodes.size(), s.nodes.size());
    EXPECT_TRUE(auth->findings.empty());
}

}  // namespace
