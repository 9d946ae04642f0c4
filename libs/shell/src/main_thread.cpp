#include "main_thread.hpp"

#include <glib.h>

#include <future>

namespace tirva::shell {

constexpr auto kLoopEnded = "the event loop has ended";

struct MainThread::Job {
    std::move_only_function<void()> fn;
    std::mutex mutex;  // guards settled
    bool settled = false;
    std::promise<Outcome> done;

    // The first settlement wins: the run on the main thread, or the failure at the loop's end.
    bool settle() {
        std::lock_guard lock(mutex);
        return !std::exchange(settled, true);
    }
};

MainThread::MainThread() : main_id_(std::this_thread::get_id()) {}

// Always through the loop: invoking directly would run the job on the calling thread whenever
// the loop happens not to hold its context.
void MainThread::schedule(std::shared_ptr<Job> job) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainThread::run_job, new std::shared_ptr<Job>(std::move(job)),
                          [](void* data) { delete static_cast<std::shared_ptr<Job>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

int MainThread::run_job(void* data) {
    auto& job = *static_cast<std::shared_ptr<Job>*>(data);
    if (job->settle()) {
        job->fn();
        job->done.set_value({});
    }
    return G_SOURCE_REMOVE;
}

Outcome MainThread::run(std::move_only_function<void()> fn) {
    if (is_current()) {
        {
            std::lock_guard lock(mutex_);
            if (ended_) return std::unexpected(kLoopEnded);
        }
        fn();
        return {};
    }
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    auto done = job->done.get_future();
    {
        std::lock_guard lock(mutex_);
        if (ended_) return std::unexpected(kLoopEnded);
        std::erase_if(waiting_, [](const auto& weak) { return weak.expired(); });
        waiting_.push_back(job);
    }
    schedule(std::move(job));
    return done.get();
}

bool MainThread::post(std::move_only_function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
    }
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    schedule(std::move(job));
    return true;
}

void MainThread::end() {
    std::deque<std::weak_ptr<Job>> waiting;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        waiting.swap(waiting_);
    }
    for (const auto& weak : waiting) {
        if (auto job = weak.lock(); job && job->settle()) {
            job->done.set_value(std::unexpected(kLoopEnded));
        }
    }
}

}  // namespace tirva::shell
