// Advisory lock beside the appliance bootstrap state: the running control
// plane holds it shared, a runtime rebind takes it exclusive, so each side
// can tell that the other is active.
#pragma once

#include <expected>
#include <filesystem>
#include <utility>

#include "headless/domain/error.hpp"
#include "platform/unique_fd.hpp"

namespace headless::appliance_bootstrap {

enum class PresenceLockMode { Shared, Exclusive };

// The open lock file and its directory, each locked in the same mode (the
// directory's lock cannot be taken away by deleting the file); dropping it
// releases both.
class RuntimeServicePresenceLock {
public:
    RuntimeServicePresenceLock(platform::UniqueFd directory, platform::UniqueFd file)
        : directory_(std::move(directory)), file_(std::move(file)) {}
    RuntimeServicePresenceLock(RuntimeServicePresenceLock&&) noexcept = default;
    RuntimeServicePresenceLock(const RuntimeServicePresenceLock&) = delete;
    RuntimeServicePresenceLock& operator=(const RuntimeServicePresenceLock&) = delete;
    RuntimeServicePresenceLock& operator=(RuntimeServicePresenceLock&&) = delete;
    ~RuntimeServicePresenceLock() = default;

private:
    platform::UniqueFd directory_;
    platform::UniqueFd file_;
};

// `state_path` is the absolute path of "appliance-bootstrap.json".
std::expected<RuntimeServicePresenceLock, domain::ControlPlaneError> acquire_runtime_service_presence(
    const std::filesystem::path& state_path, PresenceLockMode mode);

std::expected<RuntimeServicePresenceLock, domain::ControlPlaneError> hold_runtime_service_presence(
    const std::filesystem::path& state_path);

}  // namespace headless::appliance_bootstrap
