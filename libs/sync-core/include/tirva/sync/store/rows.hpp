// The store's row types: one synced workspace and one mirrored remote item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tirva/sync/vocabulary.hpp"

namespace tirva::sync {

// Signed 128-bit nanoseconds since the Unix epoch, the engine's form of file times.
__extension__ typedef __int128 UnixNanos;

// One row of `sync_workspaces`.
struct WorkspaceRow {
    std::string id;
    std::string name;        // empty for a row created by set_workspace_selected
    std::string local_root;  // empty for a row created by set_workspace_selected
    std::optional<std::string> cursor;
    bool selected = true;
    // Identity ("device:inode") of the sync root that the workspace's rows describe;
    // absent until recorded.
    std::optional<std::string> root_file_id;
    // The random marker kept inside that folder; absent until made.
    std::optional<std::string> root_marker;

    bool operator==(const WorkspaceRow&) const = default;
};

// Which folder a workspace's rows describe: its directory identity ("device:inode") and the
// random marker kept inside it.
struct RootIdentity {
    std::string file_id;
    std::string marker;

    bool operator==(const RootIdentity&) const = default;
};

// One row of `nodes`: the state of a remote item on which server and local folder last agreed.
struct NodeRow {
    std::string workspace_id;
    std::string remote_id;
    NodeKind kind = NodeKind::File;
    std::optional<std::string> parent_remote_id;
    std::string name;
    std::string rel_path;
    std::optional<std::string> content_hash;
    std::string etag;
    std::optional<std::string> file_id;
    std::optional<std::int64_t> local_size;
    std::optional<UnixNanos> local_mtime_ns;

    bool operator==(const NodeRow&) const = default;
};

// What a round that may have nothing to do compares of a node row with the disk: the item's
// place, its kind and what the disk said of it when last seen.
struct NodeStamp {
    std::string rel_path;
    std::optional<NodeKind> kind;  // absent: a kind text the store does not know
    std::optional<std::string> file_id;
    std::optional<std::int64_t> local_size;
    std::optional<UnixNanos> local_mtime_ns;  // absent too when the stored text is not a time
    bool has_hash = false;                    // content_hash is set
    // The name is the path's last component (the whole path for an item at the top).
    bool named_by_path = false;
    std::string remote_id;
    std::optional<std::string> parent_remote_id;

    bool operator==(const NodeStamp&) const = default;
};

}  // namespace tirva::sync
