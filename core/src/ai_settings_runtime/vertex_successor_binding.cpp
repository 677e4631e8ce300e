/*
 * Writes the Vertex AI successor binding into the settings store and reports whether a stored
 * binding is complete. The authority supplies the object ids, and the same ids link the settings
 * JSON, the typed registry records and the later lookup. Binding copies the loaded envelope,
 * changes the copies, commits them under the loaded revision and then reads the store again for
 * its summary. It is refused once the approval is consumed or a provider execution has been
 * observed. The writer and the reader depend on the same ids and state words, so a change to one
 * has to be matched in the other.
 */
#include "ai_settings_runtime/vertex_successor_binding.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ai_settings_runtime/settings.hpp"
#include "ai_settings_runtime/store.hpp"
#include "portable_runtime/registry.hpp"
#include "error/fail.hpp"

namespace ai_settings_runtime {

namespace fs = std::filesystem;
using ai_settings::successor_binding_metadata;

namespace {

// Goes into both the settings JSON and the typed connection record, so the two projections name
// the same endpoint.
constexpr const char* VERTEX_ENDPOINT = "https://us-central1-aiplatform.googleapis.com";
// This word is only compared in the code below. Binding writes PROGRAM_APPROVAL_BOUND in the
// places where this one is looked for.
constexpr const char* CONSUMED = "PROGRAM_APPROVAL_CONSUMED";

using error::fail;
// Returns a pointer into the caller's list, valid only while that list lives and is not changed.
// With duplicate ids the first record wins.
template <class R>
const R* find_id(const std::vector<R>& list, const std::string& id) {
    for (const auto& r : list)
        if (r.metadata.id == id) return &r;
    return nullptr;
}

template <class R>
void upsert(std::vector<R>& list, R record) {
    // Removes each record with the same id, then appends the new one. Ids a, b, a with a new a
    // become b, a, so duplicates collapse and the replaced record moves to the end. The erase has
    // to run before the move, because its test still reads the id of the new record.
    std::erase_if(list, [&](const R& r) { return r.metadata.id == record.metadata.id; });
    list.push_back(std::move(record));
}

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object o;
    // A key given twice keeps its last value. Values are copied, since the elements of an
    // initializer list are const.
    for (const auto& [k, v] : members) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
}

json::Value texts(std::initializer_list<const char*> items) {
    json::Array a;
    for (const char* s : items) a.emplace_back(s);
    return json::Value(std::move(a));
}

// Inserts an empty object at `key` when missing; nullptr when the member is not an object.
json::Object* member_object(json::Object& parent, const char* key) {
    if (!parent.find(key)) parent.insert_or_assign(key, json::Value(json::Object{}));
    // Looks the key up again because the member may have just been inserted. The result points
    // into the parent, so callers should finish with it before they insert into the parent again.
    json::Value* v = parent.find(key);
    return v->is_object() ? &v->as_object() : nullptr;
}

}  // namespace

SuccessorApprovalState successor_approval_state(const ai_settings::AiSettingsEnvelope& envelope,
                                                const VertexSuccessorAuthority& authority) {
    const auto& ids = authority.settings_binding;
    const auto& r = envelope.objects;
    SuccessorApprovalState state;
    // The consumed state may stand in an authorization observation, in the connection record or in
    // the settings JSON, and any one of them is enough. The ids must match, so a consumed approval
    // for another identity or connection has no effect here.
    state.approval_consumed =
        std::any_of(r.authorization_observations.begin(), r.authorization_observations.end(),
                    [&](const auto& a) { return a.target_identity_id == ids.identity_id && a.authorization_state == CONSUMED; }) ||
        std::any_of(r.connections.begin(), r.connections.end(),
                    [&](const auto& c) { return c.metadata.id == ids.connection_id && c.authorization_state == CONSUMED; });
    // Follows ai_identities, the identity id, connections and then the first array element. A
    // missing or wrongly typed step ends the search without an error. This branch can only set the
    // flag, so it never undoes what the registry records showed. Only the first connection counts,
    // which fits the single-element array that binding writes.
    if (const json::Value* identity = envelope.settings.get("ai_identities"))
        if (const json::Value* i = identity->get(ids.identity_id))
            if (const json::Value* connections = i->get("connections");
                connections && connections->is_array() && !connections->as_array().empty())
                if (const json::Value* s = connections->as_array()[0].get("authorization_state");
                    s && s->is_string() && s->as_string() == CONSUMED)
                    state.approval_consumed = true;
    state.provider_execution_observed =
        std::any_of(r.execution_proofs.begin(), r.execution_proofs.end(), [&](const auto& p) {
            // A proof counts only with the completed state, a result digest and at least one
            // evidence reference, all in the same record. Two incomplete proofs do not add up to
            // one.
            return p.target_identity_id == ids.identity_id && p.connection_id == ids.connection_id &&
                   p.execution_state == "COMPLETED_WITH_OBSERVED_PROVIDER_RESULT" && p.result_digest &&
                   !p.evidence_refs.empty();
        });
    return state;
}

// On success current_api_display_name is set. Binding relies on this and dereferences it without a
// further test. The first definition with the Vertex id decides, so a missing API name there is an
// error even if a later duplicate has one.
std::expected<portable_runtime::RuntimeDisplayMetadata, std::string> vertex_portable_display_metadata() {
    auto registry = portable_runtime::load_portable_runtime_registry();
    if (!registry) return std::unexpected(registry.error());
    for (const auto& d : registry->runtime_definitions) {
        if (d.runtime_definition_id != "vertex-ai") continue;
        if (!d.display_metadata.current_api_display_name)
            return fail("VERTEX_PORTABLE_RUNTIME_API_DISPLAY_METADATA_MISSING");
        return d.display_metadata;
    }
    return fail("VERTEX_PORTABLE_RUNTIME_DISPLAY_METADATA_MISSING");
}

std::expected<ai_settings::VertexSuccessorSettingsBinding, std::string> read_vertex_successor_settings_binding(
    const fs::path& store) {
    auto authority = load_vertex_successor_authority();
    if (!authority) return std::unexpected(authority.error());
    auto loaded = load_settings_store(store);
    if (!loaded) return std::unexpected(loaded.error());
    // The loader's result has two levels: an error means loading failed, while an empty optional
    // means there is no store. Both are tested before the double dereference below.
    if (!*loaded) return fail("VERTEX_SUCCESSOR_SETTINGS_STORE_MISSING");
    const auto& envelope = **loaded;
    const auto& ids = authority->settings_binding;
    const auto& r = envelope.objects;
    const auto flags = successor_approval_state(envelope, *authority);
    // Each lookup may give a null pointer. That is not an error here; it only makes the enabled
    // test below false.
    const auto* identity = find_id(r.identities, ids.identity_id);
    const auto* model = find_id(r.models, ids.model_object_id);
    const auto* connection = find_id(r.connections, ids.connection_id);
    const auto* route = find_id(r.runtime_routes, ids.runtime_route_id);
    const auto* capability = find_id(r.capabilities, ids.capability_id);
    const auto* policy = find_id(r.usage_policies, ids.usage_policy_id);
    const auto* validation = find_id(r.validations, ids.validation_record_id);
    // One binding record must carry all of these ids together. The capability list has to equal a
    // list of exactly one id, so a binding with an additional capability does not match.
    const bool bound = std::any_of(r.bindings.begin(), r.bindings.end(), [&](const auto& b) {
        return b.ai_identity_id == ids.identity_id && b.model_id == ids.model_object_id &&
               b.connection_id == ids.connection_id && b.runtime_route_id == ids.runtime_route_id &&
               b.capability_ids == std::vector<std::string>{ids.capability_id} &&
               b.usage_policy_id == ids.usage_policy_id && b.validation_record_id == ids.validation_record_id;
    });
    // The order within this chain matters: each pointer is tested before its members are read, and
    // && stops at the first false term. The state words must equal those that binding stores, such
    // as REQUIRE_APPROVAL for the policy and PASS for the validation record. Changing one there
    // without changing it here disables the binding.
    const bool enabled =
        bound && identity && identity->metadata.enabled && model &&
        model->provider_or_engine_id == authority->runtime.provider_id && model->metadata.validation_state == "VALIDATED" &&
        connection && connection->target_identity_id == ids.identity_id && connection->connection_type == "api_endpoint" &&
        connection->metadata.validation_state == "VALIDATED" && route && route->connection_id == ids.connection_id &&
        capability && capability->target_identity_id == ids.identity_id &&
        capability->capability_type == "VERTEX_GENERATE_CONTENT" && policy && policy->decision == "REQUIRE_APPROVAL" &&
        validation && validation->result == "PASS";
    ai_settings::VertexSuccessorSettingsBinding out;
    out.ids = ids;
    out.settings_enabled = enabled;
    // INVALID also covers a store in which nothing has been bound yet. The function still succeeds
    // then, so callers must look at settings_enabled and not only at the absence of an error.
    out.settings_validation_state = enabled ? "VALIDATED" : "INVALID";
    out.approval_consumed = flags.approval_consumed;
    out.provider_execution_observed = flags.provider_execution_observed;
    out.revision = envelope.revision;
    out.content_digest_sha256 = envelope.content_digest_sha256;
    return out;
}

std::expected<ai_settings::VertexSuccessorBindingResult, std::string> bind_vertex_successor_settings(
    const fs::path& store, const fs::path& journal, const std::string& expected_work_order) {
    auto authority = load_vertex_successor_authority();
    if (!authority) return std::unexpected(authority.error());
    // The caller states which work order it means to bind. The comparison comes before the store
    // is opened, so a caller holding an outdated digest is turned away without touching the
    // settings.
    if (expected_work_order != authority->work_order_sha256) return fail("VERTEX_SUCCESSOR_SETTINGS_AUTHORITY_MISMATCH");
    auto loaded = load_settings_store(store);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return fail("VERTEX_SUCCESSOR_SETTINGS_STORE_MISSING");
    const auto& envelope = **loaded;
    const auto flags = successor_approval_state(envelope, *authority);
    // This has to come before any change. The upserts below would replace a
    // PROGRAM_APPROVAL_CONSUMED record with PROGRAM_APPROVAL_BOUND, and a spent approval would
    // look unspent.
    if (flags.approval_consumed || flags.provider_execution_observed)
        return fail("VERTEX_SUCCESSOR_APPROVAL_ALREADY_CONSUMED");
    // Settings and objects are copied, so each early return below leaves the loaded envelope and
    // the store as they were. Nothing is persisted until the commit near the end.
    json::Value settings = envelope.settings;
    ai_settings::AiSettingsObjectRegistry objects = envelope.objects;
    // Taken once, so that all timestamps written by this binding are equal.
    const std::string t = epoch_millis_text();
    auto display = vertex_portable_display_metadata();
    if (!display) return std::unexpected(display.error());
    const std::string& d = display->current_display_name;
    const std::string connection_name = *display->current_api_display_name + " Endpoint";
    const auto& ids = authority->settings_binding;
    const auto& runtime = authority->runtime;
    const std::string& I = ids.identity_id;

    if (!settings.is_object()) return fail("SETTINGS_ROOT_OBJECT_REQUIRED");
    json::Object& root = settings.as_object();
    // This object becomes the only element of the identity's connections array. Its
    // authorization_state is the member that successor_approval_state reads back. The connection
    // and execution states say that nothing has been contacted yet.
    json::Value connection = object({
        {"connection_id", json::Value(ids.connection_id)},
        {"ai_identity_id", json::Value(I)},
        {"connection_type", json::Value("api_endpoint")},
        {"path", json::Value("")},
        {"url", json::Value(VERTEX_ENDPOINT)},
        {"connection_status", json::Value("not_connected")},
        {"validation_status", json::Value("needs_validation")},
        {"execution_status", json::Value("NOT_PERFORMED")},
        {"authorization_state", json::Value("PROGRAM_APPROVAL_BOUND")},
        {"metadata", object({{"bootstrap_source", json::Value("VANDR_ENGINE_RUST_VERTEX_SUCCESSOR_BINDING")},
                             {"project_id", json::Value(runtime.project_id)},
                             {"location", json::Value(runtime.location)},
                             {"model_id", json::Value(runtime.model_id)},
                             {"runtime_truth", object({{"projection_only", json::Value(true)},
                                                       {"canonical_owner", json::Value("VANDR_ENGINE_RUST")},
                                                       {"projection_state",
                                                        json::Value("AWAITING_CANONICAL_RUNTIME_TRUTH")}})}})},
    });
    // The entry is built whole and replaces an existing one under the same id; members of the old
    // entry are not merged. Other identities stay untouched.
    json::Value identity = object({
        {"id", json::Value(I)},
        {"display_name", json::Value(d)},
        {"normalized_name", json::Value("vertex_ai")},
        {"vendor", json::Value("Google Cloud")},
        {"identity_type", json::Value("remote_provider")},
        {"registration_status", json::Value("registered")},
        {"created_at", json::Value(t)},
        {"updated_at", json::Value(t)},
        {"user_registered", json::Value(true)},
        {"source", json::Value("VANDR_ENGINE_RUST_VERTEX_SUCCESSOR_BINDING")},
        {"note", json::Value("Program-bound " + d +
                             " identity using the stable vertex_ai compatibility ID. Every provider call still "
                             "requires the one-shot Rust admission gate.")},
        {"capability_profile", object({{"ai_identity_id", json::Value(I)},
                                       {"capabilities", texts({"VERTEX_GENERATE_CONTENT", "CODE_ASSISTANCE"})},
                                       {"confidence", json::Value("validated")},
                                       {"user_editable", json::Value(false)}})},
        {"connections", json::Value(json::Array{connection})},
        {"usage_policy", object({{"user_enabled", json::Value(true)},
                                 {"default_for", json::Value("none")},
                                 {"approval_policy", json::Value("always_ask")},
                                 {"auto_select", json::Value(false)},
                                 {"priority", json::Value("program_bound")},
                                 {"validate_on_startup", json::Value(true)},
                                 {"timeout_seconds", json::Value(90)},
                                 {"allow_local_commands", json::Value(false)},
                                 {"allow_external_handoff", json::Value(false)}})},
        {"projection", object({{"availability", json::Value("SETTINGS_BOUND")},
                               {"can_auto_select", json::Value(false)},
                               {"can_be_default", json::Value(false)},
                               {"can_enable", json::Value(true)},
                               {"is_selectable", json::Value(true)},
                               {"locked_reason", json::Value("Execution remains locked to the one-shot Rust admission gate.")},
                               {"next_action",
                                json::Value("Validate program authority, authentication, approval, and shared budget.")}})},
    });
    // Missing containers are created, but one of the wrong type stops the binding instead of being
    // overwritten. Each pointer is used before the next container is requested, because that
    // request may insert into root.
    json::Object* identities = member_object(root, "ai_identities");
    if (!identities) return fail("AI_IDENTITIES_OBJECT_REQUIRED");
    identities->insert_or_assign(I, std::move(identity));
    json::Object* models = member_object(root, "ai_models");
    if (!models) return fail("AI_MODELS_OBJECT_REQUIRED");
    models->insert_or_assign(ids.model_object_id, object({{"id", json::Value(ids.model_object_id)},
                                                          {"name", json::Value("Gemini 2.5 Flash")},
                                                          {"family", json::Value("gemini")},
                                                          {"local_or_remote", json::Value("REMOTE")},
                                                          {"provider_or_engine_id", json::Value(runtime.provider_id)},
                                                          {"artifact_reference", json::Value()},
                                                          {"status", json::Value("DISCOVERED_NOT_VALIDATED")}}));
    json::Object* bindings = member_object(root, "ai_bindings");
    if (!bindings) return fail("AI_BINDINGS_OBJECT_REQUIRED");
    // Keyed by the identity id, so the settings JSON holds one binding per identity and a repeated
    // run replaces it.
    bindings->insert_or_assign(I, object({{"ai_identity_id", json::Value(I)},
                                          {"model_id", json::Value(ids.model_object_id)},
                                          {"inference_engine_id", json::Value()},
                                          {"workspace_id", json::Value("GLOBAL")}}));

    const auto meta = [&](const std::string& id, const std::string& name, const char* type) {
        return successor_binding_metadata(id, name, type, t);
    };
    // The record type is deduced from the list, and the braces then fill its members by position.
    // Reordering members in the record's declaration would change the meaning of these calls,
    // possibly without a compile error where neighbours are both strings.
    upsert(objects.identities, {meta(I, d, "AI_IDENTITY"), "remote_provider"});
    upsert(objects.models, {meta(ids.model_object_id, "Gemini 2.5 Flash", "AI_MODEL"), "gemini", runtime.provider_id,
                            "REMOTE", std::nullopt});
    // The target identity and the api_endpoint type are both tested when the binding is read back.
    // PROGRAM_APPROVAL_BOUND records an approval that is in place but not spent.
    upsert(objects.connections, {meta(ids.connection_id, connection_name, "AI_CONNECTION"), "api_endpoint", I,
                                 VERTEX_ENDPOINT, "PROGRAM_APPROVAL_BOUND", "SETTINGS_BOUND_PROVIDER_NOT_CHECKED"});
    upsert(objects.runtime_routes, {meta(ids.runtime_route_id, d + " Governed Route", "RUNTIME_ROUTE"),
                                    ids.connection_id, "api_endpoint", "PENDING_ADMISSION"});
    upsert(objects.capabilities, {meta(ids.capability_id, "Gemini Generate Content", "CAPABILITY"), I,
                                  "VERTEX_GENERATE_CONTENT", "REGISTERED_NOT_EXECUTED",
                                  {authority->authority_source_path}});
    // REQUIRE_APPROVAL is the one decision that the read-back accepts. With ALLOW here, the
    // binding would be stored but reported as not enabled.
    upsert(objects.usage_policies,
           {meta(ids.usage_policy_id, d + " One-Shot Usage Policy", "USAGE_POLICY"), I, ids.connection_id,
            ids.capability_id, "GLOBAL", "REQUIRE_APPROVAL",
            "Provider execution requires the current one-shot Rust approval and shared budget.", "1.0.0"});
    // The PASS is written as a constant and covers only how the records refer to each other. The
    // work order digest ties it to the authority that the binding was made under.
    upsert(objects.validations,
           {meta(ids.validation_record_id, d + " Settings Binding Validation", "VALIDATION_RECORD"),
            "vandr-engine.vertex-successor-settings-binding.v1", "1.0.0", ids.connection_id,
            authority->work_order_sha256, "PASS",
            "The source-bound identity, model, endpoint, route, capability, policy, and binding reference graph "
            "agrees. Provider authentication and execution are not validated by this record.",
            {authority->authority_source_path}});
    ai_settings::BindingRecord binding;
    // The id is derived from the identity id, so vertex_ai gives "vertex_ai::binding". A repeated
    // run derives the same id and replaces the record instead of adding a second one. The
    // authorization and readiness observations below work the same way.
    binding.metadata = meta(I + "::binding", d + " Runtime Binding", "BINDING");
    binding.ai_identity_id = I;
    binding.model_id = ids.model_object_id;
    binding.connection_id = ids.connection_id;
    binding.runtime_route_id = ids.runtime_route_id;
    // Exactly one capability, because the read-back compares the entire list.
    binding.capability_ids = {ids.capability_id};
    binding.usage_policy_id = ids.usage_policy_id;
    binding.validation_record_id = ids.validation_record_id;
    binding.workspace_id = "GLOBAL";
    upsert(objects.bindings, std::move(binding));
    // Targets the same identity id that successor_approval_state searches for. With the BOUND
    // state it does not count as consumed, so binding again stays possible until another record
    // says otherwise.
    upsert(objects.authorization_observations,
           {meta(I + "::authorization", d + " Program Approval", "AUTHORIZATION_OBSERVATION"), I,
            "PROGRAM_APPROVAL_BOUND", "Settings projects the current program approval; Rust admission remains authoritative."});
    upsert(objects.readiness_observations,
           {meta(I + "::readiness", d + " Settings Readiness", "READINESS_OBSERVATION"), I,
            "SETTINGS_BOUND_PENDING_RUNTIME_ADMISSION",
            "Settings binding is valid; authentication, budget, approval consumption, and provider execution remain "
            "separate gates."});

    ai_settings::AiSettingsSaveInput input;
    // Passes on the revision from which the copies were made, so the commit can compare it with
    // the store's current one. Reading a newer revision here would hide a change made in between.
    input.expected_revision = envelope.revision;
    input.settings = std::move(settings);
    input.objects = std::move(objects);
    input.principal = "QX_WORK_ORDER_VERTEX_SUCCESSOR_BINDING";
    auto saved = commit_settings_mutation(store, journal, input);
    if (!saved) return std::unexpected(saved.error());
    // The summary comes from the store and not from the objects in memory, so it describes what
    // was really saved. An error at this point is returned after the commit has succeeded, so a
    // failed call does not prove that the store is unchanged.
    auto summary = read_vertex_successor_settings_binding(store);
    if (!summary) return std::unexpected(summary.error());
    ai_settings::VertexSuccessorBindingResult result;
    result.persistence = std::move(saved->persistence);
    result.mutation = std::move(saved->mutation);
    result.binding = std::move(*summary);
    return result;
}

std::expected<ai_settings::VertexSuccessorBindingResult, std::string> bind_vertex_successor(const fs::path& app_data_dir) {
    auto authority = load_vertex_successor_authority();
    if (!authority) return std::unexpected(authority.error());
    // The work order file is proved before any settings path is used. The digest passed on below
    // comes from the authority itself, so the comparison in bind_vertex_successor_settings matters
    // mainly to callers that bring their own digest.
    if (auto ok = verify_vertex_successor_authority_source(*authority); !ok) return std::unexpected(ok.error());
    return bind_vertex_successor_settings(settings_store_path(app_data_dir), settings_mutation_log_path(app_data_dir),
                                          authority->work_order_sha256);
}

}  // namespace ai_settings_runtime
