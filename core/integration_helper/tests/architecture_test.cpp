// Architecture-bound planning through the real program, on a snapshot that
// vandr-vede takes of a git repository built by the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "integration_helper/r2/architecture/records.hpp"
#include "ih_fixture.hpp"

namespace {

using namespace ih_test;

// Each test gets a fresh fixture with its own directory and snapshot. The helpers build a valid
// planning document from that snapshot, write it to the directory and run the program on it; a
// test then breaks one thing in the document or in the resulting bundle and checks the answer.
class ArchitecturePlanning : public ::testing::Test {
protected:
    void SetUp() override {
        // The sample is committed before the manifest is written, because the manifest is made
        // from the repository.
        vede_test::GitRepo repo(dir_.path() / "app");
        vede_test::write_sample_app(repo);
        repo.commit("sample application");
        write_text(dir_.path() / "manifest.json", vede_test::manifest_json(repo, "desktop", "team-desktop"));
        // The command runs inside the temporary directory, so the relative names manifest.json and
        // export resolve there.
        auto r = vede_test::run_vede({"snapshot", "manifest.json", "export"}, dir_.path());
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a
        // half-built fixture.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The text is kept beside the parsed value because the planning document records the
        // digest of the exact exported bytes, which a re-serialised value need not reproduce.
        snapshot_text_ = read_text(dir_.path() / "export" / "vede-architecture-snapshot.json");
        snapshot_ = parse(snapshot_text_);
        // A verified edge and the node it leads to carry the capability.
        for (const auto& e : snapshot_.get("edges")->as_object()) {
            // An edge's "to" may name something that is not in the node table; such an edge is
            // passed over, since a capability needs a target whose owner can be looked up.
            if (*e.value.get("verified") == json::Value(true) &&
                snapshot_.get("nodes")->get(field(e.value, "to")) != nullptr) {
                // The first match is enough. The edge and its target are taken together, so the
                // capability's edge really leads to its target.
                edge_ = e.key;
                target_ = field(e.value, "to");
                break;
            }
        }
        // Without a usable edge the next line would look up an empty node name and dereference
        // null, so the setup stops here.
        ASSERT_FALSE(edge_.empty());
        owner_ = field(*snapshot_.get("nodes")->get(target_), "owner");
    }

    // Returns a capability that should plan as READY. The blank members of the template are filled
    // in afterwards from the snapshot. The alias is the same for whatever id is passed, so a test
    // that puts several capabilities in one document clears the alias on the others.
    json::Value capability(const std::string& id) const {
        json::Value c = parse(R"({
          "capability_id": "", "aliases": ["notes.save.alias"], "state": "CURRENT_IMPLEMENTED",
          "required_current_r2": true, "target_ids": [], "architecture_edge_ids": [],
          "interface_id": "notes-api", "component_id": "desktop-app",
          "contract": {"contract_id": "contract.notes.v1", "revision": "3", "source_id": "contracts/notes"},
          "registry": {"requirement": "REQUIRED", "registry_id": "runtime_registry", "revision": "r7",
                       "target_id": "notes", "aligned": true},
          "owners": {"expected_owner": "", "authority_owner": "platform-owner", "source_id": "owners"},
          "authority": {"state": "PROVEN", "source_id": "authority/notes", "owner": "platform-owner",
                        "required_path_edge_ids": [], "reason": "owner approved the path"},
          "inputs": [{"name": "workspace", "requirement": "REQUIRED", "value_kind": "TEXT",
                      "public_description": "Workspace identifier"},
                     {"name": "locale", "requirement": "OPTIONAL", "value_kind": "TEXT", "derived_from": null,
                      "public_description": "Display locale"}],
          "expected_outputs": ["note.saved"], "expected_evidence": ["receipt.note"],
          "validation_contract": "validation.notes.v1",
          "executor_handoff": {"executor_owner": "VANDR_ENGINE_RUST", "required_authority": "notes.write",
                               "expected_execution_contract": "contract.notes.v1", "expected_receipt": "receipt.note"}
        })");
        // A reference into c, so the insertions below change the returned value itself. They must
        // come before the return, and find is used for members that the template already holds.
        auto& o = c.as_object();
        o.insert_or_assign("capability_id", id);
        o.insert_or_assign("target_ids", json::Array{json::Value(target_)});
        o.insert_or_assign("architecture_edge_ids", json::Array{json::Value(edge_)});
        // The owner is read from the snapshot, so expected and observed owner agree until a test
        // makes them differ.
        o.find("owners")->as_object().insert_or_assign("expected_owner", owner_);
        // The authority path uses the same verified edge that the capability lists, so the proof
        // refers to something the snapshot contains.
        o.find("authority")->as_object().insert_or_assign("required_path_edge_ids", json::Array{json::Value(edge_)});
        return c;
    }

    // Builds a whole planning document that agrees with the snapshot: digest, id and both counts
    // are computed from it and not written by hand. Tests that want a refusal start from this and
    // spoil one member.
    json::Value input(json::Array capabilities, json::Array requests) const {
        json::Object vede;
        vede.insert_or_assign("baseline_id", "baseline-1");
        // Hashing a fixed word gives a well-formed value of 64 hexadecimal digits; a test below
        // shows that a shorter one is refused.
        vede.insert_or_assign("baseline_sha256", headless::util::sha256_hex("baseline"));
        // Taken over the exported text, not over snapshot_ written out again, where spacing or
        // layout could change the digest.
        vede.insert_or_assign("snapshot_sha256", headless::util::sha256_hex(snapshot_text_));
        vede.insert_or_assign("snapshot_id", field(snapshot_, "snapshot_id"));
        vede.insert_or_assign("expected_node_count", std::uint64_t(snapshot_.get("nodes")->as_object().size()));
        vede.insert_or_assign("expected_edge_count", std::uint64_t(snapshot_.get("edges")->as_object().size()));
        json::Object o;
        o.insert_or_assign("schema_version", "vandr.integration-helper-architecture.r2.v1");
        o.insert_or_assign("vede", std::move(vede));
        o.insert_or_assign("snapshot", snapshot_);
        o.insert_or_assign("capabilities", std::move(capabilities));
        o.insert_or_assign("requests", std::move(requests));
        return json::Value(std::move(o));
    }

    // The extra text is spliced in just before the closing brace, so it has to begin with a comma,
    // as in ,"target_id":"x". The id and the capability go in without escaping and must therefore
    // be free of quotes and backslashes.
    static json::Value request(const std::string& id, const std::string& capability, const std::string& extra = "") {
        return parse(R"({"request_id":")" + id + R"(","capability_id":")" + capability +
                     R"(","provided_inputs":{"workspace":"ws-1"},"customer_specific_fork":false)" + extra + "}");
    }

    // The file name can be chosen so that one test can plan the same content from two different
    // files.
    ih_test::Run plan(const json::Value& doc, const std::string& name = "input.json") {
        write_text(dir_.path() / name, doc.to_pretty());
        return run_helper({"r2-plan-architecture", name}, dir_.path());
    }
    // Each call overwrites the same bundle.json, so after a call the file holds the bundle that
    // was checked last. One test below depends on this.
    ih_test::Run check_bundle(const std::string& text) {
        write_text(dir_.path() / "bundle.json", text);
        return run_helper({"r2-validate-architecture-bundle", "bundle.json"}, dir_.path());
    }

    // Returns a pointer into the bundle passed in, or null when no plan answers the request. The
    // bundle must outlive the pointer, so callers keep it in a named variable.
    static const json::Value* plan_for(const json::Value& bundle, const std::string& request_id) {
        for (const auto& p : bundle.get("binding_plans")->as_array())
            if (field(p, "request_id") == request_id) return &p;
        return nullptr;
    }

    // Declared first and so destroyed last of the members.
    TempDir dir_;
    std::string snapshot_text_;
    json::Value snapshot_;
    std::string edge_, target_, owner_;
};

// Follows one capability through to a finished bundle, requested once by its alias and once by its
// id.
TEST_F(ArchitecturePlanning, SnapshotFeedsAReadyPlanAndTheBundleIsByteStableAndValidates) {
    json::Array caps{capability("notes.save")};
    // The requests are given in the opposite of their sorted order, so the check on the first plan
    // further down shows that the program sorts and does not just keep the input order.
    json::Array reqs{request("req-2", "notes.save.alias"), request("req-1", "notes.save")};
    auto first = plan(input(caps, reqs));
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // The second run reads another file with the same content; equal output shows that neither the
    // file name nor the run leaks into the bundle.
    auto second = plan(input(caps, reqs), "again.json");
    EXPECT_EQ(first.out, second.out);

    auto bundle = parse(first.out);
    EXPECT_EQ(field(bundle, "schema_version"), "vandr.integration-helper-architecture-bundle.r2.v1");
    EXPECT_TRUE(field(bundle, "bundle_id").starts_with("sha256:"));
    // 7 characters for the prefix "sha256:" plus 64 hexadecimal digits make 71.
    EXPECT_EQ(field(bundle, "bundle_id").size(), 71u);
    EXPECT_EQ(*bundle.get("closure_ready"), json::Value(true));
    for (auto count : {"new_product_authority_count", "product_execution_count", "provider_call_count"})
        EXPECT_EQ(*bundle.get(count), json::Value(0));
    // Looked up by request id because sorting moves the plans away from their input positions.
    const auto* p = plan_for(bundle, "req-2");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(field(*p, "readiness"), "READY");
    EXPECT_EQ(field(*p, "capability_id"), "notes.save");  // the alias gave way to the canonical id
    EXPECT_EQ(field(*p, "target_id"), target_);
    EXPECT_EQ(field(*p, "observed_owner"), owner_);
    EXPECT_EQ(p->get("validation")->as_array().size(), 10u);
    // Even a READY plan stays without permission to execute; being ready and being authorised are
    // separate facts.
    EXPECT_EQ(*p->get("execution_authorized"), json::Value(false));
    // Plans sorted by capability, then request.
    EXPECT_EQ(field(bundle.get("binding_plans")->as_array()[0], "request_id"), "req-1");
    const auto& map = bundle.get("capability_map")->as_array();
    // Both requests resolve to notes.save, so the map has one row and that row counts two ready
    // plans.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(*map[0].get("ready_count"), json::Value(2));
    EXPECT_TRUE(bundle.get("gap_report")->as_array().empty());
    auto guide = field(bundle, "public_guide");
    // The heading is compared from the first character, so a changed title or a line slipped in
    // before the readiness fails here.
    EXPECT_TRUE(guide.starts_with("# Quenvale Integration Guide R2\n\n## notes.save\n- Readiness: READY\n"));
    EXPECT_NE(guide.find("- Required input: Workspace identifier\n"), std::string::npos);
    EXPECT_EQ(guide.find("ws-1"), std::string::npos);  // supplied values never reach the guide

    // The program's output goes back in byte for byte, without parsing and rewriting it, so the
    // planner's own form is what the validator accepts.
    auto ok = check_bundle(first.out);
    ASSERT_EQ(ok.exit_code, 0);
    EXPECT_EQ(field(parse(ok.out), "result"), "PASS");
}

// Puts nine requests, each with one fault, into a single document. A fault must show up in its own
// plan and must not turn the whole answer into an error.
TEST_F(ArchitecturePlanning, EachRequestFaultStaysInItsPlan) {
    auto internal = capability("notes.internal");
    internal.as_object().insert_or_assign("state", "INTERNAL_ONLY");
    // The alias is removed here and on the next capability because the helper gives every
    // capability the same one, and the alias belongs to notes.save.
    internal.as_object().insert_or_assign("aliases", json::Array{});
    internal.as_object().insert_or_assign("required_current_r2", false);
    auto contractless = capability("notes.draft");
    // A JSON null stands for a missing contract; the key itself stays in the record.
    contractless.as_object().insert_or_assign("contract", json::Value());
    contractless.as_object().insert_or_assign("aliases", json::Array{});
    contractless.as_object().insert_or_assign("required_current_r2", false);
    json::Array caps{capability("notes.save"), internal, contractless};
    struct Case {
        const char* id;
        json::Value request;
        const char* readiness;
        const char* unresolved;  // nullptr: none
    };
    // The edits after this table reach cases by position (1, 2 and 8), so a new case belongs at
    // the end; inserting one earlier would move the edits to the wrong requests.
    std::vector<Case> cases = {
        {"r-unknown", request("r-unknown", "notes.missing"), "NOT_READY_MISSING_TARGET", nullptr},
        {"r-fork", request("r-fork", "notes.save"), "NOT_READY_UNSUPPORTED_INTEGRATION",
         "capability is not a supported current external integration"},
        {"r-input", request("r-input", "notes.save"), "NOT_READY_INPUT_INCOMPLETE", "required integration input is missing"},
        {"r-owner", request("r-owner", "notes.save", R"(,"expected_owner":"someone-else")"), "NOT_READY_OWNER_MISMATCH",
         "observed, expected, or requested owner differs"},
        {"r-contract", request("r-contract", "notes.save", R"(,"expected_contract_id":"contract.other")"),
         "NOT_READY_CONTRACT_MISMATCH", "requested contract differs from canonical product contract"},
        {"r-target", request("r-target", "notes.save", R"(,"target_id":"no-such-target")"), "NOT_READY_MISSING_TARGET",
         nullptr},
        {"r-internal", request("r-internal", "notes.internal"), "NOT_READY_UNSUPPORTED_INTEGRATION",
         "technically present target has no supported external contract"},
        {"r-draft", request("r-draft", "notes.draft"), "NOT_READY_MISSING_CONTRACT",
         "governing product contract is not proven"},
        {"r-unsafe", request("r-unsafe", "notes.save"), "NOT_READY_INPUT_INVALID", "input is unknown, unsafe, or malformed"},
    };
    // The helper writes customer_specific_fork as false, so the flag is replaced here and not
    // appended as a second key.
    cases[1].request.as_object().insert_or_assign("customer_specific_fork", true);
    // An empty object leaves out workspace, which the capability marks as REQUIRED; the optional
    // locale is missing from the other requests too and does no harm there.
    cases[2].request.as_object().insert_or_assign("provided_inputs", json::Object{});
    json::Object unsafe;
    // The name is known and the value is present but unacceptable, which gives INPUT_INVALID,
    // whereas the missing value above gives INPUT_INCOMPLETE.
    unsafe.insert_or_assign("workspace", "../etc");
    cases[8].request.as_object().insert_or_assign("provided_inputs", std::move(unsafe));
    json::Array reqs;
    for (const auto& c : cases) reqs.push_back(c.request);
    auto r = plan(input(caps, reqs));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto bundle = parse(r.out);
    // The exit code is 0 for refused input as well, so the schema version is what shows that this
    // is a bundle and not an error document.
    ASSERT_EQ(field(bundle, "schema_version"), "vandr.integration-helper-architecture-bundle.r2.v1") << r.out;
    for (const auto& c : cases) {
        const auto* p = plan_for(bundle, c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(field(*p, "readiness"), c.readiness) << c.id;
        const auto& unresolved = p->get("unresolved")->as_array();
        // Two cases are not ready and still list nothing unresolved: the unknown capability and
        // the unknown target, both with a missing target. For the others exactly one sentence is
        // expected, so a second fault creeping into a case would be noticed.
        if (c.unresolved) {
            ASSERT_EQ(unresolved.size(), 1u) << c.id;
            EXPECT_EQ(unresolved[0].as_string(), c.unresolved) << c.id;
        } else {
            EXPECT_TRUE(unresolved.empty()) << c.id;
        }
        // The validation list is filled for a READY plan, with ten entries in the test above, and
        // must stay empty for these.
        EXPECT_TRUE(p->get("validation")->as_array().empty()) << c.id;
    }
    // Six of the nine requests are faulty ones against notes.save, the one capability here marked
    // as required, so the required set cannot be ready.
    EXPECT_EQ(*bundle.get("required_current_r2_ready"), json::Value(false));
    // Every not-ready plan is a gap; the required capability's gaps block the release.
    const auto& gaps = bundle.get("gap_report")->as_array();
    // One gap per request, nine in all: gaps against the same capability are not merged.
    EXPECT_EQ(gaps.size(), cases.size());
    for (const auto& g : gaps) {
        auto cls = field(g, "classification");
        const std::map<std::string, std::string> expected = {{"notes.save", "CURRENT_R2_BLOCKER"},
                                                             {"notes.internal", "EXPECTED_UNSUPPORTED"},
                                                             {"notes.missing", "NON_BLOCKING_PRODUCT_GAP"}};
        // Capabilities without an entry in the table, such as notes.draft, pass through the loop
        // without a check on their classification.
        auto it = expected.find(field(g, "capability_id"));
        if (it != expected.end()) {
            EXPECT_EQ(cls, it->second);
        }
    }
    // PASS speaks of the bundle being consistent, not of its plans being ready: this one has no
    // ready plan and still validates.
    EXPECT_EQ(field(parse(check_bundle(r.out).out), "result"), "PASS");
}

// Covers faults that spoil the whole document: the answer is then a single error document in place
// of a bundle. Each case makes one change to an otherwise valid input.
TEST_F(ArchitecturePlanning, WholeInputRefusals) {
    json::Array caps{capability("notes.save")};
    json::Array reqs{request("req-1", "notes.save")};
    // The error document names no member: the line on standard error after
    // the reason names it and the rule (`said`, its start).
    struct Case {
        const char* name;
        // Edits the document in place, which lets a case reach a nested member without building a
        // document of its own.
        std::function<void(json::Value&)> change;
        const char* reason;
        std::string said;
    };
    std::vector<Case> cases = {
        {"schema", [](json::Value& d) { d.as_object().insert_or_assign("schema_version", "v2"); }, "STALE_BASELINE",
         "STALE_BASELINE: `schema_version` is \"v2\", not \"vandr.integration-helper-architecture.r2.v1\"\n"},
        {"digest length",
         [](json::Value& d) { d.as_object().find("vede")->as_object().insert_or_assign("baseline_sha256", "abc"); },
         "STALE_BASELINE", "STALE_BASELINE: `vede.baseline_sha256` is not 64 hexadecimal digits\n"},
        {"node count",
         [](json::Value& d) { d.as_object().find("vede")->as_object().insert_or_assign("expected_node_count", 999); },
         "STALE_BASELINE", "STALE_BASELINE: `vede` expects 999 nodes and "},
        {"tampered snapshot",
         [this](json::Value& d) {
             // The owner is changed inside the snapshot while its nodes and edges stay the same in
             // number, so the count checks cannot be what refuses it. The lambda captures this to
             // reach target_.
             auto& nodes = *d.as_object().find("snapshot")->as_object().find("nodes");
             nodes.as_object().find(target_)->as_object().insert_or_assign("owner", "someone-else");
         },
         "STALE_BASELINE", "STALE_BASELINE: `snapshot` is not a whole vandr-vede snapshot: "},
        {"no requests", [](json::Value& d) { d.as_object().insert_or_assign("requests", json::Array{}); },
         "INPUT_INVALID", "INPUT_INVALID: `requests` is empty; give at least one\n"},
        {"unknown member", [](json::Value& d) { d.as_object().insert_or_assign("extra", 1); }, "INPUT_INVALID",
         "INPUT_INVALID: unknown field `extra`, expected one of "},
        {"a capability without an interface",
         [](json::Value& d) {
             d.as_object().find("capabilities")->as_array()[0].as_object().insert_or_assign("interface_id", "");
         },
         "INPUT_INVALID", "INPUT_INVALID: the capability \"notes.save\": its `interface_id` is empty\n"},
        {"unsafe guide",
         [](json::Value& d) {
             auto& c = d.as_object().find("capabilities")->as_array()[0].as_object();
             // Written with a capital E but reported as "evidence/", which shows that the search
             // of the guide ignores case. An expected output is used because its text ends up in
             // the public guide.
             c.insert_or_assign("expected_outputs", json::Array{json::Value("Evidence/raw")});
         },
         "PUBLIC_SAFE_VIOLATION", "PUBLIC_SAFE_VIOLATION: the public guide would hold \"evidence/\""},
    };
    for (const auto& c : cases) {
        // Built anew for every case, so a change made by one case does not carry over into the
        // next.
        auto doc = input(caps, reqs);
        c.change(doc);
        auto r = plan(doc);
        // A refusal is an answer and not a crash, so the program still exits with 0; the reason
        // has to be read from the document.
        ASSERT_EQ(r.exit_code, 0) << c.name;
        auto out = parse(r.out);
        EXPECT_EQ(field(out, "schema_version"), "vandr.integration-helper-architecture-error.r2.v1") << c.name;
        EXPECT_EQ(field(out, "reason"), c.reason) << c.name;
        EXPECT_EQ(field(out, "readiness"), "NOT_READY") << c.name;
        EXPECT_TRUE(r.err.starts_with(c.said)) << c.name << ": " << r.err;
        // The first line break must be the last character, which proves one line, properly ended.
        // Empty text would slip through, since npos equals 0 - 1 in unsigned arithmetic, but the
        // check before it already demands a non-empty start.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one line: " << r.err;
    }
    auto missing = run_helper({"r2-plan-architecture", "absent.json"}, dir_.path());
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_EQ(field(parse(missing.out), "reason"), "INPUT_INVALID");
    EXPECT_EQ(missing.err, "INPUT_INVALID: the file is missing, unreadable or not a regular file\n");
    // One byte over the bound is refused before it is read as JSON.
    write_text(dir_.path() / "big.json", std::string(2'097'153, ' '));
    // The file holds 2 * 1024 * 1024 + 1 = 2097153 spaces. As JSON it would fail for having no
    // value, so the message about size shows which check came first.
    auto big = run_helper({"r2-plan-architecture", "big.json"}, dir_.path());
    EXPECT_EQ(field(parse(big.out), "reason"), "INPUT_INVALID");
    EXPECT_EQ(big.err, "INPUT_INVALID: the file holds more than the 2097152 bytes a planning document may\n");
}

// Checks the validator in two rounds: first edits that leave the stored ids as they were, then
// edits with the ids recomputed, which an id comparison alone cannot catch.
TEST_F(ArchitecturePlanning, TamperedBundlesFailValidation) {
    json::Array caps{capability("notes.save")};
    // One request can be planned and one names an unknown capability, so the bundle holds a ready
    // and an unready plan. Sorted by capability, notes.save comes before notes.unknown, so index 0
    // is req-1 and index 1 is req-2 in the edits below.
    json::Array reqs{request("req-1", "notes.save"), request("req-2", "notes.unknown")};
    auto made = plan(input(caps, reqs));
    ASSERT_EQ(made.exit_code, 0);
    auto bundle = parse(made.out);
    // A FAIL names no member: the line on standard error after the reason
    // does (`said`, its start); a PASS says nothing there.
    struct Case {
        const char* name;
        std::function<void(json::Value&)> change;
        const char* result;
        const char* reason;
        std::string said;
    };
    // The first case is the accepted one: the bundle reader ignores an extra member, whereas the
    // planning input refuses one.
    std::vector<Case> cases = {
        {"extra member", [](json::Value& b) { b.as_object().insert_or_assign("note", "ignored"); }, "PASS", nullptr, ""},
        {"provider call", [](json::Value& b) { b.as_object().insert_or_assign("provider_call_count", 1); }, "FAIL",
         "INPUT_INVALID", "INPUT_INVALID: the bundle counts new authority, product executions or provider calls; "},
        {"flags disagree", [](json::Value& b) { b.as_object().insert_or_assign("closure_ready", false); }, "FAIL",
         "INPUT_INVALID", "INPUT_INVALID: `required_current_r2_ready` and `closure_ready` differ"},
        {"owner edited",
         [](json::Value& b) {
             // plan_id is left as it was, so it no longer matches the content with the new owner.
             b.as_object().find("binding_plans")->as_array()[0].as_object().insert_or_assign("observed_owner", "x");
         },
         "FAIL", "INPUT_INVALID",
         "INPUT_INVALID: the plan of the request \"req-1\": its `plan_id` is not the id of its content (the plan was "
         "changed after it was made); plan again\n"},
        {"guide edited",
         [](json::Value& b) {
             // One added line break is enough, because the guide must equal the text rendered from
             // the plans exactly.
             b.as_object().insert_or_assign("public_guide", field(b, "public_guide") + "\n");
         },
         "FAIL", "PUBLIC_SAFE_VIOLATION", "PUBLIC_SAFE_VIOLATION: `public_guide` is not the guide its plans render"},
        {"schema case",
         [](json::Value& b) {
             // Differs from the right value in letter case alone, so the comparison must be
             // case-sensitive.
             b.as_object().insert_or_assign("schema_version", "VANDR.integration-helper-architecture-bundle.r2.v1");
         },
         "FAIL", "INPUT_INVALID",
         "INPUT_INVALID: `schema_version` is \"VANDR.integration-helper-architecture-bundle.r2.v1\", not "
         "\"vandr.integration-helper-architecture-bundle.r2.v1\"\n"},
        {"plan missing unresolved",
         [](json::Value& b) { b.as_object().find("binding_plans")->as_array()[0].as_object().erase("unresolved"); },
         "FAIL", "INPUT_INVALID", "INPUT_INVALID: missing field `unresolved`"},
    };
    for (const auto& c : cases) {
        // A copy, so each case starts from the untouched bundle.
        auto b = bundle;
        c.change(b);
        auto r = check_bundle(b.to_pretty());
        ASSERT_EQ(r.exit_code, 0) << c.name;
        auto out = parse(r.out);
        EXPECT_EQ(field(out, "result"), c.result) << c.name;
        // A null reason marks the passing case, for which only the result is compared.
        if (c.reason) {
            EXPECT_EQ(field(out, "reason"), c.reason) << c.name;
        }
        EXPECT_EQ(*out.get("authority_granted"), json::Value(false));
        // A PASS must leave standard error completely empty; a FAIL is matched by its start, since
        // the rest of the line may hold more detail.
        if (c.said.empty()) EXPECT_EQ(r.err, "") << c.name;
        else EXPECT_TRUE(r.err.starts_with(c.said)) << c.name << ": " << r.err;
    }
    // Empty text is not a JSON document at all, and it too is answered with a reason instead of a
    // failing exit.
    auto empty = check_bundle("");
    EXPECT_EQ(field(parse(empty.out), "reason"), "INPUT_INVALID");
    EXPECT_TRUE(empty.err.starts_with("INPUT_INVALID: EOF while parsing a value")) << empty.err;

    // Edits whose identifiers are recomputed: only the meaning checks can find them.
    namespace arch = integration_helper::r2::architecture;
    // Reads the planned bundle afresh, applies the edit, computes the ids again and returns the
    // validator's answer.
    auto resealed = [&](auto edit) {
        auto b = json::from_text<arch::ArchitectureBundle>(made.out);
        EXPECT_TRUE(b.has_value());
        edit(*b);
        // The plan ids are renewed before the bundle id, so that the bundle id is computed from a
        // bundle that already holds the new ones. In the reverse order a later change to a plan
        // would leave the bundle id out of date.
        for (auto& p : b->binding_plans) p.plan_id = arch::binding_plan_content_id(p);
        b->bundle_id = arch::bundle_content_id(*b);
        return parse(check_bundle(json::to_value(*b)->to_pretty()).out);
    };
    // The control: reading, resealing and writing without an edit passes, so the failures below
    // come from the edits and not from the round trip.
    auto unchanged = resealed([](arch::ArchitectureBundle&) {});
    EXPECT_EQ(field(unchanged, "result"), "PASS");
    // Sets the flag that must stay false even on a ready plan; with fresh ids, only a rule about
    // the flag itself can refuse it.
    auto authorized = resealed([](arch::ArchitectureBundle& b) { b.binding_plans[0].execution_authorized = true; });
    EXPECT_EQ(field(authorized, "reason"), "INPUT_INVALID");
    // Marks the plan of req-2 as READY although its capability is unknown, so it has no target and
    // none of the other things a ready plan must hold.
    auto promoted = resealed([](arch::ArchitectureBundle& b) {
        for (auto& p : b.binding_plans)
            if (p.readiness != arch::Readiness::Ready) p.readiness = arch::Readiness::Ready;
    });
    EXPECT_EQ(field(promoted, "reason"), "INPUT_INVALID");
    // Runs again on the bundle.json left by the promoted edit, because resealed returns the
    // document and not standard error. It must stay before the next resealed call, which
    // overwrites that file.
    auto said = run_helper({"r2-validate-architecture-bundle", "bundle.json"}, dir_.path()).err;
    EXPECT_TRUE(said.starts_with("INPUT_INVALID: the plan of the request \"req-2\": it is READY but lacks the reason "
                                 "NONE, a target, "))
        << said;
    auto reworded = resealed([](arch::ArchitectureBundle& b) {
        // Index 1 is the unready plan of req-2. This edit is answered with a different reason from
        // the two before it, so the expected value should not be copied from them.
        b.binding_plans[1].unresolved = {"something else"};
    });
    EXPECT_EQ(field(reworded, "reason"), "PUBLIC_SAFE_VIOLATION");
}

// A readiness is read from its name as a JSON string only: no other spelling,
// no one-member object, no other JSON type. The enumerations of the capability
// and bundle records keep the one-member object form those records accept.
TEST(ArchitectureEnumerations, ReadinessReadsOnlyFromItsNameString) {
    namespace arch = integration_helper::r2::architecture;
    // Text and parsed value are both tried, here and in the loop below, so the two ways of reading
    // must agree on what they accept.
    EXPECT_EQ(json::from_text<arch::Readiness>(R"("READY")").value(), arch::Readiness::Ready);
    EXPECT_EQ(json::from_value<arch::Readiness>(json::Value("NOT_READY_STALE_BASELINE")).value(),
              arch::Readiness::StaleBaseline);
    // Holds the object forms, other letter case, a name cut short, an array, null and a number.
    // "NOT_READY" is refused because it only begins like real names such as
    // "NOT_READY_STALE_BASELINE".
    for (const char* text : {R"({"READY":null})", R"({"READY":{}})", R"("ready")", R"("Ready")", R"("NOT_READY")",
                             R"(["READY"])", "null", "1"}) {
        EXPECT_FALSE(json::from_text<arch::Readiness>(text)) << text;
        EXPECT_FALSE(json::from_value<arch::Readiness>(*json::parse(text))) << text;
    }
    // These four take the same object form that was just refused for a readiness, so a change to
    // the shared enum reading that tightens or loosens both kinds alike fails in this test.
    EXPECT_EQ(json::from_text<arch::AuthorityState>(R"({"PROVEN":null})").value(), arch::AuthorityState::Proven);
    EXPECT_EQ(json::from_text<arch::Requirement>(R"({"REQUIRED":null})").value(), arch::Requirement::Required);
    EXPECT_EQ(json::from_text<arch::CapabilityState>(R"({"UNSUPPORTED":null})").value(),
              arch::CapabilityState::Unsupported);
    EXPECT_EQ(json::from_text<arch::ArchitectureReason>(R"({"NONE":null})").value(), arch::ArchitectureReason::None);
    // A one-member object is refused as a value that is not a string.
    auto refused = json::from_value<arch::Readiness>(*json::parse(R"({"READY":null})"));
    // Stops the test here if the value was accepted, because reading error() from a result that
    // holds a value is undefined.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid type: map, expected a string");
}

}  // namespace
