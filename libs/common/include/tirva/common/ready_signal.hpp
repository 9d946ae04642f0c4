// Lets one thread wait on several queues at once. Each queue attached to the signal bumps its
// generation when a value arrives or its senders are gone. The waiter reads `generation()`,
// then checks its queues without blocking, and only when none had anything waits for the
// generation to move on: nothing sent in between is missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "tirva/common/thread_annotations.hpp"

namespace tirva::common {

class ReadySignal {
  public:
    std::uint64_t generation() const {
        Lock lock(mutex_);
        return generation_;
    }

    void notify() {
        {
            Lock lock(mutex_);
            ++generation_;
        }
        changed_.notify_all();
    }

    // Waits until the generation differs from `seen` or `deadline` has passed.
    void wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
        Lock lock(mutex_);
        changed_.wait_until(lock.native(), deadline,
                            [&]() TIRVA_REQUIRES(mutex_) { return generation_ != seen; });
    }

  private:
    mutable Mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t generation_ TIRVA_GUARDED_BY(mutex_) = 0;
};

}  // namespace tirva::common
