// Advisory lock beside the appliance bootstrap state: the running control
// plane holds it shared, a runtime rebind takes it exclusive, so each side
// can tell that the other is active.
#pragma once

#include <expected>
#include <filesystem>

#include "headless/domain/error.hpp"

namespace headless::appliance_bootstrap {

enum class PresenceLockMode { Shared, Exclusive };

// The open lock file; dropping it releases the lock.
class RuntimeServicePresenceLock {
public:
    explicit RuntimeServicePresenceLock(int fd) : fd_(fd) {}
    RuntimeServicePresenceLock(RuntimeServicePresenceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    RuntimeServicePresenceLock(const RuntimeServicePresenceLock&) = delete;
    RuntimeServicePresenceLock& operator=(const RuntimeServicePresenceLock&) = delete;
    RuntimeServicePresenceLock& operator=(RuntimeServicePresenceLock&&) = delete;
    ~RuntimeServicePresenceLock();

private:
    int fd_;
};

// `state_path` is the absolute path of "appliance-bootstrap.json".
std::expected<RuntimeServicePresenceLock, domain::ControlPlaneError> acquire_runtime_service_presence(
    const std::filesystem::path& state_path, PresenceLockMode mode);

std::expected<RuntimeServicePresenceLock, domain::ControlPlaneError> hold_runtime_service_presence(
    const std::filesystem::path& state_path);

}  // namespace headless::appliance_bootstrap
