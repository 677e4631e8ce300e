/*
 * Gives a verdict on an appliance endpoint's transport. Plain HTTP is settled from the URL and
 * connection mode alone, without starting a process. An HTTPS endpoint passes through a fixed
 * chain: URL checks, a `curl` probe that must succeed, a certificate fetch with `openssl
 * s_client`, then a fingerprint from `openssl x509` compared with the expected one. Every child
 * process runs with the environment in the context and is bounded by one of its deadlines.
 */
#include "desktop_native/tls_trust.hpp"

#include <cctype>
#include <utility>


#include "desktop_native/locations.hpp"
#include "desktop_native/runtime_fetch.hpp"
#include "json/utf8.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/process/runner.hpp"

namespace desktop_native {

namespace {


// Nothing between "https://" and the path, query or port: no host to probe
// or to take a certificate from.
bool host_missing(std::string_view after_scheme) {
    const std::string_view authority = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
    const std::string_view host = authority.substr(0, authority.find(':'));
    return host.empty() || host == "[]";
}

// Loops because a pasted value may carry its label twice: "sha256=sha256=ab" becomes "ab".
void strip_repeated(std::string_view& s, std::string_view prefix) {
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

// Both outcomes are verdicts, not errors, and neither holds a fingerprint, since plain HTTP
// presents no certificate.
ApplianceTlsTrustVerification plain_http(const std::string& endpoint, bool ssh_forward) {
    if (ssh_forward)
        return {"SSH_TUNNEL_BOUND_LOCAL_HTTP",
                endpoint,
                std::nullopt,
                std::nullopt,
                "policy-bound local loopback HTTP over SSH local forward; TLS not applicable",
                std::nullopt,
                "SSH_TUNNEL_BOUND_LOCAL_HTTP",
                "NOT_APPLICABLE",
                "SSH_HOST_AUTHENTICATION_AND_LOCAL_LOOPBACK_BINDING"};
    return {"INSECURE_HTTP_REJECTED",
            endpoint,
            std::nullopt,
            std::nullopt,
            "reject plain HTTP unless explicit SSH_LOCAL_FORWARD loopback policy is present",
            "plain HTTP endpoint is not trusted transport",
            "INSECURE_HTTP_REJECTED",
            "NOT_APPLICABLE",
            "NONE"};
}

}  // namespace

std::string normalize_sha256_fingerprint(std::string_view text) {
    // Trimming comes first so that leading space can't hide a prefix and the newline ending the
    // `openssl` output is dropped: "SHA256 Fingerprint=AB:0C\n" becomes "ab0c".
    std::string_view s = trim_space(text);
    strip_repeated(s, "sha256 Fingerprint=");
    strip_repeated(s, "SHA256 Fingerprint=");
    strip_repeated(s, "sha256=");
    strip_repeated(s, "SHA256=");
    std::string out;
    for (char c : s) {
        if (c == ':') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// Takes only the environment from the process; the deadlines keep their defaults.
TlsTrustContext TlsTrustContext::from_process() {
    TlsTrustContext ctx;
    ctx.environment = platform::process::inherited_environment();
    return ctx;
}

// An unexpected string means the check could not be carried out. A failed probe, a differing
// fingerprint and rejected HTTP are all returned as verdicts, so callers must read the status and
// not just test for a value.
std::expected<ApplianceTlsTrustVerification, std::string> verify_appliance_tls_trust(
    const TlsTrustContext& ctx, const std::string& endpoint, const std::optional<std::string>& expected,
    const std::optional<std::string>& mode) {
    if (endpoint.starts_with("http://"))
        return plain_http(endpoint, is_loopback_http_url(endpoint) && mode == "SSH_LOCAL_FORWARD");
    // Checked before anything starts: only an https URL (its scheme in any
    // letter case, as curl takes it) ever reaches curl, so the endpoint can
    // never read as an option or name another protocol.
    const std::string_view scheme = std::string_view(endpoint).substr(0, 8);
    std::string lowered_scheme(scheme);
    for (char& c : lowered_scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered_scheme != "https://")
        return std::unexpected(std::string("endpoint must use https:// for TLS trust verification"));
    // The scheme check has proved at least 8 characters, so `substr(8)` can't throw.
    if (host_missing(std::string_view(endpoint).substr(8)))
        return std::unexpected(std::string("endpoint host is missing"));
    // The host curl probes is the host whose certificate is fetched and the
    // host the verdict names: read once, as curl reads it.
    auto url = parse_http_url(lowered_scheme + endpoint.substr(8));
    if (!url) return std::unexpected(std::string("endpoint must name its host plainly: no user information, spaces or "
                                                 "control characters"));

    std::string_view base = endpoint;
    while (base.ends_with('/')) base.remove_suffix(1);
    std::string probe_url = std::string(base) + "/health";
    // This text is only recorded in the verdict for a reader to run, hence the shell quoting. The
    // probe itself passes its arguments as a list.
    std::string command = "curl --fail --head " + platform::contract::shell_word(probe_url);

    auto curl = platform::process::find_program_in("curl", ctx.environment);
    if (!curl) return std::unexpected(std::string("failed to run curl trust verification: curl not found"));
    platform::process::RunRequest probe;
    probe.program = *curl;
    // `--globoff` stops curl from reading the brackets of an IPv6 host as a range pattern.
    // `--max-time` is 10 seconds, below the default 15-second kill time, so curl normally gives up
    // by itself and leaves a message. `--fail` makes an HTTP status of 400 or above a failed
    // probe.
    probe.args = {"--globoff", "--silent", "--show-error", "--fail", "--head", "--max-time", "10", probe_url};
    probe.environment = ctx.environment;
    probe.timeout = ctx.probe_deadline;
    auto probed = platform::process::run(probe);
    if (!probed) return std::unexpected("failed to run curl trust verification: " + probed.error());
    // An untrusted certificate, an unreachable host and an HTTP error all land here. The expected
    // fingerprint is returned as given, whereas the verdicts at the end carry it normalized.
    if (!probed->succeeded()) {
        std::string error = lossy_utf8(probed->err);
        if (probed->timed_out && error.empty()) error = "curl trust probe timed out";
        return ApplianceTlsTrustVerification{"NEEDS_ADMIN_TRUST", endpoint, std::nullopt, expected, command, error,
                                             "UNVERIFIED", "UNVERIFIED", "TLS_FINGERPRINT_VERIFICATION"};
    }

    // Only a scheme written "https://" is taken once the probe answered.
    if (!endpoint.starts_with("https://"))
        return std::unexpected(std::string("endpoint must use https:// for TLS trust verification"));
    // The port curl used: without one, https's own, never s_client's default.
    const std::string authority = url->host + ":" + url->port.value_or("443");
    std::string host = url->host;
    // "[::1]" has 5 characters, so `substr(1, 3)` leaves "::1" for `-servername`. `-connect` keeps
    // the brackets, which separate the address from the port.
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);

    auto openssl = platform::process::find_program_in("openssl", ctx.environment);
    if (!openssl) return std::unexpected(std::string("failed to run openssl s_client: openssl not found"));
    platform::process::RunRequest fetch;
    fetch.program = *openssl;
    fetch.args = {"s_client", "-connect", authority, "-servername", host, "-showcerts"};
    fetch.environment = ctx.environment;
    fetch.timeout = ctx.openssl_deadline;
    auto fetched = platform::process::run(fetch);
    if (!fetched) return std::unexpected("failed to run openssl s_client: " + fetched.error());
    std::string out = lossy_utf8(fetched->out);
    constexpr std::string_view BEGIN = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view END = "-----END CERTIFICATE-----";
    // The server sends its own certificate first, so the first block is the one to fingerprint,
    // whatever else `-showcerts` prints. The exit status is not consulted: a complete block is
    // enough, even if the process timed out afterwards.
    std::size_t begin = out.find(BEGIN);
    std::size_t end = begin == std::string::npos ? std::string::npos : out.find(END, begin);
    if (end == std::string::npos) {
        if (fetched->timed_out) return std::unexpected(std::string("openssl s_client timed out"));
        return std::unexpected(std::string("openssl s_client did not return a server certificate"));
    }
    // Both marker lines are included: with begin at 100 and end at 1500, the 25-character end
    // marker gives a length of 1425.
    std::string certificate = out.substr(begin, end + END.size() - begin) + "\n";

    platform::process::RunRequest print;
    print.program = *openssl;
    print.args = {"x509", "-noout", "-fingerprint", "-sha256"};
    print.environment = ctx.environment;
    // `x509` reads standard input when no input file is named, so the certificate needs no
    // temporary file.
    print.input = std::move(certificate);
    print.timeout = ctx.openssl_deadline;
    auto printed = platform::process::run(print);
    if (!printed) return std::unexpected("failed to run openssl x509: " + printed.error());
    if (!printed->succeeded()) {
        if (printed->timed_out) return std::unexpected(std::string("openssl x509 timed out"));
        return std::unexpected(lossy_utf8(printed->err));
    }
    std::string observed = normalize_sha256_fingerprint(lossy_utf8(printed->out));
    // Both sides go through the same normalization, so "AB:CD" matches "sha256=abcd". With no
    // expected fingerprint the result is TRUST_MISMATCH, which still reports the observed value.
    std::optional<std::string> wanted;
    if (expected) wanted = normalize_sha256_fingerprint(*expected);
    if (wanted && *wanted == observed)
        return ApplianceTlsTrustVerification{"TRUSTED",        endpoint,       observed,
                                             wanted,           command,        std::nullopt,
                                             "HTTPS_VERIFIED", "HTTPS_VERIFIED", "TLS_FINGERPRINT_VERIFICATION"};
    return ApplianceTlsTrustVerification{"TRUST_MISMATCH", endpoint, observed, wanted, command, std::nullopt,
                                         "FAILED",         "FAILED", "TLS_FINGERPRINT_VERIFICATION"};
}

}  // namespace desktop_native
