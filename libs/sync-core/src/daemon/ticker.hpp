// The daemon's periodic tick. The first tick falls one period after the start; each tick is
// taken once, and the next one falls a full period after the moment it was taken, so a tick
// taken late (after a long pass) never leads to a burst of ticks.
#pragma once

#include <chrono>

namespace tirva::sync {

class Ticker {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A zero period counts as one second.
    Ticker(std::chrono::nanoseconds period, TimePoint start)
        : period_(period > std::chrono::nanoseconds::zero() ? period : std::chrono::seconds(1)),
          deadline_(after(start)) {}

    TimePoint deadline() const { return deadline_; }
    bool due(TimePoint now) const { return now >= deadline_; }
    void take(TimePoint now) { deadline_ = after(now); }

  private:
    // One period after `from`, or the end of time for a period too long to add.
    TimePoint after(TimePoint from) const {
        return period_ < TimePoint::max() - from ? from + period_ : TimePoint::max();
    }

    std::chrono::nanoseconds period_;
    TimePoint deadline_;
};

}  // namespace tirva::sync
