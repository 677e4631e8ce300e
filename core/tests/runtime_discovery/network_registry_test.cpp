#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "embedded/documents.hpp"
#include "network_fixtures.hpp"
#include "network_runtime_discovery/registry.hpp"
#include "network_runtime_discovery/scope.hpp"

namespace nrd = network_runtime_discovery;
namespace fx = network_fixtures;

namespace {

nrd::NetworkRuntimePolicyRegistry compiled_policy() { return *nrd::load_network_runtime_registry(); }

std::string load_policy_error(const nrd::NetworkRuntimePolicyRegistry& r) {
    auto loaded = nrd::load_network_runtime_registry(*json::to_pretty(r));
    return loaded ? "" : loaded.error();
}

}  // namespace

TEST(NetworkRuntimeRegistries, CompiledInDocumentsLoad) {
    auto policy = nrd::load_network_runtime_registry();
    ASSERT_TRUE(policy) << policy.error();
    EXPECT_EQ(policy->registry_id, "network_runtime_discovery_policy_registry");
    EXPECT_EQ(policy->direct_probe.maximum_timeout_ms, 5000u);
    EXPECT_EQ(policy->direct_probe.maximum_response_bytes.value, 65536u);
    EXPECT_EQ(policy->states.size(), 12u);

    // The test-only grant and approval built in are dropped: nothing is authorized.
    auto authority = nrd::load_network_runtime_authority_registry();
    ASSERT_TRUE(authority) << authority.error();
    EXPECT_TRUE(authority->authority_grants.empty());
    EXPECT_TRUE(authority->binding_approvals.empty());
    auto raw = json::from_text<nrd::NetworkRuntimeAuthorityRegistry>(embedded::network_runtime_authority_registry());
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->authority_grants.size(), 1u);

    EXPECT_TRUE(nrd::load_network_runtime_authority_registry(fx::authority_text()));
}

TEST(NetworkRuntimeRegistries, PolicyBoundaryAndVocabularies) {
    using Edit = std::function<void(nrd::NetworkRuntimePolicyRegistry&)>;
    const std::pair<Edit, const char*> cases[] = {
        {[](auto& r) { r.broad_port_scanning = true; }, "NETWORK_RUNTIME_POLICY_BOUNDARY_INVALID"},
        {[](auto& r) { r.automatic_binding = true; }, "NETWORK_RUNTIME_POLICY_BOUNDARY_INVALID"},
        {[](auto& r) { r.unknown_outcome = "STALE"; }, "NETWORK_RUNTIME_POLICY_BOUNDARY_INVALID"},
        {[](auto& r) { r.direct_probe.maximum_timeout_ms = 0; }, "NETWORK_RUNTIME_POLICY_BOUNDARY_INVALID"},
        {[](auto& r) { r.canonical_semantic_owner = "OTHER"; }, "NETWORK_RUNTIME_POLICY_BOUNDARY_INVALID"},
        {[](auto& r) { r.states.pop_back(); }, "NETWORK_RUNTIME_POLICY_BOUNDARY_INVALID"},
        {[](auto& r) { r.protocols.clear(); }, "NETWORK_RUNTIME_PROTOCOLS_INVALID"},
        {[](auto& r) { r.protocols.push_back(" "); }, "NETWORK_RUNTIME_PROTOCOLS_INVALID"},
        {[](auto& r) { r.protocols.push_back(r.protocols[0]); }, "NETWORK_RUNTIME_PROTOCOLS_INVALID"},
        {[](auto& r) { r.protocols.clear(); r.discovery_sources.clear(); }, "NETWORK_RUNTIME_DISCOVERY_SOURCES_INVALID"},
        {[](auto& r) { r.direct_probe.metadata_paths.clear(); }, "NETWORK_RUNTIME_METADATA_PATHS_INVALID"},
        {[](auto& r) { std::reverse(r.states.begin(), r.states.end()); r.states.push_back(r.states[0]); }, ""},
    };
    for (const auto& [edit, code] : cases) {
        auto r = compiled_policy();
        edit(r);
        EXPECT_EQ(load_policy_error(r), code);
    }
    EXPECT_EQ(nrd::load_network_runtime_registry("{").error(), "NETWORK_RUNTIME_POLICY_REGISTRY_INVALID");
}

TEST(NetworkRuntimeRegistries, GrantAndApprovalRules) {
    using GrantEdit = std::function<void(nrd::NetworkRuntimeAuthorityGrant&)>;
    const GrantEdit grant_breaks[] = {
        [](auto& g) { g.approved_port_ranges = {{0, 10}}; },
        [](auto& g) { g.approved_port_ranges = {{100, 99}}; },
        [](auto& g) { g.authority_reference = "authority://x"; },
        [](auto& g) { g.approved_hostnames.clear(); g.approved_cidrs.clear(); },
        [](auto& g) { g.read_only_required = false; },
    };
    for (const auto& edit : grant_breaks) {
        auto g = fx::grant();
        edit(g);
        EXPECT_EQ(nrd::load_network_runtime_authority_registry(fx::authority_text(g)).error(),
                  "NETWORK_RUNTIME_AUTHORITY_GRANT_INVALID");
    }
    auto a = fx::approval();
    a.expires_at_epoch_seconds = a.not_before_epoch_seconds;
    EXPECT_EQ(nrd::load_network_runtime_authority_registry(fx::authority_text(fx::grant(), a)).error(),
              "NETWORK_RUNTIME_BINDING_APPROVAL_INVALID");

    // Two grants with one reference are refused even when one of them is test-only.
    auto registry = *nrd::load_network_runtime_authority_registry(fx::authority_text());
    auto twin = fx::grant();
    twin.test_only = true;
    registry.authority_grants.push_back(twin);
    EXPECT_EQ(nrd::load_network_runtime_authority_registry(*json::to_pretty(registry)).error(),
              "NETWORK_RUNTIME_AUTHORITY_GRANT_INVALID");

    auto digest = *nrd::authority_grant_digest(fx::grant());
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto test_only = fx::grant();
    test_only.test_only = true;
    EXPECT_NE(*nrd::authority_grant_digest(test_only), digest);
    auto reordered = fx::grant();
    std::swap(reordered.endpoint_ids[0], reordered.endpoint_ids[1]);
    EXPECT_NE(*nrd::authority_grant_digest(reordered), digest);

    EXPECT_EQ(json::to_compact(nrd::NetworkRuntimeState::DriftDetected).value(), "\"DRIFT_DETECTED\"");
    EXPECT_FALSE(json::from_text<nrd::NetworkRuntimeState>("\"drift_detected\""));
    EXPECT_EQ(json::from_text<nrd::NetworkRuntimeState>("\"DRIFT_DETECTED\"").value(),
              nrd::NetworkRuntimeState::DriftDetected);
}

TEST(NetworkRuntimeScope, EndpointUriForm) {
    auto plain = nrd::parse_endpoint_uri("http://gpu-box:8080");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "gpu-box");
    EXPECT_EQ(plain->port, 8080);
    EXPECT_EQ(plain->path, "/");
    auto mixed = nrd::parse_endpoint_uri("http://GPU-Box:8080/v1/models?x=1");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->host, "gpu-box");
    EXPECT_EQ(mixed->path, "/v1/models?x=1");
    EXPECT_EQ(nrd::parse_endpoint_uri("http://h:+80")->port, 80);
    const std::pair<const char*, const char*> refused[] = {
        {"gpu-box:80", "NETWORK_RUNTIME_ENDPOINT_SCHEME_REQUIRED"},
        {"HTTP://gpu-box:80", "NETWORK_RUNTIME_ENDPOINT_SCHEME_UNSUPPORTED"},
        {"http://user@gpu-box:1", "NETWORK_RUNTIME_ENDPOINT_AUTHORITY_INVALID"},
        {"http://gpu-box", "NETWORK_RUNTIME_ENDPOINT_EXPLICIT_PORT_REQUIRED"},
        {"http://:80", "NETWORK_RUNTIME_ENDPOINT_HOSTNAME_REQUIRED"},
        {"http://gpu-box:0", "NETWORK_RUNTIME_ENDPOINT_PORT_INVALID"},
        {"http://gpu-box:65536", "NETWORK_RUNTIME_ENDPOINT_PORT_INVALID"},
        {"http://gpu-box:8a", "NETWORK_RUNTIME_ENDPOINT_PORT_INVALID"},
    };
    for (const auto& [uri, code] : refused) EXPECT_EQ(nrd::parse_endpoint_uri(uri).error(), code) << uri;
}

TEST(NetworkRuntimeScope, ReferencesAndCidrs) {
    EXPECT_TRUE(nrd::is_reference_uri("credential-ref://vault/path"));
    for (const char* bad : {"credential-ref://", "credential-ref://a b", "credential-ref://u@h", "keychain://x",
                            "credential-ref://a\u00A0b"}) {
        EXPECT_FALSE(nrd::is_reference_uri(bad)) << bad;
    }
    EXPECT_TRUE(nrd::ipv4_in_cidr("10.0.0.7", "10.0.0.0/24"));
    EXPECT_FALSE(nrd::ipv4_in_cidr("10.0.1.7", "10.0.0.0/24"));
    EXPECT_TRUE(nrd::ipv4_in_cidr("8.8.8.8", "0.0.0.0/0"));
    EXPECT_FALSE(nrd::ipv4_in_cidr("010.0.0.7", "10.0.0.0/8"));
    EXPECT_FALSE(nrd::ipv4_in_cidr("::1", "0.0.0.0/0"));
    EXPECT_FALSE(nrd::ipv4_in_cidr("10.0.0.7", "10.0.0.0/33"));

    std::vector<std::string> kinds = {"API_KEY_REFERENCE"};
    nrd::AuthenticationReference r{"credential-ref://k", "API_KEY_REFERENCE", "secret-manager-ref://k", false};
    EXPECT_TRUE(nrd::validate_authentication_reference(r, kinds));
    r.secret_material_included = true;
    EXPECT_EQ(nrd::validate_authentication_reference(r, kinds).error(), "NETWORK_RUNTIME_SECRET_MATERIAL_FORBIDDEN");
    r.secret_material_included = false;
    r.reference_kind = "PASSWORD";
    EXPECT_EQ(nrd::validate_authentication_reference(r, kinds).error(), "NETWORK_RUNTIME_AUTH_REFERENCE_KIND_UNSUPPORTED");
    r.source_uri = "file:///k";
    EXPECT_EQ(nrd::validate_authentication_reference(r, kinds).error(), "NETWORK_RUNTIME_AUTH_REFERENCE_URI_INVALID");
}

TEST(NetworkRuntimeScope, ScopeRules) {
    auto policy = compiled_policy();
    auto authority = *nrd::load_network_runtime_authority_registry(fx::authority_text());
    auto check = [&](const nrd::NetworkDiscoveryScope& s) {
        auto r = nrd::validate_discovery_scope(s, authority, policy);
        return r ? std::string() : r.error();
    };
    const auto good = fx::scope(fx::endpoint(8080));
    EXPECT_EQ(check(good), "");
    auto built_in = *nrd::load_network_runtime_authority_registry();
    EXPECT_EQ(nrd::validate_discovery_scope(good, built_in, policy).error(),
              "NETWORK_RUNTIME_REGISTERED_AUTHORITY_GRANT_REQUIRED");

    using Edit = std::function<void(nrd::NetworkDiscoveryScope&)>;
    const std::pair<Edit, const char*> cases[] = {
        {[](auto& s) { s.scope_id = " "; }, "NETWORK_RUNTIME_SCOPE_ID_REQUIRED"},
        {[](auto& s) { s.read_only = false; }, "NETWORK_RUNTIME_EXPLICIT_READ_ONLY_AUTHORITY_REQUIRED"},
        {[](auto& s) { s.scope_id = "other"; }, "NETWORK_RUNTIME_REGISTERED_AUTHORITY_GRANT_REQUIRED"},
        {[](auto& s) { s.approved_ports.clear(); }, "NETWORK_RUNTIME_REGISTERED_SCOPE_REQUIRED"},
        {[](auto& s) { s.approved_ports.push_back(80); }, "NETWORK_RUNTIME_SCOPE_EXCEEDS_AUTHORITY_GRANT"},
        {[](auto& s) { s.approved_cidrs.push_back("192.168.0.0/16"); }, "NETWORK_RUNTIME_SCOPE_EXCEEDS_AUTHORITY_GRANT"},
        {[](auto& s) { s.registered_endpoints.push_back(s.registered_endpoints[0]); },
         "NETWORK_RUNTIME_DUPLICATE_ENDPOINT_ID"},
        {[](auto& s) { s.registered_endpoints[0].endpoint_id = "runtime:elsewhere"; },
         "NETWORK_RUNTIME_ENDPOINT_OUTSIDE_AUTHORITY_GRANT"},
        {[](auto& s) { s.registered_endpoints[0].expected_protocol = "TGI_HTTP"; },
         "NETWORK_RUNTIME_ENDPOINT_OUTSIDE_AUTHORITY_GRANT"},
        {[](auto& s) { s.registered_endpoints[0].discovery_source = "PORT_SCAN"; },
         "NETWORK_RUNTIME_ENDPOINT_CLASSIFICATION_UNREGISTERED"},
        {[](auto& s) { s.registered_endpoints[0].uri = "ftp://127.0.0.1:8080/"; },
         "NETWORK_RUNTIME_ENDPOINT_SCHEME_UNSUPPORTED"},
        {[](auto& s) { s.registered_endpoints[0].port = 8081; }, "NETWORK_RUNTIME_ENDPOINT_OUTSIDE_APPROVED_SCOPE"},
        {[](auto& s) { s.registered_endpoints[0].project_reference = "project-ref://other"; },
         "NETWORK_RUNTIME_ENDPOINT_REFERENCE_OUTSIDE_SCOPE"},
        {[](auto& s) { s.registered_endpoints[0].tls_required = true; }, "NETWORK_RUNTIME_TLS_POLICY_INCOMPLETE"},
    };
    for (const auto& [edit, code] : cases) {
        auto s = good;
        edit(s);
        EXPECT_EQ(check(s), code);
    }

    // An address approved through a CIDR needs no approved host name; a name does.
    auto by_cidr = fx::scope(fx::endpoint(8080, "/v1/models", "10.0.0.7"));
    by_cidr.approved_hostnames.clear();
    by_cidr.approved_cidrs = {"10.0.0.0/8"};
    EXPECT_EQ(check(by_cidr), "");
    auto by_name = fx::scope(fx::endpoint(8080, "/v1/models", "localhost"));
    by_name.approved_hostnames = {"LOCALHOST"};
    EXPECT_EQ(check(by_name), "");
    by_name.approved_hostnames.clear();
    EXPECT_EQ(check(by_name), "NETWORK_RUNTIME_ENDPOINT_OUTSIDE_APPROVED_SCOPE");
}

// The presence rules every check of detection and discovery is written with:
// white space of any script is blank, repeats are exact.
TEST(NetworkRuntimeRegistries, PresenceRules) {
    const std::pair<const char*, bool> texts[] = {
        {"", true}, {" \t\n", true}, {"\u00a0\u2003", true}, {"x", false}, {" x ", false}};
    for (const auto& [text, blank] : texts) {
        EXPECT_EQ(nrd::require_nonblank(text, "CODE").has_value(), blank) << '[' << text << ']';
    }
    const std::pair<std::vector<std::string>, bool> lists[] = {
        {{}, true}, {{"a", "\u3000"}, true}, {{"a", "b", "a"}, true}, {{"a", "A", " a"}, false}};
    for (const auto& [list, refused] : lists) {
        auto got = nrd::require_unique_nonempty(list, "CODE");
        EXPECT_EQ(got.has_value(), refused);
        if (got) {
            EXPECT_EQ(*got, "CODE");
        }
    }
}
