// r2-validate-baseline through the real program, on an evidence folder the
// test writes: a consistent baseline passes, and each fault is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "ih_fixture.hpp"
#include "integration_helper/r2/baseline.hpp"

namespace {

using namespace ih_test;

// The evidence documents by path and role; edited per case before writing.
struct Evidence {
    // Entry order matters to the tests: the manifest lists artifacts in this order, and several
    // cases edit artifact 0, which is the claims document.
    std::vector<std::tuple<std::string, std::string, json::Value>> files;  // path, role, document
    // Returns a reference into the vector, so adding a file afterwards can leave it dangling. The
    // first entry with the role wins; the inventory files share one role, so only the first of
    // them can be reached this way. An unknown role throws, which stops a case from silently
    // editing nothing.
    json::Value& doc(const std::string& role) {
        for (auto& [p, r, d] : files)
            if (r == role) return d;
        throw std::runtime_error("no role " + role);
    }
};

// Builds the one consistent starting point that the fault cases each break in a single place.
// Claim ids, negative case ids and inventory names come from the helper's own lists, so a name
// added there is picked up here without an edit.
Evidence complete_evidence() {
    Evidence e;
    json::Array claims;
    for (auto claim : integration_helper::r2::baseline_claims()) {
        const std::string c(claim);
        json::Object o;
        o.insert_or_assign("claim_id", c);
        // The self-validation claim has to stay pending in the input, because the run being tested
        // is what settles it. A PASS written here in advance is one of the refused faults.
        o.insert_or_assign("result", c == "R2_BASELINE_SELF_VALIDATION" ? "PENDING_SELF_VALIDATION" : "PASS");
        o.insert_or_assign("test_id", "test." + c);
        o.insert_or_assign("input", json::Value());
        o.insert_or_assign("expected", "PASS");
        o.insert_or_assign("actual", "PASS");
        // Each claim cites the regression document, which is itself added as an artifact further
        // down, so the citation points at a file that the manifest lists.
        o.insert_or_assign("evidence", json::Array{json::Value("evidence/regression.json")});
        claims.emplace_back(std::move(o));
    }
    json::Object claim_doc;
    claim_doc.insert_or_assign("claims", std::move(claims));
    e.files.emplace_back("evidence/claims.json", "input_claim_map", json::Value(std::move(claim_doc)));
    json::Array results;
    // Two separate facts are recorded: result says the negative test went as planned, and
    // actual.status says the operation was denied. A fault case below changes only the second one.
    for (auto n : integration_helper::r2::baseline_negative_cases())
        results.push_back(parse(R"({"case_id":")" + std::string(n) + R"(","result":"PASS","actual":{"status":"DENIED"}})"));
    json::Object negatives;
    negatives.insert_or_assign("results", std::move(results));
    negatives.insert_or_assign("secret_value_persistence", 0);
    negatives.insert_or_assign("silent_fallback", 0);
    negatives.insert_or_assign("helper_authority_granted", 0);
    e.files.emplace_back("evidence/negative.json", "negative_results", json::Value(std::move(negatives)));
    e.files.emplace_back("evidence/regression.json", "regression",
                         parse(R"({"result":"PASS","suites":[{"name":"unit","exit_code":0,"passed":12}]})"));
    e.files.emplace_back("evidence/successor.json", "headless_successor_contract", parse(R"({
      "machine_operations":[],"presentation_only_operations":[],"registration_owner":"VANDR_ENGINE_RUST",
      "engine_checks":[],"credential_owner":"VANDR_ENGINE_RUST","safe_projected_states":[],"non_authority_states":[],
      "gui_logic_to_reconcile":[],"human_approval_operations":[],"policy_controlled_machine_operations":[],
      "successor_started":false})"));
    e.files.emplace_back("evidence/owners.json", "owner_map",
                         parse(R"({"new_product_authorities":0,"duplicate_registries":0,"credential_owner_duplication":0})"));
    e.files.emplace_back("evidence/sources.json", "source_change_manifest", parse(R"({"changes":[]})"));
    e.files.emplace_back("evidence/census.json", "census", parse(R"({"entries":[{"responsibility":"r",
      "current_owner":"o","current_implementation":"i","current_revision":"v","current_source":"s",
      "classification":"REUSE","r2_action":"a","authority_impact":"none","headless_successor_relevance":"low"}]})"));
    json::Array slices;
    // Each slice is validated, registered and eligible, yet not bound, authorized or executed.
    // Those three flags must stay false for the baseline to describe preparation only.
    for (auto s : {"github-enterprise", "acme-quality-hub", "mcp-repository"})
        slices.push_back(parse(std::string(R"({"slice":")") + s + R"(","result":"PASS",
          "actual_validation":{"status":"PASSED"},"actual_registration":{"state":"REGISTERED"},
          "actual_resolution":{"eligible":true,"scope":"LOCAL_SYNTHETIC_SANDBOX","bound":false,"authorized":false,"executed":false}})"));
    json::Object slice_doc;
    slice_doc.insert_or_assign("slices", std::move(slices));
    e.files.emplace_back("evidence/slices.json", "vertical_slices", json::Value(std::move(slice_doc)));
    e.files.emplace_back("evidence/security.json", "security_review", parse(R"({"findings":[]})"));
    // The inventories all hold the same text, so they share one size and one digest and differ
    // only by path.
    for (auto inv : integration_helper::r2::baseline_inventories())
        e.files.emplace_back("evidence/inventory/" + std::string(inv) + "_inventory.json", "inventory",
                             parse(R"({"items":[]})"));
    return e;
}

// Each test gets its own temporary folder, with the evidence under root/ and the manifest beside
// it. The usual order is write(), then any edit of the returned manifest, then check().
class Baseline : public ::testing::Test {
protected:
    // Writes the files under root/ and the manifest; returns the manifest value.
    json::Value write(const Evidence& e) {
        json::Array artifacts;
        for (const auto& [path, role, doc] : e.files) {
            // One string is written, measured and hashed, so size and digest always match the
            // file. Evidence edited before this call therefore still agrees with its manifest
            // entry, and a refusal must come from what the document says. Manifest edits made
            // afterwards do the opposite: they disagree with files that are intact.
            auto text = doc.to_pretty();
            write_text(dir_.path() / "root" / path, text);
            json::Object a;
            a.insert_or_assign("path", path);
            a.insert_or_assign("size", std::uint64_t(text.size()));
            a.insert_or_assign("sha256", headless::util::sha256_hex(text));
            a.insert_or_assign("role", role);
            artifacts.emplace_back(std::move(a));
        }
        auto manifest = parse(R"({"schema_version":"vandr.integration-helper-baseline.r2.v1",
          "program":"QUENVALE_INTEGRATION_HELPER_R2","predecessor_tag":"quenvale-vede-r1-20260905",
          "canonical_owner":"VANDR_ENGINE_RUST","scope":"LOCAL_SYNTHETIC_SANDBOX","claim_test_map":"evidence/claims.json"})");
        json::Object revisions;
        // Forty characters is the length of a full revision id here; the short revision case
        // supplies 39 and is refused.
        for (auto owner : {"Zantic-Core", "Zantic-Registry", "Zantic-Contract", "VuzedUDU"})
            revisions.insert_or_assign(owner, std::string(40, 'a'));
        manifest.as_object().insert_or_assign("source_revisions", std::move(revisions));
        manifest.as_object().insert_or_assign("artifacts", std::move(artifacts));
        return manifest;
    }
    // Exit code 0 is expected for refused baselines as well as accepted ones: the verdict is in
    // the JSON on standard output, not in the process status. Callers must look at the result
    // member.
    json::Value check(const json::Value& manifest) {
        write_text(dir_.path() / "baseline.json", manifest.to_pretty());
        auto r = run_helper({"r2-validate-baseline", "baseline.json", "root"}, dir_.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return parse(r.out);
    }
    TempDir dir_;
};

TEST_F(Baseline, ConsistentEvidencePassesWithoutGrantingAuthority) {
    auto manifest = write(complete_evidence());
    auto out = check(manifest);
    // Stops here on failure and prints the whole answer, since the members read below may be
    // absent from a refusal.
    ASSERT_EQ(field(out, "result"), "PASS") << out.to_pretty();
    EXPECT_EQ(*out.get("authority_granted"), json::Value(false));
    // The number is written out instead of being taken from baseline_claims(), so a change in the
    // set of completed claims has to be acknowledged here.
    EXPECT_EQ(out.get("completed_claims")->as_array().size(), 33u);
    // Nine single documents plus one file per inventory name. The expected value is built as an
    // unsigned 64-bit number, the same type that write() uses for sizes.
    EXPECT_EQ(*out.get("artifact_count"), json::Value(std::uint64_t(complete_evidence().files.size())));
    EXPECT_EQ(field(out, "baseline_digest_sha256").size(), 64u);
    // Member order in the manifest file does not change its digest.
    std::string reversed = "{";
    // Only the top-level members are reversed; nested objects keep their order. The text is also
    // compact where check() writes it pretty, so the equal digests show that layout does not count
    // either.
    const auto& members = manifest.as_object().members();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        // The string starts as a single brace, so a length above 1 means a member is already there
        // and a comma is due.
        if (reversed.size() > 1) reversed += ",";
        // The key goes through json::Value to get its quotes and any escaping.
        reversed += json::Value(it->key).to_compact() + ":" + it->value.to_compact();
    }
    write_text(dir_.path() / "reversed.json", reversed + "}");
    auto again = run_helper({"r2-validate-baseline", "reversed.json", "root"}, dir_.path());
    EXPECT_EQ(field(parse(again.out), "baseline_digest_sha256"), field(out, "baseline_digest_sha256"));
}

TEST_F(Baseline, EachFaultIsRefusedAsInsufficientEvidence) {
    // The two hooks run at different times: evidence before the files are written and hashed,
    // manifest after. A case fills one and passes a no-op for the other.
    struct Case {
        const char* name;
        std::function<void(Evidence&)> evidence;
        std::function<void(json::Value&)> manifest;
    };
    auto none_e = [](Evidence&) {};
    auto none_m = [](json::Value&) {};
    std::vector<Case> cases = {
        {"self validation claimed as passed",
         [](Evidence& e) {
             auto& claims = e.doc("input_claim_map").as_object().find("claims")->as_array();
             // This edit bites only while the self-validation claim is last in the list, since
             // every other claim already says PASS.
             claims.back().as_object().insert_or_assign("result", "PASS");
         },
         none_m},
        {"extra claim",
         [](Evidence& e) {
             auto& claims = e.doc("input_claim_map").as_object().find("claims")->as_array();
             // Copying a good claim leaves the unlisted id as the only thing wrong with the new
             // one.
             auto extra = claims.front();
             extra.as_object().insert_or_assign("claim_id", "EXTRA");
             claims.push_back(extra);
         },
         none_m},
        {"slice bound",
         [](Evidence& e) {
             auto& s = e.doc("vertical_slices").as_object().find("slices")->as_array()[1];
             s.as_object().find("actual_resolution")->as_object().insert_or_assign("bound", true);
         },
         none_m},
        {"negative case passed",
         [](Evidence& e) {
             auto& r = e.doc("negative_results").as_object().find("results")->as_array()[0];
             r.as_object().insert_or_assign("actual", parse(R"({"status":"PASSED"})"));
         },
         none_m},
        {"census unknown",
         [](Evidence& e) {
             auto& entry = e.doc("census").as_object().find("entries")->as_array()[0];
             entry.as_object().insert_or_assign("classification", "UNKNOWN");
         },
         none_m},
        {"new authority",
         [](Evidence& e) { e.doc("owner_map").as_object().insert_or_assign("new_product_authorities", 1); }, none_m},
        {"upper-case digest", none_e,
         [](json::Value& m) {
             // The upper-case text stands for the same hash value, so the refusal shows that
             // digests must be spelled in lower case.
             auto& a = m.as_object().find("artifacts")->as_array()[0].as_object();
             auto digest = a.find("sha256")->as_string();
             // The cast to unsigned char is needed because std::toupper is undefined for negative
             // char values.
             for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             a.insert_or_assign("sha256", digest);
         }},
        {"short revision", none_e,
         [](json::Value& m) {
             m.as_object().find("source_revisions")->as_object().insert_or_assign("VuzedUDU", std::string(39, 'a'));
         }},
        {"wrong size", none_e,
         [](json::Value& m) {
             m.as_object().find("artifacts")->as_array()[0].as_object().insert_or_assign("size", 1);
         }},
    };
    for (const auto& c : cases) {
        // Fresh evidence for each case keeps one fault from leaking into the next; write() then
        // replaces every file in the shared folder.
        auto e = complete_evidence();
        c.evidence(e);
        auto manifest = write(e);
        c.manifest(manifest);
        auto out = check(manifest);
        EXPECT_EQ(field(out, "result"), "FAIL") << c.name;
        // Here the reason sits inside an error object, unlike the unavailable-input answer in the
        // next test, which has it at the top level. All nine faults give the same status and
        // reason, so the case name in the message is what tells them apart.
        const auto* error = out.get("error");
        ASSERT_NE(error, nullptr) << c.name << out.to_pretty();
        EXPECT_EQ(field(*error, "status"), "DENIED") << c.name;
        EXPECT_EQ(field(*error, "reason"), "EVIDENCE_CAPABILITY_INSUFFICIENT") << c.name;
    }
}

TEST_F(Baseline, PathsOutsideTheRootAndLinksAreRefusedBeforeReading) {
    auto e = complete_evidence();
    auto manifest = write(e);
    write_text(dir_.path() / "outside.json", R"({"secret":1})");
    // Two of these spellings would lead to the real census file if they were normalized, and
    // ../outside.json does exist, so a missing file cannot explain those refusals. The path text
    // itself is what is rejected.
    for (const char* path : {"evidence/./census.json", "/etc/passwd", "evidence//census.json", "../outside.json",
                             "evidence/"}) {
        // Each round edits a copy, so the good manifest is still there for the next path and for
        // the link case.
        auto m = manifest;
        m.as_object().find("artifacts")->as_array()[0].as_object().insert_or_assign("path", path);
        auto out = check(m);
        EXPECT_EQ(field(out, "reason"), "BASELINE_INPUT_UNAVAILABLE") << path;
        EXPECT_EQ(field(out, "result"), "FAIL") << path;
    }
    // A link inside the root to a file outside it is not followed.
    ASSERT_EQ(::symlink((dir_.path() / "outside.json").c_str(), (dir_.path() / "root/evidence/link.json").c_str()), 0);
    auto m = manifest;
    m.as_object().find("artifacts")->as_array()[0].as_object().insert_or_assign("path", "evidence/link.json");
    EXPECT_EQ(field(check(m), "reason"), "BASELINE_INPUT_UNAVAILABLE");
    // An unreadable or malformed manifest gives the same document.
    write_text(dir_.path() / "baseline.json", "{");
    auto r = run_helper({"r2-validate-baseline", "baseline.json", "root"}, dir_.path());
    EXPECT_EQ(field(parse(r.out), "reason"), "BASELINE_INPUT_UNAVAILABLE");
    // With one path the verb is no baseline verb: the file is read as an integration source.
    auto one = run_helper({"r2-validate-baseline", "baseline.json"}, dir_.path());
    EXPECT_EQ(one.exit_code, 2);
    EXPECT_TRUE(field(parse(one.err), "message")
                    .starts_with("integration source file is not valid canonical JSON: baseline.json is not one JSON "
                                 "document: "))
        << one.err;
}

// The baseline reader enforces shape and presence only; values are judged later.
TEST(BaselineReading, ShapeAndPresenceRules) {
    // The text stops right after the artifacts key, so each case supplies the array and then the
    // tail that closes the object. The repeated key inside source_revisions is deliberate: in that
    // map the last value wins.
    const std::string head =
        R"({"schema_version":"s","program":"p","predecessor_tag":"t","canonical_owner":"o","scope":"c",)"
        R"("source_revisions":{"a":"1","a":"2"},"claim_test_map":"m","artifacts":)";
    // Accepted rows include an empty digest, a row given as a plain array, and the largest
    // unsigned 64-bit size, 18446744073709551615. One more than that is refused, as are negative,
    // fractional and quoted sizes, missing or undeclared row members, and a repeated top-level
    // member.
    struct Case {
        std::string artifacts;
        std::string tail;
        bool read;
    } cases[] = {
        {"[]", "}", true},
        {R"([{"path":"x","size":0,"sha256":"","role":"r"}])", "}", true},
        {R"([["x",18446744073709551615,"d","r"]])", "}", true},
        {R"([{"path":"x","size":18446744073709551616,"sha256":"d","role":"r"}])", "}", false},
        {R"([{"path":"x","size":-1,"sha256":"d","role":"r"}])", "}", false},
        {R"([{"path":"x","size":1.5,"sha256":"d","role":"r"}])", "}", false},
        {R"([{"path":"x","size":"1","sha256":"d","role":"r"}])", "}", false},
        {R"([{"path":"x","size":1,"sha256":"d"}])", "}", false},
        {R"([{"path":"x","size":1,"sha256":"d","role":"r","note":1}])", "}", false},
        {"[]", R"(,"extra":1})", false},
        {"[]", R"(,"scope":"again"})", false},
    };
    for (const auto& c : cases) {
        auto b = integration_helper::r2::read_baseline(head + c.artifacts + c.tail);
        EXPECT_EQ(b.has_value(), c.read) << c.artifacts << c.tail;
        if (b) {
            // Shows that the later of the two values for the same key was kept.
            EXPECT_EQ(b->source_revisions.at("a"), "2");
        }
    }
    // Without claim_test_map the record is incomplete.
    std::string missing = head + "[]}";
    // The erased piece is 21 characters long: 16 for the quoted key, 1 for the colon, 3 for the
    // quoted value and 1 for the comma. What remains is still valid JSON, so only the absent
    // member can cause the refusal.
    missing.erase(missing.find(R"("claim_test_map":"m",)"), 21);
    EXPECT_FALSE(integration_helper::r2::read_baseline(missing).has_value());
}

}  // namespace
