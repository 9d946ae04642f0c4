// The sync root held open for a pass. The store records which folder its rows describe: its
// path, its directory identity and a random marker kept inside it (under ".zavik-tmp", which is
// never synced). Opening the root settles that record before anything else touches the folder,
// and the scan and the executor then work relative to the descriptor held here, so a folder
// swapped at the root's path meanwhile is never taken for the synced one: verify() finds it
// before anything is deleted.
#pragma once

#include <expected>
#include <filesystem>

#include "sync_error.hpp"
#include "tirva/sync/scan/local_file_system.hpp"
#include "tirva/sync/store/rows.hpp"
#include "tirva/sync/store/store.hpp"

namespace tirva::sync {

class SyncRoot {
  public:
    // The root's open folder and the path it was opened by.
    const OpenDirectory& dir() const { return dir_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    const RootIdentity& identity() const { return identity_; }

    // Whether the folder at the root's path is still the one held here and still holds its
    // marker; fails with a clear error naming the folder when it was replaced, moved or
    // unmounted, or lost its marker.
    [[nodiscard]] std::expected<void, SyncError> verify() const;

  private:
    friend std::expected<SyncRoot, SyncError> open_sync_root(Store& store,
                                                             const std::filesystem::path& root,
                                                             bool chosen);
    SyncRoot(OpenDirectory dir, RootIdentity identity)
        : dir_(std::move(dir)), identity_(std::move(identity)) {}

    OpenDirectory dir_;
    RootIdentity identity_;
};

// Opens the sync root of workspace "drive" and settles which folder the store describes,
// refreshing the workspace row's name and path:
// - the marker and the directory identity on record: the folder syncs on;
// - another marker, or the recorded one in another directory (a copy): another folder, so the
//   workspace's sync state is reset and it syncs as on a first run;
// - no marker while one is on record, or (a store from before markers) an empty folder while
//   the store holds rows: nothing is touched and the open fails, unless the user chose the
//   folder (`chosen`, or a path other than the recorded one), which resets as above;
// - no marker on record: one is made (or the folder's own taken) and recorded, keeping the
//   state when the directory identity is the recorded one, else resetting it.
// A root that cannot be opened, or whose marker cannot be read, fails without a change.
[[nodiscard]] std::expected<SyncRoot, SyncError> open_sync_root(Store& store,
                                                                const std::filesystem::path& root,
                                                                bool chosen);

}  // namespace tirva::sync
