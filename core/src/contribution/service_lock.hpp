// The service's process lock: one mutex per service value, and, so that two
// service values (or two processes) on one state root never interleave a
// bootstrap or an export, exclusive advisory locks on the store's directory
// (which no deleted lock file can take away) and on a lock file beside the
// store. A lock left by an operation that threw is poisoned, never cleared.
#pragma once

#include <filesystem>
#include <mutex>

#include "contribution/errors.hpp"
#include "platform/unique_fd.hpp"

namespace contribution {

struct ProcessLock {
    std::mutex mutex;
    bool poisoned = false;
    std::filesystem::path file;
    // The store's own directory, locked before the file.
    std::filesystem::path directory;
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
    ProcessLockGuard(ProcessLock& lock, platform::UniqueFd directory, int fd, int exceptions);
    ProcessLock* lock_;
    platform::UniqueFd directory_;
    int fd_;
    int exceptions_;
};

}  // namespace contribution
