// The one mutual-TLS client of the system: TLS 1.3 only, exactly one DER
// trust anchor, one DER client certificate and private key, one required
// application protocol, and the peer checked by chain, validity and name
// (DNS name or IP address, never the common name). The TLS library stays
// behind this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "platform/tls/frames.hpp"

namespace platform::tls {

// Trust material as bytes the caller read; nothing here touches a file.
struct MtlsMaterial {
    std::string_view ca_certificate_der;
    std::string_view client_certificate_der;
    // PKCS#8, SEC1 or PKCS#1, told apart by the DER structure; RSA, ECDSA or Ed25519.
    std::string_view client_private_key_der;
    std::string_view alpn;         // offered alone
    std::string_view server_name;  // DNS name (also sent as SNI) or IP address literal
    // Whether a server that agrees no application protocol is refused. One
    // that agrees another is always refused, by the handshake itself.
    bool require_agreed_alpn = true;
};

// Why client settings could not be built, in the order they are tried.
enum class SetupFailure : std::uint8_t {
    PrivateKeyForm,    // not a private key in an accepted DER form
    TrustAnchor,       // the CA certificate is not a DER certificate
    ProtocolSettings,  // TLS 1.3 settings could not be made
    ClientCertificate, // the client certificate is not a DER certificate
    KeyType,           // the key is not RSA, ECDSA or Ed25519
    KeyPair,           // the certificate is not the key's
    ApplicationProtocol,
    ServerName,        // neither a DNS name nor an IP address
};

// Why one connection failed, in the order of its steps.
enum class ConnectFailure : std::uint8_t {
    Connect,        // TCP connect failed or timed out
    TimeoutConfig,  // socket time-outs could not be set
    TlsInit,        // the TLS connection could not be created
    Handshake,      // I/O, time-out, alert or refused server certificate
    Alpn,           // no or another application protocol agreed
};

// Settings built from the material; one per send or shared by many.
class MtlsClientSettings {
public:
    static std::expected<MtlsClientSettings, SetupFailure> build(const MtlsMaterial& material);
    MtlsClientSettings(MtlsClientSettings&&) noexcept;
    MtlsClientSettings& operator=(MtlsClientSettings&&) noexcept;
    ~MtlsClientSettings();

private:
    friend class MtlsConnection;
    struct Impl;
    explicit MtlsClientSettings(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct MtlsTimeouts {
    std::chrono::seconds connect{10};
    // Bounds every socket read and write, and, as a whole, the handshake and
    // then everything the connection exchanges after it (a request and its
    // answer), however the peer spaces out its bytes.
    std::chrono::seconds io{30};
};

// One connected, authenticated stream. Closing sends no close notification:
// the connection simply ends.
//
// A failed handshake is said once on stderr, with its cause: the peer's
// alert by its name, why the peer's certificate failed here, a time-out, the
// peer closing, or a peer that does not speak TLS; so is an application
// protocol refused. Nothing else of TLS is ever shown.
class MtlsConnection final : public ByteStream {
public:
    static std::expected<MtlsConnection, ConnectFailure> open(const MtlsClientSettings& settings,
                                                              const sockaddr_storage& endpoint,
                                                              MtlsTimeouts timeouts);
    MtlsConnection(MtlsConnection&&) noexcept;
    MtlsConnection& operator=(MtlsConnection&&) noexcept;
    ~MtlsConnection() override;

    bool write_all(std::string_view bytes) override;
    bool flush() override;
    bool read_exact(char* dst, std::size_t n) override;

    // Whether the peer ended the connection with an alert that refuses this
    // client's certificate or its authentication (bad_certificate,
    // certificate_expired, unknown_ca and their kin). Under TLS 1.3 a server
    // judges the client's certificate after the client's side of the
    // handshake is done, so its refusal arrives on the first read or write
    // after `open`: a failed frame is then a refused handshake.
    bool peer_refused_authentication() const;

private:
    struct Impl;
    explicit MtlsConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An IP socket address in its standard text form: "a.b.c.d:port" or
// "[v6]:port" (a numeric or named "%scope" inside the brackets); host names
// are not addresses.
std::optional<sockaddr_storage> parse_ip_socket_address(std::string_view text);
// 0.0.0.0 or ::, whatever the port.
bool unspecified_address(const sockaddr_storage& address);

// True for a name the client accepts as a DNS name (labels of letters,
// digits, '-' and '_', no label starting or ending with '-').
bool valid_dns_name(std::string_view name);

}  // namespace platform::tls
