// The local phase of a reconcile round: gives every scanned entry a stable item id (the
// server's id of the node it mirrors, even after a local rename or move, or a provisional id
// kept in the store) and its content hash, reusing a stored hash when the file looks unchanged.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/scan/local_file_system.hpp"
#include "tirva/sync/scan/scan.hpp"
#include "tirva/sync/store/base_rows.hpp"
#include "tirva/sync/store/store.hpp"
#include "tirva/sync/watch/watch_shared.hpp"

namespace tirva::sync {

struct LocalView {
    ItemTree tree;
    std::unordered_map<std::string, ItemId> ids_by_path;  // one per entry taken into the tree
    std::unordered_set<ItemId> provisional;  // ids from the store's provisional ids or minted
    // Files that could not be hashed, left out of the tree: their paths and, for a file whose
    // row records another path (renamed or moved), that path too. Absence there means nothing.
    std::vector<std::string> unreadable;
};

// An I/O failure that stops the round (no random id could be made).
struct LocalIoError {
    std::string message;
    bool operator==(const LocalIoError&) const = default;
};

using LocalViewError = std::variant<StoreError, LocalIoError>;

// `rows` are the workspace's node rows as listed at the start of the round; `dirty` the paths
// the watcher reported since the last round. Provisional ids are read from and minted into
// `store` for `workspace_id`, all in one transaction, while the files are read through `files`
// below the open sync root `root` on a few threads at once; a store failure stops the phase (and
// the reading) and stores none of the new ids. An entry matched to a row takes the id of that
// row's node in `base` (the tree built from `rows`), which then holds the id once for both, when
// it has one.
[[nodiscard]] std::expected<LocalView, LocalViewError> build_local_view(
    Store& store, std::string_view workspace_id, const ScanResult& scan, const BaseRows& rows,
    const DirtyPaths& dirty, const OpenDirectory& root,
    const LocalFileSystem& files = RealLocalFileSystem{}, const ItemTree& base = {});

}  // namespace tirva::sync
