// A local runtime as detection sees it, and a person's explicit selection,
// for the detection tests; Ollama as a direct probe and the portable registry
// see it, for the detection and portable-projection tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ai_detect_v2/records.hpp"
#include "portable_runtime/registry.hpp"

namespace ai_detect_fixtures {

namespace ad = ai_detect_v2;
namespace pr = portable_runtime;

inline ad::DynamicCatalogEntryV2 catalog_entry(std::string model = "llama3") {
    ad::DynamicCatalogEntryV2 e;
    e.provider_reference = "provider-ref://local";
    e.resource_type = "MODEL";
    e.resource_id = "model/" + model;
    e.publisher = "meta";
    e.model_family = "llama";
    e.model_id = model;
    e.version = "8b";
    e.serving_mode = "LOCAL_PROCESS";
    e.endpoint_type = "LOOPBACK";
    e.regions = {"local"};
    e.launch_stage = "GA";
    e.availability_state = "AVAILABLE";
    e.authentication_mode = "NONE";
    e.protocol = "REST_JSON";
    e.runtime_class = "LOCAL";
    e.capability_set = {"model.generate"};
    e.modalities = {"TEXT"};
    e.context_constraints = {"8192"};
    e.quota_constraints = {"NONE"};
    e.security_constraints = {"LOOPBACK_ONLY"};
    e.data_boundary_constraints = {"DEVICE"};
    e.discovery_source = "LOCAL_ENDPOINT_DESCRIPTOR";
    e.source_reference = "catalog://local/" + model;
    e.observed_at_epoch_seconds = 1'700'000'000;
    return e;
}

// Baseline that discovery accepts as Identified. It is built anew on each call, so a test can
// break one field and the next call still starts from the accepted values.
inline ad::RuntimeDiscoveryObservationV2 observation() {
    ad::RuntimeDiscoveryObservationV2 o;
    o.observation_id = "observation:ollama";
    o.identity_fingerprint = "fingerprint:ollama";
    o.provider_reference = "provider-ref://local";
    o.protocol = "REST_JSON";
    o.runtime_class = "LOCAL";
    o.serving_mode = "LOCAL_PROCESS";
    o.region_observations = {"local"};
    // Policy evaluation needs both markers: without SECRET_MATERIAL_EXCLUDED the candidate ends up
    // BlockedWithCause.
    o.security_observations = {"READ_ONLY_DISCOVERY", "SECRET_MATERIAL_EXCLUDED"};
    o.capability_observations = {{"model.generate", {"GENERATE"}, {"evidence://generate"}}};
    o.catalog_entries = {catalog_entry()};
    o.source_references = {"probe://ollama"};
    o.observed_at_epoch_seconds = 1'700'000'000;
    o.read_only = true;
    // Shows up in diagnostics only when identification falls short: with the protocol removed,
    // this flag adds the note that an installation does not prove availability.
    o.installation_observed = true;
    return o;
}

inline ad::ExternalReferenceV2 reference(std::string id, std::string kind) {
    return {std::move(id), std::move(kind), "reference://" + kind, std::nullopt, false, false};
}

// The default lies 100 seconds after the time set in observation(), because binding refuses a
// selection older than what was observed. An equal time is still accepted.
inline ad::ExplicitBindingSelectionV2 selection(std::uint64_t at = 1'700'000'100) {
    ad::ExplicitBindingSelectionV2 s;
    s.approval_reference = "approval-ref://person";
    // The kind has to match the slot it fills, and the ids have to differ between slots, or
    // binding refuses the selection.
    s.references.runtime = reference("runtime:ollama", "RUNTIME");
    s.references.model = reference("model:llama3", "MODEL");
    s.selected_at_epoch_seconds = at;
    s.confirmed_by_user = true;
    return s;
}

// Ollama on loopback as a direct probe observes it: read-only, generating text.
inline ad::RuntimeDiscoveryObservationV2 ollama_probe_observation() {
    ad::RuntimeDiscoveryObservationV2 o;
    o.observation_id = "observation:ollama";
    o.identity_fingerprint = "fingerprint";
    o.protocol = "REST_JSON";
    o.runtime_class = "LOCAL";
    o.serving_mode = "LOCAL_PROCESS";
    o.security_observations = {"READ_ONLY_DISCOVERY", "SECRET_MATERIAL_EXCLUDED"};
    // This id differs from the "model.generate" of observation(), so capability validation must
    // ask for "runtime.text.generate" here.
    o.capability_observations = {{"runtime.text.generate", {"GENERATE"}, {"evidence://1"}}};
    o.source_references = {"probe://ollama"};
    o.observed_at_epoch_seconds = 1'700'000'000;
    o.read_only = true;
    return o;
}

// The registry's Ollama definition and adapter, and a ready candidate for it.
struct OllamaPortable {
    pr::RuntimeDefinition definition;
    pr::AdapterManifest adapter;
    pr::RuntimeCandidate candidate;
    // Requires a registry that loads and holds both ids, since the results are dereferenced
    // directly. The definition is found first because its adapter_id selects the adapter. Both are
    // copied, so they outlive the local registry.
    OllamaPortable() {
        auto r = *pr::load_portable_runtime_registry();
        definition = *std::ranges::find(r.runtime_definitions, "ollama.local", &pr::RuntimeDefinition::runtime_definition_id);
        adapter = *std::ranges::find(r.adapters, definition.adapter_id, &pr::AdapterManifest::adapter_id);
        candidate.candidate_id = "candidate:0123456789abcdef0123";
        candidate.runtime_definition_id = "ollama.local";
        candidate.candidate_identity = "ollama";
        candidate.installation_or_account_reference = "loopback-ref://127.0.0.1:11434";
        // The loopback reference repeats the installation reference on purpose: projection is
        // expected to list it once among the sources.
        candidate.location_candidates = {"loopback-ref://127.0.0.1:11434", "local"};
        // Must be a name the adapter has an alias for; projection refuses others, such as
        // "SUMMARIZE".
        candidate.capability_observations = {"GENERATE_TEXT"};
        candidate.availability_state = "READY";
    }
};

// A person's bound choice of that candidate, with llama3.
inline pr::UserApprovedBindingRecord ollama_binding() {
    pr::UserApprovedBindingRecord b;
    b.binding_id = "binding:00112233445566778899";
    b.runtime_definition_id = "ollama.local";
    b.selected_candidate_id = "candidate:0123456789abcdef0123";
    b.model_reference = "llama3";
    b.project_reference = "project-ref://lab";
    b.policy_state = "USER_APPROVED_BINDING";
    b.approval_reference = "approval-ref://person";
    b.binding_state = "BOUND";
    // Milliseconds as text, read as 1765000000 seconds. That is later than the probe observation's
    // 1700000000, as a selection has to be.
    b.created_at = "1765000000123";
    return b;
}

}  // namespace ai_detect_fixtures
