// Which service the builder talks to, fixed once at start-up, and the four
// accessors every exchange starts from. A wrong or missing endpoint becomes a
// fixed code here, so no command body repeats those tests.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "customer_access/operation.hpp"
#include "customer_access/tls_client.hpp"
#include "headless/ipc/client.hpp"
#include "json/value.hpp"

namespace pack_builder {

struct LocalEndpoint {
    std::string socket_path;
};
struct RemoteEndpoint {
    customer_access::CustomerAccessTlsClient client;
};
struct ControlPlaneEndpoint {
    std::variant<LocalEndpoint, RemoteEndpoint> v;
    bool is_remote() const { return std::holds_alternative<RemoteEndpoint>(v); }
};

// A JSON value, or the one text the page's call is rejected with.
using Outcome = std::expected<json::Value, std::string>;

// A cell written once before the event loop and read from any thread
// afterwards without a lock (release on store, acquire on load).
template <class T>
class SetOnceCell {
public:
    ~SetOnceCell() { delete value_.load(std::memory_order_acquire); }
    bool store(T value) {
        auto* fresh = new T(std::move(value));
        T* expected = nullptr;
        if (value_.compare_exchange_strong(expected, fresh, std::memory_order_release, std::memory_order_acquire))
            return true;
        delete fresh;
        return false;
    }
    const T* get() const { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<T*> value_{nullptr};
};

class EndpointState {
public:
    SetOnceCell<ControlPlaneEndpoint> control_plane;
    SetOnceCell<customer_access::CustomerAccessTlsClient> credential_admin;

    // A fresh client for the stored socket, 5-second time-out.
    std::expected<headless::ipc::ControlPlaneClient, std::string> local_control_plane_client() const;
    // The `result` of a read-only exchange that came back READY.
    Outcome remote_read(customer_access::CustomerAccessOperation op) const;
    // The `result` of an accepted exchange on the remote endpoint's client.
    Outcome remote_send(customer_access::CustomerAccessOperation op) const;
    // The `result` of an accepted exchange on the credential-administration client.
    Outcome credential_admin_send(customer_access::CustomerAccessOperation op) const;
};

// The process's cells, filled by start-up.
EndpointState& endpoint_state();

}  // namespace pack_builder
