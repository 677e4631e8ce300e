// Running the engine binary and the real compiler from tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "headless/util/util.hpp"
#include "platform/process/runner.hpp"
#include "integration_helper/r2/stages.hpp"
#include "temp_dir.hpp"

namespace sdk_test {

namespace fs = std::filesystem;

// Gives the tests one way to run the engine and other programs, along with file helpers, expected
// denial texts and edited copies of the quality request. A call to engine passes through run,
// which starts the process and hands back its exit code and both output streams. Expected errors
// come from denial_saying, which builds on denial, so tests can compare complete text. Request
// edits go through edited_request, which parses the fixture anew each time, so one test's change
// does not reach another.
inline const fs::path kEngine = fs::path(VANDR_BIN_DIR) / "vandr-sdk-engine";
inline const fs::path kFixtures = fs::path(VANDR_SOURCE_DIR) / "core/sdk_engine/tests/fixtures";
inline const std::string kRequest = (kFixtures / "quality_request.json").string();
inline const fs::path kRustc = "/usr/bin/rustc";

struct Outcome {
    int code = -1;
    std::string out, err;
};

inline Outcome run(const fs::path& program, std::vector<std::string> args, std::vector<std::string> env = {},
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(300'000)) {
    platform::process::RunRequest req;
    req.program = program;
    req.args = std::move(args);
    // A given environment replaces the default pair as a whole, so a caller that passes one must
    // include PATH if the program needs it.
    req.environment = env.empty() ? std::vector<std::string>{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"} : std::move(env);
    req.timeout = timeout;
    auto r = platform::process::run(req);
    // A run without a result comes back as the default Outcome, code -1 and empty streams, which a
    // check for 0 or 2 does not mistake for a real exit.
    if (!r) return {};
    return {r->exit_code, r->out, r->err};
}

inline Outcome engine(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return run(kEngine, std::move(args), std::move(env));
}

inline std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write(const fs::path& p, std::string_view s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// The reason is put in unescaped, so it must be a plain code without quotes or backslashes.
inline std::string denial(std::string_view reason) {
    return std::string(R"({"authority_granted":false,"reason":")") + std::string(reason) + R"(","result":"DENIED"})" +
           "\n";
}

// A denial after the line that says why: "vandr-sdk-engine: CODE: WHY".
inline std::string denial_saying(std::string_view reason, std::string_view why) {
    return "vandr-sdk-engine: " + std::string(reason) + ": " + std::string(why) + "\n" + denial(reason);
}

// A fresh private directory per test, removed afterwards.
struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("sdk-engine-test") {}
};

// The quality request with one change made to its parsed form.
template <class F>
std::string edited_request(F&& edit) {
    auto v = json::parse(read(kFixtures / "quality_request.json"));
    EXPECT_TRUE(v.has_value());
    edit(*v);
    return v->to_compact();
}

// Goes down one object key at a time: every key must exist, and each value above the last must be
// an object. The result refers into v, so assigning to it edits v.
inline json::Value& at(json::Value& v, std::initializer_list<std::string_view> path) {
    json::Value* cur = &v;
    for (auto key : path) cur = cur->as_object().find(key);
    return *cur;
}

// The mapping's source schema digest of an edited output schema, as the
// integration helper takes it.
inline json::Value schema_digest(const json::Value& schema) {
    auto parsed = json::from_value<integration_helper::r2_input::ObjectSchema>(schema);
    EXPECT_TRUE(parsed.has_value());
    return json::Value(parsed ? integration_helper::r2::canonical_digest(*parsed) : std::string());
}

// A source property named "unexpected": the generated test's negative half fails.
inline std::string request_with_unexpected_property() {
    return edited_request([](json::Value& v) {
        auto& schema = at(v, {"draft", "source", "operations", "get_quality", "output_schema"});
        json::Object type;
        type.insert_or_assign("type", json::Value("boolean"));
        schema.as_object().find("properties")->as_object().insert_or_assign("unexpected", json::Value(type));
        at(v, {"draft", "mapping", "optional_unmapped_fields"}).as_array().emplace_back("unexpected");
        // Has to come after the insertion above, as the digest must cover the added property.
        at(v, {"draft", "mapping", "source_schema_digest"}) = schema_digest(schema);
    });
}

}  // namespace sdk_test
