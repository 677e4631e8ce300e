// A child of this threaded process that must not outlive it, forked.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace platform::process {

// fork's answer (errno as fork left it where it is -1). Every signal is
// blocked across the fork, so no handler of ours runs in the child, which
// starts with them all blocked; the parent has its own mask back. In the
// child, `tie_error` is 0 once the kernel kills it should this process die
// first, the error number where that could not be set, and ESRCH where this
// process had died already; the child makes only calls that are safe in a
// child of a threaded process.
inline pid_t fork_tied_child(int& tie_error) {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        tie_error = ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ? errno : ::getppid() != parent ? ESRCH : 0;
        return 0;
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = fork_error;
    return child;
}

}  // namespace platform::process
