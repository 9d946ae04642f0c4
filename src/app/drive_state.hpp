// The drive feature's managed states.
//
// `DriveState`: five slots, each a shared handle to a value behind its own lock. Copying a
// DriveState copies the handles, so a task may keep a copy beyond the command that started it.
// A task that needs both `lifecycle` and `engine` takes `lifecycle` first. The slots are held
// across waits (a stopping engine) by tasks only: the main thread never locks them.
//
// `PendingAuthState`: at most one pending browser sign-in behind a plain mutex, held only for
// short sections that neither wait nor call out.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tirva/common/clock.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/sync/daemon_handle.hpp"

namespace tirva::app {

// A value behind its own lock, shared by every copy of the slot.
template <typename T>
class SharedSlot {
    struct Cell {
        common::Mutex mutex;
        T value TIRVA_GUARDED_BY(mutex){};
    };

  public:
    // Access to the value while the lock is held: the guard holds it for as long as it lives,
    // which the analysis cannot follow into a returned object.
    class Guard {
      public:
        T& operator*() const TIRVA_NO_THREAD_SAFETY_ANALYSIS { return cell_->value; }
        T* operator->() const TIRVA_NO_THREAD_SAFETY_ANALYSIS { return &cell_->value; }

      private:
        friend class SharedSlot;
        explicit Guard(std::shared_ptr<Cell> cell)
            : cell_(std::move(cell)), lock_(cell_->mutex.native()) {}
        std::shared_ptr<Cell> cell_;
        std::unique_lock<std::mutex> lock_;
    };

    // Waits for the lock.
    Guard lock() const { return Guard(cell_); }

  private:
    std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
};

struct DriveState {
    SharedSlot<std::optional<sync::DaemonHandle>> engine;   // the running sync engine
    SharedSlot<std::optional<std::string>> base_url;        // the signed-in server, as given
    SharedSlot<std::optional<std::filesystem::path>> root;  // the sync folder the user chose
    // Ready once the running engine's event forwarder has ended.
    SharedSlot<std::optional<std::future<void>>> forwarder;
    SharedSlot<std::monostate> lifecycle;  // serialises starting and stopping
};

// One pending browser sign-in.
struct PendingAuth {
    std::string code_verifier;  // PKCE verifier, base64url without padding
    std::string state;          // base64url without padding
    std::string base_url;       // without trailing '/'
    std::string device_name;
    common::Clock::time_point started_at;  // monotonic
};

class PendingAuthState {
  public:
    // How long a browser sign-in may be answered after it started.
    static constexpr std::chrono::seconds kMaxAge{600};

    // `clock` is the monotonic clock that stamps and ages the pending sign-in.
    explicit PendingAuthState(
        std::shared_ptr<const common::Clock> clock = std::make_shared<common::SteadyClock>())
        : clock_(std::move(clock)) {}

    common::Clock::time_point now() const { return clock_->now(); }

    // Stores `auth`, discarding a former one.
    void set(PendingAuth auth) {
        common::Lock lock(mutex_);
        pending_ = std::move(auth);
    }
    void clear() {
        common::Lock lock(mutex_);
        pending_.reset();
    }
    // Clears the pending sign-in only when it is still the one whose state is `state`, so that
    // a newer one stored in between stays.
    void clear_if_state(std::string_view state) {
        common::Lock lock(mutex_);
        if (pending_ && common::constant_time_equals(pending_->state, state)) pending_.reset();
    }
    // Takes the pending sign-in out when `state` is its state (compared in constant time) and
    // at most kMaxAge has passed since it started (a clock reading before the start counts as
    // no time); otherwise nothing changes.
    std::optional<PendingAuth> take_answered(std::string_view state) {
        const auto now = clock_->now();
        common::Lock lock(mutex_);
        if (!pending_ || !common::constant_time_equals(pending_->state, state)) return std::nullopt;
        if (now > pending_->started_at && now - pending_->started_at > kMaxAge) return std::nullopt;
        return std::exchange(pending_, std::nullopt);
    }
    // A copy of the pending sign-in, if any.
    std::optional<PendingAuth> peek() const {
        common::Lock lock(mutex_);
        return pending_;
    }

  private:
    std::shared_ptr<const common::Clock> clock_;
    mutable common::Mutex mutex_;
    std::optional<PendingAuth> pending_ TIRVA_GUARDED_BY(mutex_);
};

}  // namespace tirva::app
