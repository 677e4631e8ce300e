// Mutual TLS over OpenSSL: settings from DER bytes, a time-limited TCP
// connect, the handshake and then the exchange each within the I/O time-out
// as a whole, the ALPN check. Every failure is a coded value, and OpenSSL's
// error queue is cleared. A failed handshake (a refused certificate on
// either side, an alert, a time-out, a peer that is not TLS) and a refused
// application protocol are said once on stderr with their cause.
#include "platform/tls/mtls_client.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/fd_io.hpp"
#include "platform/printable.hpp"

namespace platform::tls {

// Outside the anonymous namespace: the classes' Impl members hold them.
namespace openssl_handles {
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
}  // namespace openssl_handles
using PkeyPtr = std::unique_ptr<EVP_PKEY, openssl_handles::Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, openssl_handles::Deleter<X509, X509_free>>;
using CtxPtr = std::unique_ptr<SSL_CTX, openssl_handles::Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, openssl_handles::Deleter<SSL, SSL_free>>;

// The socket under a connection and the deadline its reads and writes keep:
// each call waits only until then, so a peer that spaces its bytes out
// cannot stretch a phase past its time-out however little it sends at once.
struct TimedSocket {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    // How its last read or write failed, for what a failed handshake says.
    bool timed_out = false;
    bool closed = false;
    int error = 0;
};

// The fatal alert the peer ended the connection with, noted by the TLS
// library's info callback, and whether its cause was said yet.
struct PeerAlert {
    int description = -1;
    bool told = false;
    std::string endpoint;  // the peer's address, for the diagnostic
};

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A whole DER certificate, nothing after it.
X509Ptr certificate_from_der(std::string_view der) {
    const unsigned char* p = bytes_of(der);
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (cert && p != bytes_of(der) + der.size()) cert.reset();
    return cert;
}

// PKCS#8 first, then SEC1 (EC), then PKCS#1 (RSA); each must span the whole input.
PkeyPtr private_key_from_der(std::string_view der) {
    const unsigned char* const begin = bytes_of(der);
    const unsigned char* const end = begin + der.size();
    const long size = static_cast<long>(der.size());
    {
        const unsigned char* p = begin;
        PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, size);
        if (info) {
            PkeyPtr key(p == end ? EVP_PKCS82PKEY(info) : nullptr);
            PKCS8_PRIV_KEY_INFO_free(info);
            if (key) return key;
        }
    }
    for (int type : {EVP_PKEY_EC, EVP_PKEY_RSA}) {
        const unsigned char* p = begin;
        PkeyPtr key(d2i_PrivateKey(type, nullptr, &p, size));
        if (key && p == end) return key;
    }
    return nullptr;
}

bool signing_key_type(const EVP_PKEY* key) {
    const int id = EVP_PKEY_get_base_id(key);
    return id == EVP_PKEY_RSA || id == EVP_PKEY_EC || id == EVP_PKEY_ED25519;
}

bool ip_literal(std::string_view name) {
    std::string s(name);
    in6_addr a6{};
    in_addr a4{};
    return ::inet_pton(AF_INET, s.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

// A socket BIO that never raises SIGPIPE and retries interrupted calls; a
// time-out (the deadline passed) is a plain failure.
// Waits until the socket is ready for `events` before its deadline, noting
// why not when it is not.
bool ready(TimedSocket& s, short events) {
    const int waited = platform::wait_ready(s.fd, events, s.deadline);
    if (waited == 0) return true;
    if (waited == EAGAIN) s.timed_out = true;
    else s.error = waited;
    return false;
}
int bio_write(BIO* b, const char* data, size_t len, size_t* written) {
    auto& s = *static_cast<TimedSocket*>(BIO_get_data(b));
    for (;;) {
        if (!ready(s, POLLOUT)) return 0;
        ssize_t n = ::send(s.fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            *written = static_cast<size_t>(n);
            return 1;
        }
        if (errno != EINTR && errno != EAGAIN) {
            s.error = errno;
            return 0;
        }
    }
}
int bio_read(BIO* b, char* data, size_t len, size_t* read) {
    auto& s = *static_cast<TimedSocket*>(BIO_get_data(b));
    for (;;) {
        if (!ready(s, POLLIN)) return 0;
        ssize_t n = ::recv(s.fd, data, len, MSG_DONTWAIT);
        if (n > 0) {
            *read = static_cast<size_t>(n);
            return 1;
        }
        if (n == 0) {
            s.closed = true;
            BIO_set_flags(b, BIO_FLAGS_IN_EOF);
            return 0;
        }
        if (errno != EINTR && errno != EAGAIN) {
            s.error = errno;
            return 0;
        }
    }
}
long bio_ctrl(BIO* b, int cmd, long, void*) {
    switch (cmd) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_EOF: return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0;
        default: return 0;
    }
}
int bio_create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

const BIO_METHOD* socket_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vandr socket");
        BIO_meth_set_write_ex(m, bio_write);
        BIO_meth_set_read_ex(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

// The alerts' names as the TLS standards spell them.
std::string_view alert_name(int description) {
    switch (description) {
        case 0: return "close_notify";
        case 10: return "unexpected_message";
        case 20: return "bad_record_mac";
        case 22: return "record_overflow";
        case 40: return "handshake_failure";
        case 42: return "bad_certificate";
        case 43: return "unsupported_certificate";
        case 44: return "certificate_revoked";
        case 45: return "certificate_expired";
        case 46: return "certificate_unknown";
        case 47: return "illegal_parameter";
        case 48: return "unknown_ca";
        case 49: return "access_denied";
        case 50: return "decode_error";
        case 51: return "decrypt_error";
        case 70: return "protocol_version";
        case 71: return "insufficient_security";
        case 80: return "internal_error";
        case 86: return "inappropriate_fallback";
        case 90: return "user_canceled";
        case 109: return "missing_extension";
        case 110: return "unsupported_extension";
        case 112: return "unrecognized_name";
        case 113: return "bad_certificate_status_response";
        case 115: return "unknown_psk_identity";
        case 116: return "certificate_required";
        case 120: return "no_application_protocol";
        default: return "unknown alert";
    }
}

// Alerts by which a server refuses the client's certificate or its proof of
// the key (decrypt_error: the signature over the handshake did not verify).
bool refuses_authentication(int description) {
    switch (description) {
        case 40: case 42: case 43: case 44: case 45: case 46: case 48: case 49: case 51: case 71: case 116:
            return true;
        default:
            return false;
    }
}

void note_alert(const SSL* ssl, int where, int value) {
    // An alert read from the peer; those we send ourselves are no news.
    if ((where & SSL_CB_ALERT) == 0 || (where & SSL_CB_READ) == 0 || (value >> 8) != SSL3_AL_FATAL) return;
    auto* alert = static_cast<PeerAlert*>(SSL_get_app_data(ssl));
    if (alert && alert->description < 0) alert->description = value & 0xff;
}

void say(PeerAlert& alert, const std::string& what) {
    if (alert.told) return;
    alert.told = true;
    std::fprintf(stderr, "TLS %s: %s\n", alert.endpoint.c_str(), what.c_str());
}

// This client's side of a version the two could not agree on.
constexpr std::string_view TLS13_ONLY = "this client speaks TLS 1.3 only, and the peer offers an older version at most; "
                                        "enable TLS 1.3 on the peer";

// What an alert that ends a handshake means for this client, where its name
// alone leaves a person guessing; empty for the others.
std::string_view alert_meaning(int description) {
    switch (description) {
        case 70: return TLS13_ONLY;
        case 112: return "the peer serves no server by the name this client asked for (server_name); name one its "
                         "certificate is for";
        case 120: return "the peer speaks none of the application protocols (ALPN) this client offers: it is no "
                         "service of this kind, or one of another version";
        default: return "";
    }
}

// Says why the peer ended the connection, once, if it said why.
void tell_alert(PeerAlert& alert) {
    if (alert.description < 0) return;
    const std::string name(alert_name(alert.description));
    const std::string_view meaning = alert_meaning(alert.description);
    say(alert, (refuses_authentication(alert.description) ? "the peer refused this client's certificate: "
                                                          : "the peer ended the connection: ") +
                   name + (meaning.empty() ? "" : ": " + std::string(meaning)));
}

// Says why a handshake failed: the peer's certificate refused here, else the
// peer's own alert, else what became of the connection: a time-out, the
// peer closing it, a socket error, or a peer that does not speak TLS.
void tell_handshake(PeerAlert& alert, const SSL* ssl, const TimedSocket& socket, std::chrono::seconds timeout) {
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) {
        std::string why = X509_verify_cert_error_string(verified);
        if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
            why += " (the server name must be one of its subject alternative names; its common name is not read)";
        return say(alert, "the peer's certificate is refused: " + why);
    }
    if (alert.description >= 0) return tell_alert(alert);
    if (socket.timed_out)
        return say(alert, "the handshake did not complete within the time-out of " + std::to_string(timeout.count()) +
                              " s");
    if (socket.closed) return say(alert, "the peer closed the connection during the handshake");
    if (socket.error != 0)
        return say(alert, std::string("the connection failed during the handshake: ") + std::strerror(socket.error));
    const unsigned long error = ERR_peek_last_error();
    const char* reason = ERR_reason_error_string(error);
    if (!reason) return say(alert, "the handshake failed");
    // What came back was no TLS record at all: an HTTP server, say.
    if (ERR_GET_LIB(error) == ERR_LIB_SSL &&
        (ERR_GET_REASON(error) == SSL_R_WRONG_VERSION_NUMBER || ERR_GET_REASON(error) == SSL_R_PACKET_LENGTH_TOO_LONG))
        return say(alert, "the peer does not answer in TLS (" + std::string(reason) + ")");
    // The peer chose an older version than this client takes.
    if (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_UNSUPPORTED_PROTOCOL)
        return say(alert, "the handshake failed: " + std::string(reason) + ": " + std::string(TLS13_ONLY));
    say(alert, "the handshake failed: " + std::string(reason));
}

// Says why a request or its answer did not pass once the handshake was done:
// the peer's alert, else a time-out, the peer closing, or a socket error.
void tell_exchange(PeerAlert& alert, const TimedSocket& socket, std::chrono::seconds timeout, bool reading) {
    if (alert.description >= 0) return tell_alert(alert);
    if (socket.timed_out)
        return say(alert, std::string(reading ? "the answer did not arrive" : "the request could not be sent") +
                              " within the time-out of " + std::to_string(timeout.count()) + " s");
    if (socket.closed) return say(alert, "the peer closed the connection before its answer was whole");
    if (socket.error != 0) return say(alert, std::string("the connection failed: ") + std::strerror(socket.error));
}

// Says why the application protocol the peer agreed is refused.
void tell_alpn(PeerAlert& alert, std::string_view offered, const unsigned char* agreed, unsigned agreed_len) {
    const std::string ours = "\"" + std::string(offered) + "\"";
    if (!agreed) return say(alert, "the peer agreed on no application protocol (ALPN); this client offers only " + ours);
    say(alert, "the peer agreed on the application protocol \"" +
                   platform::printable(std::string_view(reinterpret_cast<const char*>(agreed), agreed_len)) +
                   "\", not " + ours);
}

std::string endpoint_text(const sockaddr_storage& endpoint) {
    char host[INET6_ADDRSTRLEN] = {};
    if (endpoint.ss_family == AF_INET6) {
        const auto& a6 = reinterpret_cast<const sockaddr_in6&>(endpoint);
        ::inet_ntop(AF_INET6, &a6.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a6.sin6_port));
    }
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(endpoint);
    ::inet_ntop(AF_INET, &a4.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a4.sin_port));
}

timeval to_timeval(std::chrono::seconds s) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(s.count());
    return tv;
}

// Non-blocking connect waited for with poll, then the socket made blocking again.
int connect_within(const sockaddr_storage& endpoint, std::chrono::seconds timeout) {
    const socklen_t len = endpoint.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int fd = ::socket(endpoint.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // errno says why, for the line a failed connect gives (ETIMEDOUT: the
    // time-out passed).
    auto fail = [&](int why) {
        ::close(fd);
        errno = why;
        return -1;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint), len) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail(ETIMEDOUT);
            pollfd p{fd, POLLOUT, 0};
            int rc = ::poll(&p, 1, static_cast<int>(left.count()));
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) return fail(errno);
            if (rc == 0) return fail(ETIMEDOUT);
            break;
        }
        int error = 0;
        socklen_t elen = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) != 0) return fail(errno);
        if (error != 0) return fail(error);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
    return fd;
}

bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

// "a.b.c.d:port" or "[v6]:port" (a "%scope" suffix allowed inside the brackets).
std::optional<sockaddr_storage> parse_ip_socket_address(std::string_view text) {
    sockaddr_storage out{};
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        std::string host(text.substr(1, close - 1));
        std::uint16_t port = 0;
        if (!parse_port(text.substr(close + 2), port)) return std::nullopt;
        std::uint32_t scope = 0;
        if (auto pct = host.find('%'); pct != std::string::npos) {
            std::string zone = host.substr(pct + 1);
            host.resize(pct);
            if (zone.empty()) return std::nullopt;
            bool digits = zone.find_first_not_of("0123456789") == std::string::npos;
            if (digits) {
                if (zone.size() > 10) return std::nullopt;
                unsigned long long z = std::stoull(zone);
                if (z > 0xffffffffULL) return std::nullopt;
                scope = static_cast<std::uint32_t>(z);
            } else {
                scope = ::if_nametoindex(zone.c_str());
                if (scope == 0) return std::nullopt;
            }
        }
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&out);
        if (::inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1) return std::nullopt;
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        a6->sin6_scope_id = scope;
        return out;
    }
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string host(text.substr(0, colon));
    std::uint16_t port = 0;
    if (!parse_port(text.substr(colon + 1), port)) return std::nullopt;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&out);
    if (::inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) return std::nullopt;
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    return out;
}

bool unspecified_address(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == 0;
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
    static const in6_addr any = IN6ADDR_ANY_INIT;
    return std::memcmp(&a6.sin6_addr, &any, sizeof any) == 0;
}

bool valid_dns_name(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        std::string_view label = name.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
            if (!ok) return false;
        }
        start = dot + 1;
    }
    return true;
}

struct MtlsClientSettings::Impl {
    CtxPtr ctx;
    std::string server_name;
    bool ip = false;
    std::string alpn;
    bool require_agreed_alpn = true;
};

MtlsClientSettings::MtlsClientSettings(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MtlsClientSettings::MtlsClientSettings(MtlsClientSettings&&) noexcept = default;
MtlsClientSettings& MtlsClientSettings::operator=(MtlsClientSettings&&) noexcept = default;
MtlsClientSettings::~MtlsClientSettings() = default;

std::expected<MtlsClientSettings, SetupFailure> MtlsClientSettings::build(const MtlsMaterial& material) {
    struct ClearErrors {
        ~ClearErrors() { ERR_clear_error(); }
    } clear;
    PkeyPtr key = private_key_from_der(material.client_private_key_der);
    if (!key) return std::unexpected(SetupFailure::PrivateKeyForm);
    X509Ptr anchor = certificate_from_der(material.ca_certificate_der);
    if (!anchor) return std::unexpected(SetupFailure::TrustAnchor);

    auto impl = std::make_unique<Impl>();
    impl->ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!impl->ctx || !SSL_CTX_set_min_proto_version(impl->ctx.get(), TLS1_3_VERSION) ||
        !SSL_CTX_set_max_proto_version(impl->ctx.get(), TLS1_3_VERSION))
        return std::unexpected(SetupFailure::ProtocolSettings);
    SSL_CTX* ctx = impl->ctx.get();

    // The one anchor, trusted as it stands (it need not be self-signed); no revocation lists.
    X509_STORE* store = X509_STORE_new();
    if (!store || !X509_STORE_add_cert(store, anchor.get())) {
        X509_STORE_free(store);
        return std::unexpected(SetupFailure::TrustAnchor);
    }
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_cert_store(ctx, store);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

    X509Ptr client_cert = certificate_from_der(material.client_certificate_der);
    if (!client_cert) return std::unexpected(SetupFailure::ClientCertificate);
    if (!signing_key_type(key.get())) return std::unexpected(SetupFailure::KeyType);
    if (SSL_CTX_use_certificate(ctx, client_cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1)
        return std::unexpected(SetupFailure::KeyPair);

    if (material.alpn.empty() || material.alpn.size() > 255) return std::unexpected(SetupFailure::ApplicationProtocol);
    impl->alpn.assign(material.alpn);
    impl->require_agreed_alpn = material.require_agreed_alpn;
    std::string wire;
    wire.push_back(static_cast<char>(material.alpn.size()));
    wire.append(material.alpn);
    if (SSL_CTX_set_alpn_protos(ctx, bytes_of(wire), static_cast<unsigned>(wire.size())) != 0)
        return std::unexpected(SetupFailure::ApplicationProtocol);

    impl->ip = ip_literal(material.server_name);
    if (!impl->ip && !valid_dns_name(material.server_name)) return std::unexpected(SetupFailure::ServerName);
    impl->server_name.assign(material.server_name);
    return MtlsClientSettings(std::move(impl));
}

struct MtlsConnection::Impl {
    TimedSocket socket;
    PeerAlert alert;
    SslPtr ssl;
    std::chrono::seconds io_timeout{};
    ~Impl() {
        ssl.reset();  // no close notification is sent
        if (socket.fd >= 0) ::close(socket.fd);
    }
};

MtlsConnection::MtlsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MtlsConnection::MtlsConnection(MtlsConnection&&) noexcept = default;
MtlsConnection& MtlsConnection::operator=(MtlsConnection&&) noexcept = default;
MtlsConnection::~MtlsConnection() = default;

std::expected<MtlsConnection, ConnectFailure> MtlsConnection::open(const MtlsClientSettings& settings,
                                                                   const sockaddr_storage& endpoint,
                                                                   MtlsTimeouts timeouts) {
    struct ClearErrors {
        ~ClearErrors() { ERR_clear_error(); }
    } clear;
    const auto& s = *settings.impl_;
    auto impl = std::make_unique<Impl>();
    const int fd = impl->socket.fd = connect_within(endpoint, timeouts.connect);
    if (fd < 0) {
        impl->alert.endpoint = endpoint_text(endpoint);
        say(impl->alert, errno == ETIMEDOUT ? "the connection was not made within the connect time-out of " +
                                                  std::to_string(timeouts.connect.count()) + " s"
                                            : std::string("the connection could not be made: ") + std::strerror(errno) +
                                                  (errno == ECONNREFUSED ? " (nothing listens there)" : ""));
        return std::unexpected(ConnectFailure::Connect);
    }
    const timeval io = to_timeval(timeouts.io);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io, sizeof io) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io) != 0)
        return std::unexpected(ConnectFailure::TimeoutConfig);

    impl->ssl.reset(SSL_new(s.ctx.get()));
    SSL* ssl = impl->ssl.get();
    if (!ssl) return std::unexpected(ConnectFailure::TlsInit);
    // The name is checked against the certificate's subject alternative names only.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    bool named = s.ip ? X509_VERIFY_PARAM_set1_ip_asc(param, s.server_name.c_str()) == 1
                      : (SSL_set1_host(ssl, s.server_name.c_str()) == 1 &&
                         SSL_set_tlsext_host_name(ssl, s.server_name.c_str()) == 1);
    BIO* bio = BIO_new(socket_method());
    if (!named || !bio) {
        BIO_free(bio);
        return std::unexpected(ConnectFailure::TlsInit);
    }
    BIO_set_data(bio, &impl->socket);
    SSL_set_bio(ssl, bio, bio);
    impl->alert.endpoint = endpoint_text(endpoint);
    SSL_set_app_data(ssl, &impl->alert);
    SSL_set_info_callback(ssl, note_alert);

    // The handshake as a whole, and then the exchange on the connection as a
    // whole, each within the I/O time-out.
    impl->socket.deadline = std::chrono::steady_clock::now() + timeouts.io;
    if (SSL_connect(ssl) != 1) {
        tell_handshake(impl->alert, ssl, impl->socket, timeouts.io);
        return std::unexpected(ConnectFailure::Handshake);
    }
    const unsigned char* agreed = nullptr;
    unsigned agreed_len = 0;
    SSL_get0_alpn_selected(ssl, &agreed, &agreed_len);
    if (agreed ? std::string_view(reinterpret_cast<const char*>(agreed), agreed_len) != s.alpn
               : s.require_agreed_alpn) {
        tell_alpn(impl->alert, s.alpn, agreed, agreed_len);
        return std::unexpected(ConnectFailure::Alpn);
    }
    impl->socket.deadline = std::chrono::steady_clock::now() + timeouts.io;
    impl->io_timeout = timeouts.io;
    return MtlsConnection(std::move(impl));
}

bool MtlsConnection::write_all(std::string_view bytes) {
    SSL* ssl = impl_->ssl.get();
    while (!bytes.empty()) {
        size_t written = 0;
        if (SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) != 1) {
            // A peer that refused our certificate may be gone before we
            // write: what it sent before it went away says why.
            if (impl_->alert.description < 0) {
                char sink[256];
                size_t got = 0;
                SSL_read_ex(ssl, sink, sizeof sink, &got);
            }
            ERR_clear_error();
            tell_exchange(impl_->alert, impl_->socket, impl_->io_timeout, false);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool MtlsConnection::flush() {
    // Records go to the socket as they are written; nothing is held back.
    return true;
}

bool MtlsConnection::read_exact(char* dst, std::size_t n) {
    SSL* ssl = impl_->ssl.get();
    while (n > 0) {
        size_t got = 0;
        if (SSL_read_ex(ssl, dst, n, &got) != 1) {
            ERR_clear_error();
            tell_exchange(impl_->alert, impl_->socket, impl_->io_timeout, true);
            return false;
        }
        dst += got;
        n -= got;
    }
    return true;
}

bool MtlsConnection::peer_refused_authentication() const {
    return refuses_authentication(impl_->alert.description);
}

}  // namespace platform::tls
