// The first-generation verbs through the real program: documents, identifiers,
// refusals with their codes, and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "ih_fixture.hpp"

namespace {

using namespace ih_test;

// One run of a first-generation verb. doc is the parsed document from whichever stream carried it,
// and out is the raw standard output, for checks on emptiness and member order.
struct Outcome {
    int exit_code;
    json::Value doc;
    std::string out;
};

// Overwrites source.json in dir on each call, so several runs can share a directory one after
// another. Takes raw text, for bodies that are not valid documents.
Outcome run_on(const TempDir& dir, const std::string& verb, const std::string& text) {
    write_text(dir.path() / "source.json", text);
    auto r = run_helper({verb, "source.json"}, dir.path());
    // These verbs print their document on standard output when they succeed and on standard error
    // when they fail, so the exit status tells which stream to parse. Any other output there would
    // make the parse fail the test.
    return {r.exit_code, parse(r.exit_code == 0 ? r.out : r.err), r.out};
}

// For sources that are valid JSON; a test for broken text calls run_on itself.
Outcome run_doc(const TempDir& dir, const std::string& verb, const json::Value& source) {
    return run_on(dir, verb, source.to_pretty());
}

// Each verb starts again from the same source, so identifiers that agree between two runs show
// that they are derived from the input and not drawn at random.
TEST(IntegrationHelperPipeline, EveryVerbPassesAPassingSourceAndNamesItsStage) {
    TempDir dir;
    auto src = passing_source();
    auto discover = run_doc(dir, "discover", src);
    ASSERT_EQ(discover.exit_code, 0);
    EXPECT_EQ(field(discover.doc, "lifecycle_state"), "DISCOVERED");
    EXPECT_TRUE(field(discover.doc, "discovery_id").starts_with("integration-discovery:"));
    // The identifier is the prefix followed by 20 characters; the size is checked without fixing
    // their value.
    EXPECT_EQ(field(discover.doc, "discovery_id").size(), std::string("integration-discovery:").size() + 20);

    auto normalize = run_doc(dir, "normalize", src);
    EXPECT_EQ(field(normalize.doc, "lifecycle_state"), "NORMALIZED");
    auto validate = run_doc(dir, "validate", src);
    EXPECT_EQ(field(validate.doc, "lifecycle_state"), "VALIDATED");
    // Validation keeps the identity given by normalization and adds a validation_id of its own.
    EXPECT_EQ(field(validate.doc, "candidate_id"), field(normalize.doc, "candidate_id"));
    EXPECT_TRUE(field(validate.doc, "validation_id").starts_with("integration-validation:"));

    auto prepare = run_doc(dir, "prepare", src);
    EXPECT_EQ(field(prepare.doc, "lifecycle_state"), "PREPARED");
    EXPECT_EQ(field(prepare.doc, "handoff_disposition"), "REQUEST_FOR_CANONICAL_CONSIDERATION");
    // Preparing yields only a request for consideration: the document itself states that it
    // carries no authority.
    EXPECT_EQ(field(prepare.doc, "authority"), "NONE");

    auto inspect = run_doc(dir, "inspect", src);
    ASSERT_EQ(inspect.exit_code, 0);
    // Inspect goes through the same stages, so its prepared_id and the request id in its handoff
    // have to equal those that prepare printed.
    EXPECT_EQ(field(inspect.doc, "prepared_id"), field(prepare.doc, "prepared_id"));
    const auto* handoff = inspect.doc.get("handoff");
    // Fatal, because the pointer is dereferenced on the next lines.
    ASSERT_NE(handoff, nullptr);
    EXPECT_EQ(field(*handoff, "request_id"), field(prepare.doc, "handoff_request_id"));
    EXPECT_EQ(field(*handoff, "target_owner"), "VANDR_ENGINE_RUST");
    EXPECT_EQ(field(*handoff, "adapter_revision"), "1");
    const auto* inspection = inspect.doc.get("inspection");
    ASSERT_NE(inspection, nullptr);
    // Each flag has to be present and false. A fully prepared integration still counts as neither
    // registered nor authorized, and this list catches a flag that turns true.
    for (auto flag : {"registered", "eligible", "bound", "authorized", "executable", "receipt_issued", "closed"})
        EXPECT_EQ(*inspection->get(flag), json::Value(false)) << flag;
    // Printed with sorted keys: "authorized" first, "role" last.
    EXPECT_LT(inspect.out.find("\"authorized\""), inspect.out.find("\"role\""));
    // A sample of the order inside the nested handoff object: adapter_revision sorts before
    // target_owner.
    EXPECT_LT(inspect.out.find("\"adapter_revision\""), inspect.out.find("\"target_owner\""));
}

// A document that could not be written never ends in success: with standard
// output full or closed a first-generation verb and an onboarding verb (whose
// refusals are documents too) fail with exit status 2 and one line saying so.
TEST(IntegrationHelperPipeline, ADocumentThatCannotBeWrittenFails) {
    TempDir dir;
    write_text(dir.path() / "source.json", passing_source().to_pretty());
    const std::string helper = (path(VANDR_BIN_DIR) / "vandr-integration-helper").string();
    // The two ways differ in the cause they report: a full device gives the system's error text,
    // while a closed stream is named as closed.
    for (auto how : {test_support::BrokenOutput::Full, test_support::BrokenOutput::Closed}) {
        const std::string why = how == test_support::BrokenOutput::Full
                                    ? "standard output could not be written: No space left on device (os error 28)"
                                    : "standard output could not be written: it is closed";
        // The source is a valid one for the first two verbs. For r2-validate it is no onboarding
        // request, so there it is the refusal document that cannot be written.
        for (const std::string verb : {"discover", "inspect", "r2-validate"}) {
            // No working directory is passed here, so both the program and the source are given by
            // their full paths.
            auto r = test_support::run_with_broken_output({helper, verb, (dir.path() / "source.json").string()}, how,
                                                          platform::process::fixed_environment());
            // An onboarding verb otherwise exits with 0 even for a refusal, so 2 shows that the
            // failed write overrides the usual status.
            EXPECT_EQ(r.exit_status, 2) << verb;
            // Compares only the end, because a verb may already have written the reason for its
            // refusal to standard error before the write failed.
            EXPECT_TRUE(r.err.ends_with("vandr-integration-helper: " + why + "\n")) << verb << ": " << r.err;
        }
    }
}

// Normalizing trims blanks and drops repeats before the candidate identity is taken, while the
// validation profile counts exactly as written.
TEST(IntegrationHelperPipeline, CandidateIdentityIgnoresFormButNotProfile) {
    TempDir dir;
    auto base = run_doc(dir, "normalize", passing_source());
    // The two declared capabilities below become the same single token once trimmed, so this
    // source normalizes to the one capability of the passing source.
    auto reordered = passing_source();
    set(reordered, "declared_capabilities", parse(R"([" runtime.text.generate", "runtime.text.generate "])"));
    set(reordered, "source_reference", json::Value("  manifests/weather.json "));
    set(reordered, "observed_at", json::Value(" x "));
    // The identity also stays the same under a different observed_at, so the time of observation
    // is no part of it.
    auto same = run_doc(dir, "normalize", reordered);
    EXPECT_EQ(field(same.doc, "candidate_id"), field(base.doc, "candidate_id"));
    // Discovery comes before normalization, and its identifier does tell the two sources apart. It
    // cannot stand in for candidate_id when looking for equal candidates.
    EXPECT_NE(field(run_doc(dir, "discover", reordered).doc, "discovery_id"),
              field(run_doc(dir, "discover", passing_source()).doc, "discovery_id"));
    auto spaced = passing_source();
    set(spaced, "validation_profile", json::Value("PROFILE_STRUCTURED_MANIFEST_R0 "));
    // One trailing blank in the profile is enough for another candidate, although the same blank
    // in a capability or the source reference makes no difference.
    EXPECT_NE(field(run_doc(dir, "normalize", spaced).doc, "candidate_id"), field(base.doc, "candidate_id"));
    // The same input twice gives the same identifiers.
    EXPECT_EQ(run_doc(dir, "inspect", passing_source()).out, run_doc(dir, "inspect", passing_source()).out);
}

// One member of the passing source to change, and the failure document expected for it.
struct Refusal {
    const char* name;
    const char* key;
    const char* value;  // JSON text; nullptr removes the member
    const char* stage;
    const char* reason;
    const char* message;
};

// The stage in each row shows how far the source came. Validation faults share one message, so
// only the reason tells them apart.
TEST(IntegrationHelperPipeline, RefusalsCarryTheirStageCodeAndMessage) {
    // Some rows also fix what is compared exactly: a blank after the schema version, capital
    // letters in a capability and "TRUE" for "true" are all refused. Blank tokens show that the
    // reason depends on the list: INVALID_SCHEMA for a declared one, LOSSY_REQUIRED_NORMALIZATION
    // for a required one.
    const Refusal cases[] = {
        {"deferred class first", "integration_class", R"("GRPC")", "DISCOVERY", "UNSUPPORTED_INTEGRATION_KIND",
         "integration class is not implemented in R0"},
        {"schema with a blank", "schema_version", R"("vandr.integration-helper.v1 ")", "DISCOVERY", "INVALID_SCHEMA",
         "integration source schema is unsupported"},
        {"blank reference", "source_reference", R"("   ")", "DISCOVERY", "SOURCE_UNAVAILABLE",
         "source reference is required"},
        {"short digest", "source_digest_sha256", R"("abc")", "DISCOVERY", "INVALID_SCHEMA",
         "source revision, digest, collection, or observation metadata is invalid"},
        {"blank declared token", "declared_capabilities", R"(["  "])", "NORMALIZATION", "INVALID_SCHEMA",
         "an empty capability token cannot be normalized"},
        {"blank required token", "required_capabilities", R"([" "])", "NORMALIZATION",
         "LOSSY_REQUIRED_NORMALIZATION", "an empty capability token cannot be normalized"},
        {"metadata keys collide", "metadata", R"({"owner":"a"," owner ":"b"})", "NORMALIZATION", "SCHEMA_CONFLICT",
         "normalized metadata keys conflict"},
        {"writable source", "read_only", "false", "VALIDATION", "SECURITY_VALIDATION_FAILED",
         "integration candidate failed bounded validation"},
        {"identity absent", "identity_satisfied", nullptr, "VALIDATION", "IDENTITY_REQUIREMENT_UNSATISFIED",
         "integration candidate failed bounded validation"},
        {"unknown capability", "declared_capabilities", R"(["Runtime.Text.Generate"])", "VALIDATION",
         "CAPABILITY_MISMATCH", "integration candidate failed bounded validation"},
        {"secret material", "credential_references",
         R"([{"reference_id":"k","credential_class":"API_KEY","secret_material_included":true}])", "VALIDATION",
         "CREDENTIAL_REFERENCE_INVALID", "integration candidate failed bounded validation"},
        {"no adapter", "adapter_id", "null", "VALIDATION", "ADAPTER_REQUIRED",
         "integration candidate failed bounded validation"},
        {"stale cache", "cache_revision", R"("rev-0")", "VALIDATION", "STALE_CACHE",
         "integration candidate failed bounded validation"},
        {"profile metadata", "metadata", R"({"schema_valid":"TRUE"})", "VALIDATION", "INVALID_SCHEMA",
         "integration candidate failed bounded validation"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto src = passing_source();
        // The value is parsed as JSON, so the text "null" sets the member to null, as for the
        // adapter, whereas a nullptr removes the member in the branch below.
        if (c.value) set(src, c.key, parse(c.value));
        else src.as_object().erase(c.key);
        // Inspect runs through discovery, normalization and validation, so one verb can bring out
        // the refusals of all three.
        auto r = run_doc(dir, "inspect", src);
        EXPECT_EQ(r.exit_code, 2) << c.name;
        // On failure the document goes to standard error alone, so a caller reading standard
        // output never takes a refusal for a result.
        EXPECT_TRUE(r.out.empty()) << c.name;
        EXPECT_EQ(field(r.doc, "stage"), c.stage) << c.name;
        EXPECT_EQ(field(r.doc, "reason"), c.reason) << c.name;
        EXPECT_EQ(field(r.doc, "message"), c.message) << c.name;
        EXPECT_EQ(field(r.doc, "decision"), "FAIL") << c.name;
    }
}

// Checks which code wins for an HTTP source with a bad endpoint, then that the same source passes
// once the endpoint is acceptable.
TEST(IntegrationHelperPipeline, HttpEndpointFaultsOutrankTheProfileCode) {
    TempDir dir;
    // The class, the adapter and the profile are moved to HTTP together below, which leaves the
    // endpoint as the thing under test.
    auto src = passing_source();
    set(src, "integration_class", json::Value("HTTP_REST"));
    set(src, "adapter_id", json::Value("ih.http-rest-metadata.v1"));
    set(src, "validation_profile", json::Value("PROFILE_HTTP_REST_R0"));
    set(src, "declared_endpoint", json::Value("ftp://example.invalid"));
    auto r = run_doc(dir, "validate", src);
    EXPECT_EQ(field(r.doc, "reason"), "ENDPOINT_INVALID");
    set(src, "declared_endpoint", json::Value("http://"));
    set(src, "reachable", json::Value(true));
    EXPECT_EQ(run_doc(dir, "validate", src).exit_code, 0);
}

TEST(IntegrationHelperPipeline, SourceFileRefusals) {
    TempDir dir;
    // The broken bodies are cut from this text, since a parsed value could not hold a second
    // document or a byte-order mark.
    auto text = passing_source().to_pretty();
    // The message a caller matches on, then what the file is and what in it is wrong.
    const std::string head = "integration source file is not valid canonical JSON: source.json ";
    struct Case {
        const char* name;
        std::string body;
        const char* reason;
        std::string message;
    } cases[] = {
        {"second value", text + "\n{}", "INVALID_SCHEMA", head + "is not one JSON document: trailing characters at line "},
        {"byte-order mark", "\xEF\xBB\xBF" + text, "INVALID_SCHEMA",
         head + "is not one JSON document: expected value at line 1 column 1"},
        {"extra member", text.substr(0, text.rfind('}')) + ",\"comment\":\"x\"}", "INVALID_SCHEMA",
         head + "is JSON, but no integration source: unknown field `comment`, expected one of `schema_version`, "},
        {"class in lower case", std::string(text).replace(text.find("STRUCTURED_MANIFEST"), 19, "structured_manifest"),
         "INVALID_SCHEMA",
         head + "is JSON, but no integration source: unknown variant `structured_manifest`, expected one of "},
    };
    // These bodies fail before any stage has begun, so the stage they report is CLI and not
    // DISCOVERY.
    for (const auto& c : cases) {
        auto r = run_on(dir, "discover", c.body);
        EXPECT_EQ(r.exit_code, 2) << c.name;
        EXPECT_EQ(field(r.doc, "stage"), "CLI") << c.name;
        EXPECT_EQ(field(r.doc, "reason"), c.reason) << c.name;
        EXPECT_TRUE(field(r.doc, "message").starts_with(c.message)) << c.name << ": " << field(r.doc, "message");
    }
    // Blank lines after the document are fine; only further content, as in the second-value row,
    // counts as trailing.
    EXPECT_EQ(run_on(dir, "discover", text + "\n\n").exit_code, 0);

    // A word that is no verb, on a file that is not there: both are said.
    auto missing = run_helper({"whatever", "absent.json"}, dir.path());
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_TRUE(field(parse(missing.err), "message")
                    .starts_with("integration source file is unavailable: absent.json: No such file or directory (os "
                                 "error 2); and \"whatever\" is no verb of this program; its verbs are discover, "))
        << missing.err;
    // With both the verb and the file wrong, the reason is that of the file; the unknown verb
    // appears only in the message.
    EXPECT_EQ(field(parse(missing.err), "reason"), "SOURCE_UNAVAILABLE");
    // Member order of the failure document.
    EXPECT_LT(missing.err.find("authority"), missing.err.find("decision"));
    EXPECT_LT(missing.err.find("reason"), missing.err.find("stage"));

    // The file is good this time, so the refusal is about the verb alone: verbs are matched with
    // their case.
    auto upper = run_on(dir, "DISCOVER", text);
    EXPECT_TRUE(field(upper.doc, "message")
                    .starts_with("unknown Integration Helper operation: \"DISCOVER\" is no verb of this program; its "
                                 "verbs are discover, normalize, validate, prepare and inspect with SOURCE.json; "))
        << field(upper.doc, "message");

    // None, one, three and four arguments, while a first-generation verb takes exactly two. Each
    // count gives the same usage message, wrapped in a failure document like other refusals.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"discover"}, {"discover", "a", "b"}, {"discover", "a", "b", "c"}}) {
        auto r = run_helper(args, dir.path());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(field(parse(r.err), "message"),
                  "usage: vandr-integration-helper <discover|normalize|validate|prepare|inspect> <source.json>");
    }
}

// Each refusal says, beside the reason a caller matches on, what it is
// about and the way on: in the failure document's message for the
// first-generation verbs, on standard error beside the document the r2
// verbs print on standard output.
TEST(IntegrationHelperPipeline, EachRefusalSaysWhatIsWrong) {
    TempDir dir;
    // Valid JSON with no member at all, so each reader of it names the first member it misses.
    write_text(dir.path() / "empty.json", "{}");
    auto extra = passing_source();
    set(extra, "owner", json::Value("qa-team"));
    write_text(dir.path() / "extra.json", extra.to_pretty());
    write_text(dir.path() / "source.json", passing_source().to_pretty());
    // All members of a baseline are present, but source_revisions is empty. The document is
    // therefore read, and the refusal comes from its missing evidence and not from its form.
    write_text(dir.path() / "baseline.json",
               R"({"schema_version":"vandr.integration-helper-baseline.r2.v1","program":"QUENVALE_INTEGRATION_HELPER_R2",)"
               R"("predecessor_tag":"quenvale-vede-r1-20260905","canonical_owner":"VANDR_ENGINE_RUST",)"
               R"("scope":"LOCAL_SYNTHETIC_SANDBOX","source_revisions":{},"artifacts":[],)"
               R"("claim_test_map":"claims/claim-test-map.json"})");
    // One command line with its exit status and the text that explains the refusal.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exit_code;
        std::string where;  // "err": the failure document; "out": the document, with the line on standard error
        // reason is compared whole. said is only the start of the message or line, so a row may
        // stop before a long list of names.
        std::string reason, said;
    };
    const Case cases[] = {
        {"discover of an empty object", {"discover", "empty.json"}, 2, "err", "INVALID_SCHEMA",
         "integration source file is not valid canonical JSON: empty.json is JSON, but no integration source: missing "
         "field `schema_version` at line 1 column 2; mend that member"},
        {"discover of a source with a member added", {"discover", "extra.json"}, 2, "err", "INVALID_SCHEMA",
         "integration source file is not valid canonical JSON: extra.json is JSON, but no integration source: unknown "
         "field `owner`, expected one of `schema_version`, "},
        {"a word that is no verb", {"bogus", "source.json"}, 2, "err", "INVALID_SCHEMA",
         "unknown Integration Helper operation: \"bogus\" is no verb of this program; its verbs are discover, "
         "normalize, validate, prepare and inspect with SOURCE.json; r2-discover, "},
        {"the baseline verb with one file", {"r2-validate-baseline", "source.json"}, 2, "err", "INVALID_SCHEMA",
         "unknown Integration Helper operation: r2-validate-baseline takes two arguments, BASELINE.json and ROOT"},
        {"discover of a file not there", {"discover", "absent.json"}, 2, "err", "SOURCE_UNAVAILABLE",
         "integration source file is unavailable: absent.json: No such file or directory (os error 2)"},
        {"a bundle of no member", {"r2-validate-architecture-bundle", "empty.json"}, 0, "out", "INPUT_INVALID",
         "INPUT_INVALID: missing field `schema_version` at line 1 column 2\n"},
        {"a bundle not there", {"r2-validate-architecture-bundle", "absent.json"}, 0, "out", "INPUT_INVALID",
         "INPUT_INVALID: the file is missing, unreadable or not a regular file\n"},
        {"a planning input of no member", {"r2-plan-architecture", "empty.json"}, 0, "out", "INPUT_INVALID",
         "INPUT_INVALID: missing field `schema_version` at line 1 column 2\n"},
        {"a baseline not there", {"r2-validate-baseline", "absent.json", "."}, 0, "out", "BASELINE_INPUT_UNAVAILABLE",
         "BASELINE_INPUT_UNAVAILABLE: absent.json: No such file or directory (os error 2)\n"},
        {"a baseline document of no member", {"r2-validate-baseline", "empty.json", "."}, 0, "out",
         "BASELINE_INPUT_UNAVAILABLE",
         "BASELINE_INPUT_UNAVAILABLE: empty.json is no baseline document: missing field `schema_version`"},
        {"a baseline short of its evidence", {"r2-validate-baseline", "baseline.json", "."}, 0, "out",
         "<absent>", "EVIDENCE_CAPABILITY_INSUFFICIENT: `source_revisions` holds no 40-digit revision of Zantic-Core\n"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure in this pass, since the checks below do not all
        // print it.
        SCOPED_TRACE(c.name);
        auto r = run_helper(c.args, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code);
        if (c.where == "err") {
            // Failure documents of the first-generation verbs leave standard output empty.
            EXPECT_EQ(r.out, "");
            auto doc = parse(r.err);
            EXPECT_EQ(field(doc, "reason"), c.reason);
            EXPECT_TRUE(field(doc, "message").starts_with(c.said)) << field(doc, "message");
        } else {
            // The row on missing evidence expects "<absent>" here: its document has no reason at
            // the top level that is a string, and field() turns that into this word.
            EXPECT_EQ(field(parse(r.out), "reason"), c.reason);
            EXPECT_TRUE(r.err.starts_with(c.said)) << r.err;
            // The first newline being the last character means one complete line. For an empty
            // stream this fails, since find gives npos and that is not size() - 1 - 0 only by
            // chance of wrapping, which the check above rules out.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

// Inputs that are no regular file read as unavailable, at once: a FIFO is
// never waited on, a device never read without end.
TEST(IntegrationHelperPipeline, InputsThatAreNoRegularFileReadAsUnavailable) {
    TempDir dir;
    // Nothing ever opens this FIFO for writing, so a helper that opened it in the ordinary
    // blocking way would hang here.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder.json");
    // A device that yields bytes without end, a pipe with no writer and a directory: each exists
    // under its name, so a test for existence alone would let them through.
    const std::vector<std::string> hostile = {"/dev/zero", (dir.path() / "fifo.json").string(),
                                              (dir.path() / "folder.json").string()};
    for (const char* verb : {"discover", "inspect", "r2-validate", "r2-plan-architecture",
                                   "r2-validate-architecture-bundle"}) {
        // The answer for a file that is not there serves as the expected one, which saves writing
        // out the refusal of each verb.
        auto missing = run_helper({verb, "absent.json"}, dir.path());
        // The first-generation verbs name the file and its cause in their message, so their
        // standard error cannot be compared as a whole; the r2 verbs have to match exactly.
        const bool pipeline = std::string_view(verb) == "discover" || std::string_view(verb) == "inspect";
        for (const auto& p : hostile) {
            SCOPED_TRACE(std::string(verb) + " " + p);
            auto r = run_helper({verb, p}, dir.path());
            EXPECT_EQ(r.exit_code, missing.exit_code);
            // For the r2 verbs this compares the complete refusal document; for the others it
            // confirms that standard output stays as empty as for a missing file.
            EXPECT_EQ(r.out, missing.out);
            if (!pipeline) {
                EXPECT_EQ(r.err, missing.err);
                continue;
            }
            // The same refusal, whose cause says what stands there.
            auto doc = parse(r.err), absent = parse(missing.err);
            EXPECT_EQ(field(doc, "reason"), field(absent, "reason"));
            EXPECT_EQ(field(doc, "stage"), field(absent, "stage"));
            // After the path comes "is", the start of a description of what was found there, where
            // a missing file would have the system's error text.
            EXPECT_TRUE(field(doc, "message").starts_with("integration source file is unavailable: " + p + ": is ")) << r.err;
        }
    }
    std::filesystem::create_directory(dir.path() / "root");
    // The baseline verb takes a second argument, so it cannot share the loop above. The root
    // directory exists, which leaves the baseline file as the only thing that can be unavailable.
    for (const auto& p : hostile) {
        SCOPED_TRACE(p);
        auto r = run_helper({"r2-validate-baseline", p, "root"}, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(field(parse(r.out), "reason"), "BASELINE_INPUT_UNAVAILABLE");
    }
}

}  // namespace
