// Readers of the native toolchain policy, its tagged routes and the two
// Windows trust rules, and the engine's refusal of a policy that reads but
// does not hold the shipped values.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine_test_support.hpp"
#include "json/utf8.hpp"
#include "offline_rust/native_tools/first_failure.hpp"
#include "offline_rust/native_tools/route.hpp"
#include "offline_rust/tree.hpp"

namespace {

using namespace sdk_test;
namespace nt = offline_rust::native_tools;

// Each string value here is different, so a reader that put one member's text in another's place
// would show: the Apple test expects "t" from native_trust and nothing else holds it.
const std::string kSelection =
    R"({"schema":"s","default":"d","choices":[],"command_line_tools_root":"r","system_active":"a","unknown":"u",)"
    R"("non_macos":"n","ambient_developer_dir":"e","resolver_environment":"v","fallback":"f","native_trust":"t"})";

// The three arguments are pasted in as raw JSON, not as quoted text, so a caller can pass 17.0 or
// a quoted "0" and test how the reader takes that token. The tag route_id stands last, so the
// reader meets the other members before it knows which route they belong to.
std::string windows_route(const std::string& major, const std::string& flags, const std::string& status) {
    return R"({"product_id":"p","major_version":)" + major +
           R"(,"msvc_version":"m","sdk_version":"s","authenticode_identity":{"schema":"s","certificate_role":"c",)"
           R"("name_side":"n","attribute_name":"a","attribute_oid":"o","win32_selector":"w","win32_flags":)" +
           flags +
           R"(,"exact_value":"e","match":"m","unknown_or_missing":"u","substitutions":"s"},)"
           R"("loader_version_evidence":{"schema":"s","role":"r","status_kind":"k","status_value":)" +
           status +
           R"(,"witness":"w","meaning":"m","toolset_binding":"t","domain":"d","required_predecessors":[],)"
           R"("other_roles":"o","other_statuses":"o","unknown":"u"},"route_id":"WINDOWS_VS2022_BUILDTOOLS_V1"})";
}

// Success gives the word "read", which is the start of none of the expected messages, so a
// document accepted by mistake fails the comparison and says so.
std::string error_of(const std::string& route) {
    auto r = json::from_text<nt::Route>(route);
    return r ? std::string("read") : r.error().message;
}

TEST(NativePolicyReader, RouteTagWhereverItStandsAndItsRefusals) {
    // These members carry neither braces nor an outer comma, so the tag can be put before them,
    // after them or left out.
    const std::string apple_members =
        R"("resolver":"/usr/bin/xcrun","codesign":"/usr/bin/codesign","developer_roots":["/d"],"developer_selection":)" +
        kSelection;
    // The same route in three forms: tag first, tag last, and an array whose first element is the
    // tag and whose other elements are the members in order.
    for (const std::string& text : {R"({"route_id":"APPLE_SYSTEM_DEVELOPER_TOOLS_V1",)" + apple_members + "}",
                                    "{" + apple_members + R"(,"route_id":"APPLE_SYSTEM_DEVELOPER_TOOLS_V1"})",
                                    R"(["APPLE_SYSTEM_DEVELOPER_TOOLS_V1","/usr/bin/xcrun","/usr/bin/codesign",["/d"],)" +
                                        kSelection + "]"}) {
        auto r = json::from_text<nt::Route>(text);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
        // The variant must hold the Apple route before its fields are read; the assertion below
        // stops the test rather than follow a null pointer.
        const auto* apple = std::get_if<nt::AppleRoute>(&r->v);
        ASSERT_NE(apple, nullptr);
        EXPECT_EQ(apple->codesign, "/usr/bin/codesign");
        EXPECT_EQ(apple->developer_selection.native_trust, "t");
    }
    // Only the start of each message is compared. The short array has four elements, but the first
    // is the tag, so three are left for four members and the message says length 3. In the last
    // row the unknown member comes before the tag, and is still the one reported.
    struct Case {
        std::string text;
        std::string error_start;
    } cases[] = {
        {"{" + apple_members + "}", "missing field `route_id`"},
        {R"({"route_id":"MACOS_ARM64"})",
         "unknown variant `MACOS_ARM64`, expected one of `DEBIAN_13_SYSTEM_COMPILER_V1`, "
         "`APPLE_SYSTEM_DEVELOPER_TOOLS_V1`, `WINDOWS_VS2022_BUILDTOOLS_V1`"},
        {R"("APPLE_SYSTEM_DEVELOPER_TOOLS_V1")", "invalid type: string \"APPLE_SYSTEM_DEVELOPER_TOOLS_V1\", "
                                                 "expected internally tagged enum Route"},
        {R"(["APPLE_SYSTEM_DEVELOPER_TOOLS_V1","/usr/bin/xcrun","/usr/bin/codesign",["/d"]])",
         "invalid length 3, expected struct variant Route::APPLE_SYSTEM_DEVELOPER_TOOLS_V1 with 4 elements"},
        {"{" + apple_members + R"(,"extra":1,"route_id":"APPLE_SYSTEM_DEVELOPER_TOOLS_V1"})", "unknown field `extra`"},
    };
    for (const auto& c : cases) {
        const auto e = error_of(c.text);
        EXPECT_TRUE(e.starts_with(c.error_start)) << c.text << "\n  gave: " << e;
    }
}

// A member name that is not UTF-8 is refused, and the refusal itself is
// always text: read from text or from bytes, the document is not text, and
// it is refused before any member is matched, as serde_json refuses it (from
// text at the first byte that is not UTF-8, from bytes once the name is read,
// at its closing quote); met in a held value, as an unknown member shown with
// each invalid sequence replaced by U+FFFD.
TEST(NativePolicyReader, UnknownByteNamesAreShownAsText) {
    const std::string windows_fields =
        "expected one of `product_id`, `major_version`, `msvc_version`, `sdk_version`, `authenticode_identity`, "
        "`loader_version_evidence`";
    const std::string rule_fields =
        "expected one of `schema`, `certificate_role`, `name_side`, `attribute_name`, `attribute_oid`, "
        "`win32_selector`, `win32_flags`, `exact_value`, `match`, `unknown_or_missing`, `substitutions`";
    const std::string fffd = "\xEF\xBF\xBD";
    // One U+FFFD stands for each longest run that could have begun a character. E2 82 before z is
    // a single cut-off sequence, so one mark; ED A0 80 would be a surrogate, ED cannot be followed
    // by A0, so each of the three bytes gets its own. In the last row the valid C3 A9 is kept and
    // just the stray 80 is replaced.
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"\xff", fffd},
        {"a\xe2\x82z", "a" + fffd + "z"},
        {"\xf0\x9f\x98", fffd},
        {"\xed\xa0\x80", fffd + fffd + fffd},
        {"\xc0\xaf", fffd + fffd},
        {"x\xc3\xa9\x80", "x\xc3\xa9" + fffd},
    };
    const std::string route = windows_route("17", "0", "0");
    const auto held_error = [](json::Value v) {
        auto r = json::from_value<nt::Route>(std::move(v));
        return r ? std::string("read") : r.error().message;
    };
    for (const auto& c : cases) {
        const std::string member = "\"" + c.name + "\":1,";
        // Dropping the route's opening brace lets the bad member go in front of all the others.
        // The brace is column 1 and the quote column 2, so the name starts at column 3.
        const std::string document = "{" + member + route.substr(1);
        const std::string at = "invalid unicode code point at line 1 column ";
        auto text = json::from_text<nt::Route>(document);
        ASSERT_FALSE(text);
        // For the name FF the bad byte is the first of the name, hence column 3.
        EXPECT_EQ(text.error().to_string(), at + std::to_string(3 + json::utf8::first_invalid(c.name)));
        auto bytes = json::from_bytes<nt::Route>(document);
        ASSERT_FALSE(bytes);
        // Columns count bytes, and the closing quote follows the whole name: a, E2, 82, z is four
        // bytes, so the error is at column 7.
        EXPECT_EQ(bytes.error().to_string(), at + std::to_string(3 + c.name.size()));

        // Text with such a name does not parse, so the good route is parsed first and the name is
        // put into the held object afterwards.
        json::Value held = json::parse(route).value();
        held.as_object().insert_or_assign(c.name, json::Value(1));
        const std::string in_route = held_error(held);
        EXPECT_TRUE(in_route.starts_with("unknown field `" + c.shown + "`, " + windows_fields)) << in_route;
        // A fresh parse, because the value above already has an unknown member at the top level,
        // which could be reported instead of the one in the rule.
        json::Value in_rule = json::parse(route).value();
        in_rule.as_object().find("authenticode_identity")->as_object().insert_or_assign(c.name, json::Value(1));
        const std::string in_rule_error = held_error(in_rule);
        EXPECT_TRUE(in_rule_error.starts_with("unknown field `" + c.shown + "`, " + rule_fields)) << in_rule_error;
    }
}

// The range is 0 to 4294967295, both ends included. A number written with a fraction is refused
// even when it is whole, as 17.0 is, and so is a number in quotes.
TEST(NativePolicyReader, UnsignedThirtyTwoBitMembersTakeExactlyThatRange) {
    struct Case {
        std::string major, flags, status;
        bool reads;
    } cases[] = {
        {"17", "0", "1813", true},
        {"4294967295", "4294967295", "4294967295", true},
        {"-1", "0", "1813", false},
        {"4294967296", "0", "1813", false},
        {"17.0", "0", "1813", false},
        {"17", "0.0", "1813", false},
        {"17", "\"0\"", "1813", false},
        {"17", "0", "-1813", false},
    };
    // Each refused row spoils one of the three members and leaves the other two good, so a refusal
    // can be laid to that member.
    for (const auto& c : cases) {
        auto r = json::from_text<nt::Route>(windows_route(c.major, c.flags, c.status));
        EXPECT_EQ(r.has_value(), c.reads) << c.major << " " << c.flags << " " << c.status;
        if (r) {
            EXPECT_EQ(std::get<nt::WindowsRoute>(r->v).loader_version_evidence.status_value, std::stoul(c.status));
        }
    }
}

// Keeps what the latest failure report said, each report overwriting the one before. The step
// stays empty if no failure was reported or the report had none.
struct LastFailure final : nt::first_failure::Recorder {
    std::string check;
    std::optional<std::uint32_t> step;
    void failure(const nt::first_failure::Report& report) override {
        check = report.check;
        step = report.step;
    }
    void dependency_tree(std::string_view, const fs::path&) override {}
};

TEST(NativePolicyReader, PolicyThatReadsButDiffersFromTheShippedValuesIsDenied) {
    const auto docs = offline_rust::embedded_documents();
    const std::string manifest(docs.manifest);
    // Changes the first occurrence only. If the text is not found, the expectation fails and the
    // manifest is returned unchanged; without the second check, replace would throw on npos.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string text = manifest;
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    auto check_failed = [&](const std::string& text) {
        LastFailure seen;
        TempDir dir;
        // The stage folder is never created, so resolution fails for the shipped policy too; what
        // tells the cases apart is the name of the check that failed.
        auto r = nt::resolve_route("DEBIAN_13_AMD64", dir / "absent", "", nt::Host{}, {text, docs.contract}, seen);
        EXPECT_FALSE(r);
        return seen.check;
    };
    // The shipped policy passes its own checks and stops later, at the stage.
    EXPECT_NE(check_failed(manifest), "native policy platforms");
    // Both edits keep the member's type and range, so the policy still reads and it is the
    // comparison with the shipped value that refuses it. The first differs in letter case alone.
    EXPECT_EQ(check_failed(with("\"Microsoft Corporation\"", "\"microsoft corporation\"")), "native policy platforms");
    EXPECT_EQ(check_failed(with("\"status_value\": 1813", "\"status_value\": 1814")), "native policy platforms");
    // Each family of fixed values is its own step of the resolution.
    const std::pair<std::pair<const char*, const char*>, std::uint32_t> steps[] = {
        {{"\"inherited_environment\": \"DENY\"", "\"inherited_environment\": \"ALLOW\""}, 3},
        {{"\"msvc_version\": \"14.44.35207\"", "\"msvc_version\": \"14.44.35208\""}, 4},
        {{"\"EXACT_ROUTE_MSVC_VERSION\"", "\"ANY_MSVC_VERSION\""}, 4},
        {{"\"fallback\": \"DENY\"", "\"fallback\": \"ALLOW\""}, 5},
    };
    // A new recorder for each edit, so a step left from the last round cannot pass for this one's.
    for (const auto& [edit, step] : steps) {
        LastFailure seen;
        TempDir dir;
        auto r = nt::resolve_route("DEBIAN_13_AMD64", dir / "absent", "", nt::Host{},
                                   {with(edit.first, edit.second), docs.contract}, seen);
        EXPECT_FALSE(r);
        // An empty step is unequal to any number, so a refusal that reported no step fails here as
        // well.
        EXPECT_EQ(seen.step, step) << edit.first;
    }
}

// The embedded dependency manifest is written with two blanks of indentation,
// one member to a line, names in byte order and a line break at the end: the
// system's pretty writer gives back its very bytes.
TEST(DistributionManifest, IsWrittenIndentedOneMemberToALine) {
    const std::string manifest(offline_rust::embedded_documents().manifest);
    auto parsed = json::parse(manifest);
    ASSERT_TRUE(parsed);
    // The writer ends at the closing brace, so the final line break is added before comparing.
    EXPECT_EQ(parsed->to_pretty("  ") + "\n", manifest);
    EXPECT_TRUE(manifest.starts_with("{\n  \"canonical_owner\": \"VANDR_ENGINE_RUST\",\n"));
}

// The fixed members of the embedded dependency manifest hold the values the
// record gives them, and the check refuses any other text for each.
TEST(DistributionManifest, FixedMembersHoldTheirShippedValues) {
    const auto docs = offline_rust::embedded_documents();
    const std::string manifest(docs.manifest);
    const std::pair<const char*, const char*> fixed[] = {
        {"schema", "vandr.offline-rust-dependencies.distribution.v1"},
        {"canonical_owner", "VANDR_ENGINE_RUST"},
        {"profile_id", "SHARED_OFFLINE_RUST_DEPENDENCIES_V1"},
        {"classification", "PUBLIC_UPSTREAM_TOOLCHAIN_AND_CRATE_INPUTS_ONLY"},
        {"default_action", "DENY"},
        {"source_binding", "Zantic-Core/src/offline_rust"},
        {"contract", "Zantic-Contract/contracts/release/offline_rust_dependency_contract.json"},
        {"external_network", "FORBIDDEN"},
        {"release_authority", "NONE"},
    };
    auto parsed = json::parse(manifest);
    ASSERT_TRUE(parsed);
    // The unedited manifest must pass first, or the refusals below would prove nothing about the
    // edits.
    ASSERT_TRUE(offline_rust::verify_contract("DEBIAN_13_AMD64", docs));
    for (const auto& [member, value] : fixed) {
        const json::Value* held = parsed->get(member);
        ASSERT_TRUE(held && held->is_string()) << member;
        EXPECT_EQ(held->as_string(), value) << member;
        // This spelling, with one blank after the colon, has to match the manifest's own layout,
        // or the search finds nothing.
        const std::string written = "\"" + std::string(member) + "\": \"" + value + "\"";
        const auto at = manifest.find(written);
        ASSERT_NE(at, std::string::npos) << member;
        // One text longer at the end and one shorter at the front: DENY becomes DENY.rs and ENY. A
        // check that compared only a prefix or a suffix would let one of them through.
        for (const std::string& other : {std::string(value) + ".rs", std::string(value).substr(1)}) {
            // Each edit starts from the whole manifest, so the offset found above still holds and
            // just one member differs.
            std::string text = manifest;
            text.replace(at, written.size(), "\"" + std::string(member) + "\": \"" + other + "\"");
            EXPECT_FALSE(offline_rust::verify_contract("DEBIAN_13_AMD64", {text, docs.contract})) << member << " " << other;
        }
    }
}

}  // namespace
