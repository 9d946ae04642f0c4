// A bounded multi-producer single-consumer queue for threads. `send` blocks while the queue is
// full and fails once the receiver is gone; `receive` blocks while it is empty and gives
// nullopt once every sender is gone and nothing is left.
//
//   auto [tx, rx] = make_bounded_queue<Command>(32);
//
// Senders are copyable (each copy counts as a sender); the receiver is move-only.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

namespace tirva::common {

template <typename T>
class QueueSender;
template <typename T>
class QueueReceiver;

template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue(std::size_t capacity);

enum class TrySendError { Full, Closed };
enum class ReceiveStatus { Value, Timeout, Closed };

template <typename T>
class QueueSender {
public:
    // Blocks while full. Gives the value back when the receiver is gone.
    std::optional<T> send(T value);  // nullopt: sent
    // Never blocks.
    std::expected<void, TrySendError> try_send(T value);
    bool is_closed() const;  // the receiver is gone
};

template <typename T>
class QueueReceiver {
public:
    // Blocks while empty; nullopt once every sender is gone and the queue is drained.
    std::optional<T> receive();
    // As receive, but gives up at `deadline` (status Timeout).
    std::pair<ReceiveStatus, std::optional<T>> receive_until(std::chrono::steady_clock::time_point deadline);
    std::optional<T> try_receive();
};

}  // namespace tirva::common
