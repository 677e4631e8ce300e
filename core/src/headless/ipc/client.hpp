// Client of the local control-plane service: one request line and one response
// line over a fresh Unix-domain connection per call, with the endpoint checked
// before connecting and both lines bounded in size and time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/error.hpp"
#include "headless/domain/work_enums.hpp"
#include "headless/ipc/machine.hpp"
#include "headless/ipc/protocol.hpp"
#include "headless/service/invocation/records.hpp"
#include "json/value.hpp"

namespace headless::ipc {

// The answer a change validation from the desktop may take: 60 s for the
// provider call and 5 s to settle.
inline constexpr std::uint64_t CHANGE_VALIDATION_RESPONSE_WAIT_MS = 65'000;

// The head of the refusal of a socket another user owns, which callers tell
// apart; the path, its owner and the way on follow it.
inline constexpr std::string_view SOCKET_OWNER_MISMATCH = "control-plane socket owner mismatch";
// The head of the refusal of a socket whose mode is not 0600; the path, the
// mode found and the way on follow it.
inline constexpr std::string_view SOCKET_PERMISSION_MISMATCH = "control-plane socket permission mismatch";
// What a refusal of another user's service says between whose it is and
// the way on, in every client's words alike.
inline constexpr std::string_view NOT_THIS_USERS_SERVICE = ", so it is not this user's service; ";

// Another user's service at a socket path, as the client's refusal found
// it (the socket another user's, judged by its owner; or, on the way to it,
// a folder of another's this user may not enter, judged by that folder's
// descriptor): `whose` says so after the path ("belongs to another user,
// user a (uid 1001)", "lies in /home/a, a folder of user a (uid 1001) that
// this user may not enter"); `way_on` leads to this user's own service,
// ending "and name that socket", which each program follows with how it
// names one; `refusal` is the client's refusal it was read from, without
// those words.
struct AnotherUsersService {
    std::string whose;
    std::string way_on;
    std::string refusal;

    // The whole sentence a program says it in: the socket, whose it is, the
    // way on with how the program names a socket (`named_by`: "with
    // --socket"), and the refusal in parentheses.
    std::string sentence(const std::filesystem::path& socket, std::string_view named_by) const {
        return "the control-plane socket at " + socket.string() + " " + whose + std::string(NOT_THIS_USERS_SERVICE) +
               way_on + " " + std::string(named_by) + " (" + refusal + ")";
    }
};
std::optional<AnotherUsersService> another_users_service(const headless::domain::ControlPlaneError& error);

class ControlPlaneClient {
public:
    using Error = headless::domain::ControlPlaneError;
    template <class T>
    using Result = std::expected<T, Error>;

    // The time-out bounds each read and each write of an exchange; it must be
    // greater than zero.
    ControlPlaneClient(std::filesystem::path socket_path, std::chrono::nanoseconds timeout)
        : socket_path_(std::move(socket_path)), timeout_(timeout) {}

    const std::filesystem::path& socket_path() const { return socket_path_; }
    // A failure of the exchange itself (no service at the socket, a socket
    // that is not its own, no answer in time) naming the socket it was sent
    // to, where it does not already: a window says where. Any answer the
    // service gave is left as it is.
    std::string naming_socket(std::string text) const {
        static constexpr std::string_view transport[] = {"CONTROL_PLANE_UNAVAILABLE", "control-plane endpoint ",
                                                         "control-plane socket ", "Resource temporarily unavailable"};
        const bool exchange = std::any_of(std::begin(transport), std::end(transport),
                                          [&](std::string_view t) { return text.find(t) != std::string::npos; });
        if (exchange && text.find(socket_path_.string()) == std::string::npos)
            text += " (socket " + socket_path_.string() + ")";
        return text;
    }
    std::chrono::nanoseconds timeout() const { return timeout_; }

    // One whole exchange. The answer's status is not looked at: any status is
    // a successful exchange.
    Result<ControlPlaneResponse> send(ControlPlaneRequest request) const;

    // One local request: the payload of an "OK" answer, or the answer's
    // failure (committed work reported as such).
    Result<json::Value> local_request(std::string_view command, json::Value payload) const;

    // Opens a local operation session for one operation and turns it into an
    // invocation header.
    Result<headless::service::invocation::HeadlessInvocation> local_context(std::string_view origin,
                                                                            std::string_view operation_id,
                                                                            std::string_view idempotency_key) const;

    Result<std::pair<headless::service::invocation::LocalWorkPlan, headless::service::invocation::HeadlessInvocation>>
    prepare_local_operation(std::string_view origin, std::string_view operation_id, std::string raw_intent,
                            std::vector<headless::domain::RequestedCapability> requested_capabilities,
                            std::string_view idempotency_key) const;
    // The same under an invocation opened before (the session and the key
    // it names): sent again, the service answers with the plan it recorded.
    Result<std::pair<headless::service::invocation::LocalWorkPlan, headless::service::invocation::HeadlessInvocation>>
    prepare_local_operation(headless::service::invocation::HeadlessInvocation invocation, std::string raw_intent,
                            std::vector<headless::domain::RequestedCapability> requested_capabilities) const;

    // Sends the invocation itself as the payload of "local.work.execute".
    Result<json::Value> execute_prepared_local_operation(
        headless::service::invocation::HeadlessInvocation invocation) const;

    // Queries the work recorded for one operation ("local.work.query"): one
    // piece of work, or all when no work id is given (with `bundle_id`, all
    // whose input materials carry that bundle).
    Result<json::Value> inspect_local_operation(std::string_view origin, std::string_view operation_id,
                                                std::optional<std::string> work_id,
                                                std::optional<std::uint64_t> report_revision,
                                                std::optional<std::string> bundle_id = std::nullopt) const;

    // Hands one predecessor input to the service ("local.machine.inspect")
    // under a session that allows only the inspection's kind.
    Result<json::Value> inspect_predecessor_input(std::string_view origin,
                                                  headless::machine::MachineInspection inspection) const;

private:
    std::filesystem::path socket_path_;
    std::chrono::nanoseconds timeout_;
};

// A failure to reach the service at all, in a person's words with the way
// on, for the cases every client meets alike: nothing answers at the socket,
// or the service turned the request away busy. None for any other failure.
std::optional<std::string> unreachable_service(const headless::domain::ControlPlaneError& error,
                                               const std::filesystem::path& socket);

// An answer of a window's command whose failure names the socket the
// client was sent to.
template <class T>
std::expected<T, std::string> naming_socket(const ControlPlaneClient& client, std::expected<T, std::string> answer) {
    if (!answer) return std::unexpected(client.naming_socket(std::move(answer.error())));
    return answer;
}

}  // namespace headless::ipc
