#include "daemon/sync_pass.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "../into_sync_error.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

[[nodiscard]] std::expected<void, SyncError> create_root(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) return std::unexpected(SyncError{SyncError::Io{os_error_text(error.value())}});
    return {};
}

// What a pass did: the counters of its rounds, and the items its last round had to leave out.
struct PassTotals {
    SyncSummary summary;
    std::vector<ItemFailure> failures;
};

[[nodiscard]] std::expected<PassTotals, SyncError> run_steps(const PassInputs& in) {
    TIRVA_TRY(create_root(in.root));
    // Before the journal touches a file: a different folder at the root's path must not have
    // its files pushed over the nodes that the old folder's pending uploads name.
    const auto root = TIRVA_TRY(open_sync_root(in.engine.store, in.root, in.root_chosen));
    in.root_chosen = false;
    TIRVA_TRY(in.steps.replay(in.engine, root));
    PassTotals totals;
    for (int round = 1; round <= kMaxRoundsPerPass; ++round) {
        auto outcome = TIRVA_TRY(in.steps.round(in.engine, root, in.device_name, in.shared));
        totals.summary += outcome.summary;
        totals.failures = std::move(outcome.failures);
        if (!outcome.needs_rerun) break;
    }
    return totals;
}

// An exception that escapes a step is the failure of that step's work, not of the daemon.
[[nodiscard]] std::expected<PassTotals, SyncError> run_guarded(const PassInputs& in) {
    try {
        return run_steps(in);
    } catch (const std::exception& fault) {
        return std::unexpected(SyncError{SyncError::Join{fault.what()}});
    }
}

std::string summary_detail(const SyncSummary& s) {
    return fmt::format("uploaded={} downloaded={} moved={} deleted={} conflicts={} skipped={}",
                       s.uploaded, s.downloaded, s.moved, s.deleted, s.conflicts, s.skipped);
}

std::string failure_text(const ItemFailure& failure) {
    return fmt::format("{}: {}", failure.path, failure.message);
}

// Items left out stay in view until a pass syncs them: one Error event each, and the first in
// the status, with how many others there are.
void report_item_failures(DaemonReport& report, const std::vector<ItemFailure>& failures) {
    for (const auto& failure : failures) {
        report.send({SyncEvent::Error{std::string(kDriveWorkspace), failure_text(failure)}});
    }
    std::string status = failure_text(failures.front());
    if (failures.size() > 1) status += fmt::format(" (and {} more)", failures.size() - 1);
    report.set_status({DaemonStatus::Error{std::move(status)}});
}

void report_failure(DaemonReport& report, const SyncError& error) {
    const std::string ws_id(kDriveWorkspace);
    if (const auto* api_error = std::get_if<api::ApiError>(&error.value)) {
        const auto kind = api_error->kind();
        if (kind == api::ApiError::Kind::Transient || kind == api::ApiError::Kind::Auth) {
            report.set_status(kind == api::ApiError::Kind::Transient
                                  ? DaemonStatus{DaemonStatus::Offline{}}
                                  : DaemonStatus{DaemonStatus::AuthRequired{}});
            report.send({SyncEvent::Error{ws_id, api_error->message()}});
            return;
        }
    }
    report.send({SyncEvent::Error{ws_id, error.message()}});
    report.set_status({DaemonStatus::Idle{}});
}

}  // namespace

void sync_pass(const PassInputs& in) {
    const std::string ws_id(kDriveWorkspace);
    in.report.set_status({DaemonStatus::Syncing{ws_id}});
    const auto totals = run_guarded(in);
    // The pass's trees, views and plan are gone; the daemon waits for the next one holding only
    // the rows it keeps, so the pages they were in go back to the system.
    malloc_trim(0);
    if (!totals) {
        // Whatever the failure left half-written, the next pass reads the rows afresh.
        in.engine.store.drop_kept_rows();
        report_failure(in.report, totals.error());
        return;
    }
    in.report.send({SyncEvent::WorkspaceSynced{ws_id, totals->summary}});
    in.report.send({SyncEvent::Activity{ws_id, ActivityKind::Synced, std::nullopt,
                                        summary_detail(totals->summary)}});
    if (!totals->failures.empty()) {
        report_item_failures(in.report, totals->failures);
        return;
    }
    in.report.set_status({DaemonStatus::Idle{}});
}

}  // namespace tirva::sync
