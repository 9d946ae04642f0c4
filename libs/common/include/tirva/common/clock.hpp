// An injectable steady clock: production code asks a `Clock`, tests drive a `ManualClock`.
#pragma once

#include <chrono>
#include <mutex>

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
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

  private:
    mutable std::mutex mutex_;  // guards now_
    time_point now_{std::chrono::hours(1)};
};

}  // namespace tirva::common
