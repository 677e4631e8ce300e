/*
 * Turns the two start-up cells into clients and exchanges, with a fixed code when a cell is empty
 * or holds the other kind of endpoint. Each accessor loads its cell on the call, and the sending
 * ones run one exchange and pass on its result or its error text unchanged. Nothing is stored
 * here, so start-up must have filled the cells first.
 */
#include "endpoint.hpp"

#include <chrono>
#include <utility>

#include "customer_access/builder_exchange.hpp"

namespace pack_builder {

std::expected<headless::ipc::ControlPlaneClient, std::string> EndpointState::local_control_plane_client() const {
    const ControlPlaneEndpoint* endpoint = control_plane.get();
    if (!endpoint) return std::unexpected(std::string("CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"));
    const auto* local = std::get_if<LocalEndpoint>(&endpoint->v);
    if (!local) return std::unexpected(std::string("REMOTE_WORK_NOT_AUTHORIZED"));
    return headless::ipc::ControlPlaneClient(local->socket_path, std::chrono::seconds(5));
}

namespace {
std::expected<const customer_access::CustomerAccessTlsClient*, std::string> remote_client(const EndpointState& s) {
    const ControlPlaneEndpoint* endpoint = s.control_plane.get();
    if (!endpoint) return std::unexpected(std::string("CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"));
    const auto* remote = std::get_if<RemoteEndpoint>(&endpoint->v);
    if (!remote) return std::unexpected(std::string("REMOTE_ENDPOINT_NOT_SELECTED"));
    // Points into the cell, which is written once and not replaced, so the pointer holds as long
    // as the state does.
    return &remote->client;
}
}  // namespace

Outcome EndpointState::remote_read(customer_access::CustomerAccessOperation op) const {
    auto client = remote_client(*this);
    if (!client) return std::unexpected(client.error());
    auto response = customer_access::send_read_only(**client, std::move(op));
    if (!response) return std::unexpected(response.error());
    // An exchange can succeed and still carry another status; its result is then dropped, whereas
    // remote_send passes the result on without looking at the status.
    if (response->status != customer_access::CustomerAccessResponseStatus::Ready)
        return std::unexpected(std::string("REMOTE_READ_NOT_READY"));
    return std::move(response->result);
}

Outcome EndpointState::remote_send(customer_access::CustomerAccessOperation op) const {
    auto client = remote_client(*this);
    if (!client) return std::unexpected(client.error());
    auto response = customer_access::send_accepted(**client, std::move(op));
    if (!response) return std::unexpected(response.error());
    return std::move(response->result);
}

Outcome EndpointState::credential_admin_send(customer_access::CustomerAccessOperation op) const {
    const auto* client = credential_admin.get();
    // The cell stays empty when start-up got no administration configuration, even with a remote
    // endpoint stored.
    if (!client) return std::unexpected(std::string("CREDENTIAL_ADMIN_CONFIG_REQUIRED"));
    auto response = customer_access::send_accepted(*client, std::move(op));
    if (!response) return std::unexpected(response.error());
    return std::move(response->result);
}

EndpointState& endpoint_state() {
    static EndpointState state;
    return state;
}

}  // namespace pack_builder
