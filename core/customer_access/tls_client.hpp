// Sends one request envelope to the customer-access service over mutual TLS
// and returns the response bound to it. Each send stands alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "customer_access/client_config.hpp"
#include "customer_access/client_error.hpp"
#include "customer_access/operation.hpp"
#include "customer_access/response.hpp"

namespace customer_access {

inline constexpr std::string_view CUSTOMER_ACCESS_ALPN = "vandr-customer-access/1";

class CustomerAccessTlsClient {
public:
    // Validates the configuration; reads no file and opens no connection.
    static std::expected<CustomerAccessTlsClient, CustomerAccessClientError> create(CustomerAccessClientConfig config);

    // Checks the configuration again, loads the trust material, connects,
    // sends the envelope as one frame and reads one response frame.
    std::expected<CustomerAccessWireResponse, CustomerAccessClientError> send(
        const CustomerAccessEnvelope& envelope) const;
    // The same exchange read as the pack builder reads its answers: a frame
    // with a member the builder's answer does not carry (`replayed`
    // included) is a frame that could not be read.
    std::expected<CustomerAccessWireResponse, CustomerAccessClientError> send_for_builder(
        const CustomerAccessEnvelope& envelope) const;

    const CustomerAccessClientConfig& config() const { return config_; }

private:
    // Everything of one exchange up to the response frame's bytes.
    std::expected<std::string, CustomerAccessClientError> exchange(const CustomerAccessEnvelope& envelope) const;
    explicit CustomerAccessTlsClient(CustomerAccessClientConfig config) : config_(std::move(config)) {}
    CustomerAccessClientConfig config_;
};

}  // namespace customer_access
