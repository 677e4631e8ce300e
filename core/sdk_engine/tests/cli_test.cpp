// The command line through the real binary: shapes, denials and exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "engine_test_support.hpp"
#include "sdk_engine/cli.hpp"

namespace {

using namespace sdk_test;


// Starts the built engine as a child process and compares its exit code, standard error and
// standard output with exact or partial texts. A denial exits with 2 and ends standard error with
// the document that denial() builds, mostly after one line giving the cause. The tests follow a
// command line inwards: first its shape, then verbs and operands, then the output, and last the
// content of the request. Requests that need a fault are edited from a fixture, written to a
// temporary folder and passed by path.
TEST(EngineCli, WrongShapesAreDeniedWithTheUsageText) {
    const std::string usage = denial(sdk_engine::USAGE_TEXT);
    const std::string selection = "--macos-developer-selection";
    // The shape is the number of arguments, plus the verb and option name where there are more
    // than three. Four fit run-offline but not run, and six fit only run-offline with the
    // selection option in fifth place. An unknown verb with three arguments has a valid shape and
    // gets a different denial in the next test.
    const std::vector<std::vector<std::string>> shapes{
        {},
        {"analyze"},
        {"analyze", kRequest},
        {"a", "b", "c", "d", "e"},
        {"a", "b", "c", "d", "e", "f", "g"},
        {"run", kRequest, "/tmp/x", "/tmp/y"},
        {"frobnicate", kRequest, "/tmp/x", "/tmp/y"},
        {"run-offline", kRequest, "/tmp/x", "/tmp/y", "--other", "SYSTEM_ACTIVE"},
        {"run", kRequest, "/tmp/x", "/tmp/y", selection, "SYSTEM_ACTIVE"},
    };
    for (const auto& args : shapes) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto r = engine(args);
        EXPECT_EQ(r.code, 2);
        // The denial alone: standard error is that one document.
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
}

// Every denial of a verb says why on the line before it, "vandr-sdk-engine:
// CODE: WHY": what failed, on what, and the system's cause where the system
// refused (a file-size limit, a full disk, a file not there); the denial's
// reason stays the code alone.
TEST(EngineCli, VerbAndOperandDenials) {
    TempDir dir;
    // This folder has to exist before the table is built, because the full-disk case hands it to
    // on_a_full_disk there.
    fs::create_directory(dir / "full");
    const std::string d = dir.path().string();
    const std::string no_package =
        "/nonexistent: No such file or directory: no offline dependency package there; python3 "
        "scripts/offline-rust-package.py assemble NEW_FOLDER lays one out from this machine's Debian Rust toolchain";
    // Writes a configuration in which only the schema varies and returns its path. The idempotency
    // key has 9 characters and begins "request:", which fits the 8 to 256 that
    // sdk_request_id_valid asks for. The path in `d` goes into the JSON unescaped, so it must hold
    // no quote or backslash.
    auto config = [&](const std::string& name, const std::string& schema) {
        write(dir / name, R"({"schema":")" + schema + R"(","client_config_path":"c.json","release_manifest_path":")" + d +
                              R"(/release.json","platform_signature_path":")" + d +
                              R"(/env.json","expected_core_release_manifest_digest":"sha256:)" + std::string(64, '7') +
                              R"(","idempotency_key":"request:1"})");
        return (dir / name).string();
    };
    // `under` has three states: an empty list runs the engine directly, a filled one is put before
    // the engine's command line, and no value means the condition cannot be set up here, so the
    // case is skipped.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string reason;
        std::string why;           // the line before the denial, after its code; "" for none
        std::string why_code = {}; // the code that line names, where another than the reason
        // The command line it runs under, ahead of the engine's (a limit, a
        // full disk); none when this user cannot make it.
        std::optional<std::vector<std::string>> under = std::vector<std::string>{};
    };
    const std::string selection = "--macos-developer-selection";
    // Shared by both unknown-verb cases, so a verb added to the engine's message has to be added
    // here once.
    const std::string verbs =
        "; it takes analyze, run, run-offline, verify-distribution, verify-offline-dependencies or submit-for-review";
    // Several cases carry two faults, to fix which one is reported. The badly written selection
    // comes with a request that does not exist, and the selection must win. The "never-made"
    // output folders belong to runs refused before any output is due. The release and signature
    // files named by the configuration are not created, so the build from source must be refused
    // for its missing key before their absence counts.
    const std::vector<Case> cases{
        // An unknown verb is denied as such once its operand is read; one it
        // cannot read is INPUT_UNAVAILABLE, the line saying both.
        {"an unknown verb of a request not there", {"frobnicate", "/nonexistent/request.json", "x"}, {},
         "INPUT_UNAVAILABLE",
         "the request /nonexistent/request.json: No such file or directory (os error 2); \"frobnicate\" is no verb "
         "of vandr-sdk-engine either" + verbs},
        {"an unknown verb", {"frobnicate", kRequest, "x"}, {}, "UNSUPPORTED_OPERATION",
         "\"frobnicate\" is no verb of vandr-sdk-engine" + verbs},
        {"a request that is a folder", {"analyze", d, "x"}, {}, "INPUT_UNAVAILABLE",
         "the request " + d + ": is a directory, not a regular file"},
        {"run-offline without its package", {"run-offline", kRequest, "x"}, {}, "DEPENDENCY_ROOT_REQUIRED",
         "run-offline takes REQUEST NEW_OUTPUT_DIRECTORY DEPENDENCY_ROOT, the offline dependency package last; "
         "python3 scripts/offline-rust-package.py assemble NEW_FOLDER lays one out"},
        {"run-offline of a request not there", {"run-offline", "/nonexistent/request.json", "x"}, {},
         "INPUT_UNAVAILABLE", "the request /nonexistent/request.json: No such file or directory (os error 2)"},
        // An unknown selection is refused before the request is read.
        {"a selection written otherwise",
         {"run-offline", "/nonexistent/request.json", "x", "y", selection, "system_active"}, {},
         "TOOLCHAIN_UNAVAILABLE",
         "--macos-developer-selection takes SYSTEM_ACTIVE or COMMAND_LINE_TOOLS, written so; \"system_active\" is "
         "neither"},
        {"a selection on this platform", {"run-offline", kRequest, d + "/never-made", "/tmp", selection, "SYSTEM_ACTIVE"},
         {}, "TOOLCHAIN_UNAVAILABLE",
         "--macos-developer-selection chooses a macOS developer folder, and this build's platform is DEBIAN_13_AMD64, "
         "which has none: leave the option out"},
        {"an empty RUSTFLAGS", {"run-offline", kRequest, d + "/never-made", "/tmp"}, {"PATH=/usr/bin:/bin", "RUSTFLAGS="},
         "TOOLCHAIN_UNAVAILABLE",
         "RUSTFLAGS is set, and the environment may not steer an offline run's toolchain: run it without, env -u "
         "RUSTFLAGS vandr-sdk-engine ..."},
        {"a library path", {"run-offline", kRequest, d + "/never-made", "/tmp"},
         {"PATH=/usr/bin:/bin", "LD_LIBRARY_PATH=/nonexistent"}, "TOOLCHAIN_UNAVAILABLE",
         "LD_LIBRARY_PATH is set, and the environment may not steer an offline run's toolchain: run it without, env "
         "-u LD_LIBRARY_PATH vandr-sdk-engine ..."},
        {"no dependency package there", {"verify-offline-dependencies", "DEBIAN_13_AMD64", "/nonexistent"}, {},
         "OFFLINE_RUST_DISTRIBUTION_DENIED", no_package},
        {"a platform the package has not", {"verify-offline-dependencies", "PLAN9_MIPS", "/tmp"}, {},
         "OFFLINE_RUST_DISTRIBUTION_DENIED",
         "PLAN9_MIPS is not a platform of the offline dependency package; this build's is DEBIAN_13_AMD64"},
        {"no release package there", {"verify-distribution", "DEBIAN_13_AMD64", "/nonexistent"}, {},
         "DISTRIBUTION_DENIED",
         "/nonexistent: No such file or directory: no release package there; python3 scripts/sdk-release-package.py "
         "assemble NEW_FOLDER ENGINE PLATFORM lays one out around an engine"},
        {"run-offline without a package there", {"run-offline", kRequest, d + "/never-made", "/nonexistent"},
         {"PATH=/usr/bin:/bin"}, "TOOLCHAIN_UNAVAILABLE", no_package, "OFFLINE_RUST_DISTRIBUTION_DENIED"},
        {"run past a file-size limit", {"run", kRequest, d + "/limited"}, {}, "OUTPUT_WRITE_FAILED",
         d + "/limited/adapter.rs could not be written: File too large (os error 27)", {},
         std::vector<std::string>{"/usr/bin/prlimit", "--fsize=1"}},
        {"run on a full disk", {"run", kRequest, d + "/full/out"}, {}, "OUTPUT_WRITE_FAILED",
         d + "/full/out/adapter.rs could not be written: No space left on device (os error 28)", {},
         test_support::on_a_full_disk(dir / "full", {})},
        {"run into a folder of no name", {"run", kRequest, ""}, {}, "OUTPUT_EXISTS_OR_UNAVAILABLE",
         "the output folder's name is empty; name a folder that does not exist yet"},
        {"run-offline into a folder of no name", {"run-offline", kRequest, "", VANDR_OFFLINE_RUST_PACKAGE},
         {"PATH=/usr/bin:/bin"},
         "OUTPUT_EXISTS_OR_UNAVAILABLE", "the output folder's name is empty; name a folder that does not exist yet"},
        {"a submission configuration named relatively", {"submit-for-review", "relative.json", d + "/candidate"}, {},
         "SDK_INPUT_INVALID", "the submission configuration: relative.json is not an absolute path: name it from /"},
        {"a submission configuration of another schema",
         {"submit-for-review", config("other.json", "vandr.other.v1"), d + "/candidate"}, {}, "SDK_CONFIG_INVALID",
         "the submission configuration " + d + "/other.json: its schema is \"vandr.other.v1\", not "
         "vandr.sdk-engine.submit-config.v1"},
        {"a build from source", {"submit-for-review", config("submit.json", "vandr.sdk-engine.submit-config.v1"), d + "/candidate"},
         {}, "SDK_RELEASE_NOT_TRUSTED",
         "this engine carries no release key, as a build from source does, and trusts no release: only a signed "
         "release of the engine submits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A skipped case leaves no trace in the test's result, so a pass does not prove that the
        // full-disk case ran.
        if (!c.under) continue;
        // For the file-size case this builds /usr/bin/prlimit --fsize=1 ENGINE run REQUEST FOLDER.
        // The first element becomes the program and the rest its arguments.
        std::vector<std::string> args = *c.under;
        args.push_back(kEngine.string());
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = c.under->empty() ? engine(c.args, c.env)
                                  : run(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), c.env);
        // For the file-size limit this also shows that the engine survives: writing past the limit
        // raises SIGXFSZ, which ends a process by default, and only then can the write fail with
        // error 27.
        EXPECT_EQ(r.code, 2) << r.err;
        // The cause line normally repeats the denial's reason, but why_code replaces it where an
        // inner check failed. run-offline with no package at /nonexistent names
        // OFFLINE_RUST_DISTRIBUTION_DENIED on the first line, while the document below it says
        // TOOLCHAIN_UNAVAILABLE.
        EXPECT_EQ(r.err, c.why.empty() ? denial(c.reason)
                                       : "vandr-sdk-engine: " + (c.why_code.empty() ? c.reason : c.why_code) + ": " +
                                             c.why + "\n" + denial(c.reason));
        EXPECT_EQ(r.out, "");
    }
}

// A result that could not be written never ends in success: standard output
// full or closed is a denial that says so.
TEST(EngineCli, AResultThatCannotBeWrittenIsDenied) {
    // The two ways fail differently: a full output accepts the descriptor and refuses the write
    // with error 28, while a closed one has no descriptor to write to, so its message carries no
    // system error.
    for (auto how : {test_support::BrokenOutput::Full, test_support::BrokenOutput::Closed}) {
        auto r = test_support::run_with_broken_output({kEngine.string(), "analyze", kRequest, "ignored"}, how,
                                                      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
        EXPECT_EQ(r.exit_status, 2) << r.err;
        // This line has no reason code after the program's name, unlike the verb denials above, so
        // it is spelled out here.
        EXPECT_EQ(r.err, std::string("vandr-sdk-engine: standard output could not be written: ") +
                             (how == test_support::BrokenOutput::Full ? "No space left on device (os error 28)"
                                                                      : "it is closed") +
                             "\n" + denial("OUTPUT_WRITE_FAILED"));
    }
}

TEST(EngineCli, AnalyzePrintsTheSortedReport) {
    // analyze makes no use of its last operand, but it has to be there: with two arguments the
    // command line has the wrong shape.
    auto r = engine({"analyze", kRequest, "ignored"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> keys;
    std::istringstream lines(r.out);
    std::string line;
    // Picks the top-level member names out of the indented report. Members at the top have exactly
    // two spaces before the quote; deeper ones have more and are passed over. In `  "scope": ...`
    // the name starts at index 3 and the next quote is at 8, so 5 characters are taken.
    while (std::getline(lines, line))
        if (line.starts_with("  \"")) keys.push_back(line.substr(3, line.find('"', 3) - 3));
    // Comparing the full list in order checks the sorting and also that no member is missing or
    // added.
    EXPECT_EQ(keys, (std::vector<std::string>{"authority_granted", "capability_type", "integration_id",
                                              "integration_revision", "mapped_fixture_sha256", "next_stage", "scope",
                                              "source_sha256"}));
    EXPECT_TRUE(r.out.ends_with("}\n"));
    // The value has no quotes, so the revision must be printed as a number, and the comma keeps 3
    // from matching the start of 30.
    EXPECT_NE(r.out.find("\"integration_revision\": 3,"), std::string::npos);
}

// The example requests the release package ships are drafts the engine accepts.
TEST(EngineCli, ShippedExamplesAreAnalysed) {
    const fs::path examples = fs::path(VANDR_SOURCE_DIR) / "core/sdk_engine/package/examples";
    for (const char* name : {"read-only-custom-api.json", "read-only-mcp-transcript.json"}) {
        auto r = engine({"analyze", (examples / name).string(), "ignored"});
        // EXPECT rather than ASSERT lets the second example run when the first one fails, and the
        // message names the file.
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    }
}

TEST(EngineCli, RequestSizeLimit) {
    TempDir dir;
    const std::string base = read(kFixtures / "quality_request.json");
    // Padding with white space keeps the request valid up to the limit.
    std::string exact = base + std::string(262'144 - base.size(), ' ');
    write(dir / "exact.json", exact);
    write(dir / "over.json", exact + " ");
    // The limit is inclusive: 262,144 bytes pass, and the one extra space in over.json makes
    // 262,145, which is refused.
    EXPECT_EQ(engine({"analyze", (dir / "exact.json").string(), "x"}).code, 0);
    auto over = engine({"analyze", (dir / "over.json").string(), "x"});
    // The cause is stated as a size, not as a parse error, although the text is still valid JSON
    // with one more space at its end.
    EXPECT_EQ(over.err, denial_saying("INVALID_INPUT",
                                      "the request is longer than 262144 bytes (256 KiB), the most one may hold: make "
                                      "its source document or its fixture smaller"));
}

// A request that is no regular file is refused at once: a FIFO is never
// waited on, a device never read.
TEST(EngineCli, RequestThatIsNoRegularFileIsUnavailable) {
    TempDir dir;
    // Nothing ever opens the other end of this FIFO, so an ordinary blocking open for reading
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // The three paths would go wrong in different ways if they were read: the FIFO blocks,
    // /dev/zero never ends, and a directory cannot be read as a file.
    for (const std::string& p : {(dir / "fifo.json").string(), std::string("/dev/zero"), dir.path().string()}) {
        auto r = engine({"analyze", p, "x"});
        // The text after "is " names the kind of file and differs between the three, so only the
        // start and the end of the output are compared.
        EXPECT_TRUE(r.err.starts_with("vandr-sdk-engine: INPUT_UNAVAILABLE: the request " + p + ": is ")) << r.err;
        EXPECT_TRUE(r.err.ends_with(denial("INPUT_UNAVAILABLE"))) << r.err;
    }
}

TEST(EngineCli, AnalysisRefusals) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string request;
        std::string reason;
        std::string why;  // the start of the line before the denial, after its code
    };
    using json::Value;
    // The denial's reason depends on the step at which the helper stopped, not on its verdict. A
    // refusal while normalizing gives TARGET_MISMATCH, for DENIED as well as CONFLICT, and one
    // while validating gives FIXTURE_REJECTED.
    const std::string helper = "the integration helper refuses it while ";
    // Each request but the first is a valid one with a single edit, so the edit alone accounts for
    // the refusal. The first is cut off after its opening brace and fails in the parser.
    const std::vector<Case> cases{
        {"not json", "{", "INVALID_INPUT", "it is no onboarding request: EOF while parsing an object at line 1 column 1"},
        {"extra member", edited_request([](Value& v) { v.as_object().insert_or_assign("extra", Value(1)); }),
         "INVALID_INPUT", "it is no onboarding request: unknown field `extra`, expected one of "},
        {"credential", edited_request([](Value& v) {
             // The requirement is complete, with both a reference and a source class, so it gets
             // past parsing and is refused for being listed at all. The fixture lists none, so the
             // message counts 1.
             json::Object requirement;
             requirement.insert_or_assign("reference_id", Value("quality-key"));
             requirement.insert_or_assign("source_class", Value("CUSTOMER"));
             at(v, {"draft", "definition", "credential_requirements"}).as_array().emplace_back(std::move(requirement));
         }),
         "CREDENTIAL_REQUIREMENT",
         "its definition lists 1 credential requirement(s), and the sandbox holds no credential: list none"},
        {"unknown contract", edited_request([](Value& v) {
             at(v, {"draft", "definition", "contract_id"}) = Value("billing.adapter.v9");
         }),
         "TARGET_MISMATCH", helper + "normalizing: DENIED / CONTRACT_INCOMPATIBLE; vandr-integration-helper r2-validate"},
        {"unknown operation", edited_request([](Value& v) {
             at(v, {"draft", "definition", "operation_id"}) = Value("get_other");
         }),
         "TARGET_MISMATCH", helper + "normalizing: CONFLICT / CAPABILITY_DECLARATION_MISMATCH"},
        {"fixture not an integer", edited_request([](Value& v) {
             // The value stays a string, as the field requires, and is refused because its text is
             // not a whole number.
             at(v, {"draft", "fixture", "response", "score_text"}) = Value("4.0");
         }),
         "FIXTURE_REJECTED", helper + "validating: DENIED / "},
        {"stale schema digest", edited_request([](Value& v) {
             at(v, {"draft", "mapping", "source_schema_digest"}) = Value(std::string(64, '0'));
         }),
         "FIXTURE_REJECTED", helper + "validating: REQUIRES_REVALIDATION / REQUIRES_REVALIDATION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(dir / "r.json", c.request);
        auto r = engine({"analyze", (dir / "r.json").string(), "x"});
        // `why` is only the beginning of the line, since the rest may list field names or helper
        // details. A change in that remaining text does not fail this test.
        EXPECT_TRUE(r.err.starts_with("vandr-sdk-engine: " + c.reason + ": " + c.why)) << r.err;
        EXPECT_TRUE(r.err.ends_with(denial(c.reason))) << r.err;
    }
}

// An enumeration's one-key object followed by anything but its closing
// brace is refused at that byte: the comma's own column.
TEST(EngineCli, AByteAfterAnEnumerationsOneKeyObjectIsPlacedAtThatByte) {
    TempDir dir;
    std::string text = read(kFixtures / "quality_request.json");
    // `plain` has to match the fixture's spacing exactly. The replacement is valid JSON, so the
    // refusal comes from how an enumeration is read and not from broken syntax.
    const std::string plain = "\"source_class\": \"CUSTOMER\"", object = "\"source_class\": {\"CUSTOMER\": null, \"x\": 1}";
    const auto at = text.find(plain);
    // Stops here if the fixture no longer holds that text, because replace() throws when given
    // npos as its position.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, plain.size(), object);
    // The search starts at the replaced member, so it finds the comma just inserted. That comma is
    // 33 bytes after the member's first quote.
    const auto comma = text.find(", \"x\"", at);
    // If the comma is on the first line, rfind returns npos, and adding 1 wraps it to 0, the right
    // start for that line.
    const auto line_start = text.rfind('\n', comma) + 1;
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(comma), '\n') + 1;
    write(dir / "r.json", text);
    auto r = engine({"analyze", (dir / "r.json").string(), "x"});
    // Columns count from 1 too. A member that starts 8 bytes into its line has its comma at offset
    // 41, which is reported as column 42.
    EXPECT_EQ(r.err, "vandr-sdk-engine: INVALID_INPUT: it is no onboarding request: expected value at line " +
                         std::to_string(line) + " column " + std::to_string(comma - line_start + 1) + "\n" +
                         denial("INVALID_INPUT"));
}

TEST(EngineCli, ByteDifferentRequestsShareTheMappedDigest) {
    TempDir dir;
    // The edit does nothing, but the request is parsed and written out again, so its layout
    // changes while its values stay the same.
    write(dir / "compact.json", edited_request([](json::Value&) {}));
    auto a = engine({"analyze", kRequest, "x"});
    auto b = engine({"analyze", (dir / "compact.json").string(), "x"});
    // Takes the 64 hex digits of a SHA-256 that follow `"key": "`. Those surrounding characters
    // add 5 to the key's length, so for source_sha256, with 13 characters, the value starts 18
    // after the match.
    auto field = [](const std::string& out, std::string_view key) {
        auto at = out.find(std::string("\"") + std::string(key) + "\": \"");
        return out.substr(at + key.size() + 5, 64);
    };
    // The source digest covers the request as written, so layout counts. The mapped digest covers
    // the result of the mapping, which the layout does not reach.
    EXPECT_NE(field(a.out, "source_sha256"), field(b.out, "source_sha256"));
    EXPECT_EQ(field(a.out, "mapped_fixture_sha256"), field(b.out, "mapped_fixture_sha256"));
}

}  // namespace
