#include "shell/dispatch.hpp"

#include <expected>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/program.hpp"

namespace desktop::shell {

bool JobQueue::post(Job& job) {
    std::unique_lock lock(mutex_);
    if (stopped_ || waiting_.size() >= capacity_) return false;
    waiting_.push_back(std::move(job));
    // A thread is started only when none is free to take the job. One that
    // cannot be had leaves the job to the threads there are; with none, it
    // is not taken.
    if (idle_ < waiting_.size() && threads_.size() < max_threads_) {
        try {
            threads_.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) {
                job = std::move(waiting_.back());
                waiting_.pop_back();
                return false;
            }
        }
    }
    lock.unlock();
    ready_.notify_one();
    return true;
}

void JobQueue::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return stopped_ || !waiting_.empty(); });
        --idle_;
        if (waiting_.empty()) return;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
        lock.unlock();
        job.run();
        job = Job{};  // its captures go before the lock is taken again
        // Answered, also when its memory ran out.
        platform::out_of_memory_answered();
        lock.lock();
        --running_;
        finished_.notify_all();
    }
}

void JobQueue::drop_window(std::string_view window) {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->window == window) {
                dropped.push_back(std::move(*it));
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Job& job : dropped)
        if (job.drop) job.drop();
}

void JobQueue::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(waiting_);
    }
    ready_.notify_all();
    for (Job& job : dropped)
        if (job.drop) job.drop();
}

bool JobQueue::shutdown(std::optional<std::chrono::steady_clock::time_point> deadline) {
    stop();
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        const auto all_ended = [this] { return running_ == 0; };
        if (deadline && !finished_.wait_until(lock, *deadline, all_ended)) {
            // Abandoned: each thread ends its job on its own, or with the process.
            for (std::thread& t : threads_) t.detach();
            threads_.clear();
            return false;
        }
        threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    return true;
}

std::size_t JobQueue::threads_started() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void CommandDispatch::dispatch(CommandRegistry::Call call, std::optional<CallingWindow> caller, Answered answered,
                               std::function<void()> dropped) {
    auto admission = commands_.admit(call.command);
    if (!admission) {
        answered(std::unexpected(admission.error()));
        return;
    }
    auto mode = commands_.mode(call.command);
    if (mode != CommandRegistry::Mode::Async) {
        auto answer = commands_.call_text(call.command, call.args, caller ? &*caller : nullptr);
        admission->reset();
        answered(std::move(answer));
        return;
    }
    JobQueue& queue = commands_.concurrent(call.command) ? pool_ : worker_;
    // The answer routine may be needed after a refused post: shared.
    auto answer = std::make_shared<Answered>(std::move(answered));
    JobQueue::Job job{caller ? caller->label : std::string(),
                      [this, call = std::move(call), caller, answer, held = std::move(*admission)]() mutable {
                          auto text = commands_.call_text(call.command, call.args, caller ? &*caller : nullptr);
                          // The place is free before the page hears the answer.
                          held.reset();
                          (*answer)(std::move(text));
                      },
                      std::move(dropped)};
    if (!queue.post(job)) (*answer)(std::unexpected(std::string(COMMAND_QUEUE_FULL)));
}

void CommandDispatch::drop_window(std::string_view window) {
    worker_.drop_window(window);
    pool_.drop_window(window);
}

bool CommandDispatch::shutdown(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Nothing waiting in either starts while the other's running calls are awaited.
    worker_.stop();
    pool_.stop();
    const bool worker_ended = worker_.shutdown(deadline);
    const bool pool_ended = pool_.shutdown(deadline);
    return worker_ended && pool_ended;
}

}  // namespace desktop::shell
