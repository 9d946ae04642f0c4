#include "tirva/common/task.hpp"

#include <pthread.h>

#include <exception>
#include <utility>

namespace tirva::common {
namespace {

constexpr std::size_t kThreadNameMax = 15;  // bytes, without the terminating NUL

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

TaskHandle::TaskHandle(std::string name, std::thread thread, std::shared_ptr<const Fault> fault)
    : name_(std::move(name)), thread_(std::move(thread)), fault_(std::move(fault)) {}

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) thread_.detach();
        name_ = std::move(other.name_);
        thread_ = std::move(other.thread_);
        fault_ = std::move(other.fault_);
    }
    return *this;
}

TaskHandle::~TaskHandle() {
    if (thread_.joinable()) thread_.detach();
}

std::expected<void, std::string> TaskHandle::join() {
    if (!thread_.joinable()) return std::unexpected("task is not joinable");
    // A task that drops the last owner of what holds its own handle ends up here on its own
    // thread; waiting would never end, so it is let go instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return std::unexpected("a task cannot wait for itself");
    }
    thread_.join();
    if (*fault_) return std::unexpected(**fault_);
    return {};
}

bool TaskHandle::joinable() const { return thread_.joinable(); }

const std::string& TaskHandle::name() const { return name_; }

TaskHandle spawn_task(std::string name, std::move_only_function<void()> body,
                      TaskFaultHandler on_fault) {
    auto fault = std::make_shared<TaskHandle::Fault>();
    std::thread thread(
        [name, body = std::move(body), on_fault = std::move(on_fault), fault]() mutable {
            const std::string thread_name = name.substr(0, kThreadNameMax);
            pthread_setname_np(pthread_self(), thread_name.c_str());
            try {
                body();
            } catch (...) {
                *fault = describe(std::current_exception());
                if (on_fault) {
                    try {
                        on_fault(name, **fault);
                    } catch (...) {
                        // A failing handler must not end the process; join still reports the fault.
                    }
                }
            }
        });
    return TaskHandle(std::move(name), std::move(thread), std::move(fault));
}

}  // namespace tirva::common
