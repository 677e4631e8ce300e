// Sends one request envelope to the customer-access service over mutual TLS
// and returns the response bound to it. Each send stands alone.
#pragma once

#include <expected>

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

    const CustomerAccessClientConfig& config() const { return config_; }

private:
    explicit CustomerAccessTlsClient(CustomerAccessClientConfig config) : config_(std::move(config)) {}
    CustomerAccessClientConfig config_;
};

}  // namespace customer_access
