// Per-path debouncing: a path is handed on once no event has named it for the timeout. Pure
// bookkeeping; the caller supplies the times and decides when to flush.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace tirva::sync {

class Debouncer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit Debouncer(std::chrono::nanoseconds timeout) : timeout_(timeout) {}

    // An event named `path` at `now`: its quiet period starts again.
    void note(const std::filesystem::path& path, TimePoint now);

    // Removes and returns the paths quiet for at least the timeout, in the order they were
    // first noted.
    std::vector<std::filesystem::path> take_due(TimePoint now);

    bool empty() const { return pending_.empty(); }

  private:
    struct Pending {
        std::filesystem::path path;
        TimePoint last_event;
    };

    std::chrono::nanoseconds timeout_;
    std::vector<Pending> pending_;                        // in first-noted order
    std::unordered_map<std::string, std::size_t> index_;  // path -> position in pending_
};

}  // namespace tirva::sync
