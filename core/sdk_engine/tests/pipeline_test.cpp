// `run`: the five-stage pipeline through the real compiler.
#include <sys/stat.h>

#include "engine_test_support.hpp"
#include "headless/util/util.hpp"
#include "sdk_engine/engine.hpp"
#include "sdk_engine/r2_view.hpp"

namespace {

using namespace sdk_test;
using headless::util::sha256_hex;


std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Pipeline, RunPublishesAChainedCandidate) {
    TempDir dir;
    auto r = engine({"run", kRequest, (dir / "out").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"output_directory\": \"" + (dir / "out").string() + "\""), std::string::npos);
    EXPECT_EQ(r.out.find("offline_dependencies"), std::string::npos);
    EXPECT_EQ(entries(dir / "out"),
              (std::vector<std::string>{"README.md", "adapter.rs", "libadapter.rlib", "manifest.json"}));
    const std::string manifest = read(dir / "out/manifest.json");
    EXPECT_FALSE(manifest.ends_with("\n"));
    EXPECT_TRUE(manifest.starts_with("{\"authority_granted\":false,\"compiler_version\":\"rustc 1."));
    EXPECT_EQ(manifest.find("offline_execution"), std::string::npos);
    auto v = json::parse(manifest);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->to_compact(), manifest);  // sorted at every level, compact
    EXPECT_FALSE(v->get("compiler_version")->as_string().ends_with("\n"));

    // The chain recomputed from the files.
    const auto& digests = v->get("stage_digests")->as_array();
    ASSERT_EQ(digests.size(), 5u);
    EXPECT_EQ(digests[0].get("input_sha256")->as_string(), sha256_hex(read(kRequest)));
    EXPECT_EQ(digests[1].get("output_sha256")->as_string(), sha256_hex(read(dir / "out/adapter.rs")));
    EXPECT_EQ(digests[2].get("output_sha256")->as_string(), sha256_hex(read(dir / "out/libadapter.rlib")));
    EXPECT_EQ(digests[4].get("output_sha256")->as_string(), sha256_hex(v->get("files")->to_compact()));
    for (std::size_t i = 1; i < digests.size(); ++i)
        EXPECT_EQ(digests[i].get("input_sha256")->as_string(), digests[i - 1].get("output_sha256")->as_string());
    EXPECT_EQ(read(dir / "out/README.md").size(), 389u);

    // Another location builds the same library: paths are remapped.
    auto again = engine({"run", kRequest, (dir / "elsewhere").string()});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(read(dir / "elsewhere/libadapter.rlib"), read(dir / "out/libadapter.rlib"));
    EXPECT_EQ(read(dir / "elsewhere/adapter.rs"), read(dir / "out/adapter.rs"));
}

TEST(Pipeline, OutputMustBeNew) {
    TempDir dir;
    fs::create_directory(dir / "exists");
    auto r = engine({"run", kRequest, (dir / "exists").string()});
    EXPECT_EQ(r.err, denial("OUTPUT_EXISTS_OR_UNAVAILABLE"));
    EXPECT_TRUE(fs::is_empty(dir / "exists"));
    r = engine({"run", kRequest, (dir / "no/parent").string()});
    EXPECT_EQ(r.err, denial("OUTPUT_EXISTS_OR_UNAVAILABLE"));
}

TEST(Pipeline, NoCompilerCreatesNothing) {
    TempDir dir;
    auto r = engine({"run", kRequest, (dir / "out").string()}, {"PATH=" + (dir / "empty").string()});
    EXPECT_EQ(r.err, denial("TOOLCHAIN_UNAVAILABLE"));
    EXPECT_FALSE(fs::exists(dir / "out"));
    // A refused request starts no compiler and makes no directory.
    write(dir / "bad.json", "[]");
    r = engine({"run", (dir / "bad.json").string(), (dir / "out").string()});
    EXPECT_EQ(r.err, denial("INVALID_INPUT"));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Pipeline, FailedBuildLeavesNoFixtureSource) {
    TempDir dir;
    fs::create_directory(dir / "bin");
    write(dir / "bin/rustc", "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'rustc 0.0.0-stand-in'; exit 0; fi\nexit 1\n");
    fs::permissions(dir / "bin/rustc", fs::perms::owner_all);
    auto r = engine({"run", kRequest, (dir / "out").string()}, {"PATH=" + (dir / "bin").string() + ":/usr/bin:/bin"});
    EXPECT_EQ(r.err, denial("BUILD_FAILED"));
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"adapter.rs"}));
}

TEST(Pipeline, FixtureTestThatFailsIsAValidationFailure) {
    // A source property named "unexpected" makes the negative half of the fixture test fail.
    const std::string request = request_with_unexpected_property();
    TempDir dir;
    write(dir / "r.json", request);
    auto r = engine({"run", (dir / "r.json").string(), (dir / "out").string()});
    EXPECT_EQ(r.err, denial("VALIDATION_FAILED"));
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"adapter.rs", "libadapter.rlib"}));
}

TEST(Pipeline, LiteralsOfFixtureValues) {
    using sdk_engine::rust_value_literal;
    EXPECT_EQ(*rust_value_literal(json::Value(2)), "Value::Integer(2i128)");
    EXPECT_EQ(*rust_value_literal(json::Value(-7)), "Value::Integer(-7i128)");
    EXPECT_EQ(*rust_value_literal(json::Value(2.0)), "Value::Number(2.0f64)");
    EXPECT_EQ(*rust_value_literal(json::Value(true)), "Value::Boolean(true)");
    EXPECT_EQ(*rust_value_literal(json::Value("a\"b")), "Value::String(\"a\\\"b\".into())");
    EXPECT_FALSE(rust_value_literal(json::Value(nullptr)).has_value());
    EXPECT_FALSE(rust_value_literal(json::Value(json::Array{})).has_value());
}

}  // namespace
