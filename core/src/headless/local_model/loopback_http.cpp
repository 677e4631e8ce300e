/*
 * Makes single HTTP calls to a model runtime on this machine through libcurl. A URL is first
 * parsed into an endpoint, which post_json and get_json then hand to one shared exchange. That
 * exchange checks its input, sets up a fresh curl handle and blocks until the answer, the deadline
 * or a cancel. The callbacks report to it through an Exchange on its stack, whose flags later help
 * to turn curl's result code into an HttpFailure.
 */
#include "headless/local_model/loopback_http.hpp"

#include <curl/curl.h>

#include <charconv>
#include <span>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace headless::local_model {

namespace {

using Clock = std::chrono::steady_clock;
// The answer's status line and headers together; a runtime sends a few hundred bytes.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// The sent flag tells the caller whether the request may have reached the runtime, which matters
// before repeating a call.
std::unexpected<HttpError> fail(HttpFailure kind, bool sent, std::string detail) {
    return std::unexpected(HttpError{kind, sent, std::move(detail)});
}

// What the callbacks see of one exchange.
struct Exchange {
    std::size_t max_body_bytes = 0;
    const std::atomic<bool>* cancel = nullptr;
    std::string body;
    std::size_t header_bytes = 0;
    // Curl reports one and the same write error for either limit, so these flags record which
    // callback stopped the transfer.
    bool too_large = false;
    bool header_too_long = false;
    bool cancelled = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Compared by subtraction so that no sum can overflow; the body never outgrows the limit, so
    // the difference cannot wrap. With a limit of 1000 and 900 bytes held, a chunk of 100 is taken
    // and one of 101 is refused whole.
    if (n > x.max_body_bytes - x.body.size()) {
        x.too_large = true;
        return 0;  // ends the transfer with a write error
    }
    x.body.append(data, n);
    return n;
}

std::size_t take_header(char*, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Counted but not kept. The total also serves after the transfer as proof that an answer had
    // begun.
    x.header_bytes += n;
    if (x.header_bytes > kMaxHeaderBytes) {
        x.header_too_long = true;
        return 0;
    }
    return n;
}

// Called a few times a second while anything happens and about once a
// second while nothing does: the service's stop ends the exchange here.
int look_at_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& x = *static_cast<Exchange*>(user);
    if (x.cancel != nullptr && x.cancel->load()) {
        x.cancelled = true;
        // Any value but zero makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK.
        return 1;
    }
    return 0;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool global_ready() {
    // Curl's global setup runs once per process, whichever thread comes first, and its outcome is
    // kept: a failed start is not tried again.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

}  // namespace

// Accepts plain http to a loopback host with an explicit port and at most one trailing slash.
// Anything else, a path or user part included, gives nothing.
std::optional<LoopbackEndpoint> parse_loopback_endpoint(std::string_view url) {
    LoopbackEndpoint e;
    e.text = std::string(url);
    if (!url.starts_with("http://")) return std::nullopt;
    url.remove_prefix(7);
    if (url.ends_with("/")) url.remove_suffix(1);
    std::string_view port;
    if (url.starts_with("127.0.0.1:")) {
        port = url.substr(10);
    } else if (url.starts_with("localhost:")) {
        port = url.substr(10);
    } else if (url.starts_with("[::1]:")) {
        e.ipv6 = true;
        port = url.substr(6);
    } else {
        return std::nullopt;
    }
    // The length comparison demands the port's plain decimal form. "08080" reads as 8080, four
    // digits against five, and is refused; "80a" stops at 80, two against three, and is refused
    // too.
    unsigned value = 0;
    if (port.empty() || port.size() > 5 ||
        std::from_chars(port.data(), port.data() + port.size(), value).ec != std::errc{} ||
        std::to_string(value).size() != port.size() || value == 0 || value > 65535)
        return std::nullopt;
    e.port = static_cast<std::uint16_t>(value);
    return e;
}

namespace {

// One exchange: a POST of `body` when `post`, else a GET (`body` empty).
std::expected<HttpAnswer, HttpError> exchange(const LoopbackEndpoint& endpoint, std::string_view path, bool post,
                                              std::string_view body, Clock::time_point deadline,
                                              std::size_t max_body_bytes, const std::atomic<bool>* cancel) {
    // A blank or line break would split the request line, and a query or fragment is not accepted
    // here.
    if (!path.starts_with('/') || path.find_first_of(" \r\n#?") != std::string_view::npos)
        return fail(HttpFailure::Unreachable, false, "not a request path: " + std::string(path));
    if (cancel != nullptr && cancel->load()) return fail(HttpFailure::Cancelled, false, "the service is stopping");
    // Rounded up, so that a remaining 0.2 ms becomes 1 and not 0: curl takes a timeout of 0 as no
    // limit of ours at all.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail(HttpFailure::Timeout, false, "no time was left for the call");
    if (!global_ready()) return fail(HttpFailure::Unreachable, false, "the HTTP client did not start");
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(HttpFailure::Unreachable, false, "the HTTP client did not start");
    CURL* c = easy.get();

    // The address literal itself: no name is looked up, and no proxy of the
    // environment stands between the service and this machine's runtime.
    const std::string url = std::string("http://") + (endpoint.ipv6 ? "[::1]" : "127.0.0.1") + ":" +
                            std::to_string(endpoint.port) + std::string(path);
    std::unique_ptr<curl_slist, ListDeleter> headers;
    // A GET sends no body, so it names no type of one.
    static constexpr const char* kPostHeaders[] = {"Content-Type: application/json", "Accept: application/json", "Expect:"};
    static constexpr const char* kGetHeaders[] = {"Accept: application/json"};
    const std::span<const char* const> wanted = post ? std::span<const char* const>(kPostHeaders)
                                                      : std::span<const char* const>(kGetHeaders);
    for (const char* h : wanted) {
        // On failure the old list is untouched and still owned by headers. On success the returned
        // head is usually the same pointer, so ownership is released before the reset, which would
        // otherwise free the list just extended.
        curl_slist* more = curl_slist_append(headers.get(), h);
        if (more == nullptr) return fail(HttpFailure::Unreachable, false, "out of memory");
        (void)headers.release();
        headers.reset(more);
    }
    Exchange x;
    x.max_body_bytes = max_body_bytes;
    x.cancel = cancel;
    char error_text[CURL_ERROR_SIZE] = {};
    bool set = true;
    // After the first refused option the rest are skipped, and one check below covers them all.
    // Values pass through with their own type, which is why numbers are written as 0L or cast:
    // curl reads them as variadic arguments.
    auto opt = [&](CURLoption o, auto v) { set = set && curl_easy_setopt(c, o, v) == CURLE_OK; };
    opt(CURLOPT_URL, url.c_str());
    opt(CURLOPT_PROTOCOLS_STR, "http");
    opt(CURLOPT_REDIR_PROTOCOLS_STR, "http");
    // A redirect is not followed but returned as an ordinary answer with its 3xx status.
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    opt(CURLOPT_PROXY, "");
    opt(CURLOPT_NOPROXY, "*");
    opt(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    opt(CURLOPT_FORBID_REUSE, 1L);
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_HTTPHEADER, headers.get());
    if (post) {
        opt(CURLOPT_POST, 1L);
        // Curl does not copy these bytes, so the body must stay alive until the transfer ends. The
        // size is given because a string_view need not end in NUL.
        opt(CURLOPT_POSTFIELDS, body.data());
        opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        opt(CURLOPT_HTTPGET, 1L);
    }
    opt(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
    // Refuses at once an answer whose announced length is over the limit; take_body catches one
    // that announces none.
    opt(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_bytes));
    opt(CURLOPT_WRITEFUNCTION, &take_body);
    opt(CURLOPT_WRITEDATA, static_cast<void*>(&x));
    opt(CURLOPT_HEADERFUNCTION, &take_header);
    opt(CURLOPT_HEADERDATA, static_cast<void*>(&x));
    opt(CURLOPT_XFERINFOFUNCTION, &look_at_cancel);
    opt(CURLOPT_XFERINFODATA, static_cast<void*>(&x));
    // Without this curl never calls look_at_cancel.
    opt(CURLOPT_NOPROGRESS, 0L);
    opt(CURLOPT_ERRORBUFFER, error_text);
    if (!set) return fail(HttpFailure::Unreachable, false, "the HTTP client refused its settings");

    const CURLcode rc = curl_easy_perform(c);
    // What of an answer arrived before the exchange failed.
    const std::uint64_t received = x.header_bytes + x.body.size();
    // Hides the outer function from here on, so that each later failure also carries the count of
    // bytes received.
    auto fail = [received](HttpFailure kind, bool sent, std::string detail) {
        auto failed = local_model::fail(kind, sent, std::move(detail));
        failed.error().answer_bytes = received;
        return failed;
    };
    // Compared with the body's size below: a POST of 500 bytes with 200 uploaded and no header
    // back counts as not sent.
    curl_off_t uploaded = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    // An answer has begun only after the whole request was written.
    const bool sent = static_cast<std::size_t>(uploaded) == body.size() || x.header_bytes > 0;
    const std::string detail = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    const std::string bound = "answer over " + std::to_string(max_body_bytes) + " bytes";
    switch (rc) {
        // An HTTP error such as 404 or 500 is still an answer here, so callers must look at the
        // status themselves.
        case CURLE_OK: {
            long status = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
            if (status < 100 || status > 599) return fail(HttpFailure::Malformed, true, "no HTTP status");
            return HttpAnswer{static_cast<int>(status), std::move(x.body)};
        }
        // No connection was made, so nothing can have been sent.
        case CURLE_COULDNT_CONNECT:
            return fail(HttpFailure::Unreachable, false, endpoint.text + ": " + detail);
        case CURLE_OPERATION_TIMEDOUT:
            return fail(HttpFailure::Timeout, sent, "no whole answer before the deadline");
        case CURLE_ABORTED_BY_CALLBACK:
            return fail(HttpFailure::Cancelled, sent, "the service is stopping");
        case CURLE_FILESIZE_EXCEEDED:
            return fail(HttpFailure::TooLarge, true, bound);
        // Our own limits are asked about first; only when neither was hit does curl's own text
        // describe the failure.
        case CURLE_WRITE_ERROR:
            if (x.too_large) return fail(HttpFailure::TooLarge, true, bound);
            if (x.header_too_long) return fail(HttpFailure::Malformed, true, "header block too long");
            return fail(HttpFailure::Malformed, true, detail);
        case CURLE_RECV_ERROR:
            // The socket failed, or the framing did (a chunk size that is not
            // a size): only the first sets the system's error number.
            if (os_errno != 0) return fail(HttpFailure::Dropped, sent, detail);
            return fail(HttpFailure::Malformed, true, detail);
        // The connection ended before a whole answer was in.
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return fail(HttpFailure::Dropped, sent, detail);
        default:
            return fail(HttpFailure::Malformed, sent, detail);
    }
}

}  // namespace

std::expected<HttpAnswer, HttpError> post_json(const LoopbackEndpoint& endpoint, std::string_view path,
                                               std::string_view body, Clock::time_point deadline,
                                               std::size_t max_body_bytes, const std::atomic<bool>* cancel) {
    return exchange(endpoint, path, true, body, deadline, max_body_bytes, cancel);
}

std::expected<HttpAnswer, HttpError> get_json(const LoopbackEndpoint& endpoint, std::string_view path,
                                              Clock::time_point deadline, std::size_t max_body_bytes,
                                              const std::atomic<bool>* cancel) {
    // The empty body adds nothing to the request, since a GET sets no post fields.
    return exchange(endpoint, path, false, {}, deadline, max_body_bytes, cancel);
}

}  // namespace headless::local_model
