#include "main_thread.hpp"

#include <glib.h>

#include <future>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tirva::shell {
namespace {

constexpr auto kLoopEnded = "the event loop has ended";

// A job crosses to the main thread through GLib's source queue, whose lock (a futex) the
// thread sanitizer cannot see: these tell it that everything written before the hand-over is
// visible to the main thread once it takes the job.
void job_handed_over([[maybe_unused]] void* box) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(box);
#endif
}
void job_taken_over([[maybe_unused]] void* box) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(box);
#endif
}

}  // namespace

struct MainThread::Job {
    std::move_only_function<void()> fn;
    common::Mutex mutex;
    bool settled TIRVA_GUARDED_BY(mutex) = false;
    std::promise<Outcome> done;

    // The first settlement wins: the run on the main thread, or the failure at the loop's end.
    bool settle() {
        common::Lock lock(mutex);
        return !std::exchange(settled, true);
    }
};

MainThread::MainThread() : main_id_(std::this_thread::get_id()) {}

// Always through the loop: invoking directly would run the job on the calling thread whenever
// the loop happens not to hold its context.
void MainThread::schedule(std::shared_ptr<Job> job) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* box = new std::shared_ptr<Job>(std::move(job));
    job_handed_over(box);
    g_source_set_callback(source, &MainThread::run_job, box,
                          [](void* data) { delete static_cast<std::shared_ptr<Job>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

int MainThread::run_job(void* data) {
    job_taken_over(data);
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
            common::Lock lock(mutex_);
            if (ended_) return std::unexpected(kLoopEnded);
        }
        fn();
        return {};
    }
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    auto done = job->done.get_future();
    {
        common::Lock lock(mutex_);
        if (ended_) return std::unexpected(kLoopEnded);
        std::erase_if(waiting_, [](const auto& weak) { return weak.expired(); });
        waiting_.push_back(job);
    }
    schedule(std::move(job));
    return done.get();
}

bool MainThread::post(std::move_only_function<void()> fn) {
    {
        common::Lock lock(mutex_);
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
        common::Lock lock(mutex_);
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
