// A broadcast channel for threads: every receiver gets its own copy of each event sent after it
// subscribed. The channel keeps the last `capacity` events; sending never waits. A receiver
// that fell more than `capacity` behind gets `Lagged{missed}` once and then continues with the
// oldest event still held. `Closed` comes only after every sender is gone and the receiver
// has drained what was sent before.
//
//   BroadcastSender<Event> tx(256);
//   BroadcastReceiver<Event> rx = tx.subscribe();
//
// Senders are copyable (each copy counts); receivers are move-only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace tirva::common {

struct Lagged {
    std::uint64_t missed;
    bool operator==(const Lagged&) const = default;
};
struct Closed {
    bool operator==(const Closed&) const = default;
};
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};

template <typename T>
class BroadcastReceiver;

template <typename T>
class BroadcastSender {
public:
    explicit BroadcastSender(std::size_t capacity);
    // Gives how many receivers exist when the event was sent (0: it is dropped).
    std::size_t send(T event);
    BroadcastReceiver<T> subscribe() const;
    std::size_t receiver_count() const;
};

template <typename T>
class BroadcastReceiver {
public:
    std::variant<T, Lagged, Closed> receive();
    std::variant<T, Lagged, Closed, TimedOut> receive_until(std::chrono::steady_clock::time_point deadline);
    // A new receiver of the same channel, starting at the next event sent.
    BroadcastReceiver resubscribe() const;
};

}  // namespace tirva::common
