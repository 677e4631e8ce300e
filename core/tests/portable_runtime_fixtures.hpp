// A valid portable runtime store around one user-approved Vertex binding, for
// the store and resolver tests to bend one member at a time.
#pragma once

#include <string>
#include <utility>

#include "portable_runtime/binding.hpp"
#include "portable_runtime/records.hpp"
#include "portable_runtime/result_import.hpp"

namespace portable_fixture {

using namespace portable_runtime;

// A discovery with no candidates, as one program on the home records it in
// the runtime truth while another reads or writes it.
inline EnvironmentDiscoveryResult discovered(std::string id, std::string runtime) {
    // Sets the three members below and leaves the rest at their defaults, so the record has no
    // candidates for a resolver to find. The ids come from the caller, which lets several such
    // records stand in one store.
    EnvironmentDiscoveryResult discovery;
    discovery.discovery_id = std::move(id);
    discovery.runtime_definition_id = std::move(runtime);
    discovery.observed_at = "2026-12-17T00:00:00Z";
    return discovery;
}

// The id is the one varying member. A call with "ollama.local" thus gives a second definition that
// differs from the Vertex one by its id alone, adapter and family included.
inline RuntimeDefinition definition(std::string id = "vertex-ai") {
    RuntimeDefinition d;
    d.schema_version = "1.0.0";
    d.runtime_definition_id = std::move(id);
    d.runtime_family = "CLOUD_PROVIDER";
    // Filled by position, in the order the struct declares its members. A member added or moved
    // there would shift these texts without a compile error where the types still fit.
    d.display_metadata = {"Gemini Enterprise Agent Platform", "Google Cloud", "Gemini Enterprise Agent Platform",
                          "Gemini Enterprise Agent Platform API", {"Vertex AI"}, "aiplatform.googleapis.com"};
    d.adapter_id = "vertex-ai-portable-adapter";
    d.adapter_version = "1.0.0";
    // Must not be empty: restoration refuses a store whose definition has no capabilities.
    d.capabilities = {"GENERATE_TEXT"};
    d.auth_modes = {"APPLICATION_DEFAULT_CREDENTIALS_REFERENCE", "EXISTING_USER_CONTEXT"};
    d.binding_schema_id = "portable-runtime-binding.v1";
    d.settings_schema_id = "portable-runtime-settings.v1";
    d.health_contract_id = "portable-runtime-health.v1";
    d.result_contract_id = "portable-runtime-result.v1";
    d.evidence_policy_id = "portable-runtime-evidence.v1";
    return d;
}

// The default id links three fixtures: discovery lists this candidate, and binding takes its
// selected id from a call to this function.
inline RuntimeCandidate candidate(std::string id = "candidate:0123456789abcdef0123") {
    RuntimeCandidate c;
    c.candidate_id = std::move(id);
    c.runtime_definition_id = "vertex-ai";
    c.candidate_identity = "gcloud configuration default";
    c.installation_or_account_reference = "account-ref://gcloud-config:default";
    // Identity, project and credential repeat what binding stores. The resolver compares them, so
    // a change here needs the same change there.
    c.identity_reference = "identity-ref://sha256:5e1f";
    c.project_reference = "project-ref://acme-prod";
    // The last value says that no secret material is included; the record holds a reference to the
    // credential and not the credential.
    c.credential_reference_candidates = {{"credential-ref://gcloud-config:default", "EXISTING_USER_CONTEXT", false}};
    c.capability_observations = {"GENERATE_TEXT"};
    c.prerequisite_observations = {{"GCLOUD_CONFIGURATION", "READY"}, {"MODEL_SELECTION", "USER_SELECTION_REQUIRED"}};
    // The missing prerequisite does not stop the resolver: the unbent store resolves with this
    // state, because the user's choice of region and model stands in the binding.
    c.availability_state = "PREREQUISITE_MISSING";
    c.diagnostics = {"REGION_AND_MODEL_SELECTION_REQUIRED"};
    return c;
}

inline EnvironmentDiscoveryResult discovery(std::string id = "discovery-1") {
    EnvironmentDiscoveryResult d;
    d.discovery_id = std::move(id);
    d.environment_fingerprint = "sha256:env";
    d.runtime_definition_id = "vertex-ai";
    d.state = "PREREQUISITE_MISSING";
    // Each call builds an equal candidate, so two discoveries made here agree until a test bends
    // one of them.
    d.candidates = {candidate()};
    d.observed_at = "1767225600";
    return d;
}

// Gives the binding the id its content digests to.
inline UserApprovedBindingRecord& seal(UserApprovedBindingRecord& b) {
    // Call it after the last change to the binding. A member covered by the digest that changes
    // later leaves a stale id, which the resolver refuses. The returned reference lets a caller
    // change, seal and store in one expression.
    b.binding_id = portable_binding_identity(b).value();
    return b;
}

inline UserApprovedBindingRecord binding() {
    UserApprovedBindingRecord b;
    b.runtime_definition_id = "vertex-ai";
    // Taken from the candidate fixture and not written out, so the two ids cannot drift apart.
    b.selected_candidate_id = candidate().candidate_id;
    b.identity_reference = "identity-ref://sha256:5e1f";
    b.project_reference = "project-ref://acme-prod";
    b.location_reference = "location-ref://europe-west4";
    b.model_reference = "model-ref://gemini-2.5-pro";
    b.credential_reference = "credential-ref://gcloud-config:default";
    b.adapter_version = "1.0.0";
    b.capability_set = {"GENERATE_TEXT"};
    b.correlation_contract = "PORTABLE_RUNTIME_CORRELATION_V1";
    b.policy_state = "USER_APPROVED_BINDING";
    b.approval_reference = "approval-ref://user/7";
    b.binding_state = "BOUND";
    b.schema_version = "1.0.0";
    b.created_at = "1767225600";
    b.updated_at = "1767225600";
    // The local is returned by value, so the reference that seal gives back is copied before the
    // local ends.
    return seal(b);
}

// A successful result of the prepared execution `e`, its digest the result's own.
inline PortableResultEnvelope result_for(const PortableExecutionEnvelope& e, json::Value normalized) {
    // Execution, runtime, binding, adapter and correlation ids are copied from the envelope, so
    // the result belongs to that execution until a test bends one of them.
    PortableResultEnvelope r;
    r.execution_id = e.execution_id;
    r.runtime_definition_id = e.runtime_definition_id;
    r.binding_id = e.binding_id;
    r.adapter_id = e.adapter_id;
    r.correlation_id = e.correlation_id;
    r.status = "SUCCESS";
    // Has to come before the move in the next line; afterwards the value would be moved from and
    // the digest would no longer describe the result.
    r.result_digest = normalized_result_digest(normalized);
    r.normalized_result = std::move(normalized);
    r.evidence_refs = {"evidence://result"};
    r.completed_at = "2026-12-01T00:01:00Z";
    return r;
}

// The three records fit together: definition, discovery and binding name "vertex-ai", and the
// binding selects the candidate inside the discovery. Prepared executions, consumed ids and
// imported results stay at their defaults.
inline PortableRuntimeStore store() {
    PortableRuntimeStore s;
    s.schema_version = "2.0.0";
    s.runtime_definitions = {definition()};
    s.discoveries = {discovery()};
    s.bindings = {binding()};
    return s;
}

}  // namespace portable_fixture
