#include "run_in_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tirva::sync {

void run_in_parallel(std::size_t count, std::size_t helpers,
                     const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    std::mutex fault_mutex;
    std::exception_ptr fault;
    const auto work = [&]() noexcept {
        try {
            for (std::size_t i = next++; i < count && !stopping.load(); i = next++) job(i);
        } catch (...) {
            stopping.store(true);
            const std::scoped_lock lock(fault_mutex);
            if (!fault) fault = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < std::min(helpers, count > 0 ? count - 1 : 0); ++i) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        work();
    }
    if (fault) std::rethrow_exception(fault);
}

}  // namespace tirva::sync
