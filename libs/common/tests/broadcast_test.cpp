/*
 * Exercises the broadcast channel: who receives an event, what a slow receiver is told, and when
 * closure is seen. A receiver that falls behind by more than the capacity gets one Lagged with the
 * number of events it missed, then goes on from the oldest event still held. Most single-threaded
 * tests collect results through read_available, which polls with an expired deadline and so cannot
 * block. The threaded tests call receive() and rely on Closed to end their loops.
 */
#include "tirva/common/broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <ostream>
#include <thread>
#include <vector>

namespace tirva::common {
namespace {

using namespace std::chrono_literals;
using Received = std::variant<int, Lagged, Closed>;

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, which does not search unnamed namespaces,
// so the unnamed namespace is closed and reopened around these two.
void PrintTo(const Lagged& lagged, std::ostream* os) { *os << "Lagged{" << lagged.missed << "}"; }
void PrintTo(const Closed&, std::ostream* os) { *os << "Closed"; }

namespace {

std::chrono::steady_clock::time_point already_passed() {
    return std::chrono::steady_clock::now() - 1s;
}

// Reads until the receiver has nothing more right now (TimedOut) or is closed.
std::vector<Received> read_available(BroadcastReceiver<int>& rx) {
    std::vector<Received> out;
    for (;;) {
        auto item = rx.receive_until(already_passed());
        if (std::holds_alternative<TimedOut>(item)) return out;
        // Received has no TimedOut alternative, so the item cannot be copied over whole; each
        // alternative is moved across by its own test.
        if (auto* value = std::get_if<int>(&item)) out.emplace_back(*value);
        if (auto* lagged = std::get_if<Lagged>(&item)) out.emplace_back(*lagged);
        if (std::holds_alternative<Closed>(item)) {
            out.emplace_back(Closed{});
            return out;
        }
    }
}

TEST(Broadcast, ReceiverSeesOnlyEventsSentAfterSubscribing) {
    BroadcastSender<int> tx(8);
    // Sending without receivers is no error; the result is the number of receivers subscribed at
    // that moment.
    EXPECT_EQ(tx.send(1), 0u) << "no receiver yet";
    auto first = tx.subscribe();
    EXPECT_EQ(tx.send(2), 1u);
    auto second = tx.subscribe();
    // A resubscribed receiver starts at the present, not at the position of the one it came from:
    // `first` has not read 2 yet, and `third` still never sees it.
    auto third = first.resubscribe();
    EXPECT_EQ(tx.receiver_count(), 3u);
    EXPECT_EQ(tx.send(3), 3u);

    EXPECT_EQ(read_available(first), (std::vector<Received>{2, 3}));
    EXPECT_EQ(read_available(second), (std::vector<Received>{3}));
    EXPECT_EQ(read_available(third), (std::vector<Received>{3}));

    { auto gone = std::move(second); }
    EXPECT_EQ(tx.receiver_count(), 2u);
}

TEST(Broadcast, ZeroCapacityIsRefused) {
    EXPECT_THROW(BroadcastSender<int>(0), std::invalid_argument);
}

TEST(Broadcast, LaggedReceiverGetsMissedCountThenContinuesFromOldestHeld) {
    // In the case {3, 5, 5}, events 0 to 4 are read one by one and 5 to 9 are sent unread. Three
    // are held, 7, 8 and 9, so the missed ones are 5 and 6 and the receiver gets Lagged{2}.
    struct Case {
        std::size_t capacity;
        int read_first;  // events sent and read before the burst
        int burst;       // events sent without reading
        std::vector<Received> expected;
    };
    const std::vector<Case> cases = {
        {4, 0, 4, {0, 1, 2, 3}},              // exactly full: no lag
        {4, 0, 5, {Lagged{1}, 1, 2, 3, 4}},   // one over
        {4, 0, 10, {Lagged{6}, 6, 7, 8, 9}},  // far behind
        {1, 0, 3, {Lagged{2}, 2}},            // capacity one
        {3, 5, 5, {Lagged{2}, 7, 8, 9}},      // counts only events not yet read
        {3, 2, 3, {2, 3, 4}},                 // events already read leave room
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", read " << c.read_first
                                        << ", burst " << c.burst);
        BroadcastSender<int> tx(c.capacity);
        auto rx = tx.subscribe();
        int next = 0;
        for (; next < c.read_first; ++next) {
            tx.send(next);
            ASSERT_EQ(rx.receive(), Received(next));
        }
        // Numbering carries on from the events already read, so an expected value also shows its
        // position in the whole stream.
        for (int i = 0; i < c.burst; ++i) tx.send(next++);
        EXPECT_EQ(read_available(rx), c.expected);
    }
}

TEST(Broadcast, LagIsReportedOnceAndPerReceiver) {
    BroadcastSender<int> tx(2);
    auto slow = tx.subscribe();
    auto fast = tx.subscribe();
    for (int i = 0; i < 3; ++i) {
        tx.send(i);
        // Reading after each send keeps `fast` level with the sender, while `slow` reads nothing.
        ASSERT_EQ(std::get<int>(fast.receive()), i);
    }
    for (int i = 3; i < 5; ++i) tx.send(i);
    EXPECT_EQ(read_available(fast), (std::vector<Received>{3, 4}));
    // Of events 0 to 4 the capacity of 2 holds 3 and 4, so `slow` missed 0, 1 and 2. The gap comes
    // as a single Lagged{3}, and the overflow leaves `fast` untouched.
    EXPECT_EQ(read_available(slow), (std::vector<Received>{Lagged{3}, 3, 4}));
}

TEST(Broadcast, ClosedOnlyWhenEverySenderIsGoneAndAfterDraining) {
    // The optional lets the test destroy the original sender at a chosen point while its copy
    // lives on.
    auto tx = std::make_optional<BroadcastSender<int>>(4);
    auto rx = tx->subscribe();
    auto copy = *tx;
    tx->send(1);
    tx.reset();
    EXPECT_EQ(read_available(rx), (std::vector<Received>{1})) << "a copy of the sender remains";
    copy.send(2);
    copy.send(3);
    { auto gone = std::move(copy); }
    EXPECT_EQ(read_available(rx), (std::vector<Received>{2, 3, Closed{}}));
    // Closed is a lasting state: once drained, the receiver reports it on each further call,
    // whether blocking or polling.
    EXPECT_EQ(rx.receive(), Received(Closed{}));
    EXPECT_EQ(read_available(rx), (std::vector<Received>{Closed{}}));
}

TEST(Broadcast, LaggedReceiverGetsHeldEventsBeforeClosed) {
    // The sender dies when the lambda returns, so the receiver outlives it and must still deliver
    // what was held: the lag first, then 3 and 4, then Closed.
    BroadcastReceiver<int> rx = [] {
        BroadcastSender<int> tx(2);
        auto r = tx.subscribe();
        for (int i = 0; i < 5; ++i) tx.send(i);
        return r;
    }();
    EXPECT_EQ(read_available(rx), (std::vector<Received>{Lagged{3}, 3, 4, Closed{}}));
}

TEST(Broadcast, EveryReceiverGetsAllEventsThenClosedAcrossThreads) {
    constexpr int kEvents = 500;
    constexpr int kReceivers = 3;
    // The capacity equals the number of events, so no receiver can lag, however slowly its thread
    // runs.
    BroadcastSender<int> tx(kEvents);
    std::vector<BroadcastReceiver<int>> receivers;
    // Subscribing happens before the sender starts, since a later subscriber would miss the first
    // events.
    for (int r = 0; r < kReceivers; ++r) receivers.push_back(tx.subscribe());

    // Each reader writes only its own element, and the test looks at them after joining, so no
    // lock is needed.
    std::vector<std::vector<Received>> seen(kReceivers);
    std::latch all_waiting(kReceivers);
    std::vector<std::jthread> readers;
    for (int r = 0; r < kReceivers; ++r) {
        readers.emplace_back([&, r] {
            all_waiting.count_down();
            for (;;) {
                auto item = receivers[r].receive();
                seen[r].push_back(item);
                if (std::holds_alternative<Closed>(item)) return;
            }
        });
    }
    all_waiting.wait();
    std::jthread sender([tx = std::move(tx)] mutable {
        for (int i = 0; i < kEvents; ++i) tx.send(i);
    });  // the only sender is dropped when this thread ends
    sender.join();
    for (auto& reader : readers) reader.join();

    std::vector<Received> expected;
    for (int i = 0; i < kEvents; ++i) expected.emplace_back(i);
    expected.emplace_back(Closed{});
    for (int r = 0; r < kReceivers; ++r) EXPECT_EQ(seen[r], expected) << "receiver " << r;
}

TEST(Broadcast, SlowReceiverAccountsForEveryEventAcrossThreads) {
    constexpr int kEvents = 20000;
    // With 20000 events and 16 held, the receiver may lag any number of times or not at all. The
    // test therefore checks the accounting, not a fixed sequence.
    BroadcastSender<int> tx(16);
    auto rx = tx.subscribe();
    std::jthread sender([tx = std::move(tx)] mutable {
        for (int i = 0; i < kEvents; ++i) tx.send(i);
    });
    std::uint64_t accounted = 0;
    int expected_next = 0;
    for (;;) {
        auto item = rx.receive();
        if (std::holds_alternative<Closed>(item)) break;
        if (auto* lagged = std::get_if<Lagged>(&item)) {
            ASSERT_GT(lagged->missed, 0u);
            // Skipping the missed events gives the number the next value must carry: if 5 was
            // expected and Lagged{10} arrives, the next value must be 15.
            expected_next += static_cast<int>(lagged->missed);
            accounted += lagged->missed;
        } else {
            ASSERT_EQ(std::get<int>(item), expected_next);
            ++expected_next;
            ++accounted;
        }
    }
    // Values received plus events reported missed must cover the whole stream; an early Closed
    // would leave the sum short.
    EXPECT_EQ(accounted, static_cast<std::uint64_t>(kEvents));
}

}  // namespace
}  // namespace tirva::common
