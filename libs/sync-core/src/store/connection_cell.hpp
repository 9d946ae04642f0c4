// The store's one connection behind a mutex. Every store method runs its work through `run`,
// which serialises it, refuses work once the cell is poisoned, and turns an exception escaping
// the work into StoreError Join (poisoning the cell for good). Opening the store, which has no
// cell yet, runs as a job through `run_store_job`.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "kept_node_rows.hpp"
#include "sqlite.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/sync/store/store_error.hpp"

namespace tirva::sync {

// Runs `work`, which returns a StoreResult. An exception escaping it becomes StoreError Join,
// after `on_fault` has run. Both run while the caller's locks are held, which the lock analysis
// cannot follow into this function.
template <typename Work, typename OnFault>
std::invoke_result_t<Work> run_store_job(Work&& work,
                                         OnFault&& on_fault) TIRVA_NO_THREAD_SAFETY_ANALYSIS {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& fault) {
        on_fault();
        return std::unexpected(StoreError::join(fault.what()));
    } catch (...) {
        on_fault();
        return std::unexpected(StoreError::join("unknown exception"));
    }
}

class ConnectionCell {
  public:
    explicit ConnectionCell(SqliteConnection connection) : connection_(std::move(connection)) {}

    // `work` takes the connection and returns a StoreResult.
    template <typename Work>
    std::invoke_result_t<Work, SqliteConnection&> run(Work&& work) {
        common::Lock lock(mutex_);
        if (poisoned_) return std::unexpected(StoreError::poisoned());
        return run_store_job(
            [&]() TIRVA_REQUIRES(mutex_) { return std::forward<Work>(work)(connection_); },
            [this]() TIRVA_REQUIRES(mutex_) { poisoned_ = true; });
    }

    // The node rows kept in memory, or null when the store keeps none. Used only inside the
    // work of `run`, under the mutex, which the analysis cannot see through the work's call.
    KeptNodeRows* kept_rows() TIRVA_NO_THREAD_SAFETY_ANALYSIS {
        return kept_rows_ ? &*kept_rows_ : nullptr;
    }
    void keep_rows() {
        const common::Lock lock(mutex_);
        if (!kept_rows_) kept_rows_.emplace();
    }
    void drop_kept_rows() {
        const common::Lock lock(mutex_);
        if (kept_rows_) kept_rows_->drop();
    }
    bool holds_kept_rows() {
        const common::Lock lock(mutex_);
        return kept_rows_ && kept_rows_->holds_rows();
    }

  private:
    common::Mutex mutex_;
    bool poisoned_ TIRVA_GUARDED_BY(mutex_) = false;
    SqliteConnection connection_ TIRVA_GUARDED_BY(mutex_);
    std::optional<KeptNodeRows> kept_rows_ TIRVA_GUARDED_BY(mutex_);
};

}  // namespace tirva::sync
