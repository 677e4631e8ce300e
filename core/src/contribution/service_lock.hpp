// The service's process lock: one mutex per service value, and, so that two
// service values (or two processes) on one state root never interleave a
// bootstrap or an export, an exclusive advisory lock on a lock file beside
// the store. A lock left by an operation that threw is poisoned, never cleared.
#pragma once

#include <filesystem>
#include <mutex>

#include "contribution/errors.hpp"

namespace contribution {

struct ProcessLock {
    std::mutex mutex;
    bool poisoned = false;
    std::filesystem::path file;
};

// Releases a lock found poisoned (held by the caller) and gives the error
// every locked operation then answers with.
ContributionError lock_poisoned_error(ProcessLock& lock);

class ProcessLockGuard {
public:
    static ContributionResult<ProcessLockGuard> take(ProcessLock& lock);
    ProcessLockGuard(ProcessLockGuard&& o) noexcept;
    ProcessLockGuard& operator=(ProcessLockGuard&&) = delete;
    ~ProcessLockGuard();

private:
    ProcessLockGuard(ProcessLock& lock, int fd, int exceptions);
    ProcessLock* lock_;
    int fd_;
    int exceptions_;
};

}  // namespace contribution
