#include "main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tirva::shell {
namespace {

TEST(MainThreadTest, RunsInlineOnTheMainThreadAndMarshalsFromOthers) {
    MainThread main_thread;
    bool inline_ran = false;
    ASSERT_TRUE(main_thread.run([&] { inline_ran = true; }).has_value());
    EXPECT_TRUE(inline_ran);

    const auto main_id = std::this_thread::get_id();
    std::thread::id ran_on;
    auto waiter = std::async(std::launch::async, [&] {
        return main_thread.run([&] { ran_on = std::this_thread::get_id(); });
    });
    // Turns the loop until the call has come back; the call cannot finish without it.
    while (waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_TRUE(waiter.get().has_value());
    EXPECT_EQ(ran_on, main_id);
}

TEST(MainThreadTest, FailsWhatWaitsAndWhatComesAfterTheLoopHasEnded) {
    MainThread main_thread;
    std::promise<void> queued;
    bool ran = false;
    // The loop never turns: the call waits until the end fails it.
    auto waiter = std::async(std::launch::async, [&] {
        queued.set_value();
        return main_thread.run([&] { ran = true; });
    });
    queued.get_future().wait();
    // Let the call reach its wait before the loop ends; the end fails it either way.
    while (waiter.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        main_thread.end();
    }
    EXPECT_EQ(waiter.get(), Outcome(std::unexpected("the event loop has ended")));
    EXPECT_EQ(main_thread.run([&] { ran = true; }),
              Outcome(std::unexpected("the event loop has ended")));
    EXPECT_FALSE(main_thread.post([&] { ran = true; }));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tirva::shell
