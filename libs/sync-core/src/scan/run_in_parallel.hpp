// Independent jobs run on a few threads at once.
#pragma once

#include <cstddef>
#include <functional>

namespace tirva::sync {

// Runs `job(i)` for every i below `count` on the calling thread and up to `helpers` more, each
// thread taking the next index; returns once every job has ended. A job's exception (out of
// memory) stops the other threads after their current job and is raised again here. Without a
// thread to spare, fewer threads run the same jobs.
void run_in_parallel(std::size_t count, std::size_t helpers,
                     const std::function<void(std::size_t)>& job);

}  // namespace tirva::sync
