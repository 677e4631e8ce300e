/*
 * Pins the layer between the page and the application: how arguments are read, how a command is
 * found by name, how the page's message is parsed, and how the application's own table schedules,
 * limits and answers its commands. The first tests use small payloads and hand-made registries,
 * while the later ones build desktop_commands() and call or query its rows by name. Many refusals
 * are compared as whole strings, because that text is what the page receives. No control-plane
 * endpoint is stored here, so the rows that need one are expected to stop at that point.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/control_plane.hpp"
#include "json/record.hpp"
#include "shell/commands.hpp"
#include "shell/window.hpp"

using desktop::shell::CommandArgs;
using desktop::shell::CommandRegistry;

namespace {

// For literals known to be valid JSON, since the result is dereferenced unchecked. Malformed
// messages are handed to read_call as text instead.
json::Value parse(std::string_view text) { return *json::parse(text); }

}  // namespace

TEST(CommandArgs, EveryKindTakesItsValueOrRefusesWithThePageText) {
    // One key for each kind of value, plus the awkward ones: an empty string, a null, a negative
    // number, a fraction, an array with a stray integer, and 4294967296, which is one more than a
    // u32 can hold.
    const json::Value payload = parse(
        R"({"s":"x","e":"","n":null,"b":true,"u":7,"big":4294967296,"neg":-1,"f":1.5,"a":["p","q"],"mixed":["p",1],"o":{"k":1}})");
    CommandArgs args("demo_command_name", payload);
    const std::string missing = "command demo_command_name missing required key absent";
    // Builds the expected refusal around its detail, so the checks below spell out only the part
    // that differs: the value found and the type wanted.
    auto invalid = [](std::string_view key, std::string_view detail) {
        return "invalid args `" + std::string(key) + "` for command `demo_command_name`: " + std::string(detail);
    };

    EXPECT_EQ(args.text("s"), "x");
    // An empty string is a value and is returned as such, not treated as missing.
    EXPECT_EQ(args.text("e"), "");
    EXPECT_EQ(args.text("absent").error(), missing);
    EXPECT_EQ(args.text("u").error(), invalid("u", "invalid type: integer `7`, expected a string"));
    // A null is present, so a required text reports a wrong type here and not a missing key.
    EXPECT_EQ(args.text("n").error(), invalid("n", "invalid type: null, expected a string"));

    // For an optional text, an absent key and an explicit null both mean no value. A value of
    // another type is still refused, as the boolean below shows.
    EXPECT_EQ(args.optional_text("absent").value(), std::optional<std::string>{});
    EXPECT_EQ(args.optional_text("n").value(), std::optional<std::string>{});
    EXPECT_EQ(args.optional_text("s").value(), std::optional<std::string>("x"));
    EXPECT_FALSE(args.optional_text("b"));

    EXPECT_EQ(args.boolean("b"), true);
    // There is no conversion from text: a string is refused whatever it says, and the refusal
    // quotes it.
    EXPECT_EQ(args.boolean("s").error(), invalid("s", "invalid type: string \"x\", expected a boolean"));

    EXPECT_EQ(args.u32("u"), 7u);
    // 4294967296 is 2 to the power 32, one above the largest u32. It is an integer, so the text
    // says "invalid value" and not "invalid type", and the same number passes as a u64 on the next
    // line.
    EXPECT_EQ(args.u32("big").error(), invalid("big", "invalid value: integer `4294967296`, expected u32"));
    EXPECT_EQ(args.u64("big"), 4294967296u);
    // A negative integer counts as out of range too, and is not wrapped round to a large unsigned
    // number.
    EXPECT_EQ(args.u64("neg").error(), invalid("neg", "invalid value: integer `-1`, expected u64"));
    // A fraction is refused rather than cut down to 1.
    EXPECT_FALSE(args.u64("f"));
    EXPECT_EQ(args.optional_u64("n").value(), std::optional<std::uint64_t>{});
    EXPECT_EQ(args.optional_u64("u").value(), std::optional<std::uint64_t>(7));
    EXPECT_FALSE(args.optional_u64("s"));

    EXPECT_EQ(args.text_array("a"), (std::vector<std::string>{"p", "q"}));
    // One element of the wrong type refuses the whole array. The refusal names the array's key and
    // describes the element, without giving its position.
    EXPECT_EQ(args.text_array("mixed").error(), invalid("mixed", "invalid type: integer `1`, expected a string"));

    // The untyped accessor returns a present null as a value and refuses only an absent key, so a
    // body can tell the two apart, which the optional accessors do not allow.
    EXPECT_EQ(args.value("n"), json::Value(nullptr));
    EXPECT_EQ(args.value("o"), parse(R"({"k":1})"));
    EXPECT_EQ(args.value("absent").error(), missing);
}

TEST(CommandArgs, APayloadThatIsNoObjectHasNoKeys) {
    // The payload is valid JSON but an array. A required key is then reported as missing and an
    // optional one reads as empty, with no separate error for the payload's shape.
    const json::Value payload = parse("[1,2]");
    CommandArgs args("demo_command_name", payload);
    EXPECT_EQ(args.text("s").error(), "command demo_command_name missing required key s");
    EXPECT_EQ(args.optional_text("s").value(), std::optional<std::string>{});
}

TEST(CommandRegistry, SelectsByExactNameOnly) {
    CommandRegistry r;
    ASSERT_TRUE(r.add("ai_settings_load", [](const CommandArgs&) -> desktop::shell::Answer { return json::Value("ran"); }));
    // A second registration under a taken name is refused, and the call below shows that the first
    // body still answers.
    EXPECT_FALSE(r.add("ai_settings_load", [](const CommandArgs&) -> desktop::shell::Answer { return json::Value(); }));
    EXPECT_EQ(r.call("ai_settings_load", json::Object{}), json::Value("ran"));
    // The near misses are another case, a trailing space, a missing last letter, the empty name
    // and an unrelated one. The refusal repeats the name exactly as sent, so the trailing space
    // also appears in the expected text.
    for (std::string_view name : {"AI_SETTINGS_LOAD", "ai_settings_load ", "ai_settings_loa", "", "other"})
        EXPECT_EQ(r.call(name, json::Object{}).error(), "Command " + std::string(name) + " not found") << name;
}

TEST(CommandRegistry, AnOperationErrorReachesThePageUnchanged) {
    CommandRegistry r;
    // The body can fail in two ways, by passing on a CommandArgs refusal or with an error of its
    // own. The registry must hand back both without adding a prefix.
    r.add("failing_command_x", [](const CommandArgs& a) -> desktop::shell::Answer {
        auto id = a.text("workId");
        if (!id) return std::unexpected(id.error());
        return std::unexpected("UNKNOWN_WORK: " + *id);
    });
    // The unused key "extra" is ignored, so the call gets as far as the body's own error.
    EXPECT_EQ(r.call("failing_command_x", parse(R"({"workId":"w1","extra":1})")).error(), "UNKNOWN_WORK: w1");
    EXPECT_EQ(r.call("failing_command_x", json::Object{}).error(),
              "command failing_command_x missing required key workId");
}

TEST(CommandRegistry, ReadsThePagesCallMessage) {
    auto call = CommandRegistry::read_call(R"({"command":"x_command_name","args":{"a":1}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "x_command_name");
    EXPECT_EQ(call->args, parse(R"({"a":1})"));
    auto no_args = CommandRegistry::read_call(R"({"command":"x_command_name"})");
    ASSERT_TRUE(no_args);
    // A message without args reads as an empty object, not null, so a row can look up its keys in
    // the usual way.
    EXPECT_EQ(no_args->args, json::Value(json::Object{}));
    // In order: broken JSON, a message that is no object, a command that is no string, and a
    // message with no command. They share a prefix, and only that prefix is compared.
    for (std::string_view bad : {"{", "[]", R"({"command":5})", R"({"args":{}})"}) {
        auto refused = CommandRegistry::read_call(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(refused.error().starts_with("invalid command call: ")) << refused.error();
    }
}

TEST(DesktopCommands, ControlPlaneCommandsNeedTheStoredEndpoint) {
    auto r = desktop::app::desktop_commands();
    // Called directly, the row gives its answer at once although its mode is Async: the mode is a
    // property the shell can ask for, not something call() waits on.
    EXPECT_EQ(r.call("headless_control_plane_health", json::Object{}).error(),
              "CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED");
    EXPECT_EQ(r.mode("headless_control_plane_health"), CommandRegistry::Mode::Async);
}

// The source review's runtime is resolved before the endpoint is read: a
// selection that cannot be resolved names its own fault even with no service.
TEST(DesktopCommands, SourceReviewPrepareResolvesTheRuntimeFirst) {
    auto r = desktop::app::desktop_commands();
    // The same complete invocation goes into each case, so the runtime selection alone decides the
    // outcome.
    const std::string invocation =
        R"({"schema_version":"v1","request_id":"r","correlation_id":"c","principal":"p","delegate":null,)"
        R"("origin":"VANDR_GUI","session":"s","operation_id":"VALIDATE_CHANGE","expected_revision":1,)"
        R"("authority_ref":"a","idempotency_key":"k","requested_at":1,"plan_ref":null})";
    // The first two selections fail to resolve: an actor of one blank counts as none, and PIN
    // without a reference has nothing to pin. The third resolves and therefore gets as far as the
    // missing endpoint. Were the endpoint read first, all three would give that last error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"mode":"AUTO","requested_runtime_ref":null,"requesting_actor":" ","work_revision":0,)"
         R"("required_capabilities":[]})",
         "PUBLIC_RUNTIME_SELECTION_ACTOR_REQUIRED"},
        {R"({"mode":"PIN","requested_runtime_ref":null,"requesting_actor":"me","work_revision":0,)"
         R"("required_capabilities":[]})",
         "PUBLIC_RUNTIME_SELECTION_REFERENCE_REQUIRED"},
        {R"({"mode":"AUTO","requested_runtime_ref":null,"requesting_actor":"me","work_revision":0,)"
         R"("required_capabilities":[]})",
         "CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"},
    };
    for (auto [selection, expected] : cases) {
        // The request is put together as text, so the selection must be a complete JSON object to
        // fit between its neighbours.
        auto args = parse(R"({"request":{"invocation":)" + invocation +
                          R"(,"raw_intent":"review","staging_receipt_refs":[],"public_runtime_selection":)" +
                          selection + R"(,"user_pack_selection":null}})");
        auto answer = r.call("local_source_review_prepare", args);
        // An ASSERT, because reading error() below needs a refusal to be there.
        ASSERT_FALSE(answer) << selection;
        EXPECT_EQ(answer.error(), expected) << selection;
    }
}

TEST(DesktopCommands, RequestIdsNameProcessCounterAndCommand) {
    std::string first = desktop::app::control_plane_request_id("health.get");
    std::string second = desktop::app::control_plane_request_id("approvals.pending");
    // An id has the form "vuzedudu-<process id>-<counter>-<command>", with the dots of the command
    // turned into dashes: "health.get" ends the id as "health-get".
    std::string prefix = "vuzedudu-" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(first.starts_with(prefix));
    EXPECT_TRUE(first.ends_with("-health-get"));
    EXPECT_TRUE(second.ends_with("-approvals-pending"));
    // stoull stops at the first character that is no digit, so from "17-health-get" it reads 17.
    // This relies on the prefix checked above having been found.
    auto counter = [&](const std::string& id) { return std::stoull(id.substr(prefix.size())); };
    // Only the difference is compared, because other tests in the same process may already have
    // moved the counter on.
    EXPECT_EQ(counter(second), counter(first) + 1);
}

TEST(SchemePaths, MapToExactAssetKeys) {
    using desktop::shell::asset_key_for_path;
    // The root and an empty path both lead to the index page.
    EXPECT_EQ(asset_key_for_path("/"), "/index.html");
    EXPECT_EQ(asset_key_for_path(""), "/index.html");
    // The query is cut off before the lookup, and so is a fragment on the next line, so a window's
    // parameters do not take part in choosing the asset.
    EXPECT_EQ(asset_key_for_path("/index.html?window=artifact-consumption&artifactId=x"), "/index.html");
    EXPECT_EQ(asset_key_for_path("/styles/a.css#top"), "/styles/a.css");
    // A path with dot segments is refused rather than resolved, even though this one would come
    // out as "/index.html".
    EXPECT_EQ(asset_key_for_path("/a/../index.html"), std::nullopt);
    EXPECT_EQ(asset_key_for_path("/./index.html"), std::nullopt);
    // Apart from the empty path, a path must begin with a slash; the same name without it has no
    // key.
    EXPECT_EQ(asset_key_for_path("index.html"), std::nullopt);
    EXPECT_EQ(desktop::shell::content_type_for("/x.js"), "text/javascript");
    // An extension without an entry of its own falls back to the generic binary type.
    EXPECT_EQ(desktop::shell::content_type_for("/x.bin"), "application/octet-stream");
}

TEST(CommandAnswers, RecordsReachThePageInTheirMemberOrder) {
    // The text the page receives: a record lists its members as declared, a
    // JSON value inside it (here `data`) in ascending key order.
    auto registry = desktop::app::desktop_commands();
    // Holds just the two ends of the expected text. The middle is left open, so a row pins the
    // first and last members without fixing the content between them.
    struct Row {
        const char* command;
        const char* args;
        const char* starts;
        const char* ends;
    };
    // The two tresmill rows turn their request down, yet the refusal is itself a record with an
    // error_code, so call_text returns a value and not an error.
    const Row rows[] = {
        {"tresmill_management_command",
         R"({"request":{"schema_version":"1.0.0","command":"REQUEST_PUBLICATION","enterprise_ref":"e",)"
         R"("appliance_domain_ref":"d","scope_ref":"s","idempotency_key":"12345678","target_ref":null,)"
         R"("expected_revision":1}})",
         R"({"schema_version":"1.0.0","status":"DENIED","canonical_owner":"VANDR_ENGINE_RUST","query":")",
         R"(,"error_code":"ADMIN_RUNTIME_BINDING_REQUIRED"})"},
        {"tresmill_third_lifecycle_contribution",
         R"({"request":{"human_explicit_action":false,"schema_version":"x","export":true,"policy_revision":2}})",
         R"({"schema_version":"vandr.tresmill-third-lifecycle-native.v1","status":)",
         R"(,"error_code":"TRESMILL_THIRD_LIFECYCLE_NATIVE_SCHEMA_UNSUPPORTED"})"},
        {"network_runtime_contract", "{}", R"({"registry":{)", R"("network_probe_performed":false}})"},
        {"ai_detect_v2_rag_projection", "{}", R"({"projection":{"components":[{"component_id":)",
         R"("execution_authorized":false}})"},
    };
    for (const Row& row : rows) {
        auto text = registry.call_text(row.command, parse(row.args));
        ASSERT_TRUE(text) << row.command << ": " << text.error();
        EXPECT_TRUE(text->starts_with(row.starts)) << row.command << ": " << *text;
        EXPECT_TRUE(text->ends_with(row.ends)) << row.command << ": " << *text;
    }
    auto contract = registry.call_text("network_runtime_contract", parse("{}"));
    ASSERT_TRUE(contract);
    // Checks a member away from both ends: the text must show an object closing directly before it
    // and another opening as its value.
    EXPECT_NE(contract->find(R"(},"authority_registry":{)"), std::string::npos);
}

TEST(DesktopCommands, AnsweringLaterCommandsRunBesideTheWorker) {
    // The commands whose answer comes later run on the shell's pool, beside
    // everything else; the other off-window bodies share the one worker, one
    // at a time.
    auto registry = desktop::app::desktop_commands();
    struct Row {
        const char* name;
        // Empty for a name the table does not hold, as in the last row below.
        std::optional<CommandRegistry::Mode> mode;
        // Compared with concurrent(): true for a command that runs beside the others, false for
        // one that shares the single worker. An unknown name gives false as well.
        bool own_thread;
    };
    // Async alone does not settle where a body runs. The table therefore pins both properties, and
    // a few Async rows near its end are expected on the shared worker.
    const Row rows[] = {
        // Status reads the marker without the flow's lock, beside the steps.
        {"remote_audit_status", CommandRegistry::Mode::Async, true},
        {"remote_audit_connect", CommandRegistry::Mode::Async, true},
        {"remote_audit_prepare", CommandRegistry::Mode::Async, true},
        {"remote_audit_execute", CommandRegistry::Mode::Async, true},
        {"remote_audit_recover", CommandRegistry::Mode::Async, true},
        {"open_vandr_settings_window", CommandRegistry::Mode::Async, true},
        {"open_vandr_administrative_console_window", CommandRegistry::Mode::Async, true},
        {"open_vandr_artifact_consumption_window", CommandRegistry::Mode::Async, true},
        {"native_export_project_audit_pdf_candidate", CommandRegistry::Mode::Async, true},
        {"verify_appliance_tls_trust", CommandRegistry::Mode::Async, true},
        {"runtime_endpoint_json", CommandRegistry::Mode::Async, true},
        {"runtime_report_document", CommandRegistry::Mode::Async, true},
        {"local_source_review_execute", CommandRegistry::Mode::Async, true},
        // Each waits on the service, a viewer's opener, a silent appliance
        // or the administrator prompt's person: never on the worker.
        {"headless_control_plane_health", CommandRegistry::Mode::Async, true},
        {"headless_control_plane_query_local_work", CommandRegistry::Mode::Async, true},
        {"headless_control_plane_open_report", CommandRegistry::Mode::Async, true},
        {"open_vandr_browser_help", CommandRegistry::Mode::Async, true},
        {"canonical_public_projection", CommandRegistry::Mode::Async, true},
        {"local_source_review_submit", CommandRegistry::Mode::Async, true},
        {"remote_admin_health", CommandRegistry::Mode::Async, true},
        {"remote_admin_health_from_profile", CommandRegistry::Mode::Async, true},
        {"tresmill_admin_bootstrap", CommandRegistry::Mode::Async, true},
        {"tresmill_admin_establish_authorization_context", CommandRegistry::Mode::Async, true},
        {"network_runtime_probe_registered", CommandRegistry::Mode::Async, false},
        {"runtime_write_sync_cursor", CommandRegistry::Mode::Async, false},
        {"ai_settings_load", CommandRegistry::Mode::Async, false},
        {"no_such_command_of_this_table", std::nullopt, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(registry.mode(row.name), row.mode) << row.name;
        EXPECT_EQ(registry.concurrent(row.name), row.own_thread) << row.name;
    }
}

TEST(DesktopCommands, TheHostileCallTableListsEveryCommand) {
    // The WebDriver table calls every command this list names with hostile
    // values; a command missing from it would go untried.
    std::ifstream in(VANDR_SOURCE_DIR "/desktop/tests/webdriver/commands.json");
    // The extra parentheses round the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto table = json::parse(text);
    // If the file cannot be opened the text is empty and parsing fails, so the test stops here
    // rather than comparing an empty list.
    ASSERT_TRUE(table) << text.substr(0, 200);
    std::vector<std::string> listed;
    // Only the member names under "desktop" matter here; their values are not looked at.
    for (const auto& [name, keys] : table->get("desktop")->as_object()) listed.push_back(name);
    // Comparing vectors checks the order and the number of names as well as their spelling.
    // Adding, renaming or removing a command therefore needs the same change in the JSON table.
    EXPECT_EQ(listed, desktop::app::desktop_commands().names());
}

TEST(DesktopCommands, CallsUnderWayAreLimitedPerCommandAndGroup) {
    auto registry = desktop::app::desktop_commands();
    struct Row {
        // A single name stands for a command with a limit of its own.
        std::vector<const char*> group;  // sharing one limit
        std::size_t at_once;
    };
    const Row rows[] = {
        {{"native_export_project_audit_pdf_candidate"}, 1},
        {{"tresmill_admin_establish_authorization_context", "tresmill_admin_bootstrap"}, 1},
        {{"verify_appliance_tls_trust"}, 2},
        {{"runtime_endpoint_json"}, 2},
        {{"runtime_report_document"}, 2},
        {{"remote_audit_connect", "remote_audit_prepare", "remote_audit_execute", "remote_audit_recover"}, 4},
        {{"remote_admin_health", "remote_admin_execute", "remote_admin_reconcile", "remote_admin_health_from_profile",
          "remote_admin_execute_from_profile", "remote_admin_reconcile_from_profile"},
         4},
        {{"open_vandr_settings_window"}, 4},
        {{"local_source_review_execute"}, 2},
    };
    for (const Row& row : rows) {
        std::vector<CommandRegistry::Admission> held;
        // Takes slots up to the limit, going round the group's names. A lone command with limit 2
        // is admitted twice; for the six remote_admin names with limit 4, the first four are
        // admitted once each.
        for (std::size_t i = 0; i < row.at_once; ++i) {
            auto admitted = registry.admit(row.group[i % row.group.size()]);
            ASSERT_TRUE(admitted) << row.group[0];
            // The slot stays taken while this copy exists, although `admitted` itself is gone at
            // the end of the loop step.
            held.push_back(*admitted);
        }
        // Names that hold no slot are refused too. The last two remote_admin names were never
        // admitted above, yet they are busy, which shows that the group shares one count.
        for (const char* name : row.group) EXPECT_EQ(registry.admit(name).error(), "DESKTOP_COMMAND_BUSY") << name;
        // Dropping one admission must free one slot for the whole group, so the last name is tried
        // next whichever name held the slot.
        held.pop_back();
        // This admission is a temporary and ends with the statement. The rest of `held` is
        // released when the loop step ends.
        EXPECT_TRUE(registry.admit(row.group.back())) << row.group.back();
    }
    // Unlimited commands are always admitted.
    EXPECT_TRUE(registry.admit("headless_control_plane_health"));
}

TEST(AdminCommands, RegisteredAndReadTheirArguments) {
    auto registry = desktop::app::desktop_commands();
    for (const char* name : {"tresmill_admin_authority_status", "tresmill_contribution_query", "tresmill_management_query",
                             "tresmill_management_command", "tresmill_storage_readiness",
                             "tresmill_download_catalog", "tresmill_download_batch", "tresmill_create_derivative",
                             "tresmill_publish_derivative", "tresmill_third_lifecycle_projection",
                             "tresmill_third_lifecycle_contribution", "ai_detect_v2_rag_projection", "ai_detect_v2_evaluate"})
        EXPECT_EQ(registry.mode(name), CommandRegistry::Mode::Sync) << name;
    // These are the rows that a page call must not run as Sync, unlike the list above.
    for (const char* name : {"tresmill_admin_bootstrap", "tresmill_admin_establish_authorization_context",
                             "remote_admin_health", "remote_admin_execute_from_profile", "remote_admin_reconcile_from_profile"})
        EXPECT_EQ(registry.mode(name), CommandRegistry::Mode::Async) << name;

    auto command = registry.call("tresmill_management_command",
                                 parse(R"({"request":{"schema_version":"1.0.0","command":"REQUEST_PUBLICATION",)"
                                       R"("enterprise_ref":"e","appliance_domain_ref":"d","scope_ref":"s",)"
                                       R"("idempotency_key":"12345678","target_ref":null,"expected_revision":1}})"));
    ASSERT_TRUE(command) << command.error();
    // A well-formed command that is turned down still counts as answered: the reason is in the
    // record's error_code. The incomplete request below never becomes a record and comes back as
    // an error.
    EXPECT_EQ(command->get("error_code")->as_string(), "ADMIN_RUNTIME_BINDING_REQUIRED");
    auto refused = registry.call("tresmill_management_command", parse(R"({"request":{"schema_version":"1.0.0"}})"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid args `request` for command `tresmill_management_command`: "))
        << refused.error();
    // All the observations are good except service_healthy, so the failure code can be traced to
    // that one member.
    auto readiness = registry.call("tresmill_storage_readiness",
                                   parse(R"({"observation":{"resource_exists":true,"service_healthy":false,)"
                                         R"("enterprise_binding_verified":true,"appliance_domain_binding_verified":true,)"
                                         R"("storage_node_identity_current":true,"private_endpoint_verified":true,)"
                                         R"("backup_policy_verified":true}})"));
    ASSERT_TRUE(readiness) << readiness.error();
    // call() returns a JSON value, whose members print in ascending key order, so failure_code
    // comes before ready and state. The declared order belongs to call_text.
    EXPECT_EQ(readiness->to_compact(), R"({"failure_code":"PROVISION_SERVICE_NOT_READY","ready":false,"state":"FAILED"})");
    // Members left out of an observation are not taken as false; the whole argument is refused.
    EXPECT_FALSE(registry.call("tresmill_storage_readiness", parse(R"({"observation":{"resource_exists":true}})")));
    auto lifecycle = registry.call("tresmill_third_lifecycle_contribution",
                                   parse(R"({"request":{"human_explicit_action":false,"schema_version":"x",)"
                                         R"("export":true,"policy_revision":2}})"));
    ASSERT_TRUE(lifecycle) << lifecycle.error();
    EXPECT_EQ(lifecycle->get("error_code")->as_string(), "TRESMILL_THIRD_LIFECYCLE_NATIVE_SCHEMA_UNSUPPORTED");
    auto rag = registry.call("ai_detect_v2_rag_projection", parse("{}"));
    ASSERT_TRUE(rag) << rag.error();
    EXPECT_FALSE(rag->get("boundary")->get("execution_authorized")->as_bool());
}

TEST(AdminCommands, RemoteExecuteRefusesAMissingOrMistypedRequestInsideTheInvalidArgsText) {
    auto registry = desktop::app::desktop_commands();
    // Complete in shape, but its files do not exist. The cases below still expect refusals about
    // the arguments, so a missing file must not be reported ahead of them.
    const std::string config =
        R"("config":{"schema_version":"vandr.remote-admin-client-config.v1","endpoint":"127.0.0.1:1",)"
        R"("server_name":"appliance","ca_certificate_der_path":"/nonexistent/ca.der",)"
        R"("client_certificate_der_path":"/nonexistent/client.der","client_private_key_der_path":"/nonexistent/key.der",)"
        R"("connect_timeout_seconds":1,"response_timeout_seconds":1,"maximum_response_bytes":1024})";
    // For the request argument, a missing key is wrapped: the usual missing-key text becomes the
    // detail of an "invalid args" text. A request of the wrong type has the type mismatch as its
    // detail in the same place. The last case lacks config and also has an empty request, and the
    // expected text names config, so config is looked at before the content of the request.
    struct Case {
        std::string command, args, error;
    } cases[] = {
        {"remote_admin_execute", "{" + config + R"(,"sessionId":"s"})",
         "invalid args `request` for command `remote_admin_execute`: "
         "command remote_admin_execute missing required key request"},
        {"remote_admin_execute_from_profile", R"({"configPath":"/nonexistent/profile.json","sessionId":"s"})",
         "invalid args `request` for command `remote_admin_execute_from_profile`: "
         "command remote_admin_execute_from_profile missing required key request"},
        {"remote_admin_execute", "{" + config + R"(,"sessionId":"s","request":"text"})",
         "invalid args `request` for command `remote_admin_execute`: "
         "invalid type: string \"text\", expected struct AdminOperationRequest"},
        {"remote_admin_execute_from_profile", R"({"configPath":"/p","sessionId":"s","request":7})",
         "invalid args `request` for command `remote_admin_execute_from_profile`: "
         "invalid type: integer `7`, expected struct AdminOperationRequest"},
        // The other arguments keep the bare missing-key text of every command.
        {"remote_admin_execute", R"({"sessionId":"s","request":{}})",
         "command remote_admin_execute missing required key config"},
    };
    for (const auto& c : cases) {
        auto answer = registry.call_text(c.command, parse(c.args));
        ASSERT_FALSE(answer) << c.command << " " << c.args;
        // The whole text is compared, not only its start, because the wrapping inside the message
        // is what this test is about.
        EXPECT_EQ(answer.error(), c.error) << c.args;
    }
}
