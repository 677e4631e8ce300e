// What vandr-vede says when it cannot do as asked, through the real program:
// a refusal names the file it is about, what in it is wrong and the way on;
// a wrong call is shown the call of its own verb; memory that runs out in
// the parser ends in the document any other want of memory ends in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "headless/util/util.hpp"
#include "json/value.hpp"
#include "vede/r1/records.hpp"
#include "vede/r1/snapshot.hpp"
#include "vede_fixture.hpp"

namespace {

using namespace vede_test;

constexpr std::string_view OUT_OF_MEMORY =
    "out of memory: the run needs more memory than this process may take (see ulimit -v), and nothing it staged is "
    "left";

// One source file of `functions` functions, some 66 bytes each: its tree
// takes tree-sitter some thirty times the file's size.
std::string many_functions(int functions) {
    std::string text;
    for (int i = 0; i < functions; ++i)
        text += "pub fn function_" + std::to_string(i) + "(x: u32) -> u32 { crate::other_" + std::to_string(i % 7) +
                "(x + " + std::to_string(i) + ") }\n";
    return text;
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// The usage text, 193 characters, naming four of the seven verbs.
const std::string usage =
    "usage: vandr-vede validate <request.json> | project <request.json> <output-root> | snapshot <manifest.json> "
    "<output-root> | export-navigation <snapshot.json> <navigation.json> <new-output-root>";

class VedeRefusals : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dir() const { return tmp.path(); }

    vede_test::Run vede(const std::vector<std::string>& args) { return run_vede(args, dir()); }
    // The program under an address-space limit (ulimit -v), as prlimit sets it.
    vede_test::Run vede_within(std::uint64_t bytes, const std::vector<std::string>& args) {
        std::vector<std::string> full{"--as=" + std::to_string(bytes), (fs::path(VANDR_BIN_DIR) / "vandr-vede").string()};
        full.insert(full.end(), args.begin(), args.end());
        return run_program("/usr/bin/prlimit", full, dir());
    }
    // The least address space, in steps of 4 MiB, in which the program
    // starts and answers a call: below it the loader and the libraries fail
    // before the program runs at all.
    std::uint64_t least_to_start() {
        for (std::uint64_t bytes = std::uint64_t(16) << 20; bytes <= std::uint64_t(1) << 30; bytes += 4 << 20) {
            auto r = vede_within(bytes, {});
            auto doc = json::parse(r.err);
            if (r.exit_code == 1 && doc && doc->is_object() && doc->get("decision")) return bytes;
        }
        ADD_FAILURE() << "vandr-vede did not start within 1 GiB of address space";
        return 0;
    }
};

TEST_F(VedeRefusals, EachSaysWhatWhereAndTheWayOn) {
    GitRepo app(dir() / "app");
    write_sample_app(app);
    app.commit("first");
    write_text(dir() / "m.json", manifest_json(app, "app", "APP_TEAM"));
    ASSERT_EQ(vede({"snapshot", "m.json", "out"}).exit_code, 0);
    const std::string good_text = read_text(dir() / "out/vede-architecture-snapshot.json");
    write_text(dir() / "good.json", good_text);
    const auto good = *vede::r1::read_snapshot(good_text);

    // A limitation added by hand: what it holds no longer has its digest.
    auto edited = good;
    edited.limitations.push_back("reviewed by hand");
    write_text(dir() / "edited.json", *json::to_pretty(edited));
    // The fixed words first, the file after them.
    const std::string digest_mismatch = "snapshot digest mismatch: edited.json: its `snapshot_id` is " +
                                        in_quotes(good.snapshot_id) + ", but what it holds has the digest " +
                                        in_quotes(*edited.semantic_digest()) + "; it was changed after vandr-vede wrote "
                                        "it; " + std::string(vede::r1::TAKE_A_NEW_SNAPSHOT);
    // Whole in itself, its id made to fit, but not what its commits give.
    auto forged = good;
    forged.nodes.erase("app:src/net/mod.rs");
    ASSERT_TRUE(forged.reconcile());
    write_text(dir() / "forged.json", *json::to_pretty(forged));
    // Of another schema.
    auto other_schema = good;
    other_schema.schema_version = "VEDE_ARCHITECTURE_IR_V2";
    write_text(dir() / "other-schema.json", *json::to_pretty(other_schema));
    write_text(dir() / "nav.json",
               R"({"schema":"quenvale.code-navigation.v1","snapshot_id":")" + good.snapshot_id +
                   R"(","title":"App","scope":"All","limitations":[],"start_here_href":"guide.html",)"
                   R"("preferred_node_id":"app:src/main.rs","repository_roots":{"app":"file:///app"},"functions":[]})");
    // A baseline whose first retained file is not the one it recorded.
    const std::string manifest_digest = std::string(64, '0');
    write_text(dir() / "baseline.json",
               R"({"schema":"vede-architecture-baseline.r1","baseline_id":"QUENVALE_VEDE_ARCHITECTURE_BASELINE_R1",)"
               R"("predecessor":"none","source_revision_set":)" + *json::to_compact(good.revision_set) +
                   R"(,"artifacts":{"input_manifest":{"file":"vede-input-manifest.json","sha256":")" + manifest_digest +
                   R"("}},"created_at":"2026-12-17T00:00:00Z"})");
    const std::string manifest_file_digest = headless::util::sha256_hex(read_text(dir() / "out/vede-input-manifest.json"));

    // A repository of one large file, to parse in too little memory.
    GitRepo big(dir() / "big");
    big.write("src/main.rs", many_functions(60'000));
    big.commit("many functions");
    write_text(dir() / "big.json", manifest_json(big, "big", "BIG_TEAM", R"(["src"])", "[]", "2026-12-17T00:00:00Z",
                                                 8 << 20));

    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string code, message;
        bool parse_in_little_memory = false;
    };
    const Row rows[] = {
        {"the parser out of memory", {"snapshot", "big.json", "big-out"}, "PROJECTION_FAILURE",
         std::string(OUT_OF_MEMORY), true},
        {"an edited snapshot checked", {"validate-snapshot", "edited.json"}, "INVALID_PROVENANCE",
         digest_mismatch},
        {"an edited snapshot compared as the earlier one", {"compare", "edited.json", "good.json"}, "INVALID_PROVENANCE",
         digest_mismatch},
        {"an edited snapshot compared as the later one", {"compare", "good.json", "edited.json"}, "INVALID_PROVENANCE",
         digest_mismatch},
        {"an edited snapshot exported", {"export-navigation", "edited.json", "nav.json", "never"}, "INVALID_PROVENANCE",
         digest_mismatch},
        {"a snapshot of another schema compared", {"compare", "good.json", "other-schema.json"}, "INVALID_PROVENANCE",
         "invalid snapshot version/revisions: other-schema.json: its `schema_version` is \"VEDE_ARCHITECTURE_IR_V2\", "
         "not \"VEDE_ARCHITECTURE_IR_V1\"; vandr-vede writes none so: it was changed after it was written; " +
             std::string(vede::r1::TAKE_A_NEW_SNAPSHOT)},
        {"a snapshot its commits do not give", {"validate-snapshot", "forged.json"}, "INVALID_PROVENANCE",
         "snapshot differs from fresh committed-source reconstruction: forged.json: it holds 7 nodes and 8 edges (" +
             forged.snapshot_id + "), its commits give 8 nodes and 8 edges (" + good.snapshot_id +
             "): it was changed after it was written and its `snapshot_id` made to fit, or another version of "
             "vandr-vede wrote it; " + std::string(vede::r1::TAKE_A_NEW_SNAPSHOT) +
             ", and compare the two (vandr-vede compare THIS.json NEW.json) to see what differs"},
        {"a retained file changed", {"validate-baseline", "baseline.json", "out"}, "INVALID_PROVENANCE",
         "baseline hash mismatch input_manifest: out/vede-input-manifest.json has the SHA-256 " + manifest_file_digest +
             ", the baseline records \"" + manifest_digest +
             "\"; it changed after its digest was recorded: put back the file recorded, or record its digest "
             "(sha256sum) in the baseline's artifacts"},
        // The usage text first, where a caller reads it, then the verb's own call.
        {"validate-snapshot called wrongly", {"validate-snapshot"}, "PROJECTION_FAILURE",
         usage + ": validate-snapshot takes one argument (<snapshot.json>), none was given"},
        {"compare called wrongly", {"compare", "good.json"}, "PROJECTION_FAILURE",
         usage + ": compare takes two arguments (<before-snapshot.json> <after-snapshot.json>), one was given"},
        {"validate-baseline called wrongly", {"validate-baseline", "baseline.json", "out", "more"}, "PROJECTION_FAILURE",
         usage + ": validate-baseline takes two arguments (<baseline.json> <baseline-root>), three were given"},
        {"validate called wrongly", {"validate"}, "PROJECTION_FAILURE",
         usage + ": validate takes one argument (<request.json>), none was given"},
        {"project called wrongly", {"project", "request.json"}, "PROJECTION_FAILURE",
         usage + ": project takes two arguments (<request.json> <output-root>), one was given"},
        {"snapshot called wrongly", {"snapshot", "m.json", "a", "b"}, "PROJECTION_FAILURE",
         usage + ": snapshot takes two arguments (<manifest.json> <output-root>), three were given"},
        {"export-navigation called wrongly", {"export-navigation", "good.json"}, "PROJECTION_FAILURE",
         usage + ": export-navigation takes three arguments (<snapshot.json> <navigation.json> <new-output-root>), one "
                 "was given"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vede_test::Run r;
        if (row.parse_in_little_memory) {
#if defined(__SANITIZE_ADDRESS__)
            std::cout << "[ SKIPPED  ] " << row.name
                      << ": AddressSanitizer reserves terabytes of address space for its shadow memory, so under an "
                         "address-space limit the program cannot start at all\n";
            continue;
#endif
            // Past what the program takes to start, far short of what the
            // file's tree takes: tree-sitter is refused memory while it parses.
            const std::uint64_t least = least_to_start();
            if (least == 0) continue;
            r = vede_within(least + (32 << 20), row.args);
        } else {
            r = vede(row.args);
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        auto doc = json::parse(r.err);
        if (!doc || !doc->is_object() || !doc->get("message")) {
            ADD_FAILURE() << "no failure document: " << r.err;
            continue;
        }
        EXPECT_EQ(doc->get("error_code")->as_string(), row.code) << r.err;
        EXPECT_EQ(doc->get("message")->as_string(), row.message) << r.err;
    }
    // Nothing of a refused export stands, nor any stage of one.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"app", "baseline.json", "big", "big.json", "edited.json", "forged.json",
                                               "good.json", "m.json", "nav.json", "other-schema.json", "out"}));
}

}  // namespace

namespace {

// Under a limit below what the program and its libraries take to load, the
// process ends before the program runs: the loader speaks far below it, a
// library nearer, and never the document; from there up the program
// answers (the guide says so, and shows no limit whose outcome hangs on
// the machine's libraries).
TEST_F(VedeRefusals, BelowWhatItTakesToLoadTheLoaderOrALibrarySpeaks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow memory, so under an "
                    "address-space limit the program cannot start at all";
#endif
    const std::uint64_t least = least_to_start();
    if (least == 0) return;
    const auto far_below = vede_within(std::uint64_t(8) << 20, {});
    EXPECT_EQ(far_below.exit_code, 127) << far_below.err;
    EXPECT_NE(far_below.err.find("error while loading shared libraries: "), std::string::npos) << far_below.err;
    if (least > (std::uint64_t(16) << 20)) {
        const auto just_below = vede_within(least - (4 << 20), {});
        // The loader's 127, or a library's abort (a signal: -1 here, 134 in a shell).
        EXPECT_TRUE(just_below.exit_code == 127 || just_below.exit_code == -1) << just_below.err;
        EXPECT_FALSE(json::parse(just_below.err).has_value()) << "no document: " << just_below.err;
    }
    const auto at_least = vede_within(least, {});
    EXPECT_EQ(at_least.exit_code, 1);
    EXPECT_TRUE(json::parse(at_least.err).has_value()) << at_least.err;
}

}  // namespace
