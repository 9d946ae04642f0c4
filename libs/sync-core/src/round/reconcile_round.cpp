#include "tirva/sync/round/reconcile_round.hpp"

namespace tirva::sync {

std::expected<RoundOutcome, SyncError> reconcile_and_execute(const SyncEngine&,
                                                             const std::filesystem::path&,
                                                             std::string_view, WatchShared&) {
    return std::unexpected(SyncError{SyncError::Io{"reconcile round not built yet"}});
}

}  // namespace tirva::sync
