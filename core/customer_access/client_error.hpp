// Every failure of the customer-access client is three fixed texts: what kind
// of failure, where on the road of a request, and which layer; only the
// reason code is ever sent or put in a document. A refusal of the
// configuration, the request file or the trust material also carries its
// cause, naming the member or the file, for the one line a person reads.
#pragma once

#include <iosfwd>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace customer_access {

struct CustomerAccessClientError {
    std::string_view reason_code;
    std::string_view stage;
    std::string_view class_;  // "class" in the system's words
    // What to mend, where the code alone would leave a person guessing;
    // empty where the TLS layer says why itself.
    std::string cause{};

    CustomerAccessClientError because(std::string why) const {
        CustomerAccessClientError e = *this;
        e.cause = std::move(why);
        return e;
    }
    // The failure is its triple; the cause only explains it.
    friend bool operator==(const CustomerAccessClientError& a, const CustomerAccessClientError& b) {
        return a.reason_code == b.reason_code && a.stage == b.stage && a.class_ == b.class_;
    }
};

// For test failure messages: "REASON/STAGE/CLASS".
void PrintTo(const CustomerAccessClientError& e, std::ostream* os);

namespace client_errors {
inline const CustomerAccessClientError CONFIG_NOT_READY{"CONFIG_NOT_READY", "CUSTOMER_ACCESS", "UNCLASSIFIED"};
inline const CustomerAccessClientError TRUST_MATERIAL_INVALID{"TRUST_MATERIAL_INVALID", "CUSTOMER_ACCESS",
                                                                  "UNCLASSIFIED"};
inline const CustomerAccessClientError REQUEST_NOT_READ{"SERVICE_NOT_READY", "CUSTOMER_ACCESS", "UNCLASSIFIED"};
inline const CustomerAccessClientError CONNECT{"SERVICE_NOT_READY", "CLIENT_CONNECT", "TCP_IO"};
inline const CustomerAccessClientError TIMEOUT_CONFIG{"SERVICE_NOT_READY", "CLIENT_TIMEOUT_CONFIG", "TCP_IO"};
inline const CustomerAccessClientError TLS_INIT{"AUTHENTICATION_FAILED", "CLIENT_TLS_INIT", "TLS_CONFIG"};
inline const CustomerAccessClientError TLS_HANDSHAKE{"AUTHENTICATION_FAILED", "CLIENT_TLS_HANDSHAKE", "TLS_IO"};
inline const CustomerAccessClientError ALPN{"AUTHENTICATION_FAILED", "CLIENT_ALPN", "PROTOCOL_MISMATCH"};
inline const CustomerAccessClientError FRAME_WRITE{"SERVICE_NOT_READY", "CLIENT_FRAME_WRITE", "FRAME_IO"};
inline const CustomerAccessClientError FRAME_READ{"SERVICE_NOT_READY", "CLIENT_FRAME_READ", "FRAME_IO"};
inline const CustomerAccessClientError RESPONSE_BINDING{"SERVICE_NOT_READY", "CLIENT_RESPONSE_BINDING",
                                                            "PROTOCOL_MISMATCH"};
}  // namespace client_errors

}  // namespace customer_access
