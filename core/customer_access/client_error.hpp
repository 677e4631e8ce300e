// Every failure of the customer-access client is three fixed texts: what kind
// of failure, where on the road of a request, and which layer. Causes are
// dropped where the triple is made; only the reason code is ever shown.
#pragma once

#include <iosfwd>
#include <ostream>
#include <string_view>

namespace customer_access {

struct CustomerAccessClientError {
    std::string_view reason_code;
    std::string_view stage;
    std::string_view class_;  // "class" in the system's words
    friend bool operator==(const CustomerAccessClientError&, const CustomerAccessClientError&) = default;
};

// For test failure messages: "REASON/STAGE/CLASS".
void PrintTo(const CustomerAccessClientError& e, std::ostream* os);

namespace client_errors {
inline constexpr CustomerAccessClientError CONFIG_NOT_READY{"CONFIG_NOT_READY", "CUSTOMER_ACCESS", "UNCLASSIFIED"};
inline constexpr CustomerAccessClientError TRUST_MATERIAL_INVALID{"TRUST_MATERIAL_INVALID", "CUSTOMER_ACCESS",
                                                                  "UNCLASSIFIED"};
inline constexpr CustomerAccessClientError REQUEST_NOT_READ{"SERVICE_NOT_READY", "CUSTOMER_ACCESS", "UNCLASSIFIED"};
inline constexpr CustomerAccessClientError CONNECT{"SERVICE_NOT_READY", "CLIENT_CONNECT", "TCP_IO"};
inline constexpr CustomerAccessClientError TIMEOUT_CONFIG{"SERVICE_NOT_READY", "CLIENT_TIMEOUT_CONFIG", "TCP_IO"};
inline constexpr CustomerAccessClientError TLS_INIT{"AUTHENTICATION_FAILED", "CLIENT_TLS_INIT", "TLS_CONFIG"};
inline constexpr CustomerAccessClientError TLS_HANDSHAKE{"AUTHENTICATION_FAILED", "CLIENT_TLS_HANDSHAKE", "TLS_IO"};
inline constexpr CustomerAccessClientError ALPN{"AUTHENTICATION_FAILED", "CLIENT_ALPN", "PROTOCOL_MISMATCH"};
inline constexpr CustomerAccessClientError FRAME_WRITE{"SERVICE_NOT_READY", "CLIENT_FRAME_WRITE", "FRAME_IO"};
inline constexpr CustomerAccessClientError FRAME_READ{"SERVICE_NOT_READY", "CLIENT_FRAME_READ", "FRAME_IO"};
inline constexpr CustomerAccessClientError RESPONSE_BINDING{"SERVICE_NOT_READY", "CLIENT_RESPONSE_BINDING",
                                                            "PROTOCOL_MISMATCH"};
}  // namespace client_errors

}  // namespace customer_access
