// A broadcast channel for threads: every receiver gets its own copy of each event sent after it
// subscribed. The channel keeps the last `capacity` events; sending never waits. A receiver
// that fell more than `capacity` behind gets `Lagged{missed}` once and then continues with the
// oldest event still held. `Closed` comes only after every sender is gone and the receiver
// has drained what was sent before.
//
//   BroadcastSender<Event> tx(256);
//   BroadcastReceiver<Event> rx = tx.subscribe();
//
// Senders are copyable (each copy counts); receivers are move-only. A moved-from handle may
// only be destroyed or assigned to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "tirva/common/detail/drop_guard.hpp"
#include "tirva/common/thread_annotations.hpp"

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

namespace detail {

// Events are numbered in send order; `ring` holds the numbers [first_held, next_number).
template <typename T>
struct BroadcastState {
    explicit BroadcastState(std::size_t capacity_) : capacity(capacity_) {}

    void senders_gone() {
        {
            Lock lock(mutex);
            senders_alive = false;
        }
        changed.notify_all();
    }

    void receiver_gone() {
        std::deque<T> unreachable;  // destroyed outside the lock
        Lock lock(mutex);
        if (--receivers > 0) return;
        // A later receiver starts at the next event, so nothing held can be read any more.
        unreachable.swap(ring);
        first_held = next_number;
    }

    Mutex mutex;
    std::condition_variable changed;
    std::deque<T> ring TIRVA_GUARDED_BY(mutex);
    const std::size_t capacity;
    std::uint64_t first_held TIRVA_GUARDED_BY(mutex) = 0;
    std::uint64_t next_number TIRVA_GUARDED_BY(mutex) = 0;
    std::size_t receivers TIRVA_GUARDED_BY(mutex) = 0;
    bool senders_alive TIRVA_GUARDED_BY(mutex) = true;
};

template <typename T>
using BroadcastGuard = DropGuard<BroadcastState<T>>;

}  // namespace detail

template <typename T>
class BroadcastReceiver;

template <typename T>
class BroadcastSender {
  public:
    // Throws std::invalid_argument when `capacity` is 0.
    explicit BroadcastSender(std::size_t capacity)
        : guard_(std::make_shared<detail::BroadcastGuard<T>>(make_state(capacity),
                                                             &State::senders_gone)) {}

    // Gives how many receivers exist when the event was sent (0: it is dropped).
    std::size_t send(T event) {
        auto& s = guard_->state();
        std::optional<T> evicted;  // destroyed outside the lock
        Lock lock(s.mutex);
        if (s.receivers == 0) return 0;
        s.ring.push_back(std::move(event));
        ++s.next_number;
        if (s.ring.size() > s.capacity) {
            evicted.emplace(std::move(s.ring.front()));
            s.ring.pop_front();
            ++s.first_held;
        }
        const std::size_t receivers = s.receivers;
        lock.unlock();
        s.changed.notify_all();
        return receivers;
    }

    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(guard_->shared_state()); }

    std::size_t receiver_count() const {
        auto& s = guard_->state();
        Lock lock(s.mutex);
        return s.receivers;
    }

  private:
    using State = detail::BroadcastState<T>;

    static std::shared_ptr<State> make_state(std::size_t capacity) {
        if (capacity == 0) throw std::invalid_argument("broadcast capacity must be at least 1");
        return std::make_shared<State>(capacity);
    }

    std::shared_ptr<detail::BroadcastGuard<T>> guard_;
};

template <typename T>
class BroadcastReceiver {
  public:
    std::variant<T, Lagged, Closed> receive() {
        auto& s = guard_->state();
        Lock lock(s.mutex);
        s.changed.wait(lock.native(), [&]() TIRVA_REQUIRES(s.mutex) { return has_news(s); });
        return take<std::variant<T, Lagged, Closed>>(s);
    }

    std::variant<T, Lagged, Closed, TimedOut> receive_until(
        std::chrono::steady_clock::time_point deadline) {
        auto& s = guard_->state();
        Lock lock(s.mutex);
        if (!s.changed.wait_until(lock.native(), deadline,
                                  [&]() TIRVA_REQUIRES(s.mutex) { return has_news(s); }))
            return TimedOut{};
        return take<std::variant<T, Lagged, Closed, TimedOut>>(s);
    }

    // A new receiver of the same channel, starting at the next event sent.
    BroadcastReceiver resubscribe() const { return BroadcastReceiver(guard_->shared_state()); }

  private:
    using State = detail::BroadcastState<T>;
    friend class BroadcastSender<T>;

    explicit BroadcastReceiver(const std::shared_ptr<State>& state)
        : guard_(std::make_unique<detail::BroadcastGuard<T>>(state, &State::receiver_gone)) {
        Lock lock(state->mutex);
        ++state->receivers;
        next_ = state->next_number;
    }

    bool has_news(const State& s) const TIRVA_REQUIRES(s.mutex) {
        return next_ < s.next_number || !s.senders_alive;
    }

    // Called with the lock held and has_news() true.
    template <typename Result>
    Result take(const State& s) TIRVA_REQUIRES(s.mutex) {
        if (next_ < s.first_held) {
            const Lagged lagged{s.first_held - next_};
            next_ = s.first_held;
            return Result(std::in_place_type<Lagged>, lagged);
        }
        if (next_ < s.next_number) {
            Result event(std::in_place_type<T>, s.ring[next_ - s.first_held]);
            ++next_;
            return event;
        }
        return Result(std::in_place_type<Closed>);
    }

    std::unique_ptr<detail::BroadcastGuard<T>> guard_;
    std::uint64_t next_ = 0;  // number of the next event this receiver reads
};

}  // namespace tirva::common
