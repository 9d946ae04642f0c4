/*
 * Exercises the bounded queue's sender and receiver ends: order, capacity, blocking, closing and
 * the shared ready signal. Dropping an end is written as a move into a scoped local that dies at
 * once, which is how the tests close a queue at a chosen moment. Tests with a blocked thread start
 * it, give it time to reach its wait, then act and join before checking what it wrote.
 */
#include "tirva/common/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace tirva::common {
namespace {

using namespace std::chrono_literals;

// Gives a blocked call time to reach its wait; the outcome never depends on it.
void let_thread_block() { std::this_thread::sleep_for(5ms); }

TEST(BoundedQueue, KeepsOrderAndRefusesBeyondCapacity) {
    auto [tx, rx] = make_bounded_queue<int>(2);
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(tx.try_send(2));
    // The refused 3 must leave no trace: after one receive frees a slot, it is sent again and
    // arrives exactly once, behind 2.
    EXPECT_EQ(tx.try_send(3).error(), TrySendError::Full);
    EXPECT_EQ(rx.try_receive(), 1);
    ASSERT_TRUE(tx.try_send(3));
    EXPECT_EQ(rx.receive(), 2);
    EXPECT_EQ(rx.receive(), 3);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(BoundedQueue, ZeroCapacityIsRefused) {
    EXPECT_THROW(make_bounded_queue<int>(0), std::invalid_argument);
}

TEST(BoundedQueue, SendBlocksWhileFull) {
    auto [tx, rx] = make_bounded_queue<int>(2);
    std::atomic<int> sent = 0;
    // The thread works on its own copy of the sender, while the receiver stays with the test.
    std::jthread producer([&, tx = tx] mutable {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(tx.send(i), std::nullopt);
            ++sent;
        }
    });
    while (sent.load() < 2) std::this_thread::yield();
    let_thread_block();
    EXPECT_EQ(sent.load(), 2) << "the third send went past a full queue";
    EXPECT_EQ(rx.receive(), 0);
    // Joining first makes the final count certain: receiving 0 freed the slot that the third send
    // was waiting for.
    producer.join();
    EXPECT_EQ(sent.load(), 3);
    EXPECT_EQ(rx.receive(), 1);
    EXPECT_EQ(rx.receive(), 2);
}

TEST(BoundedQueue, ReceiverDrainsBeforeSeeingClosure) {
    auto [tx, rx] = make_bounded_queue<int>(3);
    // Closure depends on the last sender, so dropping `tx` alone must not close the queue, and
    // dropping `second` must still leave 2 to be read.
    auto second = tx;
    ASSERT_EQ(tx.send(1), std::nullopt);
    ASSERT_EQ(second.send(2), std::nullopt);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.receive(), 1) << "one sender remains";
    { auto gone = std::move(second); }
    EXPECT_EQ(rx.receive(), 2);
    EXPECT_EQ(rx.receive(), std::nullopt);
    // The deadline is an hour away, so a closed queue that waited for it would stall the test
    // instead of answering at once.
    EXPECT_EQ(rx.receive_until(std::chrono::steady_clock::now() + 1h).first, ReceiveStatus::Closed);
}

TEST(BoundedQueue, BlockedReceiverWakesWhenLastSenderIsDropped) {
    auto [tx, rx] = make_bounded_queue<int>(1);
    std::latch receiving(1);
    // Starts as a value so that the final nullopt can only have come from receive().
    std::optional<int> got = 42;
    std::jthread consumer([&] {
        receiving.count_down();
        got = rx.receive();
    });
    // With two senders alive, the consumer must sleep through the first drop and wake on the
    // second.
    auto copy = tx;
    receiving.wait();
    let_thread_block();
    { auto gone = std::move(tx); }
    { auto gone = std::move(copy); }
    consumer.join();
    EXPECT_EQ(got, std::nullopt);
}

TEST(BoundedQueue, BlockedSenderWakesAndFailsWhenReceiverIsDropped) {
    auto [tx, rx] = make_bounded_queue<int>(1);
    // Fills the single slot, so that send(7) has to wait.
    ASSERT_EQ(tx.send(1), std::nullopt);
    std::latch sending(1);
    std::optional<int> returned;
    std::jthread producer([&] {
        sending.count_down();
        returned = tx.send(7);
    });
    sending.wait();
    let_thread_block();
    { auto gone = std::move(rx); }
    producer.join();
    EXPECT_EQ(returned, 7) << "the value comes back to the sender";
    EXPECT_TRUE(tx.is_closed());
    // A later send hands its value back without blocking, even though nobody will ever make room.
    EXPECT_EQ(tx.send(8), 8);
    EXPECT_EQ(tx.try_send(9).error(), TrySendError::Closed);
}

TEST(BoundedQueue, DroppingReceiverReleasesQueuedValues) {
    auto [tx, rx] = make_bounded_queue<std::shared_ptr<int>>(2);
    auto value = std::make_shared<int>(5);
    // The shared_ptr is moved into the queue, leaving the queue as sole owner. The watch can
    // expire only if dropping the receiver destroys queued items while the sender is still alive.
    std::weak_ptr<int> watch = value;
    ASSERT_EQ(tx.send(std::move(value)), std::nullopt);
    { auto gone = std::move(rx); }
    EXPECT_TRUE(watch.expired());
}

TEST(BoundedQueue, ReceiveUntilTimesOutThenGetsValue) {
    auto [tx, rx] = make_bounded_queue<int>(1);
    // A deadline already passed turns receive_until into a poll: empty gives Timeout, but a queued
    // value still wins over the expired deadline.
    const auto past = std::chrono::steady_clock::now() - 1s;
    EXPECT_EQ(rx.receive_until(past), std::pair(ReceiveStatus::Timeout, std::optional<int>()));
    ASSERT_EQ(tx.send(3), std::nullopt);
    EXPECT_EQ(rx.receive_until(past), std::pair(ReceiveStatus::Value, std::optional<int>(3)));
}

TEST(BoundedQueue, OneWaiterServesTwoQueuesThroughAReadySignal) {
    auto [a_tx, a_rx] = make_bounded_queue<int>(4);
    auto [b_tx, b_rx] = make_bounded_queue<int>(4);
    ASSERT_EQ(a_tx.send(1), std::nullopt);  // queued before the signal is attached
    auto signal = std::make_shared<ReadySignal>();
    a_rx.notify_on(signal);
    b_rx.notify_on(signal);

    std::vector<int> got;
    std::jthread waiter([&] {
        bool a_open = true;
        bool b_open = true;
        // The clock's epoch serves as a deadline in the past, so neither queue can hold up the
        // other.
        const auto past = std::chrono::steady_clock::time_point{};
        while (a_open || b_open) {
            // The generation is read before polling. A send that lands between the polls and the
            // wait changes it, so wait_until returns instead of sleeping through that item.
            const auto seen = signal->generation();
            bool any = false;
            for (auto [rx, open] : {std::pair{&a_rx, &a_open}, std::pair{&b_rx, &b_open}}) {
                if (!*open) continue;
                auto [status, value] = rx->receive_until(past);
                if (status == ReceiveStatus::Value) got.push_back(*value);
                if (status == ReceiveStatus::Closed) *open = false;
                // Closing counts as progress too. Otherwise the round that sees the last queue
                // close would go on to wait for a signal that no sender is left to give.
                any = any || status != ReceiveStatus::Timeout;
            }
            // A lost notification leaves the waiter here until the test times out.
            if (!any) signal->wait_until(seen, std::chrono::steady_clock::now() + 1h);
        }
    });
    let_thread_block();
    ASSERT_EQ(b_tx.send(2), std::nullopt);
    let_thread_block();
    ASSERT_EQ(a_tx.send(3), std::nullopt);
    { auto gone = std::move(a_tx); }
    { auto gone = std::move(b_tx); }
    waiter.join();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(BoundedQueue, ManyProducersKeepTheirOwnOrderAndLoseNothing) {
    constexpr int kProducers = 4;
    constexpr int kEach = 2000;
    // 8000 items pass through 8 slots, so producers keep running into a full queue.
    auto [tx, rx] = make_bounded_queue<std::pair<int, int>>(8);
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, tx = tx] mutable {
            for (int i = 0; i < kEach; ++i) ASSERT_EQ(tx.send({p, i}), std::nullopt);
        });
    }
    { auto gone = std::move(tx); }
    std::vector<int> next(kProducers, 0);
    // Ends only once the original sender and the four thread copies are gone and the queue is
    // empty.
    while (auto item = rx.receive()) {
        auto [p, i] = *item;
        // Order is promised per producer, not between them, so each has its own next expected
        // number.
        EXPECT_EQ(i, next[p]) << "producer " << p;
        next[p] = i + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kProducers, kEach));
}

}  // namespace
}  // namespace tirva::common
