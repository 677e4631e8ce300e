// The real control-plane service on its own thread, for tests that talk to it
// over its socket.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "headless/domain/config.hpp"
#include "headless/ipc/client.hpp"
#include "headless/service/server.hpp"
#include "headless/storage/store.hpp"

namespace test_support {

class RunningService {
public:
    explicit RunningService(headless::domain::ControlPlaneConfig config, headless::service::ServiceLimits limits = {}) {
        auto s = headless::service::ControlPlaneService::start(std::move(config), limits);
        if (!s) throw std::runtime_error(s.error().to_string());
        service_ = std::move(*s);
        thread_ = std::thread([this] { service_->serve(); });
    }
    ~RunningService() { stop(); }
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    void stop() {
        if (!thread_.joinable()) return;
        service_->stop();
        thread_.join();
    }
    headless::service::ControlPlaneService& service() { return *service_; }
    const headless::service::ControlPlaneService& service() const { return *service_; }
    // The time-out bounds each read and write; a loaded machine needs room.
    headless::ipc::ControlPlaneClient client(std::chrono::nanoseconds timeout = std::chrono::minutes(1)) const {
        return headless::ipc::ControlPlaneClient(service_->socket_path(), timeout);
    }
    const std::filesystem::path& socket() const { return service_->socket_path(); }
    // A copy of the canonical snapshot, read under the store's lock.
    headless::storage::CanonicalSnapshot snapshot() const {
        return service_->control_plane().read_store(
            [](const headless::storage::CanonicalStore& store) { return store.snapshot(); });
    }

private:
    std::unique_ptr<headless::service::ControlPlaneService> service_;
    std::thread thread_;
};

}  // namespace test_support
