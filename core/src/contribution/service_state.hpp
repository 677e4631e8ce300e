// What one service value holds; shared by the service's own files only.
#pragma once

#include <filesystem>
#include <optional>

#include "contribution/service.hpp"
#include "contribution/service_lock.hpp"
#include "ets/ledger.hpp"

namespace contribution {

struct ContributionService::State {
    ContributionServiceConfig config;
    std::filesystem::path store_directory;
    std::optional<ets::EtsService> ledger;
    ProcessLock lock;
};

}  // namespace contribution
