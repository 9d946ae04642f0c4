// One operation of a sync plan, as the executor carries it out. Paths are relative to the sync
// root; a parent state (`ParentChange`) of unchanged keeps the item's parent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile {

// How the names the engine gives items for a moment begin (a move out of another's way, a
// two-step move on the server); no item is meant to keep one.
inline constexpr std::string_view kTemporaryNamePrefix = "__zavik_sync_tmp_";

// A folder of the remote tree to create locally (`parent` absent at the root).
struct CreateLocalFolder {
    std::optional<ItemId> parent;
    ItemId id;
    NodeName name;
    bool operator==(const CreateLocalFolder&) const = default;
};
// A folder of the local tree to create on the server.
struct CreateRemoteFolder {
    std::optional<ItemId> parent;
    ItemId id;
    NodeName name;
    bool operator==(const CreateRemoteFolder&) const = default;
};
// Fetch the server's content of `id` and write it at `path`.
struct Download {
    std::optional<ContentHash> hash;
    std::uint64_t size = 0;
    ItemId id;
    std::string path;
    bool operator==(const Download&) const = default;
};
// Send the file at `path`; `new_item` creates a node instead of replacing the content of `id`.
struct Upload {
    bool new_item = false;
    std::optional<ContentHash> hash;
    std::uint64_t size = 0;
    ItemId id;
    std::string path;
    bool operator==(const Upload&) const = default;
};
// Move the local item now at `from_path`.
struct MoveLocal {
    ParentChange to_parent;
    std::optional<NodeName> to_name;
    ItemId id;
    std::string from_path;
    bool operator==(const MoveLocal&) const = default;
};
struct MoveRemote {
    ParentChange to_parent;
    std::optional<NodeName> to_name;
    ItemId id;
    bool operator==(const MoveRemote&) const = default;
};
// Send the local item at `path` (and what it holds) to the trash.
struct DeleteLocal {
    ItemId id;
    std::string path;
    bool operator==(const DeleteLocal&) const = default;
};
struct DeleteRemote {
    ItemId id;
    bool operator==(const DeleteRemote&) const = default;
};
// Rename the local file at `path`, inside its folder, to the conflict copy's `new_name`; it is
// then uploaded as the new item `copy_id`.
struct RenameLocal {
    ItemId id;
    ItemId copy_id;
    std::string path;
    std::string new_name;
    bool operator==(const RenameLocal&) const = default;
};

using PlanOp = std::variant<CreateLocalFolder, CreateRemoteFolder, Download, Upload, MoveLocal,
                            MoveRemote, DeleteLocal, DeleteRemote, RenameLocal>;

}  // namespace tirva::sync::reconcile
