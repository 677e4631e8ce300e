// Registries with real (non-test) loopback grants, and scopes that register
// endpoints on a local port, for the network runtime tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "embedded/documents.hpp"
#include "network_runtime_discovery/records.hpp"
#include "network_runtime_discovery/registry.hpp"

namespace network_fixtures {

namespace nrd = network_runtime_discovery;

// These four names tie the records together: the grant, the approval and the scope refer to each
// other through them, so changing one in a single place breaks the lookup.
inline const char* const AUTHORITY = "authority-ref://loopback-lab";
inline const char* const SCOPE = "network-scope:loopback-lab";
inline const char* const APPROVAL = "approval-ref://loopback-lab";
inline const char* const ENDPOINT = "runtime:loopback-a";

// Deliberately wider than scope(): it names a second endpoint, a second address range and a second
// protocol, so tests can tell a refusal by the scope from one by the grant. The port range takes
// in the ports the kernel hands to the loopback servers.
inline nrd::NetworkRuntimeAuthorityGrant grant() {
    nrd::NetworkRuntimeAuthorityGrant g;
    g.authority_reference = AUTHORITY;
    g.scope_id = SCOPE;
    g.status = "APPROVED";
    g.read_only_required = true;
    g.endpoint_ids = {ENDPOINT, "runtime:loopback-b"};
    g.approved_hostnames = {"127.0.0.1", "localhost"};
    g.approved_cidrs = {"127.0.0.0/8", "10.0.0.0/8"};
    g.approved_port_ranges = {{1024, 65535}};
    g.runtime_classes = {"LOCAL", "PRIVATE_ENTERPRISE"};
    g.protocols = {"OPENAI_COMPATIBLE_HTTP", "OLLAMA_HTTP"};
    g.project_references = {"project-ref://lab"};
    return g;
}

// The window from 1'000 to 4'000'000'000 holds the fixed times the tests use, which lie around
// 1'700'000'000. Binding fails for a candidate with a capability outside the two listed here.
inline nrd::NetworkRuntimeBindingApproval approval() {
    nrd::NetworkRuntimeBindingApproval a;
    a.approval_reference = APPROVAL;
    a.authority_reference = AUTHORITY;
    a.endpoint_id = ENDPOINT;
    a.status = "APPROVED";
    a.protocol = "OPENAI_COMPATIBLE_HTTP";
    a.approved_capability_ids = {"runtime.health.observe", "runtime.text.generate"};
    a.approved_by_reference = "authority-owner-ref://lab-owner";
    a.not_before_epoch_seconds = 1'000;
    a.expires_at_epoch_seconds = 4'000'000'000;
    return a;
}

// Starts from the built-in registry and replaces only the grants and approvals, so the other
// fields keep the values the loader gave them. Tests pass an altered grant or approval to see it
// take effect.
inline std::string authority_text(const nrd::NetworkRuntimeAuthorityGrant& g = grant(),
                                  const nrd::NetworkRuntimeBindingApproval& a = approval()) {
    auto base = nrd::load_network_runtime_authority_registry();
    auto registry = *base;
    registry.authority_grants = {g};
    registry.binding_approvals = {a};
    return *json::to_pretty(registry);
}

// Owns the texts the operations read.
struct Registries {
    std::string policy = std::string(embedded::network_runtime_discovery_policy_registry());
    std::string authority = authority_text();
    nrd::NetworkRegistryTexts texts() const { return {policy, authority}; }
};

inline nrd::NetworkRuntimeEndpoint endpoint(std::uint16_t port, std::string path = "/v1/models",
                                            std::string host = "127.0.0.1") {
    nrd::NetworkRuntimeEndpoint e;
    e.endpoint_id = ENDPOINT;
    e.uri = "http://" + host + ":" + std::to_string(port) + path;
    e.discovery_source = "CONFIGURED_ENDPOINT";
    e.runtime_class = "LOCAL";
    e.hostname = host;
    e.port = port;
    e.expected_protocol = "OPENAI_COMPATIBLE_HTTP";
    e.project_reference = "project-ref://lab";
    return e;
}

inline nrd::NetworkDiscoveryScope scope(nrd::NetworkRuntimeEndpoint e) {
    nrd::NetworkDiscoveryScope s;
    s.scope_id = SCOPE;
    s.authority_reference = AUTHORITY;
    s.approved_hostnames = {e.hostname};
    s.approved_cidrs = {"127.0.0.0/8"};
    s.approved_ports = {e.port};
    s.read_only = true;
    // Must come last, because the hostname and port above are read from e before it is moved away.
    s.registered_endpoints = {std::move(e)};
    return s;
}

// The default byte limit of 65536 is the largest the probe accepts; 65537 is refused as an invalid
// limit.
inline nrd::NetworkProbeRequest probe_request(std::uint64_t timeout_ms = 2000, std::uint64_t max_bytes = 65536) {
    return {ENDPOINT, 1'700'000'000, timeout_ms, json::Usize{max_bytes}, std::nullopt};
}

// Lists its capabilities out of alphabetical order, which lets a test see that the probe keeps the
// server's order.
inline const char* const RUNTIME_METADATA =
    R"({"protocol":"OPENAI_COMPATIBLE_HTTP","serving_engine":"vllm","runtime_version":"0.6.1",)"
    R"("capability_ids":["runtime.text.generate","runtime.health.observe"]})";

// What a successful probe of the lab endpoint reports.
inline nrd::NetworkRuntimeObservation observation(std::uint64_t at = 1'700'000'000) {
    nrd::NetworkRuntimeObservation o;
    o.observation_id = "network-observation:lab";
    o.endpoint_id = ENDPOINT;
    // Fixed to port 11434, so a test that registers another port or host must replace this field
    // before evaluating.
    o.endpoint_uri = endpoint(11434).uri;
    o.reachable = o.dns_resolved = o.gateway_reachable = true;
    o.ip_addresses = {"127.0.0.1"};
    o.hostname_observed = "127.0.0.1";
    o.server_metadata_reference = "network-response-sha256://" + std::string(64, 'a');
    o.protocol = "OPENAI_COMPATIBLE_HTTP";
    o.serving_engine = "vllm";
    o.runtime_version = "0.6.1";
    o.project_reference = "project-ref://lab";
    // One capability fewer than the approval lists, which leaves room for tests to add an approved
    // one.
    o.capability_ids = {"runtime.text.generate"};
    o.authentication_succeeded = true;
    o.source_references = {"network-probe://runtime:loopback-a"};
    o.observed_at_epoch_seconds = at;
    o.read_only = true;
    o.diagnostics = {"SINGLE_REGISTERED_ENDPOINT_PROBED"};
    return o;
}

}  // namespace network_fixtures
