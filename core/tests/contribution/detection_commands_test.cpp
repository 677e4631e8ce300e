// The detection page commands: pipeline records with the fixed authority
// descriptor, members in order, and the portable timestamp refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "ai_detect_v2/commands.hpp"
#include "json/value.hpp"
#include "runtime_discovery/ai_detect_fixtures.hpp"

namespace {

namespace ad = ai_detect_v2;

// The descriptor's bytes are pinned with the answer records; here it only closes each answer.
const std::string BOUNDARY = ",\"boundary\":" + json::to_compact(ad::AiDetectV2Boundary{}).value() + "}";

template <class T>
std::string text(const T& answer) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void; a failed write is recorded here and the caller carries on with an empty
    // string.
    auto t = json::to_compact(answer);
    EXPECT_TRUE(t);
    return t ? *t : std::string();
}

using ai_detect_fixtures::ollama_probe_observation;

// The definition, manifest, candidate and binding are the same fixture values on each call, so two
// requests differ only in observed_at and a changed answer can be traced to the timestamp.
ad::AiDetectV2PortableProjectionRequest portable(std::string observed_at) {
    ai_detect_fixtures::OllamaPortable ollama;
    ad::AiDetectV2PortableProjectionRequest q;
    q.definition = ollama.definition;
    q.manifest = ollama.adapter;
    q.candidate = ollama.candidate;
    q.binding = ai_detect_fixtures::ollama_binding();
    q.observed_at = std::move(observed_at);
    return q;
}

TEST(DetectionCommands, EvaluateRunsThePipeline) {
    auto answer = ad::ai_detect_v2_evaluate({ollama_probe_observation(), {"runtime.text.generate"}});
    ASSERT_TRUE(answer) << answer.error();
    auto r = text(*answer);
    EXPECT_TRUE(r.starts_with("{\"candidate\":{"));
    EXPECT_TRUE(r.ends_with(BOUNDARY));
    auto value = *json::parse(r);
    // This probe with the one entry runtime.text.generate takes the candidate as far as
    // POLICY_ELIGIBLE, the state that the portable projection below must not reach.
    EXPECT_EQ(value.get("candidate")->get("state")->as_string(), "POLICY_ELIGIBLE");
}

TEST(DetectionCommands, PortableProjection) {
    auto answer = ad::ai_detect_v2_project_portable(portable("1765000000"));
    ASSERT_TRUE(answer) << answer.error();
    auto r = text(*answer);
    EXPECT_TRUE(r.starts_with("{\"observation\":{"));
    // Without a reconciled binding both are written as null, and the boundary still closes the answer.
    EXPECT_NE(r.find(std::string("},\"binding\":null,\"readiness\":null") + std::string(BOUNDARY)), std::string::npos)
        << r;
    auto value = *json::parse(r);
    // A projected portable candidate stops before policy eligibility: the binding is not reconciled.
    EXPECT_NE(value.get("candidate")->get("state")->as_string(), "POLICY_ELIGIBLE");
    EXPECT_TRUE(value.get("binding")->is_null());
    EXPECT_TRUE(value.get("readiness")->is_null());
    // A leading plus is accepted, and thirteen digits are read as milliseconds: 1765000000999 /
    // 1000 gives 1765000000 with the 999 dropped, not rounded up, so this answer must carry the
    // same epoch seconds as the first.
    auto ms = ad::ai_detect_v2_project_portable(portable("+1765000000999"));
    ASSERT_TRUE(ms);
    EXPECT_EQ(json::parse(text(*ms))->get("observation")->get("observed_at_epoch_seconds")->as_uint(),
              value.get("observation")->get("observed_at_epoch_seconds")->as_uint());
    // In order: nothing at all, a sign without digits (twice), a negative number, a letter among
    // the digits, zero, and a number too large for 64 bits. They share one error text, so the
    // caller learns that the timestamp is bad but not why.
    for (const char* bad : {"", "+", "-", "-5", "12a4", "0", "99999999999999999999999"}) {
        auto refused = ad::ai_detect_v2_project_portable(portable(bad));
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "AI_DETECT_V2_PORTABLE_TIMESTAMP_INVALID") << bad;
    }
}

TEST(DetectionCommands, RagProjection) {
    auto answer = ad::ai_detect_v2_rag_projection();
    ASSERT_TRUE(answer) << answer.error();
    auto r = text(*answer);
    EXPECT_TRUE(r.starts_with("{\"projection\":{\"components\":["));
    EXPECT_TRUE(r.ends_with(BOUNDARY));
}

}  // namespace

#include "scoped_env.hpp"
#include "settings_trace/lifecycle.hpp"

namespace {

TEST(SettingsNavigationTrace, OneLinePerNavigationWhenEnabled) {
    // The variable starts out without a value. The call still returns true and writes nothing, so
    // its result does not tell whether a line was written.
    test_support::ScopedEnv trace("VUZEDUDU_SETTINGS_LIFECYCLE_TRACE", std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(settings_trace::trace_settings_navigation("vandr://app/settings.html"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    trace.set("VUZEDUDU_SETTINGS_LIFECYCLE_TRACE", std::string(settings_trace::TRACE_MODE_LABEL));
    // The address is 12 + 600 = 612 characters long. The trace keeps the first 512, which is the
    // prefix and 500 letters, and the line feed must still follow the cut.
    std::string long_url = "vandr://app/" + std::string(600, 'a');
    // Fetching the captured text above ended that capture, so a new one is started. Both calls
    // write into it, which checks the order and the number of lines together.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(settings_trace::trace_settings_navigation("vandr://app/settings.html"));
    EXPECT_TRUE(settings_trace::trace_settings_navigation(long_url));
    auto out = testing::internal::GetCapturedStderr();
    trace.unset("VUZEDUDU_SETTINGS_LIFECYCLE_TRACE");
    EXPECT_EQ(out, "VANDR_SETTINGS_LIFECYCLE_V1 NAVIGATION vandr://app/settings.html\n"
                   "VANDR_SETTINGS_LIFECYCLE_V1 NAVIGATION " + long_url.substr(0, 512) + "\n");
}

}  // namespace
