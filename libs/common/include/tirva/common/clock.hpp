// An injectable steady clock: production code asks a `Clock`, tests drive a `ManualClock`.
#pragma once

#include <chrono>

#include "tirva/common/thread_annotations.hpp"

namespace tirva::common {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
};

class SteadyClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

// Starts at an arbitrary fixed point and moves only when told to.
class ManualClock final : public Clock {
  public:
    time_point now() const override {
        Lock lock(mutex_);
        return now_;
    }
    void advance(std::chrono::nanoseconds by) {
        Lock lock(mutex_);
        now_ += by;
    }

  private:
    mutable Mutex mutex_;
    time_point now_ TIRVA_GUARDED_BY(mutex_){std::chrono::hours(1)};
};

}  // namespace tirva::common
