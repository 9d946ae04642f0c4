// Named tasks on threads of their own. An exception that escapes a task's body is caught at
// the task boundary and reported (to the handler, and through `join`), never terminating the
// process.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tirva::common {

// Called on the task's thread with the task's name and the exception's text.
using TaskFaultHandler = std::function<void(std::string_view task_name, std::string_view what)>;

class TaskHandle {
  public:
    TaskHandle() = default;
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&&) noexcept;  // detaches what it held
    ~TaskHandle();                                 // detaches; never waits

    // Waits for the task. The error is the text of an exception that escaped it.
    [[nodiscard]] std::expected<void, std::string> join();
    bool joinable() const;
    const std::string& name() const;

  private:
    // The text of the exception that ended the task, written by the task before it ends.
    using Fault = std::optional<std::string>;

    TaskHandle(std::string name, std::thread thread, std::shared_ptr<const Fault> fault);
    friend TaskHandle spawn_task(std::string, std::move_only_function<void()>, TaskFaultHandler);

    std::string name_;
    std::thread thread_;
    std::shared_ptr<const Fault> fault_;
};

// The thread's name is `name` cut to its first 15 bytes (the system's limit). The body may be
// move-only. Throws std::system_error when no thread can be started.
TaskHandle spawn_task(std::string name, std::move_only_function<void()> body,
                      TaskFaultHandler on_fault = {});

}  // namespace tirva::common
