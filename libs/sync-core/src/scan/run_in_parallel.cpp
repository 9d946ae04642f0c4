/*
 * Shares one atomic counter among the threads, so each index is claimed once and a slow job holds
 * up only its own thread.
 */
#include "run_in_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "tirva/common/first_exception.hpp"

namespace tirva::sync {

void run_in_parallel(std::size_t count, std::size_t helpers,
                     const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    common::FirstException fault;
    const auto work = [&]() noexcept {
        try {
            for (std::size_t i = next++; i < count && !stopping.load(); i = next++) job(i);
        } catch (...) {
            stopping.store(true);
            fault.keep_current();
        }
    };
    {
        std::vector<std::jthread> threads;
        // The calling thread works too, so 3 jobs with 8 helpers start only 2 threads.
        for (std::size_t i = 0; i < std::min(helpers, count > 0 ? count - 1 : 0); ++i) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        // The threads join at the end of this block, before the fault is read and while the
        // captured locals still exist.
        work();
    }
    fault.rethrow();
}

}  // namespace tirva::sync
