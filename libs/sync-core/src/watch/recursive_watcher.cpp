/*
 * Puts an inotify tree and a debouncer on one dedicated thread and hands the paths that come due
 * to a handler. The tree is opened on the caller's thread, so a root that cannot be watched is an
 * error returned from start, not one passed to the handler. From then on the loop owns the tree,
 * the debouncer and the handler, and shares just the number of the stop descriptor with the
 * object. The destructor signals through that descriptor and joins before it is closed.
 */
#include "watch/recursive_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "tirva/common/task.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/unique_fd.hpp"
#include "watch/debouncer.hpp"
#include "watch/inotify_tree.hpp"

namespace tirva::sync {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, because with 0.4 ms left a truncated 0 would make the loop spin until the deadline. A
// deadline already passed gives 0, since poll takes a negative timeout as waiting without limit.
int poll_timeout_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The thread's body: waits for events or the stop signal, and flushes due paths every tick.
void run_watch_loop(InotifyTree tree, int stop_fd, std::chrono::milliseconds debounce_timeout,
                    std::chrono::milliseconds flush_tick, DebouncedHandler handler) {
    Debouncer debouncer(debounce_timeout);
    std::vector<std::string> paths;
    auto next_flush = Clock::now() + flush_tick;
    for (;;) {
        pollfd fds[] = {{tree.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // After EINTR both revents are zero, so the turn falls through to the flush check and
        // polls again.
        if (::poll(fds, 2, poll_timeout_ms(next_flush)) < 0 && errno != EINTR) {
            handler(std::unexpected(std::string("cannot wait for file-system events: ") +
                                    std::strerror(errno)));
            return;
        }
        // Stop comes before reading; paths still held by the debouncer are dropped with it.
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
            // read_events appends, so paths left from the last read would be noted again with a
            // new time and kept from going quiet.
            paths.clear();
            if (auto read = tree.read_events(paths); !read) {
                handler(std::unexpected(std::move(read.error())));
                return;
            }
            const auto now = Clock::now();
            for (const auto& path : paths) debouncer.note(path, now);
        }
        if (const auto now = Clock::now(); now >= next_flush) {
            if (auto due = debouncer.take_due(now); !due.empty()) handler(std::move(due));
            // Counted from now and not from the missed deadline: with a 5 ms tick due at 100 and
            // reached at 117, the next flush is at 122, with no burst to catch up.
            next_flush = now + flush_tick;
        }
    }
}

}  // namespace

struct RecursiveWatcher::State {
    common::UniqueFd stop_fd;
    common::TaskHandle thread;
};

RecursiveWatcher::RecursiveWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<RecursiveWatcher>, std::string> RecursiveWatcher::start(
    const std::filesystem::path& root, std::chrono::milliseconds debounce_timeout,
    std::chrono::milliseconds flush_tick, DebouncedHandler handler) {
    auto tree = TIRVA_TRY(InotifyTree::open(root));
    auto state = std::make_unique<State>();
    state->stop_fd = common::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->stop_fd) {
        return std::unexpected(std::string("cannot create the watcher's stop signal: ") +
                               std::strerror(errno));
    }
    try {
        state->thread = common::spawn_task(
            "watch-events", [tree = std::move(tree), stop_fd = state->stop_fd.get(),
                             debounce_timeout, flush_tick, handler = std::move(handler)]() mutable {
                run_watch_loop(std::move(tree), stop_fd, debounce_timeout, flush_tick,
                               std::move(handler));
            });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("cannot start the watcher's thread: ") + error.what());
    }
    // Built once the thread runs, because the destructor signals and joins without checking. The
    // constructor is private, so make_unique cannot call it.
    return std::unique_ptr<RecursiveWatcher>(new RecursiveWatcher(std::move(state)));
}

RecursiveWatcher::~RecursiveWatcher() {
    // An eventfd takes eight-byte integers. The loop does not read the counter back, so the
    // descriptor stays readable even when the thread is busy outside poll.
    const std::uint64_t one = 1;
    // The thread only polls, reads and hands on batches, so it sees the signal at once.
    [[maybe_unused]] const auto written = ::write(state_->stop_fd.get(), &one, sizeof one);
    (void)state_->thread.join();
}

}  // namespace tirva::sync
