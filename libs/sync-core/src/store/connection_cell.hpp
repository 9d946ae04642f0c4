// The store's one connection behind a mutex. Every store method runs its work through `run`,
// which serialises it, refuses work once the cell is poisoned, and turns an exception escaping
// the work into StoreError Join (poisoning the cell for good).
#pragma once

#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "sqlite.hpp"
#include "tirva/sync/store/store_error.hpp"

namespace tirva::sync {

class ConnectionCell {
  public:
    explicit ConnectionCell(SqliteConnection connection) : connection_(std::move(connection)) {}

    // `work` takes the connection and returns a StoreResult.
    template <typename Work>
    std::invoke_result_t<Work, SqliteConnection&> run(Work&& work) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return std::unexpected(StoreError::poisoned());
        try {
            return std::forward<Work>(work)(connection_);
        } catch (const std::exception& fault) {
            poisoned_ = true;
            return std::unexpected(StoreError::join(fault.what()));
        } catch (...) {
            poisoned_ = true;
            return std::unexpected(StoreError::join("unknown exception"));
        }
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;
    SqliteConnection connection_;
};

}  // namespace tirva::sync
