// A local runtime as detection sees it, and a person's explicit selection,
// for the detection tests.
#pragma once

#include <string>

#include "ai_detect_v2/records.hpp"

namespace ai_detect_fixtures {

namespace ad = ai_detect_v2;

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

inline ad::RuntimeDiscoveryObservationV2 observation() {
    ad::RuntimeDiscoveryObservationV2 o;
    o.observation_id = "observation:ollama";
    o.identity_fingerprint = "fingerprint:ollama";
    o.provider_reference = "provider-ref://local";
    o.protocol = "REST_JSON";
    o.runtime_class = "LOCAL";
    o.serving_mode = "LOCAL_PROCESS";
    o.region_observations = {"local"};
    o.security_observations = {"READ_ONLY_DISCOVERY", "SECRET_MATERIAL_EXCLUDED"};
    o.capability_observations = {{"model.generate", {"GENERATE"}, {"evidence://generate"}}};
    o.catalog_entries = {catalog_entry()};
    o.source_references = {"probe://ollama"};
    o.observed_at_epoch_seconds = 1'700'000'000;
    o.read_only = true;
    o.installation_observed = true;
    return o;
}

inline ad::ExternalReferenceV2 reference(std::string id, std::string kind) {
    return {std::move(id), std::move(kind), "reference://" + kind, std::nullopt, false, false};
}

inline ad::ExplicitBindingSelectionV2 selection(std::uint64_t at = 1'700'000'100) {
    ad::ExplicitBindingSelectionV2 s;
    s.approval_reference = "approval-ref://person";
    s.references.runtime = reference("runtime:ollama", "RUNTIME");
    s.references.model = reference("model:llama3", "MODEL");
    s.selected_at_epoch_seconds = at;
    s.confirmed_by_user = true;
    return s;
}

}  // namespace ai_detect_fixtures
