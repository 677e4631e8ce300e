/*
 * Exercises worker detection, portable observations, the usage policy gate, connection checks and
 * the restore preview through their entry functions. Where paths matter, the tests lay out real
 * files in a temporary folder and compare the returned record with that layout. Table cases pair
 * an input with an expected code and the opening words of the reason, so the tail of a reason may
 * change freely. The two detection tests also touch state wider than their own inputs: PATH,
 * through a scoped override, and the marker and counter shared by successive detection runs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai_settings_runtime/detection.hpp"
#include "ai_settings_runtime/settings_commands.hpp"
#include "settings_fixtures.hpp"
#include "store_test_support.hpp"
#include "scoped_env.hpp"

namespace {

namespace rt = ai_settings_runtime;
namespace fs = std::filesystem;
using store_test::spit;
using store_test::TempDir;

// One candidate is probed twice while only Bundle.app changes, first a plain file and then a
// directory. The switch from LOCAL_EXECUTABLE to APPLICATION_BUNDLE shows both that bundles win
// over PATH and that a file at a bundle path does not count as a bundle.
TEST(WorkerDetection, ProbesBundlesFirstThenPathInOrder) {
    TempDir tmp;
    const fs::path a = tmp.path() / "a", b = tmp.path() / "b", target = tmp.path() / "real";
    fs::create_directories(a);
    fs::create_directories(b);
    fs::create_directories(target);
    spit(target / "tool-real", "#!/bin/sh\n");  // no execute bit: still found
    // The expected path below is the link's target, so the probe has to resolve links and not
    // report b/tool.
    fs::create_symlink(target / "tool-real", b / "tool");
    // Folder a comes first on PATH but has no entry named tool, which forces the search on to b.
    spit(a / "other", "x");
    spit(tmp.path() / "Bundle.app", "a file, not a bundle");
    rt::DetectionCandidate c{"tool_cli", "Tool", "AI_IDENTITY", "LOCAL_CLI_IDENTITY", {"tool"},
                             {(tmp.path() / "Bundle.app").string()}, "tool"};
    // Narrowing PATH to these two folders keeps programs installed on the host out of the result.
    test_support::ScopedEnv scope("PATH", a.string() + ":" + b.string());
    auto found = rt::probe_installed_location(c);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, "LOCAL_EXECUTABLE");
    EXPECT_EQ(found->path, (target / "tool-real").string());

    // The file has to go first, because a directory cannot be created under a name a file holds.
    fs::remove(tmp.path() / "Bundle.app");
    fs::create_directories(tmp.path() / "Bundle.app");
    found = rt::probe_installed_location(c);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, "APPLICATION_BUNDLE");
    auto o = rt::observe_installed_candidate(c, "42");
    EXPECT_EQ(o.discovery_source, "APPLICATION_BUNDLE");
    EXPECT_EQ(o.confidence, "HIGH");
    EXPECT_EQ(o.metadata.id, "discovery-tool_cli");
    EXPECT_EQ(o.metadata.status, "DISCOVERED");
    EXPECT_EQ(o.suggested_action, "REVIEW_AND_REGISTER_OR_MATCH");
    EXPECT_EQ(*o.path_or_endpoint_reference, (tmp.path() / "Bundle.app").string());

    rt::DetectionCandidate missing{"nothing", "Nothing", "INFERENCE_ENGINE", "LOCAL_INFERENCE_ENGINE",
                                   {"vandr-no-such-tool"}, {}, std::nullopt};
    // Absence is reported as an observation and not as an error: the record still comes back,
    // disabled and without a path, and names the probe that found nothing.
    o = rt::observe_installed_candidate(missing, "42");
    EXPECT_EQ(o.discovery_source, "NATIVE_FILESYSTEM_PROBE");
    EXPECT_EQ(o.metadata.status, "NOT_DISCOVERED");
    EXPECT_EQ(o.metadata.validation_state, "NOT_APPLICABLE");
    EXPECT_FALSE(o.metadata.enabled);
    EXPECT_FALSE(o.path_or_endpoint_reference);
    EXPECT_FALSE(o.existing_registration_match);
    EXPECT_EQ(o.suggested_action, "NO_ACTION_NOT_INSTALLED");
}

TEST(WorkerDetection, OneRunAtATime) {
    auto first = rt::run_ai_worker_auto_detect();
    EXPECT_EQ(first.status, "SUCCEEDED");
    EXPECT_EQ(first.observations.size(), 9u);
    auto second = rt::run_ai_worker_auto_detect();
    // Reads the number after the last dash, so an id ending in -12 gives 12. Without a dash, npos
    // + 1 wraps to 0 and the whole id is parsed.
    const auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
    // Holds only if no other run takes a number between these two calls.
    EXPECT_EQ(counter(*second.execution_id), counter(*first.execution_id) + 1);

    // A run held open on another thread; a request meanwhile is told which run holds the marker.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    // The observer is called for one candidate after another, but a promise accepts a value once
    // and throws on a second set_value. The flag lets the first call signal and block, and the
    // later ones pass straight through.
    bool signalled = false;
    const rt::CandidateObserver held = [&](const rt::DetectionCandidate& c, const std::string& at) {
        if (!signalled) {
            signalled = true;
            entered.set_value();
            released.wait();
        }
        return rt::observe_installed_candidate(c, at);
    };
    // Written by the thread, so it may be read only after the join.
    ai_settings::AiSettingsDiscoveryResult long_run;
    std::thread t([&] { long_run = rt::run_ai_worker_auto_detect(rt::detection_candidates(), held); });
    // Returns once the long run has reached its first candidate, which guarantees that the next
    // request overlaps it.
    entered.get_future().wait();
    std::optional<ai_settings::AiSettingsDiscoveryResult> busy =
        rt::run_ai_worker_auto_detect(rt::detection_candidates(), rt::observe_installed_candidate);
    // Must come before the join: the observer waits for this value, and joining first would hang.
    release.set_value();
    t.join();
    ASSERT_EQ(busy->status, "ALREADY_RUNNING");
    ASSERT_TRUE(busy) << "the long run ended before a request saw it";
    EXPECT_EQ(busy->active_execution_id, long_run.execution_id);
    EXPECT_FALSE(busy->execution_id);
    EXPECT_TRUE(busy->observations.empty());
    EXPECT_EQ(busy->worker_execution_count, 0u);
    // Succeeds only if the finished long run gave the marker back.
    EXPECT_EQ(rt::run_ai_worker_auto_detect().status, "SUCCEEDED");
}

TEST(PortableObservation, InstallationsAndCatalogReferences) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "Runtime.app");
    // Both paths lead to one directory. Equal references for a and b show that they come from the
    // resolved location and not from the spelling of the path.
    fs::create_symlink(tmp.path() / "Runtime.app", tmp.path() / "link.app");
    auto a = rt::observe_portable_installation("Runtime", tmp.path() / "Runtime.app", true);
    auto b = rt::observe_portable_installation("Runtime", tmp.path() / "link.app", true);
    EXPECT_EQ(a.candidate_identity, "Runtime.app");
    EXPECT_EQ(a.installation_or_account_reference, b.installation_or_account_reference);
    EXPECT_EQ(a.identity_reference, b.identity_reference);
    EXPECT_EQ(a.ambiguity_axes, std::vector<std::string>{"INSTALLATION"});
    // Same call as for a except for the last argument, which therefore decides whether the
    // INSTALLATION axis is listed.
    EXPECT_TRUE(rt::observe_portable_installation("Runtime", tmp.path() / "Runtime.app", false).ambiguity_axes.empty());
    EXPECT_EQ(a.prerequisite_observations.at("INSTALLATION"), "READY");

    // A name that is blank after trimming falls back to the model, so the first entry gives
    // llama3. An empty model and the bare 7 give no reference, and the padded qwen is trimmed but
    // kept as a duplicate.
    auto listing = *json::parse(R"([{"name":" ","model":"llama3 "},{"name":"qwen"},{"model":""},7,{"name":" qwen "}])");
    std::vector<std::string> refs;
    for (const auto& e : listing.as_array())
        if (auto r = rt::catalog_model_reference(e)) refs.push_back(*r);
    EXPECT_EQ(refs, (std::vector<std::string>{"model-ref://llama3", "model-ref://qwen", "model-ref://qwen"}));
}

// A request that passes the whole gate, so a case that edits it shows the effect of that edit
// alone. Both workspace fields are left at their defaults, which the gate accepts.
ai_settings::AiPolicyEvaluationInput allowed() {
    ai_settings::AiPolicyEvaluationInput in;
    in.identity_id = "identity.claude";
    in.principal = "LOCAL_USER";
    in.authority = "LOCAL";
    in.data_scope = "WORKSPACE";
    in.execution_type = "CODE_REVIEW";
    in.capability_registered = true;
    in.connection_bound = true;
    in.authorization_state = "GRANTED";
    in.enabled = true;
    // Padded and lower case on purpose: the plain allow case passes only if the decision is
    // trimmed and compared without regard to case.
    in.decision = " allow ";
    return in;
}

TEST(UsagePolicy, GatesInOrder) {
    using In = ai_settings::AiPolicyEvaluationInput;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    struct Case { const char* name; void (*edit)(In&); const char* decision; const char* reason_start; };
    // Where a case breaks two gates, the reason tells which one ran first: with capability and
    // connection both missing, the capability is blamed. A policy naming w1 denies a request from
    // w2 and also one without a workspace, while GLOBAL accepts w2.
    const Case cases[] = {
        {"allow", [](In&) {}, "ALLOW", "The bound usage policy allows"},
        {"other workspace", [](In& i) { i.policy_workspace_id = "w1"; i.workspace_id = "w2"; }, "DENY", "The saved workspace"},
        {"named policy, no workspace", [](In& i) { i.policy_workspace_id = "w1"; }, "DENY", "The saved workspace"},
        {"global policy", [](In& i) { i.policy_workspace_id = "GLOBAL"; i.workspace_id = "w2"; }, "ALLOW", "The bound"},
        {"capability before connection", [](In& i) { i.capability_registered = false; i.connection_bound = false; },
         "DENY", "The requested capability"},
        {"denied any case", [](In& i) { i.authorization_state = "DeNiEd"; }, "DENY", "The current authorization"},
        {"denied with a space", [](In& i) { i.authorization_state = " denied"; }, "ALLOW", "The bound"},
        {"disabled decision", [](In& i) { i.decision = "DISABLED"; }, "DENY", "The selected AI identity is disabled"},
        {"deny lower case", [](In& i) { i.decision = "deny"; }, "DENY", "The bound usage policy explicitly denies"},
        {"always ask", [](In& i) { i.decision = "always_ask"; }, "REQUIRE_APPROVAL", "Explicit user approval"},
        {"empty", [](In& i) { i.decision = ""; }, "DENY", "Unknown policy values fail closed."},
    };
    for (const auto& c : cases) {
        In in = allowed();
        c.edit(in);
        auto r = rt::evaluate_usage_policy(in);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->decision, c.decision) << c.name;
        // A backward search starting at position 0 can match only there, so a result of 0 means
        // the reason starts with the given text.
        EXPECT_EQ(r->decision_reason.rfind(c.reason_start, 0), 0u) << c.name << ": " << r->decision_reason;
        EXPECT_EQ(r->authority_disposition, "SETTINGS_GATE_ONLY");
    }
    auto a = rt::evaluate_usage_policy(allowed());
    In changed = allowed();
    changed.data_scope = "OTHER";
    EXPECT_EQ(a->input_digest, rt::evaluate_usage_policy(allowed())->input_digest);
    EXPECT_NE(a->input_digest, rt::evaluate_usage_policy(changed)->input_digest);
    // Text that looks like a credential makes the call return an error, not a DENY decision.
    changed.principal = "x access_token=1";
    EXPECT_EQ(rt::evaluate_usage_policy(changed).error(), "SECRET_BEARING_VALUE_DENIED");
}

TEST(ConnectionCheck, LooksOnlyAtThePath) {
    TempDir tmp;
    // The modes set below differ: 0755 for script, 0644 for plain, and 0701 for others, which
    // gives the group no execute bit and must still count as executable.
    const fs::path script = tmp.path() / "tool.sh", plain = tmp.path() / "plain", others = tmp.path() / "others";
    spit(script, "#!/bin/sh\n");
    spit(plain, "x");
    spit(others, "x");
    ::chmod(script.c_str(), 0755);
    ::chmod(plain.c_str(), 0644);
    ::chmod(others.c_str(), 0701);
    struct Case { const char* type; std::optional<std::string> path; const char* result; bool path_seen; bool exec; const char* reason_start; };
    // Types match after trimming and case folding. One directory gives three answers: a bundle
    // passes, while a tool or an MCP configuration counts as not observed because a regular file
    // is wanted. A path of blanks equals no path at all.
    const Case cases[] = {
        {" CLI_EXECUTABLE ", script.string(), "PASS", true, true, "The local executable exists"},
        {"local_tool", tmp.path().string(), "FAIL", false, false, "The local executable was not observed."},
        {"local_tool", plain.string(), "FAIL", true, false, "The local file exists but is not executable."},
        {"local_tool", others.string(), "PASS", true, true, "The local executable exists"},
        {"api_endpoint", "http://127.0.0.1:9", "NOT_PERFORMED", false, false, "This connection type requires"},
        {"app_bundle", "   ", "NOT_PERFORMED", false, false, "No local path is bound"},
        {"app_bundle", tmp.path().string(), "PASS", true, false, "The application bundle directory exists."},
        {"mcp_config", tmp.path().string(), "FAIL", false, false, "The local MCP configuration file was not observed."},
        {"socket", plain.string(), "NOT_PERFORMED", false, false, "The connection type has no registered"},
    };
    for (const auto& c : cases) {
        auto r = rt::validate_ai_connection({"identity.a", "connection.a", c.type, c.path});
        EXPECT_EQ(r.result, c.result) << c.type;
        EXPECT_EQ(r.path_observed, c.path_seen) << c.type;
        EXPECT_EQ(r.executable_observed, c.exec) << c.type;
        EXPECT_EQ(r.reason.rfind(c.reason_start, 0), 0u) << c.type << ": " << r.reason;
        // Checked for passing cases too: finding an executable must not lead to running it.
        EXPECT_FALSE(r.provider_calls_performed || r.credentials_accessed || r.execution_performed);
    }
}

TEST(RestorePreview, ListsCustomIdentitiesInKeyOrder) {
    // Only a JSON true marks a custom identity. The number 1, the string "true" and an entry that
    // is no object are passed over, and zeta, written first, must come out after alpha.
    auto r = rt::preview_restore_defaults(*json::parse(
        R"({"ai_identities":{"zeta":{"user_registered":true},"alpha":{"user_registered":true},"n":{"user_registered":1},"s":{"user_registered":"true"},"v":7}})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->custom_identity_ids, (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(r->restore.custom_identity_count, 2u);
    // Documents without a usable identity object give an empty list, not an error.
    for (const char* doc : {"null", "[1]", "\"text\"", R"({"ai_identities":[]})"})
        EXPECT_TRUE(rt::preview_restore_defaults(*json::parse(doc))->custom_identity_ids.empty()) << doc;
    // The forbidden name sits one level down in an unrelated member, so the scan has to descend
    // through the document.
    EXPECT_EQ(rt::preview_restore_defaults(*json::parse(R"({"x":{"session_cookie":"c"}})")).error(),
              "SECRET_BEARING_FIELD_DENIED");
}

}  // namespace
