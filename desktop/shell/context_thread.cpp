/*
 * Runs a function to completion on a new thread with a stack of fixed size and hands back either
 * success or the reason it failed.
 */
#include "shell/context_thread.hpp"

#include <pthread.h>

#include <exception>

namespace desktop::shell {
namespace {

constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;

struct Job {
    const std::function<void()>* build;
    std::string failure;
    bool failed = false;
};

void* run_job(void* data) {
    auto* job = static_cast<Job*>(data);
    // An exception leaving a thread's start function would end the process, so it is carried back
    // as text in the job.
    try {
        (*job->build)();
    } catch (const std::exception& e) {
        job->failed = true;
        job->failure = e.what();
    } catch (...) {
        job->failed = true;
        job->failure = "unknown failure";
    }
    return nullptr;
}

}  // namespace

std::expected<void, ContextThreadFailure> run_on_context_thread(const std::function<void()>& build) {
    // The job can live on this stack because the join below comes before every return once the
    // thread has started.
    Job job{&build, {}, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK);
    pthread_t thread;
    const int started = pthread_create(&thread, &attr, &run_job, &job);
    pthread_attr_destroy(&attr);
    // Here `build` never ran.
    if (started != 0) return std::unexpected(ContextThreadFailure{true, "unable to create thread with 8MiB stack"});
    pthread_join(thread, nullptr);
    if (job.failed) return std::unexpected(ContextThreadFailure{false, job.failure});
    return {};
}

}  // namespace desktop::shell
