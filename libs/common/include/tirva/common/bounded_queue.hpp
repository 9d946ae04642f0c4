// A bounded multi-producer single-consumer queue for threads. `send` blocks while the queue is
// full and fails once the receiver is gone; `receive` blocks while it is empty and gives
// nullopt once every sender is gone and nothing is left.
//
//   auto [tx, rx] = make_bounded_queue<Command>(32);
//
// Senders are copyable (each copy counts as a sender); the receiver is move-only. A moved-from
// handle may only be destroyed or assigned to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "tirva/common/detail/drop_guard.hpp"
#include "tirva/common/ready_signal.hpp"
#include "tirva/common/thread_annotations.hpp"

namespace tirva::common {

template <typename T>
class QueueSender;
template <typename T>
class QueueReceiver;

// Throws std::invalid_argument when `capacity` is 0.
template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue(std::size_t capacity);

enum class TrySendError { Full, Closed };
enum class ReceiveStatus { Value, Timeout, Closed };

namespace detail {

template <typename T>
struct QueueState {
    explicit QueueState(std::size_t capacity_) : capacity(capacity_) {}

    void senders_gone() {
        std::shared_ptr<ReadySignal> signal;
        {
            Lock lock(mutex);
            senders_alive = false;
            signal = ready;
        }
        not_empty.notify_all();
        if (signal) signal->notify();
    }

    // Queues a value, then releases `lock` (held on `mutex`) and wakes the receiver. The
    // analysis cannot follow a scoped lock released by a callee, hence its exemption here.
    void queue(Lock& lock, T value) TIRVA_REQUIRES(mutex) TIRVA_NO_THREAD_SAFETY_ANALYSIS {
        items.push_back(std::move(value));
        const auto signal = ready;
        lock.unlock();
        not_empty.notify_one();
        if (signal) signal->notify();
    }

    void receiver_gone() {
        std::deque<T> unreceived;  // destroyed outside the lock
        {
            Lock lock(mutex);
            receiver_alive = false;
            unreceived.swap(items);
        }
        not_full.notify_all();
    }

    Mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> items TIRVA_GUARDED_BY(mutex);
    const std::size_t capacity;
    bool senders_alive TIRVA_GUARDED_BY(mutex) = true;
    bool receiver_alive TIRVA_GUARDED_BY(mutex) = true;
    // Told of every value and of the senders' end.
    std::shared_ptr<ReadySignal> ready TIRVA_GUARDED_BY(mutex);
};

template <typename T>
using QueueGuard = DropGuard<QueueState<T>>;

}  // namespace detail

template <typename T>
class QueueSender {
  public:
    // Blocks while full. Gives the value back when the receiver is gone.
    std::optional<T> send(T value) {
        auto& s = guard_->state();
        Lock lock(s.mutex);
        s.not_full.wait(lock.native(), [&]() TIRVA_REQUIRES(s.mutex) {
            return !s.receiver_alive || s.items.size() < s.capacity;
        });
        if (!s.receiver_alive) return std::optional<T>(std::move(value));
        s.queue(lock, std::move(value));
        return std::nullopt;
    }

    // Never blocks.
    [[nodiscard]] std::expected<void, TrySendError> try_send(T value) {
        auto& s = guard_->state();
        Lock lock(s.mutex);
        if (!s.receiver_alive) return std::unexpected(TrySendError::Closed);
        if (s.items.size() >= s.capacity) return std::unexpected(TrySendError::Full);
        s.queue(lock, std::move(value));
        return {};
    }

    // The receiver is gone.
    bool is_closed() const {
        auto& s = guard_->state();
        Lock lock(s.mutex);
        return !s.receiver_alive;
    }

  private:
    explicit QueueSender(std::shared_ptr<detail::QueueGuard<T>> guard) : guard_(std::move(guard)) {}
    friend std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue<T>(std::size_t);

    std::shared_ptr<detail::QueueGuard<T>> guard_;
};

template <typename T>
class QueueReceiver {
  public:
    // Blocks while empty; nullopt once every sender is gone and the queue is drained.
    std::optional<T> receive() {
        auto& s = guard_->state();
        Lock lock(s.mutex);
        s.not_empty.wait(lock.native(), [&]() TIRVA_REQUIRES(s.mutex) {
            return !s.items.empty() || !s.senders_alive;
        });
        return take(s, lock);
    }

    // As receive, but gives up at `deadline` (status Timeout).
    std::pair<ReceiveStatus, std::optional<T>> receive_until(
        std::chrono::steady_clock::time_point deadline) {
        auto& s = guard_->state();
        Lock lock(s.mutex);
        const bool ready = s.not_empty.wait_until(
            lock.native(), deadline,
            [&]() TIRVA_REQUIRES(s.mutex) { return !s.items.empty() || !s.senders_alive; });
        if (!ready) return {ReceiveStatus::Timeout, std::nullopt};
        auto value = take(s, lock);
        const auto status = value ? ReceiveStatus::Value : ReceiveStatus::Closed;
        return {status, std::move(value)};
    }

    // From now on `signal` is notified of every value sent and of the senders' end; it is
    // notified at once, so that a waiter looks at what was queued before.
    void notify_on(std::shared_ptr<ReadySignal> signal) {
        auto& s = guard_->state();
        {
            Lock lock(s.mutex);
            s.ready = signal;
        }
        signal->notify();
    }

    // Never blocks; nullopt when nothing is queued (whether or not senders remain).
    std::optional<T> try_receive() {
        auto& s = guard_->state();
        Lock lock(s.mutex);
        return take(s, lock);
    }

  private:
    explicit QueueReceiver(std::unique_ptr<detail::QueueGuard<T>> guard)
        : guard_(std::move(guard)) {}
    friend std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue<T>(std::size_t);

    // Takes the oldest value, if any, then releases `lock` (held on the state's mutex); exempt
    // from the analysis as QueueState::queue is.
    static std::optional<T> take(detail::QueueState<T>& s, Lock& lock)
        TIRVA_REQUIRES(s.mutex) TIRVA_NO_THREAD_SAFETY_ANALYSIS {
        if (s.items.empty()) return std::nullopt;
        std::optional<T> value(std::move(s.items.front()));
        s.items.pop_front();
        lock.unlock();
        s.not_full.notify_one();
        return value;
    }

    std::unique_ptr<detail::QueueGuard<T>> guard_;
};

template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("bounded queue capacity must be at least 1");
    auto state = std::make_shared<detail::QueueState<T>>(capacity);
    using State = detail::QueueState<T>;
    return {
        QueueSender<T>(std::make_shared<detail::QueueGuard<T>>(state, &State::senders_gone)),
        QueueReceiver<T>(std::make_unique<detail::QueueGuard<T>>(state, &State::receiver_gone))};
}

}  // namespace tirva::common
