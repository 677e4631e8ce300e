/*
 * Takes portable runtimes from discovery through binding, admission and prepared execution to the
 * import of a result. Each step needs what the one before returned or stored: a bind names a
 * stored discovery, an admission names the binding, and an import names the prepared execution.
 * The tests watch three places for the effects: the store file, the append-only mutation log and
 * the runtime truth. A bind, a preparation and an import that succeed each add one log line, while
 * an admission leaves the store as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ai_settings_runtime/portable_discovery.hpp"
#include "ai_settings_runtime/portable_execution.hpp"
#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "portable_runtime/result_import.hpp"
#include "portable_runtime_fixtures.hpp"
#include "ai_management/portable_binding_steps.hpp"
#include "store_test_support.hpp"

namespace {

namespace rt = ai_settings_runtime;
namespace pr = portable_runtime;
namespace fs = std::filesystem;
using ai_test::bind_request;
using ai_test::discover_local;
using store_test::slurp;
using store_test::TempDir;

// Counts newline characters, so a last line without its newline would not be counted.
std::size_t lines(const fs::path& p) {
    const std::string t = slurp(p);
    return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
}

// Builds an admission that passes: authority, approval and budget all name the same runtime and
// binding. The id only keeps the approval and the budget apart between calls, so "1" gives
// "approval-1" and "budget-1". To get a refusal, a test changes a single field of the finished
// request.
ai_settings::PortableRuntimeAdmissionRequest admission(const pr::UserApprovedBindingRecord& b, const std::string& id) {
    ai_settings::PortableRuntimeAdmissionRequest a;
    a.runtime_definition_id = b.runtime_definition_id;
    a.binding_id = b.binding_id;
    a.authority = {std::string(64, 'a'), std::string(64, 'b'), b.runtime_definition_id, b.binding_id, {"GENERATE_TEXT"}, false};
    a.approval = {"approval-" + id, "ACTIVE_UNCONSUMED", b.runtime_definition_id, b.binding_id, {"GENERATE_TEXT"},
                  "person-ref://1", false, std::nullopt};
    a.budget = {"budget-" + id, b.binding_id, b.runtime_definition_id, "CALLS", 5, 0};
    a.observation = {"GENERATE_TEXT", true, true, true, false, "evidence://admission"};
    return a;
}

TEST(PortableExecution, BindAdmitPrepareImportForALocalRuntime) {
    TempDir tmp;
    const auto discovery = discover_local(tmp.path());
    ASSERT_EQ(discovery.candidates.size(), 1u);
    auto missing = bind_request(discovery, "binding-choice://1");
    // Everything else in the request is valid, so the failed lookup of the discovery is the only
    // ground for the refusal. It adds no log line either, as the count of two further down shows.
    missing.discovery_id = "discovery-none";
    EXPECT_EQ(rt::portable_runtime_bind(tmp.path(), missing).error(), "PORTABLE_RUNTIME_DISCOVERY_NOT_FOUND");

    auto first = rt::portable_runtime_bind(tmp.path(), bind_request(discovery, "binding-choice://1"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->previous_binding_id);
    EXPECT_FALSE(first->execution_authorized);
    // Binding the same runtime again replaces its binding: the answer names the one replaced and
    // the store still holds one, while the log keeps a line for each of the two.
    auto second = rt::portable_runtime_bind(tmp.path(), bind_request(discovery, "binding-choice://2"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->previous_binding_id, first->binding.binding_id);
    EXPECT_EQ(rt::portable_runtime_load(tmp.path())->store.bindings.size(), 1u);
    const fs::path log = rt::portable_runtime_mutation_log_path(tmp.path());
    EXPECT_EQ(lines(log), 2u);
    // The bind has updated the truth as well, where the runtime bound as ollama.local is found
    // under local_offline_runtime.
    EXPECT_EQ(rt::load_runtime_truth(tmp.path())->snapshot.runtime("local_offline_runtime")->binding_state, "BOUND");

    const auto binding = second->binding;
    // Kept to compare byte for byte: neither a granted admission nor a refused preparation may
    // change the store.
    const std::string before = slurp(rt::portable_runtime_store_path(tmp.path()));
    auto decision = rt::portable_runtime_admit(tmp.path(), admission(binding, "1"));
    ASSERT_TRUE(decision) << decision.error();
    EXPECT_EQ(decision->state, "EXECUTABLE");
    EXPECT_EQ(slurp(rt::portable_runtime_store_path(tmp.path())), before);

    ai_settings::PortableRuntimePrepareExecutionRequest prepare{admission(binding, "1"), "exec-1", "work-1", "corr-1",
                                                                std::string(64, 'c'), "2026-12-17T00:00:00Z"};
    // A copy, so that the valid request stays intact for the real preparation. The refusal comes
    // back as a successful result without an execution, and it must leave the approval unspent,
    // because the same "approval-1" is used again below.
    auto denied = prepare;
    denied.admission.observation.authenticated = false;
    auto refused = rt::portable_runtime_prepare_execution(tmp.path(), denied);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_FALSE(refused->execution);
    EXPECT_FALSE(refused->approval_consumed);
    EXPECT_EQ(slurp(rt::portable_runtime_store_path(tmp.path())), before);

    auto prepared = rt::portable_runtime_prepare_execution(tmp.path(), prepare);
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared->execution);
    EXPECT_FALSE(prepared->handoff);  // a direct runtime needs no hand-off
    EXPECT_TRUE(prepared->approval_consumed && prepared->budget_consumed);
    // The two bindings wrote the first two lines; the admission and the refused preparation wrote
    // none.
    EXPECT_EQ(lines(log), 3u);
    // The member is written as an explicit null when there is no hand-off, not left out.
    EXPECT_NE(slurp(log).find("\"handoff_packet_digest\":null"), std::string::npos);
    EXPECT_FALSE(rt::portable_runtime_prepare_execution(tmp.path(), prepare));  // the approval is spent

    const auto& e = *prepared->execution;
    const auto result = portable_fixture::result_for(e, *json::parse(R"({"text":"done"})"));
    // Only the input digest differs from the stored execution, and the result itself is a fitting
    // one. The refusal must not use up the execution, since the import with the true record
    // follows and succeeds.
    auto other = e;
    other.input_digest = std::string(64, 'd');
    EXPECT_EQ(rt::portable_runtime_import_result(tmp.path(), {other, result}).error(),
              "PORTABLE_RESULT_PREPARED_EXECUTION_MISMATCH");
    auto imported = rt::portable_runtime_import_result(tmp.path(), {e, result});
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_TRUE(imported->canonical_runtime_truth_updated);
    EXPECT_EQ(rt::load_runtime_truth(tmp.path())->snapshot.runtime("local_offline_runtime")->result_digest_sha256,
              result.result_digest);
    EXPECT_FALSE(rt::portable_runtime_import_result(tmp.path(), {e, result}));  // replay
}

// The log line and the truth update come after the store was replaced: when
// either fails, the command fails with its code although the store kept the
// change, so no caller takes an unlogged or untracked change for done.
TEST(PortableExecution, AFailedLogLineOrTruthUpdateFailsTheCommand) {
    TempDir tmp;
    const auto discovery = discover_local(tmp.path());
    const fs::path log = rt::portable_runtime_mutation_log_path(tmp.path());
    const fs::path truth = rt::runtime_truth_store_path(tmp.path());
    // A directory in a file's place makes its next write fail; the file is set aside meanwhile.
    auto block = [](const fs::path& p) {
        // The name has to be free before the directory can be made. Moving the file aside also
        // keeps its earlier contents, which the line count at the end relies on.
        if (fs::exists(p)) fs::rename(p, p.string() + ".aside");
        fs::create_directory(p);
    };
    auto unblock = [](const fs::path& p) {
        // The directory is still empty, so a plain remove is enough. If no file had been set
        // aside, the name is simply left free.
        fs::remove(p);
        if (fs::exists(p.string() + ".aside")) fs::rename(p.string() + ".aside", p);
    };

    block(log);
    EXPECT_EQ(rt::portable_runtime_bind(tmp.path(), bind_request(discovery, "binding-choice://1")).error(),
              "PORTABLE_RUNTIME_MUTATION_LOG_OPEN_FAILED: Is a directory (os error 21): " + log.string() +
                  ": it is a folder where the store keeps an append-only file of its own, a regular file; move it "
                  "away");
    ASSERT_EQ(rt::portable_runtime_load(tmp.path())->store.bindings.size(), 1u);  // the store kept it
    unblock(log);
    block(truth);
    // This bind gets past the log, which is free again, and fails only at the truth update, so its
    // line stays in the log.
    EXPECT_EQ(rt::portable_runtime_bind(tmp.path(), bind_request(discovery, "binding-choice://2")).error(),
              "RUNTIME_TRUTH_STORE_ATOMIC_RENAME_FAILED: Is a directory (os error 21)");
    unblock(truth);
    // With both paths free the command succeeds. The log now has two lines, for choices 2 and 3;
    // choice 1 reached the store but never the log.
    auto bound = rt::portable_runtime_bind(tmp.path(), bind_request(discovery, "binding-choice://3"));
    ASSERT_TRUE(bound) << bound.error();

    ai_settings::PortableRuntimePrepareExecutionRequest prepare{admission(bound->binding, "7"), "exec-7", "work-7",
                                                                "corr-7", std::string(64, 'c'), "t"};
    block(log);
    EXPECT_EQ(rt::portable_runtime_prepare_execution(tmp.path(), prepare).error(),
              "PORTABLE_RUNTIME_MUTATION_LOG_OPEN_FAILED: Is a directory (os error 21): " + log.string() +
                  ": it is a folder where the store keeps an append-only file of its own, a regular file; move it "
                  "away");
    // Written all the same: the approval is spent.
    ASSERT_EQ(rt::portable_runtime_load(tmp.path())->store.prepared_executions.size(), 1u);
    // The failed command returned only an error, so the execution has to be taken from the store
    // that kept it.
    const auto execution = rt::portable_runtime_load(tmp.path())->store.prepared_executions.front();
    unblock(log);

    const auto result = portable_fixture::result_for(execution, *json::parse(R"({"text":"done"})"));
    block(truth);
    EXPECT_EQ(rt::portable_runtime_import_result(tmp.path(), {execution, result}).error(),
              "RUNTIME_TRUTH_STORE_ATOMIC_RENAME_FAILED: Is a directory (os error 21)");
    EXPECT_EQ(rt::portable_runtime_load(tmp.path())->store.imported_results.execution_ids.size(), 1u);
    EXPECT_EQ(lines(log), 3u);  // two bindings and the import: each line came before its truth update
}

TEST(PortableExecution, HandOffRuntimesTakeTheAdapterTransportsAndAConfirmedWork) {
    TempDir tmp;
    // An empty directory with the application's name, inside a searched root, is enough to be
    // discovered.
    fs::create_directories(tmp.path() / "Applications" / "ChatGPT.app");
    rt::PortableDiscoverySetting setting;
    setting.application_roots = {tmp.path() / "Applications"};
    auto discovered = rt::portable_runtime_discover(tmp.path(), {"chatgpt", std::nullopt}, setting);
    ASSERT_TRUE(discovered) << discovered.error();
    auto request = bind_request(discovered->discovery, "binding-choice://3");
    // The helper fills in a model for the local runtime; this binding is made without one.
    request.selection.model_reference.reset();
    // A value that no adapter offers: the binding still has to come out with MANUAL_APP_HANDOFF,
    // which shows that the request does not decide the transport.
    request.selection.handoff_transport = "SOMETHING_ELSE";
    auto bound = rt::portable_runtime_bind(tmp.path(), request);
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(bound->binding.handoff_transport, "MANUAL_APP_HANDOFF");
    EXPECT_EQ(bound->binding.result_return_transport, "CORRELATED_RESULT_IMPORT");

    ai_settings::PortableRuntimePrepareExecutionRequest prepare{admission(bound->binding, "9"), "exec-9", "work-9",
                                                                "corr-9", std::string(64, 'c'), "t"};
    // Without the callback that confirms the work id, the preparation is refused. Nothing is spent
    // by that, as the same request goes through right after.
    EXPECT_EQ(rt::portable_runtime_prepare_execution(tmp.path(), prepare).error(),
              "PORTABLE_EXECUTION_WORK_LINEAGE_UNCONFIRMED");
    // The callback's answer replaces the id that was asked for, so "work-9" is prepared as
    // "canonical-work-9".
    auto prepared = rt::portable_runtime_prepare_execution(
        tmp.path(), prepare, [](const std::string& id) { return std::expected<std::string, std::string>("canonical-" + id); });
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared->handoff);
    EXPECT_EQ(prepared->execution->work_id, "canonical-work-9");
    EXPECT_EQ(prepared->handoff->execution, *prepared->execution);
}

}  // namespace
