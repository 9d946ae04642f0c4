// What must happen to one changed item, decided from how the local and the remote view differ
// from the base: apply a change on the other side, restore, keep a conflict copy, or nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile {

// The server's content is new: download it (the remote view's hash and size).
struct ApplyRemoteContent {
    ItemId id;
    std::optional<ContentHash> hash;
    std::uint64_t size = 0;
    bool operator==(const ApplyRemoteContent&) const = default;
};
// The local content is new: upload it (the local view's hash and size).
struct ApplyLocalContent {
    ItemId id;
    std::optional<ContentHash> hash;
    std::uint64_t size = 0;
    bool operator==(const ApplyLocalContent&) const = default;
};
// Renamed or moved on the server: do the same locally.
struct ApplyRemoteMove {
    ItemId id;
    std::optional<NodeName> name;
    ParentChange parent;
    bool operator==(const ApplyRemoteMove&) const = default;
};
// Renamed or moved locally: do the same on the server.
struct ApplyLocalMove {
    ItemId id;
    std::optional<NodeName> name;
    ParentChange parent;
    bool operator==(const ApplyLocalMove&) const = default;
};
// Content changed differently on both sides: the local file becomes the new item `copy_id`
// named `copy_name`; the item `id` takes the server's content (`hash`, `size`).
struct RenameLocalCopy {
    ItemId id;
    ItemId copy_id;
    std::string copy_name;
    std::optional<ContentHash> hash;
    std::uint64_t size = 0;
    bool operator==(const RenameLocalCopy&) const = default;
};
// Deleted locally while its server content changed: recreate it locally.
struct RestoreLocal {
    ItemId id;
    bool operator==(const RestoreLocal&) const = default;
};
// Deleted on the server while its local content changed: recreate it on the server.
struct RestoreRemote {
    ItemId id;
    bool operator==(const RestoreRemote&) const = default;
};
struct ApplyRemoteDelete {
    ItemId id;
    bool operator==(const ApplyRemoteDelete&) const = default;
};
struct ApplyLocalDelete {
    ItemId id;
    bool operator==(const ApplyLocalDelete&) const = default;
};
struct ApplyRemoteCreate {
    ItemId id;
    bool operator==(const ApplyRemoteCreate&) const = default;
};
struct ApplyLocalCreate {
    ItemId id;
    bool operator==(const ApplyLocalCreate&) const = default;
};
// Nothing to plan (both sides made the same change, or both deleted the item).
struct Forget {
    ItemId id;
    bool operator==(const Forget&) const = default;
};

using Resolution =
    std::variant<ApplyRemoteContent, ApplyLocalContent, ApplyRemoteMove, ApplyLocalMove,
                 RenameLocalCopy, RestoreLocal, RestoreRemote, ApplyRemoteDelete, ApplyLocalDelete,
                 ApplyRemoteCreate, ApplyLocalCreate, Forget>;

// The item a resolution decides on.
const ItemId& resolution_id(const Resolution& resolution);

enum class Side { Remote, Local };

// Gives the identity of a new conflict copy, or why none could be made.
using CopyIdSource = std::function<std::expected<ItemId, std::string>()>;

// A fresh random version-4 UUID from the operating system.
[[nodiscard]] std::expected<ItemId, std::string> random_copy_id();

// What a conflict copy made this round is called and how its id is made.
struct ConflictNaming {
    std::string device_name;  // made safe for a file name when the copy name is formed
    std::string date;         // "YYYY-MM-DD", read once per round (`conflict_date`)
    CopyIdSource new_copy_id = random_copy_id;
};

// The resolutions of an item that changed in the view of `side` only: zero, one or two.
std::vector<Resolution> one_sided_resolutions(const ItemId& id, const ItemDelta& delta, Side side);

// The resolutions of an item that changed in both views: one to three. The local view gives
// the name of a conflict copy. Fails only when no copy id can be made.
[[nodiscard]] std::expected<std::vector<Resolution>, std::string> two_sided_resolutions(
    const ItemId& id, const ItemDelta& local, const ItemDelta& remote, const ItemTree& local_tree,
    const ConflictNaming& naming);

}  // namespace tirva::sync::reconcile
