// Thin readers over the AI management bodies of the core. Every command that
// reads or writes a store of the app-data directory runs on the shell's one
// worker, so the stores have one writer at a time and a slow probe never
// holds the window; the pure projections answer at once.
#include "app/ai_commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "ai_detect_v2/commands.hpp"
#include "ai_settings_runtime/detection.hpp"
#include "ai_settings_runtime/network_binding.hpp"
#include "ai_settings_runtime/portable_discovery.hpp"
#include "ai_settings_runtime/portable_execution.hpp"
#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "ai_settings_runtime/settings.hpp"
#include "ai_settings_runtime/settings_commands.hpp"
#include "ai_settings_runtime/validation.hpp"
#include "ai_settings_runtime/vertex_successor_binding.hpp"
#include "app/control_plane.hpp"
#include "app/record_args.hpp"
#include "app/startup.hpp"
#include "app/windows.hpp"
#include "platform/app_data.hpp"
#include "portable_runtime/registry.hpp"

namespace desktop::app {

namespace {

namespace fs = std::filesystem;
namespace rt = ai_settings_runtime;
using shell::Answer;
using shell::CommandArgs;

using shell::TextAnswer;
constexpr auto now = shell::CommandRegistry::Mode::Sync;

// Accepts only results whose error is a plain string; a body with another result shape does not
// compile here and goes to as_text directly, as several handlers below do.
template <class T>
TextAnswer answer(const std::expected<T, std::string>& result) {
    return as_text(result);
}


// The network binding file lives in the platform's app-data directory even
// in the local validation mode.
std::expected<fs::path, std::string> network_app_data_dir() {
    // Asks the platform itself rather than app_data_dir(), which the store commands use. Persist
    // and restore both resolve their folder through this function, so a binding written by one is
    // looked for in the same place by the other.
    auto dir = platform::application_data_directory(DESKTOP_APPLICATION_ID);
    // The platform's own error is replaced by one that carries this code and names the network
    // runtime binding as what could not be reached.
    if (!dir)
        return std::unexpected(user_folder_unknown("NETWORK_RUNTIME_APP_DATA_DIRECTORY_UNAVAILABLE", UserFolder::Data,
                                                   "the network runtime binding"));
    return std::move(*dir);
}

// A command of the app-data directory alone.
template <class Body>
void add_store_command(shell::CommandRegistry& r, std::string name, Body body) {
    // The handler keeps its own copy of the body because it runs long after this registration call
    // has returned. Whatever a body captures must therefore outlive the registry too; the bodies
    // passed in this file capture nothing.
    r.add_text(
        std::move(name),
        [body](const CommandArgs&) -> TextAnswer {
            // The directory is resolved on every call, not at registration, so a folder that
            // cannot be found fails that one command with its reason and leaves registration
            // untouched.
            auto dir = app_data_dir();
            if (!dir) return std::unexpected(dir.error());
            return answer(body(*dir));
        },
        on_worker);
}

// A command of the app-data directory and one record argument.
template <class T, class Body>
void add_store_record_command(shell::CommandRegistry& r, std::string name, std::string_view key, Body body,
                              MissingArg missing = MissingArg::Bare) {
    // The record is read by add_record_command, so the body sees only a typed request. The true
    // after the handler asks for the worker, which keeps these commands in turn with those of
    // add_store_command.
    add_record_command<T>(
        r, std::move(name), key,
        [body](const T& request) -> TextAnswer {
            auto dir = app_data_dir();
            if (!dir) return std::unexpected(dir.error());
            return answer(body(*dir, request));
        },
        true, missing);
}

// An empty string counts as blank too, since the search finds nothing in it. Only the six ASCII
// white-space characters are considered; a non-breaking space is content.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

// Returns a view into the caller's characters, valid only as long as they are. For "  ab " the
// first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\n\v\f\r");
    // An all-blank input must leave here: substr with npos as its start would throw
    // std::out_of_range.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\n\v\f\r") - first + 1);
}

// The helper chosen decides where a command runs: those handed the app-data directory go to the
// worker, while validation and policy evaluation are given only their input and stay off it.
void add_settings_commands(shell::CommandRegistry& r) {
    add_store_command(r, "ai_settings_load", [](const fs::path& dir) { return rt::load_ai_settings(dir); });
    // The four commands that read "input" choose the Wrapped form for a missing argument. The
    // "request" commands further down name no form and take the helper's default, so the two
    // groups can answer a missing argument differently.
    add_store_record_command<ai_settings::AiSettingsSaveInput>(
        r, "ai_settings_save", "input",
        [](const fs::path& dir, const auto& input) { return rt::save_ai_settings(dir, input); }, MissingArg::Wrapped);
    add_record_command<ai_settings::AiSettingsValidationInput>(
        r, "ai_settings_validate", "input",
        [](const auto& input) { return answer(rt::run_settings_validation(input)); }, false, MissingArg::Wrapped);
    add_record_command<ai_settings::AiConnectionValidationInput>(
        r, "ai_settings_validate_connection", "input",
        [](const auto& input) { return as_text(rt::validate_ai_connection(input)); }, false, MissingArg::Wrapped);
    add_record_command<ai_settings::AiPolicyEvaluationInput>(
        r, "ai_settings_evaluate_policy", "input",
        [](const auto& input) { return answer(rt::evaluate_usage_policy(input)); }, false, MissingArg::Wrapped);
    // Looks along PATH and at bundle folders: off the window's thread.
    r.add_text(
        "ai_settings_discover", [](const CommandArgs&) { return as_text(rt::run_ai_worker_auto_detect()); }, on_worker);
    // Works on the settings the page sends as "current", taken as a raw value rather than a typed
    // record. The handler passes no directory, so a preview can reflect edits that were not saved
    // yet.
    r.add_text("ai_settings_restore_defaults_preview", [](const CommandArgs& args) -> TextAnswer {
        auto current = args.value("current");
        if (!current) return std::unexpected(current.error());
        return answer(rt::preview_restore_defaults(*current));
    });
    // Takes no argument from the page; the body has only the store to go by. Sharing the worker
    // with ai_settings_save means the two cannot interleave on the same directory.
    add_store_command(r, "ai_settings_bind_vertex_successor",
                      [](const fs::path& dir) { return rt::bind_vertex_successor(dir); });
    // A read, yet it belongs on the worker as well: there it cannot meet a store halfway through
    // another command's write.
    add_store_command(r, "runtime_truth_load", [](const fs::path& dir) { return rt::load_runtime_truth(dir); });
}

// Each handler here is given the request or nothing, with no store directory, so none needs the
// worker. A command added here that touches a store has to use the store helpers instead.
void add_detection_commands(shell::CommandRegistry& r) {
    namespace d = ai_detect_v2;
    r.add_text("ai_detect_v2_contract", [](const CommandArgs&) { return as_text(d::ai_detect_v2_contract()); });
    add_record_command<d::AiDetectV2EvaluationRequest>(
        r, "ai_detect_v2_evaluate", "request", [](const auto& q) { return as_text(d::ai_detect_v2_evaluate(q)); }, false);
    add_record_command<d::AiDetectV2AssessmentRequest>(
        r, "ai_detect_v2_assess", "request", [](const auto& q) { return as_text(d::ai_detect_v2_assess(q)); }, false);
    // Unlike portable_runtime_bind, this is given no directory and makes no runtime binding
    // announcement; its result is simply the answer to the page.
    add_record_command<d::AiDetectV2BindingRequest>(
        r, "ai_detect_v2_bind", "request", [](const auto& q) { return as_text(d::ai_detect_v2_bind(q)); }, false);
    add_record_command<d::AiDetectV2PortableProjectionRequest>(
        r, "ai_detect_v2_project_portable", "request",
        [](const auto& q) { return as_text(d::ai_detect_v2_project_portable(q)); }, false);
    r.add_text("ai_detect_v2_rag_projection",
               [](const CommandArgs&) { return as_text(d::ai_detect_v2_rag_projection()); });
}

void add_portable_commands(shell::CommandRegistry& r) {
    using namespace ai_settings;
    add_store_command(r, "portable_runtime_load", [](const fs::path& dir) { return rt::portable_runtime_load(dir); });
    // The compiled-in runtime definitions alone, which need no store: a
    // window whose store cannot be read still shows each runtime's card.
    r.add_text("portable_runtime_registry",
               [](const CommandArgs&) { return answer(portable_runtime::load_portable_runtime_registry()); });
    add_store_record_command<PortableRuntimeDiscoveryRequest>(
        r, "portable_runtime_discover", "request",
        [](const fs::path& dir, const auto& q) { return rt::portable_runtime_discover(dir, q); });
    // Needs a body of its own because a successful binding has a second effect besides its answer.
    add_store_record_command<PortableRuntimeBindingRequest>(
        r, "portable_runtime_bind", "request", [](const fs::path& dir, const auto& q) {
            // The result is held so that the announcement follows a binding that succeeded and is
            // skipped for one that failed. The announcement is made on the worker's thread, before
            // the page gets its answer.
            auto bound = rt::portable_runtime_bind(dir, q);
            if (bound) announce_runtime_binding();
            return bound;
        });
    add_store_record_command<PortableRuntimeAdmissionRequest>(
        r, "portable_runtime_admit", "request",
        [](const fs::path& dir, const auto& q) { return rt::portable_runtime_admit(dir, q); });
    add_store_record_command<PortableRuntimePrepareExecutionRequest>(
        r, "portable_runtime_prepare_execution", "request", [](const fs::path& dir, const auto& q) {
            // The preparation receives the lineage check as a callback, so the portable runtime
            // code needs no knowledge of the control plane. A check made during the preparation
            // occupies the worker, and other store commands wait until the control plane has
            // answered.
            return rt::portable_runtime_prepare_execution(
                dir, q, [](const std::string& work_id) { return confirm_control_plane_work_id(work_id); });
        });
    add_store_record_command<PortableRuntimeResultImportRequest>(
        r, "portable_runtime_import_result", "request",
        [](const fs::path& dir, const auto& q) { return rt::portable_runtime_import_result(dir, q); });
}

void add_network_commands(shell::CommandRegistry& r) {
    using namespace ai_settings;
    r.add_text("network_runtime_contract", [](const CommandArgs&) { return answer(rt::network_runtime_contract()); });
    // The false keeps assessment off the worker: it is computed from the request and uses no
    // directory.
    add_record_command<NetworkRuntimeAssessmentRequest>(
        r, "network_runtime_assess", "request", [](const auto& q) { return answer(rt::network_runtime_assess(q)); },
        false);
    add_record_command<NetworkRuntimeEvaluationRequest>(
        r, "network_runtime_evaluate", "request",
        [](const auto& q) { return answer(rt::network_runtime_evaluate(q)); }, false);
    // One registered endpoint over the network, bounded by the probe's own time-out.
    add_record_command<NetworkRuntimeProbeCommandRequest>(
        r, "network_runtime_probe_registered", "request",
        [](const auto& q) { return answer(rt::network_runtime_probe_registered(q)); }, true);
    // Binding and saving are separate commands: this one is given no directory, and
    // network_runtime_persist_binding is the one that gets the folder.
    add_record_command<NetworkRuntimeBindingRequest>(
        r, "network_runtime_bind", "request", [](const auto& q) { return answer(rt::network_runtime_bind(q)); },
        false);
    add_record_command<NetworkRuntimePersistRequest>(
        r, "network_runtime_persist_binding", "request", [](const auto& q) -> TextAnswer {
            // The store helper cannot be used here, as it would resolve app_data_dir() and could
            // put the binding in another folder than the one restore reads.
            auto dir = network_app_data_dir();
            if (!dir) return std::unexpected(dir.error());
            return answer(rt::network_runtime_persist_binding(*dir, q));
        },
        true);
    // Registered by hand for the same reason as persist, and on the worker so that a restore
    // cannot overlap a persist.
    r.add_text(
        "network_runtime_restore_binding",
        [](const CommandArgs&) -> TextAnswer {
            auto dir = network_app_data_dir();
            if (!dir) return std::unexpected(dir.error());
            return answer(rt::network_runtime_restore_binding(*dir));
        },
        on_worker);
}

}  // namespace

// LINEAGE_BROKEN covers a blank id and an answer without a usable work_id; AUTHORITY_VIOLATION
// covers a failed request and an answer about another work. Given " w1 ", the request carries " w1
// ", and an answer of "w1" is a violation, not a match.
std::expected<std::string, std::string> confirm_control_plane_work_id(std::string_view work_id) {
    // Blankness is judged on a trimmed copy; the id itself is sent and
    // compared exactly as given, so padding never aliases another work.
    if (trimmed(work_id).empty()) return std::unexpected(std::string("LINEAGE_BROKEN"));
    const std::string id(work_id);
    json::Object payload;
    payload.insert_or_assign("work_id", json::Value(id));
    // Whatever made the request fail, the caller sees one code; the underlying error is dropped
    // here.
    auto shown = control_plane_request("operator.work.show", json::Value(std::move(payload)));
    if (!shown) return std::unexpected(std::string("AUTHORITY_VIOLATION"));
    // The tests run in this order because each relies on the one before: the field must exist
    // before its type is asked, and be a string before its text is read.
    const json::Value* answered = shown->get("work_id");
    if (answered == nullptr || !answered->is_string() || blank(answered->as_string()))
        return std::unexpected(std::string("LINEAGE_BROKEN"));
    // An exact comparison, with no trimming or case folding on either side.
    if (answered->as_string() != id) return std::unexpected(std::string("AUTHORITY_VIOLATION"));
    return id;
}

// A command added to one of these groups is registered through its group; a new group also needs
// its call here.
void add_ai_commands(shell::CommandRegistry& r) {
    add_settings_commands(r);
    add_detection_commands(r);
    add_portable_commands(r);
    add_network_commands(r);
}

}  // namespace desktop::app
