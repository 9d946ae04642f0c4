#include "tirva/sync/execute/journal_replay.hpp"

namespace tirva::sync {

std::expected<void, SyncError> replay_journal(const SyncEngine&, const std::filesystem::path&) {
    return std::unexpected(SyncError{SyncError::Io{"journal replay not built yet"}});
}

StoreResult<void> finalize_upload(Store&, const std::filesystem::path&, std::string_view,
                                  const UploadOpPayload&, const UploadOpResult&,
                                  std::string_view) {
    return std::unexpected(StoreError::join("journal replay not built yet"));
}

}  // namespace tirva::sync
