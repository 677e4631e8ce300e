// `run`: the five-stage pipeline through the real compiler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_test_support.hpp"
#include "headless/util/util.hpp"
#include "sdk_engine/engine.hpp"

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
    EXPECT_EQ(r.err, denial_saying("OUTPUT_EXISTS_OR_UNAVAILABLE",
                                   (dir / "exists").string() + " exists already, and a run writes only into a folder "
                                                               "it makes: name one that does not exist yet"));
    EXPECT_TRUE(fs::is_empty(dir / "exists"));
    r = engine({"run", kRequest, (dir / "no/parent").string()});
    EXPECT_EQ(r.err, denial_saying("OUTPUT_EXISTS_OR_UNAVAILABLE",
                                   (dir / "no/parent").string() + " could not be made: No such file or directory (os "
                                                                  "error 2): the folder that holds it must exist"));
}

TEST(Pipeline, NoCompilerCreatesNothing) {
    TempDir dir;
    testing::internal::CaptureStderr();
    auto c = sdk_engine::generate_candidate(read(kRequest), (dir / "out").string(), dir / "no-such/rustc", nullptr,
                                            true);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), sdk_engine::EngineError::TOOLCHAIN_UNAVAILABLE);
    EXPECT_EQ(said, "vandr-sdk-engine: TOOLCHAIN_UNAVAILABLE: COMPILER_VERSION: the compiler could not be started: " +
                        (dir / "no-such/rustc").string() +
                        ": No such file or directory (os error 2); scripts/setup.sh installs Debian's rustc-web, which "
                        "puts it there\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
    // A refused request starts no compiler and makes no directory.
    write(dir / "bad.json", "[]");
    auto r = engine({"run", (dir / "bad.json").string(), (dir / "out").string()});
    EXPECT_TRUE(r.err.starts_with("vandr-sdk-engine: INVALID_INPUT: it is no onboarding request: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(denial("INVALID_INPUT"))) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// A stand-in `rustc` first on the caller's PATH that leaves a marker and
// passes on to the real one: `run` never starts it, but the route's compiler.
TEST(Pipeline, RunUsesTheRouteCompilerNotTheFirstOnThePath) {
    TempDir dir;
    fs::create_directory(dir / "bin");
    write(dir / "bin/rustc",
          "#!/bin/sh\n: > '" + (dir / "marker").string() + "'\nexec /usr/bin/rustc \"$@\"\n");
    fs::permissions(dir / "bin/rustc", fs::perms::owner_all);
    auto r = engine({"run", kRequest, (dir / "out").string()},
                    {"PATH=" + (dir / "bin").string() + ":/usr/bin:/bin", "LANG=C.UTF-8"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "marker"));
    auto version = run(fs::path(sdk_engine::ROUTE_COMPILER), {"--version"});
    ASSERT_EQ(version.code, 0);
    while (!version.out.empty() && version.out.back() == '\n') version.out.pop_back();
    auto manifest = json::parse(read(dir / "out/manifest.json"));
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->get("compiler_version")->as_string(), version.out);
}

// The real compiler without its standard library (an empty file system
// mounted over it, in a mount namespace of this test's own) refuses the
// library build: the compiler's own diagnostics come before the denial.
TEST(Pipeline, FailedBuildLeavesNoFixtureSource) {
    if (run("/usr/bin/unshare", {"-Urm", "/bin/true"}).code != 0)
        GTEST_SKIP() << "no mount namespace for this user";
    TempDir dir;
    auto r = run("/usr/bin/unshare",
                 {"-Urm", "/bin/sh", "-c", "mount -t tmpfs none /usr/lib/rustlib && exec \"$0\" \"$@\"",
                  kEngine.string(), "run", kRequest, (dir / "out").string()});
    EXPECT_TRUE(r.err.ends_with(denial("BUILD_FAILED"))) << r.err;
    EXPECT_NE(r.err.find("can't find crate for `std`"), std::string::npos) << r.err;
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"adapter.rs"}));
}

// A file-size limit that stops the compiler mid-build: the build is refused,
// one line says how the compiler ended, and the output folder holds only what
// the pipeline wrote, none of the compiler's half-written objects.
TEST(Pipeline, AFileSizeLimitStopsTheBuildAndLeavesNoObjects) {
    TempDir dir;
    auto r = run("/usr/bin/prlimit", {"--fsize=100000", kEngine.string(), "run", kRequest, (dir / "out").string()});
    EXPECT_TRUE(r.err.ends_with("vandr-sdk-engine: ADAPTER_BUILD: rustc was ended by signal 25 (File size limit "
                                "exceeded)\n" + denial("BUILD_FAILED")))
        << r.err;
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"adapter.rs"}));
}

TEST(Pipeline, FixtureTestThatFailsIsAValidationFailure) {
    // A source property named "unexpected" makes the negative half of the fixture test fail.
    const std::string request = request_with_unexpected_property();
    TempDir dir;
    write(dir / "r.json", request);
    auto r = engine({"run", (dir / "r.json").string(), (dir / "out").string()});
    EXPECT_TRUE(r.err.ends_with(denial("VALIDATION_FAILED"))) << r.err;
    // The fixture test's report, with the assertion that failed, is on the engine's streams.
    EXPECT_NE(r.out.find("test result: FAILED"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("UNKNOWN_SOURCE_FIELD"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"adapter.rs", "libadapter.rlib"}));
}

// A property of type string added to the quality operation's input or output schema.
void add_string_property(json::Value& request, std::string_view schema, std::string name) {
    json::Object type;
    type.insert_or_assign("type", json::Value("string"));
    at(request, {"draft", "source", "operations", "get_quality", schema, "properties"})
        .as_object()
        .insert_or_assign(std::move(name), json::Value(std::move(type)));
}

// Drafts the integration helper refuses: the engine runs the helper's own
// steps, so `analyze` and `run` refuse them too, each with the code the
// analysis gives that step's refusal, and nothing is built.
TEST(Pipeline, DraftsTheIntegrationHelperRefuses) {
    struct Case {
        const char* name;
        std::function<void(json::Value&)> edit;
        const char* helper_reason;
        const char* engine_reason;
    };
    const std::vector<Case> cases{
        {"fixture not implemented",
         [](json::Value& v) { at(v, {"draft", "fixture", "implemented"}) = json::Value(false); },
         "REQUIRES_IMPLEMENTATION", "FIXTURE_REJECTED"},
        {"secret input field", [](json::Value& v) { add_string_property(v, "input_schema", "api_token"); },
         "SECRET_VALUE_PERSISTENCE_ATTEMPT", "TARGET_MISMATCH"},
        {"unknown contract",
         [](json::Value& v) { at(v, {"draft", "definition", "contract_id"}) = json::Value("quality.adapter.v9"); },
         "CONTRACT_INCOMPATIBLE", "TARGET_MISMATCH"},
        // A name the generated source would have to carry: refused by the
        // helper's document check, before any source is generated.
        {"property name outside the identifier grammar",
         [](json::Value& v) { add_string_property(v, "output_schema", "\"); std::fs::write(\"/tmp/x\", \"\"); (\""); },
         "SCHEMA_INCOMPATIBLE", "TARGET_MISMATCH"},
        {"protocol revision the adapter does not speak",
         [](json::Value& v) { at(v, {"draft", "source", "protocol_revision"}) = json::Value("2"); },
         "PROTOCOL_REVISION_MISMATCH", "TARGET_MISMATCH"},
        // The request's own identifiers, outside the helper's grammar: no valid request at all.
        {"request id holding a NUL", [](json::Value& v) { at(v, {"request_id"}) = json::Value(std::string("req-\0", 5)); },
         "INVALID_REQUEST", "INVALID_INPUT"},
        {"correlation id leading with a dot", [](json::Value& v) { at(v, {"correlation_id"}) = json::Value(".hidden"); },
         "INVALID_REQUEST", "INVALID_INPUT"},
    };
    const fs::path helper = fs::path(VANDR_BIN_DIR) / "vandr-integration-helper";
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        const fs::path request = dir / "request.json", out = dir / ("out-" + std::to_string(++n));
        write(request, edited_request(c.edit));
        auto answer = run(helper, {"r2-prepare", request.string()});
        auto envelope = json::parse(answer.out);
        ASSERT_TRUE(envelope.has_value()) << c.name << ": " << answer.out << answer.err;
        EXPECT_EQ(envelope->get("reason")->as_string(), c.helper_reason) << c.name;
        // The line before the denial says the step that refused, in the
        // helper's own reason where the helper has one for it.
        const std::string line = "vandr-sdk-engine: " + std::string(c.engine_reason) + ": ";
        const std::string helper_words =
            std::string(c.engine_reason) == "INVALID_INPUT" ? "identifier grammar" : " / " + std::string(c.helper_reason);
        for (const auto& r : {engine({"analyze", request.string(), "-"}), engine({"run", request.string(), out.string()})}) {
            EXPECT_TRUE(r.err.starts_with(line) && r.err.ends_with(denial(c.engine_reason))) << c.name << ": " << r.err;
            EXPECT_NE(r.err.find(helper_words), std::string::npos) << c.name << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << c.name << ": " << r.err;
        }
        auto r = engine({"run", request.string(), out.string()});
        EXPECT_TRUE(r.out.empty()) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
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

// Fixture values as the request text writes them: the number's written form
// decides between an integer and a float literal.
TEST(Pipeline, LiteralsOfFixtureValuesAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"2", "Value::Integer(2i128)"},
        {"2.0", "Value::Number(2.0f64)"},
        {"-7", "Value::Integer(-7i128)"},
        {"18446744073709551615", "Value::Integer(18446744073709551615i128)"},
        {"-9223372036854775808", "Value::Integer(-9223372036854775808i128)"},
        {"1e2", "Value::Number(100.0f64)"},
        {"1.5e300", "Value::Number(1.5e300f64)"},
        {"0.1", "Value::Number(0.1f64)"},
        {"false", "Value::Boolean(false)"},
        {R"("tab\there")", R"(Value::String("tab\there".into()))"},
        {R"("it's")", R"(Value::String("it's".into()))"},
    };
    for (const auto& [text, literal] : cases) {
        auto v = json::parse(text);
        ASSERT_TRUE(v.has_value()) << text;
        auto l = sdk_engine::rust_value_literal(*v);
        ASSERT_TRUE(l.has_value()) << text;
        EXPECT_EQ(*l, literal) << text;
    }
    for (const char* refused : {"null", "[1]", "{}"})
        EXPECT_EQ(sdk_engine::rust_value_literal(*json::parse(refused)),
                  std::unexpected(sdk_engine::EngineError::GENERATION_INVALID))
            << refused;
}

// Source properties in mixed case, required fields out of byte order, and
// fixture numbers of both kinds: the exact texts, and the real compiler
// builds and passes them.
TEST(Pipeline, GeneratedTextsFollowTheSchemaAndFixture) {
    const std::string request = edited_request([](json::Value& v) {
        auto& schema = at(v, {"draft", "source", "operations", "get_quality", "output_schema"});
        auto& props = schema.as_object().find("properties")->as_object();
        for (auto [name, type] : {std::pair{"Zone", "integer"}, std::pair{"alpha", "number"}}) {
            json::Object t;
            t.insert_or_assign("type", json::Value(type));
            props.insert_or_assign(name, json::Value(std::move(t)));
        }
        schema.as_object().insert_or_assign("required", json::Value(json::Array{json::Value("score_text"),
                                                                                 json::Value("component")}));
        at(v, {"draft", "mapping", "optional_unmapped_fields"}) =
            json::Value(json::Array{json::Value("Zone"), json::Value("alpha"), json::Value("note")});
        at(v, {"draft", "mapping", "source_schema_digest"}) = schema_digest(schema);
        auto& response = at(v, {"draft", "fixture", "response"}).as_object();
        response.insert_or_assign("Zone", json::Value(2));
        response.insert_or_assign("alpha", *json::parse("1.5e300"));
    });
    const std::string adapter =
        "// Generated by Vandr SDK Engine. Local value mapping only; no transport or authority.\n"
        "use std::collections::BTreeMap;\n"
        "#[derive(Clone, Debug, PartialEq)]\n"
        "pub enum Value { String(String), Integer(i128), Number(f64), Boolean(bool) }\n"
        "pub fn map_response(input: &BTreeMap<String, Value>) -> Result<BTreeMap<String, Value>, &'static str> {\n"
        "    for key in input.keys() { match key.as_str() {\n"
        "        \"Zone\" => (),\n"
        "        \"alpha\" => (),\n"
        "        \"component\" => (),\n"
        "        \"note\" => (),\n"
        "        \"score_text\" => (),\n"
        "        _ => return Err(\"UNKNOWN_SOURCE_FIELD\"),\n"
        "    } }\n"
        "    if !input.contains_key(\"score_text\") { return Err(\"REQUIRED_FIELD_MISSING\"); }\n"
        "    if !input.contains_key(\"component\") { return Err(\"REQUIRED_FIELD_MISSING\"); }\n"
        "    let mut output = BTreeMap::new();\n"
        "    let value = input.get(\"component\").ok_or(\"REQUIRED_FIELD_MISSING\")?;\n"
        "if !matches!(value, Value::String(_)) { return Err(\"SOURCE_TYPE_MISMATCH\"); }\n"
        "output.insert(\"component\".into(), value.clone());\n"
        "    let value = input.get(\"score_text\").ok_or(\"REQUIRED_FIELD_MISSING\")?;\n"
        "let Value::String(text) = value else { return Err(\"SOURCE_TYPE_MISMATCH\"); };\n"
        "let parsed: i64 = text.parse().map_err(|_| \"INVALID_INTEGER\")?;\n"
        "output.insert(\"quality_score\".into(), Value::Integer(parsed as i128));\n"
        "    Ok(output)\n"
        "}\n";
    const std::string component = R"("core \"engine\"\n\u{2028}\u{301}")";
    const std::string fixture =
        adapter +
        "\n#[cfg(test)]\nmod tests {\n    use super::*;\n    #[test]\n    fn fixture_maps_and_rejects_unknown() {\n"
        "        let mut input = BTreeMap::new();\n"
        "        input.insert(\"Zone\".into(), Value::Integer(2i128));\n"
        "        input.insert(\"alpha\".into(), Value::Number(1.5e300f64));\n"
        "        input.insert(\"component\".into(), Value::String(" + component + ".into()));\n"
        "        input.insert(\"note\".into(), Value::String(\"ok\".into()));\n"
        "        input.insert(\"score_text\".into(), Value::String(\"-42\".into()));\n"
        "        let mut expected = BTreeMap::new();\n"
        "        expected.insert(\"component\".into(), Value::String(" + component + ".into()));\n"
        "        expected.insert(\"quality_score\".into(), Value::Integer(-42i128));\n"
        "        assert_eq!(map_response(&input).unwrap(), expected);\n"
        "        input.insert(\"unexpected\".into(), Value::Boolean(true));\n"
        "        assert_eq!(map_response(&input), Err(\"UNKNOWN_SOURCE_FIELD\"));\n    }\n}\n";
    EXPECT_EQ(sdk_engine::generate_mapping_source(request), adapter);
    EXPECT_EQ(sdk_engine::generate_fixture_test_source(request), fixture);

    TempDir dir;
    write(dir / "r.json", request);
    auto r = engine({"run", (dir / "r.json").string(), (dir / "out").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read(dir / "out/adapter.rs"), adapter);
}

// Generation refusals. A null fixture value, even of a field no mapping uses,
// never reaches a literal: the request's own check refuses the fixture first.
TEST(Pipeline, GenerationRefusals) {
    const std::string null_fixture = edited_request([](json::Value& v) {
        at(v, {"draft", "fixture", "response"}).as_object().insert_or_assign("note", json::Value());
    });
    auto code = [](const std::expected<std::string, sdk_engine::EngineError>& r) {
        return r ? std::string("ok") : std::string(json::enum_name(r.error()));
    };
    EXPECT_EQ(code(sdk_engine::generate_fixture_test_source(null_fixture)), "FIXTURE_REJECTED");
    const std::string unknown_operation = edited_request([](json::Value& v) {
        at(v, {"draft", "definition", "operation_id"}) = json::Value("get_other");
    });
    EXPECT_EQ(code(sdk_engine::generate_mapping_source(unknown_operation)), "TARGET_MISMATCH");
    EXPECT_EQ(code(sdk_engine::generate_fixture_test_source(std::string(300'000, ' '))), "INVALID_INPUT");
}

}  // namespace
