// Per-path debouncing: a path is handed on once no event has named it for the timeout. Pure
// bookkeeping; the caller supplies the times and decides when to flush.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tirva::sync {

class Debouncer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit Debouncer(std::chrono::nanoseconds timeout) : timeout_(timeout) {}

    // An event named `path` at `now`: its quiet period starts again.
    void note(const std::string& path, TimePoint now);

    // Removes and returns the paths quiet for at least the timeout, in the order they were
    // first noted.
    std::vector<std::string> take_due(TimePoint now);

    bool empty() const { return pending_.empty(); }

  private:
    struct Pending {
        std::uint64_t order;  // when the path was first noted
        TimePoint last_event;
    };

    std::chrono::nanoseconds timeout_;
    std::unordered_map<std::string, Pending> pending_;  // each path's text held once
    std::uint64_t next_order_ = 0;
};

}  // namespace tirva::sync
