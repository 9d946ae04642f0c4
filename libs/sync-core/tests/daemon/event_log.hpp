// Reads a daemon's events in tests, and builds the events a test expects.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "tirva/common/broadcast.hpp"
#include "tirva/sync/engine_types.hpp"
#include "tirva/sync/event_json.hpp"

namespace tirva::sync {

// Failure messages show events as their JSON.
inline void PrintTo(const SyncEvent& event, std::ostream* out) { *out << sync_event_json(event); }

}  // namespace tirva::sync

namespace tirva::sync::testing {

inline SyncEvent state_event(DaemonStatus status) {
    return {SyncEvent::StateChanged{std::move(status)}};
}
inline const SyncEvent kSyncingEvent = state_event({DaemonStatus::Syncing{"drive"}});
inline const SyncEvent kIdleEvent = state_event({DaemonStatus::Idle{}});

inline bool is_syncing(const SyncEvent& event) { return event == kSyncingEvent; }
inline bool is_pass_end(const SyncEvent& event) {
    return std::holds_alternative<SyncEvent::WorkspaceSynced>(event.value) ||
           std::holds_alternative<SyncEvent::Error>(event.value);
}

class EventLog {
  public:
    using Clock = std::chrono::steady_clock;

    explicit EventLog(common::BroadcastReceiver<SyncEvent> receiver)
        : receiver_(std::move(receiver)) {}

    // The next event, or nullopt when none came within `timeout` or the stream ended.
    std::optional<SyncEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        for (;;) {
            auto got = receiver_.receive_until(Clock::now() + timeout);
            if (auto* event = std::get_if<SyncEvent>(&got)) return *event;
            if (!std::holds_alternative<common::Lagged>(got)) return std::nullopt;
        }
    }

    // Events up to and including the first that `stop` accepts; empty when none came in time.
    std::vector<SyncEvent> until(const std::function<bool(const SyncEvent&)>& stop,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::vector<SyncEvent> seen;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto event = next(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now()));
            if (!event) break;
            seen.push_back(*event);
            if (stop(*event)) return seen;
        }
        return {};
    }

    // Every event already sent, without waiting.
    std::vector<SyncEvent> sent_so_far() {
        std::vector<SyncEvent> seen;
        while (auto event = next(std::chrono::milliseconds(0))) seen.push_back(*event);
        return seen;
    }

    // True once the stream has ended (every sender gone) within `timeout`; events on the way
    // are dropped.
    bool ends_within(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            auto got = receiver_.receive_until(deadline);
            if (std::holds_alternative<common::Closed>(got)) return true;
            if (std::holds_alternative<common::TimedOut>(got)) return false;
        }
    }

  private:
    common::BroadcastReceiver<SyncEvent> receiver_;
};

}  // namespace tirva::sync::testing
