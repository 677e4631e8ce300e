/*
 * Takes a lock in three steps, the mutex, the store's directory, then the lock file, and gives
 * them back in reverse order when the guard is destroyed. No guard exists until all three are
 * held, so each failing step in take unlocks the mutex itself.
 */
#include "contribution/service_lock.hpp"

#include <cerrno>
#include <exception>
#include <expected>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/contract/private_files.hpp"

namespace contribution {

ContributionError lock_poisoned_error(ProcessLock& lock) {
    lock.mutex.unlock();
    return ContributionError{std::string(LOCK_POISONED), ContributionErrorCode::DurabilityFailure};
}

ContributionResult<ProcessLockGuard> ProcessLockGuard::take(ProcessLock& lock) {
    lock.mutex.lock();
    if (lock.poisoned) return std::unexpected(lock_poisoned_error(lock));
    auto directory = platform::contract::lock_directory(lock.directory, true, true);
    if (!directory) {
        lock.mutex.unlock();
        return std::unexpected(contribution_io_errno(directory.error().code.value()));
    }
    int fd = ::open(lock.file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int err = errno;
        lock.mutex.unlock();
        return std::unexpected(contribution_io_errno(err));
    }
    while (::flock(fd, LOCK_EX) != 0) {
        // A signal can interrupt the wait; it is resumed, not reported as a failure.
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        lock.mutex.unlock();
        return std::unexpected(contribution_io_errno(err));
    }
    // The exception count is a baseline: a guard taken while one exception is unwinding starts at
    // 1 and poisons only at 2.
    return ProcessLockGuard(lock, std::move(*directory), fd, std::uncaught_exceptions());
}

ProcessLockGuard::ProcessLockGuard(ProcessLock& lock, platform::UniqueFd directory, int fd, int exceptions)
    : lock_(&lock), directory_(std::move(directory)), fd_(fd), exceptions_(exceptions) {}

ProcessLockGuard::ProcessLockGuard(ProcessLockGuard&& o) noexcept
    : lock_(o.lock_), directory_(std::move(o.directory_)), fd_(o.fd_), exceptions_(o.exceptions_) {
    // A null lock makes the moved-from guard's destructor return at once, so nothing is released
    // twice.
    o.lock_ = nullptr;
    o.fd_ = -1;
}

ProcessLockGuard::~ProcessLockGuard() {
    if (!lock_) return;
    // Set before the mutex is released, because take reads the flag under it.
    if (std::uncaught_exceptions() > exceptions_) lock_->poisoned = true;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    ::flock(directory_.get(), LOCK_UN);
    directory_.reset();
    lock_->mutex.unlock();
}

}  // namespace contribution
