// The command line through the real binary: shapes, denials and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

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


TEST(EngineCli, WrongShapesAreDeniedWithTheUsageText) {
    const std::string usage = denial(sdk_engine::USAGE_TEXT);
    for (auto args : std::vector<std::vector<std::string>>{{},
                                                           {"analyze"},
                                                           {"analyze", kRequest},
                                                           {"a", "b", "c", "d", "e"},
                                                           {"a", "b", "c", "d", "e", "f", "g"},
                                                           {"run", kRequest, "/tmp/x", "/tmp/y"},
                                                           {"run-offline", kRequest, "/tmp/x", "/tmp/y", "--other", "SYSTEM_ACTIVE"}}) {
        auto r = engine(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(EngineCli, VerbAndOperandDenials) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string reason;
        std::string why = {};  // the line before the denial, where there is one
    };
    const std::vector<Case> cases{
        {{"frobnicate", "/nonexistent/request.json", "x"}, {}, "INPUT_UNAVAILABLE"},
        {{"frobnicate", kRequest, "x"}, {}, "UNSUPPORTED_OPERATION"},
        {{"run-offline", kRequest, "x"}, {}, "DEPENDENCY_ROOT_REQUIRED"},
        {{"run-offline", "/nonexistent/request.json", "x"}, {}, "INPUT_UNAVAILABLE"},
        // An unknown selection is refused before the request is read.
        {{"run-offline", "/nonexistent/request.json", "x", "y", "--macos-developer-selection", "system_active"},
         {},
         "TOOLCHAIN_UNAVAILABLE"},
        {{"run-offline", kRequest, "/tmp/sdk-never-made", "/tmp"},
         {"PATH=/usr/bin:/bin", "RUSTFLAGS="},
         "TOOLCHAIN_UNAVAILABLE"},
        {{"run-offline", kRequest, "/tmp/sdk-never-made", "/tmp"},
         {"PATH=/usr/bin:/bin", "LD_LIBRARY_PATH=/nonexistent"},
         "TOOLCHAIN_UNAVAILABLE"},
        {{"verify-offline-dependencies", "DEBIAN_13_AMD64", "/nonexistent"}, {}, "OFFLINE_RUST_DISTRIBUTION_DENIED",
         "/nonexistent: No such file or directory: no offline dependency package there; python3 "
         "scripts/offline-rust-package.py assemble NEW_FOLDER lays one out from this machine's Debian Rust toolchain"},
        {{"verify-offline-dependencies", "PLAN9_MIPS", "/tmp"}, {}, "OFFLINE_RUST_DISTRIBUTION_DENIED",
         "PLAN9_MIPS is not a platform of the offline dependency package; this build's is DEBIAN_13_AMD64"},
        {{"verify-distribution", "DEBIAN_13_AMD64", "/nonexistent"}, {}, "DISTRIBUTION_DENIED",
         "/nonexistent: No such file or directory: no release package there; python3 scripts/sdk-release-package.py "
         "assemble NEW_FOLDER ENGINE PLATFORM lays one out around an engine"},
        {{"run-offline", kRequest, "/tmp/sdk-never-made", "/nonexistent"}, {"PATH=/usr/bin:/bin"},
         "TOOLCHAIN_UNAVAILABLE",
         "/nonexistent: No such file or directory: no offline dependency package there; python3 "
         "scripts/offline-rust-package.py assemble NEW_FOLDER lays one out from this machine's Debian Rust toolchain"},
    };
    for (const auto& c : cases) {
        auto r = engine(c.args, c.env);
        EXPECT_EQ(r.code, 2) << c.reason;
        const std::string code = c.reason == "TOOLCHAIN_UNAVAILABLE" ? "OFFLINE_RUST_DISTRIBUTION_DENIED" : c.reason;
        EXPECT_EQ(r.err, c.why.empty() ? denial(c.reason)
                                       : "vandr-sdk-engine: " + code + ": " + c.why + "\n" + denial(c.reason));
        EXPECT_EQ(r.out, "");
    }
}

// A result that could not be written never ends in success: standard output
// full or closed is a denial that says so.
TEST(EngineCli, AResultThatCannotBeWrittenIsDenied) {
    for (auto how : {test_support::BrokenOutput::Full, test_support::BrokenOutput::Closed}) {
        auto r = test_support::run_with_broken_output({kEngine.string(), "analyze", kRequest, "ignored"}, how,
                                                      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_EQ(r.err, std::string("vandr-sdk-engine: standard output could not be written: ") +
                             (how == test_support::BrokenOutput::Full ? "No space left on device (os error 28)"
                                                                      : "it is closed") +
                             "\n" + denial("OUTPUT_WRITE_FAILED"));
    }
}

TEST(EngineCli, AnalyzePrintsTheSortedReport) {
    auto r = engine({"analyze", kRequest, "ignored"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> keys;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with("  \"")) keys.push_back(line.substr(3, line.find('"', 3) - 3));
    EXPECT_EQ(keys, (std::vector<std::string>{"authority_granted", "capability_type", "integration_id",
                                              "integration_revision", "mapped_fixture_sha256", "next_stage", "scope",
                                              "source_sha256"}));
    EXPECT_TRUE(r.out.ends_with("}\n"));
    EXPECT_NE(r.out.find("\"integration_revision\": 3,"), std::string::npos);
}

// The example requests the release package ships are drafts the engine accepts.
TEST(EngineCli, ShippedExamplesAreAnalysed) {
    const fs::path examples = fs::path(VANDR_SOURCE_DIR) / "core/sdk_engine/package/examples";
    for (const char* name : {"read-only-custom-api.json", "read-only-mcp-transcript.json"}) {
        auto r = engine({"analyze", (examples / name).string(), "ignored"});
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
    EXPECT_EQ(engine({"analyze", (dir / "exact.json").string(), "x"}).code, 0);
    auto over = engine({"analyze", (dir / "over.json").string(), "x"});
    EXPECT_EQ(over.err, denial("INVALID_INPUT"));
}

// A request that is no regular file is refused at once: a FIFO is never
// waited on, a device never read.
TEST(EngineCli, RequestThatIsNoRegularFileIsUnavailable) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    for (const std::string& p : {(dir / "fifo.json").string(), std::string("/dev/zero"), dir.path().string()}) {
        auto r = engine({"analyze", p, "x"});
        EXPECT_EQ(r.err, denial("INPUT_UNAVAILABLE")) << p;
    }
}

TEST(EngineCli, AnalysisRefusals) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string request;
        std::string reason;
    };
    using json::Value;
    const std::vector<Case> cases{
        {"not json", "{", "INVALID_INPUT"},
        {"extra member", edited_request([](Value& v) { v.as_object().insert_or_assign("extra", Value(1)); }),
         "INVALID_INPUT"},
        {"credential", edited_request([](Value& v) {
             json::Object requirement;
             requirement.insert_or_assign("reference_id", Value("quality-key"));
             requirement.insert_or_assign("source_class", Value("CUSTOMER"));
             at(v, {"draft", "definition", "credential_requirements"}).as_array().emplace_back(std::move(requirement));
         }),
         "CREDENTIAL_REQUIREMENT"},
        {"unknown contract", edited_request([](Value& v) {
             at(v, {"draft", "definition", "contract_id"}) = Value("billing.adapter.v9");
         }),
         "TARGET_MISMATCH"},
        {"unknown operation", edited_request([](Value& v) {
             at(v, {"draft", "definition", "operation_id"}) = Value("get_other");
         }),
         "TARGET_MISMATCH"},
        {"fixture not an integer", edited_request([](Value& v) {
             at(v, {"draft", "fixture", "response", "score_text"}) = Value("4.0");
         }),
         "FIXTURE_REJECTED"},
        {"stale schema digest", edited_request([](Value& v) {
             at(v, {"draft", "mapping", "source_schema_digest"}) = Value(std::string(64, '0'));
         }),
         "FIXTURE_REJECTED"},
    };
    for (const auto& c : cases) {
        write(dir / "r.json", c.request);
        auto r = engine({"analyze", (dir / "r.json").string(), "x"});
        EXPECT_EQ(r.err, denial(c.reason)) << c.name;
    }
}

TEST(EngineCli, ByteDifferentRequestsShareTheMappedDigest) {
    TempDir dir;
    write(dir / "compact.json", edited_request([](json::Value&) {}));
    auto a = engine({"analyze", kRequest, "x"});
    auto b = engine({"analyze", (dir / "compact.json").string(), "x"});
    auto field = [](const std::string& out, std::string_view key) {
        auto at = out.find(std::string("\"") + std::string(key) + "\": \"");
        return out.substr(at + key.size() + 5, 64);
    };
    EXPECT_NE(field(a.out, "source_sha256"), field(b.out, "source_sha256"));
    EXPECT_EQ(field(a.out, "mapped_fixture_sha256"), field(b.out, "mapped_fixture_sha256"));
}

}  // namespace
