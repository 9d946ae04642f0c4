// Runs work on the GTK main thread and waits for it: inline when already there, at once
// failing after the event loop has ended (work still queued then fails too).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "tirva/common/thread_annotations.hpp"
#include "tirva/shell/app_handle.hpp"

namespace tirva::shell {

class MainThread {
  public:
    // Must be made on the main thread.
    MainThread();

    bool is_current() const { return std::this_thread::get_id() == main_id_; }
    [[nodiscard]] Outcome run(std::move_only_function<void()> fn);
    // Posts `fn` to the main thread without waiting; false after the loop has ended.
    bool post(std::move_only_function<void()> fn);
    // The event loop has ended: fails what waits and everything asked later.
    void end();

  private:
    struct Job;
    static int run_job(void* data);
    static void schedule(std::shared_ptr<Job> job);

    std::thread::id main_id_;
    common::Mutex mutex_;
    bool ended_ TIRVA_GUARDED_BY(mutex_) = false;
    std::deque<std::weak_ptr<Job>> waiting_ TIRVA_GUARDED_BY(mutex_);
};

}  // namespace tirva::shell
