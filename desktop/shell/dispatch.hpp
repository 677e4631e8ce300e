// How page calls reach their command bodies. Synchronous commands run at
// once on the calling (window) thread; the others wait in one of two bounded
// queues: the serialized worker, whose jobs never overlap, or a small pool
// for calls that answer later and must not wait behind the worker. A call
// beyond its command's limit or a full queue is refused at once; closing a
// window drops the calls it left waiting, and shutting down drops every
// waiting call and waits for those already running, or, when quitting, only
// a short while: a call still running then is abandoned with the process.
// No GTK here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/commands.hpp"

namespace desktop::shell {

// Refusal of a call that finds its queue full.
inline constexpr std::string_view COMMAND_QUEUE_FULL = "DESKTOP_COMMAND_QUEUE_FULL";

// At most `threads` threads, started as work arrives, and at most `capacity`
// jobs waiting for one.
class JobQueue {
public:
    struct Job {
        std::string window;
        std::function<void()> run;
        // Called in place of `run` when the job is dropped unrun, on the
        // thread that drops it.
        std::function<void()> drop;
    };

    JobQueue(std::size_t threads, std::size_t capacity) : max_threads_(threads), capacity_(capacity) {}
    ~JobQueue() { shutdown(); }
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // False, and the job untouched, when the queue is full or shut down, or
    // when it has no thread and none can be started.
    bool post(Job& job);
    // Drops the waiting jobs of `window`.
    void drop_window(std::string_view window);
    // Drops every waiting job and refuses new ones.
    void stop();
    // Stops, then waits for the running jobs: until they end, or at most
    // until `deadline`. False when jobs are still running then: their
    // threads are left running, and the queue must outlive them (the caller
    // ends the process).
    bool shutdown(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    std::size_t threads_started() const;

private:
    void loop();

    const std::size_t max_threads_, capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable finished_;
    std::deque<Job> waiting_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    bool stopped_ = false;
};

class CommandDispatch {
public:
    struct Sizes {
        std::size_t worker_capacity = 32;
        std::size_t pool_threads = 12;
        std::size_t pool_capacity = 64;
    };
    // Called once with the call's answer, on the thread that ran the body.
    using Answered = std::function<void(TextAnswer)>;

    // `commands` must outlive the dispatch.
    explicit CommandDispatch(const CommandRegistry& commands) : CommandDispatch(commands, Sizes{}) {}
    CommandDispatch(const CommandRegistry& commands, Sizes sizes)
        : commands_(commands), worker_(1, sizes.worker_capacity), pool_(sizes.pool_threads, sizes.pool_capacity) {}

    // Answers the call through `answered`, now or later; a waiting call that
    // is dropped calls `dropped` instead (never both, each at most once).
    void dispatch(CommandRegistry::Call call, std::optional<CallingWindow> caller, Answered answered,
                  std::function<void()> dropped);
    void drop_window(std::string_view window);
    // As JobQueue::shutdown, for the worker and the pool together.
    bool shutdown(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    std::size_t pool_threads_started() const { return pool_.threads_started(); }

private:
    const CommandRegistry& commands_;
    JobQueue worker_;
    JobQueue pool_;
};

}  // namespace desktop::shell
