// The drive feature's managed states.
//
// `DriveState`: four slots, each a shared handle to a value behind its own lock. Copying a
// DriveState copies the handles, so a task may keep a copy beyond the command that started it.
// A task that needs both `lifecycle` and `engine` takes `lifecycle` first. The slots are held
// across waits (a stopping engine) by tasks only: the main thread never locks them.
//
// `PendingAuthState`: at most one pending browser sign-in behind a plain mutex, held only for
// short sections that neither wait nor call out.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tirva/common/clock.hpp"
#include "tirva/sync/daemon_handle.hpp"

namespace tirva::app {

// A value behind its own lock, shared by every copy of the slot.
template <typename T>
class SharedSlot {
    struct Cell {
        std::mutex mutex;  // guards value
        T value{};
    };

  public:
    // Access to the value while the lock is held.
    class Guard {
      public:
        T& operator*() const { return cell_->value; }
        T* operator->() const { return &cell_->value; }

      private:
        friend class SharedSlot;
        explicit Guard(std::shared_ptr<Cell> cell) : cell_(std::move(cell)), lock_(cell_->mutex) {}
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
    SharedSlot<std::monostate> lifecycle;                   // serialises starting and stopping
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
    // Stores `auth`, discarding a former one.
    void set(PendingAuth auth) {
        std::lock_guard lock(mutex_);
        pending_ = std::move(auth);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        pending_.reset();
    }
    // Takes the pending sign-in out, leaving none.
    std::optional<PendingAuth> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(pending_, std::nullopt);
    }

  private:
    std::mutex mutex_;  // guards pending_
    std::optional<PendingAuth> pending_;
};

}  // namespace tirva::app
