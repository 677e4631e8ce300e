// Orders the steps and persists their outcome; every decision (binding
// validity, admission gates, envelopes, replay and correlation) is the core
// portable-runtime module's. A log line or truth update that fails after the
// store was written fails the command: its caller must not take it as done.
#include "ai_settings_runtime/portable_execution.hpp"

#include <optional>
#include <utility>

#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "ai_settings_runtime/store.hpp"
#include "portable_runtime/binding.hpp"
#include "portable_runtime/execution.hpp"
#include "portable_runtime/registry.hpp"
#include "portable_runtime/result_import.hpp"
#include "error/fail.hpp"
#include "platform/unique_fd.hpp"

namespace ai_settings_runtime {

namespace fs = std::filesystem;
namespace pr = portable_runtime;

namespace {

using error::fail;
// Carries a portable runtime from binding through admission and preparation to the import of a
// result. Each entry point begins with look_up, which checks the registry, holds the store folder
// and reads the store into this context; what is changed afterwards is the copy in memory. Bind,
// prepare and import save that copy through commit_change, which writes the store, logs the event
// and lets the hold go. Bind and import then update the runtime truth, while admit saves no
// decision. A binding needs a stored discovery, an execution a stored binding, and a result a
// prepared execution.
struct Context {
    pr::PortableRuntimeRegistry registry;
    pr::RuntimeDefinition definition;
    pr::AdapterManifest adapter;
    fs::path store_path;
    pr::PortableRuntimeStore store;
    // Another program on the same home changes the store under the same
    // hold: a change never replaces one made since this read.
    std::optional<platform::UniqueFd> held;
};

// Gathers what the entry points share. An unknown runtime or adapter is refused before the folder
// is held, and a failure after that drops the context and its hold with it.
std::expected<Context, std::string> look_up(const fs::path& app_data_dir, const std::string& definition_id) {
    auto registry = pr::load_portable_runtime_registry();
    if (!registry) return std::unexpected(registry.error());
    Context c;
    const pr::RuntimeDefinition* definition = nullptr;
    for (const auto& d : registry->runtime_definitions)
        if (d.runtime_definition_id == definition_id) { definition = &d; break; }
    if (!definition) return fail("PORTABLE_RUNTIME_DEFINITION_NOT_REGISTERED");
    const pr::AdapterManifest* adapter = nullptr;
    for (const auto& a : registry->adapters)
        if (a.adapter_id == definition->adapter_id) { adapter = &a; break; }
    if (!adapter) return fail("PORTABLE_RUNTIME_ADAPTER_NOT_REGISTERED");
    // Definition and adapter are copied so that the context does not depend on pointers into the
    // local registry, which is moved away below.
    c.definition = *definition;
    c.adapter = *adapter;
    c.store_path = portable_runtime_store_path(app_data_dir);
    // Taken before the read: with the hold taken after it, another program could change the store
    // in between and the later write would undo that change.
    c.held = hold_store_folder(c.store_path.parent_path());
    auto loaded = load_or_create_portable_runtime_store(c.store_path, *registry);
    if (!loaded) return std::unexpected(loaded.error());
    c.store = std::move(loaded->first);
    c.registry = std::move(*registry);
    return c;
}

// Builds the object for a log line. The values are copied because the elements of an initializer
// list are const, and a key given twice keeps its last value.
json::Value event(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
}

// An absent text becomes JSON null, so the member is present in the event either way.
json::Value optional_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }

// The pointer leads into the store's vector and is good only until bindings are added or removed.
// Null means that the id is not there.
const pr::UserApprovedBindingRecord* find_binding(const pr::PortableRuntimeStore& store, const std::string& id) {
    for (const auto& b : store.bindings)
        if (b.binding_id == id) return &b;
    return nullptr;
}

// Writes the store, then logs its change. A store replaced whose folder could
// not be flushed holds the change all the same: it is logged before the
// failure is answered, so the log never lacks a change the store holds.
std::expected<void, std::string> commit_change(Context& c, const fs::path& app_data_dir, const json::Value& change) {
    auto written = write_portable_runtime_store(c.store_path, c.store);
    // Other write failures return here with nothing logged. The failed folder sync alone goes on,
    // since by then the file has been replaced.
    if (!written && !error::failed_with(written.error(), "PORTABLE_RUNTIME_STORE_DIRECTORY_SYNC_FAILED")) return written;
    auto logged = append_portable_runtime_mutation(portable_runtime_mutation_log_path(app_data_dir), change);
    // Released after the append, so log lines follow the order of the store changes, and before
    // the caller goes on to the truth.
    c.held.reset();
    // If the folder sync and the log both failed, the sync failure is the one answered.
    if (!written) return written;
    return logged;
}

}  // namespace

// Ties a runtime to one candidate of a stored discovery, replacing the binding it had. The
// discovery and the candidate must both be found by id, otherwise nothing is written.
std::expected<ai_settings::PortableRuntimeBindingResult, std::string> portable_runtime_bind(
    const fs::path& app_data_dir, ai_settings::PortableRuntimeBindingRequest request) {
    auto c = look_up(app_data_dir, request.runtime_definition_id);
    if (!c) return std::unexpected(c.error());
    const pr::EnvironmentDiscoveryResult* discovery = nullptr;
    for (const auto& d : c->store.discoveries)
        if (d.discovery_id == request.discovery_id) discovery = &d;
    if (!discovery) return fail("PORTABLE_RUNTIME_DISCOVERY_NOT_FOUND");
    const pr::RuntimeCandidate* candidate = nullptr;
    for (const auto& k : discovery->candidates)
        if (k.candidate_id == request.selection.selected_candidate_id) candidate = &k;
    if (!candidate) return fail("PORTABLE_BINDING_CANDIDATE_NOT_FOUND");
    auto& selection = request.selection;
    // For a runtime that a person carries work to, missing installation details are filled in from
    // the candidate and given ones are kept. The two transports are overwritten from the adapter,
    // so a request cannot choose its own.
    if (c->adapter.requires_human_transfer) {
        if (!selection.installation_identity) selection.installation_identity = candidate->candidate_id;
        if (!selection.installation_path_reference)
            selection.installation_path_reference = candidate->installation_or_account_reference;
        selection.handoff_transport = c->adapter.handoff_transport;
        selection.result_return_transport = c->adapter.result_return_transport;
    }
    const std::string now = epoch_millis_text();
    auto binding = pr::create_portable_binding(c->definition, c->adapter, *discovery, selection, now);
    if (!binding) return std::unexpected(binding.error());
    // Read before the erase below, which would otherwise remove the id that the event and the
    // answer report.
    std::optional<std::string> previous;
    for (const auto& b : c->store.bindings)
        if (b.runtime_definition_id == binding->runtime_definition_id) { previous = b.binding_id; break; }
    // Clears every binding of this runtime before the new one is added, so the store ends with
    // exactly one for it; bindings of other runtimes stay.
    std::erase_if(c->store.bindings,
                  [&](const auto& b) { return b.runtime_definition_id == binding->runtime_definition_id; });
    c->store.bindings.push_back(*binding);
    // The event records execution_authorized as false because a binding is only a selection:
    // running still needs an admission that comes out as EXECUTABLE.
    if (auto logged = commit_change(
            *c, app_data_dir,
            event({{"event_type", json::Value("PORTABLE_RUNTIME_BINDING_REPLACED")},
                   {"binding_id", json::Value(binding->binding_id)},
                   {"execution_authorized", json::Value(false)},
                   {"occurred_at", json::Value(now)},
                   {"previous_binding_id", optional_text(previous)},
                   {"provider_calls_performed", json::Value(false)},
                   {"runtime_definition_id", json::Value(binding->runtime_definition_id)},
                   {"selected_candidate_id", json::Value(binding->selected_candidate_id)}}));
        !logged)
        return std::unexpected(logged.error());
    // The binding is already stored and logged here, so a failure from the truth does not take it
    // back.
    if (truth_runtime_id_for_portable_runtime(binding->runtime_definition_id))
        if (auto truth = record_portable_binding_truth(app_data_dir, *binding); !truth)
            return std::unexpected(truth.error());
    ai_settings::PortableRuntimeBindingResult result;
    result.binding = std::move(*binding);
    result.persistence_path = path_display_text(c->store_path);
    result.previous_binding_id = std::move(previous);
    return result;
}

// Answers whether the bound runtime could run now, without recording the decision. Preparing does
// not rely on an earlier answer from here; it asks the same question again with its own request.
std::expected<pr::PortableAdmissionDecision, std::string> portable_runtime_admit(
    const fs::path& app_data_dir, const ai_settings::PortableRuntimeAdmissionRequest& request) {
    auto c = look_up(app_data_dir, request.runtime_definition_id);
    if (!c) return std::unexpected(c.error());
    const auto* binding = find_binding(c->store, request.binding_id);
    if (!binding) return fail("PORTABLE_RUNTIME_BINDING_NOT_FOUND");
    return pr::admit_portable_runtime(c->definition, *binding, request.authority, request.approval, request.budget,
                                      request.observation);
}

// Admits the request anew and, if it is executable, registers an execution and saves it. Envelopes
// are built before the store is changed, so a refusal from one of them leaves nothing behind.
std::expected<ai_settings::PortableRuntimePrepareExecutionResult, std::string> portable_runtime_prepare_execution(
    const fs::path& app_data_dir, const ai_settings::PortableRuntimePrepareExecutionRequest& request,
    const WorkLineageCheck& lineage) {
    const auto& admission = request.admission;
    auto c = look_up(app_data_dir, admission.runtime_definition_id);
    if (!c) return std::unexpected(c.error());
    const auto* found = find_binding(c->store, admission.binding_id);
    if (!found) return fail("PORTABLE_RUNTIME_BINDING_NOT_FOUND");
    // A copy, so the steps below do not rest on a pointer into a store that is about to change.
    const pr::UserApprovedBindingRecord binding = *found;
    ai_settings::PortableRuntimePrepareExecutionResult result;
    result.persistence_path = path_display_text(c->store_path);
    result.decision = pr::admit_portable_runtime(c->definition, binding, admission.authority, admission.approval,
                                                 admission.budget, admission.observation);
    // A refused admission is a normal answer: the caller gets the decision without an execution,
    // and nothing is registered, written or logged.
    if (result.decision.state != "EXECUTABLE") return result;
    std::string work_id = request.work_id;
    // Work that a person carries over must have its id confirmed by the caller's check. The id the
    // check returns, not the one requested, goes into the execution and the handoff.
    if (c->adapter.requires_human_transfer) {
        if (!lineage) return fail("PORTABLE_EXECUTION_WORK_LINEAGE_UNCONFIRMED");
        auto confirmed = lineage(request.work_id);
        if (!confirmed) return std::unexpected(confirmed.error());
        work_id = *confirmed;
    }
    auto execution = pr::create_portable_execution_envelope(c->definition, binding.binding_id, result.decision,
                                                            request.execution_id, work_id, request.correlation_id,
                                                            request.input_digest, request.requested_at);
    if (!execution) return std::unexpected(execution.error());
    if (c->adapter.requires_human_transfer) {
        pr::PortableHandoffAuthority authority{work_id, c->definition.runtime_definition_id, binding.binding_id,
                                               result.decision.authority_digest, result.decision.state};
        auto handoff = pr::create_portable_handoff_envelope(c->definition, c->adapter, binding, authority, *execution);
        if (!handoff) return std::unexpected(handoff.error());
        result.handoff = std::move(*handoff);
    }
    // Changes the store in memory only. If the registration is refused, the function returns
    // before the write and the file stays as it was.
    if (auto r = pr::register_portable_execution(c->store, *execution); !r) return std::unexpected(r.error());
    const auto& e = *execution;
    if (auto logged = commit_change(
            *c, app_data_dir,
            event({{"event_type", json::Value("PORTABLE_RUNTIME_EXECUTION_PREPARED")},
                   {"approval_id", json::Value(e.approval_id)},
                   {"binding_id", json::Value(e.binding_id)},
                   {"budget_reservation_id", json::Value(e.budget_reservation_id)},
                   {"correlation_id", json::Value(e.correlation_id)},
                   {"execution_id", json::Value(e.execution_id)},
                   {"handoff_packet_digest",
                    result.handoff ? json::Value(result.handoff->packet_digest) : json::Value()},
                   {"occurred_at", json::Value(epoch_millis_text())},
                   {"provider_calls_performed", json::Value(false)},
                   {"runtime_definition_id", json::Value(e.runtime_definition_id)}}));
        !logged)
        return std::unexpected(logged.error());
    // Has to come after the event is built, since e refers to the same object that is moved from
    // here.
    result.execution = std::move(*execution);
    // Both flags are set after the store and the log took the execution, so an answer that says
    // consumed has a saved execution behind it.
    result.approval_consumed = true;
    result.budget_consumed = true;
    return result;
}

// Accepts a result for an execution that was prepared earlier and is still in the store, then
// saves it, logs it and updates the truth.
std::expected<ai_settings::PortableRuntimeResultImportResult, std::string> portable_runtime_import_result(
    const fs::path& app_data_dir, const ai_settings::PortableRuntimeResultImportRequest& request) {
    auto c = look_up(app_data_dir, request.execution.runtime_definition_id);
    if (!c) return std::unexpected(c.error());
    const pr::PortableExecutionEnvelope* prepared = nullptr;
    for (const auto& p : c->store.prepared_executions)
        if (p.execution_id == request.execution.execution_id) { prepared = &p; break; }
    if (!prepared) return fail("PORTABLE_RESULT_PREPARED_EXECUTION_NOT_FOUND");
    // A matching id is not enough: the whole envelope must equal the stored one, so a request with
    // the right execution_id but another input digest is refused.
    if (!(*prepared == request.execution)) return fail("PORTABLE_RESULT_PREPARED_EXECUTION_MISMATCH");
    // Works from the stored envelope and is handed the store's own list of imported results, which
    // belongs to the store that commit_change writes next.
    auto imported = pr::import_portable_result(*prepared, request.result, c->store.imported_results);
    if (!imported) return std::unexpected(imported.error());
    if (auto logged = commit_change(
            *c, app_data_dir,
            event({{"event_type", json::Value("PORTABLE_RUNTIME_RESULT_IMPORTED")},
                   {"binding_id", json::Value(request.execution.binding_id)},
                   {"correlation_id", json::Value(imported->correlation_id)},
                   {"execution_id", json::Value(imported->execution_id)},
                   {"occurred_at", json::Value(epoch_millis_text())},
                   {"result_digest", json::Value(imported->result_digest)},
                   {"runtime_definition_id", json::Value(request.execution.runtime_definition_id)},
                   {"status", json::Value(imported->status)}}));
        !logged)
        return std::unexpected(logged.error());
    // A result the truth did not take fails the import, so for the runtimes
    // the truth maps an answer always says it was recorded there. The truth
    // maps three portable runtimes: a "chatgpt" result has no truth runtime,
    // is not refused for it, and is answered as not recorded there.
    const bool mapped = truth_runtime_id_for_portable_runtime(request.execution.runtime_definition_id).has_value();
    // Runs after the commit, so if the truth fails, the command fails although the import is
    // already in the store and the log.
    if (mapped)
        if (auto truth = record_portable_result_truth(app_data_dir, request.result); !truth)
            return std::unexpected(truth.error());
    ai_settings::PortableRuntimeResultImportResult result;
    result.canonical_runtime_truth_updated = mapped;
    result.execution_id = imported->execution_id;
    result.correlation_id = imported->correlation_id;
    result.result_digest = imported->result_digest;
    result.status = imported->status;
    result.persistence_path = path_display_text(c->store_path);
    return result;
}

}  // namespace ai_settings_runtime
