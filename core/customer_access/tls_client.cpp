// One exchange: configuration check, trust material read from disk, TLS
// settings, connect, handshake, ALPN, one request frame, one response frame,
// binding. Nothing is cached between sends and nothing is retried.
#include "customer_access/tls_client.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"
#include "platform/tls/frames.hpp"
#include "platform/tls/mtls_client.hpp"

namespace customer_access {

namespace {

// Why the TLS settings could not be made, by the member that names the cause.
CustomerAccessClientError setup_refusal(platform::tls::SetupFailure failure, const CustomerAccessClientConfig& config) {
    using F = platform::tls::SetupFailure;
    // Gives the cause as member, path and fault, for example "ca_certificate_der_path:
    // /etc/x/ca.der: not a certificate in DER form", so the reader learns both which setting to
    // change and which file it led to.
    const auto file = [](std::string_view member, const std::filesystem::path& path, std::string_view why) {
        return client_errors::TRUST_MATERIAL_INVALID.because(std::string(member) + ": " + path.string() + ": " +
                                                             std::string(why));
    };
    const auto& key = config.client_private_key_der_path;
    const auto& certificate = config.client_certificate_der_path;
    // No default label, so a compiler that warns about unhandled enumerators points here when
    // SetupFailure grows; until then a new value ends in the general refusal after the switch.
    switch (failure) {
        case F::PrivateKeyForm:
            return file("client_private_key_der_path", key, "not a private key in DER form (PKCS#8, SEC1 or PKCS#1)");
        case F::TrustAnchor:
            return file("ca_certificate_der_path", config.ca_certificate_der_path, "not a certificate in DER form");
        case F::ClientCertificate:
            return file("client_certificate_der_path", certificate, "not a certificate in DER form");
        case F::KeyType: return file("client_private_key_der_path", key, "not an RSA, ECDSA or Ed25519 key");
        // Two files disagree here and either may be the wrong one. The refusal stands under the
        // certificate's member, and its text names the key's member too.
        case F::KeyPair:
            return file("client_certificate_der_path", certificate,
                        "not the certificate of the key in client_private_key_der_path");
        // No file is at fault, so this is a configuration error and not one of trust material. The
        // name is quoted in the message, which makes a stray blank or prefix visible.
        case F::ServerName:
            return client_errors::CONFIG_NOT_READY.because(
                "server_name \"" + config.server_name +
                "\" is neither a DNS name nor an IP address: write the name or the address alone, without \"DNS:\" or "
                "\"IP:\"");
        // Neither has a configuration member to blame: the protocol name is a constant of this
        // client. Both leave the switch for the general refusal.
        case F::ProtocolSettings:
        case F::ApplicationProtocol:
            break;
    }
    return client_errors::TRUST_MATERIAL_INVALID.because("the TLS 1.3 settings could not be made");
}

}  // namespace

// The constructor is private, so a client made from a configuration has passed validate() here
// first.
std::expected<CustomerAccessTlsClient, CustomerAccessClientError> CustomerAccessTlsClient::create(
    CustomerAccessClientConfig config) {
    // validate() gives the address to connect to when it succeeds. Only its success counts here;
    // exchange asks again and uses the value.
    if (auto address = config.validate(); !address) return std::unexpected(address.error());
    return CustomerAccessTlsClient(std::move(config));
}

// The steps run from local to remote: a bad setting or an unreadable file is refused before any
// connection is opened. Everything read or opened lives in locals and config_ is only read, so one
// send leaves nothing for the next.
std::expected<std::string, CustomerAccessClientError> CustomerAccessTlsClient::exchange(
    const CustomerAccessEnvelope& envelope) const {
    namespace tls = platform::tls;
    auto endpoint = config_.validate();
    if (!endpoint) return std::unexpected(endpoint.error());
    // A file's refusal names the member that named it.
    const auto read_member = [](std::string_view member, const std::filesystem::path& path,
                                bool private_file) -> std::expected<std::string, CustomerAccessClientError> {
        auto bytes = read_regular_file(path, private_file);
        // The error keeps its kind; only its cause gains the member's name in front.
        if (!bytes) return std::unexpected(bytes.error().because(std::string(member) + ": " + bytes.error().cause));
        return bytes;
    };
    // The files are read one after another and the first failure returns, so one refusal names one
    // file, and the key is not read unless both certificates were. The key alone is read with
    // private_file set.
    auto ca = read_member("ca_certificate_der_path", config_.ca_certificate_der_path, false);
    if (!ca) return std::unexpected(ca.error());
    auto certificate = read_member("client_certificate_der_path", config_.client_certificate_der_path, false);
    if (!certificate) return std::unexpected(certificate.error());
    auto key = read_member("client_private_key_der_path", config_.client_private_key_der_path, true);
    if (!key) return std::unexpected(key.error());

    auto settings = tls::MtlsClientSettings::build(tls::MtlsMaterial{
        .ca_certificate_der = *ca,
        .client_certificate_der = *certificate,
        .client_private_key_der = *key,
        .alpn = CUSTOMER_ACCESS_ALPN,
        .server_name = config_.server_name,
    });
    // The key's bytes are not needed past this point.
    std::fill(key->begin(), key->end(), '\0');
    if (!settings) return std::unexpected(setup_refusal(settings.error(), config_));

    // The address connected to comes from validate(), while the name given to the TLS settings is
    // server_name; the two are separate settings. The connect step and later reads and writes each
    // have their own limit, both in seconds.
    auto connection = tls::MtlsConnection::open(
        *settings, *endpoint,
        tls::MtlsTimeouts{.connect = std::chrono::seconds(config_.connect_timeout_seconds),
                          .io = std::chrono::seconds(config_.response_timeout_seconds)});
    if (!connection) {
        // Each case has to return: the code below dereferences connection without another test, so
        // a case that only broke out would use a value that is not there.
        switch (connection.error()) {
            case tls::ConnectFailure::Connect: return std::unexpected(client_errors::CONNECT);
            case tls::ConnectFailure::TimeoutConfig: return std::unexpected(client_errors::TIMEOUT_CONFIG);
            case tls::ConnectFailure::TlsInit: return std::unexpected(client_errors::TLS_INIT);
            case tls::ConnectFailure::Handshake: return std::unexpected(client_errors::TLS_HANDSHAKE);
            case tls::ConnectFailure::Alpn: return std::unexpected(client_errors::ALPN);
        }
    }
    // A server refuses our certificate after our side of the handshake is
    // done: its alert ends the first frame, and the handshake failed.
    if (!tls::write_frame(*connection, envelope, tls::MAX_FRAME_BYTES))
        return std::unexpected(connection->peer_refused_authentication() ? client_errors::TLS_HANDSHAKE
                                                                         : client_errors::FRAME_WRITE);
    // The request is bounded by the protocol's MAX_FRAME_BYTES, the answer by the configured
    // maximum_response_bytes.
    auto body = tls::read_frame_bytes(*connection, config_.maximum_response_bytes.value);
    if (!body) {
        // The refusal may also show up only now: in TLS 1.3 the client can finish its handshake
        // and send before the server has judged its certificate. It is asked about first, since
        // otherwise a rejected certificate would be reported as an unreadable frame.
        if (connection->peer_refused_authentication()) return std::unexpected(client_errors::TLS_HANDSHAKE);
        // The connection says itself why a read failed; a length out of
        // bounds is ours to say.
        if (body.error() == tls::FrameFailure::OutOfBounds)
            return std::unexpected(client_errors::FRAME_READ.because(
                "the answer's frame is empty or longer than maximum_response_bytes, " +
                std::to_string(config_.maximum_response_bytes.value) +
                " bytes: the service answers in another form, or its answer needs a larger bound"));
        return std::unexpected(client_errors::FRAME_READ);
    }
    // The bytes leave here undecoded; bound_answer decides what they mean.
    return std::move(*body);
}

namespace {

// Changes nothing. It exists so that bound_answer can make the same call for either wire type and
// let overload resolution choose.
CustomerAccessWireResponse as_wire_response(CustomerAccessWireResponse answer) { return answer; }
CustomerAccessWireResponse as_wire_response(BuilderWireResponse answer) {
    return from_builder_response(std::move(answer));
}

// The response frame read as `Wire`, and bound to the envelope it answers.
template <class Wire>
std::expected<CustomerAccessWireResponse, CustomerAccessClientError> bound_answer(
    std::expected<std::string, CustomerAccessClientError> body, const CustomerAccessEnvelope& envelope) {
    // Takes the result of exchange as it is, so an error from there passes through unchanged and
    // no answer is parsed.
    if (!body) return std::unexpected(body.error());
    // One JSON value as UTF-8 text: bytes that are not UTF-8 are no answer.
    auto answer = json::from_text<Wire>(*body);
    if (!answer)
        return std::unexpected(client_errors::FRAME_READ.because("the answer is no customer-access response: " +
                                                                 answer.error().to_string()));
    // Brought to the common form before binding, so both kinds of answer go through the same
    // bind_response check.
    auto response = as_wire_response(std::move(*answer));
    // A well-formed answer is still refused unless it binds to this envelope, so callers never get
    // an unbound one.
    if (auto bound = bind_response(response, envelope); !bound) return std::unexpected(bound.error());
    return response;
}

}  // namespace

// The envelope is used twice, to write the request and then to bind the answer, and both must see
// the same one.
std::expected<CustomerAccessWireResponse, CustomerAccessClientError> CustomerAccessTlsClient::send(
    const CustomerAccessEnvelope& envelope) const {
    return bound_answer<CustomerAccessWireResponse>(exchange(envelope), envelope);
}

// Differs from send only in the type the answer is read as; what goes over the connection is the
// same.
std::expected<CustomerAccessWireResponse, CustomerAccessClientError> CustomerAccessTlsClient::send_for_builder(
    const CustomerAccessEnvelope& envelope) const {
    return bound_answer<BuilderWireResponse>(exchange(envelope), envelope);
}

}  // namespace customer_access
