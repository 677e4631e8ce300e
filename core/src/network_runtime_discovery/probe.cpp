/*
 * Probes one endpoint from a discovery scope and builds an observation from what comes back. The
 * scope, limits, authentication reference, path and scheme are all checked before the first
 * packet, so a refused request causes no traffic. The answer then passes size, UTF-8, header and
 * status checks before its body is parsed as metadata. The observation mixes three sources: facts
 * of the exchange, the runtime's claims about itself, and references copied from the endpoint's
 * entry.
 */
#include "network_runtime_discovery/probe.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/util/compact_array.hpp"
#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "network_runtime_discovery/http_get.hpp"
#include "network_runtime_discovery/scope.hpp"
#include "error/fail.hpp"

namespace network_runtime_discovery {

namespace {

using error::fail;
// With no default case, compilers can warn about an enumerator that lacks a code. The last return
// covers a value outside the enumeration.
std::string_view failure_code(HttpGetFailure f) {
    switch (f) {
        case HttpGetFailure::Resolve: return "NETWORK_RUNTIME_DNS_FAILURE";
        case HttpGetFailure::Connect: return "NETWORK_RUNTIME_ENDPOINT_OFFLINE";
        case HttpGetFailure::TimeoutConfiguration: return "NETWORK_RUNTIME_TIMEOUT_CONFIGURATION_FAILED";
        case HttpGetFailure::Write: return "NETWORK_RUNTIME_PROBE_WRITE_FAILED";
        case HttpGetFailure::Read: return "NETWORK_RUNTIME_PROBE_READ_FAILED";
    }
    return "NETWORK_RUNTIME_PROBE_READ_FAILED";
}

// Accepts status 200 only, under HTTP/1.0 or 1.1. The prefix is 13 characters with the space after
// the code, so "HTTP/1.1 200" without that space is refused, while an empty reason phrase after it
// passes.
bool status_is_success(std::string_view head) {
    auto line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line.size() >= 13 && (line.starts_with("HTTP/1.1 200 ") || line.starts_with("HTTP/1.0 200 "));
}

}  // namespace

// Equal inputs give equal digests, so two probes with the same time and the same answer share an
// observation id. The order in the array is part of the result: reordering the fields changes
// every digest.
std::expected<std::string, std::string> observation_digest(const std::string& endpoint_id,
                                                           std::uint64_t observed_at_epoch_seconds,
                                                           const ProbeMetadata& metadata) {
    headless::util::CompactArray content;
    content.add(endpoint_id).add(observed_at_epoch_seconds).add(metadata.protocol).add(metadata.runtime_version)
        .add(metadata.serving_engine);
    auto text = content.text();
    if (!text) return fail("NETWORK_RUNTIME_SERIALIZATION_FAILED");
    return headless::util::sha256_hex(*text);
}

std::expected<NetworkRuntimeObservation, std::string> probe_registered_network_endpoint(
    const NetworkDiscoveryScope& scope, NetworkProbeRequest request, const NetworkRegistryTexts& registries) {
    auto opened = open_discovery_scope(scope, request.endpoint_id, registries);
    if (!opened) return std::unexpected(opened.error());
    const auto& policy = opened->policy;
    const NetworkRuntimeEndpoint& endpoint = opened->endpoint;

    const auto& limits = policy.direct_probe;
    // Zero is invalid for all three numbers, and the policy's maxima are themselves allowed. With
    // a maximum timeout of 5000 ms, 5000 passes and 5001 fails.
    if (request.observed_at_epoch_seconds == 0 || request.timeout_ms == 0 ||
        request.timeout_ms > limits.maximum_timeout_ms || request.maximum_response_bytes.value == 0 ||
        request.maximum_response_bytes.value > limits.maximum_response_bytes.value) {
        return fail("NETWORK_RUNTIME_PROBE_LIMIT_INVALID");
    }
    // The reference is validated here and later copied into the observation; it never becomes part
    // of the request sent.
    if (request.authentication_reference) {
        auto checked = validate_authentication_reference(*request.authentication_reference,
                                                         policy.authentication_reference_kinds);
        if (!checked) return std::unexpected(checked.error());
    }
    auto uri = parse_endpoint_uri(endpoint.uri);
    if (!uri) return std::unexpected(uri.error());
    // The path must equal a listed one exactly, so a trailing slash or a different letter case is
    // enough to refuse it.
    if (std::ranges::find(limits.metadata_paths, uri->path) == limits.metadata_paths.end()) {
        return fail("NETWORK_RUNTIME_METADATA_PATH_NOT_REGISTERED");
    }
    // http_get writes plain bytes to the socket, so an https endpoint has to be turned away before
    // it is reached.
    if (uri->scheme == "https") return fail("NETWORK_RUNTIME_TRUSTED_TLS_OBSERVATION_ADAPTER_REQUIRED");
    if (!limits.http_supported_for_controlled_probe) return fail("NETWORK_RUNTIME_DIRECT_PROBE_DISABLED");

    HttpGetRequest get;
    get.host = uri->host;
    get.port = uri->port;
    // "Connection: close" matters: http_get does not look at Content-Length and reads until the
    // peer closes, so a connection kept open would run into the deadline and fail.
    get.request = "GET " + uri->path + " HTTP/1.1\r\nHost: " + uri->host + ":" + std::to_string(uri->port) +
                  "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    get.timeout = std::chrono::milliseconds(request.timeout_ms);
    get.maximum_bytes = static_cast<std::size_t>(request.maximum_response_bytes.value);
    auto exchange = http_get(get);
    if (!exchange) return fail(failure_code(exchange.error()));

    const std::string& response = exchange->response;
    // http_get stops one byte past the maximum, so a larger size here means the answer was cut off
    // and must not be parsed.
    if (response.size() > request.maximum_response_bytes.value) return fail("NETWORK_RUNTIME_PROBE_RESPONSE_LIMIT_EXCEEDED");
    if (!json::utf8::valid(response)) return fail("NETWORK_RUNTIME_PROBE_RESPONSE_NOT_UTF8");
    const auto split = response.find("\r\n\r\n");
    // A blank line at the very start means there is no status line to judge.
    if (split == std::string::npos || split == 0) return fail("NETWORK_RUNTIME_HTTP_RESPONSE_INVALID");
    if (!status_is_success(std::string_view(response).substr(0, split))) {
        return fail("NETWORK_RUNTIME_HTTP_STATUS_NOT_SUCCESS");
    }
    // Skips the four characters of the blank-line separator.
    const std::string_view body = std::string_view(response).substr(split + 4);
    auto metadata = json::from_text<ProbeMetadata>(body);
    if (!metadata) return fail("NETWORK_RUNTIME_PROTOCOL_METADATA_INVALID");

    // Must come before the metadata fields are moved into the observation below, as it reads three
    // of them.
    auto digest = observation_digest(endpoint.endpoint_id, request.observed_at_epoch_seconds, *metadata);
    if (!digest) return std::unexpected(digest.error());

    NetworkRuntimeObservation o;
    o.observation_id = "network-observation:" + digest->substr(0, 20);
    o.endpoint_id = endpoint.endpoint_id;
    o.endpoint_uri = endpoint.uri;
    // An answer arrived, so name resolution and connection both succeeded; failures in either have
    // already returned.
    o.reachable = o.dns_resolved = o.gateway_reachable = true;
    o.ip_addresses = {exchange->address};
    o.tls_verified = false;
    o.hostname_observed = uri->host;
    // Only the body is hashed, so headers that vary between answers, such as a date, do not affect
    // the reference.
    o.server_metadata_reference = "network-response-sha256://" + headless::util::sha256_hex(body);
    o.runtime_version = std::move(metadata->runtime_version);
    o.serving_engine = std::move(metadata->serving_engine);
    o.protocol = std::move(metadata->protocol);
    // The runtime's own claim takes precedence, and the endpoint's entry fills in only when the
    // answer gives none.
    o.identity_reference = metadata->identity_reference ? std::move(metadata->identity_reference)
                                                        : endpoint.identity_reference;
    // These references come from the endpoint's entry, so the answer cannot place the runtime in
    // another project or cluster.
    o.project_reference = endpoint.project_reference;
    o.region_reference = endpoint.region_reference;
    o.namespace_reference = endpoint.namespace_reference;
    o.cluster_reference = endpoint.cluster_reference;
    o.gateway_reference = endpoint.gateway_reference;
    // A missing list becomes an empty one, so the observation does not tell "none stated" from
    // "none".
    o.capability_ids = metadata->capability_ids.value_or(std::vector<std::string>{});
    // The probe sends no credential, so authentication happened only where none was needed.
    // An "ANONYMOUS_TRUSTED_RUNTIME" label comes with the caller's request: taken as success,
    // it would let any request waive the authentication the endpoint's registered entry requires.
    o.authentication_succeeded = !endpoint.authentication_required;
    o.authentication_reference = std::move(request.authentication_reference);
    o.source_references = {"network-probe://" + endpoint.endpoint_id};
    o.observed_at_epoch_seconds = request.observed_at_epoch_seconds;
    o.read_only = true;
    o.secret_material_included = false;
    o.diagnostics = {"SINGLE_REGISTERED_ENDPOINT_PROBED"};
    return o;
}

}  // namespace network_runtime_discovery
