// The local control-plane service: a Unix-domain stream socket (mode 0600, in
// a private directory) over a resident control plane. Each connection carries
// one request line and gets one response line with the request's id.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "headless/domain/config.hpp"
#include "headless/domain/error.hpp"
#include "headless/ipc/protocol.hpp"
#include "headless/service/answers.hpp"
#include "headless/service/control_plane.hpp"
#include "platform/contract/store_folder.hpp"
#include "platform/program.hpp"
#include "platform/unique_fd.hpp"

struct epoll_event;

namespace headless::service {

inline constexpr std::string_view SERVICE_NAME = "vandr-control-plane";

struct ServiceLimits {
    // A client has this long from its connection to send its whole request
    // line, and each write of the answer is bounded by it too.
    std::chrono::milliseconds io_timeout{5000};
    // Exchanges answered at once; connections still sending their line wait
    // in a reader's event loop, not in a worker.
    std::size_t workers = 16;
    // Threads that collect the request lines that do not arrive at once, and
    // accept while every worker is busy.
    std::size_t readers = 2;
    // Connections open at once; past it a new one is closed at once.
    std::size_t max_connections = 768;
    // After a stop, the time the exchanges under way get to finish before
    // their connections are cut.
    std::chrono::milliseconds drain_timeout{10000};
};

// A request id the service echoes: 1 to 256 bytes of A-Z a-z 0-9 _ . : -
inline constexpr std::size_t MAX_REQUEST_ID_BYTES = 256;
bool valid_request_id(std::string_view id);

inline constexpr std::string_view LOCAL_SESSION_SCHEMA = "vandr.local-operation-session.v1";

// The process at the other end of a connection, as the kernel reports it.
struct Peer {
    pid_t process_id = 0;
    uid_t user_id = 0;
};
// What the service knows a peer by, whatever a request says of itself: its
// user's principal ("local-user:<uid>"), the one a session it opens is
// bound to, and its account ("uid:<uid>").
std::string peer_principal(const Peer& peer);
std::string peer_account(const Peer& peer);

// The answer to one request line (without its line feed); never fails.
ipc::ControlPlaneResponse answer_request_line(const ControlPlane& control_plane, const Peer& peer,
                                              std::string_view line);
// The answer to one well-formed request envelope.
ipc::ControlPlaneResponse dispatch(const ControlPlane& control_plane, const Peer& peer,
                                   const ipc::ControlPlaneRequest& request);

class ControlPlaneService {
public:
    using Error = domain::ControlPlaneError;

    // Opens the control plane with its writer lease, creates the socket and
    // everything that serves it (its threads included): a service returned
    // is ready, and a start that fails has removed the socket it made.
    // Refuses a live socket at the path and a store held by another writer.
    static std::expected<std::unique_ptr<ControlPlaneService>, Error> start(domain::ControlPlaneConfig config,
                                                                           ServiceLimits limits = {});
    // Stops a service that was never served, as serve() would.
    ~ControlPlaneService();
    ControlPlaneService(const ControlPlaneService&) = delete;
    ControlPlaneService& operator=(const ControlPlaneService&) = delete;

    // Answers connections until stop(); then drops the connections still
    // sending, gives the exchanges under way the drain time, cuts the rest,
    // waits for the commits under way, removes the socket and returns.
    void serve();
    // Safe from any thread and from a signal handler. False when the stop
    // could not be passed to the service's threads (the write refused): it
    // is not under way, and may be asked for again.
    bool stop();

    const std::filesystem::path& socket_path() const { return socket_path_; }
    const ControlPlane& control_plane() const { return control_plane_; }

private:
    ControlPlaneService(ControlPlane cp, ServiceLimits limits);
    struct Exchanges;
    struct Job;
    struct Inbox;
    std::expected<void, Error> prepare();
    void work(std::size_t worker, int epoll);
    void answer(std::size_t worker, Job job);
    void read_connections(Inbox& inbox, int epoll);
    void begin_stop();
    int wait_events(int epoll, epoll_event* events, int max, int timeout_ms, bool& stopping);
    int accept_connection();
    void handle(Job job) const;
    void remove_socket();
    void release_socket_lock();
    static std::expected<void, Error> still_where_named(const ControlPlaneService& service,
                                                        const std::filesystem::path& state_root);

    ControlPlane control_plane_;
    ServiceLimits limits_;
    std::filesystem::path socket_path_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    // The socket's folder, held from its look on, and the socket's name there.
    platform::contract::HeldFolder socket_dir_;
    std::string socket_name_;
    // Made by this start, in the folders it held, where nothing stood yet.
    bool state_root_made_ = false, socket_dir_made_ = false;
    dev_t socket_dev_ = 0;
    ino_t socket_ino_ = 0;
    // The lock beside the socket, held from before a stale socket is cleared
    // until this service's own is removed.
    platform::UniqueFd socket_lock_;
    dev_t socket_lock_dev_ = 0;
    ino_t socket_lock_ino_ = 0;
    std::unique_ptr<Exchanges> ex_;
    std::vector<std::thread> workers_, readers_;
};

// The program's whole life: options, start, serve until SIGTERM, SIGINT or SIGHUP.
// Returns the exit code.
int run_control_plane_service(std::span<char* const> args);
// Exit status 1 and one line when the program cannot finish as it says: its
// messages lost (standard error full or closed), or memory refused.
platform::ProgramEnd control_plane_program_end();

}  // namespace headless::service
