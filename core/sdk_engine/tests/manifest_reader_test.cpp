// Readers of the candidate manifest and its stage digests: which shapes of
// text read into a record, and what the canonical check at submission adds.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sdk_engine/engine.hpp"
#include "sdk_engine/receipt.hpp"

namespace {

using sdk_engine::PackageManifest;
using sdk_engine::StageDigest;

// Feeds hand-written JSON to the readers of PackageManifest and StageDigest, and checks what they
// accept and how their errors begin. The helpers build one valid manifest, as an object or as the
// elements of an array, and tests vary it with an added member or a replaced piece of text.
// json::from_text works on the text itself, json::from_value on a value parsed beforehand, and the
// two differ on repeated keys. The last test adds read_canonical_manifest, which turns down texts
// that the plain reader accepts.
const std::string kHex(64, 'a');

std::string digest_object(const std::string& stage) {
    return R"({"stage":")" + stage + R"(","input_sha256":")" + kHex + R"(","output_sha256":")" + kHex + R"("})";
}

// The eight required members in declaration order, as array elements.
std::string required_elements() {
    return R"("vandr.sdk-engine.candidate-manifest.v1","CUSTOMER_REVIEW_CANDIDATE",")" + kHex +
           R"(",{"adapter.rs":"x"},["ANALYZE_GAP"],[)" + digest_object("ANALYZE_GAP") + R"(],false,"rustc 1.0")";
}

// Changes the first occurrence only. The searched text must be present: for a missing one find
// gives npos, and replace then throws std::out_of_range.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    return text.replace(text.find(from), from.size(), to);
}

// The extra text goes in just before the closing brace and must bring its own leading comma; an
// empty one leaves the valid manifest as it is.
std::string object_with(const std::string& extra) {
    return R"({"schema":"vandr.sdk-engine.candidate-manifest.v1","status":"CUSTOMER_REVIEW_CANDIDATE",)"
           R"("source_request_sha256":")" +
           kHex + R"(","files":{"adapter.rs":"x"},"stages":["ANALYZE_GAP"],"stage_digests":[)" +
           digest_object("ANALYZE_GAP") + R"(],"authority_granted":false,"compiler_version":"rustc 1.0")" + extra +
           "}";
}

TEST(ManifestReader, AbsentNullAndShortArrayFormsReadTheSameRecord) {
    // The optional offline_execution is the ninth member, so an array may stop after eight
    // elements or hold null in the ninth place, just as an object may omit the key or set it to
    // null.
    const std::string forms[] = {
        object_with(""),
        object_with(R"(,"offline_execution":null)"),
        "[" + required_elements() + "]",
        "[" + required_elements() + ",null]",
    };
    for (const auto& text : forms) {
        auto m = json::from_text<PackageManifest>(text);
        ASSERT_TRUE(m) << text << ": " << m.error().message;
        EXPECT_FALSE(m->offline_execution.has_value()) << text;
        EXPECT_EQ(m->compiler_version, "rustc 1.0");
        ASSERT_EQ(m->stage_digests.size(), 1u);
        EXPECT_EQ(m->stage_digests[0].output_sha256, kHex);
    }
}

TEST(ManifestReader, RefusesWhatTheRecordDoesNotHold) {
    // The seven-element array is one short of the required eight, yet its message speaks of 9,
    // because the optional member is counted too. The object without compiler_version has "s" for
    // a schema and a digest and still fails only for the missing member: this reader checks shape,
    // not content.
    struct Case {
        std::string text;
        std::string error_start;
    } cases[] = {
        {object_with(R"(,"extra":1)"), "unknown field `extra`"},
        {object_with(R"(,"status":"CUSTOMER_REVIEW_CANDIDATE")"), "duplicate field `status`"},
        {R"({"schema":"s","status":"s","source_request_sha256":"s","files":{},"stages":[],"stage_digests":[],)"
         R"("authority_granted":false})",
         "missing field `compiler_version`"},
        {R"(["s","s","s",{},[],[],false])", "invalid length 7, expected struct PackageManifest with 9 elements"},
        {replaced(object_with(""), "false", "\"false\""), "invalid type: string \"false\", expected a boolean"},
    };
    for (const auto& c : cases) {
        auto m = json::from_text<PackageManifest>(c.text);
        ASSERT_FALSE(m) << c.text;
        // Compares only the beginning, so the message may carry further text after it.
        EXPECT_TRUE(m.error().message.starts_with(c.error_start)) << m.error().message;
    }
}

TEST(ManifestReader, StageDigestFormsThroughBothReaders) {
    const std::string four = R"({"stage":"BUILD","input_sha256":"a","output_sha256":"b","extra":"c"})";
    EXPECT_TRUE(json::from_text<StageDigest>(four).error().message.starts_with("unknown field `extra`"));
    EXPECT_TRUE(json::from_value<StageDigest>(*json::parse(four)).error().message.starts_with("unknown field `extra`"));

    auto from_array = json::from_text<StageDigest>(R"(["BUILD","a","b"])");
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->stage, "BUILD");
    EXPECT_EQ(from_array->output_sha256, "b");
    EXPECT_EQ(json::from_text<StageDigest>(R"(["BUILD","a"])").error().message,
              "invalid length 2, expected struct StageDigest with 3 elements");
    EXPECT_EQ(json::from_value<StageDigest>(*json::parse(R"(["BUILD","a"])")).error().message,
              "invalid length 2, expected struct StageDigest with 3 elements");

    // Only the text reader sees a key given twice.
    const std::string twice = R"({"stage":"BUILD","stage":"GENERATE","input_sha256":"a","output_sha256":"b"})";
    EXPECT_TRUE(json::from_text<StageDigest>(twice).error().message.starts_with("duplicate field `stage`"));
    // Parsing keeps the later of two equal keys without an error, so from_value receives an object
    // whose only stage is GENERATE.
    EXPECT_EQ(json::from_value<StageDigest>(*json::parse(twice))->stage, "GENERATE");
}

TEST(ManifestReader, LaterFileDigestWinsAndOnlyTheCanonicalTextPassesSubmission) {
    auto twice = json::from_text<PackageManifest>(
        replaced(object_with(""), R"({"adapter.rs":"x"})", R"({"adapter.rs":"x","adapter.rs":"y"})"));
    ASSERT_TRUE(twice);
    // Keys inside files are data, not member names, so a repeated one is no error here, unlike the
    // repeated status above.
    EXPECT_EQ(twice->files.at("adapter.rs"), "y");

    const auto written = sdk_engine::sorted_compact(*twice);
    ASSERT_TRUE(written);
    // Sorting puts authority_granted first, although the record declares it seventh, and
    // input_sha256 ahead of stage within each digest.
    EXPECT_TRUE(written->starts_with(R"({"authority_granted":false,"compiler_version":)")) << *written;
    EXPECT_NE(written->find(R"("stage_digests":[{"input_sha256":)"), std::string::npos) << *written;
    ASSERT_TRUE(sdk_engine::read_canonical_manifest(*written));
    // Reading the canonical text and writing it again must give the same bytes, or a manifest
    // could change its digest on the way.
    EXPECT_EQ(sdk_engine::sorted_compact(*sdk_engine::read_canonical_manifest(*written)).value(), *written);

    // Both texts hold a readable record and fail on form alone: one has a newline after the last
    // brace, the other has its members in declaration order instead of sorted.
    for (const std::string& off_form : std::vector<std::string>{*written + "\n", object_with("")}) {
        EXPECT_TRUE(json::from_text<PackageManifest>(off_form)) << off_form;
        EXPECT_FALSE(sdk_engine::read_canonical_manifest(off_form)) << off_form;
    }
}

}  // namespace
