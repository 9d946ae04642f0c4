// Tasks that may bring further tasks, run on a few threads at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <optional>
#include <ranges>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tirva/common/thread_annotations.hpp"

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
            const common::Lock lock(mutex_);
            waiting_.push_back(std::move(first));
        }
        work();
        // Every task has run, or the queue stopped: no thread is started any more.
        std::vector<std::jthread> started;
        std::exception_ptr fault;
        {
            const common::Lock lock(mutex_);
            started = std::move(threads_);
            fault = fault_;
        }
        started.clear();  // joins them
        if (fault) std::rethrow_exception(fault);
    }

  private:
    void work() noexcept {
        common::Lock lock(mutex_);
        while (auto task = next(lock)) {
            lock.unlock();
            std::vector<Task> more;
            std::exception_ptr fault;
            try {
                more = job_(std::move(*task));
                task.reset();
            } catch (...) {
                fault = std::current_exception();
            }
            lock.lock();
            if (fault) {
                stopping_ = true;
                if (!fault_) fault_ = fault;
            } else {
                add(std::move(more));
            }
            --running_;
            changed_.notify_all();
        }
    }

    // The next task to run, or none once no task waits and none runs (which could bring more),
    // or the queue stopped.
    std::optional<Task> next(common::Lock& lock) TIRVA_REQUIRES(mutex_) {
        ++idle_;
        changed_.wait(lock.native(), [&]() TIRVA_REQUIRES(mutex_) {
            return stopping_ || !waiting_.empty() || running_ == 0;
        });
        --idle_;
        if (stopping_ || waiting_.empty()) return std::nullopt;
        std::optional<Task> task(std::move(waiting_.back()));
        waiting_.pop_back();
        ++running_;
        return task;
    }

    void add(std::vector<Task>&& more) TIRVA_REQUIRES(mutex_) {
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
    common::Mutex mutex_;
    std::condition_variable changed_;
    std::vector<Task> waiting_ TIRVA_GUARDED_BY(mutex_);  // the last one is taken next
    std::size_t running_ TIRVA_GUARDED_BY(mutex_) = 0;    // tasks being run
    std::size_t idle_ TIRVA_GUARDED_BY(mutex_) = 0;       // threads waiting for a task
    bool stopping_ TIRVA_GUARDED_BY(mutex_) = false;
    std::exception_ptr fault_ TIRVA_GUARDED_BY(mutex_);
    std::vector<std::jthread> threads_ TIRVA_GUARDED_BY(mutex_);
};

}  // namespace tirva::sync
