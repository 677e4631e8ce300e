/*
 * Turns an endpoint and a route into one bounded curl GET, and keeps the sync cursor in a file
 * under the GUI root. Both fetches go through checked_url, which tests trust, then the route, then
 * that the endpoint is the registered one; only after that does curl_get start a process, and each
 * fetch then judges the body by its own rules. RuntimeFetchContext carries the registered
 * endpoint, the environment and the deadlines, and without a registered endpoint each fetch and
 * each cursor write is refused. Reading the cursor needs only the GUI root.
 */
#include "desktop_native/runtime_fetch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "desktop_native/distribution_profile.hpp"
#include "desktop_native/locations.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/process/runner.hpp"


namespace desktop_native {

namespace fs = std::filesystem;

namespace {

// Compared as plain beginnings, so a query may follow: "/v1/changes?x=5" passes by "/v1/changes".
// The bare "/v1/reports/" passes here too and is refused later, for its empty id, by
// runtime_report_document.
constexpr std::string_view ROUTE_PREFIXES[] = {"/health",       "/metadata",        "/v1/health",  "/v1/metadata",
                                               "/v1/changes",   "/v1/work-records/", "/v1/reports/"};


// Holds one of three results: ok with a body, too_large, or a failure text. A curl that cannot be
// found or run is not among them; curl_get returns that as its error.
struct CurlOutcome {
    bool ok = false;
    std::string body;     // when ok
    std::string failure;  // the page's text when not ok
    bool too_large = false;
};

// One GET through curl, as the person's own curl runs (their curlrc and
// environment), with globbing off so one URL is one request: "[1-3]" or
// "{a,b}" in a route would make several and glue their bodies.
std::expected<CurlOutcome, std::string> curl_get(const RuntimeFetchContext& ctx, const std::string& url,
                                                 std::string_view max_time, std::string_view accept,
                                                 std::size_t max_body, std::chrono::milliseconds deadline) {
    // Searched with the context's environment, the same one curl is then run with.
    auto curl = platform::process::find_program_in("curl", ctx.environment);
    if (!curl) return std::unexpected(std::string("curl not found"));
    platform::process::RunRequest req;
    req.program = *curl;
    // --fail makes an HTTP error status a failed exit, so an error page is not taken for the body;
    // --show-error keeps curl's message on stderr despite --silent.
    req.args = {"--globoff", "--silent", "--show-error", "--fail", "--max-time",
                std::string(max_time), "--header", std::string("Accept: ") + std::string(accept), url};
    req.environment = ctx.environment;
    // A second limit beside curl's own --max-time: this one is held by the runner, outside the
    // curl process.
    req.timeout = deadline;
    req.max_stdout = max_body;
    auto run = platform::process::run(req);
    if (!run) return std::unexpected(run.error());
    CurlOutcome out;
    // Tested ahead of the exit status, so an oversized answer gets its own message whatever curl's
    // exit says; the part already received is dropped.
    if (run->output_exceeded) {
        out.too_large = true;
        return out;
    }
    if (run->timed_out) {
        out.failure = fill("runtime request to {} timed out", {url});
        return out;
    }
    if (!run->succeeded()) {
        out.failure = lossy_utf8(run->err);
        return out;
    }
    out.ok = true;
    out.body = std::move(run->out);
    return out;
}

// The normalized endpoint, when it is the registered appliance's. A long
// endpoint is named in the refusal by its beginning only.
std::expected<std::string, std::string> registered_only(const std::optional<std::string>& registered_endpoint,
                                                        std::string endpoint) {
    // Stays empty when no endpoint is registered or the registered one does not normalize, and
    // then no endpoint matches. Both sides are compared in normalized form, so trailing slashes
    // make no difference, but letter case and a written-out default port do.
    std::optional<std::string> registered;
    if (registered_endpoint) {
        if (auto n = normalize_runtime_endpoint(*registered_endpoint)) registered = *n;
    }
    if (registered && *registered == endpoint) return endpoint;
    constexpr std::size_t shown = 256;
    if (endpoint.size() > shown) {
        // Steps back over UTF-8 continuation bytes so that no character is split. If a three-byte
        // character fills bytes 255 to 257, byte 256 is a continuation, cut becomes 255, and the
        // text keeps the 255 bytes before that character.
        std::size_t cut = shown;
        while (cut > 0 && (static_cast<unsigned char>(endpoint[cut]) & 0xC0) == 0x80) --cut;
        endpoint = endpoint.substr(0, cut) + "\u2026";
    }
    return std::unexpected(fill("runtime endpoint is not the registered appliance endpoint: {}", {endpoint}));
}

// The request's endpoint must be the registered appliance's.
std::expected<std::string, std::string> checked_url(const RuntimeFetchContext& ctx,
                                                    const RuntimeEndpointJsonRequest& request, std::string& route) {
    // The order decides which refusal is reported when several apply: trust first, then route,
    // then registration.
    auto endpoint =
        check_runtime_endpoint_trust(request.endpoint, request.trust_validation_status, request.connection_mode);
    if (!endpoint) return std::unexpected(endpoint.error());
    auto checked_route = check_runtime_route(request.route);
    if (!checked_route) return std::unexpected(checked_route.error());
    auto registered = registered_only(ctx.registered_endpoint, std::move(*endpoint));
    if (!registered) return registered;
    // Written only on success; callers read the trimmed route from here rather than the one in the
    // request.
    route = *checked_route;
    // The endpoint has lost its trailing slashes and the route begins with one, so joining them
    // puts exactly one slash between.
    return *registered + route;
}

}  // namespace

// A lookup that fails, finds no profile, or finds an endpoint that is not a string is no error
// here: registered_endpoint stays unset and later requests are refused.
RuntimeFetchContext RuntimeFetchContext::from_process() {
    RuntimeFetchContext ctx;
    ctx.environment = platform::process::inherited_environment();
    auto lookup = read_distribution_profile(DistributionProfileSearch::from_process());
    if (lookup && lookup->found) {
        if (const json::Value* e = lookup->profile.get("destination_zelk_appliance_endpoint"); e && e->is_string())
            ctx.registered_endpoint = std::string(trim_space(e->as_string()));
    }
    return ctx;
}

std::expected<std::string, std::string> normalize_runtime_endpoint(std::string_view endpoint) {
    std::string_view s = trim_space(endpoint);
    while (s.ends_with('/')) s.remove_suffix(1);
    if (!s.starts_with("http://") && !s.starts_with("https://"))
        return std::unexpected(std::string("runtime endpoint must use http:// or https://"));
    return std::string(s);
}

// Splits a URL into scheme, host, port and rest, and answers nothing when the host could be read
// in more than one way. The trust checks rest on this, so a looser rule here widens what they
// accept.
std::optional<HttpUrlAuthority> parse_http_url(std::string_view url) {
    // Refuses blanks, control characters and DEL. The loop variable is unsigned so that bytes from
    // 0x80 up count as large; as negative chars they would fall under the 0x20 test.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    HttpUrlAuthority out;
    if (url.starts_with("https://")) {
        out.https = true;
        url.remove_prefix(8);
    } else if (url.starts_with("http://")) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    // The authority ends at the first "/", "?" or "#"; with none of them it is all that remains
    // and rest stays empty.
    const std::size_t end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end);
    out.rest = end == std::string_view::npos ? std::string() : std::string(url.substr(end));
    // curl reaches the host after an "@"; the text before it only looks like one.
    if (authority.find('@') != std::string_view::npos || authority.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    // An IPv6 host has colons of its own, so the port is sought only after the closing bracket.
    // "[::1]:8080" gives host "[::1]", brackets kept, and port "8080"; anything but a colon after
    // the bracket is refused.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
        if (!after.empty()) {
            port = after.substr(1);
            has_port = true;
        }
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        // Split at the first colon. With a second one, as in "a:b:1", the port would be "b:1" and
        // fails the digit test; "::1" without brackets has an empty host and fails too.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        has_port = true;
    }
    if (host.empty() || host == "[]") return std::nullopt;
    if (has_port) {
        // A colon with nothing after it is refused rather than read as the default port.
        if (port.empty() || port.size() > 5) return std::nullopt;
        for (char c : port)
            if (c < '0' || c > '9') return std::nullopt;
        out.port = std::string(port);
    }
    out.host = std::string(host);
    return out;
}

bool is_loopback_http_url(std::string_view url) {
    auto parsed = parse_http_url(url);
    // https is turned down as well, since this is about plain http only; what follows the host
    // must be nothing or a path, so a query straight after it is refused.
    if (!parsed || parsed->https || (!parsed->rest.empty() && parsed->rest.front() != '/')) return false;
    return parsed->host == "127.0.0.1" || parsed->host == "[::1]" || parsed->host == "localhost";
}

// Two ways lead through: https with a plainly readable host and one of two statuses, or loopback
// http with both the tunnel status and the forwarding mode. The normalized endpoint is returned,
// and callers go on with that one.
std::expected<std::string, std::string> check_runtime_endpoint_trust(std::string_view endpoint,
                                                                     std::string_view status,
                                                                     const std::optional<std::string>& mode) {
    auto normalized = normalize_runtime_endpoint(endpoint);
    if (!normalized) return normalized;
    // Only an endpoint whose host reads plainly: the host that was checked.
    if (normalized->starts_with("https://") && parse_http_url(*normalized) &&
        (status == "TRUSTED" || status == "HTTPS_VERIFIED"))
        return normalized;
    // An absent mode compares unequal to the text, so it is refused like a wrong one.
    if (is_loopback_http_url(*normalized) && status == "SSH_TUNNEL_BOUND_LOCAL_HTTP" && mode == "SSH_LOCAL_FORWARD")
        return normalized;
    return std::unexpected(
        fill("runtime endpoint trust validation blocked: endpoint={} status={}", {*normalized, status}));
}

std::expected<std::string, std::string> check_runtime_route(std::string_view route) {
    std::string_view r = trim_space(route);
    if (r.empty() || r.front() != '/') return std::unexpected(std::string("runtime route must be absolute"));
    // ".." is refused anywhere, even inside a name such as "a..b". A blank within the route is
    // refused here, while blanks around it were trimmed above.
    if (r.find("..") != std::string_view::npos || r.find_first_of("\\ ") != std::string_view::npos)
        return std::unexpected(std::string("runtime route contains an unsupported path segment"));
    for (std::string_view prefix : ROUTE_PREFIXES)
        if (r.starts_with(prefix)) return std::string(r);
    return std::unexpected(std::string("runtime route is outside the native sync contract"));
}

std::expected<json::Value, std::string> runtime_endpoint_json(const RuntimeFetchContext& ctx,
                                                              const RuntimeEndpointJsonRequest& request) {
    // checked_url needs a place for the route; this function does not read it back.
    std::string route;
    auto url = checked_url(ctx, request, route);
    if (!url) return std::unexpected(url.error());
    auto got = curl_get(ctx, *url, "10", "application/json", RUNTIME_JSON_MAX_BYTES, ctx.json_deadline);
    // Here curl could not be found or run; a request that curl made and lost comes back below with
    // curl's own text.
    if (!got) return std::unexpected("failed to run native runtime curl: " + got.error());
    if (got->too_large) return std::unexpected(std::string("runtime JSON response exceeds the supported size boundary"));
    if (!got->ok) return std::unexpected(got->failure);
    auto value = json::parse(got->body);
    if (!value)
        return std::unexpected(
            fill("failed to parse runtime JSON response from {}: {}", {*url, value.error().to_string()}));
    return std::move(*value);
}

std::expected<RuntimeReportDocument, std::string> runtime_report_document(const RuntimeFetchContext& ctx,
                                                                          const RuntimeEndpointJsonRequest& request) {
    std::string route;
    auto url = checked_url(ctx, request, route);
    if (!url) return std::unexpected(url.error());
    // The min keeps substr in range: "/health" has 7 characters, fewer than the 12 of
    // "/v1/reports/", and gives an empty id instead of an exception. The id counts only once the
    // prefix test below has passed; "/v1/reports/r7" gives "r7".
    std::string_view id = std::string_view(route).substr(std::min(route.size(), std::string_view("/v1/reports/").size()));
    if (!route.starts_with("/v1/reports/") || id.empty() || id.find('/') != std::string_view::npos ||
        id.find('?') != std::string_view::npos)
        return std::unexpected(std::string("report route must identify one canonical report"));
    auto got = curl_get(ctx, *url, "15", "application/pdf", RUNTIME_REPORT_MAX_BYTES, ctx.report_deadline);
    if (!got) return std::unexpected("failed to run native runtime report curl: " + got.error());
    // An empty body from a successful request shares the message of one that is too large; a
    // failed request falls through to its own text.
    if (got->too_large || (got->ok && got->body.empty()))
        return std::unexpected(std::string("runtime report document size is outside the supported viewer boundary"));
    if (!got->ok) return std::unexpected(got->failure);
    // Looks at the content itself, so an answer of another type sent with a good status is still
    // refused.
    if (got->body.size() < 5 || !got->body.starts_with("%PDF-"))
        return std::unexpected(std::string("runtime report response is not a PDF document"));
    RuntimeReportDocument doc;
    doc.report_id = std::string(id);
    doc.route = route;
    doc.byte_length = got->body.size();
    doc.bytes.bytes.assign(got->body.begin(), got->body.end());
    return doc;
}

fs::path runtime_sync_cursor_path(const fs::path& gui_root) { return source_root(gui_root) / RUNTIME_SYNC_CURSOR_FILE; }

std::expected<RuntimeSyncCursorState, std::string> read_runtime_sync_cursor(const fs::path& gui_root) {
    fs::path path = runtime_sync_cursor_path(gui_root);
    std::error_code ec;
    // A missing file is the normal start, not an error: reading begins at cursor 0. Anything that
    // is not a regular file counts as missing.
    if (!fs::is_regular_file(path, ec)) return RuntimeSyncCursorState{std::nullopt, 0, std::nullopt,
                                                                      "NATIVE_CURSOR_FILE_ABSENT_DEFAULT_ZERO"};
    auto text = read_file_bounded(path, RUNTIME_SYNC_CURSOR_MAX_BYTES);
    if (!text) return std::unexpected(fill("failed to read {}: {}", {path.string(), text.error()}));
    // The read returns at most one byte over the limit, so a file of exactly the limit passes and
    // one byte more is refused.
    if (text->size() > RUNTIME_SYNC_CURSOR_MAX_BYTES)
        return std::unexpected(fill("failed to read {}: larger than {} bytes",
                                    {path.string(), std::to_string(RUNTIME_SYNC_CURSOR_MAX_BYTES)}));
    if (!json::utf8::valid(*text))
        return std::unexpected(fill("failed to read {}: stream did not contain valid UTF-8", {path.string()}));
    auto value = json::parse(*text);
    if (!value) return std::unexpected(fill("failed to parse {}: {}", {path.string(), value.error().to_string()}));
    // Syntax was settled by the parse above; this step fails on valid JSON that does not fit the
    // record, and says so in a different text.
    auto state = json::from_value<RuntimeSyncCursorState>(std::move(*value), json::Dialect::Desktop);
    if (!state)
        return std::unexpected(
            fill("failed to parse runtime sync cursor {}: {}", {path.string(), state.error().to_string()}));
    return std::move(*state);
}

std::expected<RuntimeSyncCursorState, std::string> write_runtime_sync_cursor(
    const fs::path& gui_root, const std::optional<std::string>& registered_endpoint, std::string_view endpoint,
    std::uint64_t cursor) {
    auto normalized = normalize_runtime_endpoint(endpoint);
    if (!normalized) return std::unexpected(normalized.error());
    // Only the appliance the page reads from has a cursor: nothing else,
    // of any length, is ever stored.
    normalized = registered_only(registered_endpoint, std::move(*normalized));
    if (!normalized) return std::unexpected(normalized.error());
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the cast to unsigned below would turn
    // into a huge time.
    if (since.count() < 0) return std::unexpected(std::string("system clock before UNIX_EPOCH: time is before the epoch"));
    auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    RuntimeSyncCursorState state{*normalized, cursor, ms, "NATIVE_CURSOR_FILE"};
    auto text = json::to_pretty(state, "  ");
    if (!text) return std::unexpected("failed to serialize runtime sync cursor: " + text.error().to_string());
    text->push_back('\n');
    // Replaced whole through a temporary file so a crash never leaves half a cursor.
    fs::path path = runtime_sync_cursor_path(gui_root);
    if (auto written = platform::contract::atomic_replace_private_file(path, *text); !written)
        return std::unexpected(fill("failed to write runtime sync cursor {}: {}", {path.string(),
                                           written.error().message}));
    // The state as just written, with the normalized endpoint and the time, so the caller need not
    // read the file again.
    return state;
}

}  // namespace desktop_native
