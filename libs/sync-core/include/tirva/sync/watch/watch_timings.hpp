// The watcher's time constants, gathered so that tests can run it in milliseconds.
#pragma once

#include <chrono>
#include <cstddef>

namespace tirva::sync {

// Quiet time after a path's last event before it is handed on.
inline constexpr std::chrono::milliseconds DEBOUNCE_TIMEOUT{1500};
// Wait between the two snapshots of one settle round.
inline constexpr std::chrono::milliseconds SETTLE_INTERVAL{2000};
// Settle rounds after which a batch that keeps changing is handled all the same.
inline constexpr int SETTLE_MAX_ROUNDS = 10;
// Wake-ups that may wait for the daemon before the watcher waits too.
inline constexpr std::size_t WAKE_CHANNEL_CAPACITY = 8;

struct WatchTimings {
    std::chrono::milliseconds debounce_timeout = DEBOUNCE_TIMEOUT;
    // How often due paths are flushed: a quarter of the debounce timeout.
    std::chrono::milliseconds flush_tick = DEBOUNCE_TIMEOUT / 4;
    std::chrono::milliseconds settle_interval = SETTLE_INTERVAL;
    int settle_max_rounds = SETTLE_MAX_ROUNDS;
};

}  // namespace tirva::sync
