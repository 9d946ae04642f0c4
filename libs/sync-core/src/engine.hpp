// What a sync pass works with: the account's server client and store, and the replaceable
// platform services of the engine.
#pragma once

#include "tirva/api/drive_api.hpp"
#include "tirva/sync/execute/trash.hpp"
#include "tirva/sync/scan/local_file_system.hpp"
#include "tirva/sync/store/store.hpp"

namespace tirva::sync {

// The workspace every round and replay works on.
inline constexpr std::string_view kDriveWorkspace = "drive";
inline constexpr std::string_view kDriveWorkspaceName = "Tirva Drive";

struct SyncEngine {
    api::DriveApi& client;
    Store& store;
    // Where local deletions go; null: the desktop's trash.
    Trash* trash = nullptr;
    // The scan's and hashing's file calls; null: the operating system's.
    const LocalFileSystem* files = nullptr;
};

}  // namespace tirva::sync
