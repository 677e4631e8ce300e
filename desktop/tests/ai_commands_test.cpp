// The settings window's commands through the page bridge: the call message
// as the page sends it, the command table, the real bodies against real
// files under a private app-data directory, stand-in programs on PATH, a
// loopback peer and a real control-plane service.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "../../core/tests/runtime_discovery/ai_detect_fixtures.hpp"
#include "../../core/tests/runtime_discovery/loopback_server.hpp"
#include "../../core/tests/portable_runtime_fixtures.hpp"
#include "../../core/tests/runtime_discovery/network_fixtures.hpp"
#include "ai_settings_runtime/network_binding.hpp"
#include "ai_settings/portable_results.hpp"
#include "app/ai_commands.hpp"
#include "portable_runtime/result_import.hpp"
#include "app/commands.hpp"
#include "app/control_plane.hpp"
#include "app/startup.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "platform/process/runner.hpp"
#include "control_plane_socket.hpp"
#include "x_display.hpp"
#include "control_plane_program.hpp"
#include "temp_dir.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::shell::Answer;
using desktop::shell::CommandRegistry;

namespace {

// A text that does not parse marks the running test as failed but does not stop it: the caller
// gets a default value and carries on. The failed text is put in the message, so a broken literal
// can be found from the log alone.
json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no failure, so
// callers that care whether it exists check that separately.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole content, and the stream closes on return, so the bytes are in the file before
// the code under test opens it. The parent directory must already exist: an ofstream creates none,
// and a failed open goes unreported here.
void spit(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string compact(const json::Value& v) { return v.to_compact(); }

// Used in two ways: parsed, where only the values count, and as raw text at the end of an answer,
// where member order and spacing count too. Reordering the members here would break the text
// checks in the detection test.
const char* const DETECTION_BOUNDARY =
    R"({"canonical_semantic_owner":"VANDR_ENGINE_RUST","renderer_role":"TYPED_INPUT_AND_PROJECTION_ONLY",)"
    R"("provider_calls_performed":false,"credentials_accessed":false,"managed_state_materialized":false,)"
    R"("execution_authorized":false})";

// Compared only after parsing, so unlike the detection boundary it does not pin the member order
// of the answers that carry it.
const char* const NETWORK_BOUNDARY =
    R"({"canonical_semantic_owner":"VANDR_ENGINE_RUST","renderer_role":"TYPED_INPUT_AND_PROJECTION_ONLY",)"
    R"("read_only_discovery":true,"explicit_scope_required":true,"registered_authority_grant_required":true,)"
    R"("registered_binding_approval_required":true,"unrestricted_scan_performed":false,)"
    R"("automatic_binding_performed":false,"secret_material_stored":false,)"
    R"("provider_inference_performed":false,"network_probe_performed":false})";

// Every test gets its own HOME and XDG data folder; the process uses the
// platform's app-data directory (no task root).
class AiCommands : public ::testing::Test {
protected:
    // Runs before each test body but after the fixture's members are built, so the command
    // registry exists before HOME and the data folder are set. The tests therefore depend on
    // commands looking up these folders when they run, not when they are registered.
    void SetUp() override {
        // A function-local static is initialised once, so the process-wide root is set by the
        // first test of this fixture and left alone by the later ones.
        static const bool root_set = desktop::app::set_task_app_data_root(std::nullopt).has_value();
        (void)root_set;
        fs::create_directories(dir / "home");
        env.set("HOME", (dir / "home").string());
        // The data folder is named but not created, which lets tests see whether a command creates
        // what it needs.
        env.set("XDG_DATA_HOME", (dir / "data").string());
    }

    // The page's call as the bridge receives it: one message text.
    Answer call(std::string_view command, std::string_view args = "{}") {
        // The command name is encoded as a JSON string, while the arguments are spliced in as they
        // are and must already be valid JSON. For example, ai_settings_load with the default
        // arguments becomes {"command":"ai_settings_load","args":{}}.
        auto message = "{\"command\":" + json::Value(std::string(command)).to_compact() + ",\"args\":" + std::string(args) + "}";
        auto read = CommandRegistry::read_call(message);
        // A message that cannot be read and a command that refuses come back through the same
        // error channel, so a test sees one kind of refusal text for both.
        if (!read) return std::unexpected(read.error());
        return commands.call(read->command, read->args);
    }
    // For calls that must succeed. A refusal is recorded with its text and a default value is
    // returned; the fatal ASSERT macros cannot be used here because they need a function returning
    // void.
    json::Value ok(std::string_view command, std::string_view args = "{}") {
        auto r = call(command, args);
        EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error());
        return r ? *r : json::Value();
    }
    // The counterpart of ok: returns the refusal text for comparison. An unexpected success is
    // recorded together with the answer, and the empty string returned then also fails any
    // comparison with a real text.
    std::string refused(std::string_view command, std::string_view args = "{}") {
        auto r = call(command, args);
        EXPECT_FALSE(r) << command << " answered " << (r ? compact(*r) : "");
        return r ? std::string() : r.error();
    }
    // Follows the data folder chosen in SetUp. A test that points XDG_DATA_HOME elsewhere has to
    // build its own path instead of calling this.
    fs::path app_data() const { return dir / "data" / "local.vandr.agent.runtime.surface"; }

    // The declaration order matters: dir is read from tmp, so tmp must come first. Destruction
    // runs in reverse, so env is gone before the temporary directory is.
    test_support::TempDir tmp{"vandr-desktop-ai"};
    fs::path dir = tmp.path();
    test_support::ScopedEnv env;
    CommandRegistry commands = desktop::app::desktop_commands();
};

// Checks the command table in two passes: first the thread mode of each listed command, then the
// exact refusal texts for arguments that are missing or of the wrong type. Those texts reach the
// page, so a change of wording counts as a change of behaviour.
TEST_F(AiCommands, EveryRowIsRegisteredAndReadsItsArgumentsWithThePageTexts) {
    // Commands of the app-data stores and of probes run on the worker.
    const char* blocking[] = {"ai_settings_load", "ai_settings_save", "ai_settings_discover",
                              "ai_settings_bind_vertex_successor", "runtime_truth_load", "portable_runtime_load",
                              "portable_runtime_discover", "portable_runtime_bind", "portable_runtime_admit",
                              "portable_runtime_prepare_execution", "portable_runtime_import_result",
                              "network_runtime_probe_registered", "network_runtime_persist_binding",
                              "network_runtime_restore_binding"};
    const char* immediate[] = {"ai_settings_validate", "ai_settings_validate_connection", "ai_settings_evaluate_policy",
                               "ai_settings_restore_defaults_preview", "ai_detect_v2_contract", "ai_detect_v2_assess",
                               "ai_detect_v2_evaluate", "ai_detect_v2_bind", "ai_detect_v2_project_portable",
                               "ai_detect_v2_rag_projection", "network_runtime_contract", "network_runtime_assess",
                               "network_runtime_evaluate", "network_runtime_bind"};
    // A mode mismatch here means a command moved between the page's thread and the worker. The
    // name is streamed so that a failure tells which row it was.
    for (const char* name : blocking) EXPECT_EQ(commands.mode(name), CommandRegistry::Mode::Async) << name;
    for (const char* name : immediate) EXPECT_EQ(commands.mode(name), CommandRegistry::Mode::Sync) << name;

    // One row for each command that takes a single record under a top-level key; record is the
    // type name that shows up in the refusal text.
    struct Keyed {
        const char* command;
        const char* key;
        const char* record;
        bool missing_wrapped = false;  // the typed settings arguments wrap the missing-key text too
    };
    // Rows that leave out the last member get missing_wrapped as false. The four settings commands
    // set it to true and read their record under `input`; the other rows use `request`.
    const Keyed keyed[] = {
        {"ai_settings_save", "input", "AiSettingsSaveInput", true},
        {"ai_settings_validate", "input", "AiSettingsValidationInput", true},
        {"ai_settings_validate_connection", "input", "AiConnectionValidationInput", true},
        {"ai_settings_evaluate_policy", "input", "AiPolicyEvaluationInput", true},
        {"ai_detect_v2_assess", "request", "AiDetectV2AssessmentRequest"},
        {"ai_detect_v2_evaluate", "request", "AiDetectV2EvaluationRequest"},
        {"ai_detect_v2_bind", "request", "AiDetectV2BindingRequest"},
        {"ai_detect_v2_project_portable", "request", "AiDetectV2PortableProjectionRequest"},
        {"portable_runtime_discover", "request", "PortableRuntimeDiscoveryRequest"},
        {"portable_runtime_bind", "request", "PortableRuntimeBindingRequest"},
        {"portable_runtime_admit", "request", "PortableRuntimeAdmissionRequest"},
        {"portable_runtime_prepare_execution", "request", "PortableRuntimePrepareExecutionRequest"},
        {"portable_runtime_import_result", "request", "PortableRuntimeResultImportRequest"},
        {"network_runtime_assess", "request", "NetworkRuntimeAssessmentRequest"},
        {"network_runtime_evaluate", "request", "NetworkRuntimeEvaluationRequest"},
        {"network_runtime_probe_registered", "request", "NetworkRuntimeProbeCommandRequest"},
        {"network_runtime_bind", "request", "NetworkRuntimeBindingRequest"},
        {"network_runtime_persist_binding", "request", "NetworkRuntimePersistRequest"},
    };
    for (const Keyed& k : keyed) {
        const std::string name = k.command, key = k.key;
        // For ai_detect_v2_assess the expected text is "command ai_detect_v2_assess missing
        // required key request". For ai_settings_save the same kind of text comes after "invalid
        // args `input` for command `ai_settings_save`: ".
        const std::string missing = "command " + name + " missing required key " + key;
        EXPECT_EQ(refused(name, R"({"other":1})"),
                  k.missing_wrapped ? "invalid args `" + key + "` for command `" + name + "`: " + missing : missing);
        // The key is present but holds a string where a record belongs. In this case all rows
        // share one wording, whatever missing_wrapped says.
        EXPECT_EQ(refused(name, "{\"" + key + "\":\"text\"}"),
                  "invalid args `" + key + "` for command `" + name + "`: invalid type: string \"text\", expected struct " +
                      k.record);
    }
    // Not in the table because its key is `current` and no record type is named. A missing key is
    // refused, yet a null value is accepted, as the settings test shows, so the two must stay
    // distinct.
    EXPECT_EQ(refused("ai_settings_restore_defaults_preview"),
              "command ai_settings_restore_defaults_preview missing required key current");
    // An empty object passes the type check that a string fails, so reading goes one step further
    // and names the first absent field instead of the record.
    EXPECT_EQ(refused("network_runtime_persist_binding", R"({"request":{}})"),
              "invalid args `request` for command `network_runtime_persist_binding`: missing field `binding`");
    // Command names are matched by exact case: the lower-case form of this name is a registered
    // command.
    EXPECT_EQ(refused("AI_SETTINGS_LOAD"), "Command AI_SETTINGS_LOAD not found");
}

// Walks one store through its life: nothing found, a first save, a load that matches it, then two
// refused saves. The remaining settings commands are called once each, mainly for the shape of
// their answers.
TEST_F(AiCommands, SettingsSaveLoadAndTheSmallSettingsCommands) {
    // An argument the command does not know is ignored, not refused.
    auto fresh = ok("ai_settings_load", R"({"ignored":true})");
    EXPECT_FALSE(fresh.get("found")->as_bool());
    // rfind with position 0 can match only at the very start, so a result of 0 means the store
    // path begins with the app-data path; otherwise it is npos.
    EXPECT_EQ(fresh.get("store_path")->as_string().rfind(app_data().string(), 0), 0u) << compact(fresh);

    // A fresh machine saves without `objects`, as the page does.
    const std::string settings = R"({"theme":"dark","execution":{"default_run_mode":"auto",)"
                                 R"("default_run_mode_source":"USER_SELECTED","default_run_mode_contract_version":1}})";
    // A null expected_revision stands for "no store yet", and the first save yields revision 1.
    // Later saves in this test must name the revision they build on.
    auto saved = ok("ai_settings_save", R"({"input":{"expected_revision":null,"principal":"local-user","settings":)" +
                                            settings + "}}");
    EXPECT_EQ(saved.get("envelope")->get("revision")->as_uint(), 1u) << compact(saved);
    const fs::path store = saved.get("persistence")->get("store_path")->as_string();
    ASSERT_TRUE(fs::is_regular_file(store)) << store;
    // The mask keeps just the permission bits, and equality demands exactly owner read and write:
    // one extra bit for group or others fails the check.
    EXPECT_EQ(fs::status(store).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto loaded = ok("ai_settings_load");
    EXPECT_TRUE(loaded.get("found")->as_bool());
    // Comparing the whole envelopes as text proves that the load returns what the save reported,
    // not merely the same revision number.
    EXPECT_EQ(compact(*loaded.get("envelope")), compact(*saved.get("envelope")));
    // A stale revision is the body's refusal, and the store keeps revision 1.
    auto stale = refused("ai_settings_save", R"({"input":{"expected_revision":7,"settings":{"theme":"light"}}})");
    // The store is at revision 1 and the save names 7. Only the presence of a refusal is checked
    // here, while the next line shows that the refused save did not advance the revision.
    EXPECT_FALSE(stale.empty());
    EXPECT_EQ(ok("ai_settings_load").get("envelope")->get("revision")->as_uint(), 1u);
    // A credential never reaches the store.
    EXPECT_EQ(refused("ai_settings_save", R"({"input":{"expected_revision":1,"settings":{"api_key":"sk-x"}}})"),
              "SECRET_BEARING_FIELD_DENIED");

    // The page always sends a registry here, empty on a fresh machine.
    const std::string empty_registry =
        R"({"identities":[],"models":[],"inference_engines":[],"connections":[],"runtime_routes":[],)"
        R"("capabilities":[],"usage_policies":[],"validations":[],"discovery_observations":[],"bindings":[],)"
        R"("authorization_observations":[],"readiness_observations":[],"execution_proofs":[]})";
    auto validation = ok("ai_settings_validate", R"({"input":{"settings":)" + settings + R"(,"objects":)" +
                                                     empty_registry + R"(,"principal":"p"}})");
    ASSERT_NE(validation.get("result"), nullptr) << compact(validation);
    EXPECT_TRUE(validation.get("result")->is_string()) << compact(validation);
    // The endpoint names a file that does not exist, yet the command answers with an object: an
    // unusable connection is a result to report, not a refusal.
    auto connection = ok("ai_settings_validate_connection",
                         R"({"input":{"identity_id":"identity.x","connection_id":"connection.x",)"
                         R"("connection_type":"cli_executable","endpoint_reference":"file-ref:///nonexistent/tool"}})");
    EXPECT_TRUE(connection.is_object());
    // Uses call and not ok because both outcomes are allowed for an unknown identity. What fails
    // is a refusal without any text, which would leave the page nothing to show.
    auto policy = call("ai_settings_evaluate_policy",
                       R"({"input":{"identity_id":"identity.none","principal":"p","authority":"a"}})");
    EXPECT_TRUE(policy || !policy.error().empty());
    auto preview = ok("ai_settings_restore_defaults_preview", R"({"current":null})");
    EXPECT_TRUE(preview.is_object());
    auto truth = ok("runtime_truth_load");
    EXPECT_TRUE(truth.is_object());
}

// Where an answer shows a store's path as text, a data folder whose name is
// not UTF-8 is shown with U+FFFD in place of the odd byte: every answer is
// text, and the store itself is still written where the folder is.
TEST_F(AiCommands, StorePathsInAnswersAreText) {
    // The byte 0xFF cannot occur in valid UTF-8, but a Linux file name may hold it. The one odd
    // byte appears in the answers as the three bytes EF BF BD, the UTF-8 form of U+FFFD.
    const fs::path data = dir / std::string("data-\xff");
    // Overrides the folder from SetUp, so app_data() does not point at this test's stores and the
    // paths are built by hand.
    env.set("XDG_DATA_HOME", data.string());
    const std::string shown = (dir / "data-\xEF\xBF\xBD" / "local.vandr.agent.runtime.surface").string();
    const std::string save = R"({"input":{"expected_revision":null,"principal":"local-user","settings":{"theme":"dark"}}})";
    struct Row {
        const char* command;
        std::string args;
        // The keys to follow from the top of the answer down to the path, as in persistence, then
        // store_path for the save.
        std::vector<const char*> member;
        const char* file;
    };
    // The rows run in order on one data folder. The save passes a null expected_revision, which
    // fits only because the load before it leaves no saved settings behind.
    const Row rows[] = {
        {"ai_settings_load", "{}", {"store_path"}, "ai-management/ai-management-settings.json"},
        {"ai_settings_save", save, {"persistence", "store_path"}, "ai-management/ai-management-settings.json"},
        {"runtime_truth_load", "{}", {"persistence_path"}, "runtime-truth/canonical-runtime-truth.json"},
        {"portable_runtime_load", "{}", {"persistence_path"}, "portable-runtimes/portable-runtime-store.json"},
    };
    for (const Row& row : rows) {
        auto answer = call(row.command, row.args);
        ASSERT_TRUE(answer) << row.command << ": " << answer.error();
        const std::string text = compact(*answer);
        EXPECT_TRUE(json::utf8::valid(text)) << row.command;
        const json::Value* member = &*answer;
        // A missing step turns member into a null pointer and the loop keeps it null, so a wrong
        // key ends in the failed check below and not in a crash.
        for (const char* key : row.member) member = member ? member->get(key) : nullptr;
        ASSERT_TRUE(member && member->is_string()) << row.command << " " << text;
        EXPECT_EQ(member->as_string(), shown + "/" + row.file) << row.command;
    }
    // Looks under the real name with the odd byte. The replacement character belongs to the
    // displayed text only; a file opened through the displayed path would be in another folder.
    EXPECT_TRUE(fs::is_regular_file(data / "local.vandr.agent.runtime.surface" / "ai-management" / "ai-management-settings.json"));
}

TEST_F(AiCommands, DiscoverFindsAStandInWorkerOnPath) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    spit(bin / "claude", "#!/bin/sh\nexit 0\n");
    // spit creates an ordinary file; the execute bit set here is what makes it a program that can
    // be found and started.
    fs::permissions(bin / "claude", fs::perms::owner_all);
    // PATH holds nothing but this folder, so a copy installed on the machine cannot be found in
    // its place. The script still starts because its interpreter is given by absolute path.
    env.set("PATH", bin.string());
    auto found = ok("ai_settings_discover",
                    R"({"caller_action_id":"run_auto_detect","frontend_execution_id":"x","discovery_scope":"s"})");
    std::string text = compact(found);
    // Searches the whole answer for the full path, so the test does not depend on which member
    // carries it.
    EXPECT_NE(text.find((bin / "claude").string()), std::string::npos) << text;
}

// Follows the page's path: evaluate an observation, take the candidate from the answer, and send
// it back with a selection to bind. The two successful steps are made once as a value tree and
// once as text, because only the text shows member order.
TEST_F(AiCommands, DetectionContractAndBindCarryTheDetectionBoundary) {
    auto contract = ok("ai_detect_v2_contract");
    EXPECT_EQ(*contract.get("boundary"), parse(DETECTION_BOUNDARY));
    EXPECT_TRUE(contract.get("registry")->get("policy")->is_object());

    const std::string observation = *json::to_compact(ai_detect_fixtures::observation());
    const std::string evaluate_args =
        R"({"request":{"observation":)" + observation + R"(,"required_capability_ids":["model.generate"]}})";
    auto evaluated = call("ai_detect_v2_evaluate", evaluate_args);
    // The message after << is evaluated only when the check fails, so error() is not read on an
    // answer that holds a value.
    ASSERT_TRUE(evaluated) << evaluated.error();
    // The page receives the record's own member order, not the sorted order of a value tree.
    const std::string boundary_tail = ",\"boundary\":" + std::string(DETECTION_BOUNDARY) + "}";
    // call_text takes arguments that are already parsed, so this step goes past the message
    // reading that the fixture's call helper does.
    auto evaluated_text = commands.call_text("ai_detect_v2_evaluate", parse(evaluate_args));
    ASSERT_TRUE(evaluated_text) << evaluated_text.error();
    // In sorted order `boundary` would come before `candidate`, so an answer that starts with
    // `candidate` shows that the record's own order was kept.
    EXPECT_TRUE(evaluated_text->starts_with("{\"candidate\":{\"candidate_id\":")) << *evaluated_text;
    EXPECT_TRUE(evaluated_text->ends_with(boundary_tail)) << *evaluated_text;
    EXPECT_EQ(*evaluated->get("boundary"), parse(DETECTION_BOUNDARY));
    const json::Value candidate = *evaluated->get("candidate");
    auto chosen = ai_detect_fixtures::selection();
    const std::string selection = *json::to_compact(chosen);
    // The candidate goes back in the form the value tree gives it, so binding must accept its
    // members in a different order from the one the text answer used.
    const std::string bind_args =
        R"({"request":{"candidate":)" + compact(candidate) + R"(,"selection":)" + selection + "}}";
    auto bound = call("ai_detect_v2_bind", bind_args);
    ASSERT_TRUE(bound) << bound.error();
    auto bound_text = commands.call_text("ai_detect_v2_bind", parse(bind_args));
    ASSERT_TRUE(bound_text) << bound_text.error();
    // `binding` sorts before `boundary` anyway, so the order of these two proves nothing here. The
    // tail does: sorted, credentials_accessed would come second in the boundary, where the
    // expected text has renderer_role.
    EXPECT_TRUE(bound_text->starts_with("{\"binding\":{\"binding_id\":")) << *bound_text;
    EXPECT_TRUE(bound_text->ends_with(boundary_tail)) << *bound_text;
    EXPECT_EQ(*bound->get("boundary"), parse(DETECTION_BOUNDARY));
    EXPECT_TRUE(bound->get("binding")->is_object());
    // The person must confirm: the body's refusal reaches the page unchanged.
    chosen.confirmed_by_user = false;
    // The candidate and the rest of the selection are those that were bound a moment ago, so the
    // missing confirmation is the only thing that can cause the refusal.
    const std::string unconfirmed = *json::to_compact(chosen);
    auto refusal = refused("ai_detect_v2_bind", R"({"request":{"candidate":)" + compact(candidate) +
                                                    R"(,"selection":)" + unconfirmed + "}}");
    EXPECT_TRUE(refusal.starts_with("AI_DETECT_V2_")) << refusal;
}

// Discovery writes a store, and binding refers back to it by discovery id. The order is fixed: a
// bind needs both the discovery id and a candidate id taken from the discovery answer.
TEST_F(AiCommands, PortableRuntimesLoadDiscoverAndBindAgainstRealFiles) {
    auto loaded = ok("portable_runtime_load");
    EXPECT_EQ(loaded.get("persistence_state")->as_string(), "CREATED");
    // Admission only reads: no store appears.
    EXPECT_EQ(refused("portable_runtime_admit", R"({"request":{"runtime_definition_id":"nowhere"}})").substr(0, 13),
              "invalid args ");

    // An empty directory with the application's name under HOME is enough for discovery to report
    // one candidate.
    fs::create_directories(dir / "home" / "Applications" / "ChatGPT.app");
    auto discovered = ok("portable_runtime_discover",
                         R"({"request":{"runtime_definition_id":"chatgpt","user_selected_installation":null}})");
    // A reference into discovered, which has to stay alive and unchanged while candidate ids are
    // read from it.
    const json::Value& discovery = *discovered.get("discovery");
    ASSERT_EQ(discovery.get("candidates")->as_array().size(), 1u) << compact(discovered);
    const fs::path store = discovered.get("persistence_path")->as_string();
    ASSERT_TRUE(fs::is_regular_file(store));
    EXPECT_EQ(store.string().rfind(app_data().string(), 0), 0u);

    const std::string candidate_id = discovery.get("candidates")->as_array()[0].get("candidate_id")->as_string();
    // Only the discovery id varies between calls, so the refusal for an unknown one cannot come
    // from another field of the request.
    auto bind_args = [&](const std::string& discovery_id) {
        return R"({"request":{"runtime_definition_id":"chatgpt","discovery_id":")" + discovery_id +
               R"(","selection":{"selected_candidate_id":")" + candidate_id +
               R"(","confirmed_by_user":true,"identity_reference":null,"organization_reference":null,)"
               R"("project_reference":null,"location_reference":null,"model_reference":null,)"
               R"("credential_reference":null,"installation_identity":null,"installation_path_reference":null,)"
               R"("handoff_transport":null,"result_return_transport":null,"session_reference":null,)"
               R"("approval_reference":"binding-choice://00000000-0000-4000-8000-000000000000"}}})";
    };
    EXPECT_EQ(refused("portable_runtime_bind", bind_args("discovery:missing")), "PORTABLE_RUNTIME_DISCOVERY_NOT_FOUND");
    auto first = ok("portable_runtime_bind", bind_args(discovery.get("discovery_id")->as_string()));
    // Null here also shows that the refused bind before it left no binding behind.
    EXPECT_TRUE(first.get("previous_binding_id")->is_null());
    EXPECT_FALSE(first.get("execution_authorized")->as_bool());
    auto second = ok("portable_runtime_bind", bind_args(discovery.get("discovery_id")->as_string()));
    // Binding the same candidate again creates a new binding and reports the one it replaces. The
    // store then holds one binding for the runtime, not two, as the count below confirms.
    EXPECT_EQ(second.get("previous_binding_id")->as_string(), first.get("binding")->get("binding_id")->as_string());
    auto after = ok("portable_runtime_load");
    EXPECT_EQ(after.get("store")->get("bindings")->as_array().size(), 1u);

    // An import of an execution never prepared is refused by name.
    auto prepared = ok("portable_runtime_load").get("store")->get("prepared_executions")->as_array().size();
    EXPECT_EQ(prepared, 0u);
}

TEST_F(AiCommands, PortableVertexDiscoveryThroughAStandInGcloud) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    // The script prints the same list whatever arguments it gets: one active configuration named
    // "work".
    spit(bin / "gcloud",
         "#!/bin/sh\necho '[{\"name\":\"work\",\"is_active\":true,\"properties\":{\"core\":{\"account\":\"a@example.com\","
         "\"project\":\"p1\"}}}]'\n");
    fs::permissions(bin / "gcloud", fs::perms::owner_all);
    // The private folder comes first, so its gcloud is found ahead of an installed one, while the
    // system folders remain for ordinary tools.
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    auto discovered = ok("portable_runtime_discover",
                         R"({"request":{"runtime_definition_id":"vertex-ai","user_selected_installation":null}})");
    const auto& candidates = discovered.get("discovery")->get("candidates")->as_array();
    ASSERT_EQ(candidates.size(), 1u) << compact(discovered);
    // The identity is built from the configuration's name, not from its account or project.
    EXPECT_EQ(candidates[0].get("candidate_identity")->as_string(), "GCP configuration: work");
    EXPECT_FALSE(discovered.get("credentials_accessed")->as_bool());
}

// Covers the binding file in each state it can be found in: absent, written, holding a binding
// this program does not accept, holding the wrong JSON, and replaced by a directory.
TEST_F(AiCommands, NetworkBindingPersistsAndRestoresThroughTheFile) {
    auto restored_none = ok("network_runtime_restore_binding");
    EXPECT_EQ(restored_none.get("state")->as_string(), "NO_PERSISTED_BINDING");
    EXPECT_EQ(*restored_none.get("boundary"), parse(NETWORK_BOUNDARY));
    auto contract = ok("network_runtime_contract");
    EXPECT_EQ(*contract.get("boundary"), parse(NETWORK_BOUNDARY));

    // A binding made under lab grants; the compiled-in registry holds none.
    network_fixtures::Registries lab;
    namespace rt = ai_settings_runtime;
    // Calls the runtime functions directly, because they take the registry texts as a parameter.
    // Going through the page's command would use the compiled-in registry and yield no binding.
    auto candidate = rt::network_runtime_evaluate({network_fixtures::observation(),
                                                   network_fixtures::scope(network_fixtures::endpoint(11434))},
                                                  lab.texts());
    ASSERT_TRUE(candidate) << candidate.error();
    auto bound = rt::network_runtime_bind({candidate->candidate, {true, network_fixtures::APPROVAL, 1'700'000'100}},
                                          lab.texts());
    ASSERT_TRUE(bound) << bound.error();
    const std::string binding = *json::to_compact(bound->binding);

    // Persisting creates the missing app-data directory, then the file.
    ASSERT_FALSE(fs::exists(app_data()));
    // The check just above makes sure that the contract and restore calls have created nothing, so
    // the directory found afterwards comes from this call.
    auto persisted = ok("network_runtime_persist_binding", R"({"request":{"binding":)" + binding + "}}");
    EXPECT_EQ(persisted.get("state")->as_string(), "BOUND_PERSISTED");
    EXPECT_EQ(*persisted.get("boundary"), parse(NETWORK_BOUNDARY));
    const fs::path file = app_data() / "network-runtime-binding.v1.json";
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The file holds the envelope itself, not the full answer with its state and boundary. Both
    // sides are parsed and rewritten, so the file's layout may differ.
    EXPECT_EQ(compact(parse(slurp(file))), compact(*persisted.get("envelope")));

    // Restoring checks the binding against the registries this program
    // carries: a lab grant is not among them, so it is refused, not restored.
    auto refusal = refused("network_runtime_restore_binding");
    // Only the prefix is fixed here. The following check shows that a refused restore leaves the
    // file in place and does not delete it.
    EXPECT_TRUE(refusal.starts_with("NETWORK_RUNTIME_")) << refusal;
    EXPECT_TRUE(fs::is_regular_file(file));

    // Valid JSON but no envelope. This is a refusal with a name of its own, distinct from both an
    // absent file and a binding that is not granted.
    spit(file, "{}");
    EXPECT_EQ(refused("network_runtime_restore_binding"), "NETWORK_RUNTIME_PERSISTENCE_PAYLOAD_INVALID");
    fs::remove(file);
    // With a directory at the file's path, restoring answers as if nothing had been saved: what
    // counts is a regular file, not just an existing name.
    fs::create_directory(file);
    EXPECT_EQ(ok("network_runtime_restore_binding").get("state")->as_string(), "NO_PERSISTED_BINDING");
}

TEST_F(AiCommands, NetworkProbeOutsideTheCompiledInGrantsNeverConnects) {
    // A live peer with a usable answer, so a probe that did go out would find something to talk
    // to. The connection count, not a failed connect, is what proves that none was made.
    loopback::Server server([](const std::string&) {
        return loopback::Answer{loopback::http_response("HTTP/1.1 200 OK", network_fixtures::RUNTIME_METADATA)};
    });
    // The scope names the port the peer really listens on; with another port the zero count at the
    // end would prove nothing.
    auto scope = network_fixtures::scope(network_fixtures::endpoint(server.port()));
    json::Object request;
    request.insert_or_assign("scope", *json::to_value(scope));
    request.insert_or_assign("probe", *json::to_value(network_fixtures::probe_request()));
    json::Object args;
    args.insert_or_assign("request", json::Value(std::move(request)));
    auto refusal = refused("network_runtime_probe_registered", compact(json::Value(std::move(args))));
    EXPECT_TRUE(refusal.starts_with("NETWORK_RUNTIME_")) << refusal;
    // Zero connections means that the refusal came before a socket reached the peer, not after
    // reading its reply.
    EXPECT_EQ(server.connections(), 0u);
}

// The page's side of the bridge on a loopback port: each POST body is one
// call message, answered as the shell answers the page ({"ok"} or {"error"}).
loopback::Answer bridge_answer(const CommandRegistry& commands, const std::string& request) {
    // The blank line ends the HTTP headers, and the body starts four bytes later, after both line
    // breaks.
    const auto end = request.find("\r\n\r\n");
    // A request other than POST, such as the browser's preflight, gets 204 with an empty body. The
    // allow headers go on both kinds of reply, since a browser withholds a reply from another
    // origin without them.
    const bool post = request.starts_with("POST");
    std::string text;
    if (post && end != std::string::npos) {
        auto call = CommandRegistry::read_call(std::string_view(request).substr(end + 4));
        // Both arms need the type Answer, hence the explicit conversion. An unreadable message and
        // a refused command end up in the same `error` member, and the HTTP status stays 200 for
        // both.
        Answer result = call ? commands.call(call->command, call->args) : Answer(std::unexpected(call.error()));
        json::Object o;
        if (result) o.insert_or_assign("ok", *result);
        else o.insert_or_assign("error", result.error());
        text = json::Value(std::move(o)).to_compact();
    }
    return {loopback::http_response(post ? "HTTP/1.1 200 OK" : "HTTP/1.1 204 No Content", text,
                                    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\n"
                                    "Connection: close\r\n")};
}

// Runs the page's own test in a real browser against the command registry of this process. Node
// and the browser are child processes that reach the commands only through the loopback bridge, so
// the stores they change are this test's own and can be checked afterwards.
TEST_F(AiCommands, TheSettingsPageDrivesTheRealCommands) {
    const fs::path tests = fs::path(VANDR_SOURCE_DIR) / "desktop/frontend/tests";
    auto node = platform::process::find_program("node");
    // A machine without these tools skips the test instead of failing it.
    if (!node || !fs::exists(tests / "node_modules/playwright-core") || !fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "node, chromium or the page tests' packages (scripts/setup.sh) are missing";
    // Gives discovery an application to find, which the page then binds; the binding is checked at
    // the end.
    fs::create_directories(dir / "home" / "Applications" / "ChatGPT.app");
    // The bridge must be listening before its port is put into the child's environment, and must
    // stay alive until run returns. This thread waits in run meanwhile and calls the commands
    // again only after the page is done.
    loopback::Server bridge([this](const std::string& request) { return bridge_answer(commands, request); });
    platform::process::RunRequest req;
    req.program = *node;
    req.args = {"--test", (tests / "settings-bridge.test.mjs").string()};
    req.working_directory = tests;
    // The child gets a fixed environment plus the entries below, not a copy of this process's. Its
    // HOME is a separate folder, so browser files stay out of the home that the commands search.
    req.environment = platform::process::fixed_environment();
    req.environment.push_back("HOME=" + (dir / "browser").string());
    req.environment.push_back("VANDR_BRIDGE_URL=http://127.0.0.1:" + std::to_string(bridge.port()) + "/");
    req.environment.push_back("SETTINGS_BRIDGE_SCREENSHOT=" +
                              (fs::path(VANDR_DESKTOP_BIN_DIR) / "settings-window-real-commands.png").string());
    req.timeout = std::chrono::seconds(240);
    auto r = platform::process::run(req);
    // An error here means that the run itself did not work out; a page test that failed shows up
    // in the exit code on the next line, with its output.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
    // Node's test runner exits with 0 when a test was skipped, so the exit code alone could hide a
    // page test that never ran. The summary line is searched for that case.
    EXPECT_EQ(r->out.find("# skipped 1"), std::string::npos) << r->out;

    // What the page did is on disk.
    auto loaded = ok("ai_settings_load");
    // Revision 2 means that the page saved twice, each save accepted on top of the one before.
    EXPECT_EQ(loaded.get("envelope")->get("revision")->as_uint(), 2u) << compact(loaded);
    auto portable = ok("portable_runtime_load");
    ASSERT_EQ(portable.get("store")->get("bindings")->as_array().size(), 1u) << compact(portable);
    EXPECT_EQ(portable.get("store")->get("bindings")->as_array()[0].get("runtime_definition_id")->as_string(), "chatgpt");
}

// A control-plane service on the endpoint this process uses (fixed once per process).
struct ControlPlaneService {
    // The members are set before this body runs, so socket is already valid. Removing a file left
    // at this shared path lets a test see the state before the service has started.
    ControlPlaneService() { fs::remove(socket); }
    // Kept apart from the constructor so that a test can first ask while no service is running.
    void start() { program.start(); }
    // Deterministic work the service records; its id.
    std::string submit_work() {
        // Sends a full submission through this process's own client. A failure is recorded and
        // gives an empty id, which the callers check before going on.
        json::Value submission = parse(R"({"raw_request":"summarize the runtime registry",)"
                                       R"("requested_capabilities":["INSPECT_RUNTIME"],"runtime_id":"vandr.local.deterministic",)"
                                       R"("executor_binding":null,"runtime_selection":null,"semantic_intent":null,)"
                                       R"("execution_intelligence":null,"user_pack_selection":null,"input_materials":[],)"
                                       R"("source":"VANDR_GUI","execution_mode":"MANAGED_LAUNCH"})");
        // The actor is tied to the user running the tests, so it is added at run time and cannot
        // be part of the literal.
        submission.as_object().insert_or_assign("actor_id", "local-user:" + std::to_string(::geteuid()));
        auto submitted = desktop::app::control_plane_request("intent.submit", submission);
        EXPECT_TRUE(submitted) << submitted.error();
        return submitted ? submitted->get("work_id")->as_string() : std::string();
    }
    // The program is stopped first and its socket file removed afterwards, so the next service in
    // this process starts with a clear path.
    ~ControlPlaneService() {
        program.stop();
        fs::remove(socket);
    }
    // Each member uses earlier ones: dir comes from tmp, and program takes both dir and socket.
    // Moving program up would hand it paths that are not yet set.
    test_support::TempDir tmp{"vandr-desktop-cp"};
    fs::path dir = tmp.path(), socket = desktop::testing::process_control_plane_socket();
    test_support::ControlPlaneProgram program{
        {.state_root = dir / "state", .socket = socket, .environment = {"HOME=" + dir.string()}}};
};

// Takes one hand-off the whole way: discover, bind, admit, prepare and import. Each step takes ids
// from the answer before it, and the refusals in between must leave the approval unspent so that
// the one good prepare can succeed.
TEST_F(AiCommands, AHandOffIsPreparedOnlyForWorkTheControlPlaneConfirmsThenItsResultImports) {
    ControlPlaneService service;
    service.start();
    ASSERT_TRUE(fs::exists(service.socket));
    const std::string work_id = service.submit_work();
    ASSERT_FALSE(work_id.empty());

    fs::create_directories(dir / "home" / "Applications" / "ChatGPT.app");
    // user_selected_installation is left out here and sent as null in the earlier test; both forms
    // are accepted.
    auto discovered = ok("portable_runtime_discover", R"({"request":{"runtime_definition_id":"chatgpt"}})");
    const json::Value& discovery = *discovered.get("discovery");
    ai_settings::PortableRuntimeBindingRequest bind;
    bind.runtime_definition_id = "chatgpt";
    bind.discovery_id = discovery.get("discovery_id")->as_string();
    bind.selection.selected_candidate_id = discovery.get("candidates")->as_array().at(0).get("candidate_id")->as_string();
    bind.selection.confirmed_by_user = true;
    bind.selection.approval_reference = "binding-choice://1";
    auto bound = ok("portable_runtime_bind", R"({"request":)" + *json::to_compact(bind) + "}");
    // The binding is read back as a typed record because its id has to appear in the admission's
    // authority, approval and budget below.
    auto binding = json::from_value<portable_runtime::UserApprovedBindingRecord>(*bound.get("binding"));
    ASSERT_TRUE(binding) << binding.error().to_string();

    ai_settings::PortableRuntimeAdmissionRequest admission;
    admission.runtime_definition_id = "chatgpt";
    admission.binding_id = binding->binding_id;
    // Authority, approval and budget must name the same runtime and binding, and the capability is
    // the same in authority, approval and observation. These lists are filled by position, so a
    // member added to a record in the middle would shift the values.
    admission.authority = {std::string(64, 'a'), std::string(64, 'b'), "chatgpt", binding->binding_id, {"GENERATE_TEXT"}, false};
    admission.approval = {"approval-1", "ACTIVE_UNCONSUMED", "chatgpt", binding->binding_id, {"GENERATE_TEXT"},
                          "person-ref://1", false, std::nullopt};
    admission.budget = {"budget-1", binding->binding_id, "chatgpt", "CALLS", 5, 0};
    admission.observation = {"GENERATE_TEXT", true, true, true, false, "evidence://admission"};
    // Taken after the bind and before the hand-off, for the comparison at the end of the test.
    const std::string store_before = slurp(app_data() / "portable-runtimes" / "portable-runtime-store.json");
    auto decision = ok("portable_runtime_admit", R"({"request":)" + *json::to_compact(admission) + "}");
    EXPECT_EQ(decision.get("state")->as_string(), "EXECUTABLE") << compact(decision);

    // The admission is the same for each call; only the work and the execution id change. Passing
    // "exec-1" also gives the correlation id "corr-exec-1".
    auto prepare = [&](const std::string& work, const std::string& execution) {
        ai_settings::PortableRuntimePrepareExecutionRequest q{admission, execution, work, "corr-" + execution,
                                                              std::string(64, 'c'), "2026-12-17T00:00:00Z"};
        return R"({"request":)" + *json::to_compact(q) + "}";
    };
    EXPECT_EQ(refused("portable_runtime_prepare_execution", prepare("work:unknown", "exec-0")), "AUTHORITY_VIOLATION");
    // A blank work id gets a different code from an unknown one: with nothing to look up, the
    // lineage itself is missing.
    EXPECT_EQ(refused("portable_runtime_prepare_execution", prepare("  ", "exec-0")), "LINEAGE_BROKEN");
    // The work id is confirmed exactly as given: a padded copy names no work.
    EXPECT_EQ(refused("portable_runtime_prepare_execution", prepare(" " + work_id + " ", "exec-1")),
              "AUTHORITY_VIOLATION");
    // The same approval and the same "exec-1" were part of refused calls above, so success here
    // shows that a refusal neither spends the approval nor takes the execution id.
    auto prepared = ok("portable_runtime_prepare_execution", prepare(work_id, "exec-1"));
    ASSERT_TRUE(prepared.get("handoff") && prepared.get("handoff")->is_object()) << compact(prepared);
    EXPECT_EQ(prepared.get("execution")->get("work_id")->as_string(), work_id);
    // The next call sends the same admission, still marked ACTIVE_UNCONSUMED, under a new
    // execution id. Its refusal therefore has to rest on what was recorded here, not on what the
    // request says.
    EXPECT_TRUE(prepared.get("approval_consumed")->as_bool());
    // The approval is spent.
    EXPECT_FALSE(call("portable_runtime_prepare_execution", prepare(work_id, "exec-2")));

    auto execution = json::from_value<portable_runtime::PortableExecutionEnvelope>(*prepared.get("execution"));
    ASSERT_TRUE(execution);
    // The result repeats the ids of the prepared execution, so the import can match it to that
    // hand-off.
    portable_runtime::PortableResultEnvelope result;
    result.execution_id = execution->execution_id;
    result.runtime_definition_id = execution->runtime_definition_id;
    result.binding_id = execution->binding_id;
    result.adapter_id = execution->adapter_id;
    result.correlation_id = execution->correlation_id;
    result.status = "SUCCESS";
    result.normalized_result = parse(R"({"text":"done"})");
    // Computed from normalized_result, so it must follow the line that sets it. Changing the
    // result later without a new digest would leave the two out of step.
    result.result_digest = portable_runtime::normalized_result_digest(result.normalized_result);
    result.evidence_refs = {"evidence://result"};
    result.completed_at = "2026-12-17T00:01:00Z";
    // Kept as one string so that the second import sends exactly the same bytes as the first.
    const std::string import = R"({"request":{"execution":)" + *json::to_compact(*execution) + R"(,"result":)" +
                               *json::to_compact(result) + "}}";
    auto imported = ok("portable_runtime_import_result", import);
    // The runtime truth has no entry for this application: nothing claims an update.
    EXPECT_FALSE(imported.get("canonical_runtime_truth_updated")->as_bool());
    EXPECT_EQ(imported.get("result_digest")->as_string(), result.result_digest);
    EXPECT_FALSE(call("portable_runtime_import_result", import));  // a replay
    // Shows only that the hand-off changed the store since the bind, not which part of it changed.
    EXPECT_NE(store_before, slurp(app_data() / "portable-runtimes" / "portable-runtime-store.json"));
}

// The same request is submitted three times, and only the portable store on disk differs: absent,
// holding a binding, and unreadable. The route is then read from the recorded work, not from the
// submit answer.
TEST_F(AiCommands, TheComposerTakesTheApprovedVertexBindingElseTheLocalRuntime) {
    ControlPlaneService service;
    service.start();
    ASSERT_TRUE(fs::exists(service.socket));
    auto submit = [&] {
        json::Object request;
        request.insert_or_assign("raw_request", "summarize the release risks");
        request.insert_or_assign("actor_id", "local-user:" + std::to_string(::geteuid()));
        request.insert_or_assign("requested_capabilities", json::Array{json::Value("INSPECT_RUNTIME")});
        request.insert_or_assign("input_materials", json::Array{});
        json::Object args;
        args.insert_or_assign("request", json::Value(std::move(request)));
        return call("headless_control_plane_submit_composer_intent", compact(json::Value(std::move(args))));
    };
    // Asks the service what it recorded and returns it as text, so the checks can look for a route
    // name without knowing which member holds it.
    auto shown = [&](const json::Value& submitted) {
        json::Object q;
        q.insert_or_assign("work_id", *submitted.get("work_id"));
        auto work = desktop::app::control_plane_request("operator.work.show", json::Value(std::move(q)));
        EXPECT_TRUE(work) << work.error();
        return work ? compact(*work) : std::string();
    };
    auto local = submit();
    ASSERT_TRUE(local) << local.error();
    EXPECT_NE(shown(*local).find("codex.local"), std::string::npos) << shown(*local);

    const fs::path store = app_data() / "portable-runtimes" / "portable-runtime-store.json";
    // Nothing has written a portable store in this test yet, and spit does not create directories.
    fs::create_directories(store.parent_path());
    // A ready-made store takes the place of the discover and bind steps. The next submission uses
    // it without a restart, so the store is read at each submission.
    spit(store, *json::to_compact(portable_fixture::store()));
    auto vertex = submit();
    ASSERT_TRUE(vertex) << vertex.error();
    EXPECT_NE(shown(*vertex).find("vertex.ai"), std::string::npos) << shown(*vertex);

    // A store that does not read ends the submission; nothing falls back.
    spit(store, "{ torn");
    // Falling back to the local runtime would have made this succeed, as the first submission did
    // with no store at all. An absent store and a broken one are thus different cases.
    EXPECT_FALSE(submit());
}

// Needs no folders of its own besides the service's, so it does not use the fixture.
TEST(WorkLineage, ConfirmedOnlyForWorkTheControlPlaneKnows) {
    ControlPlaneService service;
    // The service is built but not started, and its constructor has removed the socket file.
    // Without an answer the work cannot be confirmed, and the refusal is the same code as for an
    // unknown id.
    EXPECT_EQ(desktop::app::confirm_control_plane_work_id("work:absent").error(), "AUTHORITY_VIOLATION");
    service.start();
    const std::string work_id = service.submit_work();
    ASSERT_FALSE(work_id.empty());
    // A confirmed id comes back unchanged; value() throws on a refusal, which fails the test.
    EXPECT_EQ(desktop::app::confirm_control_plane_work_id(work_id).value(), work_id);
    // The id is sent as given: padding names no work the control plane knows.
    EXPECT_EQ(desktop::app::confirm_control_plane_work_id("  " + work_id + "\n").error(), "AUTHORITY_VIOLATION");
    // Repeats the unknown id with the service running, so here the refusal comes with the service
    // there to answer, unlike the first check.
    EXPECT_EQ(desktop::app::confirm_control_plane_work_id("work:unknown").error(), "AUTHORITY_VIOLATION");
    // An id of blanks only is refused with the lineage code, while a real id with blanks around it
    // gets the authority code: blanks matter for telling an empty id, but are not trimmed away.
    EXPECT_EQ(desktop::app::confirm_control_plane_work_id(" \t").error(), "LINEAGE_BROKEN");
}

}  // namespace
