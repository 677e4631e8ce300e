/*
 * Decides whether a requested discovery scope stays inside one approved grant and the policy, and
 * hands back the chosen endpoint with the records that allowed it. open_discovery_scope runs the
 * full path: load the policy, load the authority registry, validate the scope, then look up the
 * endpoint. Validation covers the scope's own lists first and then its endpoints, because the
 * endpoint checks rely on those lists already lying within the grant. Failures travel up unchanged
 * as code strings, and the first one ends the work. Authentication references are checked
 * separately, without a scope.
 */
#include "network_runtime_discovery/scope.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "headless/domain/text_checks.hpp"
#include "network_runtime_discovery/registry.hpp"
#include "headless/util/text_lists.hpp"
#include "error/fail.hpp"
#include "headless/util/util.hpp"

namespace network_runtime_discovery {

namespace {

using headless::util::contains;

using headless::domain::is_blank;

using error::fail;
// Changes A to Z alone, independent of locale; other bytes, including those of UTF-8 sequences,
// stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

using headless::util::ascii_lower;
bool contains_ignoring_case(const std::vector<std::string>& list, std::string_view value) {
    return std::ranges::any_of(list, [&](const std::string& e) { return ascii_iequal(e, value); });
}

// Decimal digits only, with an optional leading "+".
std::optional<std::uint64_t> plain_number(std::string_view text, std::uint64_t maximum) {
    // One sign is removed, so "+443" reads as 443, while "++443" fails the digit test below.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits is reported by from_chars, and a smaller one by the maximum:
    // with a maximum of 65535, "65536" gives nothing.
    if (ec != std::errc{} || end != text.data() + text.size() || value > maximum) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> dotted_ipv4(std::string_view text) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes all remaining text, so in "1.2.3.4.5" it is "4.5", which the digit
        // test refuses.
        auto dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto piece = text.substr(0, dot);
        // Leading zeros are refused because some readers take "010" as octal 8. The limit of three
        // digits keeps the value at 999 or less, so the conversion below cannot overflow.
        if (piece.empty() || piece.size() > 3 || (piece.size() > 1 && piece[0] == '0') ||
            !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        unsigned octet = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), octet);
        if (octet > 255) return std::nullopt;
        value = (value << 8) | octet;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return value;
}

// A host name that is not a dotted address, such as "db.local", lies in no range, so callers can
// pass hostnames here directly.
bool in_any_cidr(std::string_view address, const std::vector<std::string>& cidrs) {
    return std::ranges::any_of(cidrs, [&](const std::string& c) { return ipv4_in_cidr(address, c); });
}

// Present references must lie in each non-empty list that restricts them.
bool within(const std::optional<std::string>& reference, const std::vector<std::string>& list) {
    return !reference || list.empty() || contains(list, *reference);
}

}  // namespace

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

bool ipv4_in_cidr(std::string_view address, std::string_view cidr) {
    auto slash = cidr.find('/');
    if (slash == std::string_view::npos) return false;
    auto network = dotted_ipv4(cidr.substr(0, slash));
    auto prefix = plain_number(cidr.substr(slash + 1), 32);
    auto host = dotted_ipv4(address);
    if (!network || !prefix || !host) return false;
    // A prefix of 0 would shift a 32-bit value by 32, which is undefined in C++. It is answered
    // after the parsing checks, so even "/0" needs a readable address.
    if (*prefix == 0) return true;
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - *prefix);
    return (*network & mask) == (*host & mask);
}

std::expected<ParsedEndpointUri, std::string> parse_endpoint_uri(std::string_view uri) {
    auto marker = uri.find("://");
    if (marker == std::string_view::npos) return fail("NETWORK_RUNTIME_ENDPOINT_SCHEME_REQUIRED");
    ParsedEndpointUri parsed;
    parsed.scheme = std::string(uri.substr(0, marker));
    if (parsed.scheme != "http" && parsed.scheme != "https") return fail("NETWORK_RUNTIME_ENDPOINT_SCHEME_UNSUPPORTED");
    auto rest = uri.substr(marker + 3);
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    parsed.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // Refuses user information before the host, and a query or fragment that follows the port
    // without a slash. After the first slash such characters belong to the path and are kept.
    if (authority.find_first_of("@?#") != std::string_view::npos) return fail("NETWORK_RUNTIME_ENDPOINT_AUTHORITY_INVALID");
    // The port must be written out; none is derived from the scheme. Searching from the end leaves
    // the colons of "[::1]:8080" in the host.
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return fail("NETWORK_RUNTIME_ENDPOINT_EXPLICIT_PORT_REQUIRED");
    auto host = authority.substr(0, colon);
    if (is_blank(host)) return fail("NETWORK_RUNTIME_ENDPOINT_HOSTNAME_REQUIRED");
    auto port = plain_number(authority.substr(colon + 1), 65535);
    if (!port || *port == 0) return fail("NETWORK_RUNTIME_ENDPOINT_PORT_INVALID");
    parsed.host = ascii_lower(host);
    parsed.port = static_cast<std::uint16_t>(*port);
    return parsed;
}

std::expected<ValidatedScope, std::string> validate_discovery_scope(const NetworkDiscoveryScope& scope,
                                                                    const NetworkRuntimeAuthorityRegistry& authority,
                                                                    const NetworkRuntimePolicyRegistry& policy) {
    if (is_blank(scope.scope_id)) return fail("NETWORK_RUNTIME_SCOPE_ID_REQUIRED");
    if (is_blank(scope.authority_reference)) return fail("NETWORK_RUNTIME_AUTHORITY_REFERENCE_REQUIRED");
    if (!scope.read_only) return fail("NETWORK_RUNTIME_EXPLICIT_READ_ONLY_AUTHORITY_REQUIRED");

    // Matches are counted so that two approved grants with the same reference and scope id are
    // refused instead of one being picked by position. The pointer leads into the authority
    // registry and is valid while that stays unchanged.
    const NetworkRuntimeAuthorityGrant* grant = nullptr;
    int matching = 0;
    for (const auto& g : authority.authority_grants) {
        if (g.authority_reference == scope.authority_reference && g.scope_id == scope.scope_id &&
            g.status == "APPROVED") {
            grant = &g;
            ++matching;
        }
    }
    if (matching != 1) return fail("NETWORK_RUNTIME_REGISTERED_AUTHORITY_GRANT_REQUIRED");
    if (scope.registered_endpoints.empty() || scope.approved_ports.empty()) {
        return fail("NETWORK_RUNTIME_REGISTERED_SCOPE_REQUIRED");
    }

    const bool within_grant =
        std::ranges::all_of(scope.approved_hostnames,
                            [&](const std::string& h) { return contains_ignoring_case(grant->approved_hostnames, h); }) &&
        std::ranges::all_of(scope.approved_cidrs, [&](const std::string& c) { return contains(grant->approved_cidrs, c); }) &&
        std::ranges::all_of(scope.approved_ports, [&](std::uint16_t port) {
            return std::ranges::any_of(grant->approved_port_ranges,
                                       [&](const ApprovedPortRange& r) { return r.start <= port && port <= r.end; });
        });
    if (!within_grant) return fail("NETWORK_RUNTIME_SCOPE_EXCEEDS_AUTHORITY_GRANT");

    std::unordered_set<std::string_view> seen;
    for (const auto& e : scope.registered_endpoints) {
        if (is_blank(e.endpoint_id)) return fail("NETWORK_RUNTIME_ENDPOINT_ID_REQUIRED");
        if (!seen.insert(e.endpoint_id).second) return fail("NETWORK_RUNTIME_DUPLICATE_ENDPOINT_ID");
        // The runtime class must appear in the grant here and in the policy below, so neither
        // document can admit a class alone. A protocol is checked when the endpoint states one.
        if (!contains(grant->endpoint_ids, e.endpoint_id) || !contains(grant->runtime_classes, e.runtime_class) ||
            (e.expected_protocol && !contains(grant->protocols, *e.expected_protocol))) {
            return fail("NETWORK_RUNTIME_ENDPOINT_OUTSIDE_AUTHORITY_GRANT");
        }
        if (!contains(policy.discovery_sources, e.discovery_source) ||
            !contains(policy.runtime_classes, e.runtime_class)) {
            return fail("NETWORK_RUNTIME_ENDPOINT_CLASSIFICATION_UNREGISTERED");
        }
        auto parsed = parse_endpoint_uri(e.uri);
        if (!parsed) return std::unexpected(parsed.error());
        // Testing the scope's lists is enough, since they were shown above to lie within the
        // grant.
        const bool address_approved = contains_ignoring_case(scope.approved_hostnames, e.hostname) ||
                                      in_any_cidr(e.hostname, scope.approved_cidrs);
        // The URI and the separate hostname and port fields must agree, otherwise the address
        // approved could differ from the one in the URI. The parsed host is already lower case, so
        // the other side alone needs lowering.
        if (ascii_lower(e.hostname) != parsed->host || parsed->port != e.port ||
            std::ranges::find(scope.approved_ports, e.port) == scope.approved_ports.end() || !address_approved) {
            return fail("NETWORK_RUNTIME_ENDPOINT_OUTSIDE_APPROVED_SCOPE");
        }
        // A stated CIDR reference must be in the scope's list even when that list is empty; the
        // references passed to within are unrestricted by an empty list.
        const bool references_contained =
            (!e.approved_cidr_reference || contains(scope.approved_cidrs, *e.approved_cidr_reference)) &&
            within(e.project_reference, scope.project_references) &&
            within(e.project_reference, grant->project_references) &&
            within(e.region_reference, grant->region_references) &&
            within(e.gateway_reference, scope.gateway_references) &&
            within(e.gateway_reference, grant->gateway_references) &&
            within(e.namespace_reference, scope.kubernetes_namespace_references) &&
            within(e.namespace_reference, grant->namespace_references) &&
            within(e.cluster_reference, grant->cluster_references);
        if (!references_contained) return fail("NETWORK_RUNTIME_ENDPOINT_REFERENCE_OUTSIDE_SCOPE");
        if (e.tls_required && parsed->scheme != "https" && !e.expected_certificate_sha256) {
            return fail("NETWORK_RUNTIME_TLS_POLICY_INCOMPLETE");
        }
    }
    auto digest = authority_grant_digest(*grant);
    if (!digest) return std::unexpected(digest.error());
    // The grant is copied, so the result does not depend on the lifetime of the registry.
    return ValidatedScope{*grant, std::move(*digest)};
}

// Both registries are parsed again on each call, so the outcome follows the texts given.
// Validation covers all endpoints of the scope, so a fault in another endpoint also blocks the one
// asked for.
std::expected<OpenedScope, std::string> open_discovery_scope(const NetworkDiscoveryScope& scope,
                                                             std::string_view endpoint_id,
                                                             const NetworkRegistryTexts& registries) {
    auto policy = load_network_runtime_registry(registries.policy);
    if (!policy) return std::unexpected(policy.error());
    auto authority = load_network_runtime_authority_registry(registries.authority);
    if (!authority) return std::unexpected(authority.error());
    auto validated = validate_discovery_scope(scope, *authority, *policy);
    if (!validated) return std::unexpected(validated.error());
    auto found = find_registered_endpoint(scope, endpoint_id);
    if (!found) return std::unexpected(found.error());
    // The endpoint is copied out of the scope, so the opened scope can outlive its inputs.
    return OpenedScope{std::move(*policy), std::move(*validated), **found};
}

// The pointer leads into the scope's endpoint list and must not outlive it. Counting matters to
// callers that have not validated the scope, where an id may occur twice.
std::expected<const NetworkRuntimeEndpoint*, std::string> find_registered_endpoint(const NetworkDiscoveryScope& scope,
                                                                                   std::string_view endpoint_id) {
    const NetworkRuntimeEndpoint* found = nullptr;
    int matching = 0;
    for (const auto& e : scope.registered_endpoints) {
        if (e.endpoint_id == endpoint_id) {
            found = &e;
            ++matching;
        }
    }
    if (matching != 1) return fail("NETWORK_RUNTIME_REGISTERED_ENDPOINT_REQUIRED");
    return found;
}

bool is_reference_uri(std::string_view text) {
    static constexpr std::string_view schemes[] = {"auth-ref",          "reference",           "policy-ref",
                                                   "gateway-ref",       "identity-ref",        "credential-ref",
                                                   "secret-manager-ref", "service-account-ref", "workload-identity-ref"};
    auto marker = text.find("://");
    if (marker == std::string_view::npos) return false;
    if (std::ranges::find(schemes, text.substr(0, marker)) == std::end(schemes)) return false;
    auto rest = text.substr(marker + 3);
    if (is_blank(rest) || rest.find('@') != std::string_view::npos) return false;
    // Any white space inside, not only around it: trimming a one-character
    // window tells whether that character (or sequence) is white space.
    for (std::size_t i = 0; i < rest.size();) {
        // The lead byte gives the length of a UTF-8 sequence: 0xE3 starts one of three bytes,
        // which are tested together. If the text ends early, substr shortens the window and the
        // loop still ends.
        std::size_t len = 1;
        const auto lead = static_cast<unsigned char>(rest[i]);
        if (lead >= 0xF0) len = 4;
        else if (lead >= 0xE0) len = 3;
        else if (lead >= 0xC0) len = 2;
        if (is_blank(rest.substr(i, len))) return false;
        i += len;
    }
    return true;
}

std::expected<void, std::string> validate_authentication_reference(const AuthenticationReference& reference,
                                                                   const std::vector<std::string>& allowed_kinds) {
    // Blank fields are tested first to give them their own codes, since is_reference_uri would
    // refuse them too.
    if (is_blank(reference.reference_id)) return fail("NETWORK_RUNTIME_AUTH_REFERENCE_ID_REQUIRED");
    if (is_blank(reference.source_uri)) return fail("NETWORK_RUNTIME_AUTH_REFERENCE_URI_REQUIRED");
    if (reference.secret_material_included) return fail("NETWORK_RUNTIME_SECRET_MATERIAL_FORBIDDEN");
    if (!is_reference_uri(reference.reference_id) || !is_reference_uri(reference.source_uri)) {
        return fail("NETWORK_RUNTIME_AUTH_REFERENCE_URI_INVALID");
    }
    if (!contains(allowed_kinds, reference.reference_kind)) return fail("NETWORK_RUNTIME_AUTH_REFERENCE_KIND_UNSUPPORTED");
    return {};
}

}  // namespace network_runtime_discovery
