// The real service with one of the writes that wake its threads refused,
// under the preload library: the hand-over of a request still arriving to a
// reader, the queue's wake of a worker, the stop and the drain's end. Each
// refused write is written again, and a request no thread could be woken for
// is answered busy: no client and no stop is left waiting.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "fault_campaign/inject/injector.hpp"
#include "headless/ipc/protocol.hpp"
#include "store_service/service_process.hpp"
#include "store_test_support.hpp"
#include "waiting.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store_service::ServiceProcess;
using store_test::slurp;
using store_test::TempDir;

// The descriptors all of the process's epoll sets watch, counted: one more
// once a reader watches a connection handed to it.
std::size_t watched_by_epoll(pid_t pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(fd.path(), link_ec).string() != "anon_inode:[eventpoll]") continue;
        std::ifstream info(proc / "fdinfo" / fd.path().filename());
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("tfd:")) ++n;
    }
    return n;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// The service under the plan `write` refused from the `nth` write after the
// start signal, `times` writes (0: every one from there on).
struct Refusing {
    TempDir dir;
    fs::path go = dir.path() / "go", faults = dir.path() / "faults.log";
    ServiceProcess service;
    Refusing(unsigned long nth, unsigned long times)
        : service(dir.path() / "root",
                  test_support::injected_environment(
                      {"VANDR_FAULT_CALL=write", "VANDR_FAULT_NTH=" + std::to_string(nth),
                       "VANDR_FAULT_TIMES=" + std::to_string(times), "VANDR_FAULT_ERRNO=ENOSPC",
                       "VANDR_FAULT_LOG=" + (dir.path() / "faults.log").string(),
                       "VANDR_FAULT_AFTER=" + (dir.path() / "go").string()})) {}
    // From now on the writes are counted.
    void arm() const { test_support::start_counting(go); }
    bool refused() const { return fs::exists(faults); }
};

TEST(RefusedWakes, ARequestWhoseThreadCouldNotBeWokenIsStillAnswered) {
    struct Row {
        const char* name;
        unsigned long nth, times;
        // Answered as usual, or turned away busy because no thread could be woken.
        bool answered;
    };
    // Once armed the first write is the hand-over's wake of a reader (the
    // line is still coming), the second the queue's wake of a worker (the
    // reader has the whole line).
    const Row rows[] = {
        {"the hand-over's wake of a reader refused once", 1, 1, true},
        {"the queue's wake of a worker refused once", 2, 1, true},
        {"every wake refused from the hand-over on", 1, 0, false},
    };
    auto request = headless::ipc::write_control_plane_request(
        {std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), "slow-1", "health.get", json::Value(json::Object{})});
    ASSERT_TRUE(request.has_value());
    const std::string line = *request + "\n";
    const std::size_t half = line.size() / 2;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Refusing r(row.nth, row.times);
        ASSERT_TRUE(r.service.start()) << r.service.log_text();
        const std::size_t idle = watched_by_epoll(r.service.pid());
        r.arm();
        const int fd = test_support::connect_unix(r.service.socket());
        ASSERT_GE(fd, 0);
        // Half the line: the worker that takes the connection hands it on.
        // It may take it before the half has come and hand it on at once;
        // with every wake refused it is then turned away before the send,
        // and its busy answer waits to be read.
        const ssize_t sent = ::send(fd, line.data(), half, MSG_NOSIGNAL);
        const int send_error = errno;
        if (sent != static_cast<ssize_t>(half)) {
            ASSERT_TRUE(!row.answered && sent < 0 && (send_error == EPIPE || send_error == ECONNRESET))
                << "the first half was not sent: " << std::strerror(send_error);
        }
        ASSERT_TRUE(test_support::eventually([&] { return watched_by_epoll(r.service.pid()) > idle || readable(fd); },
                                             60s))
            << "the connection was never taken up: " << r.service.log_text();
        if (sent == static_cast<ssize_t>(half) && !readable(fd)) {
            const std::string rest = line.substr(half);
            ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
        }
        const std::string said = test_support::read_line(fd, 60s);
        ::close(fd);
        EXPECT_TRUE(r.refused()) << "no write was refused";
        auto answer = headless::ipc::read_control_plane_response(said);
        ASSERT_TRUE(answer.has_value()) << "no answer: '" << said << "' " << r.service.log_text();
        if (row.answered) {
            EXPECT_EQ(answer->status, "OK") << said;
            EXPECT_EQ(answer->request_id, "slow-1");
        } else {
            ASSERT_TRUE(answer->error.has_value()) << said;
            EXPECT_EQ(answer->error->code, headless::ipc::CONTROL_PLANE_BUSY_CODE);
            EXPECT_NE(answer->error->message.find("could not wake a thread to answer this request"), std::string::npos)
                << said;
        }
        // A request after it is answered too.
        if (row.times != 0) {
            EXPECT_EQ(r.service.ctl({"health", "--quiet"}, 60).exit_code, 0) << r.service.log_text();
            EXPECT_EQ(r.service.stop(), 0) << r.service.log_text();
        }
    }
}

TEST(RefusedWakes, AStopWhoseWakeWasRefusedStillStops) {
    struct Row {
        const char* name;
        unsigned long nth;
    };
    // Once armed the first write is the stop's, to the stop pipe; the
    // second the drain's end, the workers' closing event.
    const Row rows[] = {
        {"the stop pipe's write refused once", 1},
        {"the closing event's write refused once", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Refusing r(row.nth, 1);
        ASSERT_TRUE(r.service.start()) << r.service.log_text();
        r.arm();
        EXPECT_EQ(r.service.stop(), 0) << r.service.log_text();
        EXPECT_TRUE(r.refused()) << "no write was refused";
        EXPECT_NE(r.service.log_text().find("VANDR_CONTROL_PLANE_STOPPED"), std::string::npos) << r.service.log_text();
    }
}

}  // namespace
