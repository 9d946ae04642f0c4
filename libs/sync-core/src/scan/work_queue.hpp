// Tasks that may bring further tasks, run on a few threads at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <ranges>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tirva::sync {

// Runs `job(task)` (which returns a std::vector<Task>) for the first task and for every task a
// job returns, on the calling thread and up to `helpers` more, each started only when tasks wait
// with no thread free to take them; `run` returns once every task has run. The tasks a job
// returns are taken before older waiting ones, the first of them first, so one thread alone
// runs them depth first in order, and few tasks wait at once. A job's exception (out of memory)
// stops the other threads after their current task and is raised again by `run`. Without a
// thread to spare, fewer threads run the same tasks.
template <class Task, class Job>
class WorkQueue {
  public:
    WorkQueue(std::size_t helpers, const Job& job) : helpers_(helpers), job_(job) {}

    void run(Task first) {
        {
            const std::scoped_lock lock(mutex_);
            waiting_.push_back(std::move(first));
        }
        work();
        // Every task has run, or the queue stopped: no thread is started any more.
        std::vector<std::jthread> started;
        {
            const std::scoped_lock lock(mutex_);
            started = std::move(threads_);
        }
        started.clear();  // joins them
        if (fault_) std::rethrow_exception(fault_);
    }

  private:
    void work() noexcept {
        std::unique_lock lock(mutex_);
        while (auto task = next(lock)) {
            lock.unlock();
            try {
                auto more = job_(std::move(*task));
                task.reset();
                lock.lock();
                add(std::move(more));
            } catch (...) {
                if (!lock.owns_lock()) lock.lock();
                stopping_ = true;
                if (!fault_) fault_ = std::current_exception();
            }
            --running_;
            changed_.notify_all();
        }
    }

    // The next task to run, or none once no task waits and none runs (which could bring more),
    // or the queue stopped.
    std::optional<Task> next(std::unique_lock<std::mutex>& lock) {
        ++idle_;
        changed_.wait(lock, [&] { return stopping_ || !waiting_.empty() || running_ == 0; });
        --idle_;
        if (stopping_ || waiting_.empty()) return std::nullopt;
        std::optional<Task> task(std::move(waiting_.back()));
        waiting_.pop_back();
        ++running_;
        return task;
    }

    // Called with the lock held.
    void add(std::vector<Task>&& more) {
        for (auto& task : std::views::reverse(more)) waiting_.push_back(std::move(task));
        if (stopping_ || waiting_.size() <= idle_ || threads_.size() >= helpers_) return;
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to spare: the running ones take the tasks.
        }
    }

    const std::size_t helpers_;
    const Job& job_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Task> waiting_;  // the last one is taken next
    std::size_t running_ = 0;    // tasks being run
    std::size_t idle_ = 0;       // threads waiting for a task
    bool stopping_ = false;
    std::exception_ptr fault_;
    std::vector<std::jthread> threads_;
};

}  // namespace tirva::sync
