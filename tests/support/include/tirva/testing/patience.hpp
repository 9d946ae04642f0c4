// How long a test waits for another thread: a ceiling that a slow, loaded machine (a
// sanitizer build on a shared runner) stays well under, and that still ends a hang with a
// message of its own before ctest's timeout ends the test without one.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace tirva::testing {

inline constexpr std::chrono::seconds kPatience{30};

// Polls `condition` until it holds (true) or kPatience has passed (false).
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits for `future` for at most kPatience; true when it is ready.
template <typename T>
bool ready_in_time(const std::future<T>& future) {
    return future.wait_for(kPatience) == std::future_status::ready;
}

// Runs `action`, which a fault of the code under test could keep from returning. An action
// still running after kPatience is a hang: it still uses the test's objects, so the test
// cannot go on, and the process ends at once with `what` as its message.
template <typename Action>
void returns_in_time(const std::string& what, Action action) {
    auto done = std::make_shared<std::promise<void>>();
    auto returned = done->get_future();
    std::thread([done, &action] {
        action();
        done->set_value();
    }).detach();
    if (ready_in_time(returned)) return;
    std::fprintf(stderr, "hang: %s did not return within %lld s\n", what.c_str(),
                 static_cast<long long>(kPatience.count()));
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace tirva::testing
