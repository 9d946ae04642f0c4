// Runs a recursive inotify watch and its per-path debouncer on a thread of its own, handing
// each flush of quiet paths (or a failure to read events) to a handler on that thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tirva::sync {

// One flush of the debouncer: the paths whose events have gone quiet, or why events could not
// be read.
using DebouncedResult = std::expected<std::vector<std::string>, std::string>;
using DebouncedHandler = std::function<void(DebouncedResult)>;

class RecursiveWatcher {
  public:
    // Watches `root` recursively before returning. Every `flush_tick` the paths that no event
    // has named for `debounce_timeout` go to `handler` as one batch. After a read failure the
    // handler gets the error, the watch ends and the handler is destroyed.
    [[nodiscard]] static std::expected<std::unique_ptr<RecursiveWatcher>, std::string> start(
        const std::filesystem::path& root, std::chrono::milliseconds debounce_timeout,
        std::chrono::milliseconds flush_tick, DebouncedHandler handler);

    // Stops the watch at once: the thread wakes, closes the inotify instance and ends.
    ~RecursiveWatcher();
    RecursiveWatcher(const RecursiveWatcher&) = delete;
    RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  private:
    struct State;
    explicit RecursiveWatcher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tirva::sync
