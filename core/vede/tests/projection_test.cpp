// Revision-0 runs through the real program: request checks in their order,
// reconciliation, authority comparison, redaction and the artifact store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "another_user.hpp"
#include "child_process.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "platform/folder_access.hpp"
#include "vede/engine/engine.hpp"
#include "vede_fixture.hpp"

namespace {

using namespace vede_test;

// Letters repeated to forty characters give revisions of the usual Git hash length that can be
// told apart at sight in a failure message. HEAD is the one the default request lists in its
// source revision set; OLD_HEAD is in no request's set, which is how a test makes an observation
// stale.
const std::string HEAD(40, 'a'), TREE(40, 'b'), OLD_HEAD(40, 'c');

// The tree stays the same whatever head is passed, so two revisions built here differ by head
// alone. The result is JSON text to be pasted into a larger request, not a parsed value.
std::string revision(const std::string& head = HEAD) {
    return R"({"component":"app","head":")" + head + R"(","tree":")" + TREE + R"("})";
}
// Arguments are pasted between quotes with no escaping, so an id or type holding a quote or
// backslash would break the whole request. Namespace, scope and platform are fixed: two entities
// with the same type and id are the same text.
std::string entity(const std::string& id, const std::string& type = "SERVICE") {
    return R"({"entity_type":")" + type + R"(","canonical_id":")" + id +
           R"(","namespace":"app","scope":"prod","platform":"LINUX"})";
}
// Request, observations and authorities all use this one scope, so a default observation lies
// inside what the request asks for. A test steps outside it by replacing the scope of the
// observation only.
const std::string SCOPE = R"({"product":"notes"})";

// One observation, valid as it stands: api DEPENDS_ON db. The fields come in two sorts. Plain text
// such as fact_kind, source_ref and classification gets its quotes from json(), while subject,
// predicate, object, scope, evidence_ref and revision_context already hold JSON and are pasted as
// they are.
struct Obs {
    std::string fact_kind = "RELATION";
    std::string subject = entity("api");
    std::string predicate = R"({"kind":"RELATION","value":"DEPENDS_ON"})";
    std::string object = R"({"kind":"ENTITY","value":)" + entity("db", "DATA_STORE") + "}";
    std::string source_kind = "SOURCE_CODE";
    std::string source_ref = "src/api.rs";
    std::string scope = SCOPE;
    std::string provenance_ref = "prov-1";
    // The JSON literal null, not a word. To name an evidence reference a test must bring its own
    // quotes, as in "\"ev\""; a bare ev would make the request unreadable.
    std::string evidence_ref = "null";
    std::string revision_context = revision();
    std::string classification = "PUBLIC_SAFE";
    std::string json() const {
        return R"({"fact_kind":")" + fact_kind + R"(","subject":)" + subject + R"(,"predicate":)" + predicate +
               R"(,"object":)" + object + R"(,"source_kind":")" + source_kind + R"(","source_ref":")" + source_ref +
               R"(","platform":"LINUX","scope":)" + scope + R"(,"observed_at":"2026-12-01T00:00:00Z","provenance_ref":")" +
               provenance_ref + R"(","evidence_ref":)" + evidence_ref + R"(,"revision_context":)" + revision_context +
               R"(,"classification":")" + classification + R"("})";
    }
};

// A request that passes every check as built, so a test changes only the member it is about and
// can put the outcome down to that change. Its single provenance record carries the id prov-1,
// which the default observation refers to; changing one without the other leaves the observation's
// provenance unresolved.
struct Request {
    std::string schema = "vandr.vede.v1";
    std::string engine = "vede-r0.1";
    std::string revisions = "[" + revision() + "]";
    std::string profile = "SECURITY_REVIEW";
    std::vector<Obs> observations{Obs{}};
    std::string provenance = R"([{"provenance_id":"prov-1","source_type":"SOURCE_CODE","source_id":"repo","source_revision":)" +
                             revision() +
                             R"(,"source_location":"src/api.rs","collection_method":"static","collected_at":"2026-12-01T00:00:00Z","platform":"LINUX","normalization_version":"n1","classification":"PUBLIC_SAFE"}])";
    std::string evidence = "[]";
    std::string authorities = "[]";
    // Text is put together by hand rather than through the program's own JSON records, which lets
    // a test send what those records might not write: a repeated member, an unknown one or a value
    // of another shape.
    std::string json() const {
        std::string obs;
        // The comma goes before each observation but the first, which is known by obs still being
        // empty. An empty list gives "observations":[].
        for (const auto& o : observations) obs += (obs.empty() ? "" : ",") + o.json();
        return R"({"schema_version":")" + schema + R"(","engine_version":")" + engine +
               R"(","generated_at":"2026-12-17T00:00:00Z","source_revision_set":)" + revisions + R"(,"scope":)" + SCOPE +
               R"(,"projection_profile":")" + profile + R"(","observations":[)" + obs + R"(],"provenance":)" + provenance +
               R"(,"evidence_references":)" + evidence + R"(,"authority_references":)" + authorities + "}";
    }
};

// The domain is what ties an authority to facts: it is matched with their predicate, so DEPENDS_ON
// governs the default observation and RUNS_ON governs nothing in these requests. The value is JSON
// text, with "null" for an authority that states no value. The state is ACTIVE and the revision
// the current one in every authority made here.
std::string authority(const std::string& ref, const std::string& domain, const std::string& owner, bool canonical,
                      const std::string& value, const std::string& classification = "PUBLIC_SAFE") {
    return R"({"authority_ref":")" + ref + R"(","owner_type":"CONTRACT","owner":{"authority":"arch","owner":")" + owner +
           R"(","canonical":)" + (canonical ? "true" : "false") + R"(,"status":null},"authority_domain":")" + domain +
           R"(","authority_source_ref":"contracts/arch.json","revision":)" + revision() + R"(,"scope":)" + SCOPE +
           R"(,"effective_state":"ACTIVE","current_effective_value":)" + value + R"(,"classification":")" +
           classification + R"("})";
}

// The pointer comes straight from get, which gives nullptr for an absent member, and it is
// followed without a check. Use it only for members the artifact must have. Order is kept, so
// comparisons made with the result also pin the order.
std::vector<std::string> strings_of(const json::Value* v) {
    std::vector<std::string> out;
    for (const auto& e : v->as_array()) out.push_back(e.as_string());
    return out;
}

// EXPECT is used because a gtest ASSERT can only stand in a function returning void. On bad text
// the failure is recorded with the text itself, and the caller goes on with a default value.
json::Value parse_json(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// gtest builds a new fixture for each test, so every test has its own temporary folder and no
// output root is carried over from another one.
class Projection : public ::testing::Test {
protected:
    TempDir tmp;
    // The request is written afresh to req.json on every call, and the program starts inside the
    // temporary folder. That keeps paths relative, so expected messages can quote req.json or link
    // exactly. Any verb but validate runs project, and root counts only then.
    vede_test::Run run(const Request& r, const std::string& verb = "validate", const std::string& root = "out") {
        write_text(tmp.path() / "req.json", r.json());
        if (verb == "validate") return run_vede({"validate", "req.json"}, tmp.path());
        return run_vede({"project", "req.json", root}, tmp.path());
    }
    // The document is returned by value. Keep it in a variable before following get into it, since
    // the pointers get returns must not outlive it.
    json::Value artifact(const std::string& root, const std::string& file) {
        return parse_json(read_text(tmp.path() / root / file));
    }
};

// Three observations go in and two facts come out: the default relation, its repeat and an
// attribute. The same request is then projected into two roots, one of them nested in a folder
// that does not exist yet, and compared byte for byte.
TEST_F(Projection, ProjectWritesTheSameSyncedSetAndValidateNamesItsDigests) {
    Request r;
    Obs attr;
    attr.fact_kind = "ATTRIBUTE";
    // The members stand in the opposite order to the other predicates here, value before kind, so
    // reading must go by name and not by position.
    attr.predicate = R"({"value":"owner","kind":"ATTRIBUTE"})";
    attr.object = R"({"kind":"TEXT","value":"platform-team"})";
    r.observations.push_back(attr);
    r.observations.push_back(Obs{});  // the same observation twice is one fact
    auto v = run(r);
    ASSERT_EQ(v.exit_code, 0) << v.err;
    auto doc = parse_json(v.out);
    EXPECT_EQ(doc.get("decision")->as_string(), "PASS");
    EXPECT_EQ(doc.get("role")->as_string(), "PROJECTION_SUBSTRATE");
    // Pins both layout and order: the brace is at 0, the newline at 1 and two spaces at 2 and 3,
    // so a first member's opening quote falls at 4. Any member written before decision would move
    // it.
    EXPECT_EQ(v.out.find("\"decision\""), 4u);

    auto p1 = run(r, "project", "nested/out1");
    ASSERT_EQ(p1.exit_code, 0) << p1.err;
    auto p2 = run(r, "project", "out2");
    ASSERT_EQ(p2.exit_code, 0) << p2.err;
    auto d1 = parse_json(p1.out), d2 = parse_json(p2.out);
    EXPECT_EQ(d1.get("artifact_count")->as_uint(), 10u);
    EXPECT_EQ(d1.get("output_root")->as_string(), "nested/out1");
    // Equal digests for nested/out1 and out2 show that the manifest does not depend on where the
    // set is written.
    EXPECT_EQ(d1.get("manifest_digest")->as_string(), d2.get("manifest_digest")->as_string());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path() / "nested/out1")) {
        auto name = e.path().filename().string();
        names.push_back(name);
        EXPECT_EQ(read_text(e.path()), read_text(tmp.path() / "out2" / name)) << name;
        struct stat st{};
        ::stat(e.path().c_str(), &st);
        // The mask leaves the permission bits alone, as st_mode also holds the file type.
        // Artifacts are for their owner only, whatever folder they are in.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // Eleven names against an artifact_count of 10: the folder also holds artifact-manifest.json.
    // A temporary file left behind by the store would show up here too.
    EXPECT_EQ(names.size(), 11u);
    struct stat st{};
    ::stat((tmp.path() / "nested/out1").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto manifest = artifact("nested/out1", "artifact-manifest.json");
    EXPECT_EQ(manifest.get("schema_version")->as_string(), "vandr.vede-artifact-manifest.v1");
    std::vector<std::string> files;
    for (const auto& e : manifest.get("entries")->as_array()) {
        auto file = e.get("file")->as_string();
        files.push_back(file);
        auto bytes = read_text(tmp.path() / "nested/out1" / file);
        // Digest and size are worked out again from the bytes on disk, final newline included, so
        // a manifest computed from text that differs from what was written would fail.
        EXPECT_EQ(e.get("sha256")->as_string(), headless::util::sha256_hex(bytes)) << file;
        EXPECT_EQ(e.get("size")->as_uint(), bytes.size());
        EXPECT_EQ(bytes.back(), '\n');
    }
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
    // doc is what validate printed without writing any artifact. Its two digests must be those
    // project stores, so that validate can be used to tell beforehand what a projection will hold.
    EXPECT_EQ(artifact("out2", "fact-set.json").get("semantic_digest")->as_string(),
              doc.get("fact_set_digest")->as_string());
    EXPECT_EQ(artifact("out2", "reconciliation-report.json").get("semantic_digest")->as_string(),
              doc.get("reconciliation_digest")->as_string());
    auto facts = artifact("out2", "fact-set.json");
    EXPECT_EQ(facts.get("observed_facts")->as_array().size(), 2u);
    auto arch = artifact("out2", "architecture-projection.json");
    // One relation, not two: the repeated observation has been folded into its twin, and the owner
    // attribute is a fact but no relation. The same DEPENDS_ON relation is found in the dependency
    // projection and is absent from the runtime one.
    ASSERT_EQ(arch.get("relations")->as_array().size(), 1u);
    EXPECT_EQ(arch.get("dependency_projection"), nullptr);
    EXPECT_EQ(artifact("out2", "dependency-projection.json").get("relations")->as_array().size(), 1u);
    EXPECT_EQ(artifact("out2", "runtime-projection.json").get("relations")->as_array().size(), 0u);

    // A second run into the same root rewrites it in place.
    EXPECT_EQ(run(r, "project", "out2").exit_code, 0);
}

// An authority's owner record skips members it does not name, as every
// reader of a run request's owner does; the owner's own members stay strict.
TEST_F(Projection, AnAuthorityOwnerWithAMemberItDoesNotNameIsRead) {
    Request r;
    std::string owner = authority("auth", "DEPENDS_ON", "arch-board", true, "null");
    // The 14 characters replaced are "status":null} with the brace that closes the owner, so
    // team_note lands inside the owner object and not beside it. Its value is nested to show that
    // a whole structure is skipped, not just a plain value.
    owner.replace(owner.find(R"("status":null})"), 14, R"("status":null,"team_note":{"a":[1]}})");
    r.authorities = "[" + owner + "]";
    auto read = run(r);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    // Works on the text that already has team_note in it. That text was accepted a moment ago, so
    // the refusal can only come from the repeated canonical member, even though both copies hold
    // the same value.
    owner.replace(owner.find(R"("canonical":true)"), 16, R"("canonical":true,"canonical":true)");
    r.authorities = "[" + owner + "]";
    auto twice = run(r);
    EXPECT_EQ(twice.exit_code, 1);
    EXPECT_NE(twice.err.find("duplicate field `canonical`"), std::string::npos) << twice.err;
}

// Some cases break two rules at once, and the message expected tells which check runs first. The
// schema case also sets a bad engine version, yet the schema is reported; the evidence case also
// brings an authority owner bearing the engine's name, yet the digest is reported.
TEST_F(Projection, RequestChecksComeInTheirOrder) {
    struct Case {
        const char* name;
        // A plain function pointer: the lambdas in the table convert to it only as long as they
        // capture nothing.
        void (*change)(Request&);
        const char* code;
        std::string message;
    } cases[] = {
        // A request of another version names its file, the version it names
        // and the one this engine runs, after the fixed words.
        {"schema", [](Request& r) { r.schema = "vandr.vede.v2"; r.engine = "x"; }, "PROJECTION_FAILURE",
         "VEDE request schema version is not supported: req.json: its `schema_version` is \"vandr.vede.v2\", and this "
         "vandr-vede reads \"vandr.vede.v1\" only; write the request in that version"},
        {"engine blank", [](Request& r) { r.engine = "vede-r0.1 "; }, "PROJECTION_FAILURE",
         "VEDE request engine version is not supported: req.json: its `engine_version` is \"vede-r0.1 \", and this "
         "vandr-vede runs \"vede-r0.1\" only, written so; write the request for it"},
        {"no revisions", [](Request& r) { r.revisions = "[]"; }, "PROJECTION_FAILURE",
         "VEDE request requires generated_at, product scope, and source revisions"},
        {"provenance conflict",
         [](Request& r) {
             // Drops the outer brackets, leaving the single record so that it can be listed twice.
             auto first = r.provenance.substr(1, r.provenance.size() - 2);
             auto second = first;
             // Only normalization_version differs, n1 against n2, while provenance_id stays
             // prov-1. That is enough for a conflict, because one id must not stand for two
             // different records.
             second.replace(second.find("\"n1\""), 4, "\"n2\"");
             r.provenance = "[" + first + "," + second + "]";
         },
         "INVALID_PROVENANCE", "conflicting provenance records share one identity"},
        {"evidence digest",
         [](Request& r) {
             // The capital prefix is what is refused here. The redaction test sends the same 64
             // capital digits after a lowercase sha256: and is accepted.
             r.evidence = R"([{"evidence_ref_id":"ev","evidence_owner":"ci","artifact_ref":"a","digest":"SHA256:)" +
                          std::string(64, 'A') + R"(","revision":)" + revision() +
                          R"(,"timestamp":"t","semantic_role":"r","classification":"PUBLIC_SAFE"}])";
             r.authorities = "[" + authority("auth", "DEPENDS_ON", "Vede Team", true, "null") + "]";
         },
         "INVALID_EVIDENCE_REFERENCE", "evidence reference is malformed or contains a non-SHA-256 digest"},
        {"engine as owner",
         [](Request& r) { r.authorities = "[" + authority("auth", "DEPENDS_ON", "the-vEdE-engine", true, "null") + "]"; },
         "PROJECTION_FAILURE", "VEDE cannot be registered as an authority owner"},
        {"scope", [](Request& r) { r.observations[0].scope = R"({"product":"notes","workspace":"w"})"; },
         "INVALID_OBSERVATION", "observation is outside the requested bounded scope"},
        {"self authorized",
         [](Request& r) {
             r.observations[0].fact_kind = "ATTRIBUTE";
             // The blanks around the word and its capital letter are deliberate: the check has to
             // see through both, or an observation could claim to be authorized by spelling it
             // differently.
             r.observations[0].predicate = R"({"kind":"ATTRIBUTE","value":"  Authorized "})";
         },
         "INVALID_OBSERVATION", "an observation cannot declare itself authorized"},
        {"secret value",
         [](Request& r) {
             r.observations[0].fact_kind = "ATTRIBUTE";
             r.observations[0].predicate = R"({"kind":"ATTRIBUTE","value":"token"})";
             // A fact marked SECRET_REFERENCE must hold a reference, and text in this spelling
             // does not count as one. The kind, predicate and object are changed together so that
             // the fact is a well-formed attribute and the refusal is about the value.
             r.observations[0].object = R"({"kind":"TEXT","value":"Secret-Ref:abc"})";
             r.observations[0].classification = "SECRET_REFERENCE";
         },
         "INVALID_OBSERVATION", "SECRET_REFERENCE facts may contain references only, never secret values"},
        {"shape", [](Request& r) { r.observations[0].fact_kind = "ENTITY"; }, "INVALID_OBSERVATION",
         "fact kind, predicate, and value shape are inconsistent"},
        {"unknown evidence", [](Request& r) { r.observations[0].evidence_ref = "\"ev-9\""; }, "INVALID_EVIDENCE_REFERENCE",
         "observation references unknown evidence ev-9"},
        {"blank identity", [](Request& r) { r.observations[0].source_ref = " "; }, "UNRESOLVED_IDENTITY",
         "observation omitted canonical identity, source, time, or provenance reference"},
    };
    // Each case starts from a fresh valid request, and project is used rather than validate so
    // that the missing root can be checked: a refused request must leave no folder behind. The
    // root name is shared, so a case that did create it would make the later ones fail as well.
    for (const auto& c : cases) {
        Request r;
        c.change(r);
        auto out = run(r, "project", "never");
        EXPECT_EQ(out.exit_code, 1) << c.name;
        // A refusal goes to stderr as a JSON document and leaves stdout empty, so a caller reading
        // stdout cannot take it for a result.
        EXPECT_EQ(out.out, "") << c.name;
        auto doc = parse_json(out.err);
        EXPECT_EQ(doc.get("error_code")->as_string(), c.code) << c.name;
        EXPECT_EQ(doc.get("message")->as_string(), c.message) << c.name;
        EXPECT_FALSE(fs::exists(tmp.path() / "never")) << c.name;
    }
    // Two complete requests end to end: the first is valid alone, so only a reader that insists on
    // the end of the text refuses the file. Just the start of the message is compared, which
    // leaves the parser free in its own wording.
    write_text(tmp.path() / "two.json", Request{}.json() + Request{}.json());
    auto two = run_vede({"validate", "two.json"}, tmp.path());
    EXPECT_TRUE(parse_json(two.err).get("message")->as_string().starts_with("parse VEDE request: ")) << two.err;
    auto missing = run_vede({"validate", "absent.json"}, tmp.path());
    EXPECT_EQ(parse_json(missing.err).get("message")->as_string(), "read VEDE request: absent.json: No such file or directory");
}

// Five observations make four facts, one for each state a fact can reach here, and three
// authorities are set against them. Later observations are copied from earlier ones, so each copy
// must put right what made its model special before adding its own trait.
TEST_F(Projection, ReconciliationAuthorityAndDrift) {
    Request r;
    // api DEPENDS_ON: two current values disagree.
    Obs other;
    other.object = R"({"kind":"ENTITY","value":)" + entity("cache", "DATA_STORE") + "}";
    // A different source as well as a different value, so that the conflict can be seen to list
    // both sources.
    other.source_ref = "src/other.rs";
    // web owner: only a stale revision says so.
    Obs stale;
    stale.fact_kind = "ATTRIBUTE";
    stale.subject = entity("web");
    stale.predicate = R"({"kind":"ATTRIBUTE","value":"owner"})";
    stale.object = R"({"kind":"TEXT","value":"ui-team"})";
    // OLD_HEAD is outside the request's revision set, which holds HEAD only. This alone makes the
    // web fact STALE.
    stale.revision_context = revision(OLD_HEAD);
    // worker owner: provenance nobody recorded.
    Obs unresolved = stale;
    unresolved.subject = entity("worker");
    // Back to the current revision, since the copy took the old one from stale. The missing
    // provenance is then the only reason for the worker fact to be INSUFFICIENT.
    unresolved.revision_context = revision();
    unresolved.provenance_ref = "prov-missing";
    // job owner: agrees with its canonical authority.
    Obs matched = unresolved;
    matched.subject = entity("job");
    // Restores recorded provenance, which leaves job with nothing against it: SUPPORTED, and equal
    // to the ui-team value its authority gives.
    matched.provenance_ref = "prov-1";
    r.observations = {Obs{}, other, stale, unresolved, matched};
    // OWNER and depends_on are written in the other case from the predicates owner and DEPENDS_ON
    // they govern, so matching must ignore case. RUNS_ON matches no fact on purpose.
    r.authorities = "[" + authority("auth-owner", "OWNER", "arch-board", true, R"({"kind":"TEXT","value":"ui-team"})") + "," +
                    authority("auth-deps", "depends_on", "arch-board", true, "null") + "," +
                    authority("auth-unused", "RUNS_ON", "arch-board", true, "null") + "]";
    auto projected = run(r, "project", "out");
    ASSERT_EQ(projected.exit_code, 0) << projected.err;
    auto report = artifact("out", "reconciliation-report.json");
    std::map<std::string, std::uint64_t> counts;
    for (const auto& m : report.get("state_counts")->as_object()) counts[m.key] = m.value.as_uint();
    // The whole map is compared, so a state nobody expected fails the test too. The two api
    // observations count once, as a single CONFLICTED fact with two candidate values.
    EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"CONFLICTED", 1}, {"INSUFFICIENT", 1}, {"STALE", 1}, {"SUPPORTED", 1}}));
    ASSERT_EQ(report.get("conflicts")->as_array().size(), 1u);
    const auto& conflict = report.get("conflicts")->as_array()[0];
    EXPECT_EQ(conflict.get("candidate_values")->as_array().size(), 2u);
    EXPECT_EQ(strings_of(conflict.get("authority_context")), std::vector<std::string>{"auth-deps"});
    EXPECT_EQ(strings_of(conflict.get("source_refs")), (std::vector<std::string>{"src/api.rs", "src/other.rs"}));

    std::map<std::string, int> states;
    // Held in a variable because the loop walks memory owned by the document; calling artifact
    // inside the loop header could leave it walking a destroyed temporary.
    auto authority_doc = artifact("out", "authority-projection.json");
    for (const auto& c : authority_doc.get("comparisons")->as_array())
        ++states[c.get("comparison_state")->as_string()];
    // The owner authority governs job, web and worker; the dependency one governs api.
    EXPECT_EQ(states["DECLARED_ONLY"], 1);  // auth-unused
    // Reading with [] gives 0 for a state that never came up, so a missing one fails as 0 against
    // 1 rather than throwing.
    EXPECT_EQ(states["MATCH"], 1);          // job
    EXPECT_EQ(states["STALE"], 1);          // web
    EXPECT_EQ(states["UNKNOWN"], 1);        // worker
    EXPECT_EQ(states["CONFLICT"], 1);       // api: conflicted fact under auth-deps
    std::map<std::string, int> drift;
    auto drift_doc = artifact("out", "drift-projection.json");
    for (const auto& d : drift_doc.get("records")->as_array())
        ++drift[d.get("classification")->as_string()];
    // Four records against five comparisons: the authority that governs no fact adds no drift. The
    // counts fit job as the authorized change, web as the historical one, and worker and api as
    // the two deltas still to be reconciled.
    EXPECT_EQ(drift, (std::map<std::string, int>{{"AUTHORIZED_CHANGE", 1}, {"HISTORICAL_CHANGE", 1}, {"UNRECONCILED_DELTA", 2}}));
    EXPECT_EQ(artifact("out", "historical-projection.json").get("fact_ids")->as_array().size(), 1u);
}

// One INTERNAL fact and its INTERNAL evidence are projected under a public profile, then under one
// that may show them. The second run matters: it shows that the first hid the values because of
// the profile and not because they were lost.
TEST_F(Projection, ProfilesRedactWhatTheyMayNotShow) {
    Request r;
    r.profile = "PUBLIC_ARCHITECTURE";
    r.observations[0].classification = "INTERNAL";
    r.evidence = R"([{"evidence_ref_id":"ev","evidence_owner":"ci","artifact_ref":"runs/1","digest":"sha256:)" +
                 std::string(64, 'A') + R"(","revision":)" + revision() +
                 R"(,"timestamp":"t","semantic_role":"r","classification":"INTERNAL"}])";
    r.observations[0].evidence_ref = "\"ev\"";
    auto projected = run(r, "project", "public");
    ASSERT_EQ(projected.exit_code, 0) << projected.err;
    auto fact_set = artifact("public", "fact-set.json");
    auto fact = fact_set.get("observed_facts")->as_array()[0];
    // The object is replaced as a whole, so not even its kind is given away. The fact itself stays
    // in the set and keeps its fact_id, which lets other artifacts list it as redacted.
    EXPECT_EQ(fact.get("object")->to_compact(), R"({"kind":"REDACTED"})");
    EXPECT_EQ(fact.get("source_ref")->as_string(), "[REDACTED]");
    EXPECT_NE(fact.get("fact_id")->as_string().find("vede-fact:"), std::string::npos);
    auto evidence = artifact("public", "evidence-projection.json");
    EXPECT_EQ(evidence.get("evidence_references")->as_array()[0].get("artifact_ref")->as_string(), "[REDACTED]");
    // The observation does name ev, but a binding would link a hidden fact to hidden evidence, so
    // none is written for this profile.
    EXPECT_TRUE(evidence.get("bindings")->as_array().empty());
    auto arch = artifact("public", "architecture-projection.json");
    EXPECT_EQ(arch.get("redacted_fact_ids")->as_array().size(), 1u);
    EXPECT_TRUE(arch.get("relations")->as_array().empty());

    r.profile = "SECURITY_REVIEW";
    ASSERT_EQ(run(r, "project", "review").exit_code, 0);
    // The search minds case, which is why it can cover whole files: the member name
    // redacted_fact_ids does not match, while both forms of a cut value, "REDACTED" and
    // "[REDACTED]", do.
    for (const auto& e : fs::directory_iterator(tmp.path() / "review"))
        EXPECT_EQ(read_text(e.path()).find("REDACTED"), std::string::npos) << e.path();
}

TEST_F(Projection, AuthorityComparisonsHideWhatTheirReferenceHides) {
    // A reference above the profile is cut in the reference list; the
    // comparison records that copy it must not show what the list hides,
    // whether the reference governs a fact or none.
    const std::string secret = R"({"kind":"TEXT","value":"vault-owner-7"})";
    Request r;
    r.profile = "INTERNAL_ARCHITECTURE";
    // gov governs the default relation, idle governs nothing, and both are classified above the
    // profile. open governs nothing either but is PUBLIC_SAFE, so it shows that values are cut by
    // classification and not just for lack of a fact.
    r.authorities = "[" + authority("gov", "DEPENDS_ON", "arch-board", true, secret, "SECRET_REFERENCE") + "," +
                    authority("idle", "RUNS_ON", "arch-board", true, secret, "SENSITIVE_ARCHITECTURE") + "," +
                    authority("open", "OWNER", "arch-board", true, R"({"kind":"TEXT","value":"shown"})") + "]";
    auto projected = run(r, "project", "out");
    ASSERT_EQ(projected.exit_code, 0) << projected.err;
    auto doc = artifact("out", "authority-projection.json");
    std::map<std::string, std::string> effective, source;
    for (const auto& c : doc.get("comparisons")->as_array()) {
        // A comparison need not name an authority; one without a string there is filed under "-"
        // instead of being read as text. Each authority is expected once here, as a second
        // comparison for the same one would overwrite the first.
        const std::string ref = c.get("authority_ref")->is_string() ? c.get("authority_ref")->as_string() : "-";
        effective[ref] = c.get("current_effective_value")->to_compact();
        source[ref] = c.get("authority_source_ref")->to_compact();
    }
    EXPECT_EQ(effective["gov"], R"({"kind":"REDACTED"})");
    EXPECT_EQ(source["gov"], R"("[REDACTED]")");
    EXPECT_EQ(effective["idle"], R"({"kind":"REDACTED"})");
    EXPECT_EQ(source["idle"], R"("[REDACTED]")");
    EXPECT_EQ(effective["open"], R"({"kind":"TEXT","value":"shown"})");
    EXPECT_EQ(source["open"], R"("contracts/arch.json")");
    // Searching the raw file also catches the value in a member the checks above do not look at.
    EXPECT_EQ(read_text(tmp.path() / "out" / "authority-projection.json").find("vault-owner-7"), std::string::npos);

    r.profile = "SECURITY_REVIEW";
    ASSERT_EQ(run(r, "project", "review").exit_code, 0);
    EXPECT_NE(read_text(tmp.path() / "review" / "authority-projection.json").find("vault-owner-7"), std::string::npos);
}

// The output root may be shared with others: the store never follows a
// linked root, never changes the mode of a folder it did not make, and
// rewrites only files it wrote itself (listed, with their bytes, in the
// manifest of the same root). A refusal comes before any file is written.
TEST_F(Projection, ProjectLeavesWhatItDidNotWriteAlone) {
    Request r;
    const fs::path t = tmp.path();
    // Four octal digits are kept, not three, so the sticky bit of a shared folder is compared as
    // well. stat follows links, so a link would report the mode of its target.
    auto mode_of = [](const fs::path& p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    // Expects a failed run and gives its message. If stderr is not JSON the raw text is returned
    // instead, so the comparison fails showing what was really printed.
    auto message_of = [](const vede_test::Run& out) {
        EXPECT_EQ(out.exit_code, 1) << out.out;
        auto doc = json::parse(out.err);
        return doc && doc->get("message") ? doc->get("message")->as_string() : out.err;
    };
    const std::string refused = " exists and was not written by vandr-vede; refused";

    fs::create_directory(t / "elsewhere");
    fs::create_directory_symlink(t / "elsewhere", t / "link");
    EXPECT_EQ(message_of(run(r, "project", "link")), "create VEDE output root: link is a symbolic link; refused");
    // The trailing slash needs its own case: by POSIX path rules link/ resolves to the folder
    // behind the link, so a check that looks at the path as typed would see an ordinary folder.
    EXPECT_EQ(message_of(run(r, "project", "link/")), "create VEDE output root: link/ is a symbolic link; refused");
    EXPECT_TRUE(fs::is_empty(t / "elsewhere"));

    // A root not made yet is never made in another user's folder, where they
    // could move it or put another in its place (only root can give one away).
    if (const auto other = test_support::throwaway_user()) {
        // Runs only where a second user could be had, since giving a folder away takes root;
        // elsewhere the block is passed over without failing.
        fs::create_directory(t / "theirs");
        ASSERT_TRUE(test_support::give_to(t / "theirs", *other));
        EXPECT_EQ(message_of(run(r, "project", "theirs/out")),
                  "create VEDE output root: nothing was made at theirs/out: the folder it would be made in, theirs, " +
                  platform::belongs_to_another(*other) +
                  ", and its owner could move what is made there or put another folder in its place; name a folder "
                  "inside one of your own");
        EXPECT_TRUE(fs::is_empty(t / "theirs"));
    }

    fs::create_directory(t / "shared");
    ::chmod((t / "shared").c_str(), 01777);
    ASSERT_EQ(run(r, "project", "shared").exit_code, 0);
    // The folder stays open to all with its sticky bit, unlike a root the program makes itself,
    // which gets 0700. The files in it are still 0600.
    EXPECT_EQ(mode_of(t / "shared"), 01777u);
    EXPECT_EQ(mode_of(t / "shared/fact-set.json"), 0600u);
    ASSERT_EQ(run(r, "project", "shared").exit_code, 0) << "a second run rewrites its own files";

    // Someone else's file of the same name.
    write_text(t / "mine/fact-set.json", "my notes\n");
    ::chmod((t / "mine").c_str(), 0755);
    EXPECT_EQ(message_of(run(r, "project", "mine")), "create VEDE artifact: mine/fact-set.json" + refused);
    EXPECT_EQ(read_text(t / "mine/fact-set.json"), "my notes\n");
    // The one entry is the file that was there before. The set has other names that were free, so
    // a store that checked each file just before writing it could have left some of them behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(t / "mine"), fs::directory_iterator()), 1);
    EXPECT_EQ(mode_of(t / "mine"), 0755u);

    // An artifact of ours edited since, or given a second name, or replaced by a link.
    const std::string facts = read_text(t / "shared/fact-set.json");
    // The name is still in the manifest but the bytes no longer match the digest there, so the
    // file counts as someone else's. This root is refused from now on, which is why the next cases
    // make roots of their own.
    write_text(t / "shared/drift-projection.json", "edited\n");
    EXPECT_EQ(message_of(run(r, "project", "shared")), "create VEDE artifact: shared/drift-projection.json" + refused);
    EXPECT_EQ(read_text(t / "shared/drift-projection.json"), "edited\n");
    EXPECT_EQ(read_text(t / "shared/fact-set.json"), facts);

    ASSERT_EQ(run(r, "project", "hardlinked").exit_code, 0);
    // The bytes still match the manifest, so only the second name gives the file away. Writing
    // into it in place would change victim too.
    fs::create_hard_link(t / "hardlinked/fact-set.json", t / "victim");
    EXPECT_EQ(message_of(run(r, "project", "hardlinked")), "create VEDE artifact: hardlinked/fact-set.json" + refused);

    ASSERT_EQ(run(r, "project", "symlinked").exit_code, 0);
    // The link's target gets exactly the bytes the manifest lists. A check that followed the link
    // would find the digest right, so the refusal has to come from the entry being a link.
    write_text(t / "outside.json", facts);
    fs::remove(t / "symlinked/fact-set.json");
    fs::create_symlink(t / "outside.json", t / "symlinked/fact-set.json");
    EXPECT_EQ(message_of(run(r, "project", "symlinked")), "create VEDE artifact: symlinked/fact-set.json" + refused);
    EXPECT_EQ(read_text(t / "outside.json"), facts);
}


// A project run killed with SIGKILL at random moments of its writes, into a
// new root or over an earlier set, then run again as a person would: the
// next run writes the set and the root holds it whole (every file the
// manifest lists at its digest, byte for byte the set an unbroken run
// writes), never a file torn at its name that refuses every later run.
TEST_F(Projection, ARunKilledAtAnyMomentIsTakenUpByTheNext) {
    // big ends up with 301 observations, the default one and 300 more, which makes the run long
    // enough to be hit in the middle. earlier keeps the default one, so its artifacts differ from
    // those of big.
    Request big, earlier;
    for (int i = 0; i < 300; ++i) {
        Obs o;
        o.subject = entity("svc-" + std::to_string(i));
        big.observations.push_back(o);
    }
    write_text(tmp.path() / "req.json", big.json());
    write_text(tmp.path() / "earlier.json", earlier.json());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_vede({"project", "req.json", "whole"}, tmp.path()).exit_code, 0);
    // Measures a full run from start to exit, process start included, so that the random delays
    // below spread over its whole length on a fast or a slow machine.
    const long span_us = long(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    // Each file of a root by its name, as its length and digest.
    auto files_of = [&](const std::string& root) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(tmp.path() / root)) {
            const std::string bytes = read_text(e.path());
            // Length and digest stand in for the contents, which keeps a failed comparison
            // readable with artifacts this large.
            files[e.path().filename()] = std::to_string(bytes.size()) + " " + headless::util::sha256_hex(bytes);
        }
        return files;
    };
    const auto whole = files_of("whole");
    const char* trials_text = std::getenv("VANDR_CRASH_TRIALS");
    // Eight trials unless the environment asks for another number. atoi gives 0 for text that is
    // no number, and max turns that or a negative count into one trial, so the loop always runs.
    const int trials = trials_text ? std::max(1, std::atoi(trials_text)) : 8;
    // A fixed seed repeats the same random sequence, but the delays still scale with the measured
    // span, so the moment of each kill varies between runs.
    std::mt19937 rng(20270104u);
    for (int t = 0; t < trials; ++t) {
        const std::string root = "out-" + std::to_string(t);
        // Every other run goes over the set of an earlier request.
        if (t % 2 == 1) {
            ASSERT_EQ(run_vede({"project", "earlier.json", root}, tmp.path()).exit_code, 0);
        }
        // Started directly because the test needs the process id while the program is still
        // running. Paths are absolute as no working folder is given, and the output goes to files
        // so that it does not mix with the test's own.
        pid_t pid = test_support::spawn({(fs::path(VANDR_BIN_DIR) / "vandr-vede").string(), "project",
                                         (tmp.path() / "req.json").string(), (tmp.path() / root).string()},
                                        {.inherit_environment = true, .stdout_file = tmp.path() / "killed.out",
                                         .stderr_file = tmp.path() / "killed.err"});
        ASSERT_GT(pid, 0);
        const long delay = std::uniform_int_distribution<long>(0, span_us)(rng);
        // Splits microseconds into seconds and nanoseconds: 1234567 becomes 1 s and 234567000 ns.
        // The remainder keeps the second part below one thousand million, above which nanosleep
        // refuses it.
        timespec ts{delay / 1000000, (delay % 1000000) * 1000};
        ::nanosleep(&ts, nullptr);
        // With a delay near the full span the program may already have finished. The trial still
        // counts, as running again over a complete set must work too.
        test_support::stop(pid, SIGKILL, std::chrono::milliseconds(0));
        auto again = run_vede({"project", "req.json", root}, tmp.path());
        EXPECT_EQ(again.exit_code, 0) << "trial " << t << " (killed after " << delay << " us): " << again.err;
        // Names are compared along with contents, so a temporary file left by the killed run and
        // not cleared by the next one fails the trial.
        EXPECT_EQ(files_of(root), whole) << "trial " << t;
    }
}

// A file of the set an earlier build's killed run left cut short where it
// stands is told apart from someone else's file, with the way on, and kept.
TEST_F(Projection, AnArtifactCutShortByAnEarlierBuildIsSaid) {
    Request r;
    ASSERT_EQ(run(r, "project", "out").exit_code, 0);
    const std::string facts = read_text(tmp.path() / "out/fact-set.json");
    const std::string manifest = read_text(tmp.path() / "out/artifact-manifest.json");
    const std::string way_on = " is cut short, as an interrupted run of an earlier build left it; remove it and run again";
    // The cases cover a file cut in half, one with no bytes at all and a manifest that breaks off
    // after 90 characters. In the last the list that vouches for the other files is itself
    // unreadable, and the message must still name the manifest.
    const struct {
        const char* file;
        std::string planted;
    } cases[] = {
        {"fact-set.json", facts.substr(0, facts.size() / 2)},
        {"fact-set.json", ""},
        {"artifact-manifest.json", manifest.substr(0, 90)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path target = tmp.path() / "out" / c.file;
        // The old file is removed first and the planted one set to 0600, the mode the store gives
        // its artifacts, so the two differ in content and not in permissions.
        fs::remove(target);
        write_text(target, c.planted);
        ::chmod(target.c_str(), 0600);
        auto again = run(r, "project", "out");
        EXPECT_EQ(again.exit_code, 1);
        auto doc = json::parse(again.err);
        EXPECT_EQ(doc ? doc->get("message")->as_string() : again.err,
                  "create VEDE artifact: out/" + std::string(c.file) + way_on);
        EXPECT_EQ(read_text(target), c.planted);
        // Both files are put back whichever was cut, so the next case starts from a whole set and
        // its message can only be about its own file.
        write_text(tmp.path() / "out" / "fact-set.json", facts);
        write_text(tmp.path() / "out" / "artifact-manifest.json", manifest);
    }
}
}  // namespace

namespace {

// A value whose text cannot be written: a path that is not UTF-8.
struct Unwritable {
    std::filesystem::path where;
};
JSON_RECORD(Unwritable);
JSON_RECORD_DEF(Unwritable, json::Unknown::Refuse, JSON_F(where));

}  // namespace

// An identifier or semantic digest over a value that cannot be written fails
// the projection; it never hashes a shorter array in the value's place.
TEST(ProjectionDigests, AValueThatCannotBeWrittenFailsTheDigest) {
    using vede::engine::DigestParts;
    auto written = DigestParts().add(std::string("a")).add(std::vector<std::string>{"b"}).digest();
    ASSERT_TRUE(written);
    // Shows what is hashed: each part's compact JSON text, so the string a counts with its quotes
    // and the list as ["b"]. Changing that form would change every identifier made from it.
    EXPECT_EQ(*written, vede::engine::digest_of_parts({"\"a\"", "[\"b\"]"}));
    // The byte 0xff cannot occur in UTF-8, so the middle part fails. A good part follows to show
    // that the failure is kept until digest() and not cleared by the next add.
    auto failed = DigestParts().add(std::string("a")).add(Unwritable{std::string("x\xff")}).add(7).digest();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, vede::model::VedeErrorCode::ProjectionFailure);
    EXPECT_TRUE(failed.error().message.starts_with("canonical serialization failed: ")) << failed.error().message;
    vede::model::ArtifactHeader header;
    header.schema_version = "vandr.vede.v1";
    auto core = vede::engine::header_core(header);
    ASSERT_TRUE(core);
    // The core is an array without member names, so place alone tells the fields apart. Fields not
    // set here still take up their places; leaving them out would shift the later ones and change
    // the digests built on the core.
    EXPECT_TRUE(core->starts_with(R"(["vandr.vede.v1","",[],)")) << *core;
}
